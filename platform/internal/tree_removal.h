// File: platform/internal/tree_removal.h
//
// Removing a tree inside a folder the caller holds open, never through a link, within a
// budget: what winfs::remove_all does for a path (platform/file.h), for the data folder's
// removal of what it set aside (platform/folder_trust.h), which reaches its folder by the
// walk that follows no link (platform/internal/no_link_walk.h). The host side is
// platform/remove_all_linux.cc.
//
// Thread-safety: any thread; a budget belongs to one removal at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace platform::internal {

// What a removal may spend: entries taken from listings (the tree's own name counts as one)
// and a time by which it stops. A removal of what another user can fill (a folder they keep
// adding to through a descriptor they hold) ends within it whatever they do; what it did not
// reach stays where it is. Shared by the whole tree.
struct RemovalBudget {
  std::uintmax_t entries = std::numeric_limits<std::uintmax_t>::max();
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

  // Takes one entry: false once none is left or the time is up.
  bool Spend() {
    if (entries == 0 || std::chrono::steady_clock::now() >= deadline) return false;
    --entries;
    return true;
  }
};

// Removes `name` inside the open folder `at` (an O_PATH descriptor will do) as
// winfs::remove_all removes a tree: a folder with everything below it, anything else by
// itself, never through a link. False, with errno set, on the first failure; ETIMEDOUT when
// `budget` ran out first, what was not reached then left in place.
bool RemoveTreeAt(int at, const std::string& name, RemovalBudget& budget);

}  // namespace platform::internal
