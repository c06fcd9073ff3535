// File: tests/support/small_disk.h
//
// A full disk without touching the host's: the current test runs again in a child process
// whose folder SmallDiskFolder() is a fresh tmpfs of a few MiB, mounted in a mount namespace
// of the child's own (unshare -Urm: nothing outside sees the mount, and it goes with the
// child). Writes there fail with ENOSPC once it is full, as on a real disk. The machine must
// let the test's user make such a namespace (a default container does not); where it does
// not, the test fails saying so and how to allow it.
//
//   TEST_F(FlowTest, FullDiskFails) {
//     const std::string disk = korvane::testing::SmallDiskFolder();
//     if (disk.empty()) return korvane::testing::RerunOnSmallDisk(8u << 20);
//     ... a drive of the machine on `disk`, then the real test ...
//   }
#pragma once

#include <cstdint>
#include <string>

namespace korvane::testing {

// The small disk's folder when this process is such a child; empty otherwise.
std::string SmallDiskFolder();

// Runs the current test again as a child on a small disk of `bytes`; the test fails when
// the child's run fails (its output is shown then).
void RerunOnSmallDisk(std::uint64_t bytes);

}  // namespace korvane::testing
