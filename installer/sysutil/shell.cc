/*
 * Starts programs through the shell and writes the install flow's registry entries with the string
 * writer. ShellOpen calls ShellExecuteExW on the calling thread and, when asked to wait, blocks on
 * the process handle. ShellOpenForUser hands the launch to the platform's per-user call and logs a
 * missing session once per process. BuildCommandLine turns an option map into text for the setup
 * programs. Each registration function attempts every value in turn and ANDs the results.
 */
#include "installer/sysutil/shell.h"

#include <atomic>

#include "installer/logger.h"
#include "installer/sysutil/registry.h"
#include "installer/sysutil/system.h"
#include "platform/shell.h"
#include "platform/wait.h"

namespace sysutil {

std::uint32_t ShellOpen(const std::u16string& file, const std::u16string& parameters, bool wait,
                        const std::u16string& directory) {
  win::SHELLEXECUTEINFOW info;
  // The process handle is requested only with wait, because only then is it used and closed here.
  info.fMask = win::SEE_MASK_FLAG_NO_UI | (wait ? win::SEE_MASK_NOCLOSEPROCESS : 0);
  info.hwnd = nullptr;
  info.lpVerb = u"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = directory.c_str();  // an empty text, never absent
  info.nShow = win::SW_SHOWNORMAL;
  // A failed launch returns the thread's last error code, for example 2 for a missing file.
  if (!win::ShellExecuteExW(&info)) return win::GetLastError();
  // A launch that succeeds without a process handle counts as started and returns 0 without
  // waiting. This happens, for instance, when the file is handed to a program that is already
  // running.
  if (info.hProcess == nullptr) return 0;
  // The wait has no time-out, so a program that never exits blocks the caller forever.
  win::WaitForSingleObject(info.hProcess, win::INFINITE);
  win::DWORD exit_code = 0;
  // A failed read must not pass for a clean exit.
  std::uint32_t result = win::GetExitCodeProcess(info.hProcess, &exit_code) ? exit_code
                                                                            : win::GetLastError();
  win::CloseHandle(info.hProcess);
  return result;
}

std::uint32_t ShellOpenForUser(const std::u16string& file, const std::u16string& parameters,
                               const std::u16string& directory) {
  const win::DWORD code = platform::ShellExecuteForUser(file.c_str(), parameters.c_str(), directory.c_str());
  // This flag is shared by the whole process. exchange sets it and returns the old value in one
  // step, so only the first caller that meets a missing session logs, even when calls run at the
  // same time.
  static std::atomic<bool> told{false};
  if (code == win::ERROR_NO_SUCH_LOGON_SESSION && !told.exchange(true)) {
    Logger::Instance().Log("no desktop session of the user to start {} in; nothing started for the user this run",
                           "sysutil::ShellOpenForUser", WideToUtf8(file));
  }
  return code;
}

std::u16string BuildCommandLine(const std::map<std::string, std::string>& options) {
  std::string text;
  for (const auto& [name, value] : options) {
    // Example: {"a": "1", "b": ""} gives "--a \"1\" --b ". The map orders the names, and every
    // option ends with a space.
    text += "--" + name + " ";
    if (!value.empty()) text += "\"" + value + "\" ";
  }
  return Utf8ToWide(text);
}

bool WriteUninstallEntry(const std::u16string& entry, const std::u16string& uninstaller,
                         const std::u16string& icon, const std::u16string& display_name,
                         const std::u16string& display_version, const std::u16string& publisher) {
  const std::u16string key = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + entry;
  const win::HKEY root = win::HKEY_LOCAL_MACHINE;
  bool ok = WriteRegString(root, key, u"DisplayIcon", icon);
  // The write comes first in each expression, so an earlier failure does not short-circuit it
  // away.
  ok = WriteRegString(root, key, u"DisplayName", display_name) && ok;
  ok = WriteRegString(root, key, u"DisplayVersion", display_version) && ok;
  ok = WriteRegString(root, key, u"Publisher", publisher) && ok;
  ok = WriteRegString(root, key, u"UninstallString", uninstaller) && ok;
  return ok;
}

bool RegisterUrlProtocol(const std::u16string& scheme, const std::u16string& description,
                         const std::u16string& launcher) {
  const win::HKEY root = win::HKEY_CLASSES_ROOT;
  const std::u16string shell = scheme + u"\\shell";
  const std::u16string open = shell + u"\\open";
  bool ok = WriteRegString(root, scheme, u"", description);
  ok = WriteRegString(root, scheme, u"URL Protocol", launcher) && ok;
  ok = WriteRegString(root, scheme + u"\\DefaultIcon", u"", launcher + u",1") && ok;
  // An empty name with empty data only makes sure the shell and shell\open keys exist.
  ok = WriteRegString(root, shell, u"", u"") && ok;
  ok = WriteRegString(root, open, u"", u"") && ok;
  ok = WriteRegString(root, open + u"\\command", u"", u"\"" + launcher + u"\" \"%1\"") && ok;
  return ok;
}

}  // namespace sysutil
