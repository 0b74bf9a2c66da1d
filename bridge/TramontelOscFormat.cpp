/*
 * Writes one console line per MIDI event in one of two ways: snprintf handles unsent events,
 * numbers outside the tables and lines that might not fit, and the rest are pieced together from
 * ready-made texts. Both ways must produce the same bytes, so a change to one wording has to be
 * made in the other and in kFixed.
 */
#include "TramontelOscFormat.h"

#include "TramontelNumberTexts.h"

#include <cstdio>
#include <cstring>

TramontelOscFormat::TramontelOscFormat() { TramontelNumberTexts::get(); }

TramontelOscFormat::~TramontelOscFormat() = default;

int TramontelOscFormat::formatLine(char* line, std::size_t size, int channel, int byteOne, int byteTwo,
                                   const char* text, const char* whyNot) noexcept {
  if (whyNot != nullptr) {
    return snprintf(line, size, "MIDI IN ch[%d] note[%d] = [%d] prog[%.2f] >> OSC not sent [%s]: %s\n", channel,
                    byteOne, byteTwo, byteTwo / 127.0f, text, whyNot);
  }
  const std::size_t textLength = std::strlen(text);
  // The longest fast line: the fixed characters, three numbers of 3 digits,
  // the value's 4 characters and the text.
  constexpr std::size_t kFixed = sizeof("MIDI IN ch[] note[] = [] prog[] >> OSC []\n") - 1 + 3 * 3 + 4;
  using Texts = TramontelNumberTexts;
  const bool inTables = Texts::covers(channel) && Texts::covers(byteOne) && Texts::covers(byteTwo);
  // The pieces are copied without bounds checks, so the longest possible line must fit first.
  // kFixed is 42 + 9 + 4 = 55; with a text of 127 that gives 182, and >= keeps one byte for the
  // zero.
  if (!inTables || kFixed + textLength >= size) {
    return snprintf(line, size, "MIDI IN ch[%d] note[%d] = [%d] prog[%.2f] >> OSC [%s]\n", channel, byteOne,
                    byteTwo, byteTwo / 127.0f, text);
  }
  const Texts& texts = Texts::get();
  char* out = Texts::put(line, "MIDI IN ch[");
  out = Texts::put(out, texts.decimal[channel]);
  out = Texts::put(out, "] note[");
  out = Texts::put(out, texts.decimal[byteOne]);
  out = Texts::put(out, "] = [");
  out = Texts::put(out, texts.decimal[byteTwo]);
  out = Texts::put(out, "] prog[");
  out = Texts::put(out, texts.twoPlaces[byteTwo]);
  out = Texts::put(out, "] >> OSC [");
  out = Texts::put(out, text, textLength);
  out = Texts::put(out, "]\n");
  *out = '\0';
  return static_cast<int>(out - line);
}
