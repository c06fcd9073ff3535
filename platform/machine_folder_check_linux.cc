// Host side of the machine folder's check (platform/machine_folder_check.h): the walk from
// "/" that judges each folder on the way and each link, on descriptors opened one name at a
// time without following a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/internal/eintr.h"
#include "platform/internal/excerpt.h"
#include "platform/internal/machine_folder_rules.h"
#include "platform/internal/unique_fd.h"
#include "platform/machine_folder_check.h"

namespace platform {
namespace {

using internal::UniqueFd;
using internal::WayStep;

// As many links as the host follows in one path.
constexpr int kMaxLinks = 40;

void PushNames(std::string_view path, std::deque<std::string>& names, bool front) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > pos) parts.emplace_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  if (front) {
    names.insert(names.begin(), parts.begin(), parts.end());
  } else {
    names.insert(names.end(), parts.begin(), parts.end());
  }
}

// The folders reached so far, from "/" down, each with its host path.
struct Way {
  std::vector<UniqueFd> folders;
  std::vector<std::string> paths;

  int last() const { return folders.back().get(); }
  std::string PathOf(const std::string& name) const {
    return paths.back() == "/" ? "/" + name : paths.back() + "/" + name;
  }
  void Push(UniqueFd folder, std::string path) {
    folders.push_back(std::move(folder));
    paths.push_back(std::move(path));
  }
  void BackToRoot() {
    folders.resize(1);
    paths.resize(1);
  }
};

MachineFolderRefusal Refuse(std::string path, std::string why) { return {std::move(path), std::move(why)}; }

MachineFolderRefusal RefuseErrno(std::string path, const char* doing) {
  return {std::move(path), std::string(doing) + ": " + std::strerror(errno)};
}

std::optional<MachineFolderRefusal> Judged(const std::string& path, const struct stat& st, bool machine_folder) {
  const WayStep step = machine_folder ? internal::JudgeMachineFolder(st.st_uid, st.st_mode)
                                      : internal::JudgeFolderAbove(st.st_uid, st.st_mode);
  if (step == WayStep::kPasses) return std::nullopt;
  return Refuse(path, internal::WayStepReason(step, st.st_uid, st.st_mode, false, machine_folder));
}

// The target of the link `name` in `at`, read whole.
bool ReadLink(int at, const std::string& name, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlinkat(at, name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    if (buffer.size() >= 65536) {
      errno = ENAMETOOLONG;
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Opens `name` in `at` as a folder, without following a link: O_RDONLY, so that a folder
// made here can be given its mode through the descriptor whatever the umask left of it.
UniqueFd OpenFolder(int at, const std::string& name) {
  return UniqueFd(internal::RetryOnEintr(
      [&] { return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
}

}  // namespace

std::string MachineFolderRefusal::Text() const { return internal::Excerpt(path, 300) + " " + why; }

std::optional<MachineFolderRefusal> CheckMachineFolderForRoot(std::string_view folder) {
  Way way;
  UniqueFd root = OpenFolder(AT_FDCWD, "/");
  if (!root.valid()) return RefuseErrno("/", "cannot be opened");
  std::deque<std::string> names;
  PushNames(folder, names, false);
  struct stat st {};
  if (::fstat(root.get(), &st) != 0) return RefuseErrno("/", "cannot be looked at");
  if (auto refused = Judged("/", st, names.empty())) return refused;
  way.Push(std::move(root), "/");
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // Only a link's text holds these (the path given was made lexically normal): the
      // folder above the one reached, which already passed.
      if (way.folders.size() > 1) {
        way.folders.pop_back();
        way.paths.pop_back();
      }
      continue;
    }
    const std::string path = way.PathOf(name);
    bool made = false;
    if (::fstatat(way.last(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return RefuseErrno(path, "cannot be looked at");
      // Made closed, and opened to readers below once it is known to be this one.
      made = ::mkdirat(way.last(), name.c_str(), 0700) == 0;
      if (!made && errno != EEXIST) return RefuseErrno(path, "cannot be made");
      if (::fstatat(way.last(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return RefuseErrno(path, "cannot be looked at");
      }
    }
    if (S_ISLNK(st.st_mode)) {
      const WayStep step = internal::JudgeLink(st.st_uid);
      if (step != WayStep::kPasses) {
        return Refuse(path, internal::WayStepReason(step, st.st_uid, st.st_mode, true, false));
      }
      if (++links > kMaxLinks) return Refuse(path, "is one link too many on the way (at most 40)");
      std::string target;
      if (!ReadLink(way.last(), name, target)) return RefuseErrno(path, "cannot be read as a link");
      if (target.empty()) return Refuse(path, "is a link to nothing");
      if (target.front() == '/') way.BackToRoot();
      PushNames(target, names, true);
      continue;
    }
    UniqueFd next = OpenFolder(way.last(), name);
    if (!next.valid()) {
      if (errno == ENOTDIR) return Refuse(path, "is not a folder");
      return RefuseErrno(path, "cannot be opened");
    }
    // Judged on what was opened: the name may have changed since it was looked at.
    if (::fstat(next.get(), &st) != 0) return RefuseErrno(path, "cannot be looked at");
    if (made && st.st_uid == ::geteuid()) {
      if (::fchmod(next.get(), 0755) != 0 || ::fstat(next.get(), &st) != 0) return RefuseErrno(path, "cannot be made");
    }
    if (auto refused = Judged(path, st, names.empty())) return refused;
    way.Push(std::move(next), path);
  }
  // The folder reached is the machine folder, also when a link's ".." led back to one that
  // passed only as a folder above.
  if (::fstat(way.last(), &st) != 0) return RefuseErrno(way.paths.back(), "cannot be looked at");
  return Judged(way.paths.back(), st, true);
}

}  // namespace platform
