/*
 * Names and maps the 32-byte block shared by all processes of one executable. SharedIdBlockName
 * hashes the executable's path, so every process started from the same file asks for the same
 * section. SharedBlock creates or opens that section once per process, inside a function-local
 * static, and falls back to a zeroed block on the heap when mapping fails.
 */
#include "ostrel_sdk/src/report/utils/shared_id_block.h"

#include "ostrel_sdk/src/report/utils/md5_context.h"
#include "platform/file.h"
#include "platform/section.h"
#include "platform/text.h"

namespace VKMacID {

std::u16string SharedIdBlockName() {
  char16_t module[261] = {};
  const win::DWORD n = win::GetModuleFileNameW(nullptr, module, 260);
  std::uint8_t digest[16];
  std::string hex;
  // The path is converted to UTF-8 before hashing, so the name depends on the exact path text; the
  // hex digits keep the name plain ASCII.
  Md5Hex(platform::Utf16ToUtf8(std::u16string_view(module, n)), digest, hex);
  return u"VKGuid_" + platform::Utf8ToUtf16(hex);
}

SharedIdBlock& SharedBlock() {
  static SharedIdBlock* block = [] {
    // Backed by the paging file. If a section of this name already exists it is opened instead, so
    // processes share one block; a newly created section starts zero-filled.
    win::HANDLE section = win::CreateFileMappingW(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE,
                                                  0, sizeof(SharedIdBlock), SharedIdBlockName());
    void* view = section != nullptr
                     ? win::MapViewOfFile(section, win::FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedIdBlock))
                     : nullptr;
    // The view keeps the section alive; the handle is not needed any more.
    if (section != nullptr) win::CloseHandle(section);
    // The fallback block is zero-initialised and never freed, so the returned reference stays
    // valid for the life of the process.
    return view != nullptr ? static_cast<SharedIdBlock*>(view) : new SharedIdBlock{};
  }();
  return *block;
}

}  // namespace VKMacID
