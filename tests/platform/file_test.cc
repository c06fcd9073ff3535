#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "platform/file.h"
#include "tests/platform/link_table.h"
#include "tests/support/ends_within.h"
#include "tests/support/machine_fixture.h"

namespace {

class FileTest : public korvane::testing::MachineTest {};

TEST_F(FileTest, CreateWriteSeekTruncate) {
  win::HANDLE h = win::CreateFileW(u"C:\\data\\f.bin", win::GENERIC_READ | win::GENERIC_WRITE,
                                   win::FILE_SHARE_READ, win::OPEN_ALWAYS, win::FILE_ATTRIBUTE_NORMAL);
  // The folder is missing: 3, not 2.
  EXPECT_EQ(h, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(win::CreateDirectoryW(u"C:\\data"));
  EXPECT_FALSE(win::CreateDirectoryW(u"C:\\data"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);

  h = win::CreateFileW(u"C:\\data\\f.bin", win::GENERIC_READ | win::GENERIC_WRITE,
                       win::FILE_SHARE_READ, win::OPEN_ALWAYS, win::FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  win::DWORD n = 0;
  ASSERT_TRUE(win::WriteFile(h, "0123456789", 10, &n));
  EXPECT_EQ(n, 10u);
  std::int64_t pos = 0;
  ASSERT_TRUE(win::SetFilePointerEx(h, 100, &pos, win::FILE_BEGIN));
  ASSERT_TRUE(win::SetEndOfFile(h));
  std::int64_t size = 0;
  ASSERT_TRUE(win::GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 100);
  ASSERT_TRUE(win::CloseHandle(h));

  // Reopening with OPEN_ALWAYS reports that it existed and keeps the bytes.
  h = win::CreateFileW(u"C:\\data\\f.bin", win::GENERIC_READ, 0, win::OPEN_ALWAYS, 0);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  char buf[4] = {};
  ASSERT_TRUE(win::ReadFile(h, buf, 4, &n));
  EXPECT_EQ(std::string(buf, 4), "0123");
  win::CloseHandle(h);
  EXPECT_EQ(std::filesystem::file_size(HostPath(u"C:\\data\\f.bin")), 100u);
}

TEST_F(FileTest, GrowingPastTheDiskFailsLikeAFullDisk) {
  win::HANDLE h = win::CreateFileW(u"C:\\big.bin", win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                   win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  // Far more than any test host's disk holds.
  ASSERT_TRUE(win::SetFilePointerEx(h, std::int64_t{1} << 42, nullptr, win::FILE_BEGIN));
  EXPECT_FALSE(win::SetEndOfFile(h));
  EXPECT_EQ(win::GetLastError(), win::ERROR_DISK_FULL);
  std::int64_t size = -1;
  ASSERT_TRUE(win::GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 0);
  win::CloseHandle(h);
}

TEST_F(FileTest, MissingFileCodesAndFolders) {
  EXPECT_EQ(win::CreateFileW(u"C:\\nope.txt", win::GENERIC_READ, 0, win::OPEN_EXISTING, 0),
            win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win::GetFileAttributesW(u"C:\\nope\\x"), win::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(win::GetFileAttributesW(u"C:\\"), win::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(win::CreateFileW(u"Q:\\x", win::GENERIC_READ, 0, win::OPEN_EXISTING, 0),
            win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
  // A folder is not a file.
  EXPECT_FALSE(win::DeleteFileW(u"C:\\"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
}

TEST_F(FileTest, MoveReplacesOnlyWhenAsked) {
  WriteFile(HostPath(u"C:\\a.txt"), "new");
  WriteFile(HostPath(u"C:\\b.txt"), "old");
  EXPECT_FALSE(win::MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(win::MoveFileExW(u"C:\\a.txt", u"C:\\b.txt",
                               win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_COPY_ALLOWED |
                                   win::MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(ReadFile(HostPath(u"C:\\b.txt")), "new");
  EXPECT_FALSE(std::filesystem::exists(HostPath(u"C:\\a.txt")));
}

TEST_F(FileTest, FullPathNameAndStreams) {
  char16_t buf[64];
  char16_t* part = nullptr;
  win::DWORD need = win::GetFullPathNameW(u"C:/x/../y/z.txt", 0, nullptr, nullptr);
  win::DWORD got = win::GetFullPathNameW(u"C:/x/../y/z.txt", 64, buf, &part);
  EXPECT_EQ(std::u16string(buf, got), u"C:\\y\\z.txt");
  EXPECT_EQ(need, got + 1);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(std::u16string(part), u"z.txt");

  std::FILE* f = win::_wfopen(u"C:\\s.txt", u"wb+");
  ASSERT_NE(f, nullptr);
  std::fputs("hi", f);
  std::fclose(f);
  EXPECT_EQ(ReadFile(HostPath(u"C:\\s.txt")), "hi");
  EXPECT_EQ(win::_wfopen(u"C:\\missing\\s.txt", u"rb"), nullptr);
  // A folder is not a stream, not even for reading.
  EXPECT_EQ(win::_wfsopen(u"C:\\", u"rb", 0x40), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);

  std::error_code ec;
  EXPECT_TRUE(winfs::create_directories(u"C:\\p\\q\\r", ec));
  EXPECT_TRUE(winfs::is_directory(u"C:\\p\\q"));
  EXPECT_EQ(winfs::remove_all(u"C:\\p", ec), 3u);
  EXPECT_FALSE(winfs::exists(u"C:\\p"));
}

// A link planted at a name: what each disposition does with FILE_FLAG_OPEN_REPARSE_POINT,
// for a link to a file, to a folder and to nothing. What the link names never changes.
TEST_F(FileTest, OpenReparsePointNeverGoesThroughALink) {
  namespace fs = std::filesystem;
  const std::string theirs = HostPath(u"C:\\theirs");
  const std::string name = HostPath(u"C:\\work\\f.bin");
  enum class Outcome { kRefused, kReplaced };
  struct Row {
    const char* name;
    win::DWORD disposition;
    Outcome outcome;
    win::DWORD code;  // the last error: of the failure, or 0 after a replacement
  };
  const Row rows[] = {
      {"open existing", win::OPEN_EXISTING, Outcome::kRefused, win::ERROR_STOPPED_ON_SYMLINK},
      {"truncate existing", win::TRUNCATE_EXISTING, Outcome::kRefused, win::ERROR_STOPPED_ON_SYMLINK},
      {"create new", win::CREATE_NEW, Outcome::kRefused, win::ERROR_FILE_EXISTS},
      {"create always", win::CREATE_ALWAYS, Outcome::kReplaced, win::ERROR_SUCCESS},
      {"open always", win::OPEN_ALWAYS, Outcome::kReplaced, win::ERROR_SUCCESS},
  };
  const struct {
    const char* name;
    std::string target;
  } links[] = {{"to a file", theirs + "/system.dll"}, {"to a folder", theirs}, {"to nothing", theirs + "/none"}};
  for (const auto& link : links) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(link.name) + ", " + row.name);
      fs::remove_all(theirs);
      fs::remove_all(HostPath(u"C:\\work"));
      WriteFile(theirs + "/system.dll", "theirs");
      fs::create_directories(HostPath(u"C:\\work"));
      fs::create_symlink(link.target, name);

      win::HANDLE h = win::CreateFileW(u"C:\\work\\f.bin", win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                       row.disposition,
                                       win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OPEN_REPARSE_POINT);
      EXPECT_EQ(win::GetLastError(), row.code);
      if (row.outcome == Outcome::kRefused) {
        EXPECT_EQ(h, win::INVALID_HANDLE_VALUE);
        EXPECT_TRUE(fs::is_symlink(name));
      } else {
        ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
        win::DWORD n = 0;
        EXPECT_TRUE(win::WriteFile(h, "mine", 4, &n));
        win::CloseHandle(h);
        EXPECT_FALSE(fs::is_symlink(name));
        EXPECT_EQ(ReadFile(name), "mine");
      }
      EXPECT_EQ(ReadFile(theirs + "/system.dll"), "theirs");
      EXPECT_EQ(std::distance(fs::directory_iterator(theirs), fs::directory_iterator()), 1);
    }
  }
}

// The flag changes nothing for a real file, and without it a link is followed.
TEST_F(FileTest, OpenReparsePointKeepsRealFilesAndTheDefaultFollows) {
  WriteFile(HostPath(u"C:\\work\\f.bin"), "kept");
  win::HANDLE h = win::CreateFileW(u"C:\\work\\f.bin", win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_ALWAYS,
                                   win::FILE_FLAG_OPEN_REPARSE_POINT);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  std::int64_t size = 0;
  EXPECT_TRUE(win::GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 4);
  win::CloseHandle(h);

  WriteFile(HostPath(u"C:\\theirs.txt"), "theirs");
  std::filesystem::create_symlink(HostPath(u"C:\\theirs.txt"), HostPath(u"C:\\work\\link"));
  h = win::CreateFileW(u"C:\\work\\link", win::GENERIC_READ, 0, win::OPEN_EXISTING, 0);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  char buf[6] = {};
  win::DWORD n = 0;
  EXPECT_TRUE(win::ReadFile(h, buf, 6, &n));
  EXPECT_EQ(std::string(buf, n), "theirs");
  win::CloseHandle(h);
}

// A stream over a handle: the descriptor takes the handle over; append mode writes at the
// end whatever the position; a handle that is no file's is refused and stays the caller's.
TEST_F(FileTest, StreamsOverHandles) {
  WriteFile(HostPath(u"C:\\log.txt"), "one\n");
  win::HANDLE h = win::CreateFileW(u"C:\\log.txt", win::GENERIC_WRITE, 0, win::OPEN_ALWAYS,
                                   win::FILE_FLAG_OPEN_REPARSE_POINT);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  int fd = win::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), win::_O_APPEND);
  ASSERT_GE(fd, 0);
  std::FILE* f = win::_wfdopen(fd, u"ab");
  ASSERT_NE(f, nullptr);
  std::fputs("two\n", f);
  std::fflush(f);
  EXPECT_EQ(win::_fseeki64(f, 0, SEEK_SET), 0);
  std::fputs("three\n", f);
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(ReadFile(HostPath(u"C:\\log.txt")), "one\ntwo\nthree\n");

  h = win::CreateFileW(u"C:\\log.txt", win::GENERIC_READ, 0, win::OPEN_EXISTING, 0);
  fd = win::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), win::_O_RDONLY);
  ASSERT_GE(fd, 0);
  f = win::_wfdopen(fd, u"rb");
  ASSERT_NE(f, nullptr);
  char line[8] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "one\n");
  std::fclose(f);

  EXPECT_EQ(win::_open_osfhandle(reinterpret_cast<std::intptr_t>(win::INVALID_HANDLE_VALUE), 0), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(win::_open_osfhandle(0, 0), -1);
  // A descriptor that is not open makes no stream; _close reports it too.
  EXPECT_EQ(win::_wfdopen(1 << 20, u"rb"), nullptr);
  EXPECT_EQ(win::_close(1 << 20), -1);
}

// What a path opened is told on the handle, and a pipe never holds the open up: a FIFO with
// no writer would block a plain host open for ever.
TEST_F(FileTest, FileTypeIsToldOnTheHandleAndAPipeNeverBlocksTheOpen) {
  WriteFile(HostPath(u"C:\\work\\file.bin"), "x");
  ASSERT_EQ(::mkfifo(HostPath(u"C:\\work\\fifo").c_str(), 0600), 0);
  struct Case {
    const char16_t* path;
    win::DWORD flags;
    win::DWORD type;
  } cases[] = {
      {u"C:\\work\\file.bin", 0, win::FILE_TYPE_DISK},
      {u"C:\\work", win::FILE_FLAG_BACKUP_SEMANTICS, win::FILE_TYPE_DISK},
      {u"C:\\work\\fifo", 0, win::FILE_TYPE_PIPE},
      {u"Z:\\dev\\null", 0, win::FILE_TYPE_CHAR},
  };
  for (const Case& c : cases) {
    // Bounded: an open that waits for a pipe's writer would never end.
    auto opened = std::make_shared<std::atomic<win::HANDLE>>(win::INVALID_HANDLE_VALUE);
    const std::u16string path = c.path;
    const win::DWORD flags = c.flags;
    ASSERT_TRUE(korvane::testing::EndsWithin(
        [=] { opened->store(win::CreateFileW(path, win::GENERIC_READ, 0, win::OPEN_EXISTING, flags)); },
        std::chrono::seconds(30)))
        << "the open blocked on " << (c.type == win::FILE_TYPE_PIPE ? "a pipe" : "a file");
    win::HANDLE h = opened->load();
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetFileType(h), c.type);
    // Reads are blocking again once opened: an empty pipe without a writer reads as its end.
    char byte;
    win::DWORD read = 1;
    if (c.type == win::FILE_TYPE_PIPE) {
      EXPECT_TRUE(win::ReadFile(h, &byte, 1, &read));
      EXPECT_EQ(read, 0u);
    }
    win::CloseHandle(h);
  }
  EXPECT_EQ(win::GetFileType(win::INVALID_HANDLE_VALUE), win::FILE_TYPE_UNKNOWN);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

// A file made to be deleted on close has no name from the start: nothing else opens it.
TEST_F(FileTest, DeleteOnCloseLeavesNoNameToOpen) {
  win::HANDLE h = win::CreateFileW(u"C:\\private.tmp", win::GENERIC_READ | win::GENERIC_WRITE, 0, win::CREATE_NEW,
                                   win::FILE_ATTRIBUTE_TEMPORARY | win::FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(std::filesystem::exists(HostPath(u"C:\\private.tmp")));
  win::DWORD n = 0;
  ASSERT_TRUE(win::WriteFile(h, "abc", 3, &n));
  ASSERT_TRUE(win::SetFilePointerEx(h, 0, nullptr, win::FILE_BEGIN));
  char back[3] = {};
  ASSERT_TRUE(win::ReadFile(h, back, 3, &n));
  EXPECT_EQ(std::string(back, n), "abc");
  EXPECT_EQ(win::CreateFileW(u"C:\\private.tmp", win::GENERIC_READ, 0, win::OPEN_EXISTING, 0), win::INVALID_HANDLE_VALUE);
  win::CloseHandle(h);
}

TEST_F(FileTest, ModuleFileNameIsTheExecutableOnZ) {
  char16_t buf[1024];
  win::DWORD n = win::GetModuleFileNameW(nullptr, buf, 1024);
  ASSERT_GT(n, 3u);
  std::u16string path(buf, n);
  EXPECT_EQ(path.substr(0, 3), u"Z:\\");
  EXPECT_NE(path.find(u"platform_core_test"), std::u16string::npos);
  char16_t small[4];
  EXPECT_EQ(win::GetModuleFileNameW(nullptr, small, 4), 4u);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(small), u"Z:\\");
}

}  // namespace

namespace {

class FileRuntimeTest : public korvane::testing::MachineTest {};

TEST_F(FileRuntimeTest, SeekTellAndAccessOnWidePaths) {
  WriteFile(HostPath(u"C:\\rw.bin"), "0123456789");
  std::FILE* f = win::_wfopen(u"C:\\rw.bin", u"rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(win::_fseeki64(f, 0, SEEK_END), 0);
  EXPECT_EQ(win::_ftelli64(f), 10);
  EXPECT_EQ(win::_fseeki64(f, 4, SEEK_SET), 0);
  EXPECT_EQ(std::fgetc(f), '4');
  std::fclose(f);
  EXPECT_EQ(win::_fseeki64(nullptr, 0, SEEK_SET), -1);

  EXPECT_EQ(win::_waccess(u"C:\\rw.bin", 6), 0);
  EXPECT_EQ(win::_waccess(u"C:\\missing.bin", 0), -1);
  EXPECT_EQ(errno, ENOENT);
  std::filesystem::permissions(HostPath(u"C:\\rw.bin"), std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::group_read);
  // Read-only counts as not writable, as the Windows attribute does, whoever runs the test.
  EXPECT_EQ(win::_waccess(u"C:\\rw.bin", 4), 0);
  EXPECT_EQ(win::_waccess(u"C:\\rw.bin", 6), -1);
  EXPECT_EQ(errno, EACCES);
}

// The wide-path input stream: reads and seeks like a file stream; what does not open leaves
// it failed with the code CreateFileW would give.
TEST_F(FileRuntimeTest, InputStreamOnWidePaths) {
  WriteFile(HostPath(u"C:\\in.bin"), "0123456789");
  winfs::ifstream in(u"C:\\in.bin");
  ASSERT_TRUE(in.is_open());
  char buf[4] = {};
  in.read(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  in.seekg(-2, std::ios::end);
  EXPECT_EQ(in.tellg(), 8);
  EXPECT_EQ(in.get(), '8');

  std::filesystem::create_directories(HostPath(u"C:\\folder"));
  struct Row {
    const char16_t* path;
    win::DWORD code;
  };
  for (const Row& row : {Row{u"C:\\missing.bin", win::ERROR_FILE_NOT_FOUND},
                         Row{u"C:\\no\\such.bin", win::ERROR_PATH_NOT_FOUND},
                         Row{u"Q:\\x.bin", win::ERROR_PATH_NOT_FOUND},
                         Row{u"C:\\folder", win::ERROR_ACCESS_DENIED}}) {
    SCOPED_TRACE(std::u16string(row.path).size());
    win::SetLastError(0);
    winfs::ifstream missing(row.path);
    EXPECT_FALSE(missing.is_open());
    EXPECT_TRUE(missing.fail());
    EXPECT_EQ(win::GetLastError(), row.code);
  }
}

// The no-follow stream, one mode at a time, on a file, a missing name and a link at the
// name: a link is never followed (read refused, write or append replaces it with a new file),
// and what it names stays as it was.
TEST_F(FileRuntimeTest, NoFollowStreamNeverGoesThroughALink) {
  namespace fs = std::filesystem;
  const std::string name = HostPath(u"C:\\work\\f.txt");
  const std::string theirs = HostPath(u"C:\\theirs.txt");
  enum class Was { kFile, kMissing, kLink };
  struct Row {
    const char16_t* mode;
    Was was;
    win::DWORD code;        // of a failed open; 0 when the stream opens
    const char* read;       // what the stream reads first ("" for none)
    const char* after;      // the file after writing "+" at its start (where the mode writes)
  };
  const Row rows[] = {
      {u"rb", Was::kFile, 0, "kept", "kept"},
      {u"rb", Was::kMissing, win::ERROR_FILE_NOT_FOUND, "", ""},
      {u"rb", Was::kLink, win::ERROR_STOPPED_ON_SYMLINK, "", ""},
      {u"rb+", Was::kFile, 0, "kept", "+ept"},
      {u"rb+", Was::kLink, win::ERROR_STOPPED_ON_SYMLINK, "", ""},
      {u"wb", Was::kFile, 0, "", "+"},
      {u"wb", Was::kMissing, 0, "", "+"},
      {u"wb", Was::kLink, 0, "", "+"},
      {u"wb+", Was::kLink, 0, "", "+"},
      {u"ab", Was::kFile, 0, "", "kept+"},
      {u"ab", Was::kLink, 0, "", "+"},
      {u"ab+", Was::kFile, 0, "kept", "kept+"},
      {u"xb", Was::kFile, win::ERROR_INVALID_PARAMETER, "", "kept"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mode, row.mode + std::char_traits<char16_t>::length(row.mode)) + " on " +
                 (row.was == Was::kFile ? "a file" : row.was == Was::kMissing ? "nothing" : "a link"));
    fs::remove_all(HostPath(u"C:\\work"));
    fs::create_directories(HostPath(u"C:\\work"));
    WriteFile(theirs, "theirs");
    if (row.was == Was::kFile) WriteFile(name, "kept");
    if (row.was == Was::kLink) fs::create_symlink(theirs, name);

    win::SetLastError(win::ERROR_SUCCESS);
    std::FILE* f = platform::OpenNoFollowStream(u"C:\\work\\f.txt", row.mode, win::FILE_SHARE_READ);
    if (row.code != 0) {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(win::GetLastError(), row.code);
    } else {
      ASSERT_NE(f, nullptr);
      const bool update = std::u16string_view(row.mode).find(u'+') != std::u16string_view::npos;
      char buf[8] = {};
      const std::size_t got = row.mode[0] == u'r' || update ? std::fread(buf, 1, 4, f) : 0;
      EXPECT_EQ(std::string(buf, got), row.read);
      if (row.mode[0] != u'r' || update) {
        std::fseek(f, 0, SEEK_SET);
        std::fputc('+', f);
      }
      EXPECT_EQ(std::fclose(f), 0);
      EXPECT_FALSE(fs::is_symlink(name));
    }
    if (row.was != Was::kLink || row.code == 0) {
      EXPECT_EQ(ReadFile(name), row.after);
    }
    EXPECT_EQ(ReadFile(theirs), "theirs");
  }
}

class FileLinkTest : public korvane::testing::LinkTableTest {};

// Without the redirection trust policy every link on the way is followed, and one at the
// last name as each call always did.
TEST_F(FileLinkTest, WithoutThePolicyLinksAreFollowedAsBefore) { RunTable(/*policy=*/false); }

}  // namespace
