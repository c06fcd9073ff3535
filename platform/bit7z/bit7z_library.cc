/*
 * Checks that a library file on disk holds exactly the bytes of a resource embedded in the running
 * executable, then loads the embedded bytes and looks up the extract entry point. The constructor
 * gets the resource first, passes it to CheckLibraryBytes and, only if that returns, hands the
 * same span to SharedObject::LoadImage. Each check failure is thrown as a BitException. Its code
 * tells the cases apart: 126 for a missing file, 577 for a wrong type, size or content, and the
 * read or open code otherwise.
 */
#include "platform/bit7z/bit7z_library.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "platform/file.h"
#include "platform/resource.h"
#include "platform/text.h"

namespace bit7z {
namespace {

// The resource id looked up with type CUSTOM; its bytes are both the reference for the file check
// and the image that is loaded.
constexpr int kLibraryResourceId = 103;

std::string Describe(const char* what, const std::u16string& path) {
  return std::string("7-Zip library ") + what + ": " + platform::Utf16ToUtf8(path);
}

// Throws unless the file's bytes are exactly `expected`.
void CheckLibraryBytes(const std::u16string& path, std::span<const std::uint8_t> expected) {
  // The work folder is the user's: a link there may name anything, a pipe may never end.
  win::HANDLE file = win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING,
                                      win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OPEN_REPARSE_POINT);
  // A missing file and a missing folder both become ERROR_MOD_NOT_FOUND, so callers see a single
  // code for "not there"; any other open failure keeps its own code.
  if (file == win::INVALID_HANDLE_VALUE) {
    win::DWORD code = win::GetLastError();
    if (code == win::ERROR_FILE_NOT_FOUND || code == win::ERROR_PATH_NOT_FOUND) {
      throw BitException(win::ERROR_MOD_NOT_FOUND, Describe("not found", path));
    }
    throw BitException(code, Describe("cannot be opened", path));
  }
  // Closes the handle on every exit from here on, including each throw below.
  struct Closer {
    win::HANDLE h;
    ~Closer() { win::CloseHandle(h); }
  } closer{file};

  // A pipe or device fails with 577 before any byte is read from it.
  if (win::GetFileType(file) != win::FILE_TYPE_DISK) {
    throw BitException(win::ERROR_INVALID_IMAGE_HASH, Describe("is no regular file", path));
  }
  std::int64_t size = 0;
  if (!win::GetFileSizeEx(file, &size)) {
    throw BitException(win::GetLastError(), Describe("cannot be read", path));
  }
  // Comparing sizes first rejects a file of another length without reading it, and it bounds the
  // loop below: no more than expected.size() bytes are ever read.
  if (static_cast<std::uint64_t>(size) != expected.size()) {
    throw BitException(win::ERROR_INVALID_IMAGE_HASH, Describe("differs from the embedded one", path));
  }
  std::array<std::uint8_t, 64 * 1024> buffer;
  std::size_t offset = 0;
  while (offset < expected.size()) {
    // Each read asks for at most 64 KiB and never past the expected end; for 150 KiB expected, the
    // reads ask for 65536, 65536 and 22528 bytes.
    win::DWORD want = static_cast<win::DWORD>(std::min(buffer.size(), expected.size() - offset));
    win::DWORD got = 0;
    if (!win::ReadFile(file, buffer.data(), want, &got)) {
      throw BitException(win::GetLastError(), Describe("cannot be read", path));
    }
    // A zero-byte read before the expected end means the file got shorter after its size was
    // taken; it counts as a mismatch instead of looping forever.
    if (got == 0 || !std::equal(buffer.begin(), buffer.begin() + got, expected.begin() + offset)) {
      throw BitException(win::ERROR_INVALID_IMAGE_HASH, Describe("differs from the embedded one", path));
    }
    offset += got;
  }
}

}  // namespace

Bit7zLibrary::Bit7zLibrary(const std::u16string& library_path) {
  std::span<const std::uint8_t> expected = platform::FindResourceBytes(u"CUSTOM", kLibraryResourceId);
  CheckLibraryBytes(library_path, expected);

  // Load the checked bytes themselves, not the file again.
  std::string detail;
  // The image loaded is the resource span itself, so what runs is what was compared.
  auto object = internal::SharedObject::LoadImage(expected, &detail);
  if (!object.ok()) {
    throw BitException(object.code(), Describe("cannot be loaded", library_path) +
                                          (detail.empty() ? "" : " (" + detail + ")"));
  }
  auto* extract = reinterpret_cast<internal::ExtractFunction>(
      object->Symbol(internal::kExtractSymbol));
  if (extract == nullptr) {
    throw BitException(win::ERROR_PROC_NOT_FOUND, Describe("lacks its entry point", library_path));
  }
  // Members are assigned only after every check has passed, so a throw leaves no half-built
  // object.
  object_ = std::move(object).value();
  extract_ = extract;
}

}  // namespace bit7z
