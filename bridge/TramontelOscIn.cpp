/*
 * Receives OSC packets from a socket, turns their messages into MIDI and writes it to the return
 * output, at once or at the time their bundle names. A packet is validated, unpacked into
 * messages, mapped by the configured rules or else decoded by address, and then played directly or
 * put in a queue that a scheduling thread empties. That thread also prints the reports of refused
 * messages, which are gathered so that a flood of them gives few lines. Separate mutexes guard the
 * queue, the MIDI write, the drop count and the texts shown to others; where two are held
 * together, the queue's is taken before the drop count's.
 */
#include "TramontelOscIn.h"

#include "TramontelMidiFromOsc.h"
#include "ofEscapeControls.h"
#include "ofxOscPacketValidator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// Seconds from 1900 (the time tags' epoch) to 1970 (the system clock's).
constexpr std::uint64_t kSecondsFrom1900To1970 = 2208988800u;
// The time tag that means "immediately".
constexpr std::uint64_t kImmediately = 1;

// The present moment as an OSC time tag: whole seconds since 1900 in the upper 32 bits, the
// fraction of a second in units of 1/2^32 in the lower. A quarter of a second is 250000000 ns,
// which becomes 0x40000000. Nanoseconds stay below 2^30, so the shift by 32 fits in 64 bits.
std::uint64_t timeTagNow() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds);
  const std::uint64_t fraction = (static_cast<std::uint64_t>(nanos.count()) << 32) / 1000000000u;
  return ((static_cast<std::uint64_t>(seconds.count()) + kSecondsFrom1900To1970) << 32) | fraction;
}

// How far `timeTag` lies after `now` (both time tags), or zero when it does
// not.
std::chrono::nanoseconds aheadOf(std::uint64_t timeTag, std::uint64_t now) {
  // Both tags are unsigned, so without this test a moment already past would wrap round to one far
  // in the future.
  if (timeTag <= now) return std::chrono::nanoseconds(0);
  const std::uint64_t difference = timeTag - now;
  const std::uint64_t seconds = difference >> 32;
  const std::uint64_t fraction = difference & 0xFFFFFFFFu;
  // A difference of 0x180000000 is 1 s plus 0x80000000 / 2^32 s, so 1.5 s. The product stays below
  // 2^62, and even the largest count of seconds fits in 64-bit nanoseconds.
  return std::chrono::seconds(seconds) +
         std::chrono::nanoseconds((fraction * 1000000000u) >> 32);
}

std::int64_t steadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TramontelOscIn::TramontelOscIn(TramontelControlStates& states, ofxMidiDevices& devices)
    : states_(states), devices_(devices) {
  // These buffers are reused from message to message, so decoding allocates only when a system
  // exclusive message or an alias outgrows them.
  midi_.reserve(1024);
  device_.reserve(64);
  // Started last, when the members the thread uses are constructed and the buffers reserved.
  scheduler_ = std::thread(&TramontelOscIn::runSchedule, this);
}

TramontelOscIn::~TramontelOscIn() {
  // The socket goes first so that it stops feeding the queue before the scheduling thread ends.
  // Messages still waiting for their time are discarded, not played.
  socket_.stop();
  {
    // Set under the mutex so that the thread cannot test the flag, miss the change and then go to
    // sleep after the wake-up has been sent.
    std::lock_guard<std::mutex> lock(scheduleMutex_);
    stopping_ = true;
  }
  scheduleWake_.notify_all();
  scheduler_.join();
  // Forced, so that drops counted since the last report are printed even if the interval is not
  // over.
  reportDrops(true);
}

// Replaces whatever was being listened to: the old socket is stopped even when the new address
// then fails. Port 0 means off and counts as success; only a failed start returns false, with the
// reason on the console and a short text left for listeningText().
bool TramontelOscIn::listen(const std::string& address, int port) {
  socket_.stop();
  std::string text;
  bool listening = false;
  if (port == 0) {
    // listening_ still holds the previous text here, so "off" is printed only when there was
    // something to switch off.
    if (!listeningText().empty()) std::printf("OSC IN: off\n");
  } else {
    try {
      socket_.start(address, port, [this](const char* data, std::size_t size, const IpEndpointName& from) {
        char host[IpEndpointName::ADDRESS_STRING_LENGTH];
        from.AddressAsString(host);
        // The 8 extra bytes hold the colon and a port of up to 5 digits.
        char sender[IpEndpointName::ADDRESS_STRING_LENGTH + 8];
        std::snprintf(sender, sizeof sender, "%s:%d", host, from.port);
        processPacket(data, size, sender);
      });
      listening = true;
      const std::string where = ofEscapeControls(address) + ":" + std::to_string(port);
      std::printf("OSC IN: listening on %s; messages are played to the MIDI output\n", where.c_str());
      if (address == "0.0.0.0") {
        std::printf("OSC IN: every network interface is open: any machine that reaches this one can play the controller\n");
      }
      text = "OSC In " + where;
    } catch (const std::exception& error) {
      std::printf("OSC IN: cannot listen on %s:%d: %s\n", ofEscapeControls(address).c_str(), port,
                  error.what());
      text = "OSC In : cannot listen on port " + std::to_string(port);
    }
  }
  std::fflush(stdout);
  std::lock_guard<std::mutex> lock(textMutex_);
  listening_ = text;
  return listening || port == 0;
}

std::string TramontelOscIn::listeningText() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return listening_;
}

// Copies the whole buffer, so `text` needs room for all of lastMessage_. Returns true once per new
// message: reading clears the mark, and messages that arrived between two calls show only as the
// last of them.
bool TramontelOscIn::getLastMessage(char* text) {
  std::lock_guard<std::mutex> lock(textMutex_);
  std::memcpy(text, lastMessage_, sizeof lastMessage_);
  const bool isNew = hasNewMessage_;
  hasNewMessage_ = false;
  return isNew;
}

// Must not run on two threads at once: the steps below share midi_, device_, mappedMessage_ and
// mappedMidi_ without a lock.
void TramontelOscIn::processPacket(const char* data, std::size_t size, const char* from) {
  if (const char* problem = ofxOscPacketValidator::check(data, size)) {
    char what[96];
    std::snprintf(what, sizeof what, "a packet of %zu bytes from %s", size, from);
    drop(what, problem);
    return;
  }
  try {
    const osc::ReceivedPacket packet(data, static_cast<osc::osc_bundle_element_size_t>(size));
    if (packet.IsBundle()) {
      processBundle(osc::ReceivedBundle(packet), from);
    } else {
      // A message outside a bundle has no time tag; time_point::min() is the mark deliver() takes
      // for "play at once".
      processMessage(osc::ReceivedMessage(packet), Clock::time_point::min(), from);
    }
  } catch (const std::exception& error) {
    // An exception gives up the rest of the packet and counts as one drop; messages of a bundle
    // handled before it stay played or queued.
    char what[96];
    std::snprintf(what, sizeof what, "a packet of %zu bytes from %s", size, from);
    drop(what, error.what());
  }
}

void TramontelOscIn::processBundle(const osc::ReceivedBundle& bundle, const char* from) {
  // One moment for the whole bundle, so that its messages keep their order.
  std::chrono::nanoseconds ahead(0);
  if (bundle.TimeTag() != kImmediately) ahead = aheadOf(bundle.TimeTag(), timeTagNow());
  if (ahead > kMaxAhead) {
    if (!saidFarAhead_.exchange(true)) {
      std::printf("OSC IN: a bundle from %s is timed more than %lld s ahead (is its clock right?); played at once, "
                  "as every such bundle from now on\n",
                  from, static_cast<long long>(kMaxAhead.count()));
    }
    ahead = std::chrono::nanoseconds(0);
  }
  // Written half the output's delay early: it then leaves, on average, at
  // its time.
  if (ahead.count() != 0) ahead = std::max(ahead - devices_.returnOutputDelay() / 2, std::chrono::nanoseconds(1));
  const Clock::time_point due = ahead.count() == 0 ? Clock::time_point::min() : Clock::now() + ahead;
  for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element) {
    if (element->IsBundle()) {
      // A bundle inside a bundle has its own time tag (never earlier).
      processBundle(osc::ReceivedBundle(*element), from);
    } else {
      processMessage(osc::ReceivedMessage(*element), due, from);
    }
  }
}

void TramontelOscIn::processMessage(const osc::ReceivedMessage& message, Clock::time_point due,
                                    const char* from) {
  // The configured mappings come first: a message they take is not decoded by its address as well,
  // and it may give several MIDI messages, all with the same due time.
  if (mapToMidi(message)) {
    for (std::size_t i = 0; i < mappedMidi_.count; ++i) {
      const TramontelMappings::Midi::Message& played = mappedMidi_.messages[i];
      midi_.assign(played.bytes, played.bytes + played.size);
      deliver(message, due, from, midi_, mappedMidi_.device);
    }
    return;
  }
  if (const char* problem = TramontelMidiFromOsc::decode(message, midi_, &device_)) {
    char what[160];
    std::snprintf(what, sizeof what, "[%s] from %s", ofEscapeControls(message.AddressPattern()).c_str(),
                  from);
    drop(what, problem);
    return;
  }
  deliver(message, due, from, midi_, device_);
}

bool TramontelOscIn::mapToMidi(const osc::ReceivedMessage& message) {
  // Loaded once, so the whole message is matched against one set of mappings. Null means there are
  // none, and the message goes on to the address decoding.
  TramontelMappings* const mappings = mappings_.load(std::memory_order_acquire);
  if (mappings == nullptr) return false;
  mappedMessage_.clear();
  mappedMessage_.address.assign(message.AddressPattern());
  for (auto argument = message.ArgumentsBegin(); argument != message.ArgumentsEnd(); ++argument) {
    switch (argument->TypeTag()) {
      // The unchecked reads rely on the case label having tested the type tag.
      case 'i': mappedMessage_.addIntArg(argument->AsInt32Unchecked()); break;
      case 'f': mappedMessage_.addFloatArg(argument->AsFloatUnchecked()); break;
      case 's': mappedMessage_.addStringArg(argument->AsStringUnchecked()); break;
      // A rule reads numbers only: a message with another argument is
      // none of theirs.
      default: return false;
    }
  }
  return mappings->toMidi(mappedMessage_, mappedMidi_);
}

void TramontelOscIn::deliver(const osc::ReceivedMessage& message, Clock::time_point due, const char* from,
                             const std::vector<unsigned char>& midi, const std::string& device) {
  // The alias is resolved on arrival, so an unknown device is reported now rather than when the
  // message falls due.
  std::optional<std::string> stateKey = TramontelControlStates::keyOfPlayed(devices_, device);
  if (!stateKey) {
    char what[160];
    std::snprintf(what, sizeof what, "[%s] from %s", ofEscapeControls(message.AddressPattern()).c_str(),
                  from);
    drop(what, "no MIDI device of that alias");
    return;
  }
  char line[512];
  // Both texts are made before queueing because `message` only points into the packet's bytes,
  // which need not outlive this call.
  TramontelMidiFromOsc::formatLine(line, sizeof line, message, midi.data(), midi.size());
  char text[128];
  TramontelMidiFromOsc::formatText(text, sizeof text, message, midi.data(), midi.size());
  if (due == Clock::time_point::min()) {
    play(device, *stateKey, midi.data(), midi.size(), line, text);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(scheduleMutex_);
    if (waiting_.size() < kMaxWaiting) {
      // nextOrder_ numbers the messages as they arrive, which tells apart those due at the same
      // moment. The thread is woken because this one may be due before what it is sleeping for.
      waiting_.push(Scheduled{due, nextOrder_++, midi, device, *stateKey, line, text});
      scheduleWake_.notify_all();
      return;
    }
  }
  // Called after the lock's block has ended: drop() may take scheduleMutex_ itself and would
  // otherwise deadlock.
  drop(text, "too many scheduled messages waiting");
}

void TramontelOscIn::play(const std::string& device, const std::string& stateKey, const unsigned char* midi,
                          std::size_t size, const char* line, const char* text) {
  bool written;
  {
    // Both the receiving side and the scheduling thread come here. Holding one lock over the write
    // and the record keeps the remembered state in the same order as the output's messages.
    std::lock_guard<std::mutex> lock(writeMutex_);
    written = devices_.writeToReturnOutput(device, midi, size);
    // Remembered in any case: an output that opens later gets it.
    if (TramontelControlState* state = states_.of(stateKey)) {
      state->record(midi, size, steadyMicros());
    }
  }
  if (written) {
    std::fputs(line, stdout);
  } else {
    // "OSC IN [...] >> MIDI [...]\n" becomes "... >> MIDI not sent [...]: ...".
    const char* midiPart = std::strstr(line, " >> MIDI [");
    const int head = midiPart != nullptr ? static_cast<int>(midiPart - line) : static_cast<int>(std::strlen(line));
    // Skips the 9 characters of " >> MIDI " and keeps the bracket, so "[B0 07 40]" follows "not
    // sent". The newline is removed because the reason comes after it.
    std::string rest = midiPart != nullptr ? std::string(midiPart + 9) : std::string();
    while (!rest.empty() && rest.back() == '\n') rest.pop_back();
    std::printf("%.*s >> MIDI not sent %s: no MIDI output open\n", head, line, rest.c_str());
  }
  std::lock_guard<std::mutex> lock(textMutex_);
  std::snprintf(lastMessage_, sizeof lastMessage_, "%s%s", written ? "played " : "not sent (no output) ", text);
  hasNewMessage_ = true;
}

void TramontelOscIn::drop(const char* what, const char* reason) {
  {
    std::lock_guard<std::mutex> lock(dropMutex_);
    ++dropsUnreported_;
    lastDrop_ = std::string(what) + ": " + reason;
  }
  // dropMutex_ is released by now, since reportDrops() takes it again. True means nothing is left
  // to report.
  if (reportDrops(false)) return;
  // Said by the scheduling thread once the second is over.
  std::lock_guard<std::mutex> lock(scheduleMutex_);
  // Taking the mutex makes the wake-up certain to count: the thread holds it from working out its
  // wake time until it sleeps, so it either sees this drop or is already waiting.
  scheduleWake_.notify_all();
}

// Prints at most one line per interval unless forced. If 40 messages are dropped within one
// interval after a report, they are counted silently and then given as one line with the number 40
// and the last reason. Returns false only while such a report is still owed.
bool TramontelOscIn::reportDrops(bool force) {
  std::lock_guard<std::mutex> lock(dropMutex_);
  if (dropsUnreported_ == 0) return true;
  if (!force && Clock::now() - lastDropReport_ < kDropReportInterval) return false;
  std::printf("OSC IN dropped %llu message(s) not played; the last: %s\n",
              static_cast<unsigned long long>(dropsUnreported_), lastDrop_.c_str());
  std::fflush(stdout);
  dropsUnreported_ = 0;
  lastDropReport_ = Clock::now();
  return true;
}

// The time_point::max() result tells runSchedule() that no report is owed. It is called with
// scheduleMutex_ held, so no code may take that mutex while holding dropMutex_.
TramontelOscIn::Clock::time_point TramontelOscIn::nextDropReport() {
  std::lock_guard<std::mutex> lock(dropMutex_);
  if (dropsUnreported_ == 0) return Clock::time_point::max();
  return lastDropReport_ + kDropReportInterval;
}

bool TramontelOscIn::waitUntilScheduledPlayed(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    {
      // Held only for the look, so that the scheduling thread can take messages out between two
      // polls.
      std::lock_guard<std::mutex> lock(scheduleMutex_);
      if (waiting_.empty()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void TramontelOscIn::runSchedule() {
  std::unique_lock<std::mutex> lock(scheduleMutex_);
  while (!stopping_) {
    // The next message due, or the next report of drops, whichever comes
    // first (drop() wakes this thread when it leaves one to it).
    auto wakeAt = nextDropReport();
    if (!waiting_.empty() && waiting_.top().due < wakeAt) wakeAt = waiting_.top().due;
    if (wakeAt == Clock::time_point::max()) {
      // With nothing queued and no report owed there is no time to wait for; a new message, a drop
      // or the destructor wakes the thread.
      scheduleWake_.wait(lock);
    } else {
      scheduleWake_.wait_until(lock, wakeAt);
    }
    if (stopping_) break;
    // A wake-up proves nothing by itself, so the due time is compared with the clock again, anew
    // for each message.
    while (!waiting_.empty() && waiting_.top().due <= Clock::now()) {
      // priority_queue's top is const: its storage is moved out before pop.
      Scheduled next = std::move(const_cast<Scheduled&>(waiting_.top()));
      waiting_.pop();
      // Playing writes MIDI and prints; without the lock, new messages can be queued meanwhile.
      // The queue may have changed by the time it is locked again, so the loop looks at its top
      // afresh.
      lock.unlock();
      play(next.device, next.stateKey, next.midi.data(), next.midi.size(), next.line.c_str(), next.text.c_str());
      lock.lock();
    }
    lock.unlock();
    reportDrops(false);
    lock.lock();
  }
}
