// Linked into every test executable, beside child_sanitizer_reports.cc: the run fails when
// /dev/null or /dev/full, character devices when it began, are no longer. The tests run as
// root, and product code that opens with its own-file rule replaces whatever is not a
// regular file at the name, so a test that points it at a host device breaks the machine
// for every program on it. Tests use a disk of their own instead (small_disk.h).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <iterator>

namespace korvane::testing {
namespace {

constexpr const char* kDevices[] = {"/dev/null", "/dev/full"};

bool IsCharacterDevice(const char* path) {
  struct stat st = {};
  return ::lstat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

class HostDevicesCheck : public ::testing::Environment {
 public:
  void SetUp() override {
    for (std::size_t i = 0; i < std::size(kDevices); ++i) was_device_[i] = IsCharacterDevice(kDevices[i]);
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kDevices); ++i) {
      if (was_device_[i] && !IsCharacterDevice(kDevices[i])) {
        ADD_FAILURE() << kDevices[i] << " is no longer a character device: a test of this run (or of one "
                      << "running beside it) pointed product code at a host device. Restore it as root "
                      << "(rm, then mknod -m 666 /dev/null c 1 3, or /dev/full c 1 7) and give the test a "
                      << "file or a disk of its own.";
      }
    }
  }

 private:
  bool was_device_[std::size(kDevices)] = {};
};

[[maybe_unused]] const bool kInstalled = [] {
  ::testing::AddGlobalTestEnvironment(new HostDevicesCheck);
  return true;
}();

}  // namespace
}  // namespace korvane::testing
