// File: installer/guarded.h
//
// A value that the window thread and the install worker both read and write: assignment and
// reads copy it under a lock, so a text is never seen half-written.
//
//   Guarded<std::string> message;
//   message = "extract file fail";
//   std::string copy = message;
#pragma once

#include <mutex>
#include <utility>

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  Guarded(T value) : value_(std::move(value)) {}  // NOLINT: implicit like the plain field
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Guarded& operator=(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
    return *this;
  }
  T get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  operator T() const { return get(); }  // NOLINT: reads like the plain field

 private:
  mutable std::mutex mutex_;
  T value_{};
};
