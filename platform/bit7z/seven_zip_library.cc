// Our archive library, built as "7za.dll" and embedded in the installer: it reads 7z
// archives with libarchive, writes their entries with FolderWriter (internal/folder_writer.h)
// and exports only the entry point of internal/seven_zip_abi.h.
// It links nothing of the platform layer, so it loads with dlopen in any process.

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/bit7z/internal/entry_path.h"
#include "platform/bit7z/internal/folder_writer.h"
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

std::string ArchiveText(archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : fallback;
}

// libarchive reads the archive through the caller's stream, a block at a time.
struct StreamReader {
  const InStream* in;
  std::vector<char> block = std::vector<char>(64 * 1024);
};

la_ssize_t ReadBlock(archive* a, void* data, const void** block) {
  auto* reader = static_cast<StreamReader*>(data);
  const std::int64_t n = reader->in->read(reader->in->context, reader->block.data(), reader->block.size());
  if (n < 0) {
    archive_set_error(a, EIO, "cannot read the archive");
    return ARCHIVE_FATAL;
  }
  *block = reader->block.data();
  return static_cast<la_ssize_t>(n);
}

la_int64_t SeekTo(archive* a, void* data, la_int64_t offset, int whence) {
  auto* reader = static_cast<StreamReader*>(data);
  const std::int64_t at = reader->in->seek(reader->in->context, offset, whence);
  if (at < 0) {
    archive_set_error(a, EIO, "cannot seek in the archive");
    return ARCHIVE_FATAL;
  }
  return at;
}

EntryTimes TimesOf(archive_entry* entry) {
  EntryTimes times;
  times.set = archive_entry_mtime_is_set(entry) != 0;
  times.modify = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
  times.access = archive_entry_atime_is_set(entry) != 0
                     ? timespec{archive_entry_atime(entry), archive_entry_atime_nsec(entry)}
                     : timespec{0, UTIME_OMIT};
  return times;
}

// Stops at the first failure; the caller catches what the standard library may throw.
Result Extract(const InStream& in, int output_folder, std::string& error) {
  ScopedUtf8Locale locale;

  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  if (!reader) {
    error = "out of memory";
    return kWriteFailed;
  }
  StreamReader stream{&in};
  archive_read_support_format_7zip(reader.get());
  archive_read_set_read_callback(reader.get(), ReadBlock);
  archive_read_set_seek_callback(reader.get(), SeekTo);
  archive_read_set_callback_data(reader.get(), &stream);
  if (archive_read_open1(reader.get()) != ARCHIVE_OK) {
    error = ArchiveText(reader.get(), "cannot open the archive");
    return kBadArchive;
  }

  // Our own name check comes first; the writer resolves every name from the output folder
  // and refuses links on the way.
  FolderWriter writer(output_folder);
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
    const mode_t mode = archive_entry_perm(entry);
    if (type == AE_IFDIR) {
      Result made = writer.MakeFolder(*relative, mode, TimesOf(entry), error);
      if (made != kOk) return made;
      continue;
    }
    Result written = writer.CreateFile(*relative, mode, error);
    if (written != kOk) return written;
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
      written = writer.Write(block, size, offset, error);
      if (written != kOk) return written;
    }
    written = writer.CloseFile(TimesOf(entry), error);
    if (written != kOk) return written;
  }
  return writer.Finish(error);
}

}  // namespace
}  // namespace bit7z::internal

extern "C" __attribute__((visibility("default"))) int korvane_seven_zip_extract(
    const bit7z::internal::InStream* archive, int output_folder, char* error, std::size_t error_size) {
  using namespace bit7z::internal;
  std::string text;
  Result result = kBadArgument;
  if (archive == nullptr || archive->read == nullptr || archive->seek == nullptr || output_folder < 0) {
    text = "no archive or output folder";
  } else {
    try {
      result = Extract(*archive, output_folder, text);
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
