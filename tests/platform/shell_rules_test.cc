// The shell's pure rules: argument splitting, verbs, URLs, program files, the record line.
#include <gtest/gtest.h>

#include "platform/internal/shell_rules.h"
#include "platform/text.h"

namespace {

using platform::internal::LaunchKind;
using platform::internal::LaunchRecord;

// Backslashes are special only before a quote. 2n of them there give n backslashes and the quote
// toggles quoting, 2n+1 give n and a literal quote, and elsewhere they stay as they are. Inside
// quotes a doubled quote gives one quote, and an unclosed quote runs to the end. Worked example:
// the text \\"a b" has two backslashes before a quote, which gives one backslash, then quoting
// opens around a b, so the result is the single argument \a b.
TEST(ShellRulesTest, SplitArgumentsFollowsTheCRuntimeRules) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> argv;
  } cases[] = {
      {u"", {}},
      {u" \t ", {}},
      {u"a b  c", {u"a", u"b", u"c"}},
      {u"a\tb", {u"a", u"b"}},
      {u"\"a b\" c", {u"a b", u"c"}},
      {u"a\"b c\"d", {u"ab cd"}},
      {u"\\\"a", {u"\"a"}},
      {u"\\\\\"a b\"", {u"\\a b"}},
      {u"\\\\\\\"a", {u"\\\"a"}},
      {u"a\\\\b\\", {u"a\\\\b\\"}},
      {u"\"a\\\\\" b", {u"a\\", u"b"}},
      {u"\"a\"\"b\"", {u"a\"b"}},
      {u"\"\"", {u""}},
      {u"\"\" \"\"", {u"", u""}},
      {u"\"\"\"", {u"\""}},
      {u"\"abc", {u"abc"}},
      {u"--no-create-desktop-link --no-create-start-menu-link ",
       {u"--no-create-desktop-link", u"--no-create-start-menu-link"}},
      {u"\"korvane://client/launchWithPkgName?pkgname=a b&channelId=2001\"",
       {u"korvane://client/launchWithPkgName?pkgname=a b&channelId=2001"}},
      {u"C:\\Program Files\\x", {u"C:\\Program", u"Files\\x"}},
      {u"中文 \"é f\"", {u"中文", u"é f"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    EXPECT_EQ(platform::internal::SplitArguments(c.text), c.argv);
  }
}

// A scheme must start with a letter and hold no space. A single letter before the colon, as in
// c:x, counts as a drive and not a URL, and so do a leading digit, a space or an empty scheme.
TEST(ShellRulesTest, UrlsNeedASchemeOfTwoOrMoreCharacters) {
  struct Case {
    std::u16string file;
    bool url;
  } cases[] = {
      {u"https://example.com/a?b", true}, {u"korvane://client/x", true}, {u"ms-settings:display", true},
      {u"C:\\x\\Setup.exe", false},      {u"c:x", false},                {u"Setup.exe", false},
      {u"1ab:c", false},                 {u"a b:c", false},              {u":x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.file));
    EXPECT_EQ(platform::internal::IsUrl(c.file), c.url);
  }
}

TEST(ShellRulesTest, VerbsAndProgramExtensions) {
  // A null or empty verb counts as open and case is ignored, but the whole verb must match, so
  // "opener" is not open.
  EXPECT_TRUE(platform::internal::IsOpenVerb(nullptr));
  EXPECT_TRUE(platform::internal::IsOpenVerb(u""));
  EXPECT_TRUE(platform::internal::IsOpenVerb(u"OPEN"));
  EXPECT_FALSE(platform::internal::IsOpenVerb(u"edit"));
  EXPECT_FALSE(platform::internal::IsOpenVerb(u"opener"));
  struct Case {
    std::u16string file;
    bool program;
  } cases[] = {{u"Setup.exe", true}, {u"C:\\A\\SETUP.EXE", true}, {u"a.bat", true}, {u"a.Cmd", true},
               {u"a.com", true},     {u"a.txt", false},           {u"exe", false},   {u"a.exe.txt", false}};
  // Only the last extension counts, matched without case, among exe, bat, cmd and com. A bare
  // "exe" with no dot is not a program.
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.file));
    EXPECT_EQ(platform::internal::HasProgramExtension(c.file), c.program);
  }
}

TEST(ShellRulesTest, RelativeFilesResolveAgainstTheDirectory) {
  struct Case {
    std::u16string file, directory, resolved;
  } cases[] = {
      {u"Setup.exe", u"C:\\d", u"C:\\d\\Setup.exe"},
      {u"sub\\x.exe", u"C:\\d\\", u"C:\\d\\sub\\x.exe"},
      {u"Setup.exe", u"", u"Setup.exe"},
      {u"C:\\x.exe", u"D:\\d", u"C:\\x.exe"},
      {u"\\x.exe", u"C:\\d", u"\\x.exe"},
  };
  // A relative file is joined to the directory with exactly one backslash, whether or not the
  // directory ends in one. An empty directory leaves the file as it is, and a drive path or a path
  // starting with a backslash is kept unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.file + u" in " + c.directory));
    EXPECT_EQ(platform::internal::ResolveAgainst(c.file, c.directory), c.resolved);
  }
}

TEST(ShellRulesTest, LaunchRecordLineIsOneJsonObjectPerLaunch) {
  // Fields in order: verb, file, parameters, directory, wait, kind, pid, xdg_open, error, uid
  // (a failed launch started nothing: no uid).
  const LaunchRecord program{u"open", u"C:\\Data\\Component\\KorvaneBox\\Setup.exe",
                             u"--no-create-desktop-link ", u"", true, LaunchKind::kProgram, 4242,
                             std::nullopt, 0, 0};
  const LaunchRecord url{std::nullopt, u"https://例子.com/a", std::nullopt, std::nullopt, false,
                         LaunchKind::kUrl, std::nullopt, true, 0, 65534};
  const LaunchRecord failed{u"open", u"C:\\missing.exe", u"", u"", false, std::nullopt, std::nullopt,
                            std::nullopt, 2, 1000};
  // The expected lines list keys in alphabetical order, not field order, and each ends with one
  // newline. A nullopt verb, parameters or directory is written as null, while a nullopt kind, pid
  // or xdg_open is left out. An error of 0 is left out and a nonzero one is written, and the uid
  // is dropped when there is an error (the failed launch's 1000 does not appear).
  struct Case {
    const LaunchRecord* record;
    std::string line;
  } cases[] = {
      {&program,
       R"({"directory":"","file":"C:\\Data\\Component\\KorvaneBox\\Setup.exe","kind":"program",)"
       R"("parameters":"--no-create-desktop-link ","pid":4242,"uid":0,"verb":"open","wait":true})"
       "\n"},
      {&url,
       R"({"directory":null,"file":"https://例子.com/a","kind":"url","parameters":null,"uid":65534,)"
       R"("verb":null,"wait":false,"xdg_open":true})"
       "\n"},
      {&failed,
       R"({"directory":"","error":2,"file":"C:\\missing.exe","parameters":"","verb":"open","wait":false})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(platform::internal::LaunchRecordLine(*c.record), c.line);
  }
}

}  // namespace
