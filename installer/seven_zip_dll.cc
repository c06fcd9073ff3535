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
  auto create = [&path](win::DWORD disposition) {
    return win::CreateFileW(path, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, disposition,
                            win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OPEN_REPARSE_POINT);
  };
  win::HANDLE file = create(win::CREATE_ALWAYS);
  if (file == win::INVALID_HANDLE_VALUE) return;
  // A pipe planted at the name would take the bytes, or never let the write end: it goes,
  // and the library is made as a new file in its place.
  if (win::GetFileType(file) != win::FILE_TYPE_DISK) {
    win::CloseHandle(file);
    if (!win::DeleteFileW(path)) return;
    file = create(win::CREATE_NEW);
    if (file == win::INVALID_HANDLE_VALUE) return;
  }
  win::DWORD written = 0;
  win::WriteFile(file, bytes, size, &written);  // unchecked: a short file fails at load time
  win::CloseHandle(file);
}
