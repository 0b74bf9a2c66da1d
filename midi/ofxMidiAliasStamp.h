#pragma once

#include "ofxMidiEventArgs.h"
#include "ofxMidiListener.h"

#include <string>
#include <vector>

// Stands between one device's input and the device's listeners: gives each
// message the device's alias (ofxMidiEventArgs::device), then hands it to
// the listeners in order.
//
// Threads: setAlias() and addListener() on the thread that owns the
// device's port objects, only while no input of the device delivers (the
// input that delivers next is opened afterwards, which orders the write
// before its reads); newMidiMessage() on the delivering thread of the
// device's input.
class ofxMidiAliasStamp : public ofxMidiListener {
 public:
  void addListener(ofxMidiListener& listener) { listeners_.push_back(&listener); }
  void setAlias(const std::string& alias) { alias_ = alias; }
  const std::string& alias() const { return alias_; }

  void newMidiMessage(ofxMidiEventArgs& args) override {
    args.device = alias_.empty() ? nullptr : alias_.c_str();
    for (ofxMidiListener* listener : listeners_) listener->newMidiMessage(args);
  }

 private:
  std::vector<ofxMidiListener*> listeners_;
  std::string alias_;
};
