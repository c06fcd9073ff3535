/*
 * Starts the speed loop on a task of its own only when both options and a manager are given; the
 * destructor blocks until that task has returned, which happens only once the stop event is set,
 * then drops the manager.
 */
#include "tessel/speed_handler.h"

#include <utility>

#include "tessel/slice_manager.h"

namespace tessel {

SpeedHandler::SpeedHandler(std::int64_t start_count, Options* options, std::shared_ptr<SliceManager> manager)
    : start_count_(start_count), last_count_(start_count), options_(options), manager_(std::move(manager)) {
  if (options_ != nullptr && manager_) loop_ = std::async(std::launch::async, &SpeedHandler::loop, this);
}

SpeedHandler::~SpeedHandler() {
  if (loop_.valid()) loop_.get();
  manager_.reset();
}

void SpeedHandler::loop() {
  last_count_ = start_count_;
  for (;;) {
    // Each pass sleeps up to 1000 ms; a set stop event returns at once, so an event never reset
    // ends the loop on the first pass.
    if (options_->stop_event->wait(1000)) return;
    if (!manager_) continue;
    std::int64_t now = manager_->downloadedBytes();
    // Discarded bytes lower the count: stay silent until it passes its former height.
    if (now >= last_count_) {
      if (options_->speed_callback) options_->speed_callback(now - last_count_);
      last_count_ = now;
    }
  }
}

}  // namespace tessel
