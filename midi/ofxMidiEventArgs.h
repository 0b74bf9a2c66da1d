#pragma once

#include <cstddef>

// One decoded MIDI message, built by ofxMidiIn on the delivering thread and
// handed by reference to every listener of one dispatch. Listeners copy what
// they keep: the record ends when the last listener has returned.
//
// The decoder writes `channel`, `status` and `timestamp` always, `byteOne` for
// messages of two and three bytes and `byteTwo` for messages of three bytes.
// Every field starts at zero, so a field the decoder leaves alone reads 0
// (never garbage): `port` is always 0, a program change has `byteTwo` 0, a
// single-byte real-time message or a system-exclusive message has both data
// bytes 0.
//
// `bytes` and `size` give the whole raw message as the MIDI library delivered
// it (a system-exclusive message from its 0xF0 to its 0xF7), for listeners
// that need more than the decoded fields.
//
// `device` is the alias of the device that delivered the message (see
// ofxMidiAlias), valid during the dispatch only; null when no device gave
// one. The bytes belong to the library and
// are valid only while the dispatch of this record runs: a listener that keeps
// them copies them. A record not made by the decoder has no bytes (null, 0).
struct ofxMidiEventArgs {
  int port = 0;            // not filled by the decoder
  int channel = 0;         // low four bits of the first byte, plus one: 1..16
  int status = 0;          // first byte with its low four bits cleared
  int byteOne = 0;         // second byte of a 2- or 3-byte message
  int byteTwo = 0;         // third byte of a 3-byte message
  double timestamp = 0.0;  // the MIDI library's time since the previous message, in seconds
  const unsigned char* bytes = nullptr;  // the raw message, valid during the dispatch only
  std::size_t size = 0;                  // number of raw bytes, at least 1 when decoded
  const char* device = nullptr;          // the delivering device's alias, or null
};
