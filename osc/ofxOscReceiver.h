#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include <oscpack/osc/OscPacketListener.h>

#include "ofxOscMessage.h"
#include "ofxOscReceiveLoop.h"

// Turns OSC messages arriving over UDP into ofxOscMessage objects, queues
// them, and hands them out one at a time in arrival order.
//
// Owns the queued messages, and, once setup() has run, a UDP listening
// socket with the thread that runs its receive loop (ofxOscReceiveLoop).
// Threads: the listening thread produces (ProcessPacket, ProcessMessage);
// any other thread consumes (hasWaitingMessages, getNextMessage). The queue
// is guarded by queueMutex_. setup() and the destructor belong to the
// owner's thread and must not overlap each other.
//
// Every datagram is survived: a malformed packet (see ofxOscPacketValidator)
// is dropped whole with one line on standard error, and so is any message
// carrying an argument other than int32 "i", float "f", string "s" or blob
// "b" (the other messages of its bundle still arrive). Dropping such a message rather
// than skipping the argument keeps argument indices meaningful to consumers.
class ofxOscReceiver : public osc::OscPacketListener {
 public:
  // Empty queue, no socket, no thread.
  ofxOscReceiver() = default;
  ofxOscReceiver(const ofxOscReceiver&) = delete;
  ofxOscReceiver& operator=(const ofxOscReceiver&) = delete;
  // Stops and joins the listening thread, if any (also when its receive
  // loop has not begun yet), closes the socket, and discards queued messages.
  ~ofxOscReceiver() override;

  // Starts listening: binds a UDP socket to `listenPort` on every local IPv4
  // address and runs its receive loop on a new thread, passing each datagram
  // to ProcessPacket(). Calling it again first stops the earlier listening.
  // Throws std::runtime_error when `listenPort` lies outside 1..65535 or the
  // socket cannot be created or bound ("unable to bind udp socket\n");
  // the receiver is then not listening. Datagrams longer than oscpack's
  // receive buffer arrive cut short and are dropped as malformed.
  void setup(int listenPort);

  // True when a message is waiting.
  bool hasWaitingMessages();

  // Moves the oldest waiting message into `*message` through copy(), which
  // appends arguments, so pass an empty message. Returns false, leaving
  // `*message` untouched, when none is waiting.
  bool getNextMessage(ofxOscMessage* message);

  // Parses one datagram from `remoteEndpoint` and queues every message in
  // it, in order. Never throws: a packet that fails validation, or that
  // oscpack rejects, is dropped with one line on standard error. Called by
  // the listening thread; also callable directly.
  void ProcessPacket(const char* data, int size, const IpEndpointName& remoteEndpoint) override;

 protected:
  // Queues one received message (already validated) with its sender's
  // address and port, or drops it when an argument is not "i", "f", "s" or
  // "b".
  void ProcessMessage(const osc::ReceivedMessage& message, const IpEndpointName& remoteEndpoint) override;

 private:
  // Waiting messages, oldest first; guarded by queueMutex_.
  std::deque<std::unique_ptr<ofxOscMessage>> queue_;
  std::mutex queueMutex_;
  // The listening socket with its thread; set and reset by the owner's
  // thread only. Last, so that it ends before the queue goes.
  std::unique_ptr<ofxOscReceiveLoop> loop_;
};
