// Our archive library, built as "7za.dll" and embedded in the installer: it extracts 7z
// archives with libarchive and exports only the entry point of internal/seven_zip_abi.h.
// It links nothing of the platform layer, so it loads with dlopen in any process.

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "platform/bit7z/internal/entry_path.h"
#include "platform/bit7z/internal/seven_zip_abi.h"

namespace bit7z::internal {
namespace {

// 7z stores names in UTF-16 and libarchive converts them to the thread's locale; the host
// names files in UTF-8, whatever locale the calling process chose.
class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (utf8_ != static_cast<locale_t>(0)) previous_ = ::uselocale(utf8_);
  }
  ~ScopedUtf8Locale() {
    if (utf8_ == static_cast<locale_t>(0)) return;
    ::uselocale(previous_);
    ::freelocale(utf8_);
  }
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_ = static_cast<locale_t>(0);
};

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string ArchiveText(archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : fallback;
}

// Stops at the first failure; the caller catches what the standard library may throw.
Result Extract(const char* archive_path, const char* output_dir, std::string& error) {
  ScopedUtf8Locale locale;

  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  if (!reader) {
    error = "out of memory";
    return kWriteFailed;
  }
  archive_read_support_format_7zip(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path, 64 * 1024) != ARCHIVE_OK) {
    const bool missing = archive_errno(reader.get()) == ENOENT;
    error = ArchiveText(reader.get(), "cannot open the archive");
    return missing ? kArchiveNotFound : kBadArchive;
  }

  std::error_code ec;
  std::filesystem::create_directories(output_dir, ec);
  std::filesystem::path root = ec ? std::filesystem::path() : std::filesystem::canonical(output_dir, ec);
  if (ec) {
    error = "cannot create the output folder: " + ec.message();
    return kWriteFailed;
  }

  // Our own name check comes first; libarchive's checks guard the final path as well.
  // Entry paths are made absolute below the resolved output folder, so the process's
  // current directory plays no part and the folder's own path may hold symlinks.
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  if (!writer) {
    error = "out of memory";
    return kWriteFailed;
  }
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning here means a name that did not convert: extracting it would misname a file.
    if (r != ARCHIVE_OK) {
      error = ArchiveText(reader.get(), "damaged archive");
      return kBadArchive;
    }
    const char* stored = archive_entry_pathname(entry);
    const std::string name = stored != nullptr ? stored : "";
    const auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR)) {
      error = "entry is not a plain file or folder: " + name;
      return kUnsafeEntry;
    }
    std::optional<std::string> relative = SafeRelativePath(name);
    if (!relative) {
      error = "entry would land outside the output folder: " + name;
      return kUnsafeEntry;
    }
    if (relative->empty()) {
      if (type == AE_IFDIR) continue;  // the output folder itself
      error = "file entry without a name";
      return kBadArchive;
    }
    const std::string target = (root / *relative).string();
    archive_entry_copy_pathname(entry, target.c_str());

    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      error = ArchiveText(writer.get(), "cannot create ") + (": " + name);
      return kWriteFailed;
    }
    if (type == AE_IFREG) {
      for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        r = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) {
          error = ArchiveText(reader.get(), "damaged data") + (": " + name);
          return kBadArchive;
        }
        if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
          error = ArchiveText(writer.get(), "cannot write") + (": " + name);
          return kWriteFailed;
        }
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      error = ArchiveText(writer.get(), "cannot finish") + (": " + name);
      return kWriteFailed;
    }
  }
  // Folder times and modes are applied at close.
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
    error = ArchiveText(writer.get(), "cannot finish the output folder");
    return kWriteFailed;
  }
  return kOk;
}

}  // namespace
}  // namespace bit7z::internal

extern "C" __attribute__((visibility("default"))) int korvane_seven_zip_extract(
    const char* archive_path, const char* output_dir, char* error, std::size_t error_size) {
  using namespace bit7z::internal;
  std::string text;
  Result result = kBadArgument;
  if (archive_path == nullptr || output_dir == nullptr) {
    text = "null path";
  } else {
    try {
      result = Extract(archive_path, output_dir, text);
    } catch (const std::exception& e) {  // nothing may leave a C entry point
      result = kWriteFailed;
      text = e.what();
    }
  }
  if (error != nullptr && error_size > 0) std::snprintf(error, error_size, "%s", text.c_str());
  return result;
}

// The export must match what the kit looks up.
static_assert(std::string_view(bit7z::internal::kExtractSymbol) == "korvane_seven_zip_extract");
static_assert(std::is_same_v<decltype(&korvane_seven_zip_extract),
                             bit7z::internal::ExtractFunction>);
