/*
 * Software rasteriser over a premultiplied RGBA pixel buffer. Each drawing call first narrows its
 * target with Intersect against the clip and bounds(), then composites pixel by pixel with Over,
 * so rectangles may run off the surface. Straight ARGB colours are converted by Premultiplied,
 * decoded images are premultiplied on load, and Straight, StraightBytes and SavePng convert back.
 */
#include "platform/duilib/internal/surface.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>

namespace DuiLib::internal {
namespace {

constexpr int kMaxImageSide = 16384;

// Rounded a*b/255 as a byte: Mul255(200, 128) = (25600 + 127) / 255 = 100.
std::uint8_t Mul255(int a, int b) { return static_cast<std::uint8_t>((a * b + 127) / 255); }

// Premultiplied colour of an ARGB value scaled by a coverage (0..255).
Rgba Premultiplied(std::uint32_t argb, int coverage = 255) {
  // Coverage scales alpha first and the channels then use that alpha: 0x80FF0000 at full coverage
  // gives a = 128 and r = 128, so {128, 0, 0, 128}.
  int a = Mul255(static_cast<int>(argb >> 24), coverage);
  return {Mul255((argb >> 16) & 0xFF, a), Mul255((argb >> 8) & 0xFF, a), Mul255(argb & 0xFF, a),
          static_cast<std::uint8_t>(a)};
}

// Premultiplied source-over, dst = src + dst * (255 - src.a) / 255; an opaque source replaces dst
// outright and an all-zero source leaves it untouched.
void Over(Rgba& dst, const Rgba& src) {
  if (src.a == 255) {
    dst = src;
    return;
  }
  if (src.a == 0 && src.r == 0 && src.g == 0 && src.b == 0) return;
  int inv = 255 - src.a;
  dst.r = static_cast<std::uint8_t>(std::min(255, src.r + Mul255(dst.r, inv)));
  dst.g = static_cast<std::uint8_t>(std::min(255, src.g + Mul255(dst.g, inv)));
  dst.b = static_cast<std::uint8_t>(std::min(255, src.b + Mul255(dst.b, inv)));
  dst.a = static_cast<std::uint8_t>(std::min(255, src.a + Mul255(dst.a, inv)));
}

// Box blur of one channel, in place, along rows (step 1) or columns (step = width).
void BoxBlur(std::vector<float>& v, int width, int height, int radius) {
  // Runs a sliding sum of 2 * radius + 1 samples along each row, then each column; samples past
  // the ends count as 0, so values fade at the edges. With radius 1 a value becomes (left + self +
  // right) / 3.
  if (radius <= 0) return;
  std::vector<float> line;
  float scale = 1.0f / static_cast<float>(2 * radius + 1);
  for (int pass = 0; pass < 2; ++pass) {
    bool rows = pass == 0;
    int lines = rows ? height : width;
    int len = rows ? width : height;
    line.resize(len);
    for (int l = 0; l < lines; ++l) {
      auto idx = [&](int i) {
        return rows ? static_cast<std::size_t>(l) * width + i
                    : static_cast<std::size_t>(i) * width + l;
      };
      // Copied first because results are written back into v while later sums still need the
      // unblurred values.
      for (int i = 0; i < len; ++i) line[i] = v[idx(i)];
      float sum = 0;
      for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < len) ? line[i] : 0.0f;
      for (int i = 0; i < len; ++i) {
        // Before writing i, sum covers line[i - radius .. i + radius]; it then drops the oldest
        // sample and takes in the next.
        v[idx(i)] = sum * scale;
        int out = i - radius;
        int in = i + radius + 1;
        if (out >= 0) sum -= line[out];
        if (in < len) sum += line[in];
      }
    }
  }
}

}  // namespace

win::RECT Intersect(const win::RECT& a, const win::RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

bool IsEmpty(const win::RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

bool Contains(const win::RECT& r, win::POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

Surface::Surface(int width, int height) { Reset(width, height); }

void Surface::Reset(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  pixels_.assign(static_cast<std::size_t>(width_) * height_, Rgba{});
}

void Surface::Clear(std::uint32_t argb) { std::fill(pixels_.begin(), pixels_.end(), Premultiplied(argb)); }

Rgba Surface::Straight(int x, int y) const {
  Rgba p = at(x, y);
  // Zero alpha has no colour to recover and 255 needs no division, so both return early.
  if (p.a == 0 || p.a == 255) return p.a == 0 ? Rgba{0, 0, 0, 0} : p;
  // Divides by alpha with rounding: {64, 0, 0, 128} gives r = (64 * 255 + 64) / 128 = 128.
  auto un = [&](int c) { return static_cast<std::uint8_t>(std::min(255, (c * 255 + p.a / 2) / p.a)); };
  return {un(p.r), un(p.g), un(p.b), p.a};
}

void Surface::FillRect(const win::RECT& rect, std::uint32_t argb, const win::RECT& clip) {
  win::RECT r = Intersect(Intersect(rect, clip), bounds());
  if (IsEmpty(r) || (argb >> 24) == 0) return;
  Rgba c = Premultiplied(argb);
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) Over(at(x, y), c);
}

void Surface::FrameRect(const win::RECT& rect, std::uint32_t argb, int thickness,
                        const win::RECT& clip) {
  if (thickness <= 0) return;
  int t = thickness;
  // Top and bottom bands span the full width and the side bands sit between them, so no corner
  // pixel is blended twice, which would darken a translucent frame.
  FillRect({rect.left, rect.top, rect.right, rect.top + t}, argb, clip);
  FillRect({rect.left, rect.bottom - t, rect.right, rect.bottom}, argb, clip);
  FillRect({rect.left, rect.top + t, rect.left + t, rect.bottom - t}, argb, clip);
  FillRect({rect.right - t, rect.top + t, rect.right, rect.bottom - t}, argb, clip);
}

void Surface::DrawImage(const Surface& image, const win::RECT& dest, const win::RECT& clip) {
  DrawImagePart(image, dest, 1.0, clip);
}

void Surface::DrawImagePart(const Surface& image, const win::RECT& dest, double fraction,
                            const win::RECT& clip) {
  if (image.empty() || IsEmpty(dest)) return;
  fraction = std::clamp(fraction, 0.0, 1.0);
  int dw = dest.right - dest.left;
  int dh = dest.bottom - dest.top;
  win::RECT part = dest;
  // Only the drawn width is cut; sampling below still maps the full dest, so the image is cropped,
  // not squeezed: dw 200 with fraction 0.333 draws lround(66.6) = 67 columns.
  part.right = dest.left + static_cast<int>(std::lround(dw * fraction));
  win::RECT r = Intersect(Intersect(part, clip), bounds());
  if (IsEmpty(r)) return;
  if (dw == image.width() && dh == image.height()) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) Over(at(x, y), image.at(x - dest.left, y - dest.top));
    return;
  }
  double sx_scale = static_cast<double>(image.width()) / dw;
  double sy_scale = static_cast<double>(image.height()) / dh;
  for (int y = r.top; y < r.bottom; ++y) {
    // Maps pixel centres to source centres, clamped to the edges: a 100-pixel image in 200 pixels
    // has scale 0.5, so dest column 1 samples 0.25, mixing source columns 0 and 1 with weight
    // 0.25.
    double sy = std::clamp((y - dest.top + 0.5) * sy_scale - 0.5, 0.0, image.height() - 1.0);
    int y0 = static_cast<int>(sy);
    int y1 = std::min(y0 + 1, image.height() - 1);
    double fy = sy - y0;
    for (int x = r.left; x < r.right; ++x) {
      double sx = std::clamp((x - dest.left + 0.5) * sx_scale - 0.5, 0.0, image.width() - 1.0);
      int x0 = static_cast<int>(sx);
      int x1 = std::min(x0 + 1, image.width() - 1);
      double fx = sx - x0;
      const Rgba& p00 = image.at(x0, y0);
      const Rgba& p10 = image.at(x1, y0);
      const Rgba& p01 = image.at(x0, y1);
      const Rgba& p11 = image.at(x1, y1);
      auto mix = [&](std::uint8_t Rgba::*c) {
        double top = p00.*c + (p10.*c - p00.*c) * fx;
        double bottom = p01.*c + (p11.*c - p01.*c) * fx;
        return static_cast<std::uint8_t>(std::lround(top + (bottom - top) * fy));
      };
      Over(at(x, y), {mix(&Rgba::r), mix(&Rgba::g), mix(&Rgba::b), mix(&Rgba::a)});
    }
  }
}

void Surface::BlendMask(const std::uint8_t* mask, int mask_width, int mask_height, int pitch,
                        int x, int y, std::uint32_t argb, const win::RECT& clip) {
  win::RECT r = Intersect(Intersect({x, y, x + mask_width, y + mask_height}, clip), bounds());
  for (int py = r.top; py < r.bottom; ++py) {
    // Rows are indexed from the mask's own origin, so clipping at the top or left skips into the
    // mask; the mask must hold mask_height rows of pitch bytes.
    const std::uint8_t* row = mask + static_cast<std::size_t>(py - y) * pitch;
    for (int px = r.left; px < r.right; ++px) {
      int cover = row[px - x];
      if (cover != 0) Over(at(px, py), Premultiplied(argb, cover));
    }
  }
}

void Surface::AddShadow(int offset_x, int offset_y, int blur, std::uint32_t argb) {
  if (empty()) return;
  std::vector<float> alpha(pixels_.size(), 0.0f);
  for (int y = 0; y < height_; ++y) {
    // Each pixel takes the alpha found offset_x, offset_y back, so an offset of 3, 3 casts the
    // shadow 3 pixels right and down; sources off the surface leave 0.
    int sy = y - offset_y;
    if (sy < 0 || sy >= height_) continue;
    for (int x = 0; x < width_; ++x) {
      int sx = x - offset_x;
      if (sx >= 0 && sx < width_) alpha[static_cast<std::size_t>(y) * width_ + x] = at(sx, sy).a;
    }
  }
  BoxBlur(alpha, width_, height_, blur);
  for (std::size_t i = 0; i < pixels_.size(); ++i) {
    int cover = std::clamp(static_cast<int>(std::lround(alpha[i])), 0, 255);
    if (cover == 0) continue;
    Rgba shadow = Premultiplied(argb, cover);
    Rgba top = pixels_[i];
    // The shadow becomes the base and the existing pixel is composited over it, which puts the
    // shadow behind the drawing.
    pixels_[i] = shadow;
    Over(pixels_[i], top);
  }
}

std::vector<std::uint8_t> Surface::StraightBytes() const {
  std::vector<std::uint8_t> out;
  out.reserve(pixels_.size() * 4);
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      Rgba p = Straight(x, y);
      out.insert(out.end(), {p.r, p.g, p.b, p.a});
    }
  return out;
}

bool Surface::SavePng(const std::string& host_path) const {
  if (empty()) return false;
  std::vector<std::uint8_t> bytes = StraightBytes();
  return stbi_write_png(host_path.c_str(), width_, height_, 4, bytes.data(), width_ * 4) != 0;
}

Surface Surface::Decode(const std::uint8_t* data, std::size_t size) {
  // stb_image takes the size as an int, so larger buffers are refused.
  if (data == nullptr || size == 0 || size > 0x7FFFFFFF) return {};
  int w = 0, h = 0, channels = 0;
  // The header is read first so oversized images are rejected before their pixels are allocated.
  if (stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &channels) == 0) return {};
  if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) return {};
  stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4);
  if (pixels == nullptr) return {};
  Surface out(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const stbi_uc* p = pixels + (static_cast<std::size_t>(y) * w + x) * 4;
      // stb returns straight alpha; the channels are premultiplied to match the surface.
      out.at(x, y) = {Mul255(p[0], p[3]), Mul255(p[1], p[3]), Mul255(p[2], p[3]), p[3]};
    }
  stbi_image_free(pixels);
  return out;
}

}  // namespace DuiLib::internal
