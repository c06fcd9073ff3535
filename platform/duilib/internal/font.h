// File: platform/duilib/internal/font.h
//
// The skin's fonts over SDL2_ttf. Every face name maps to one font file: the Chinese UI
// face of the skins is drawn with WenQuanYi Micro Hei (Debian's fonts-wqy-microhei), found
// at its Debian path or by a search of the font folders; other CJK fonts and finally any
// TrueType file serve when it is missing. Sizes are pixel heights of the em, as the skin
// gives them. Fonts are opened once per (file, size, bold) and kept for the process.
//
// Thread-safety: UI thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/duilib/internal/surface.h"

namespace DuiLib::internal {

struct FontFace {
  std::u16string name;
  int size = 12;
  bool bold = false;
};

// Text format flags of DrawText.
enum TextFormat : unsigned {
  kAlignLeft = 0,
  kAlignCenter = 1,
  kAlignRight = 2,
  kValignTop = 0,
  kValignCenter = 4,
  kValignBottom = 8,
  kWordBreak = 16,
};

class Font {
 public:
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The open font for a face, or nullptr when no font file can be opened.
  static std::shared_ptr<Font> Open(const FontFace& face);

  int Height() const;    // pixel height of one rendered line
  int LineSkip() const;  // distance between the tops of two lines
  int Measure(std::u16string_view text) const;
  // Whether the font has a glyph of its own for the character (not a replacement box).
  bool HasGlyph(char32_t c) const;
  // The lines text takes in a box of the given width.
  std::vector<std::u16string> Layout(std::u16string_view text, int width, bool word_break) const;
  void Draw(Surface& surface, std::u16string_view text, const win::RECT& rect,
            std::uint32_t argb, unsigned format, const win::RECT& clip) const;

 private:
  struct Impl;
  void DrawLine(Surface& surface, std::u16string_view line, const win::RECT& rect, int top,
                std::uint32_t argb, unsigned format, const win::RECT& clip) const;
  explicit Font(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Host path of the font file used for a face, or an empty text when there is none.
std::string FontFileFor(std::u16string_view face);

}  // namespace DuiLib::internal
