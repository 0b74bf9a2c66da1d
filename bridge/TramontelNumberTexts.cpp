/*
 * Fills three tables of number texts with snprintf, once, when get() first runs; a thread that
 * calls get() meanwhile waits until they are complete.
 */
#include "TramontelNumberTexts.h"

#include <cassert>
#include <cstdio>

namespace {

// `length` is snprintf's result, which leaves out the zero: 8 for "2.007874".
void fill(TramontelNumberTexts::Piece& piece, int length) {
  assert(length > 0 && length < static_cast<int>(sizeof piece.text));
  piece.length = static_cast<unsigned char>(length);
}

}  // namespace

TramontelNumberTexts::TramontelNumberTexts() {
  for (int b = 0; b < 256; ++b) {
    const float value = b / 127.0f;
    fill(decimal[b], snprintf(decimal[b].text, sizeof decimal[b].text, "%d", b));
    fill(sixPlaces[b], snprintf(sixPlaces[b].text, sizeof sixPlaces[b].text, "%f", value));
    fill(twoPlaces[b], snprintf(twoPlaces[b].text, sizeof twoPlaces[b].text, "%.2f", value));
  }
}

const TramontelNumberTexts& TramontelNumberTexts::get() {
  static const TramontelNumberTexts texts;
  return texts;
}
