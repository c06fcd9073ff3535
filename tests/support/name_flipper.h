// File: tests/support/name_flipper.h
//
// Another user's hand while the code under test runs: exchanges two names (a folder and a
// link, with renameat2's RENAME_EXCHANGE) again and again on a thread of its own, from the
// first exchange that succeeded (when constructed) until destroyed.
//
//   auto exchange = [&] { return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE); };
//   std::optional<NameFlipper> flipper(std::in_place, exchange);
//   ... the code under test ...
//   flipper.reset();
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace korvane::testing {

class NameFlipper {
 public:
  // `exchange` returns 0 when it exchanged the names.
  explicit NameFlipper(std::function<int()> exchange)
      : thread_([this, exchange = std::move(exchange)] {
          while (!stop_.load()) {
            if (exchange() == 0) flips_.fetch_add(1);
          }
        }) {
    while (flips_.load() == 0) std::this_thread::yield();
  }
  ~NameFlipper() {
    stop_.store(true);
    thread_.join();
  }
  NameFlipper(const NameFlipper&) = delete;
  NameFlipper& operator=(const NameFlipper&) = delete;

  // How often the names were exchanged; even when they stand as they did at first.
  int flips() const { return flips_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> flips_{0};
  std::thread thread_;
};

}  // namespace korvane::testing
