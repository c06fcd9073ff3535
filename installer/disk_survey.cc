// Disk survey and the largest fixed drive, through the volume and disk queries.
#include "installer/disk_survey.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "installer/scoped_handle.h"
#include "installer/sysutil/system.h"
#include "platform/file.h"
#include "platform/storage.h"

namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Both sharing flags are passed so a volume or disk that is open elsewhere can still be opened for
// these queries.
win::HANDLE Open(const std::string& path, win::DWORD access) {
  return win::CreateFileW(sysutil::Utf8ToWide(path), access, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                          win::OPEN_EXISTING, 0);
}

std::u16string LetterColon(char16_t letter) { return std::u16string{letter, u':'}; }

// A 12-byte descriptor (trim, seek penalty): nullopt when the query fails or answers short.
template <typename Descriptor>
std::optional<Descriptor> QueryDescriptor(win::HANDLE disk, win::STORAGE_PROPERTY_ID property) {
  win::STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = property;
  query.QueryType = win::PropertyStandardQuery;
  Descriptor reply{};
  win::DWORD returned = 0;
  // An answer shorter than the descriptor would leave part of it zeroed, so only an exact-size
  // answer is used.
  if (!win::DeviceIoControl(disk, win::IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &reply,
                            sizeof reply, &returned, nullptr) ||
      returned != sizeof reply) {
    return std::nullopt;
  }
  return reply;
}

// IDENTIFY word 217 (nominal media rotation rate), or nullopt.
std::optional<std::uint16_t> RotationRate(win::HANDLE disk) {
  // One buffer holds the pass-through header followed by the IDENTIFY data. It is both input and
  // output, and DataBufferOffset points the data just past the header.
  constexpr win::DWORD kSize = sizeof(win::ATA_PASS_THROUGH_EX) + win::IDENTIFY_BUFFER_SIZE;
  unsigned char buffer[kSize] = {};
  win::ATA_PASS_THROUGH_EX header{};
  header.Length = sizeof header;
  header.AtaFlags = win::ATA_FLAGS_DATA_IN;
  header.DataTransferLength = win::IDENTIFY_BUFFER_SIZE;
  header.TimeOutValue = 5;
  header.DataBufferOffset = sizeof header;
  header.CurrentTaskFile[6] = win::ID_CMD;
  std::copy_n(reinterpret_cast<const unsigned char*>(&header), sizeof header, buffer);
  win::DWORD returned = 0;
  if (!win::DeviceIoControl(disk, win::IOCTL_ATA_PASS_THROUGH, buffer, kSize, buffer, kSize, &returned,
                            nullptr) ||
      returned != kSize) {
    return std::nullopt;
  }
  const unsigned char* word = buffer + sizeof header + win::kIdentifyRotationRateByte;
  return static_cast<std::uint16_t>(word[0] | (word[1] << 8));
}

bool IsSolidState(win::HANDLE disk) {
  // A disk starts as solid-state, so one that answers none of the three queries counts as one. The
  // TRIM answer can set the result either way, while the other two can only rule it out. For
  // example, TRIM enabled with a rotation rate of 7200 gives false.
  bool candidate = true;
  if (auto trim = QueryDescriptor<win::DEVICE_TRIM_DESCRIPTOR>(disk, win::StorageDeviceTrimProperty)) {
    candidate = trim->TrimEnabled != 0;
  }
  if (auto seek = QueryDescriptor<win::DEVICE_SEEK_PENALTY_DESCRIPTOR>(disk, win::StorageDeviceSeekPenaltyProperty);
      seek && seek->IncursSeekPenalty != 0) {
    candidate = false;
  }
  // In ATA IDENTIFY, 0 means no rate reported and 1 means non-rotating media; any other value is a
  // spindle speed.
  if (std::optional<std::uint16_t> rate = RotationRate(disk); rate && *rate != 0 && *rate != 1) {
    candidate = false;
  }
  return candidate;
}

bool IsUsbVolume(char16_t letter) {
  // A volume that cannot be opened or queried counts as not USB, so its drive stays eligible.
  ScopedHandle volume(Open(fmt::format("\\\\?\\{}:", static_cast<char>(letter)), win::GENERIC_READ));
  if (!volume.ok()) return false;
  win::STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = win::StorageDeviceProperty;
  query.QueryType = win::PropertyStandardQuery;
  // Zeroed, so that a short reply never reads as a bus type.
  unsigned char reply[552] = {};
  win::DWORD returned = 0;
  if (!win::DeviceIoControl(volume.get(), win::IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, reply,
                            sizeof reply, &returned, nullptr)) {
    return false;
  }
  win::STORAGE_DEVICE_DESCRIPTOR descriptor;
  std::memcpy(&descriptor, reply, sizeof descriptor);
  return descriptor.BusType == win::BusTypeUsb;
}

}  // namespace

bool DiskSurvey::MapVolumes() {
  win::DWORD drives = win::GetLogicalDrives();
  if (drives == 0) return false;
  for (int bit = 0; bit < 32; ++bit) {
    if (!(drives & (win::DWORD{1} << bit))) continue;
    auto letter = static_cast<char16_t>(u'A' + bit);
    if (win::GetDriveTypeW(LetterColon(letter)) != win::DRIVE_FIXED) continue;
    // A volume that will not open for reading and writing, or whose disk-number query fails or
    // answers short, is left out of the map.
    ScopedHandle volume(Open(fmt::format("\\\\.\\{}:", static_cast<char>(letter)),
                             win::GENERIC_READ | win::GENERIC_WRITE));
    if (!volume.ok()) continue;
    win::STORAGE_DEVICE_NUMBER number{};
    win::DWORD returned = 0;
    if (win::DeviceIoControl(volume.get(), win::IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                             sizeof number, &returned, nullptr) &&
        returned == sizeof number) {
      // Bits are visited in ascending order, so each disk's letter list stays ascending.
      volumes_by_disk_[number.DeviceNumber].push_back(letter);
    }
  }
  return true;
}

std::pair<char16_t, std::uint64_t> DiskSurvey::FindBestSsd() {
  std::pair<char16_t, std::uint64_t> best{0, 0};
  // Ascending disk numbers, so that ties between disks always go the same way.
  std::vector<std::uint32_t> disks;
  for (const auto& entry : volumes_by_disk_) disks.push_back(entry.first);
  std::sort(disks.begin(), disks.end());
  for (std::uint32_t number : disks) {
    // Disks are visited in ascending number. Each disk with a mapped volume is opened by number,
    // and one that will not open or fails the solid-state test adds nothing.
    ScopedHandle disk(Open(fmt::format("\\\\?\\PhysicalDrive{}", number), 0));
    if (!disk.ok() || !IsSolidState(disk.get())) continue;
    const std::vector<char16_t>& letters = volumes_by_disk_[number];
    // The letters of every solid-state disk are recorded, even when none of its volumes has a
    // whole GiB free.
    ssd_letters_.insert(ssd_letters_.end(), letters.begin(), letters.end());
    std::pair<char16_t, std::uint64_t> disk_best{0, 0};
    for (char16_t letter : letters) {
      std::uint64_t free_bytes = 0;
      if (!win::GetDiskFreeSpaceExW(LetterColon(letter), &free_bytes, nullptr, nullptr)) continue;
      std::uint64_t gib = free_bytes / kGiB;
      // Comparisons are strict, so the lowest letter wins a tie within a disk and the lowest disk
      // number wins across disks. A volume under 1 GiB free never wins.
      if (gib > disk_best.second) disk_best = {letter, gib};
    }
    if (disk_best.second > best.second) best = disk_best;
  }
  return best;
}

namespace sysutil {

std::u16string LargestFixedDrive() {
  win::DWORD drives = win::GetLogicalDrives();
  std::uint64_t best_free = 0;
  char16_t best = u'A';
  // Bits 2 to 25 cover C: through Z:, so A: and B: are never candidates.
  for (int bit = 2; bit <= 25; ++bit) {
    if (!(drives & (win::DWORD{1} << bit))) continue;
    auto letter = static_cast<char16_t>(u'A' + bit);
    std::u16string root{letter, u':', u'\\'};
    if (win::GetDriveTypeW(root) != win::DRIVE_FIXED) continue;
    if (IsUsbVolume(letter)) continue;
    std::uint64_t free_bytes = 0;
    // Because of >=, a later letter wins a tie. Since best_free starts at 0, a drive with no free
    // bytes still replaces the A: default.
    if (win::GetDiskFreeSpaceExW(root, &free_bytes, nullptr, nullptr) && free_bytes >= best_free) {
      best_free = free_bytes;
      best = letter;
    }
  }
  return std::u16string{best, u':', u'\\'};
}

}  // namespace sysutil
