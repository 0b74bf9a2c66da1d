#pragma once

#include <string>
#include <vector>

// An antialiased TrueType font at one pixel size, drawn as textured quads.
//
// Owns the rasterised glyphs of character codes 32 to 255 (Latin-1) in one
// alpha texture atlas. Main thread only. loadFont() needs no window; the
// texture is made on the first drawString() with an OpenGL context.
class ofTrueTypeFont {
 public:
  ofTrueTypeFont() = default;
  ~ofTrueTypeFont();
  ofTrueTypeFont(const ofTrueTypeFont&) = delete;
  ofTrueTypeFont& operator=(const ofTrueTypeFont&) = delete;

  // Loads the font file at `path` with glyphs `size` pixels high. Returns
  // false when the file cannot be read as a font; the font then draws nothing.
  bool loadFont(const std::string& path, int size);
  bool isLoaded() const { return loaded_; }

  // Draws `text` with its first baseline at (x, y) in the current colour;
  // "\n" starts a new line. An unloaded font draws nothing and says so once.
  void drawString(const std::string& text, float x, float y);

 private:
  struct Glyph {
    int width = 0;
    int height = 0;
    int left = 0;      // offset from the pen to the bitmap's left edge
    int top = 0;       // offset from the baseline up to the bitmap's top edge
    float advance = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;  // atlas coordinates
  };

  void uploadTexture();

  static constexpr int kFirstCode = 32;
  static constexpr int kCodeCount = 224;

  std::string path_;
  bool loaded_ = false;
  bool reportedUnloaded_ = false;
  float lineHeight_ = 0;
  std::vector<Glyph> glyphs_;
  std::vector<unsigned char> atlasPixels_;
  int atlasWidth_ = 0;
  int atlasHeight_ = 0;
  unsigned int textureId_ = 0;
};
