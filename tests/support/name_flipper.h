// File: tests/support/name_flipper.h
//
// Another user's hand while the code under test runs: changes what stands at a name (say,
// exchanges a folder and a link with renameat2's RENAME_EXCHANGE) again and again on a thread
// of its own, from construction until destroyed. Started() waits, within a bound, for the
// first change that succeeded.
//
//   auto exchange = [&] { return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0; };
//   std::optional<NameFlipper> flipper(std::in_place, exchange);
//   ASSERT_TRUE(flipper->Started()) << "the other hand never exchanged the names";
//   ... the code under test ...
//   flipper.reset();
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/wait_until.h"

namespace korvane::testing {

class NameFlipper {
 public:
  // `flip` returns true when it changed what stands at the names.
  explicit NameFlipper(std::function<bool()> flip)
      : thread_([this, flip = std::move(flip)] {
          while (!stop_.load()) {
            if (flip()) flips_.fetch_add(1);
          }
        }) {}
  ~NameFlipper() {
    stop_.store(true);
    thread_.join();
  }
  NameFlipper(const NameFlipper&) = delete;
  NameFlipper& operator=(const NameFlipper&) = delete;

  // Whether a first change came within the bound (10 s); false when none did.
  bool Started() const {
    return WaitUntil([this] { return flips_.load() > 0; }, std::chrono::seconds(10), std::chrono::milliseconds(1));
  }
  // How often the names were changed; even when they stand as they did at first.
  int flips() const { return flips_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> flips_{0};
  std::thread thread_;
};

}  // namespace korvane::testing
