// File: tessel/progress_handler.h
//
// The progress reports of one download run: every 500 ms, on an asynchronous task of its
// own that ends as soon as the stop event is set. The destructor waits for the loop, so once
// the worker has released the handler no report can follow.
#pragma once

#include <future>
#include <memory>

#include "tessel/options.h"

namespace tessel {

class SliceManager;

class ProgressHandler {
 public:
  ProgressHandler(Options* options, std::shared_ptr<SliceManager> manager);
  virtual ~ProgressHandler();
  ProgressHandler(const ProgressHandler&) = delete;
  ProgressHandler& operator=(const ProgressHandler&) = delete;

 private:
  void loop();

  std::future<void> loop_;
  Options* options_;
  std::shared_ptr<SliceManager> manager_;
};

}  // namespace tessel
