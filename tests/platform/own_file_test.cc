// What a program writes in a folder others may write is its own file: CreateOwnFile keeps a
// regular file with one name, and replaces (or, opening an existing file, refuses) anything
// else another user may put at the name, without writing, emptying or waiting on it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/file.h"
#include "tests/support/ends_within.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/planted_file.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::IsOwnFile;
using korvane::testing::Planted;
using korvane::testing::PlantedFile;

constexpr char16_t kName[] = u"C:\\w\\f";
constexpr win::DWORD kReadWrite = win::GENERIC_READ | win::GENERIC_WRITE;
constexpr win::DWORD kShareAll = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE;

class OwnFileTest : public korvane::testing::MachineTest {
 protected:
  std::string Name() { return HostPath(kName); }
  std::string Other() { return HostPath(u"C:\\Windows\\System32\\system.dll"); }

  // The open, bounded: a write open that waited on a pipe would never come back. The handle
  // and the last error come back through `out`.
  struct Opened {
    win::HANDLE handle = win::INVALID_HANDLE_VALUE;
    win::DWORD code = 0;
  };
  Opened OpenWithin(win::DWORD access, win::DWORD disposition) {
    auto out = std::make_shared<Opened>();
    const std::u16string name = kName;
    korvane::testing::EndsWithinOrExit(
        [out, name, access, disposition] {
          out->handle = platform::CreateOwnFile(name, access, kShareAll, disposition);
          out->code = win::GetLastError();
        },
        std::chrono::seconds(30), "the open never ended");
    return *out;
  }

  static bool Write(win::HANDLE h, const std::string& text) {
    win::DWORD written = 0;
    return win::WriteFile(h, text.data(), static_cast<win::DWORD>(text.size()), &written) &&
           written == text.size();
  }
};

// The program's own file is used as it is: emptied for CREATE_ALWAYS, kept for OPEN_ALWAYS
// and OPEN_EXISTING (a download resumed), with the last error CreateFileW gives.
TEST_F(OwnFileTest, OwnFileIsUsedAsItIs) {
  struct Row {
    win::DWORD disposition;
    bool exists;
    std::string after;  // the file's bytes after "+" was written at its start
    win::DWORD code;
  } rows[] = {
      {win::CREATE_ALWAYS, true, "+", win::ERROR_ALREADY_EXISTS},
      {win::OPEN_ALWAYS, true, "+arlier", win::ERROR_ALREADY_EXISTS},
      {win::OPEN_EXISTING, true, "+arlier", win::ERROR_SUCCESS},
      {win::TRUNCATE_EXISTING, true, "+", win::ERROR_SUCCESS},
      {win::CREATE_ALWAYS, false, "+", win::ERROR_SUCCESS},
      {win::OPEN_ALWAYS, false, "+", win::ERROR_SUCCESS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "disposition " << row.disposition << (row.exists ? ", file there" : ""));
    fs::remove_all(HostPath(u"C:\\w"));
    fs::create_directories(HostPath(u"C:\\w"));
    if (row.exists) WriteFile(Name(), "earlier");
    const Opened opened = OpenWithin(kReadWrite, row.disposition);
    ASSERT_NE(opened.handle, win::INVALID_HANDLE_VALUE) << opened.code;
    EXPECT_EQ(opened.code, row.code);
    EXPECT_TRUE(Write(opened.handle, "+"));
    win::CloseHandle(opened.handle);
    EXPECT_EQ(ReadFile(Name()), row.after);
    EXPECT_TRUE(IsOwnFile(Name()));
  }
}

// Another user's hard link, full pipe or socket at the name: for CREATE_ALWAYS and
// OPEN_ALWAYS the name gets a new file of the program's own, the last error saying it is new;
// for OPEN_EXISTING the open is refused and the name stays. Nothing waits, and the hard
// link's other file keeps its bytes and time.
TEST_F(OwnFileTest, AnythingElseAtTheNameIsReplacedNeverWrittenOrWaitedOn) {
  const Planted kinds[] = {Planted::kHardLink, Planted::kFullPipe, Planted::kSocket};
  const win::DWORD accesses[] = {win::GENERIC_WRITE, kReadWrite};
  for (const Planted kind : kinds) {
    for (const win::DWORD access : accesses) {
      for (const win::DWORD disposition : {win::CREATE_ALWAYS, win::OPEN_ALWAYS, win::OPEN_EXISTING}) {
        SCOPED_TRACE(testing::Message() << korvane::testing::PlantedName(kind) << ", access " << std::hex << access
                                        << std::dec << ", disposition " << disposition);
        fs::remove_all(HostPath(u"C:\\w"));
        PlantedFile planted(kind, Name(), Other());
        ASSERT_TRUE(planted.ok()) << planted.error();
        struct stat before;
        ASSERT_EQ(::lstat(Name().c_str(), &before), 0);

        const Opened opened = OpenWithin(access, disposition);
        if (disposition == win::OPEN_EXISTING) {
          EXPECT_EQ(opened.handle, win::INVALID_HANDLE_VALUE);
          EXPECT_EQ(opened.code, win::ERROR_ACCESS_DENIED);
          struct stat after;
          EXPECT_EQ(::lstat(Name().c_str(), &after), 0);
          EXPECT_EQ(after.st_ino, before.st_ino);
        } else {
          ASSERT_NE(opened.handle, win::INVALID_HANDLE_VALUE) << opened.code;
          EXPECT_EQ(opened.code, win::ERROR_SUCCESS);
          // Before the write: a write into the planted pipe would never end.
          ASSERT_TRUE(IsOwnFile(Name()));
          EXPECT_TRUE(Write(opened.handle, "own"));
          win::CloseHandle(opened.handle);
          EXPECT_TRUE(IsOwnFile(Name()));
          EXPECT_EQ(ReadFile(Name()), "own");
        }
        EXPECT_TRUE(planted.Untouched());
      }
    }
  }
}

// A device at the name is nobody's own file either, as the event store's rule says too: it is
// replaced as a pipe is, or refused for an existing file, and never written. The device is the
// full one, so a write that reached it would fail.
TEST_F(OwnFileTest, ADeviceAtTheNameIsReplacedNeverWritten) {
  const win::DWORD accesses[] = {win::GENERIC_WRITE, kReadWrite};
  const win::DWORD dispositions[] = {win::CREATE_ALWAYS, win::OPEN_ALWAYS, win::OPEN_EXISTING,
                                     win::TRUNCATE_EXISTING};
  for (const win::DWORD access : accesses) {
    for (const win::DWORD disposition : dispositions) {
      SCOPED_TRACE(testing::Message() << "access " << std::hex << access << std::dec << ", disposition "
                                      << disposition);
      fs::remove_all(HostPath(u"C:\\w"));
      fs::create_directories(HostPath(u"C:\\w"));
      if (::mknod(Name().c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        ASSERT_EQ(errno, EPERM);
        GTEST_SKIP() << "making a device is refused here (no CAP_MKNOD)";
      }

      const Opened opened = OpenWithin(access, disposition);
      struct stat after;
      ASSERT_EQ(::lstat(Name().c_str(), &after), 0);
      if (disposition == win::OPEN_EXISTING || disposition == win::TRUNCATE_EXISTING) {
        EXPECT_EQ(opened.handle, win::INVALID_HANDLE_VALUE);
        EXPECT_EQ(opened.code, win::ERROR_ACCESS_DENIED);
        EXPECT_TRUE(S_ISCHR(after.st_mode));
        if (opened.handle != win::INVALID_HANDLE_VALUE) win::CloseHandle(opened.handle);
      } else {
        ASSERT_NE(opened.handle, win::INVALID_HANDLE_VALUE) << opened.code;
        EXPECT_EQ(opened.code, win::ERROR_SUCCESS);
        const bool own = IsOwnFile(Name());
        EXPECT_TRUE(own);
        EXPECT_TRUE(Write(opened.handle, "own"));
        win::CloseHandle(opened.handle);
        // (A device would never end.)
        if (own) {
          EXPECT_EQ(ReadFile(Name()), "own");
        }
      }
    }
  }
}

// The write modes of the stream go the same way; reading changes nothing and is left as it is.
TEST_F(OwnFileTest, StreamsThatWriteAreOwnFilesToo) {
  for (const char16_t* mode : {u"wb", u"ab", u"wb+", u"ab+"}) {
    SCOPED_TRACE(std::string(mode, mode + std::char_traits<char16_t>::length(mode)));
    fs::remove_all(HostPath(u"C:\\w"));
    PlantedFile planted(Planted::kHardLink, Name(), Other());
    ASSERT_TRUE(planted.ok()) << planted.error();
    std::FILE* stream = platform::OpenNoFollowStream(kName, mode, kShareAll);
    ASSERT_NE(stream, nullptr) << win::GetLastError();
    EXPECT_EQ(std::fputs("own", stream), 1);
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_TRUE(IsOwnFile(Name()));
    EXPECT_EQ(ReadFile(Name()), "own");
    EXPECT_TRUE(planted.Untouched());
  }
  // "rb+" opens an existing file: a hard link there is refused and stays.
  fs::remove_all(HostPath(u"C:\\w"));
  PlantedFile planted(Planted::kHardLink, Name(), Other());
  ASSERT_TRUE(planted.ok()) << planted.error();
  EXPECT_EQ(platform::OpenNoFollowStream(kName, u"rb+", kShareAll), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(fs::hard_link_count(Name()), 2u);
  EXPECT_TRUE(planted.Untouched());
}

// The handle tells how many names its file has, and which file it is.
TEST_F(OwnFileTest, FileInformationCountsTheNames) {
  WriteFile(HostPath(u"C:\\w\\a"), "12345");
  auto info_of = [](const char16_t* path) {
    win::BY_HANDLE_FILE_INFORMATION info;
    win::HANDLE h = win::CreateFileW(path, win::GENERIC_READ, kShareAll, win::OPEN_EXISTING, 0);
    EXPECT_NE(h, win::INVALID_HANDLE_VALUE);
    EXPECT_TRUE(win::GetFileInformationByHandle(h, &info));
    win::CloseHandle(h);
    return info;
  };
  win::BY_HANDLE_FILE_INFORMATION one = info_of(u"C:\\w\\a");
  EXPECT_EQ(one.nNumberOfLinks, 1u);
  EXPECT_EQ(one.nFileSizeLow, 5u);
  EXPECT_EQ(one.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY, 0u);
  fs::create_hard_link(HostPath(u"C:\\w\\a"), HostPath(u"C:\\w\\b"));
  win::BY_HANDLE_FILE_INFORMATION a = info_of(u"C:\\w\\a");
  win::BY_HANDLE_FILE_INFORMATION b = info_of(u"C:\\w\\b");
  EXPECT_EQ(a.nNumberOfLinks, 2u);
  EXPECT_EQ(b.nNumberOfLinks, 2u);
  EXPECT_EQ(a.nFileIndexLow, b.nFileIndexLow);
  EXPECT_EQ(a.nFileIndexHigh, b.nFileIndexHigh);
  EXPECT_EQ(a.dwVolumeSerialNumber, b.dwVolumeSerialNumber);
  EXPECT_FALSE(win::GetFileInformationByHandle(win::INVALID_HANDLE_VALUE, &a));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

}  // namespace
