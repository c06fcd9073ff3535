// Host side of path mapping: the drive table from the machine, and the current directory.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/internal/machine_cache.h"
#include "platform/internal/machine_description.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "platform/text.h"

namespace platform {
namespace {

// Starts from C: (the machine's drives/C) and Z: (the host root), then applies the description: a
// null entry removes that letter, and any other entry adds it or replaces it. The map keeps the
// result sorted by letter.
std::vector<Drive> LoadDrives(const Machine& m) {
  std::map<char, Drive> drives;
  drives['C'] = Drive{'C', m.FolderPath("drives/C"), win::DRIVE_FIXED};
  drives['Z'] = Drive{'Z', "/", win::DRIVE_REMOTE};
  for (const auto& [letter, described] : m.description().drives) {
    if (!described) {
      drives.erase(letter);
      continue;
    }
    Drive d;
    d.letter = letter;
    // A given path is resolved by the machine; without one the folder is drives/<letter> under the
    // machine folder.
    d.host_path = described->path ? m.ResolveHostPath(*described->path) : m.FolderPath(std::string("drives/") + letter);
    while (d.host_path.size() > 1 && d.host_path.back() == '/') d.host_path.pop_back();
    d.type = described->type;
    drives[letter] = d;
  }
  std::vector<Drive> out;
  for (auto& [letter, d] : drives) {
    std::error_code ec;
    // Creation errors are ignored, so a drive stays listed even when its folder could not be made;
    // "/" is never created.
    if (d.host_path != "/") std::filesystem::create_directories(d.host_path, ec);
    out.push_back(d);
  }
  return out;
}

// Loaded once per machine through the cache; callers share one const list, and Drives returns a
// copy of it.
std::shared_ptr<const std::vector<Drive>> CachedDrives() {
  static internal::PerMachineCache<std::vector<Drive>> cache;
  return cache.Get([](const Machine& m) { return LoadDrives(m); });
}

}  // namespace

std::vector<Drive> Drives() { return *CachedDrives(); }

std::optional<Drive> FindDrive(char letter) {
  letter = AsciiUpper(letter);
  auto drives = CachedDrives();
  auto it = std::find_if(drives->begin(), drives->end(),
                         [letter](const Drive& d) { return d.letter == letter; });
  if (it == drives->end()) return std::nullopt;
  return *it;
}

std::u16string CurrentWindowsDirectory() {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  // Falls back to "C:\" when the host directory cannot be read or no drive holds it, even on a
  // machine without C:.
  if (ec) return u"C:\\";
  std::u16string w = internal::MapToWindows(cwd, *CachedDrives());
  return w.empty() ? u"C:\\" : w;
}

StatusOr<std::u16string> FullWindowsPath(std::u16string_view windows_path) {
  // The current directory is read afresh on each call, so relative paths follow any change of host
  // directory.
  return internal::NormalizeWindowsPath(windows_path, CurrentWindowsDirectory());
}

StatusOr<std::string> ToHostPath(std::u16string_view windows_path) {
  auto full = FullWindowsPath(windows_path);
  if (!full.ok()) return StatusOr<std::string>::Error(full.code());
  return internal::MapToHost(*full, *CachedDrives());
}

std::u16string ToWindowsPath(std::string_view host_path) {
  return internal::MapToWindows(host_path, *CachedDrives());
}

}  // namespace platform
