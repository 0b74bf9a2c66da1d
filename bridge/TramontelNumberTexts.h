#pragma once

#include <cstddef>
#include <cstring>

// The texts of every number a MIDI data byte becomes in the bridge's message
// texts and console lines, made once by snprintf itself so that the fast
// formatting writes exactly what snprintf writes: "%d" of 0..255, and "%f"
// and "%.2f" of b / 127.0f (single precision) for b = 0..255. Also the
// helpers that copy texts into a buffer without bounds checks (the callers
// have checked the room).
//
// One process-wide instance, built on the first call of get() (the formats'
// constructors call it, on the main thread) and read-only afterwards: any
// thread may read it.
class TramontelNumberTexts {
 public:
  // One number's text: at most 14 characters, not zero-terminated.
  struct Piece {
    unsigned char length;
    char text[15];
  };

  // The instance; built on the first call, which is thread-safe.
  static const TramontelNumberTexts& get();

  // Whether the tables hold `value`'s texts: 0 to 255.
  static bool covers(int value) { return value >= 0 && value < 256; }

  Piece decimal[256];    // "%d" of 0..255
  Piece sixPlaces[256];  // "%f" of b / 127.0f, b = 0..255
  Piece twoPlaces[256];  // "%.2f" of b / 127.0f

  // Copy `length` characters, a string literal without its zero, or a piece
  // to `out`; return the position after them. Nothing is zero-terminated.
  static char* put(char* out, const char* text, std::size_t length) {
    std::memcpy(out, text, length);
    return out + length;
  }
  template <std::size_t N>
  static char* put(char* out, const char (&literal)[N]) {
    return put(out, literal, N - 1);
  }
  static char* put(char* out, const Piece& piece) { return put(out, piece.text, piece.length); }

 private:
  TramontelNumberTexts();
};
