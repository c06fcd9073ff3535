#include "platform/file.h"

namespace platform {
namespace {

constexpr win::DWORD kNoFollow = win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OPEN_REPARSE_POINT;

// A regular file with this one name, so nobody else's file is reached through it. Nothing
// else is: a device at the name is replaced as a pipe is, which is the event store's answer
// too (platform/sqlite_files.h).
bool IsOwnFile(win::HANDLE file) {
  if (win::GetFileType(file) != win::FILE_TYPE_DISK) return false;
  win::BY_HANDLE_FILE_INFORMATION info;
  if (!win::GetFileInformationByHandle(file, &info)) return false;
  constexpr win::DWORD kNotAFile = win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT;
  return (info.dwFileAttributes & kNotAFile) == 0 && info.nNumberOfLinks == 1;
}

}  // namespace

win::HANDLE CreateOwnFile(std::u16string_view path, win::DWORD desired_access, win::DWORD share_mode,
                          win::DWORD creation_disposition) {
  using win::INVALID_HANDLE_VALUE;
  const win::DWORD disposition = creation_disposition;
  if (disposition == win::CREATE_NEW) return win::CreateFileW(path, desired_access, share_mode, disposition, kNoFollow);
  const bool creates = disposition == win::CREATE_ALWAYS || disposition == win::OPEN_ALWAYS;
  const bool empties = disposition == win::CREATE_ALWAYS || disposition == win::TRUNCATE_EXISTING;
  if (!creates && disposition != win::OPEN_EXISTING && disposition != win::TRUNCATE_EXISTING) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Another process may put something at the name again between the removal and the new
  // file; each round judges afresh, and a name that keeps being taken fails the open.
  for (int round = 0; round < 3; ++round) {
    // Nothing is emptied before the handle shows what it opened.
    win::HANDLE file =
        win::CreateFileW(path, desired_access, share_mode, creates ? win::OPEN_ALWAYS : win::OPEN_EXISTING, kNoFollow);
    const win::DWORD opened = win::GetLastError();
    if (file == INVALID_HANDLE_VALUE) {
      // A pipe with no reader or a socket refuses a writer; a query handle still tells.
      file = win::CreateFileW(path, 0, share_mode, win::OPEN_EXISTING, kNoFollow);
      const bool foreign = file != INVALID_HANDLE_VALUE && !IsOwnFile(file);
      if (file != INVALID_HANDLE_VALUE) win::CloseHandle(file);
      if (!foreign) {
        win::SetLastError(opened);
        return INVALID_HANDLE_VALUE;
      }
    } else if (IsOwnFile(file)) {
      const bool existed = !creates || opened == win::ERROR_ALREADY_EXISTS;
      if (empties && existed &&
          !(win::SetFilePointerEx(file, 0, nullptr, win::FILE_BEGIN) && win::SetEndOfFile(file))) {
        const win::DWORD code = win::GetLastError();
        win::CloseHandle(file);
        win::SetLastError(code);
        return INVALID_HANDLE_VALUE;
      }
      win::SetLastError(creates && existed ? win::ERROR_ALREADY_EXISTS : win::ERROR_SUCCESS);
      return file;
    } else {
      win::CloseHandle(file);
    }
    if (!creates) {
      win::SetLastError(win::ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // Replaced as a link at the name is: the name goes, never what it names, and the file
    // made in its place is new.
    if (!win::DeleteFileW(path) && win::GetLastError() != win::ERROR_FILE_NOT_FOUND) return INVALID_HANDLE_VALUE;
    file = win::CreateFileW(path, desired_access, share_mode, win::CREATE_NEW, kNoFollow);
    if (file != INVALID_HANDLE_VALUE) {
      win::SetLastError(win::ERROR_SUCCESS);
      return file;
    }
    if (win::GetLastError() != win::ERROR_FILE_EXISTS) return INVALID_HANDLE_VALUE;
  }
  win::SetLastError(win::ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

}  // namespace platform
