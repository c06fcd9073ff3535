/*
 * Tests tessel's file helpers on the emulated Windows machine: absolute-path rules, directory
 * creation with normalised separators and prefixes, fixed-size file creation and size queries, and
 * refusal to open through a symlink at a file's name. It also covers the text helpers for case,
 * parent directory and UTF-8/UTF-16 conversion. Most tests are driven by rows of input and
 * expected result, each traced by its input. The code under test takes Windows paths, and HostPath
 * maps them to host paths for the checks.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/path.h"
#include "platform/text.h"
#include "tessel/file_util.h"
#include "tests/support/machine_fixture.h"

namespace {

class FileUtilTest : public korvane::testing::MachineTest {};

TEST_F(FileUtilTest, AbsolutePathRules) {
  // Relative inputs resolve against the emulated current directory, so the expected value is built
  // from it.
  std::string cwd = platform::Utf16ToUtf8(platform::CurrentWindowsDirectory());
  struct Row {
    std::string in;
    bool ok;
    std::string out;
  };
  // A trailing separator with no file name, any of ? : | * or a quote in the name, and the empty
  // string are refused; '..' is resolved and forward slashes become backslashes.
  const Row rows[] = {
      {"dl/sub/a.7z", true, cwd + "\\dl\\sub\\a.7z"},
      {"C:/x/../y/a b.7z", true, "C:\\y\\a b.7z"},
      {"C:\\cache\\a.7z", true, "C:\\cache\\a.7z"},
      {"C:\\cache\\", false, ""},
      {"C:/cache/", false, ""},
      {"C:\\cache\\a?.7z", false, ""},
      {"C:\\cache\\a:b", false, ""},
      {"C:\\cache\\a|b", false, ""},
      {"C:\\cache\\a*b", false, ""},
      {"C:\\cache\\\"a\"", false, ""},
      {"", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    // A refused path must leave out as it was, hence the sentinel.
    std::string out = "unchanged";
    EXPECT_EQ(tessel::GetAbsolutePath(row.in, out), row.ok);
    EXPECT_EQ(out, row.ok ? row.out : "unchanged");
  }
}

TEST_F(FileUtilTest, CreateDirectoriesNormalisesPrefixesAndSeparators) {
  struct Row {
    std::string in;
    bool ok;
    std::u16string made;
  };
  // A regular file at C:\file makes the last row fail, because no directory can be created below a
  // file.
  WriteFile(HostPath(u"C:\\file"), "x");
  const Row rows[] = {
      {"\\\\?\\C:\\long\\a", true, u"C:\\long\\a"},
      {"C:\\\\doubled\\\\\\b", true, u"C:\\doubled\\b"},
      {"C:/mixed\\c", true, u"C:\\mixed\\c"},
      {"C:\\long\\a", true, u"C:\\long\\a"},  // exists already
      {"", true, u""},
      {"C:\\file\\below", false, u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(tessel::CreateDirectories(row.in), row.ok);
    // Rows that make nothing, the empty path and the refused one, skip the directory check.
    if (!row.made.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(HostPath(row.made)));
    }
  }
}

TEST_F(FileUtilTest, FixedSizeFileKeepsCutsAndGrows) {
  struct Row {
    std::int64_t size;
    std::string expect;
  };
  // Growing pads the file with zero bytes, shrinking truncates it, and size 0 empties it.
  const Row rows[] = {
      {100, "0123456789" + std::string(90, '\0')},
      {4, "0123"},
      {0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    // Rewritten for each row, so every size starts from the same ten bytes.
    WriteFile(HostPath(u"C:\\f\\ten.bin"), "0123456789");
    EXPECT_TRUE(tessel::CreateFixedSizeFile("C:\\f\\ten.bin", row.size));
    EXPECT_EQ(ReadFile(HostPath(u"C:\\f\\ten.bin")), row.expect);
    EXPECT_EQ(tessel::QueryFileSize("C:\\f\\ten.bin"), row.size);
  }
  // Missing parent directories are created; a drive that does not exist fails, and QueryFileSize
  // gives -1 for a missing file.
  EXPECT_TRUE(tessel::CreateFixedSizeFile("C:\\new\\deep\\n.bin", 3));
  EXPECT_EQ(ReadFile(HostPath(u"C:\\new\\deep\\n.bin")), std::string(3, '\0'));
  EXPECT_FALSE(tessel::CreateFixedSizeFile("Q:\\nodrive\\n.bin", 3));
  EXPECT_EQ(tessel::QueryFileSize("C:\\missing.bin"), -1);
}

// The downloader's files never go through a link at their name: a writer replaces the link
// with a file of its own, a reader of an existing file fails; the link's target never changes.
TEST_F(FileUtilTest, LinksAtTheNameAreReplacedOrRefusedNeverFollowed) {
  namespace fs = std::filesystem;
  const std::string theirs = HostPath(u"C:\\Windows\\System32\\system.dll");
  const std::string name = HostPath(u"C:\\cache\\a.7z.tessel");
  struct Row {
    const char* name;
    std::function<bool()> open;  // true when it opened (and wrote "mine" where it could)
    bool replaced;
  };
  // Builds a row's opener for one fopen mode; the writing modes put four bytes, so a replaced name
  // ends up 4 bytes long.
  auto stream = [](const char* mode, bool write) {
    return [mode, write] {
      std::FILE* f = tessel::OpenFileUtf8("C:\\cache\\a.7z.tessel", mode);
      if (f == nullptr) return false;
      if (write) std::fputs("mine", f);
      std::fclose(f);
      return true;
    };
  };
  // Read modes, rb+ included, must refuse the link and leave it in place; creating modes and
  // CreateFixedSizeFile replace it with a regular file.
  const Row rows[] = {
      {"rb", stream("rb", false), false},
      {"rb+", stream("rb+", true), false},
      {"wb", stream("wb", true), true},
      {"wb+", stream("wb+", true), true},
      {"ab", stream("ab", true), true},
      {"fixed size", [] { return tessel::CreateFixedSizeFile("C:\\cache\\a.7z.tessel", 4); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh cache folder, with the link pointing at a file rewritten to
    // hold 'theirs'.
    fs::remove_all(HostPath(u"C:\\cache"));
    WriteFile(theirs, "theirs");
    fs::create_directories(HostPath(u"C:\\cache"));
    fs::create_symlink(theirs, name);
    EXPECT_EQ(row.open(), row.replaced);
    EXPECT_EQ(fs::is_symlink(name), !row.replaced);
    if (row.replaced) {
      EXPECT_EQ(fs::file_size(name), 4u);
    }
    // Whatever the mode, the link's target keeps its content.
    EXPECT_EQ(ReadFile(theirs), "theirs");
  }
  // After the last row the name is a regular 4-byte file; once it is a link again, QueryFileSize
  // gives -1, as for a missing file.
  EXPECT_EQ(tessel::QueryFileSize("C:\\cache\\a.7z.tessel"), 4);
  fs::remove(name);
  fs::create_symlink(theirs, name);
  EXPECT_EQ(tessel::QueryFileSize("C:\\cache\\a.7z.tessel"), -1);
}

TEST(FileUtilText, CaseParentAndConversions) {
  // Only ASCII letters are lowered; the multibyte UTF-8 sequence passes through byte for byte.
  EXPECT_EQ(tessel::ToLowerAscii("AbC\xC3\x89Z"), "abc\xC3\x89z");
  struct Row {
    std::string in, parent;
  };
  // Only a backslash separates: a name without one, one with forward slashes, and a file at the
  // root all give an empty parent.
  for (const Row& row : {Row{"C:\\a\\b.7z", "C:\\a"}, Row{"b.7z", ""}, Row{"C:/a/b.7z", ""}, Row{"\\b", ""}}) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(tessel::GetParentDirectory(row.in), row.parent);
  }
  EXPECT_EQ(tessel::Utf8ToWide("C:\\\xE4\xB8\x8B\xE8\xBD\xBD"), u"C:\\\u4e0b\u8f7d");
  EXPECT_EQ(tessel::WideToUtf8(u"C:\\\u4e0b\u8f7d"), "C:\\\xE4\xB8\x8B\xE8\xBD\xBD");
  // In both directions, conversion stops at an embedded NUL.
  EXPECT_EQ(tessel::Utf8ToWide(std::string("ab\0cd", 5)), u"ab");
  EXPECT_EQ(tessel::WideToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
  EXPECT_EQ(tessel::Utf8ToWide(""), u"");
}

}  // namespace
