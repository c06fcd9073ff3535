// File: platform/internal/machine_cache.h
//
// A value worked out from the current machine and kept until the machine (or its
// description) changes: the one rule behind every such cache in the layer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/machine.h"

namespace platform::internal {

template <typename T>
class PerMachineCache {
 public:
  // The value for Machine::Get(), made again by `make(machine)` when the machine is not the
  // one it was made for. Any thread; `make` runs under the cache's lock.
  template <typename Make>
  std::shared_ptr<const T> Get(Make make) {
    const Machine& m = Machine::Get();
    std::lock_guard<std::mutex> lock(mutex_);
    if (machine_ != &m || generation_ != m.generation() || !value_) {
      value_ = std::make_shared<const T>(make(m));
      machine_ = &m;
      generation_ = m.generation();
    }
    return value_;
  }

 private:
  std::mutex mutex_;
  const Machine* machine_ = nullptr;
  std::uint64_t generation_ = 0;
  std::shared_ptr<const T> value_;
};

}  // namespace platform::internal
