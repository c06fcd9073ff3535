// The user who started the installer and how a child becomes that user
// (platform/internal/host_user.h).
#include "platform/internal/host_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/internal/no_link_walk.h"
#include "platform/internal/special_folder.h"

namespace platform::internal {

StatusOr<HostUser> StartingUser() {
  std::optional<std::u16string> profile = SpecialFolder("profile");
  if (!profile || profile->empty()) return StatusOr<HostUser>::Error(win::ERROR_FILE_NOT_FOUND);
  StatusOr<UniqueFd> folder = OpenFolderNoLink(*profile);
  if (!folder.ok()) return StatusOr<HostUser>::Error(folder.code());
  struct stat st {};
  if (::fstat(folder->get(), &st) != 0) return StatusOr<HostUser>::Error(ErrnoToWin32(errno));
  return AccountOf(st.st_uid, st.st_gid);
}

// Looks up the profile folder, opens it without passing a link, and takes its owner's uid; the
// folder's group serves as the fallback gid when that uid has no password entry.
HostUser AccountOf(uid_t uid, gid_t fallback_gid) {
  HostUser user{uid, fallback_gid, {}};
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r reports ERANGE while the buffer is too small. The buffer doubles from 16384 bytes
  // and stops growing once it reaches 1 MiB; past that, found stays null.
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // No entry, or the lookup failed: the result is the uid with the fallback gid and no
  // supplementary group.
  if (found == nullptr) return user;
  user.gid = entry.pw_gid;
  int count = 16;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // When count is too small, getgrouplist returns -1 and sets count to the number needed. The
  // vector is then grown to that number plus 16, and the call is tried again.
  while (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count) + 16);
    count = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<std::size_t>(count));
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  user.groups = std::move(groups);
  return user;
}

// seen_ has one slot more than the groups. That way Apply's check needs no allocation in the
// child, and a longer kernel list gives a count that does not match.
UserSwitch::UserSwitch(HostUser user) : user_(std::move(user)), seen_(user_.groups.size() + 1) {
  // Sorting here makes the order match the one Apply compares against.
  std::sort(user_.groups.begin(), user_.groups.end());
  user_.groups.erase(std::unique(user_.groups.begin(), user_.groups.end()), user_.groups.end());
}

bool UserSwitch::Apply() {
  const gid_t gid = user_.gid;
  const uid_t uid = user_.uid;
  // setgroups and setresgid need privilege, so they must come before setresuid gives it up.
  if (::syscall(SYS_setgroups, user_.groups.size(), user_.groups.data()) != 0 ||
      ::syscall(SYS_setresgid, gid, gid, gid) != 0 || ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
    return false;
  }
  uid_t ru = 0, eu = 0, su = 0;
  gid_t rg = 0, eg = 0, sg = 0;
  if (::syscall(SYS_getresuid, &ru, &eu, &su) != 0 || ::syscall(SYS_getresgid, &rg, &eg, &sg) != 0) return false;
  const long n = ::syscall(SYS_getgroups, seen_.size(), seen_.data());
  // The kernel keeps the groups sorted, as they were given.
  const bool same_groups = n == static_cast<long>(user_.groups.size()) &&
                           std::equal(user_.groups.begin(), user_.groups.end(), seen_.begin());
  // Every call succeeded but the result differs, so errno is set here for the caller.
  if (ru != uid || eu != uid || su != uid || rg != gid || eg != gid || sg != gid || !same_groups) {
    errno = EPERM;
    return false;
  }
  return true;
}

}  // namespace platform::internal
