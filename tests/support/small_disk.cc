#include "tests/support/small_disk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "tests/support/rerun_inside.h"

namespace korvane::testing {
namespace {

constexpr char kDiskEnv[] = "KORVANE_SMALL_DISK";

// The cause and the fix, for a machine that forbids the namespace.
constexpr char kNamespaceRefused[] =
    "this test's small disk is a tmpfs mounted in a user and mount namespace of its own "
    "(unshare -Urm), and this machine refuses one to this user. Allow unprivileged user "
    "namespaces (sysctl kernel.unprivileged_userns_clone=1; kernel.apparmor_restrict_unprivileged_userns=0 "
    "where AppArmor restricts them; user.max_user_namespaces above 0), or run the tests as root; in "
    "a container, one allowed to unshare (a default one is not: start it with --privileged, or with "
    "a seccomp profile that allows unshare). What the attempt said:\n";

// What runs the rest of a command line with a tmpfs of `bytes` on `folder`, in a user and
// mount namespace of its own.
std::vector<std::string> OnTmpfs(const std::string& folder, std::uint64_t bytes) {
  const std::string mount = "mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs \"$0\" && exec \"$@\"";
  return {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", mount, folder};
}

}  // namespace

std::string SmallDiskFolder() {
  const char* folder = std::getenv(kDiskEnv);
  return folder != nullptr ? folder : "";
}

void RerunOnSmallDisk(std::uint64_t bytes) {
  const std::string folder = MakeTempDir("korvane-small-disk");
  const std::optional<std::string> refused =
      RerunInside(OnTmpfs(folder, bytes), std::string(kDiskEnv) + "=" + folder, "the run on a small disk");
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  ASSERT_FALSE(refused.has_value()) << kNamespaceRefused << *refused;
}

}  // namespace korvane::testing
