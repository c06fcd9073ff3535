#include "tests/support/rightless_disk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "tests/support/own_process.h"
#include "tests/support/process_runner.h"

namespace korvane::testing {
namespace {

constexpr char kDiskEnv[] = "KORVANE_RIGHTLESS_DISK";

// $0 the image, $1 the folder, then the command: mounted while the command runs, and the
// mount and the loop device let go afterwards, whatever the command did.
constexpr char kMountAndRun[] =
    "loop=$(losetup -f --show \"$0\") || exit 90\n"
    "if ! mount.exfat-fuse -o umask=0 \"$loop\" \"$1\"; then losetup -d \"$loop\"; exit 91; fi\n"
    "dir=$1; shift\n"
    "\"$@\"; rc=$?\n"
    "umount \"$dir\"; losetup -d \"$loop\"\n"
    "exit $rc\n";

// What runs the rest of a command line with the image mounted on the folder, in a mount
// namespace of its own.
std::vector<std::string> Mounted(const std::string& image, const std::string& folder) {
  return {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", kMountAndRun, image, folder};
}

}  // namespace

std::string RightlessDiskFolder() {
  const char* folder = std::getenv(kDiskEnv);
  return folder != nullptr ? folder : "";
}

void RerunOnRightlessDisk() {
  if (::geteuid() != 0) GTEST_SKIP() << "a volume without rights is mounted from a loop device, which needs root";
  for (const char* tool : {"/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse", "/usr/sbin/losetup"}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing: run scripts/install-deps";
  }
  const std::string work = MakeTempDir("korvane-rightless-disk");
  const std::string image = work + "/exfat.img";
  const std::string folder = work + "/volume";
  std::filesystem::create_directory(folder);
  const ProcessResult made = RunProcess({"/bin/sh", "-c", "truncate -s 8M \"$0\" && /usr/sbin/mkfs.exfat \"$0\"", image});
  // First the mount alone: a machine that forbids it skips the test with the cause.
  const std::vector<std::string> mounted = Mounted(image, folder);
  std::vector<std::string> probe_command = mounted;
  probe_command.push_back("/bin/true");
  const ProcessResult probe = made.exit_code == 0 ? RunProcess(probe_command) : made;
  if (probe.exit_code == 0) {
    RerunCurrentTest(mounted, std::string(kDiskEnv) + "=" + folder, "the run on a volume without rights");
  }
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  if (probe.exit_code != 0) {
    GTEST_SKIP() << "this machine does not let the test mount an exFAT image (a loop device, then FUSE, in a "
                    "mount namespace of its own); what the attempt said:\n"
                 << probe.err << probe.out;
  }
}

}  // namespace korvane::testing
