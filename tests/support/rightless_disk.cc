#include "tests/support/rightless_disk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"
#include "tests/support/rerun_inside.h"

namespace korvane::testing {
namespace {

constexpr char kDiskEnv[] = "KORVANE_RIGHTLESS_DISK";

// $0 the image, $1 the folder, then the command: mounted (a loop device that lets itself go
// when nothing holds it any more) while the command runs, unmounted afterwards.
constexpr char kMountAndRun[] =
    "mount -n -t exfat-fuse -o loop,umask=0 \"$0\" \"$1\" || exit 91\n"
    "dir=$1; shift\n"
    "\"$@\"; rc=$?\n"
    "umount \"$dir\"\n"
    "exit $rc\n";

// What runs the rest of a command line with the image mounted on the folder, in a mount and
// PID namespace kept by tests/support/namespace_keeper.cc: whenever the test ends, every
// process there ends (the FUSE server, which leaves its parent, too) and the FUSE server is
// never the one whose exit tears the mount down.
std::vector<std::string> Mounted(const std::string& image, const std::string& folder) {
  return {KORVANE_NAMESPACE_KEEPER, "/bin/sh", "-c", kMountAndRun, image, folder};
}

}  // namespace

std::string RightlessDiskFolder() {
  const char* folder = std::getenv(kDiskEnv);
  return folder != nullptr ? folder : "";
}

void RerunOnRightlessDisk() {
  if (::geteuid() != 0) GTEST_SKIP() << "a volume without rights is mounted from a loop device, which needs root";
  for (const char* tool : {"/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse"}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing: run scripts/install-deps";
  }
  const std::string work = MakeTempDir("korvane-rightless-disk");
  const std::string image = work + "/exfat.img";
  const std::string folder = work + "/volume";
  std::filesystem::create_directory(folder);
  const ProcessResult made = RunProcess({"/bin/sh", "-c", "truncate -s 8M \"$0\" && /usr/sbin/mkfs.exfat \"$0\"", image});
  // A machine that forbids the mount skips the test with the cause.
  const std::optional<std::string> refused =
      made.exit_code == 0 ? RerunInside(Mounted(image, folder), std::string(kDiskEnv) + "=" + folder,
                                        "the run on a volume without rights")
                          : made.err + made.out;
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  if (refused.has_value()) {
    GTEST_SKIP() << "this machine does not let the test mount an exFAT image (a loop device, then FUSE, in a "
                    "mount namespace of its own); what the attempt said:\n"
                 << *refused;
  }
}

}  // namespace korvane::testing
