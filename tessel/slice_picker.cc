#include "tessel/slice_picker.h"

#include <algorithm>

namespace tessel {

SlicePicker::SlicePicker(const std::vector<std::shared_ptr<Slice>>& slices) : slices_(slices) {}

std::shared_ptr<Slice> SlicePicker::takeIdle() {
  for (; idle_from_ < slices_.size(); ++idle_from_) {
    const std::shared_ptr<Slice>& slice = slices_[idle_from_];
    if (slice && slice->status() == IDLE) {
      // The cursor stays here: should the caller not start it after all, it is found again.
      picked_.insert(idle_from_);
      return slice;
    }
  }
  return nullptr;
}

std::shared_ptr<Slice> SlicePicker::firstPicked(SliceStatus status) {
  for (auto it = picked_.begin(); it != picked_.end();) {
    const std::shared_ptr<Slice>& slice = slices_[*it];
    // COMPLETED is final within a run: such a slice is never looked at again.
    if (slice->status() == COMPLETED) {
      it = picked_.erase(it);
      continue;
    }
    if (slice->status() == status) return slice;
    ++it;
  }
  return nullptr;
}

void SlicePicker::running(const std::shared_ptr<Slice>& slice) { running_.push_back(slice); }

std::shared_ptr<Slice> SlicePicker::finished(CURL* easy) {
  auto it = std::find_if(running_.begin(), running_.end(),
                         [easy](const std::shared_ptr<Slice>& s) { return s->curl() == easy; });
  if (it == running_.end()) return nullptr;
  std::shared_ptr<Slice> slice = *it;
  running_.erase(it);
  return slice;
}

std::int64_t SlicePicker::cacheHeld() const {
  std::int64_t held = 0;
  for (const auto& slice : running_) held += slice->cacheSize();
  return held;
}

}  // namespace tessel
