/*
 * Implements RunTable. For each of three link places and each call in kCalls, it plants a fresh
 * link into the System32 host folder, runs the call, reduces its result to one Win32 code (0
 * meaning success), and compares that code with the row's expectation for the given policy. Under
 * the policy it also snapshots the tree behind the link before the call and compares it after, so
 * a refused call must leave it unchanged.
 */
#include "tests/platform/link_table.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "tests/support/seven_zip_archives.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;
using win::DWORD;

// Both names lie below C:\a\b, so a link can stand in for C:\a, for C:\a\b or for the name itself;
// the same names exist behind the link as outside/b/name and outside/b/dir.
constexpr const char16_t* kFile = u"C:\\a\\b\\name";
constexpr const char16_t* kDir = u"C:\\a\\b\\dir";
// The code every link on the way gets under the policy.
constexpr DWORD kLinkRefused = win::ERROR_UNTRUSTED_MOUNT_POINT;
// A failure that left no code: never what a row expects.
constexpr DWORD kNoCode = 0xFFFFFFFF;

// Returns 0 on success, otherwise the last error. A failure whose last error is still 0 becomes
// kNoCode, so it can never match a row that expects success.
DWORD Outcome(bool ok) {
  if (ok) return win::ERROR_SUCCESS;
  const DWORD code = win::GetLastError();
  return code == win::ERROR_SUCCESS ? kNoCode : code;
}

// No sharing is requested. The code is read before CloseHandle so that closing cannot change it,
// and the handle is closed at once so the next row can remove the tree.
DWORD Opens(std::u16string_view path, DWORD access, DWORD disposition, DWORD flags) {
  win::HANDLE h = win::CreateFileW(path, access, 0, disposition, flags);
  const DWORD code = Outcome(h != win::INVALID_HANDLE_VALUE);
  if (h != win::INVALID_HANDLE_VALUE) win::CloseHandle(h);
  return code;
}

DWORD StreamOpens(std::u16string_view path, std::u16string_view mode) {
  std::FILE* f = win::_wfopen(path, mode);
  const DWORD code = Outcome(f != nullptr);
  if (f != nullptr) std::fclose(f);
  return code;
}

// The error_code's value is compared against the same Win32 codes as the other rows.
DWORD FromEc(const std::error_code& ec) { return static_cast<DWORD>(ec.value()); }

struct Call {
  const char* name;
  std::function<DWORD()> run;
  DWORD followed_on_the_way;  // without the policy
  DWORD followed_at_last;     // without the policy, a link at the last name
  DWORD refused_at_last;      // with it; on the way it is always 448
};

// The rows expecting 0 at the last name under the policy act on the name itself instead of
// following it: delete, move from or onto, create with the reparse flag, and remove. An
// existing-open with the reparse flag stops on the link whether or not the policy is set.
const Call kCalls[] = {
    {"CreateFileW OPEN_EXISTING", [] { return Opens(kFile, win::GENERIC_READ, win::OPEN_EXISTING, 0); }, 0, 0,
     kLinkRefused},
    {"CreateFileW CREATE_ALWAYS", [] { return Opens(kFile, win::GENERIC_WRITE, win::CREATE_ALWAYS, 0); }, 0, 0,
     kLinkRefused},
    {"CreateFileW OPEN_EXISTING, reparse point",
     [] { return Opens(kFile, win::GENERIC_READ, win::OPEN_EXISTING, win::FILE_FLAG_OPEN_REPARSE_POINT); }, 0,
     win::ERROR_STOPPED_ON_SYMLINK, win::ERROR_STOPPED_ON_SYMLINK},
    {"CreateFileW CREATE_ALWAYS, reparse point",
     [] { return Opens(kFile, win::GENERIC_WRITE, win::CREATE_ALWAYS, win::FILE_FLAG_OPEN_REPARSE_POINT); }, 0, 0, 0},
    {"CreateFileW a folder", [] { return Opens(kDir, 0, win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS); }, 0, 0,
     kLinkRefused},
    {"GetFileAttributesW", [] { return Outcome(win::GetFileAttributesW(kFile) != win::INVALID_FILE_ATTRIBUTES); }, 0,
     0, kLinkRefused},
    {"DeleteFileW", [] { return Outcome(win::DeleteFileW(kFile)); }, 0, 0, 0},
    {"MoveFileExW from", [] { return Outcome(win::MoveFileExW(kFile, u"C:\\a\\b\\moved", 0)); }, 0, 0, 0},
    {"MoveFileExW onto",
     [] { return Outcome(win::MoveFileExW(u"C:\\mine.txt", kFile, win::MOVEFILE_REPLACE_EXISTING)); }, 0, 0, 0},
    {"CreateDirectoryW below", [] { return Outcome(win::CreateDirectoryW(std::u16string(kDir) + u"\\new")); }, 0, 0,
     kLinkRefused},
    {"CreateDirectoryW at the name", [] { return Outcome(win::CreateDirectoryW(kDir)); },
     win::ERROR_ALREADY_EXISTS, win::ERROR_ALREADY_EXISTS, win::ERROR_ALREADY_EXISTS},
    {"SetCurrentDirectoryW", [] { return Outcome(win::SetCurrentDirectoryW(kDir)); }, 0, 0, kLinkRefused},
    {"_wfopen rb", [] { return StreamOpens(kFile, u"rb"); }, 0, 0, kLinkRefused},
    {"_wfsopen ab", [] {
       // Share flag 0, and the code is taken before fclose, as in StreamOpens.
       std::FILE* f = win::_wfsopen(kFile, u"ab", 0);
       const DWORD code = Outcome(f != nullptr);
       if (f != nullptr) std::fclose(f);
       return code;
     }, 0, 0, kLinkRefused},
    {"_wfopen wb", [] { return StreamOpens(kFile, u"wb"); }, 0, 0, kLinkRefused},
    {"_waccess", [] { return Outcome(win::_waccess(kFile, 6) == 0); }, 0, 0, kLinkRefused},
    {"winfs::exists", [] { return Outcome(winfs::exists(kFile)); }, 0, 0, kLinkRefused},
    {"winfs::is_regular_file", [] { return Outcome(winfs::is_regular_file(kFile)); }, 0, 0, kLinkRefused},
    {"winfs::is_directory", [] { return Outcome(winfs::is_directory(kDir)); }, 0, 0, kLinkRefused},
    {"winfs::create_directories", [] {
       std::error_code ec;
       return winfs::create_directories(std::u16string(kDir) + u"\\x\\y", ec) ? 0 : FromEc(ec);
     }, 0, 0, kLinkRefused},
    {"winfs::remove", [] {
       std::error_code ec;
       // false with no error code means nothing was removed and no code was left, which maps to
       // kNoCode.
       return winfs::remove(kFile, ec) ? 0 : ec ? FromEc(ec) : kNoCode;
     }, 0, 0, 0},
    {"winfs::file_size", [] {
       std::error_code ec;
       // 11 is the length of "system file", the text planted behind the link; any other size
       // counts as a failure.
       return winfs::file_size(kFile, ec) == 11 ? 0 : ec ? FromEc(ec) : kNoCode;
     }, 0, 0, kLinkRefused},
    {"winfs::ifstream", [] {
       winfs::ifstream in(kFile);
       return Outcome(in.is_open());
     }, 0, 0, kLinkRefused},
};

enum class At { kFirstFolder, kSecondFolder, kLastName };

}  // namespace

void LinkTableTest::RunTable(bool policy) {
  const std::string outside = HostPath(u"C:\\Windows\\System32");
  const std::string a = HostPath(u"C:\\a");
  // The SetCurrentDirectoryW row moves the process, so the start folder is restored after every
  // call.
  const fs::path started_in = fs::current_path();
  const struct {
    const char* name;
    At at;
  } places[] = {{"first folder", At::kFirstFolder}, {"second folder", At::kSecondFolder}, {"last name", At::kLastName}};
  for (const auto& place : places) {
    for (const Call& call : kCalls) {
      SCOPED_TRACE(std::string(place.name) + " is a link; " + call.name);
      // Both trees are rebuilt for every call, so a row that deleted or moved something behind the
      // link cannot change the next row's outcome.
      fs::remove_all(a);
      fs::remove_all(outside);
      WriteFile(outside + "/b/name", "system file");
      WriteFile(outside + "/b/dir/keep", "system file");
      // The source that the MoveFileExW onto row moves over kFile.
      WriteFile(HostPath(u"C:\\mine.txt"), "mine");
      switch (place.at) {
        case At::kFirstFolder:
          // C:\a itself becomes the link, so C:\a\b resolves to outside/b.
          fs::create_directory_symlink(outside, a);
          break;
        case At::kSecondFolder:
          fs::create_directories(a);
          fs::create_directory_symlink(outside + "/b", a + "/b");
          break;
        case At::kLastName:
          fs::create_directories(a + "/b");
          // Both last names become links, so calls on kFile and on kDir each meet a link at their
          // final name.
          fs::create_symlink(outside + "/b/name", a + "/b/name");
          fs::create_directory_symlink(outside + "/b/dir", a + "/b/dir");
          break;
      }
      const Tree behind = SnapshotTree(outside);
      // Cleared so that a code left by the setup cannot pass for the call's own.
      win::SetLastError(win::ERROR_SUCCESS);
      const DWORD code = call.run();
      fs::current_path(started_in);
      const bool last = place.at == At::kLastName;
      if (policy) {
        // Anywhere but the last name, every call must be refused with the same code, whichever
        // call it is.
        EXPECT_EQ(code, last ? call.refused_at_last : kLinkRefused);
        EXPECT_EQ(TreeDifferences(behind, SnapshotTree(outside)), std::vector<std::string>{});
      } else {
        // No tree check here: a followed call may change what is behind the link, as DeleteFileW
        // removes outside/b/name.
        EXPECT_EQ(code, last ? call.followed_at_last : call.followed_on_the_way);
      }
    }
  }
}

}  // namespace korvane::testing
