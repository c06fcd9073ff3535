// File: tessel/progress_handler.h
//
// The progress and speed reports of one download run, each on an asynchronous task of its
// own that ends as soon as the stop event is set. Their destructors wait for the loop, so
// once the worker has released both no report can follow.
#pragma once

#include <cstdint>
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

class SpeedHandler {
 public:
  SpeedHandler(std::int64_t start_count, Options* options, std::shared_ptr<SliceManager> manager);
  virtual ~SpeedHandler();
  SpeedHandler(const SpeedHandler&) = delete;
  SpeedHandler& operator=(const SpeedHandler&) = delete;

 private:
  void loop();

  std::future<void> loop_;
  std::int64_t start_count_;
  std::int64_t last_count_;
  Options* options_;
  std::shared_ptr<SliceManager> manager_;
};

}  // namespace tessel
