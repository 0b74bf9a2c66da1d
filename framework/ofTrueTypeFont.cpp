/*
 * Turns a font file into drawable text in two stages that share the glyph table, the atlas pixels
 * and textureId_. loadFont() rasterises with FreeType and packs the bitmaps into one 8-bit atlas
 * in memory, without uploading it. drawString() then walks the text byte by byte and draws a quad
 * for each visible glyph. A textureId_ of 0 links the two: loadFont() resets it, and the next
 * drawString() with a context uploads the current atlas.
 */
#include "ofTrueTypeFont.h"

#include "ofGraphics.h"

#include <GL/gl.h>
// GL_CLAMP_TO_EDGE (OpenGL 1.2): Windows' gl.h stops at 1.1.
#include <GL/glext.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The smallest power of two not below `value`: 90 gives 128, 128 stays 128, and anything up to 1
// gives 1.
int nextPowerOfTwo(int value) {
  int power = 1;
  while (power < value) power <<= 1;
  return power;
}

}  // namespace

ofTrueTypeFont::~ofTrueTypeFont() {
  if (textureId_ != 0 && ofHasGLContext()) glDeleteTextures(1, &textureId_);
}

bool ofTrueTypeFont::loadFont(const std::string& path, int size) {
  // The old font is dropped before anything can fail, so a failed load leaves an unloaded font,
  // not the previous one, and drawString() may report once more.
  path_ = path;
  loaded_ = false;
  reportedUnloaded_ = false;
  glyphs_.assign(kCodeCount, Glyph());
  atlasPixels_.clear();
  if (textureId_ != 0 && ofHasGLContext()) glDeleteTextures(1, &textureId_);
  textureId_ = 0;
  if (size <= 0) return false;

  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face;
  if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
    FT_Done_FreeType(library);
    return false;
  }
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
  // FreeType metrics are in 1/64 pixel: a height of 1216 is 19 pixels. The advances below use the
  // same unit.
  lineHeight_ = face->size->metrics.height / 64.0f;

  // First pass: render every glyph and lay it out in rows of the atlas.
  struct Bitmap {
    std::vector<unsigned char> pixels;
    int x = 0, y = 0;
  };
  std::vector<Bitmap> bitmaps(kCodeCount);
  const int kAtlasRowWidth = 512;
  const int kPadding = 1;
  int penX = kPadding, penY = kPadding, rowHeight = 0;
  for (int i = 0; i < kCodeCount; ++i) {
    // A code that fails to load keeps its zeroed Glyph, so it draws nothing and does not move the
    // pen.
    if (FT_Load_Char(face, static_cast<FT_ULong>(kFirstCode + i), FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    Glyph& glyph = glyphs_[i];
    glyph.width = static_cast<int>(slot->bitmap.width);
    glyph.height = static_cast<int>(slot->bitmap.rows);
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.advance = slot->advance.x / 64.0f;
    // Starts a new row when the glyph and its padding do not fit: at penX 495, a width of 20 needs
    // 516 of 512. The next row lies below the tallest glyph of this one.
    if (penX + glyph.width + kPadding > kAtlasRowWidth) {
      penX = kPadding;
      penY += rowHeight + kPadding;
      rowHeight = 0;
    }
    Bitmap& bitmap = bitmaps[i];
    bitmap.x = penX;
    bitmap.y = penY;
    bitmap.pixels.resize(static_cast<size_t>(glyph.width) * glyph.height);
    // The next FT_Load_Char reuses the slot, so the pixels are copied out now. Source rows are
    // `pitch` bytes apart, which may differ from the width.
    for (int row = 0; row < glyph.height; ++row) {
      const unsigned char* source = slot->bitmap.buffer + row * slot->bitmap.pitch;
      std::copy(source, source + glyph.width, bitmap.pixels.begin() + row * glyph.width);
    }
    penX += glyph.width + kPadding;
    rowHeight = std::max(rowHeight, glyph.height);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  // Second pass: copy the bitmaps into a power-of-two atlas.
  atlasWidth_ = kAtlasRowWidth;
  // The height is known only after the layout, hence two passes: penY 69, rowHeight 20 and padding
  // 1 make 90, rounded up to 128.
  atlasHeight_ = nextPowerOfTwo(penY + rowHeight + kPadding);
  atlasPixels_.assign(static_cast<size_t>(atlasWidth_) * atlasHeight_, 0);
  for (int i = 0; i < kCodeCount; ++i) {
    Glyph& glyph = glyphs_[i];
    const Bitmap& bitmap = bitmaps[i];
    for (int row = 0; row < glyph.height; ++row) {
      std::copy(bitmap.pixels.begin() + row * glyph.width,
                bitmap.pixels.begin() + (row + 1) * glyph.width,
                atlasPixels_.begin() + (bitmap.y + row) * atlasWidth_ + bitmap.x);
    }
    glyph.u0 = static_cast<float>(bitmap.x) / atlasWidth_;
    glyph.v0 = static_cast<float>(bitmap.y) / atlasHeight_;
    glyph.u1 = static_cast<float>(bitmap.x + glyph.width) / atlasWidth_;
    glyph.v1 = static_cast<float>(bitmap.y + glyph.height) / atlasHeight_;
  }
  loaded_ = true;
  return true;
}

void ofTrueTypeFont::uploadTexture() {
  glGenTextures(1, &textureId_);
  glBindTexture(GL_TEXTURE_2D, textureId_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Glyphs are drawn at whole pixels, one texel to one pixel: nearest
  // sampling gives the same pixels as linear filtering, for less work.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // An alpha-only texture leaves the colour to the current drawing colour; GL_MODULATE in
  // drawString() multiplies in the coverage as alpha.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, atlasWidth_, atlasHeight_, 0, GL_ALPHA,
               GL_UNSIGNED_BYTE, atlasPixels_.data());
}

void ofTrueTypeFont::drawString(const std::string& text, float x, float y) {
  if (!loaded_) {
    if (!reportedUnloaded_) {
      printf("ofTrueTypeFont: font [%s] is not loaded, drawing nothing\n", path_.c_str());
      reportedUnloaded_ = true;
    }
    return;
  }
  if (!ofHasGLContext()) return;
  if (textureId_ == 0) uploadTexture();

  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, textureId_);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Fully transparent texels leave the pixel as it is; skip their blending.
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GREATER, 0.0f);
  glBegin(GL_QUADS);
  float penX = std::round(x);
  float baseline = std::round(y);
  // The bytes must be unsigned: code 233 gives index 201, where a signed char would be negative.
  for (unsigned char code : text) {
    if (code == '\n') {
      penX = std::round(x);
      baseline += std::round(lineHeight_);
      continue;
    }
    // Other control codes are skipped without an advance, which also keeps the index from 0 to
    // 223.
    if (code < kFirstCode) continue;
    const Glyph& glyph = glyphs_[code - kFirstCode];
    // A glyph without pixels, such as a space, only moves the pen.
    if (glyph.width > 0 && glyph.height > 0) {
      const float left = penX + glyph.left;
      // Glyph tops count upwards but y runs down: baseline 100 and top 12 give 88, and a height of
      // 15 ends at 103, below the baseline.
      const float top = baseline - glyph.top;
      const float right = left + glyph.width;
      const float bottom = top + glyph.height;
      glTexCoord2f(glyph.u0, glyph.v0); glVertex2f(left, top);
      glTexCoord2f(glyph.u1, glyph.v0); glVertex2f(right, top);
      glTexCoord2f(glyph.u1, glyph.v1); glVertex2f(right, bottom);
      glTexCoord2f(glyph.u0, glyph.v1); glVertex2f(left, bottom);
    }
    penX += glyph.advance;
  }
  glEnd();
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
}
