// File: installer/scoped_handle.h
//
// Owns a handle of the machine layer (a file or device from win::CreateFileW, a named mutex)
// and closes it on every path. An invalid handle (INVALID_HANDLE_VALUE or null) is held
// without being closed, so the result of a failed open can be owned before it is checked.
//
//   ScopedHandle file(win::CreateFileW(path, win::GENERIC_READ, ...));
//   if (!file.ok()) return;
#pragma once

#include "platform/file.h"

class ScopedHandle {
 public:
  explicit ScopedHandle(win::HANDLE h) : h_(h) {}
  ~ScopedHandle() {
    if (ok()) win::CloseHandle(h_);
  }
  ScopedHandle(ScopedHandle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool ok() const { return h_ != win::INVALID_HANDLE_VALUE && h_ != nullptr; }
  win::HANDLE get() const { return h_; }

 private:
  win::HANDLE h_;
};
