// File: platform/duilib/internal/surface.h
//
// The kit's software drawing target: an RGBA image with premultiplied alpha, so that
// scaling and "over" compositing are exact. Windows draw their controls into one and the
// host shows it (or, headless, tests save it as PNG). Colours given to the drawing calls are
// ARGB (0xAARRGGBB), as the skin writes them. Every call clips to the surface and to the
// clip rectangle it is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/duilib/win_window.h"

namespace DuiLib::internal {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

class Surface {
 public:
  Surface() = default;
  Surface(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  win::RECT bounds() const { return {0, 0, width_, height_}; }

  // Resizes and clears to transparent.
  void Reset(int width, int height);
  void Clear(std::uint32_t argb = 0);

  // Premultiplied pixel access.
  Rgba& at(int x, int y) { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
  const Rgba& at(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
  // The pixel with straight (not premultiplied) alpha.
  Rgba Straight(int x, int y) const;

  void FillRect(const win::RECT& rect, std::uint32_t argb, const win::RECT& clip);
  void FrameRect(const win::RECT& rect, std::uint32_t argb, int thickness,
                 const win::RECT& clip);
  // Draws the whole image stretched into dest (bilinear; a plain copy at 1:1).
  void DrawImage(const Surface& image, const win::RECT& dest, const win::RECT& clip);
  // Draws the left part of the image, as wide as fraction (0..1) of dest, into the same
  // part of dest: a progress bar's filled part.
  void DrawImagePart(const Surface& image, const win::RECT& dest, double fraction,
                     const win::RECT& clip);
  // Blends a coverage mask (0..255 per pixel, row pitch in bytes) in one colour at x, y.
  void BlendMask(const std::uint8_t* mask, int mask_width, int mask_height, int pitch, int x,
                 int y, std::uint32_t argb, const win::RECT& clip);
  // Puts a blurred copy of the surface's own alpha, offset and tinted, behind what is
  // drawn: the window's drop shadow.
  void AddShadow(int offset_x, int offset_y, int blur, std::uint32_t argb);

  // Straight-alpha RGBA rows, top to bottom, for PNG files and tests.
  std::vector<std::uint8_t> StraightBytes() const;
  // Writes a PNG file (host path). False when the file cannot be written.
  bool SavePng(const std::string& host_path) const;

  // Decodes an image file (PNG and the other formats stb_image reads). An empty surface
  // when the bytes are not an image or are larger than 16384 x 16384.
  static Surface Decode(const std::uint8_t* data, std::size_t size);

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<Rgba> pixels_;
};

// Intersection of two rectangles; empty (right <= left or bottom <= top) when disjoint.
win::RECT Intersect(const win::RECT& a, const win::RECT& b);
bool IsEmpty(const win::RECT& r);
bool Contains(const win::RECT& r, win::POINT p);

}  // namespace DuiLib::internal
