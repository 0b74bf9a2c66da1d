#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofEventArgs.h"
#include "ofxConfigChannel.h"
#include "ofxConfigFile.h"
#include "ofxConfigLineReader.h"
#include "ofxConfigParam.h"
#include "ofxMidiListener.h"
#include "ofxOscReceiver.h"
#include "ofxOscSender.h"

// Registry of typed, named, numbered parameters with limits and a "prog"
// form; reads and writes the settings file, lets MIDI messages drive
// parameter channels and mirrors parameter changes over OSC.
//
// Owns its parameter records, an OSC sender and an OSC receiver. It reads
// the program's MIDI device through midiListener(), which the application
// registers with that device: the registry opens no MIDI port of its own.
//
// Threads:
// - main thread: construction, declaring, reading and saving the settings
//   file, the per-frame OSC handler, destruction;
// - the MIDI delivery threads (each open input's hand-off thread, or the
//   MIDI library's thread for a lone message; several at once with several
//   devices): newMidiMessage()/parseMidiMessage() while a device it listens
//   to has an input open (the devices must be closed before this object is
//   destroyed); with an assigned channel, also the change notification
//   (callbackFunc(), sendOsc()).
// `paramsMutex` guards `params` and everything inside the records; it is
// held only while records are read or changed, never while a console line
// is printed, a hook runs or an OSC message is sent. `senderMutex` guards
// `sender`, whose setup and send must not overlap. The three switches are
// atomic. Everything else is main-thread only.
//
// Ids and channels handed to the operations below must name a declared
// parameter and one of its channels (0..2); anything else is a programmer
// error and asserts.
class ofxConfig : public ofxMidiListener {
 public:
  // Longest settings-file line the reader accepts, line feed excluded. A
  // longer line is skipped whole, with a console line. Well below the size
  // of the largest file read (ofxConfigFile::kMaxSize), so that such a file
  // can hold one.
  static constexpr std::size_t kMaxLineLength = 1 << 16;

  // Registers the per-frame OSC handler with the framework's update event.
  // Main thread.
  ofxConfig();
  // Withdraws the per-frame handler, frees the parameters. Saves nothing.
  // Main thread.
  ~ofxConfig() override;
  ofxConfig(const ofxConfig&) = delete;
  ofxConfig& operator=(const ofxConfig&) = delete;

  // MIDI delivery threads. Hands the message to parseMidiMessage() with the
  // second data byte scaled by 1/127. Lets no exception escape.
  void newMidiMessage(ofxMidiEventArgs& args) override;
  // Do nothing; kept for subclasses.
  virtual void update();
  virtual void draw();
  // Hook run by every change while `callbacksEnabled` is set, on the thread
  // that made the change (main or MIDI input). Does nothing here.
  virtual void callbackFunc(int id, int channel);

  // Reads the settings file at getFullFilename(filename, nullptr) (null:
  // currentFilename) and applies its lines, which may end in LF, CRLF or a
  // lone CR; a UTF-8 byte-order mark at the start is skipped. Parameters
  // the file does not mention keep their values. Main thread. Returns the
  // number of id slots, or 0 when the file cannot be opened or read
  // (console line, status "READ ERROR! [path]"), and then nothing changes;
  // a path that leads to no regular file (a FIFO, a device, a folder) is not
  // opened, and a second console line says what it leads to. A file larger
  // than ofxConfigFile::kMaxSize is not read: one console line says so.
  virtual int readFile(const char* filename);
  // Writes every parameter to the settings file at the path of `filename`
  // (null: currentFilename), through symbolic links, keeping its mode, owner
  // and group, and never leaving it half written where a rename can be used
  // (ofxConfigFile::writeText). A file the user may not open for writing is
  // left as it is, and so is anything but a regular file. Main thread.
  // Returns the number of id slots, or 0 when the file could not be written
  // (console lines as for readFile(), status "SAVE ERROR!!! [path]").
  virtual int saveFile(const char* filename);
  // Makes currentFilename the path of `filename` (the folder is not used)
  // and calls load(). Main thread. Returns load()'s result.
  virtual int useFile(const char* filename, const char* folder);
  // Reads the settings file again, for a change made while the program
  // runs: like readFile(), but it gives what a fresh start with that file
  // gives: every parameter the file does not mention goes back to its
  // declared value (ofxConfigParam::defaultText, defaultChannels), and the
  // save time to "using defaults" without a SAVE_TIME line, so that a line
  // deleted from the file is undone. A file that cannot be read (gone, not
  // readable, no regular file, too large, a read error midway) leaves every
  // value as it is. The error lines of a failure are printed once: not
  // again while reads fail the same way (until a read or save succeeds).
  // Main thread. Returns as readFile().
  int reloadFile(const char* filename);
  // True when the settings file at the path of `filename` (null:
  // currentFilename) is not what this registry last read there or wrote
  // there: other content, or it appeared, went, or became readable or
  // unreadable; also true when the registry last used another path. Content
  // is compared, not times (ofxConfigFile::changedSinceLastUse()), so a
  // save of this registry is no change and an editor's quick second save
  // is. Reads the file, prints nothing. Main thread.
  bool fileChangedSinceLastUse(const char* filename) const;
  // saveFile(nullptr) / readFile(nullptr) through the virtual table.
  virtual int save();
  virtual int load();

  // Declare a CFG_INT / CFG_STRING parameter under `id` (0..32767) with its
  // default (also kept as its declared value); a record already under that
  // id is replaced. Main thread.
  void addInt(short id, const char* name, int value);
  void addString(short id, const char* name, const char* value);
  // Puts `param` under `id` (0..32767), growing the list with empty slots;
  // takes ownership and destroys a record already there. What the record
  // holds becomes its declared value. Main thread.
  void pushParam(int id, ofxConfigParam* param);
  // Limits of channel 0, of its value and of its declared value. Keeps the
  // prog when the channel is in prog mode, otherwise the value. Any thread.
  void setLimits(int id, float vmin, float vmax);
  // Sets one channel's value (a CFG_STRING parameter takes its "%g" text)
  // and runs the change notification. A record with an unknown kind code is
  // left alone, with a console line. Any thread.
  void set(int id, int channel, float value);
  // Sets a parameter from its text form; `isProg`: the numbers are progs.
  // Text that holds no number gives 0. Main thread.
  void set(int id, const char* text, bool isProg);
  // Channel 0's value truncated toward zero; NaN gives 0, values beyond the
  // int range saturate. Any thread.
  int getInt(int id) const;
  // The text form: `raw` true for the settings file, false for display.
  // Main thread: the text lives in the record and stays valid until the next
  // getString() or set() on that parameter, or until it is re-declared.
  const char* getString(int id, bool raw);
  // Copy of one channel. Any thread.
  ofxConfigChannel getChannel(int id, int channel) const;
  // Assigns the MIDI note or controller that drives a channel; -1 releases
  // it. Any thread.
  void setMidiNote(int id, int channel, short note);

  // Path of a settings file: currentFilename for null, `folder` followed by
  // `filename` when a folder is given, else ofToDataPath(filename, false).
  // Main thread.
  std::string getFullFilename(const char* filename, const char* folder) const;

  // Applies one MIDI message (`channel` 1..16, `note` the first data byte,
  // `value` scaled to 0..1) to the first channel assigned to `note` and logs
  // one console line. MIDI delivery threads, or main thread for "/midi" via OSC.
  // Allocates nothing while no channel is assigned to the note.
  void parseMidiMessage(int channel, int note, float value);
  // Sends one channel as an OSC message while `oscSendEnabled` is set; text
  // parameters are not sent. Any thread; a send error is reported on the
  // console, never thrown.
  void sendOsc(short id, short channel);
  // Applies received OSC messages while `oscReceiveEnabled` is set: every
  // queued "/midi" message and at most one parameter message per call.
  // Main thread.
  void oscCallback();
  // The update-event handler: calls oscCallback(). Main thread.
  void oscCallback(ofEventArgs& args);

  // Gives the sender its destination and turns `oscSendEnabled` on. Main
  // thread. Returns false, with a console line, when the socket cannot be
  // set up; the switch then stays as it was.
  bool startOscSend(const std::string& host, int port);
  // Starts the receiver on UDP `port` and turns `oscReceiveEnabled` on.
  // Main thread. Returns false, with a console line, when the port cannot be
  // bound; the switch then stays as it was.
  bool startOscReceive(int port);

  // Status of the last file or OSC operation ("READ [path]", "SAVED [path]",
  // "OSC TO name=value", ...); empty at first. Main thread.
  const std::string& getStatusText() const { return statusText; }
  // Save time of the file last read or written; "using defaults" before.
  // Main thread.
  const std::string& getSaveTime() const { return saveTime; }
  // The listener to register with a MIDI device for this registry: it hands
  // each message to newMidiMessage() without going through the registry's
  // virtual table, which a subclass constructor or destructor rewrites while
  // the device may already be delivering. Any thread.
  ofxMidiListener& midiListener() { return midiForwarder; }

  // Switches. Any thread may read or change them. Before turning on
  // `oscSendEnabled` the sender needs a destination, before turning on
  // `oscReceiveEnabled` the receiver needs a port: startOscSend() and
  // startOscReceive() do both. Set `callbacksEnabled` only once the object
  // is fully constructed.
  std::atomic<bool> callbacksEnabled{false};
  std::atomic<bool> oscSendEnabled{false};
  std::atomic<bool> oscReceiveEnabled{false};

 protected:
  // Current time for the save-time line. Main thread. Subclasses (and tests)
  // may fix the clock.
  virtual std::time_t currentTime() const;
  // Applies settings-file text as readFile() applies the content of a file,
  // without the outcome line and status text; `path` names the text in the
  // console line about an overlong line. Main thread.
  void applyText(const std::string& text, const std::string& path);
  // The whole settings file as saveFile() writes it, with `time` (line end
  // included) on the save-time line. Main thread.
  std::string fileText(const std::string& time);

  // Status line of the last file or OSC operation. Main thread.
  std::string statusText;
  // Indexed by id; null for an empty slot. Guarded by paramsMutex.
  std::vector<std::unique_ptr<ofxConfigParam>> params;
  // The save time before any file with a SAVE_TIME line was read or written.
  static constexpr const char* kNoSaveTime = "using defaults";
  // Save time of the file last read or written. Main thread.
  std::string saveTime = kNoSaveTime;
  // Path used by load() and save(). Main thread.
  std::string currentFilename;
  // Guarded by senderMutex.
  ofxOscSender sender;
  // Main thread; its queue has its own lock.
  ofxOscReceiver receiver;
  // Reads and writes the settings file. Main thread.
  ofxConfigFile settingsFile;
  // The console lines of the last read that failed; empty once a read or a
  // save has succeeded. Main thread.
  std::string lastReadError;

  mutable std::mutex paramsMutex;
  std::mutex senderMutex;

 private:
  // The listener of midiListener().
  class MidiForwarder : public ofxMidiListener {
   public:
    explicit MidiForwarder(ofxConfig& owner) : owner_(owner) {}
    void newMidiMessage(ofxMidiEventArgs& args) override { owner_.ofxConfig::newMidiMessage(args); }

   private:
    ofxConfig& owner_;
  };

  // Runs the change notification for (id, channel). No lock held.
  void notifyChange(int id, int channel);
  // The record under `id` with a valid `channel`, or null (after an assert)
  // for an id or channel outside the contract. paramsMutex held.
  ofxConfigParam* paramLocked(int id, int channel) const;
  // Id of the first parameter named `name`, or -1. paramsMutex held.
  int findByNameLocked(const std::string& name) const;
  // Writes the text form of `param` into its `text`. Returns false for an
  // unknown kind code outside prog mode. paramsMutex held.
  bool textFormLocked(ofxConfigParam& param, bool raw);
  // Applies one settings-file line, line feed removed. Returns the id of the
  // parameter it set, or -1. Main thread.
  int applyLine(const std::string& line);
  // Makes the record's declared value what it holds now. paramsMutex held,
  // or the record not in the registry yet.
  static void keepAsDeclaredLocked(ofxConfigParam& param);
  // Gives every parameter whose id is not marked in `mentioned` its declared
  // value back, running the change notification for those that change.
  // Main thread.
  void restoreDeclared(const std::vector<bool>& mentioned);
  // The end of a read that succeeded: console line, status text. Returns
  // as readFile().
  int readSucceeded(const std::string& path);
  // Handler that applies the lines of the settings file at `path` one by
  // one, skipping overlong ones with a console line, and marks in
  // `mentioned` (when given, indexed by id) the parameters it set. Main
  // thread.
  ofxConfigLineReader::LineHandler lineApplier(const std::string& path, std::vector<bool>* mentioned = nullptr);
  // Applies one received parameter message. Returns true when it counts
  // toward the one-per-frame limit. Main thread.
  bool applyOscMessage(const ofxOscMessage& message);

  MidiForwarder midiForwarder{*this};
};
