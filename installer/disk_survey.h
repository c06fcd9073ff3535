// File: installer/disk_survey.h
//
// The facts behind the default install and data drives: which drive letters lie on which
// physical disk, which disks are solid-state, and how much room each has. Built and used once
// on the main thread during start-up; only reads device properties (opening volumes for
// writing needs the elevated installer's rights).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class DiskSurvey {
 public:
  // Fills the disk map from the fixed drives; false only when the system reports no drives.
  bool MapVolumes();
  // The solid-state volume with the most free whole GiB: (letter, GiB), or (0, 0).
  std::pair<char16_t, std::uint64_t> FindBestSsd();
  // The letters of every disk that passed the solid-state test.
  std::vector<char16_t> SsdLetters() const { return ssd_letters_; }

  // Physical disk number -> its fixed drive letters in ascending order.
  const std::unordered_map<std::uint32_t, std::vector<char16_t>>& volumes_by_disk() const {
    return volumes_by_disk_;
  }

 private:
  std::unordered_map<std::uint32_t, std::vector<char16_t>> volumes_by_disk_;
  std::vector<char16_t> ssd_letters_;
};

namespace sysutil {
// Root ("X:\") of the fixed, non-USB drive with the most free space; "A:\" when none answers.
std::u16string LargestFixedDrive();
}  // namespace sysutil
