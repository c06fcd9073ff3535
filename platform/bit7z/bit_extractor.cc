/*
 * Runs an extraction through the loaded library. It opens the output folder, wraps the caller's
 * std::istream in the library's InStream read and seek callbacks, rewinds the stream and calls the
 * library's extract function with a fixed error buffer. A non-kOk result is mapped by CodeOf to a
 * Win32 code and thrown as a BitException.
 */
#include "platform/bit7z/bit_extractor.h"

#include <array>
#include <cstdio>

#include "platform/bit7z/internal/output_folder.h"
#include "platform/file.h"
#include "platform/text.h"

namespace bit7z {
namespace {

win::DWORD CodeOf(int result) {
  switch (result) {
    case internal::kBadArchive: return win::ERROR_INVALID_DATA;
    case internal::kUnsafeEntry: return win::ERROR_BAD_PATHNAME;
    case internal::kWriteFailed: return win::ERROR_WRITE_FAULT;
    // kBadArgument and any unknown result land here.
    default: return win::ERROR_INVALID_PARAMETER;
  }
}

// The library reads the archive through the caller's stream.
std::int64_t ReadStream(void* context, void* buffer, std::size_t size) {
  auto& in = *static_cast<std::istream*>(context);
  in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
  // Only bad() is a real I/O error; eofbit and failbit from a short read at the end are cleared,
  // so later seeks and reads still work.
  if (in.bad()) return -1;
  const std::int64_t got = in.gcount();
  in.clear();  // the end of the file is a short read, not a failure
  return got;
}

std::int64_t SeekStream(void* context, std::int64_t offset, int whence) {
  auto& in = *static_cast<std::istream*>(context);
  // A read that hit the end leaves failbit set, and seekg would fail while it is set.
  in.clear();
  // Any whence other than SEEK_SET or SEEK_CUR is taken as SEEK_END.
  const std::ios_base::seekdir dir = whence == SEEK_SET   ? std::ios_base::beg
                                     : whence == SEEK_CUR ? std::ios_base::cur
                                                          : std::ios_base::end;
  in.seekg(offset, dir);
  if (in.fail()) return -1;
  return static_cast<std::int64_t>(in.tellg());
}

}  // namespace

BitExtractor::BitExtractor(const Bit7zLibrary& library, BitFormat /*format*/) : library_(library) {}

void BitExtractor::extract(const std::u16string& in_file, const std::u16string& out_dir) const {
  winfs::ifstream in(in_file);
  if (!in.is_open()) {
    throw BitException(win::GetLastError(), "archive cannot be opened: " + platform::Utf16ToUtf8(in_file));
  }
  extract(in, out_dir);
}

void BitExtractor::extract(std::istream& in_stream, const std::u16string& out_dir) const {
  auto folder = internal::OpenOutputFolder(out_dir);
  if (!folder.ok()) {
    throw BitException(folder.code(), "output folder cannot be used: " + platform::Utf16ToUtf8(out_dir));
  }
  const internal::InStream archive{&in_stream, ReadStream, SeekStream};
  // The stream may have been left anywhere; a stream that cannot seek back to 0 fails with 30
  // before the library is called.
  if (SeekStream(&in_stream, 0, SEEK_SET) != 0) {
    throw BitException(win::ERROR_READ_FAULT, "archive stream cannot be read");
  }
  // Zeroed, so the message is terminated even if the library writes nothing into it.
  std::array<char, 512> error{};
  // The folder descriptor is only borrowed by the library; `folder` closes it when this function
  // returns.
  int result = library_.extract_(&archive, folder->get(), error.data(), error.size());
  if (result != internal::kOk) {
    throw BitException(CodeOf(result), "extraction into " + platform::Utf16ToUtf8(out_dir) + " failed: " + error.data());
  }
}

}  // namespace bit7z
