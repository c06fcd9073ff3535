#include "installer/seven_zip_dll.h"

#include "installer/scoped_handle.h"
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

  // Read and write are every right a file has here. Whatever else is at the name (a link, a
  // second name of another file, a pipe) is replaced by the library, never written through.
  ScopedHandle file(platform::CreateOwnFile(path, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ,
                                            win::CREATE_ALWAYS));
  if (!file.ok()) return;
  win::DWORD written = 0;
  win::WriteFile(file.get(), bytes, size, &written);  // unchecked: a short file fails at load time
}
