// File: tessel/speed_handler.h
//
// The speed reports of one download run: every 1000 ms, the bytes added since the previous
// report, on an asynchronous task of its own that ends as soon as the stop event is set. The
// destructor waits for the loop.
#pragma once

#include <cstdint>
#include <future>
#include <memory>

#include "tessel/options.h"

namespace tessel {

class SliceManager;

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
