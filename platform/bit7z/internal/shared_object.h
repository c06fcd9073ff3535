// File: platform/bit7z/internal/shared_object.h
//
// A move-only owner of a dlopen handle. The image is loaded from memory (an anonymous
// in-memory file), so what runs is exactly the bytes the caller has checked, not whatever
// the file on disk holds a moment later.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/status.h"

namespace bit7z::internal {

class SharedObject {
 public:
  SharedObject() = default;
  ~SharedObject();
  SharedObject(SharedObject&& other) noexcept;
  SharedObject& operator=(SharedObject&& other) noexcept;
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;

  // Loads the image. Codes: ERROR_BAD_EXE_FORMAT (193) when the loader refuses it (reason in
  // *detail), else the mapped errno of the in-memory file.
  static platform::StatusOr<SharedObject> LoadImage(std::span<const std::uint8_t> image,
                                          std::string* detail);

  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;

 private:
  explicit SharedObject(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace bit7z::internal
