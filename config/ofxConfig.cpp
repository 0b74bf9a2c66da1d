/*
 * Keeps a registry of named parameters, indexed by id, and lets a settings file, MIDI and OSC
 * change them. File lines go through lineApplier() and applyLine() to set(), while MIDI and OSC
 * input looks up a parameter by note or name and writes its channel. A change to a number ends in
 * notifyChange(), which runs the callback and mirrors the value over OSC. The registry is guarded
 * by paramsMutex; notifyChange() must run with that mutex free, because sendOsc() locks it again
 * and a std::mutex cannot be locked twice by one thread. Saving goes the other way:
 * textFormLocked() turns values into text and fileText() joins them into a file.
 */
#include "ofxConfig.h"

#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "ofCoreEvents.h"
#include "ofUtils.h"
#include "ofEscapeControls.h"

namespace {

// The fixed comment header of every settings file the registry writes.
const char kFileHeader[] =
    "#\n"
    "# ofxConfig file\n"
    "#\n"
    "# Format:\n"
    "#\tPARAM_NAME[.channel]:[P]value\n"
    "# Examples:\n"
    "#\tPARAM_VALUE:10.0\t(parameter with value)\n"
    "#\tPARAM_PROG:P1.0\t\t(parameter with prog: from 0.0(vmin) to 1.0(vmax))\n"
    "#\tPARAM_VECTOR:150.0,150.0,0.0\t(vector: x,y,z)\n"
    "#\tPARAM_VECTOR:P0.5,0.5,0.0\t\t(vector with prog: x,y,z)\n"
    "#\tPARAM_COLOR:255,255,255\t\t\t(color: r,g,b)\n"
    "#\tPARAM_COLOR:P0.0,0.5,1.0\t\t(color with prog: r,g,b)\n"
    "#\n";

// The largest 16-bit signed number: notifyChange() narrows ids to short, so a larger id would not
// survive the cast. It also bounds how far pushParam() can grow the registry.
constexpr int kMaxId = 32767;

// A range test, so it depends on the order of the enumerators. A kind outside the range is
// reported as invalid by set() and written as 0.000000.
bool isKnownKind(short type) { return type >= CFG_FLOAT && type <= CFG_VECTOR; }

// How many channels are in use, and so written, parsed and notified; the parameter itself holds
// three whatever its kind.
int channelCount(short type) { return (type == CFG_COLOR || type == CFG_VECTOR) ? 3 : 1; }

// Float to integer, truncating toward zero, defined for every float: NaN
// gives 0 and values beyond the integer's range saturate at its limits.
template <typename Integer>
Integer truncateToward0(float value) {
  // NaN compares false with everything, so without this test it would pass both limit checks and
  // reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // With a 32-bit int this is 2^31 = 2147483648, which a float holds exactly, unlike the maximum
  // 2147483647. The upper test therefore includes the limit, and the lower one excludes it because
  // -2147483648 is itself a valid int.
  const float limit = std::ldexp(1.0f, std::numeric_limits<Integer>::digits);
  if (value >= limit) return std::numeric_limits<Integer>::max();
  if (value < -limit) return std::numeric_limits<Integer>::min();
  return static_cast<Integer>(value);
}

// Decimal text to float as atof reads it; a number beyond the float range
// becomes an infinity of its sign instead of an undefined conversion.
float readNumber(const char* text) {
  // Text that does not start with a number gives 0, so an empty component of a vector reads as 0.
  // The range is checked while the number is still a double.
  const double number = std::atof(text);
  if (number > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (number < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(number);
}

// Appends the text of one channel value in the form of kind `type`. Every
// form fits the buffer: the longest, "%f" of -FLT_MAX, has 47 characters.
void appendChannelText(std::string& out, short type, float value, bool raw) {
  char buffer[64];
  int length = 0;
  switch (type) {
    case CFG_INT:
    case CFG_COLOR:
      length = std::snprintf(buffer, sizeof buffer, "%d", truncateToward0<int>(value));
      break;
    case CFG_LONG:
      length = std::snprintf(buffer, sizeof buffer, "%ld", truncateToward0<long>(value));
      break;
    case CFG_BOOL:
      // The raw form is the one fileText() saves. It has to be digits, because readNumber() would
      // read "ON" back as 0.
      length = raw ? std::snprintf(buffer, sizeof buffer, "%d", value != 0.0f ? 1 : 0)
                   : std::snprintf(buffer, sizeof buffer, "%s", value != 0.0f ? "ON" : "OFF");
      break;
    case CFG_CHAR:
      // Raw writes the character's code, such as 65 for 'A', which readNumber() can read back; the
      // other form writes the character itself.
      length = std::snprintf(buffer, sizeof buffer, raw ? "%d" : "%c", truncateToward0<int>(value));
      break;
    case CFG_FLOAT:
    case CFG_REAL:
    case CFG_VECTOR:
      length = std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
      break;
    default:  // unknown kind: reported by the caller
      length = std::snprintf(buffer, sizeof buffer, "%f", 0.0);
      break;
  }
  // snprintf returns the length the full text would have had, so a length beyond the buffer would
  // make the append below read past its end.
  assert(length >= 0 && static_cast<std::size_t>(length) < sizeof buffer);
  out.append(buffer, static_cast<std::size_t>(length));
}

// The save time: the ctime text of `time` from its fifth character on,
// line feed included, e.g. "Mar  5 09:07:02 2010\n".
std::string saveTimeText(std::time_t time) {
  char buffer[64];
  // The text starts with the weekday and a blank, as in "Fri Mar  5 09:07:02 2010", and the return
  // below skips those four characters. The fallback also ends in a line feed, since fileText()
  // puts the first parameter straight after the time.
  if (ctime_r(&time, buffer) == nullptr || std::strlen(buffer) < 5) return "unknown time\n";
  return buffer + 4;
}

// The console lines of a read or save of the settings file at `path` that
// failed: "`head` [path] errno [number/text]" and, when the path leads to no
// regular file, a line that says what it leads to.
std::string fileErrorLines(const char* head, const std::string& path, const ofxConfigFile::Result& result) {
  const std::string shown = ofEscapeControls(path);
  static_assert(ofxConfigFile::kMaxSize == 1 << 20, "the line below names the limit");
  if (result.tooLarge) return "Config: [" + shown + "] is larger than 1 MiB: not read\n";
  std::string lines = std::string(head) + " [" + shown + "] errno [" + std::to_string(result.error) + "/" +
                      std::strerror(result.error) + "]\n";
  if (result.kind != nullptr) lines += "Config: [" + shown + "] is " + result.kind + ", not a regular file\n";
  return lines;
}

// Text of an exception for a console line: without a trailing line end.
std::string messageOf(const std::exception& e) {
  // A line end left in the text would break the console line it is printed in.
  std::string text = e.what();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// Sets the file that a null filename stands for until useFile() changes it, and hooks OSC
// reception to the application's update event.
ofxConfig::ofxConfig() {
  currentFilename = getFullFilename("config.cfg", nullptr);
  ofAddListener(ofEvents().update, this, &ofxConfig::oscCallback);
}

// The listener goes first, so that no update event reaches an object being taken apart. The
// parameters are then destroyed from the highest id down; the explicit loop fixes that order,
// which clear() alone would not promise.
ofxConfig::~ofxConfig() {
  ofRemoveListener(ofEvents().update, this, &ofxConfig::oscCallback);
  std::lock_guard<std::mutex> lock(paramsMutex);
  for (std::size_t id = params.size(); id-- > 0;) params[id].reset();
  params.clear();
}

// Scales the data byte to a position between a parameter's limits: 0 gives 0.0, 64 about 0.504 and
// 127 gives 1.0. Exceptions end here and do not travel into the caller that delivers the MIDI
// event.
void ofxConfig::newMidiMessage(ofxMidiEventArgs& args) {
  try {
    parseMidiMessage(args.channel, args.byteOne, static_cast<float>(args.byteTwo / 127.0));
  } catch (const std::exception& e) {
    std::printf("ofxConfig: MIDI message not handled [%s]\n", messageOf(e).c_str());
  } catch (...) {
    std::printf("ofxConfig: MIDI message not handled\n");
  }
}

void ofxConfig::update() {}

void ofxConfig::draw() {}

void ofxConfig::callbackFunc(int /*id*/, int /*channel*/) {}

std::time_t ofxConfig::currentTime() const { return std::time(nullptr); }

// ---------------------------------------------------------------------------
// Parameters

ofxConfigParam* ofxConfig::paramLocked(int id, int channel) const {
  // The caller holds paramsMutex, and may use the pointer only while it does, since pushParam()
  // can replace the parameter. A slot can be empty when ids were skipped. A bad id or channel
  // stops a build with assertions; without them it yields null, which callers have to test.
  const bool valid = id >= 0 && static_cast<std::size_t>(id) < params.size() && params[id] &&
                     channel >= 0 && channel < 3;
  assert(valid && "parameter id or channel outside the registry");
  return valid ? params[id].get() : nullptr;
}

// Linear search for an exact match, under the caller's lock. When two parameters share a name the
// lower id wins, so the other one is not reached from a file or by OSC.
int ofxConfig::findByNameLocked(const std::string& name) const {
  for (std::size_t id = 0; id < params.size(); ++id) {
    if (params[id] && params[id]->name == name) return static_cast<int>(id);
  }
  return -1;
}

// pushParam() records the declared state before the value is set, so it is recorded again after
// set(); otherwise reloadFile() would restore the value from before. The set() in between already
// notifies, so the callback can run during registration.
void ofxConfig::addInt(short id, const char* name, int value) {
  assert(name != nullptr);
  pushParam(id, new ofxConfigParam(CFG_INT, name));
  set(id, 0, static_cast<float>(value));
  std::lock_guard<std::mutex> lock(paramsMutex);
  if (ofxConfigParam* param = paramLocked(id, 0)) keepAsDeclaredLocked(*param);
}

// Unlike addInt(), this does not notify: set() stores a text and returns.
void ofxConfig::addString(short id, const char* name, const char* value) {
  assert(name != nullptr && value != nullptr);
  pushParam(id, new ofxConfigParam(CFG_STRING, name));
  set(id, value, false);
  std::lock_guard<std::mutex> lock(paramsMutex);
  if (ofxConfigParam* param = paramLocked(id, 0)) keepAsDeclaredLocked(*param);
}

// Copies whole channels, limits included, as the state restoreDeclared() goes back to.
void ofxConfig::keepAsDeclaredLocked(ofxConfigParam& param) {
  param.defaultText = param.text;
  for (int channel = 0; channel < 3; ++channel) param.defaultChannels[channel] = param.channels[channel];
}

// Takes ownership of the parameter even when the id is refused, in which case it is deleted. An id
// already in use gets the new parameter and the old one is destroyed.
void ofxConfig::pushParam(int id, ofxConfigParam* param) {
  assert(param != nullptr && id >= 0 && id <= kMaxId);
  std::unique_ptr<ofxConfigParam> owned(param);
  if (id < 0 || id > kMaxId) return;
  // No lock is needed yet, as the parameter is not in the registry and no other thread can find it
  // there.
  keepAsDeclaredLocked(*owned);
  std::lock_guard<std::mutex> lock(paramsMutex);
  // Skipped ids become empty slots: adding id 5 to an empty registry makes its size 6, with slots
  // 0 to 4 null. Loops over the registry have to test for that.
  if (params.size() <= static_cast<std::size_t>(id)) params.resize(static_cast<std::size_t>(id) + 1);
  params[id] = std::move(owned);
}

void ofxConfig::setLimits(int id, float vmin, float vmax) {
  std::lock_guard<std::mutex> lock(paramsMutex);
  ofxConfigParam* param = paramLocked(id, 0);
  if (param == nullptr) return;
  // The declared copy gets the same limits, because restoreDeclared() copies value and position
  // but not limits; the two must have been computed for the range in force.
  for (ofxConfigChannel* channel : {&param->channels[0], &param->defaultChannels[0]}) {
    channel->vmin = vmin;
    channel->vmax = vmax;
    // In position mode the position is kept and the value follows the new limits; otherwise the
    // value is kept and the position is recomputed.
    if (channel->isProg) {
      channel->valueFromProg();
    } else {
      channel->progFromValue();
    }
  }
}

// Stores the value and recomputes the position, leaving the position mode as it is. The kind is
// copied out so that the error line and the notification come after unlocking. A notification goes
// out even when the value is the same as before.
void ofxConfig::set(int id, int channel, float value) {
  short type = 0;
  {
    std::lock_guard<std::mutex> lock(paramsMutex);
    ofxConfigParam* param = paramLocked(id, channel);
    if (param == nullptr) return;
    type = param->type;
    if (type == CFG_STRING) {
      char buffer[32];  // "%g" has at most 13 characters
      std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
      param->text = buffer;
    } else if (isKnownKind(type)) {
      param->channels[channel].value = value;
      param->channels[channel].progFromValue();
    }
  }
  if (!isKnownKind(type)) {
    std::printf("Config.set(int) ERROR invalid id[%d] type[%d] val[%d]\n", id, type,
                truncateToward0<int>(value));
    return;
  }
  notifyChange(id, channel);
}

void ofxConfig::set(int id, const char* text, bool isProg) {
  assert(text != nullptr);
  short type = 0;
  {
    std::lock_guard<std::mutex> lock(paramsMutex);
    ofxConfigParam* param = paramLocked(id, 0);
    if (param == nullptr) return;
    type = param->type;
    // A text is stored whole, commas and leading "P" included, and nobody is notified.
    if (type == CFG_STRING) {
      param->text = text;
      return;
    }
  }

  float numbers[3] = {0.0f, 0.0f, 0.0f};
  const int count = channelCount(type);
  if (count == 3) {
    // "a,b,c": a before the first comma, b up to the second, c after it;
    // without a second comma b and c are empty, without any comma all are.
    const char* first = std::strchr(text, ',');
    if (first != nullptr) {
      numbers[0] = readNumber(std::string(text, first).c_str());
      const char* second = std::strchr(first + 1, ',');
      if (second != nullptr) {
        numbers[1] = readNumber(std::string(first + 1, second).c_str());
        numbers[2] = readNumber(second + 1);
      }
    }
  } else {
    numbers[0] = readNumber(text);
  }

  // Channels are stored and notified one at a time: with "255,128,0" the callback for channel 0
  // runs while channels 1 and 2 still hold their old values.
  for (int channel = 0; channel < count; ++channel) {
    if (!isProg) {
      set(id, channel, numbers[channel]);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(paramsMutex);
      ofxConfigParam* param = paramLocked(id, channel);
      if (param == nullptr) return;
      // Stores the position and derives the value from it. The mode flag is not touched here;
      // applyLine() sets it beforehand.
      param->channels[channel].prog = numbers[channel];
      param->channels[channel].valueFromProg();
    }
    notifyChange(id, channel);
  }
}

// Reads channel 0 and cuts the fraction: 2.9 gives 2 and -2.9 gives -2. Without such a parameter
// the result is 0.
int ofxConfig::getInt(int id) const {
  std::lock_guard<std::mutex> lock(paramsMutex);
  const ofxConfigParam* param = paramLocked(id, 0);
  return param == nullptr ? 0 : truncateToward0<int>(param->channels[0].value);
}

// Rebuilds the parameter's text from its channels, for example "255,128,0" for a colour or
// "P0.500000" in position mode. Channel 0 alone decides the mode for all channels. False means an
// unknown kind, which the caller reports once it has released the lock.
bool ofxConfig::textFormLocked(ofxConfigParam& param, bool raw) {
  if (param.type == CFG_STRING) return true;
  const bool progMode = param.channels[0].isProg;
  param.text = progMode ? "P" : "";
  for (int channel = 0; channel < channelCount(param.type); ++channel) {
    if (channel > 0) param.text += ',';
    if (progMode) {
      // Positions are written as floats whatever the kind; in the form of an int, 0.5 would be cut
      // to 0.
      appendChannelText(param.text, CFG_FLOAT, param.channels[channel].prog, raw);
    } else {
      appendChannelText(param.text, param.type, param.channels[channel].value, raw);
    }
  }
  return progMode || isKnownKind(param.type);
}

// The pointer leads into the parameter's own text, which the next getString(), save or text change
// of that parameter rewrites, so a caller that needs it longer must copy it. An invalid id gives
// an empty text.
const char* ofxConfig::getString(int id, bool raw) {
  const char* text = "";
  short type = 0;
  bool known = true;
  {
    std::lock_guard<std::mutex> lock(paramsMutex);
    ofxConfigParam* param = paramLocked(id, 0);
    if (param == nullptr) return text;
    known = textFormLocked(*param, raw);
    type = param->type;
    // Only the main thread writes the text, so it stays put after unlocking.
    text = param->text.c_str();
  }
  if (!known) std::printf("Config.get(int) ERROR invalid id[%d] type[%d]\n", id, type);
  return text;
}

// Returns a copy, which stays usable after the lock is released; an invalid id or channel gives a
// default one.
ofxConfigChannel ofxConfig::getChannel(int id, int channel) const {
  std::lock_guard<std::mutex> lock(paramsMutex);
  const ofxConfigParam* param = paramLocked(id, channel);
  return param == nullptr ? ofxConfigChannel() : param->channels[channel];
}

// A negative note unassigns the channel, since parseMidiMessage() skips those.
void ofxConfig::setMidiNote(int id, int channel, short note) {
  std::lock_guard<std::mutex> lock(paramsMutex);
  ofxConfigParam* param = paramLocked(id, channel);
  if (param != nullptr) param->channels[channel].midiNote = note;
}

// Call with paramsMutex free. The callback runs first and sendOsc() reads the parameter afresh, so
// a value the callback corrects is the one sent.
void ofxConfig::notifyChange(int id, int channel) {
  if (callbacksEnabled.load()) callbackFunc(id, channel);
  sendOsc(static_cast<short>(id), static_cast<short>(channel));
}

// ---------------------------------------------------------------------------
// Settings file

std::string ofxConfig::getFullFilename(const char* filename, const char* folder) const {
  if (filename == nullptr) return currentFilename;
  // The folder is joined as it is, so it must bring its own trailing separator.
  if (folder != nullptr) return std::string(folder) + filename;
  return ofToDataPath(filename, false);
}

// Lines are applied while the file is being read, so those handed over before a failure stay
// applied; reloadFile() avoids that. Parameters the file does not mention keep their values.
int ofxConfig::readFile(const char* filename) {
  const std::string path = getFullFilename(filename, nullptr);
  const ofxConfigFile::Result result = settingsFile.readLines(path, kMaxLineLength, lineApplier(path));
  if (!result.ok()) {
    lastReadError = fileErrorLines("ERROR reading config file", path, result);
    std::fputs(lastReadError.c_str(), stdout);
    statusText = "READ ERROR! [" + path + "]";
    return 0;
  }
  return readSucceeded(path);
}

int ofxConfig::reloadFile(const char* filename) {
  const std::string path = getFullFilename(filename, nullptr);
  // Nothing is applied until the whole file has been read.
  std::string text;
  const ofxConfigFile::Result result = settingsFile.readText(path, text);
  if (!result.ok()) {
    const std::string error = fileErrorLines("ERROR reading config file", path, result);
    // The same failure repeated is printed once. A successful read or save clears the remembered
    // error, so a later failure is printed again.
    if (error != lastReadError) std::fputs(error.c_str(), stdout);
    lastReadError = error;
    statusText = "READ ERROR! [" + path + "]";
    return 0;
  }
  // Cleared first, so that a file without a SAVE_TIME line does not keep the time of the previous
  // one.
  saveTime = kNoSaveTime;
  std::vector<bool> mentioned;
  ofxConfigLineReader lines(kMaxLineLength, lineApplier(path, &mentioned));
  lines.feed(text.data(), text.size());
  lines.finish();
  restoreDeclared(mentioned);
  return readSucceeded(path);
}

// Puts each parameter the file did not mention back to its declared state, leaving limits and MIDI
// notes alone. Changes are collected under the lock and notified after it, and only for parameters
// that really differ.
void ofxConfig::restoreDeclared(const std::vector<bool>& mentioned) {
  std::vector<std::pair<int, int>> changed;  // id, number of channels
  {
    std::lock_guard<std::mutex> lock(paramsMutex);
    for (std::size_t id = 0; id < params.size(); ++id) {
      ofxConfigParam* param = params[id].get();
      // The list reaches only to the highest id mentioned; ids beyond its end count as not
      // mentioned.
      if (param == nullptr || (id < mentioned.size() && mentioned[id])) continue;
      if (param->type == CFG_STRING) {
        // A text parameter is not notified when its text changes (set()).
        param->text = param->defaultText;
        continue;
      }
      bool differs = false;
      for (int c = 0; c < 3; ++c) {
        ofxConfigChannel& channel = param->channels[c];
        const ofxConfigChannel& declared = param->defaultChannels[c];
        differs = differs || channel.value != declared.value || channel.prog != declared.prog ||
                  channel.isProg != declared.isProg;
        channel.value = declared.value;
        channel.prog = declared.prog;
        channel.isProg = declared.isProg;
      }
      if (differs) changed.emplace_back(static_cast<int>(id), channelCount(param->type));
    }
  }
  for (const auto& [id, count] : changed) {
    for (int channel = 0; channel < count; ++channel) notifyChange(id, channel);
  }
}

// The result is the size of the registry, empty slots included, not the number of lines applied.
int ofxConfig::readSucceeded(const std::string& path) {
  lastReadError.clear();
  std::printf("READ config [%s] OK!\n", ofEscapeControls(path).c_str());
  statusText = "READ [" + path + "]";
  std::lock_guard<std::mutex> lock(paramsMutex);
  return static_cast<int>(params.size());
}

bool ofxConfig::fileChangedSinceLastUse(const char* filename) const {
  return settingsFile.changedSinceLastUse(getFullFilename(filename, nullptr));
}

ofxConfigLineReader::LineHandler ofxConfig::lineApplier(const std::string& path, std::vector<bool>* mentioned) {
  // The counter lives in the handler and starts at 0 for each one. It counts comments and skipped
  // lines too, so the printed number matches the file. The handler keeps a copy of the path but
  // only a pointer to the list, which must outlive it.
  return [this, path, mentioned, number = 0L](const std::string& line, bool tooLong) mutable {
    ++number;
    if (tooLong) {
      // Applying a cut line would store a cut value; the whole line goes.
      std::printf("Config: line %ld of [%s] is longer than %zu bytes: skipped\n", number,
                  ofEscapeControls(path).c_str(), kMaxLineLength);
      return;
    }
    const int id = applyLine(line);
    if (id >= 0 && mentioned != nullptr) {
      if (mentioned->size() <= static_cast<std::size_t>(id)) mentioned->resize(static_cast<std::size_t>(id) + 1);
      (*mentioned)[static_cast<std::size_t>(id)] = true;
    }
  };
}

// Applies text like a file's, but restores nothing: parameters it does not mention keep their
// values.
void ofxConfig::applyText(const std::string& text, const std::string& path) {
  ofxConfigLineReader lines(kMaxLineLength, lineApplier(path));
  lines.feed(text.data(), text.size());
  lines.finish();
}

// Splits at the first colon, so a value may hold more of them, as the save time does.
// "PARAM_COLOR:P0.0,0.5,1.0" gives the name PARAM_COLOR, the marker and the text "0.0,0.5,1.0".
// Blanks are not trimmed, so a name must match exactly. Returns the parameter's id, or -1 for a
// comment, a line without a colon or an unknown name.
int ofxConfig::applyLine(const std::string& line) {
  if (line.empty() || line[0] == '#') return -1;
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return -1;
  const std::string name = line.substr(0, colon);
  const char* afterColon = line.c_str() + colon + 1;
  const bool marker = *afterColon == 'P';
  const char* valueText = marker ? afterColon + 1 : afterColon;

  int id = -1;
  short type = 0;
  {
    std::lock_guard<std::mutex> lock(paramsMutex);
    id = findByNameLocked(name);
    if (id >= 0) {
      ofxConfigParam& param = *params[id];
      type = param.type;
      if (type != CFG_STRING) {
        // The mode must be in place before set() notifies, because sendOsc() reads it to choose
        // between position and value.
        for (ofxConfigChannel& channel : param.channels) channel.isProg = marker;
      }
    }
  }
  if (id >= 0) {
    if (type == CFG_STRING) {
      set(id, afterColon, false);  // a text value keeps a leading "P"
    } else {
      set(id, valueText, marker);
    }
  }
  if (name == "SAVE_TIME") saveTime = valueText;
  return id;
}

// The time must end in a line feed, as nothing else separates it from the first parameter.
std::string ofxConfig::fileText(const std::string& time) {
  std::string content = kFileHeader;
  content += "SAVE_TIME:";
  content += time;

  std::vector<std::pair<int, short>> unknownKinds;
  {
    std::lock_guard<std::mutex> lock(paramsMutex);
    for (std::size_t id = 0; id < params.size(); ++id) {
      ofxConfigParam* param = params[id].get();
      if (param == nullptr) continue;
      if (!textFormLocked(*param, true)) unknownKinds.emplace_back(static_cast<int>(id), param->type);
      content += param->name;
      content += ':';
      content += param->text.c_str();
      content += '\n';
    }
  }
  for (const auto& [id, type] : unknownKinds) {
    std::printf("Config.get(int) ERROR invalid id[%d] type[%d]\n", id, type);
  }
  return content;
}

int ofxConfig::saveFile(const char* filename) {
  const std::string path = getFullFilename(filename, nullptr);
  const std::string time = saveTimeText(currentTime());
  const ofxConfigFile::Result result = settingsFile.writeText(path, fileText(time));
  if (!result.ok()) {
    std::fputs(fileErrorLines("ERROR saving config", path, result).c_str(), stdout);
    statusText = "SAVE ERROR!!! [" + path + "]";
    return 0;
  }
  // Remembered only once the file is written, so a failed save leaves the previous time in place.
  saveTime = time;
  lastReadError.clear();
  std::printf("SAVE config [%s] OK!\n", ofEscapeControls(path).c_str());
  statusText = "SAVED [" + path + "]";
  std::lock_guard<std::mutex> lock(paramsMutex);
  return static_cast<int>(params.size());
}

// The new file stays current even when loading it fails, so a following save() writes there.
int ofxConfig::useFile(const char* filename, const char* /*folder*/) {
  currentFilename = getFullFilename(filename, nullptr);
  return load();
}

int ofxConfig::save() { return saveFile(nullptr); }

int ofxConfig::load() { return readFile(nullptr); }

// ---------------------------------------------------------------------------
// MIDI control and OSC mirroring

void ofxConfig::parseMidiMessage(int channel, int note, float value) {
  // The line is printed in one piece once the search is done, so that it
  // cannot interleave with lines printed on other threads.
  char head[128];
  std::snprintf(head, sizeof head, "MIDI IN ch[%d] note[%d] = [%.2f]", channel, note,
                static_cast<double>(value));

  int foundId = -1;
  int foundChannel = -1;
  float newValue = 0.0f;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(paramsMutex);
    // The first match ends the search, so a note drives one channel: the lowest one of the lowest
    // id that has it. The MIDI channel is printed but takes no part in the match.
    for (std::size_t id = 0; id < params.size() && foundId < 0; ++id) {
      ofxConfigParam* param = params[id].get();
      if (param == nullptr) continue;
      for (int c = 0; c < 3; ++c) {
        ofxConfigChannel& target = param->channels[c];
        // An unassigned channel (-1) never matches, whatever the note.
        if (target.midiNote < 0 || target.midiNote != note) continue;
        target.prog = value;
        target.valueFromProg();
        foundId = static_cast<int>(id);
        foundChannel = c;
        // Value and name are copied for the console line, since the parameter must not be touched
        // after unlocking.
        newValue = target.value;
        name = param->name;
        break;
      }
    }
  }
  if (foundId < 0) {
    std::printf("%s >> unassigned\n", head);
    return;
  }
  notifyChange(foundId, foundChannel);
  std::printf("%s >> CFG id[%d/%d] = [%.3f] (%s)\n", head, foundId, foundChannel,
              static_cast<double>(newValue), name.c_str());
}

// Sends "/NAME" with the channel, "P" or "V", and the number, the same layout that
// applyOscMessage() reads. The data is copied under paramsMutex and sent after its release, so a
// slow send does not hold up the registry.
void ofxConfig::sendOsc(short id, short channel) {
  if (!oscSendEnabled.load()) return;
  std::string address = "/";
  bool isProg = false;
  float number = 0.0f;
  short type = 0;
  {
    std::lock_guard<std::mutex> lock(paramsMutex);
    const ofxConfigParam* param = paramLocked(id, channel);
    if (param == nullptr || param->type == CFG_STRING) return;  // text is not mirrored
    type = param->type;
    address += param->name;
    const ofxConfigChannel& source = param->channels[channel];
    isProg = source.isProg;
    number = isProg ? source.prog : (isKnownKind(type) ? source.value : 0.0f);
  }
  if (!isProg && !isKnownKind(type)) {
    std::printf("Config.get(int) ERROR invalid id[%d] type[%d]\n", id, type);
  }

  ofxOscMessage message;
  message.address = address;
  message.addIntArg(channel);
  message.addStringArg(isProg ? "P" : "V");
  message.addFloatArg(number);
  try {
    // Changes can come from several threads, and this lock lets one at a time use the sender. A
    // failed send is printed and goes no further; the parameter keeps its new value.
    std::lock_guard<std::mutex> lock(senderMutex);
    sender.sendMessage(message);
  } catch (const std::exception& e) {
    std::printf("ofxConfig: OSC [%s] not sent [%s]\n", ofEscapeControls(address).c_str(),
                ofEscapeControls(messageOf(e)).c_str());
  }
}

void ofxConfig::oscCallback(ofEventArgs& /*args*/) { oscCallback(); }

void ofxConfig::oscCallback() {
  if (!oscReceiveEnabled.load()) return;
  while (receiver.hasWaitingMessages()) {
    ofxOscMessage message;
    if (!receiver.getNextMessage(&message)) return;
    // Tested before the parameter names, so a parameter called "midi" cannot be reached by OSC.
    // The third argument is used as a position directly, without the division by 127 that
    // newMidiMessage() does. These messages do not end the frame's loop.
    if (message.address == "/midi") {
      const int channel = message.getArgAsInt32(0);
      const int note = message.getArgAsInt32(1);
      const float value = message.getArgAsFloat(2);
      parseMidiMessage(channel, note, value);
      continue;
    }
    // One parameter message per frame; the rest wait for the next frames.
    if (applyOscMessage(message)) return;
  }
}

// True when a parameter was changed, which ends the frame's loop in oscCallback(); a dropped
// message gives false and the next one is tried.
bool ofxConfig::applyOscMessage(const ofxOscMessage& message) {
  if (message.address.empty()) return false;
  const std::string name = message.address.substr(1);
  int id = -1;
  {
    std::lock_guard<std::mutex> lock(paramsMutex);
    id = findByNameLocked(name);
  }
  if (id < 0) return false;

  const int channel = message.getArgAsInt32(0);
  const std::string kind = message.getArgAsString(1);
  const float number = message.getArgAsFloat(2);
  // The channel comes from the network and indexes the array directly below, without the check in
  // paramLocked(), so it has to be tested here.
  if (channel < 0 || channel > 2) {
    std::printf("ofxConfig: OSC [%s] with channel %d dropped: channels are 0 to 2\n",
                ofEscapeControls(message.address).c_str(), channel);
    return false;
  }

  if (!kind.empty() && kind[0] == 'P') {
    {
      std::lock_guard<std::mutex> lock(paramsMutex);
      ofxConfigChannel& target = params[id]->channels[channel];
      target.prog = number;
      target.valueFromProg();
    }
    notifyChange(id, channel);
  } else {
    set(id, channel, number);
  }

  char value[64];  // "%.3f" of a float: at most 44 characters
  // Read back after the notification, so the status shows the value the parameter ended up with,
  // also when a position was sent.
  std::snprintf(value, sizeof value, "%.3f", static_cast<double>(getChannel(id, channel).value));
  statusText = "OSC TO " + name + "=" + value;
  return true;
}

bool ofxConfig::startOscSend(const std::string& host, int port) {
  try {
    std::lock_guard<std::mutex> lock(senderMutex);
    sender.setup(host, port);
  } catch (const std::exception& e) {
    std::printf("ofxConfig: OSC sender to [%s:%d] not set up [%s]\n", ofEscapeControls(host).c_str(), port,
                ofEscapeControls(messageOf(e)).c_str());
    return false;
  }
  // Set only after the setup succeeded, because sendOsc() relies on this flag before it uses the
  // sender. A failed setup leaves the flag as it was.
  oscSendEnabled = true;
  return true;
}

bool ofxConfig::startOscReceive(int port) {
  try {
    receiver.setup(port);
  } catch (const std::exception& e) {
    std::printf("ofxConfig: OSC receiver on port %d not started [%s]\n", port,
                ofEscapeControls(messageOf(e)).c_str());
    return false;
  }
  // From here on oscCallback() polls the receiver at every update event; before that it returns at
  // once.
  oscReceiveEnabled = true;
  return true;
}
