// File: tessel/slice_picker.h
//
// The download worker's view of its slices during one transfer loop: the first slice of a
// status in list order, and the running slice a finished transfer belongs to, each found
// without walking the whole list. A huge file has a million slices and the worker looks
// after every transfer, so a walk each time would make a download quadratic in its slices.
// Relies on what holds while the loop runs: the list does not change, a slice leaves IDLE
// only by being picked here, and only picked slices become FAILED, DOWNLOADING or
// ENDED_UNVERIFIED. Worker thread only.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "tessel/slice.h"

namespace tessel {

class SlicePicker {
 public:
  explicit SlicePicker(const std::vector<std::shared_ptr<Slice>>& slices);

  // The first IDLE slice in list order, or none; the caller starts it, so it counts as
  // picked from here on.
  std::shared_ptr<Slice> takeIdle();
  // The first picked slice (so the first of the whole list) with a status that only a
  // picked slice can have: FAILED, DOWNLOADING or ENDED_UNVERIFIED.
  std::shared_ptr<Slice> firstPicked(SliceStatus status);
  // A slice whose transfer was added to the multi handle, until finished() takes it back.
  void running(const std::shared_ptr<Slice>& slice);
  // The running slice whose transfer uses `easy`, no longer counted as running; none when
  // no running slice has that handle.
  std::shared_ptr<Slice> finished(CURL* easy);
  // RAM cache held by the running slices.
  std::int64_t cacheHeld() const;

 private:
  const std::vector<std::shared_ptr<Slice>>& slices_;
  std::size_t idle_from_ = 0;     // no slice before this one is IDLE
  std::set<std::size_t> picked_;  // positions of picked slices not yet COMPLETED
  std::vector<std::shared_ptr<Slice>> running_;
};

}  // namespace tessel
