#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/file.h"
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

}  // namespace
