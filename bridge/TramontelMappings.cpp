/*
 * Turns MIDI messages into OSC messages and back by the rules of the set in force. fromMidi()
 * looks up the rules of a message, take() applies their options and queues firings, and render()
 * writes those out in file order. toMidi() reads an address back against the candidate rules and
 * answers with the MIDI of the first that fits. Both directions share the state kept per rule,
 * channel and number, so a value received by OSC is where a toggle or an encoder goes on from. The
 * mutex guards that state, the selected parameters and the scratch lists, and use() swaps the set
 * under it.
 */
#include "TramontelMappings.h"

#include "ofxMidiAlias.h"
#include "ofxOscMessage.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

using Rule = TramontelMappingRule;
using Kind = Rule::Kind;
using Piece = Rule::Piece;

// How a message meets a rule's press and toggle: a note on (or the note off
// of a note_off rule) is a press, a note off a release; the other kinds
// give a level, pressed while above 0.
enum class Event { press, release, level };

// The step of a relative encoder's CC value.
int stepOf(Rule::Relative relative, int value) {
  // One step down is 127 in twos, 63 in binary and 65 in signbit; one step up is 1, 65 and 1.
  switch (relative) {
    case Rule::Relative::twos: return value < 64 ? value : value - 128;
    case Rule::Relative::binary: return value - 64;
    case Rule::Relative::signbit: return (value & 64) != 0 ? -(value & 63) : value;
    case Rule::Relative::none: break;
  }
  return 0;
}

bool isAliasCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// What a placeholder may read back from an address.
bool fitsPlaceholder(Piece::Type type, char c, bool first) {
  // No type accepts '/', so a placeholder cannot run on into the next part of an address. The
  // minus sign is for {number-K}, which may make a number below 0.
  switch (type) {
    case Piece::Type::device: return isAliasCharacter(c);
    case Piece::Type::number: return (c >= '0' && c <= '9') || (first && c == '-');
    default: return c >= '0' && c <= '9';
  }
}

// A whole number of at most 8 digits, with a '-' in front when `signed`.
bool readWhole(const std::string& text, int& number) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  // Eight digits stay below 100000000, so the sum cannot overflow an int. The loop does not check
  // for digits; readBack() passes text that fitsPlaceholder() has already filtered. A lone "-"
  // fails here as empty.
  if (digits.empty() || digits.size() > 8) return false;
  number = 0;
  for (char c : digits) number = number * 10 + (c - '0');
  if (negative) number = -number;
  return true;
}

void putMessage(TramontelMappings::Midi& midi, int status, int first, int second, bool hasSecond) {
  // Appends, so midi.count has to be reset before the first call. Data is cut to its low 7 bits,
  // which lets callers pass a 14-bit value as it is for the low half: 8197 becomes 5.
  TramontelMappings::Midi::Message& message = midi.messages[midi.count++];
  message.bytes[0] = static_cast<unsigned char>(status);
  message.bytes[1] = static_cast<unsigned char>(first & 0x7F);
  message.bytes[2] = static_cast<unsigned char>(second & 0x7F);
  message.size = hasSecond ? 3 : 2;
}

}  // namespace

// Starting with an empty set, and replacing null by one in use(), keeps `set` non-null; the other
// methods dereference it unchecked.
TramontelMappings::TramontelMappings() : set(TramontelMappingSet::empty()) {}

std::shared_ptr<const TramontelMappingSet> TramontelMappings::inForce() const {
  // The copy of the pointer keeps the set alive for the caller even if use() replaces it right
  // after.
  std::lock_guard<std::mutex> lock(mutex);
  return set;
}

void TramontelMappings::use(std::shared_ptr<const TramontelMappingSet> next) {
  if (next == nullptr) next = TramontelMappingSet::empty();
  // Which new rule each old one is, by canonical form (the main thread is
  // the only one that changes `set`, so it reads it without the lock).
  const std::shared_ptr<const TramontelMappingSet> previous = set;
  // Identical lines share a canonical form, so the nth old one is paired with the nth new one. Old
  // rules A, B, A and new rules B, A give 0 to 1 and 1 to 0; the second A has no partner and loses
  // its state. All this runs before the lock is taken, so MIDI is not held up by it.
  std::unordered_map<std::string, std::vector<RuleId>> newIds;
  for (RuleId id = 0; id < next->rules().size(); ++id) newIds[next->rules()[id].canonical()].push_back(id);
  std::unordered_map<RuleId, RuleId> renumbered;
  std::unordered_map<std::string, std::size_t> seen;
  for (RuleId id = 0; id < previous->rules().size(); ++id) {
    const std::string text = previous->rules()[id].canonical();
    const auto alike = newIds.find(text);
    const std::size_t index = seen[text]++;
    if (alike != newIds.end() && index < alike->second.size()) renumbered[id] = alike->second[index];
  }

  // Declared before the lock, hence destroyed after it: the old states it receives in the swap are
  // freed once the mutex is released.
  std::unordered_map<std::uint64_t, ControlState> kept;
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& entry : states) {
    const auto to = renumbered.find(static_cast<RuleId>(entry.first >> 32));
    if (to == renumbered.end()) continue;
    // The upper 32 bits of a key are the rule id, the lower ones stay as they are. No two old
    // rules get the same new id, so keys cannot collide.
    kept.emplace((static_cast<std::uint64_t>(to->second) << 32) | (entry.first & 0xFFFFFFFFu), entry.second);
  }
  states.swap(kept);
  // A relaxed store is enough, since fromMidi() uses the flag just to leave early and looks at the
  // set again under the lock.
  anyRules.store(!next->rules().empty(), std::memory_order_relaxed);
  set = std::move(next);
}

TramontelMappings::ControlState& TramontelMappings::stateOf(RuleId rule, int channel, int number) {
  // Creates the state on first use. References into the map stay valid when it grows, so callers
  // may hold one while take() looks up the same key.
  return states[stateKey(rule, channel, number)];
}

TramontelMappings::Selection& TramontelMappings::selectionOf(const char* device, int channel) {
  const char* alias = device == nullptr ? "" : device;
  std::size_t index = 0;
  while (index < devices.size() && std::strcmp(devices[index].c_str(), alias) != 0) ++index;
  // A device seen for the first time gets 16 selections, one per channel; null and the empty alias
  // are the same device. Growing the list can move the selections, so a returned reference must
  // not be kept across another call.
  if (index == devices.size()) {
    devices.emplace_back(alias);
    selections.resize(devices.size() * 16);
  }
  return selections[index * 16 + static_cast<std::size_t>(channel - 1)];
}

// Applies the options of one rule to one input and queues at most one firing. press is looked at
// before toggle, and toggle before relative.
void TramontelMappings::take(RuleId id, int channel, int number, int raw, bool isPress, bool isRelease) {
  const Rule& rule = set->rules()[id];
  const Event event = isPress ? Event::press : isRelease ? Event::release : Event::level;
  if (rule.press) {
    // A level fires for each message above 0, not just the first, and releases and zeros fire
    // nothing.
    if (event == Event::press || (event == Event::level && raw > 0)) firings.push_back(Firing{id, number, raw});
    return;
  }
  if (rule.toggle) {
    ControlState& state = stateOf(id, channel, number);
    // A level counts as a press when it rises from 0: the CC values 0, 20, 90, 0, 50 press at 20
    // and at 50. Notes need no such test, as each note on is a press of its own.
    const bool pressed = event == Event::press || (event == Event::level && raw > 0 && state.lastInput == 0);
    // Stored before the early return, because the fall back to 0 is what makes the next press
    // count.
    state.lastInput = event == Event::level ? raw : event == Event::press ? 1 : 0;
    if (!pressed) return;
    state.held = !state.held;
    // The rule sends its full value or 0, whatever the velocity or level of the press was.
    firings.push_back(Firing{id, number, state.held ? rule.rawMaximum() : 0});
    return;
  }
  if (rule.relative != Rule::Relative::none) {
    ControlState& state = stateOf(id, channel, number);
    // The sum stops at the ends instead of wrapping: 126 with a step of 3 gives 127 for a CC.
    state.value = std::min(std::max(state.value + stepOf(rule.relative, raw), 0), rule.rawMaximum());
    firings.push_back(Firing{id, number, state.value});
    return;
  }
  firings.push_back(Firing{id, number, raw});
}

void TramontelMappings::fireParameter(int table, const Selection& selection, int channel, int controller,
                                      int value) {
  // MSB 1 and LSB 8 select parameter 1 * 128 + 8 = 136.
  const int parameter = selection.msb * 128 + selection.lsb;
  found.clear();
  set->findForward(table, selection.kind, channel, parameter, found);
  for (const RuleId id : found) {
    ControlState& state = stateOf(id, channel, parameter);
    switch (controller) {
      // Data MSB 64 sets 8192 and clears the low bits; a data LSB of 5 then makes it 8197. take()
      // runs after either message, so a plain rule sends both values. Increment and decrement move
      // the stored value by 1 and ignore the data byte.
      case 6: state.value = value << 7; break;
      case 38: state.value = (state.value & ~127) | value; break;
      case 96: state.value = std::min(state.value + 1, 16383); break;
      default: state.value = std::max(state.value - 1, 0); break;  // 97
    }
    take(id, channel, parameter, state.value, false, false);
  }
}

bool TramontelMappings::controlChange(int table, const char* device, int channel, int controller, int value) {
  bool taken = false;
  if (controller < 64 && set->asksFor(table, Kind::cc14, channel)) {
    // MSB and LSB controllers meet in one number and so in one state: controllers 1 and 33 are
    // both number 1.
    const int number = controller & 31;
    found.clear();
    set->findForward(table, Kind::cc14, channel, number, found);
    taken = !found.empty();
    for (const RuleId id : found) {
      ControlState& state = stateOf(id, channel, number);
      // A new MSB clears the LSB.
      state.value = controller < 32 ? value << 7 : (state.value & ~127) | value;
      take(id, channel, number, state.value, false, false);
    }
  }
  const bool parameterController = controller == 99 || controller == 98 || controller == 101 || controller == 100 ||
                                   controller == 6 || controller == 38 || controller == 96 || controller == 97;
  if (parameterController && (set->asksFor(table, Kind::nrpn, channel) || set->asksFor(table, Kind::rpn, channel))) {
    // Once a parameter rule listens on the channel these eight controllers count as taken, even if
    // the selected parameter has no rule or nothing is selected.
    taken = true;
    Selection& selection = selectionOf(device, channel);
    const Kind selecting = controller == 99 || controller == 98 ? Kind::nrpn : Kind::rpn;
    switch (controller) {
      case 99:
      case 101:
        // Half a number left from the other kind must not mix with the new one. After nrpn 5/9, a
        // 101 with value 0 selects rpn 0/0, not 0/9.
        if (selection.kind != selecting) selection.lsb = 0;
        selection.kind = selecting;
        selection.msb = value;
        break;
      case 98:
      case 100:
        if (selection.kind != selecting) selection.msb = 0;
        selection.kind = selecting;
        selection.lsb = value;
        break;
      default:
        // Kind::cc stands for no parameter selected; data arriving then is dropped.
        if (selection.kind != Kind::cc) fireParameter(table, selection, channel, controller, value);
        break;
    }
    // Rpn 127/127 is the MIDI null parameter and ends the selection, so that later data changes
    // nothing. For nrpn the same numbers are left as an ordinary parameter.
    if (selection.kind == Kind::rpn && selection.msb == 127 && selection.lsb == 127) selection.kind = Kind::cc;
  }
  // Plain cc rules are offered the controller in any case, also when it was part of a 14-bit value
  // or a parameter. The list is cleared again because the steps above used it.
  found.clear();
  set->findForward(table, Kind::cc, channel, controller, found);
  taken = taken || !found.empty();
  for (const RuleId id : found) take(id, channel, controller, value, false, false);
  return taken;
}

bool TramontelMappings::fromMidi(const char* device, const unsigned char* bytes, std::size_t size,
                                 TramontelMappingOutput& output) {
  output.clear();
  // Takes channel messages alone: a first byte below 0x80 is no status, and from 0xF0 on it is a
  // system message without a channel. The flag is read without the lock so that a program without
  // rules pays next to nothing per message.
  if (size == 0 || bytes[0] < 0x80 || bytes[0] >= 0xF0 || !anyRules.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(mutex);
  // The set may have changed between reading the flag and getting the lock.
  if (set->rules().empty()) return false;
  firings.clear();
  const int table = set->deviceTable(device);
  const int channel = (bytes[0] & 0x0F) + 1;
  // A data byte that is missing reads as 0; one above 127 as its low bits.
  const int first = size > 1 ? bytes[1] & 0x7F : 0;
  const int second = size > 2 ? bytes[2] & 0x7F : 0;
  bool taken = false;
  auto offer = [&](Kind kind, int number, int raw, bool isPress, bool isRelease) {
    found.clear();
    set->findForward(table, kind, channel, number, found);
    // True when a rule matches, even if it fires nothing, as with the release of a toggle.
    taken = taken || !found.empty();
    for (const RuleId id : found) take(id, channel, number, raw, isPress, isRelease);
  };
  switch (bytes[0] & 0xF0) {
    case 0x90:
      // A note on concerns two kinds of rule, so it is offered twice; the same goes for the note
      // off below.
      if (second > 0) {
        offer(Kind::note, first, second, true, false);
        offer(Kind::noteOn, first, second, true, false);
        break;
      }
      [[fallthrough]];  // a note on of velocity 0 is a note off
    case 0x80:
      // A note rule gets 0 here and not the release velocity. For a note_off rule the same event
      // is the press, so its press and toggle options act on it.
      offer(Kind::note, first, 0, false, true);
      offer(Kind::noteOff, first, second, true, false);
      break;
    case 0xA0: offer(Kind::polyPressure, first, second, false, false); break;
    case 0xB0: taken = controlChange(table, device, channel, first, second); break;
    case 0xC0: offer(Kind::program, 0, first, false, false); break;
    case 0xD0: offer(Kind::pressure, 0, first, false, false); break;
    // The low 7 bits come first: data bytes 0 and 64 make 0 + 128 * 64 = 8192, the centre.
    default: offer(Kind::pitchBend, 0, first + 128 * second, false, false); break;  // 0xE0
  }
  // A rule fires at most once for a message. (std::sort: stable_sort would
  // allocate.)
  std::sort(firings.begin(), firings.end(), [](const Firing& a, const Firing& b) { return a.rule < b.rule; });
  // findForward() gives the rules for every device ahead of those of the table, so the order of
  // the file is restored by id before anything is written.
  for (const Firing& firing : firings) render(firing, device, channel, output);
  return taken;
}

void TramontelMappings::render(const Firing& firing, const char* device, int channel,
                               TramontelMappingOutput& output) const {
  // Reads `set`, so the caller must hold the mutex.
  const Rule& rule = set->rules()[firing.rule];
  TramontelMappingOutput::Message& message = output.add();
  for (const Piece& piece : rule.address) {
    switch (piece.type) {
      case Piece::Type::text: TramontelMappingOutput::appendText(message, piece.text.data(), piece.text.size()); break;
      case Piece::Type::channel: TramontelMappingOutput::appendNumber(message, channel); break;
      // readBack() takes the offset off again: with {number+1} note 4 is written as 5 and read as
      // 4.
      case Piece::Type::number: TramontelMappingOutput::appendNumber(message, firing.number + piece.offset); break;
      // The value as take() queued it, after a toggle or an encoder has been applied, not the data
      // byte received.
      case Piece::Type::value: TramontelMappingOutput::appendNumber(message, firing.raw); break;
      case Piece::Type::device: {
        // An alias is letters, digits and '_'; anything else would not be
        // OSC, so it becomes '_'. "midi" (ofxMidiAlias's name for a device
        // without one) when the device is not known.
        const char* alias = device != nullptr && *device != '\0' ? device : "midi";
        for (std::size_t i = 0; alias[i] != '\0' && i < ofxMidiAlias::kMaxLength; ++i) {
          const char c = isAliasCharacter(alias[i]) ? alias[i] : '_';
          TramontelMappingOutput::appendText(message, &c, 1);
        }
        break;
      }
    }
  }
  // Worked out once, since each scaled argument maps the same fraction onto its own range.
  const double fraction = rule.fractionOf(firing.raw);
  for (const Rule::Argument& argument : rule.arguments) {
    switch (argument.type) {
      case Rule::Argument::Type::value:
        TramontelMappingOutput::addFloat(message, Rule::scaleFloat(argument, fraction));
        break;
      case Rule::Argument::Type::integer:
        TramontelMappingOutput::addInt(message, Rule::scaleInt(argument, fraction));
        break;
      case Rule::Argument::Type::intLiteral:
        TramontelMappingOutput::addInt(message, static_cast<std::int32_t>(argument.low));
        break;
      case Rule::Argument::Type::floatLiteral:
        TramontelMappingOutput::addFloat(message, static_cast<float>(argument.low));
        break;
      case Rule::Argument::Type::stringLiteral: TramontelMappingOutput::addString(message, argument.text); break;
    }
  }
  if (!rule.toHost.empty()) TramontelMappingOutput::setDestination(message, rule.toHost, rule.toPort);
}

bool TramontelMappings::readBack(const Rule& rule, const std::string& address, int& channel, int& number, int& value,
                                 std::string& device) const {
  // -1 and an empty device mean that the address has no such placeholder. toMidi() relies on this
  // to fill in defaults from the rule.
  channel = number = value = -1;
  device.clear();
  std::size_t at = 0;
  for (const Piece& piece : rule.address) {
    if (piece.type == Piece::Type::text) {
      // `at` moves past matched characters alone and so stays within the address, which compare()
      // requires. An address that ends early fails the comparison.
      if (address.compare(at, piece.text.size(), piece.text) != 0) return false;
      at += piece.text.size();
      continue;
    }
    std::size_t end = at;
    while (end < address.size() && fitsPlaceholder(piece.type, address[end], end == at)) ++end;
    const std::string text = address.substr(at, end - at);
    at = end;
    if (piece.type == Piece::Type::device) {
      if (text.empty()) return false;
      device = text;
      continue;
    }
    int read = 0;
    if (!readWhole(text, read)) return false;
    switch (piece.type) {
      case Piece::Type::channel: channel = read; break;
      // Can be negative, even -1, after the offset is removed; toMidi() therefore asks the rule
      // whether it has {number} and leaves bad numbers to its range check.
      case Piece::Type::number: number = read - piece.offset; break;
      default: value = read; break;
    }
  }
  // Text left over means another address: "/pad/5/x" is no match for "/pad/{number}".
  return at == address.size();
}

bool TramontelMappings::toMidi(const ofxOscMessage& message, Midi& midi) {
  midi.count = 0;
  midi.device.clear();
  std::lock_guard<std::mutex> lock(mutex);
  found.clear();
  set->findBackward(message.address, found);
  // Sorting by id makes the first rule in the file win; the loop returns at the first one that
  // passes all the checks, and a failed check moves on to the next.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::string device;
  for (const RuleId id : found) {
    const Rule& rule = set->rules()[id];
    int channel = 0;
    int number = 0;
    int addressValue = 0;
    if (!readBack(rule, message.address, channel, number, addressValue, device)) continue;
    // Without {channel} the rule's first channel (1 for "*"); without
    // {number} its first number (0 for "*").
    if (channel < 0) channel = rule.channelLow;
    if (channel < rule.channelLow || channel > rule.channelHigh) continue;
    if (!Rule::hasNumber(rule.kind)) {
      // Kinds without a number have the range 0..0, so this passes the check below.
      number = 0;
    } else if (!rule.addressHas(Piece::Type::number)) {
      number = rule.numberLow;
    }
    if (number < rule.numberLow || number > rule.numberHigh) continue;
    // A device read from the address must be the one the rule names; if either is missing there is
    // nothing to compare.
    if (!rule.device.empty() && !device.empty() && device != rule.device) continue;
    // Used when neither an argument nor the address carries a value: a bare message to a cc rule
    // sends 127.
    int raw = rule.rawMaximum();
    const int valueIndex = rule.valueArgument();
    if (valueIndex >= 0) {
      // The value is expected at the same position as in the rule, so literals written before it
      // count: in a rule with a string and then a value, it is argument 1.
      if (valueIndex >= message.getNumArgs()) continue;
      const ofxOscArgType type = message.getArgType(valueIndex);
      double received = 0.0;
      if (type == OFXOSC_TYPE_INT32) {
        received = message.getArgAsInt32(valueIndex);
      } else if (type == OFXOSC_TYPE_FLOAT) {
        received = message.getArgAsFloat(valueIndex);
      } else {
        continue;
      }
      raw = rule.rawOf(Rule::fractionOfArgument(rule.arguments[static_cast<std::size_t>(valueIndex)], received));
      // rawOf() gives -1 for NaN, and such a message makes no MIDI by this rule.
      if (raw < 0) continue;
    } else if (addressValue >= 0) {
      // A value in the address is not clamped as an argument is: 200 for a 7-bit kind rules the
      // rule out.
      if (addressValue > rule.rawMaximum()) continue;
      raw = addressValue;
    }
    ControlState& state = stateOf(id, channel, number);
    // Sets the point from which MIDI input goes on: after 100 an encoder step of +1 gives 101, and
    // a toggle that OSC set above 0 goes off at its next press.
    state.value = raw;
    state.held = raw > 0;
    midi.device = rule.device.empty() ? device : rule.device;
    const int status = channel - 1;
    switch (rule.kind) {
      case Kind::note:
        if (raw > 0) {
          // Velocity 0 would already mean a note off, so it is sent as a real one.
          putMessage(midi, 0x90 | status, number, raw, true);
        } else {
          putMessage(midi, 0x80 | status, number, 0, true);
        }
        break;
      case Kind::noteOn: putMessage(midi, 0x90 | status, number, raw, true); break;
      case Kind::noteOff: putMessage(midi, 0x80 | status, number, raw, true); break;
      case Kind::polyPressure: putMessage(midi, 0xA0 | status, number, raw, true); break;
      case Kind::cc: putMessage(midi, 0xB0 | status, number, raw, true); break;
      case Kind::cc14:
        // MSB first, because a receiver working like controlChange() clears the LSB when the MSB
        // arrives. 8197 goes out as 64 and 5.
        putMessage(midi, 0xB0 | status, number, raw >> 7, true);
        putMessage(midi, 0xB0 | status, number + 32, raw, true);
        break;
      case Kind::nrpn:
      case Kind::rpn: {
        const bool registered = rule.kind == Kind::rpn;
        // The parameter has to be selected before its data, so the four messages must stay in this
        // order. Sending the selection along each time makes the result independent of what was
        // selected before.
        putMessage(midi, 0xB0 | status, registered ? 101 : 99, number >> 7, true);
        putMessage(midi, 0xB0 | status, registered ? 100 : 98, number, true);
        putMessage(midi, 0xB0 | status, 6, raw >> 7, true);
        putMessage(midi, 0xB0 | status, 38, raw, true);
        break;
      }
      case Kind::program: putMessage(midi, 0xC0 | status, raw, 0, false); break;
      case Kind::pressure: putMessage(midi, 0xD0 | status, raw, 0, false); break;
      // Low 7 bits first, the reverse of cc14: the centre 8192 is sent as 0 and 64.
      case Kind::pitchBend: putMessage(midi, 0xE0 | status, raw, raw >> 7, true); break;
    }
    return true;
  }
  // No rule fitted; count is still 0 and the device empty, as set at the start.
  return false;
}
