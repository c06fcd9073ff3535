/*
 * Opens TrueType fonts through SDL_ttf, measures and wraps text, and draws it onto a Surface as
 * tinted coverage masks. FontFileFor picks a single font file for the whole process. Open keeps
 * one Font per file, clamped size and bold flag. Draw splits the text into lines, places the block
 * vertically and hands each line to DrawLine, which renders white glyphs, keeps only their alpha,
 * and lets Surface::BlendMask apply the colour.
 */
#include "platform/duilib/internal/font.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <tuple>

#include "platform/duilib/internal/sdl_owners.h"
#include "platform/duilib/internal/text_layout.h"
#include "platform/text.h"

namespace DuiLib::internal {
namespace {

constexpr const char* kDefaultFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
// Preferred file names, best first, when the Debian path is missing.
constexpr const char* kPreferredNames[] = {"wqy-microhei.ttc", "wqy-zenhei.ttc",
                                           "NotoSansCJK-Regular.ttc", "DroidSansFallbackFull.ttf"};

// Collects every .ttf, .ttc and .otf file under both roots and sorts the paths so the choice is
// stable; a root that cannot be read adds nothing. It returns the first file whose name matches a
// preferred name, trying names in list order, else the first sorted path, else empty text.
std::string SearchFontFolders() {
  std::vector<std::filesystem::path> files;
  for (const char* root : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::string ext = it->path().extension().string();
      if (ext == ".ttf" || ext == ".ttc" || ext == ".otf") files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const char* name : kPreferredNames)
    for (const auto& f : files)
      if (f.filename() == name) return f.string();
  return files.empty() ? std::string() : files.front().string();
}

bool EnsureTtf() {
  // TTF_Init is tried once per process. A failure is logged once, and every later call returns
  // false.
  static const bool ok = [] {
    if (TTF_Init() != 0) {
      std::fprintf(stderr, "window kit: TTF_Init failed: %s\n", TTF_GetError());
      return false;
    }
    return true;
  }();
  return ok;
}

}  // namespace

struct Font::Impl {
  TtfFontPtr font;
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Font::~Font() = default;

// The face name is ignored: the file is resolved on the first call and every face uses it. Empty
// text means no font file was found.
std::string FontFileFor(std::u16string_view) {
  static const std::string file = [] {
    std::error_code ec;
    if (std::filesystem::is_regular_file(kDefaultFontFile, ec)) return std::string(kDefaultFontFile);
    return SearchFontFolders();
  }();
  return file;
}

std::shared_ptr<Font> Font::Open(const FontFace& face) {
  static std::map<std::tuple<std::string, int, bool>, std::shared_ptr<Font>> cache;
  std::string file = FontFileFor(face.name);
  // Without a file or a working SDL_ttf, Open returns nullptr before touching the cache.
  if (file.empty() || !EnsureTtf()) return nullptr;
  // Sizes are clamped to 1..512, so faces of size 0 and size 1 share one cache entry.
  int size = std::clamp(face.size, 1, 512);
  auto key = std::make_tuple(file, size, face.bold);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  auto impl = std::make_unique<Impl>();
  impl->font.reset(TTF_OpenFont(file.c_str(), size));
  if (impl->font == nullptr) {
    std::fprintf(stderr, "window kit: cannot open font %s: %s\n", file.c_str(), TTF_GetError());
    // A failed open is cached as nullptr, so later requests for the same key return nullptr
    // without reopening or logging again.
    cache[key] = nullptr;
    return nullptr;
  }
  TTF_SetFontHinting(impl->font.get(), TTF_HINTING_LIGHT);
  if (face.bold) TTF_SetFontStyle(impl->font.get(), TTF_STYLE_BOLD);
  // The constructor is private, which make_shared cannot reach, so the Font is created with new.
  std::shared_ptr<Font> font(new Font(std::move(impl)));
  cache[key] = font;
  return font;
}

int Font::Height() const { return TTF_FontHeight(impl_->font.get()); }
int Font::LineSkip() const { return TTF_FontLineSkip(impl_->font.get()); }

int Font::Measure(std::u16string_view text) const {
  if (text.empty()) return 0;
  std::string utf8 = platform::Utf16ToUtf8(text);
  int w = 0, h = 0;
  // Returns 0 for empty text and whenever SDL_ttf cannot size the text.
  if (TTF_SizeUTF8(impl_->font.get(), utf8.c_str(), &w, &h) != 0) return 0;
  return w;
}

bool Font::HasGlyph(char32_t c) const {
  return TTF_GlyphIsProvided32(impl_->font.get(), static_cast<Uint32>(c)) != 0;
}

std::vector<std::u16string> Font::Layout(std::u16string_view text, int width,
                                         bool word_break) const {
  // Without word break the result is a single line with newlines turned into spaces, and the width
  // is ignored.
  if (!word_break) {
    std::u16string line(text);
    std::replace(line.begin(), line.end(), u'\n', u' ');
    return {line};
  }
  // The width is raised to at least 1 before wrapping, and WrapText measures candidate pieces with
  // this font.
  return WrapText(text, std::max(1, width), [this](std::u16string_view s) { return Measure(s); });
}

void Font::DrawLine(Surface& surface, std::u16string_view line, const win::RECT& rect, int top,
                    std::uint32_t argb, unsigned format, const win::RECT& clip) const {
  std::string utf8 = platform::Utf16ToUtf8(line);
  SdlSurfacePtr rendered(
      TTF_RenderUTF8_Blended(impl_->font.get(), utf8.c_str(), SDL_Color{255, 255, 255, 255}));
  if (!rendered) return;
  SdlSurfacePtr glyphs(SDL_ConvertSurfaceFormat(rendered.get(), SDL_PIXELFORMAT_ARGB8888, 0));
  if (!glyphs) return;
  // The rendered alpha is the coverage; the colour comes from the control.
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(glyphs->w) * glyphs->h);
  for (int y = 0; y < glyphs->h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        static_cast<const std::uint8_t*>(glyphs->pixels) + y * glyphs->pitch);
    for (int x = 0; x < glyphs->w; ++x)
      mask[static_cast<std::size_t>(y) * glyphs->w + x] = static_cast<std::uint8_t>(row[x] >> 24);
  }
  int x = rect.left;
  // A 40-pixel line in a 100-pixel rect starts 30 pixels in when centred and 60 when
  // right-aligned. If both flags are set, right alignment wins because it is checked last.
  if (format & kAlignCenter) x = rect.left + (rect.right - rect.left - glyphs->w) / 2;
  if (format & kAlignRight) x = rect.right - glyphs->w;
  surface.BlendMask(mask.data(), glyphs->w, glyphs->h, glyphs->w, x, top, argb, clip);
}

void Font::Draw(Surface& surface, std::u16string_view text, const win::RECT& rect,
                std::uint32_t argb, unsigned format, const win::RECT& clip) const {
  if (text.empty()) return;
  std::vector<std::u16string> lines =
      Layout(text, rect.right - rect.left, (format & kWordBreak) != 0);
  // The block is one line height plus one line skip per extra line, so three lines with height 18
  // and skip 20 take 58 pixels.
  int block = Height() + (static_cast<int>(lines.size()) - 1) * LineSkip();
  int top = rect.top;
  if (format & kValignCenter) top = rect.top + (rect.bottom - rect.top - block) / 2;
  if (format & kValignBottom) top = rect.bottom - block;
  // Drawing is clipped to both the caller's clip and the text box, so lines that overflow are cut
  // at the box edge.
  win::RECT box_clip = Intersect(clip, rect);
  for (const std::u16string& line : lines) {
    // Empty lines are not rendered but still advance by one line skip.
    if (!line.empty()) {
      DrawLine(surface, line, rect, top, argb, format, box_clip);
    }
    top += LineSkip();
  }
}

}  // namespace DuiLib::internal
