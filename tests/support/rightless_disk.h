// File: tests/support/rightless_disk.h
//
// A volume that keeps no rights, as FAT and exFAT are on Windows: every folder there is open
// to every user, and a change of its rights is taken without being made. The current test
// runs again in a child process in a mount and PID namespace of its own
// (tests/support/namespace_keeper.cc: nothing outside sees the mount, and whenever the test
// ends, every process there ends and the mount and the loop device go), with a small exFAT
// image (mkfs.exfat) mounted at RightlessDiskFolder() on a loop device that lets itself go
// (mount -o loop) by the FUSE exFAT driver (mount.exfat-fuse, umask=0: every folder shows
// mode 0777, and chmod answers success without changing it). The FUSE driver stands in for the
// kernel's vfat and exfat, which not every kernel has (this project's does not).
//
//   TEST_F(FlowTest, RightlessVolumeRefused) {
//     const std::string disk = korvane::testing::RightlessDiskFolder();
//     if (disk.empty()) return korvane::testing::RerunOnRightlessDisk();
//     ... a drive of the machine on `disk`, then the real test ...
//   }
//
// Needs root (a loop device and a mount), FUSE, mkfs.exfat and mount.exfat-fuse
// (scripts/install-deps installs them); where the machine does not allow the mount the test
// is skipped, saying why.
#pragma once

#include <string>

namespace korvane::testing {

// The volume's folder when this process is such a child; empty otherwise.
std::string RightlessDiskFolder();

// Runs the current test again as a child with the volume mounted; the test fails when the
// child's run fails (its output is shown then), and is skipped when the volume cannot be had.
void RerunOnRightlessDisk();

}  // namespace korvane::testing
