// Host side of the storage queries: volumes, physical disks and SCSI ports behind win::HANDLE,
// free space from statvfs, and disk facts from /sys/dev/block.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/internal/handle.h"
#include "platform/internal/machine_cache.h"
#include "platform/internal/storage_model.h"
#include "platform/storage.h"
#include "platform/text.h"

namespace platform::internal {
namespace {

namespace fs = std::filesystem;

std::string ReadSmall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string s(4096, '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

std::string Trimmed(std::string s) {
  auto blank = [](unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == 0; };
  while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// "\040" and friends in /proc/self/mountinfo.
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Filesystems such as btrfs report an anonymous st_dev; their mount's source names the
// block device.
dev_t MountSourceDevice(const std::string& folder) {
  std::string real = RealPath(folder);
  if (real.empty()) return 0;
  std::ifstream in("/proc/self/mountinfo");
  std::string line, best_mount, best_source;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::size_t pos = 0;
    while (pos < line.size()) {
      std::size_t next = line.find(' ', pos);
      if (next == std::string::npos) next = line.size();
      f.push_back(line.substr(pos, next - pos));
      pos = next + 1;
    }
    auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || dash == f.end() || f.end() - dash < 3) continue;
    std::string mount = Unescape(f[4]);
    bool under = real == mount || mount == "/" ||
                 (real.compare(0, mount.size(), mount) == 0 && real[mount.size()] == '/');
    if (under && mount.size() >= best_mount.size()) {
      best_mount = mount;
      best_source = Unescape(*(dash + 2));
    }
  }
  struct stat st;
  if (best_source.rfind("/dev/", 0) != 0 || ::stat(best_source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
    return 0;
  }
  return st.st_rdev;
}

std::string WholeDisk(std::string dir) {
  std::error_code ec;
  if (fs::exists(dir + "/partition", ec)) dir = fs::path(dir).parent_path().string();
  return dir;
}

// Entries of a sysfs folder, sorted; empty when it cannot be read.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

HostDisk ProbeHost(const std::string& folder) {
  HostDisk h;
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    h.key = "none:" + folder;
    return h;
  }
  dev_t dev = st.st_dev;
  if (major(dev) == 0) dev = MountSourceDevice(folder);
  std::string dir;
  if (dev != 0) {
    dir = RealPath("/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
  }
  if (dir.empty()) {
    h.key = "dev:" + std::to_string(st.st_dev);
    return h;
  }
  dir = WholeDisk(dir);
  // Mapped and RAID devices: follow the first member down to a disk.
  for (int depth = 0; depth < 4; ++depth) {
    std::vector<std::string> slaves = Entries(dir + "/slaves");
    if (slaves.empty()) break;
    std::string lower = RealPath(slaves.front());
    if (lower.empty()) break;
    dir = WholeDisk(lower);
  }
  std::string name = fs::path(dir).filename().string();
  h.key = name;
  h.block = true;
  h.rotational = Trimmed(ReadSmall(dir + "/queue/rotational")) == "1";
  std::string discard = Trimmed(ReadSmall(dir + "/queue/discard_max_bytes"));
  h.discard = !discard.empty() && discard != "0";
  auto starts = [&](const char* p) { return name.rfind(p, 0) == 0; };
  if (dir.find("/usb") != std::string::npos) {
    h.bus = "usb";
  } else if (starts("nvme")) {
    h.bus = "nvme";
  } else if (dir.find("/ata") != std::string::npos) {
    h.bus = "sata";
  } else if (starts("mmcblk")) {
    h.bus = "mmc";
  } else if (starts("vd") || dir.find("/virtio") != std::string::npos) {
    h.bus = "virtual";
  } else if (starts("sd")) {
    h.bus = "scsi";
  } else {
    h.bus = "virtual";
  }
  h.vendor = Trimmed(ReadSmall(dir + "/device/vendor"));
  h.model = Trimmed(ReadSmall(dir + "/device/model"));
  h.serial = Trimmed(ReadSmall(dir + "/device/serial"));
  h.firmware = Trimmed(ReadSmall(dir + "/device/firmware_rev"));
  if (h.firmware.empty()) h.firmware = Trimmed(ReadSmall(dir + "/device/rev"));
  return h;
}

std::shared_ptr<const StorageModel> CurrentModel() {
  static internal::PerMachineCache<StorageModel> cache;
  const std::vector<Drive> drives = Drives();
  return cache.Get([&drives](const Machine& m) { return BuildStorageModel(m.description(), drives, ProbeHost); });
}

struct DeviceObject final : win::KernelObject {
  explicit DeviceObject(DeviceRef r) : ref(r) {}
  DeviceRef ref;
};

// Decimal digits only, at most 9 of them.
std::optional<std::uint32_t> Number(std::u16string_view digits) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::uint32_t n = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - u'0');
  }
  return n;
}

win::KernelObject* Refuse(win::DWORD code) {
  win::SetLastError(code);
  return nullptr;
}

}  // namespace

win::KernelObject* OpenDevice(std::u16string_view device, win::DWORD /*access*/) {
  auto model = CurrentModel();
  if (device.size() == 2 && device[1] == u':' && platform::AsciiUpper(device[0]) >= u'A' && platform::AsciiUpper(device[0]) <= u'Z') {
    const VolumeFacts* v = model->Volume(static_cast<char>(platform::AsciiUpper(device[0])));
    if (v == nullptr) return Refuse(win::ERROR_FILE_NOT_FOUND);
    if (v->open_fails) return Refuse(win::ERROR_ACCESS_DENIED);
    return new DeviceObject({DeviceRef::Kind::kVolume, static_cast<std::uint32_t>(v->letter)});
  }
  if (AsciiStartsWithNoCase(device, u"PhysicalDrive")) {
    std::optional<std::uint32_t> n = Number(device.substr(13));
    const DiskFacts* d = n ? model->Disk(*n) : nullptr;
    if (d == nullptr) return Refuse(win::ERROR_FILE_NOT_FOUND);
    if (d->open_fails) return Refuse(win::ERROR_ACCESS_DENIED);
    return new DeviceObject({DeviceRef::Kind::kDisk, *n});
  }
  if (AsciiStartsWithNoCase(device, u"Scsi") && device.size() > 5 && device.back() == u':') {
    std::optional<std::uint32_t> n = Number(device.substr(4, device.size() - 5));
    if (!n || model->scsi_ports.count(*n) == 0) return Refuse(win::ERROR_FILE_NOT_FOUND);
    return new DeviceObject({DeviceRef::Kind::kScsiPort, *n});
  }
  return Refuse(win::ERROR_FILE_NOT_FOUND);
}

}  // namespace platform::internal

namespace win {
namespace {

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

std::optional<char> RootLetter(std::u16string_view root) {
  bool shape = (root.size() == 2 && root[1] == u':') ||
               (root.size() == 3 && root[1] == u':' && (root[2] == u'\\' || root[2] == u'/'));
  if (!shape) return std::nullopt;
  char16_t c = platform::AsciiUpper(root[0]);
  if (c < u'A' || c > u'Z') return std::nullopt;
  return static_cast<char>(c);
}

}  // namespace

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  for (const platform::Drive& d : platform::Drives()) mask |= DWORD{1} << (d.letter - 'A');
  return mask;
}

UINT GetDriveTypeW(std::u16string_view root) {
  std::optional<char> letter;
  if (root.empty()) {
    std::u16string cur = platform::CurrentWindowsDirectory();
    letter = RootLetter(cur.substr(0, 2));
  } else {
    letter = RootLetter(root);
  }
  if (!letter) return DRIVE_NO_ROOT_DIR;
  std::optional<platform::Drive> d = platform::FindDrive(*letter);
  return d ? d->type : DRIVE_NO_ROOT_DIR;
}

BOOL GetDiskFreeSpaceExW(std::u16string_view directory, std::uint64_t* free_bytes_available,
                         std::uint64_t* total_bytes, std::uint64_t* total_free_bytes) {
  auto full = platform::FullWindowsPath(directory.empty() ? std::u16string_view(u".") : directory);
  if (!full.ok()) return Fail(full.code());
  auto model = platform::internal::CurrentModel();
  const platform::internal::VolumeFacts* volume = model->Volume(static_cast<char>((*full)[0]));
  if (volume == nullptr) return Fail(ERROR_PATH_NOT_FOUND);
  auto host = platform::ToHostPath(*full);
  if (!host.ok()) return Fail(host.code());
  struct stat st;
  if (::stat(host->c_str(), &st) != 0) {
    return Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : platform::internal::ErrnoToWin32(errno));
  }
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  const auto& described = volume->free_bytes;
  if (described && described->reply == platform::internal::Reply::kFail) return Fail(ERROR_NOT_READY);

  struct statvfs sv {};
  bool have_host = ::statvfs(host->c_str(), &sv) == 0;
  if (!have_host && !(described && volume->total_bytes)) return Fail(platform::internal::ErrnoToWin32(errno));
  std::uint64_t unit = have_host ? sv.f_frsize : 0;
  std::uint64_t avail = described ? described->value : sv.f_bavail * unit;
  std::uint64_t all_free = described ? described->value : std::max<std::uint64_t>(sv.f_bfree * unit, avail);
  std::uint64_t total = volume->total_bytes ? *volume->total_bytes : (have_host ? sv.f_blocks * unit : avail);
  total = std::max(total, all_free);
  if (free_bytes_available != nullptr) *free_bytes_available = avail;
  if (total_bytes != nullptr) *total_bytes = total;
  if (total_free_bytes != nullptr) *total_free_bytes = all_free;
  return TRUE;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                     DWORD* bytes_returned, void* overlapped) {
  DWORD local = 0;
  DWORD* returned = bytes_returned != nullptr ? bytes_returned : &local;
  *returned = 0;
  if (device == nullptr || device == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  auto* object = dynamic_cast<platform::internal::DeviceObject*>(device);
  if (object == nullptr) return Fail(ERROR_INVALID_FUNCTION);
  if (overlapped != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto model = platform::internal::CurrentModel();
  DWORD result = platform::internal::AnswerIoControl(*model, object->ref, code, in, in_size, out,
                                                     out_size, returned);
  return result == ERROR_SUCCESS ? TRUE : Fail(result);
}

}  // namespace win
