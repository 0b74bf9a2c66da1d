/*
 * Answers questions of ownership by asking the system instead of trusting names. For ALSA, the
 * numbers at the end of a port name are parsed into an address, and one shared sequencer client is
 * asked about the process, card or subscribers behind it; for JACK, the client part of the name is
 * looked up in a recorded set. The set and the sequencer handle have a mutex each, and no method
 * holds both. When the sequencer cannot be opened, the ALSA queries answer as if nothing belonged
 * to this process.
 */
#include "ofxMidiOwnPorts.h"

#include "ofxMidiAlsaMessages.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>

std::mutex ofxMidiOwnPorts::mutex_;
// A multiset, so that a name recorded twice stays known until it has been removed twice.
std::multiset<std::string> ofxMidiOwnPorts::jackClients_;

void ofxMidiOwnPorts::addJackClient(const std::string& clientName) {
  std::lock_guard<std::mutex> lock(mutex_);
  jackClients_.insert(clientName);
}

void ofxMidiOwnPorts::removeJackClient(const std::string& clientName) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = jackClients_.find(clientName);
  // Erasing by iterator drops one entry; erasing by name would drop all equal ones.
  if (found != jackClients_.end()) jackClients_.erase(found);
}

std::vector<bool> ofxMidiOwnPorts::mark(RtMidi::Api api, const std::vector<std::string>& portNames) {
  std::vector<bool> own(portNames.size(), false);
  if (api == RtMidi::LINUX_ALSA) {
    const std::set<int> clients = ownAlsaClients();
    for (std::size_t i = 0; i < portNames.size(); ++i) {
      // A name without a readable address gives -1, which is no client's number, so it counts as
      // foreign.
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

namespace {

// The query client (see the class comment), guarded by queryMutex.
std::mutex queryMutex;
snd_seq_t* querySequencer = nullptr;

// The query client, opened when there is none yet; null when the sequencer
// cannot be opened. Under queryMutex.
snd_seq_t* querySequencerLocked() {
  if (querySequencer == nullptr) {
    ofxMidiAlsaMessages::route();
    if (snd_seq_open(&querySequencer, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0) {
      // Left null so that the next query tries to open it again.
      querySequencer = nullptr;
      return nullptr;
    }
    snd_seq_set_client_name(querySequencer, "Tramontel queries");
  }
  return querySequencer;
}

// Whether the ALSA sequencer's "pid" of a client is this process: the kernel
// records the thread that opened the client (its thread id), so a client
// opened on another thread than the main one shows that thread's id.
bool isThisProcess(int pid) {
  if (pid <= 0) return false;
  if (pid == getpid()) return true;
  // Each thread of this process has a directory under /proc/self/task named by its thread id, so
  // the path exists only for ids of threads still running here.
  return ::access(("/proc/self/task/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

}  // namespace

// "<client name>:<port name> <client>:<port>", as the library names them.
bool ofxMidiOwnPorts::alsaAddressOf(const std::string& portName, int& client, int& port) {
  // The last blank is the one that counts, since names may hold blanks themselves: "Synth MIDI 1
  // 20:0" leaves "20:0", with the colon at index 2, client 20 and port 0.
  const std::size_t blank = portName.rfind(' ');
  if (blank == std::string::npos) return false;
  const std::string numbers = portName.substr(blank + 1);
  const std::size_t colon = numbers.find(':');
  if (colon == 0 || colon == std::string::npos || colon + 1 == numbers.size()) return false;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i != colon && !std::isdigit(static_cast<unsigned char>(numbers[i]))) return false;
  }
  // Client and port numbers are below 256.
  if (colon > 3 || numbers.size() - colon - 1 > 3) return false;
  // At most three digits on each side, all checked above, so stoi can neither throw nor overflow.
  // The outputs are written only on success.
  client = std::stoi(numbers.substr(0, colon));
  port = std::stoi(numbers.substr(colon + 1));
  return true;
}

int ofxMidiOwnPorts::alsaClientOf(const std::string& portName) {
  int client, port;
  return alsaAddressOf(portName, client, port) ? client : -1;
}

bool ofxMidiOwnPorts::isAlsaSourceReadHere(const std::string& portName) {
  return isAlsaPortSubscribedHere(portName, SND_SEQ_QUERY_SUBS_READ);
}

bool ofxMidiOwnPorts::isAlsaDestinationWrittenHere(const std::string& portName) {
  return isAlsaPortSubscribedHere(portName, SND_SEQ_QUERY_SUBS_WRITE);
}

// Walks the subscribers of the port one index at a time and stops at the first whose client
// belongs to this process. An unreadable name or an unavailable sequencer gives false, the same
// answer as no subscription.
bool ofxMidiOwnPorts::isAlsaPortSubscribedHere(const std::string& portName, int type) {
  int client, port;
  if (!alsaAddressOf(portName, client, port)) return false;
  std::lock_guard<std::mutex> lock(queryMutex);
  snd_seq_t* seq = querySequencerLocked();
  if (seq == nullptr) return false;
  snd_seq_query_subscribe_t* query;
  snd_seq_query_subscribe_alloca(&query);
  snd_seq_addr_t source = {static_cast<unsigned char>(client), static_cast<unsigned char>(port)};
  snd_seq_query_subscribe_set_root(query, &source);
  snd_seq_query_subscribe_set_type(query, static_cast<snd_seq_query_subs_type_t>(type));
  snd_seq_query_subscribe_set_index(query, 0);
  snd_seq_client_info_t* info;
  snd_seq_client_info_alloca(&info);
  bool readHere = false;
  // The query fails once the index is past the last subscriber, which ends the loop; with two
  // subscribers, indexes 0 and 1 succeed and 2 fails.
  while (!readHere && snd_seq_query_port_subscribers(seq, query) >= 0) {
    const snd_seq_addr_t* reader = snd_seq_query_subscribe_get_addr(query);
    // A subscriber whose client has left since the query has no info to read; it counts as not
    // ours and the walk goes on.
    readHere = snd_seq_get_any_client_info(seq, reader->client, info) >= 0 &&
               isThisProcess(snd_seq_client_info_get_pid(info));
    snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
  }
  return readHere;
}

std::vector<std::string> ofxMidiOwnPorts::alsaCardsOf(const std::vector<std::string>& portNames) {
  std::vector<std::string> cards(portNames.size());
  std::lock_guard<std::mutex> lock(queryMutex);
  snd_seq_t* seq = querySequencerLocked();
  if (seq == nullptr) return cards;
  snd_seq_client_info_t* info;
  snd_seq_client_info_alloca(&info);
  // Lives for this call only, so a card number reused by another device later is asked about
  // afresh.
  std::map<int, std::string> longNames;
  for (std::size_t i = 0; i < portNames.size(); ++i) {
    int client, port;
    if (!alsaAddressOf(portNames[i], client, port) || snd_seq_get_any_client_info(seq, client, info) < 0) {
      continue;
    }
    const int card = snd_seq_client_info_get_card(info);
    // Clients that are not a sound card's, such as programs, have a negative card number and keep
    // the empty string.
    if (card < 0) continue;
    // Asked once per card: a card's ports come one after the other.
    std::string& name = longNames[card];
    // Empty means not asked yet: operator[] has just created the entry, and both results below are
    // non-empty for a card that has a name.
    if (name.empty()) {
      char* longName = nullptr;
      name = snd_card_get_longname(card, &longName) >= 0 && longName != nullptr
                 ? std::string(longName)
                 : "card " + std::to_string(card);
      // The library allocates the long name with malloc and leaves it to the caller; freeing null
      // does nothing.
      std::free(longName);
    }
    cards[i] = name;
  }
  return cards;
}

bool ofxMidiOwnPorts::isOwnJackPort(const std::string& portName) {
  // JACK names a port "client:port"; client names hold no colon.
  const std::string client = portName.substr(0, portName.find(':'));
  std::lock_guard<std::mutex> lock(mutex_);
  // A name without a colon is compared whole, as substr then takes everything.
  return jackClients_.count(client) > 0;
}

std::set<int> ofxMidiOwnPorts::ownAlsaClients() {
  std::set<int> clients;
  std::lock_guard<std::mutex> lock(queryMutex);
  snd_seq_t* seq = querySequencerLocked();
  if (seq == nullptr) return clients;
  snd_seq_client_info_t* info;
  snd_seq_client_info_alloca(&info);
  // The query looks for the next client above the number set here, so -1 makes it start at client
  // 0; each result then serves as the starting point of the next.
  snd_seq_client_info_set_client(info, -1);
  while (snd_seq_query_next_client(seq, info) >= 0) {
    // The query client itself matches as well, which changes no port's mark since it has no ports.
    if (isThisProcess(snd_seq_client_info_get_pid(info))) {
      clients.insert(snd_seq_client_info_get_client(info));
    }
  }
  return clients;
}
