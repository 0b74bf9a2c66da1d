/*
 * Checks and parses datagrams on the receive loop's thread and queues the resulting messages for
 * consumers on other threads. The loop calls ProcessPacket(), which validates the bytes and lets
 * the oscpack base class call ProcessMessage() for each message found. The two sides share only
 * the queue, under its mutex; getNextMessage() takes from its front what ProcessMessage() adds at
 * its back.
 */
#include "ofxOscReceiver.h"

#include <cassert>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "ofEscapeControls.h"
#include "ofxOscPacketValidator.h"

namespace {

// Prints the one line that reports a dropped datagram.
void reportDroppedPacket(int size, const IpEndpointName& from, const char* reason) {
  char host[IpEndpointName::ADDRESS_STRING_LENGTH];
  from.AddressAsString(host);
  std::fprintf(stderr, "ofxOscReceiver: dropped a packet of %d bytes from %s:%d: %s\n", size, host, from.port,
               reason);
}

}  // namespace

// Joins the thread first, so no ProcessPacket() call can be running when the members are
// destroyed.
ofxOscReceiver::~ofxOscReceiver() { loop_.reset(); }

void ofxOscReceiver::setup(int listenPort) {
  // Comes before the port check, so a refused port also ends the earlier listening, and before the
  // new bind, so the same port can be taken again. Messages already queued stay.
  loop_.reset();
  if (listenPort < 1 || listenPort > 65535) {
    char text[96];
    std::snprintf(text, sizeof text, "unable to bind udp socket: port %d is outside 1 to 65535\n", listenPort);
    throw std::runtime_error(text);
  }
  loop_ = std::make_unique<ofxOscReceiveLoop>(IpEndpointName(IpEndpointName::ANY_ADDRESS, listenPort), this,
                                             "ofxOscReceiver");
}

bool ofxOscReceiver::hasWaitingMessages() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return !queue_.empty();
}

bool ofxOscReceiver::getNextMessage(ofxOscMessage* message) {
  assert(message != nullptr);
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (queue_.empty()) {
    return false;
  }
  // Copied before the pop, so if copy() throws, the message stays at the front of the queue.
  message->copy(*queue_.front());
  queue_.pop_front();
  return true;
}

void ofxOscReceiver::ProcessPacket(const char* data, int size, const IpEndpointName& remoteEndpoint) {
  // Also keeps a negative size from the cast below, where -1 would become the largest std::size_t.
  if (size <= 0) {
    reportDroppedPacket(size, remoteEndpoint, "empty");
    return;
  }
  if (const char* problem = ofxOscPacketValidator::check(data, static_cast<std::size_t>(size))) {
    reportDroppedPacket(size, remoteEndpoint, problem);
    return;
  }
  // Nothing may leave here: an exception would end the receive loop.
  try {
    osc::OscPacketListener::ProcessPacket(data, size, remoteEndpoint);
  } catch (const std::exception& error) {
    reportDroppedPacket(size, remoteEndpoint, error.what());
  } catch (...) {
    reportDroppedPacket(size, remoteEndpoint, "unknown error");
  }
}

void ofxOscReceiver::ProcessMessage(const osc::ReceivedMessage& message, const IpEndpointName& remoteEndpoint) {
  auto received = std::make_unique<ofxOscMessage>();
  received->address = message.AddressPattern();
  char host[IpEndpointName::ADDRESS_STRING_LENGTH];
  remoteEndpoint.AddressAsString(host);
  received->remoteHost = host;
  received->remotePort = remoteEndpoint.port;
  // The unchecked accessors are enough here, because each case has just matched the type tag.
  for (auto argument = message.ArgumentsBegin(); argument != message.ArgumentsEnd(); ++argument) {
    switch (argument->TypeTag()) {
      case 'i':
        received->addIntArg(argument->AsInt32Unchecked());
        break;
      case 'f':
        received->addFloatArg(argument->AsFloatUnchecked());
        break;
      case 's':
        received->addStringArg(argument->AsStringUnchecked());
        break;
      case 'b': {
        const void* data = nullptr;
        osc::osc_bundle_element_size_t size = 0;
        argument->AsBlobUnchecked(data, size);
        // The packet check has bounded the size by the packet.
        received->addBlobArg(data, static_cast<std::size_t>(size));
        break;
      }
      // Tags such as 'T' pass the validator but end here: with ",iT" the int is added first, then
      // the whole unqueued message is discarded. Returning rather than throwing lets the bundle's
      // remaining messages be parsed.
      default: {
        const char tag = argument->TypeTag();
        std::fprintf(stderr,
                     "ofxOscReceiver: dropped a message from %s:%d with an argument of type '%s'; only i, f, s and "
                     "b are accepted\n",
                     host, remoteEndpoint.port, ofEscapeControls(&tag, 1).c_str());
        return;
      }
    }
  }
  // Locked only for the push, so consumers never wait while arguments are decoded and never see a
  // half-built message.
  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.push_back(std::move(received));
}
