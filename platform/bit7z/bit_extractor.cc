#include "platform/bit7z/bit_extractor.h"

#include <array>

#include "platform/path.h"
#include "platform/text.h"

namespace bit7z {
namespace {

std::string HostPathOrThrow(const std::u16string& path, const char* what) {
  auto host = platform::ToHostPath(path);
  if (!host.ok()) {
    throw BitException(host.code(), std::string(what) + " path cannot be used: " +
                                        platform::Utf16ToUtf8(path));
  }
  return std::move(host).value();
}

win::DWORD CodeOf(int result) {
  switch (result) {
    case internal::kArchiveNotFound: return win::ERROR_FILE_NOT_FOUND;
    case internal::kBadArchive: return win::ERROR_INVALID_DATA;
    case internal::kUnsafeEntry: return win::ERROR_BAD_PATHNAME;
    case internal::kWriteFailed: return win::ERROR_WRITE_FAULT;
    default: return win::ERROR_INVALID_PARAMETER;
  }
}

}  // namespace

BitExtractor::BitExtractor(const Bit7zLibrary& library, BitFormat /*format*/) : library_(library) {}

void BitExtractor::extract(const std::u16string& in_file, const std::u16string& out_dir) const {
  const std::string archive = HostPathOrThrow(in_file, "archive");
  const std::string folder = HostPathOrThrow(out_dir, "output folder");
  std::array<char, 512> error{};
  int result = library_.extract_(archive.c_str(), folder.c_str(), error.data(), error.size());
  if (result != internal::kOk) {
    throw BitException(CodeOf(result), "extraction of " + platform::Utf16ToUtf8(in_file) +
                                           " failed: " + error.data());
  }
}

}  // namespace bit7z
