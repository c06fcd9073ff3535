/*
 * Runs a task that reports the total size and the downloaded bytes every 500 ms until the stop
 * event fires. Without options or a manager, no task starts.
 */
#include "tessel/progress_handler.h"

#include <utility>

#include "tessel/slice_manager.h"

namespace tessel {

ProgressHandler::ProgressHandler(Options* options, std::shared_ptr<SliceManager> manager)
    : options_(options), manager_(std::move(manager)) {
  if (options_ != nullptr && manager_) loop_ = std::async(std::launch::async, &ProgressHandler::loop, this);
}

ProgressHandler::~ProgressHandler() {
  // Blocks until the loop has seen the stop event.
  if (loop_.valid()) loop_.get();
  manager_.reset();
}

void ProgressHandler::loop() {
  for (;;) {
    if (options_->stop_event->wait(500)) return;
    if (options_->progress_callback && manager_) {
      options_->progress_callback(manager_->file_size, manager_->downloadedBytes());
    }
  }
}

}  // namespace tessel
