#include "installer/seven_zip_dll.h"

#include "platform/file.h"
#include "platform/resource.h"

void WriteSevenZipLibrary(const std::u16string& work_dir) {
  const std::u16string path = work_dir + u"\\" + u"7za.dll";
  win::HMODULE module = win::GetModuleHandleW(nullptr);
  if (module == nullptr || path.empty()) return;

  win::HRSRC resource = win::FindResourceW(module, 103, u"CUSTOM");
  if (resource == nullptr) return;
  const win::DWORD size = win::SizeofResource(module, resource);
  if (size == 0) return;
  win::HGLOBAL loaded = win::LoadResource(module, resource);
  if (loaded == nullptr) return;
  const void* bytes = win::LockResource(loaded);
  if (bytes == nullptr) return;

  // Read and write are every right a file has here. A link planted at the name is replaced
  // by the library, never written through.
  win::HANDLE file = win::CreateFileW(path, win::GENERIC_READ | win::GENERIC_WRITE,
                                      win::FILE_SHARE_READ, win::CREATE_ALWAYS,
                                      win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == win::INVALID_HANDLE_VALUE) return;
  win::DWORD written = 0;
  win::WriteFile(file, bytes, size, &written);  // unchecked: a short file fails at load time
  win::CloseHandle(file);
}
