#include "ofxMidiOwnPorts.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <cctype>

std::mutex ofxMidiOwnPorts::mutex_;
std::multiset<std::string> ofxMidiOwnPorts::jackClients_;

void ofxMidiOwnPorts::addJackClient(const std::string& clientName) {
  std::lock_guard<std::mutex> lock(mutex_);
  jackClients_.insert(clientName);
}

void ofxMidiOwnPorts::removeJackClient(const std::string& clientName) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = jackClients_.find(clientName);
  if (found != jackClients_.end()) jackClients_.erase(found);
}

std::vector<bool> ofxMidiOwnPorts::mark(RtMidi::Api api, const std::vector<std::string>& portNames) {
  std::vector<bool> own(portNames.size(), false);
  if (api == RtMidi::LINUX_ALSA) {
    const std::set<int> clients = ownAlsaClients();
    for (std::size_t i = 0; i < portNames.size(); ++i) {
      own[i] = clients.count(alsaClientOf(portNames[i])) > 0;
    }
  } else if (api == RtMidi::UNIX_JACK) {
    for (std::size_t i = 0; i < portNames.size(); ++i) own[i] = isOwnJackPort(portNames[i]);
  }
  return own;
}

bool ofxMidiOwnPorts::isOwn(RtMidi::Api api, const std::string& portName) {
  return mark(api, {portName})[0];
}

int ofxMidiOwnPorts::alsaClientOf(const std::string& portName) {
  // "<client name>:<port name> <client>:<port>"
  const std::size_t blank = portName.rfind(' ');
  if (blank == std::string::npos) return -1;
  const std::string numbers = portName.substr(blank + 1);
  const std::size_t colon = numbers.find(':');
  if (colon == 0 || colon == std::string::npos || colon + 1 == numbers.size()) return -1;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i != colon && !std::isdigit(static_cast<unsigned char>(numbers[i]))) return -1;
  }
  if (colon > 3) return -1;  // client numbers are below 256
  return std::stoi(numbers.substr(0, colon));
}

bool ofxMidiOwnPorts::isOwnJackPort(const std::string& portName) {
  // JACK names a port "client:port"; client names hold no colon.
  const std::string client = portName.substr(0, portName.find(':'));
  std::lock_guard<std::mutex> lock(mutex_);
  return jackClients_.count(client) > 0;
}

std::set<int> ofxMidiOwnPorts::ownAlsaClients() {
  std::set<int> clients;
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0) return clients;
  snd_seq_client_info_t* info;
  snd_seq_client_info_alloca(&info);
  snd_seq_client_info_set_client(info, -1);
  const pid_t self = getpid();
  while (snd_seq_query_next_client(seq, info) >= 0) {
    if (snd_seq_client_info_get_pid(info) == self) {
      clients.insert(snd_seq_client_info_get_client(info));
    }
  }
  snd_seq_close(seq);
  return clients;
}
