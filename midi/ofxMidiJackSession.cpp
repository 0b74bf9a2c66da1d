#include "ofxMidiJackSession.h"

#include "ofxMidiJackClient.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#if TRAMONTEL_MIDI_JACK
#include "ofEscapeControls.h"
#include "ofxMidiOwnPorts.h"
#include "ofxMidiQuiet.h"

#include <jack/jack.h>

#include <cstdio>
#include <cstring>
#include <vector>
#endif

namespace {

// The server's latency notifications of one change come on its next cycle or
// two; a third period and a margin for a loaded machine pass before a port
// changes.
constexpr int kSettlePeriods = 3;
constexpr std::chrono::milliseconds kSettleMargin(20);

std::int64_t settleNanos(unsigned int frames, unsigned int sampleRate) {
  const std::int64_t periodNanos = 1000000000LL * frames / sampleRate;
  return kSettlePeriods * periodNanos + std::chrono::nanoseconds(kSettleMargin).count();
}

std::int64_t steadyNowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whether the program has said that the JACK server went away, since the
// last client opened.
std::atomic<bool> serverLossSaid{false};

void sayServerLoss() {
  if (serverLossSaid.exchange(true)) return;
  std::printf("ofxMidi: the JACK server went away; waiting for it to come back\n");
  std::fflush(stdout);
}

#if TRAMONTEL_MIDI_JACK
// Workaround: the JACK client library (jackd2 1.9.21) says a server that went
// away in three lines of each client's own thread ("Cannot read socket ...",
// "CheckRes error", "JackSocketClientChannel read fail"), before it calls
// the shutdown callback; with many clients, dozens of lines. They are left
// out, and the program says it once (sayServerLoss). Can go when the
// library says it once (every controller is read through one client now,
// but the return output is a client of its own).
bool isServerLossText(const char* text) {
  for (const char* start : {"Cannot read socket fd", "CheckRes error", "JackSocketClientChannel read fail"}) {
    if (std::strncmp(text, start, std::strlen(start)) == 0) return true;
  }
  return false;
}

// As the JACK client library's default handlers, but silent on quiet threads.
void printJackError(const char* text) {
  if (ofxMidiQuiet::isOn()) return;
  if (isServerLossText(text)) return;
  std::fprintf(stderr, "%s\n", ofEscapeControls(text).c_str());
  std::fflush(stderr);
}

void printJackInfo(const char* text) {
  if (ofxMidiQuiet::isOn()) return;
  std::fprintf(stdout, "%s\n", ofEscapeControls(text).c_str());
  std::fflush(stdout);
}

void onServerStopped(jack_status_t /*code*/, const char* /*reason*/, void* session) {
  static_cast<ofxMidiJackSession*>(session)->serverStopped();
}
#endif

}  // namespace

ofxMidiJackSession& ofxMidiJackSession::instance() {
  static ofxMidiJackSession session;
  return session;
}

#if TRAMONTEL_MIDI_JACK
std::unique_ptr<ofxMidiJackClient> ofxMidiJackSession::openClient(const std::string& name) {
  installMessageHandlers();
  if (!mayConnect()) return nullptr;
  jack_client_t* client;
  {
    GraphChange change(*this, false);
    client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
  }
  if (client == nullptr) return nullptr;
  clientOpened();
  setPeriod(jack_get_buffer_size(client), jack_get_sample_rate(client));
  jack_on_info_shutdown(client, onServerStopped, this);
  ofxMidiOwnPorts::addJackClient(jack_get_client_name(client));
  return std::unique_ptr<ofxMidiJackClient>(new ofxMidiJackClient(client));
}

void ofxMidiJackSession::closeClient(jack_client_t* client, bool active) {
  ofxMidiOwnPorts::removeJackClient(jack_get_client_name(client));
  {
    GraphChange change(*this, false);
    // Once jack_deactivate has returned, the client's process callback has
    // finished its cycle and is never called again.
    if (active) jack_deactivate(client);
    jack_client_close(client);
  }
  clientClosed();
}
#else
std::unique_ptr<ofxMidiJackClient> ofxMidiJackSession::openClient(const std::string& /*name*/) {
  return nullptr;
}

void ofxMidiJackSession::closeClient(jack_client_t* /*client*/, bool /*active*/) {}
#endif

void ofxMidiJackSession::changeLibraryPorts(const std::function<void()>& change) {
  GraphChange graphChange(*this, true);
  change();
}

bool ofxMidiJackSession::mayConnect() const { return !stopped_.load(); }

void ofxMidiJackSession::installMessageHandlers() {
#if TRAMONTEL_MIDI_JACK
  std::call_once(messageHandlers_, [] {
    jack_set_error_function(printJackError);
    jack_set_info_function(printJackInfo);
  });
#endif
}

bool ofxMidiJackSession::serverHasStopped() const { return stopped_.load(); }

void ofxMidiJackSession::serverStopped() {
  if (clients_.load() > 0) stopped_.store(true);
  sayServerLoss();
}

void ofxMidiJackSession::clientOpened() {
  clients_.fetch_add(1);
  serverLossSaid.store(false);
}

void ofxMidiJackSession::clientClosed() {
  // The last client of a stopped server is gone: new ones may connect.
  if (clients_.fetch_sub(1) == 1) stopped_.store(false);
}

void ofxMidiJackSession::setPeriod(unsigned int frames, unsigned int sampleRate) {
  if (frames == 0 || sampleRate == 0) return;
  settleNanos_.store(settleNanos(frames, sampleRate));
}

ofxMidiJackSession::GraphChange::GraphChange(ofxMidiJackSession& session, bool changesPorts)
    : session_(session), lock_(session.graphMutex_) {
  if (!changesPorts || session_.lastGraphChangeNanos_ == 0) return;
  std::int64_t settle = session_.settleNanos_.load();
  if (settle == 0) settle = settleNanos(1024, 48000);
  const std::int64_t wait = session_.lastGraphChangeNanos_ + settle - steadyNowNanos();
  if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
}

ofxMidiJackSession::GraphChange::~GraphChange() { session_.lastGraphChangeNanos_ = steadyNowNanos(); }
