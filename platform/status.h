// File: platform/status.h
//
// The layer's own value-or-code result, for internals that are not Windows-shaped
// (description loading, the registry store, resource lookup). The code is a Win32 error
// code (platform/win_error.h). The Windows-shaped functions keep Windows' out-parameters
// and codes instead.
//
//   platform::StatusOr<std::string> host = platform::ToHostPath(u"C:\\a");
//   if (!host.ok()) return host.code();
#pragma once

#include <cassert>
#include <optional>
#include <utility>

#include "platform/win_error.h"

namespace platform {

template <typename T>
class [[nodiscard]] StatusOr {
 public:
  StatusOr(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  static StatusOr Error(win::DWORD code) {
    assert(code != win::ERROR_SUCCESS);
    return StatusOr(code, 0);
  }

  bool ok() const { return value_.has_value(); }
  win::DWORD code() const { return value_ ? win::ERROR_SUCCESS : code_; }

  // REQUIRES: ok()
  T& value() & { assert(ok()); return *value_; }
  const T& value() const& { assert(ok()); return *value_; }
  T&& value() && { assert(ok()); return std::move(*value_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  T value_or(T fallback) const& { return value_ ? *value_ : std::move(fallback); }

 private:
  StatusOr(win::DWORD code, int) : code_(code) {}
  std::optional<T> value_;
  win::DWORD code_ = win::ERROR_SUCCESS;
};

// A result without a value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Error(win::DWORD code) { return Status(code); }
  bool ok() const { return code_ == win::ERROR_SUCCESS; }
  win::DWORD code() const { return code_; }

 private:
  explicit Status(win::DWORD code) : code_(code) {}
  win::DWORD code_ = win::ERROR_SUCCESS;
};

}  // namespace platform
