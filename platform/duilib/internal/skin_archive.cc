/*
 * Reads a zip held in memory into a map from normalised entry names to file contents, with caps
 * per file and in total. Open is all-or-nothing: a bad header, an encrypted entry, a read error or
 * an oversized entry fails the whole archive. Afterwards Find looks up contents by normalised
 * name, and Names lists the names in map order.
 */
#include "platform/duilib/internal/skin_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

namespace DuiLib::internal {
namespace {

// The caps are 64 MiB per file and 256 MiB across all files.
constexpr std::size_t kMaxFile = 64u << 20;
constexpr std::size_t kMaxTotal = 256u << 20;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

std::string NormalizeEntryName(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  while (out.rfind("./", 0) == 0) out.erase(0, 2);
  return out;
}

platform::StatusOr<SkinArchive> SkinArchive::Open(std::span<const std::uint8_t> zip) {
  using Result = platform::StatusOr<SkinArchive>;
  if (zip.empty()) return Result::Error(win::ERROR_BAD_FORMAT);
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return Result::Error(win::ERROR_NOT_ENOUGH_MEMORY);
  archive_read_support_format_zip(a.get());
  if (archive_read_open_memory(a.get(), zip.data(), zip.size()) != ARCHIVE_OK)
    return Result::Error(win::ERROR_BAD_FORMAT);
  SkinArchive out;
  std::size_t total = 0;
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings are tolerated; any other status that is not OK fails the whole archive.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Result::Error(win::ERROR_BAD_FORMAT);
    if (archive_entry_is_encrypted(entry)) return Result::Error(win::ERROR_BAD_FORMAT);
    // Directories, links and other entries that are not regular files are skipped.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) return Result::Error(win::ERROR_BAD_FORMAT);
    // The declared size is checked first. The streamed byte counts are checked again below because
    // a header may not state a size.
    if (archive_entry_size_is_set(entry) &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > kMaxFile)
      return Result::Error(win::ERROR_NOT_ENOUGH_MEMORY);
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[16384];
    while (true) {
      la_ssize_t n = archive_read_data(a.get(), block, sizeof block);
      if (n < 0) return Result::Error(win::ERROR_BAD_FORMAT);
      if (n == 0) break;
      if (bytes.size() + static_cast<std::size_t>(n) > kMaxFile ||
          total + static_cast<std::size_t>(n) > kMaxTotal)
        return Result::Error(win::ERROR_NOT_ENOUGH_MEMORY);
      bytes.insert(bytes.end(), block, block + n);
      total += static_cast<std::size_t>(n);
    }
    // A later entry with the same normalised name replaces the earlier one.
    out.files_[NormalizeEntryName(raw)] = std::move(bytes);
  }
  return out;
}

const std::vector<std::uint8_t>* SkinArchive::Find(std::string_view name) const {
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second;
}

std::vector<std::string> SkinArchive::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files_) names.push_back(name);
  return names;
}

}  // namespace DuiLib::internal
