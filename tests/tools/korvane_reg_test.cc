// korvane-reg: the real binary end to end on a fresh machine, and its command table
// in-process.
#include <gtest/gtest.h>

#include <sstream>

#include "installer/product_env.h"
#include "tests/installer/registry_fixture.h"
#include "tests/support/process_runner.h"
#include "tools/korvane-reg/reg_tool.h"

namespace {

// The path is joined at compile time from the string literal KORVANE_BINARY_DIR.
const std::string kTool = KORVANE_BINARY_DIR "/tools/korvane-reg/korvane-reg";

class KorvaneRegTest : public korvane::testing::RegistryMachineTest {
 protected:
  // Puts the binary path in front as argv[0] and runs it as a child process.
  korvane::testing::ProcessResult Tool(std::vector<std::string> args) {
    args.insert(args.begin(), kTool);
    return korvane::testing::RunProcess(args);
  }
  // In-process run: exit code, stdout, stderr.
  std::tuple<int, std::string, std::string> Run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    // Runs the same command table in-process, with string streams in place of stdout and stderr.
    int code = korvane::reg_tool::Run(args, out, err);
    return {code, out.str(), err.str()};
  }
};

TEST_F(KorvaneRegTest, ChannelIdAddedByTheToolIsWhatTheInstallerReads) {
  auto add = Tool({"add", "HKLM\\SOFTWARE\\Mirovex\\Korvane", "/v", "ChannelId", "/t", "REG_QWORD", "/d",
                   "2001", "/f"});
  EXPECT_EQ(add.exit_code, 0) << add.err;
  EXPECT_EQ(add.out, "The operation completed successfully.\n");
  auto query = Tool({"query", "HKLM\\SOFTWARE\\Mirovex\\Korvane", "/v", "ChannelId"});
  EXPECT_EQ(query.exit_code, 0) << query.err;
  // The query output is a blank line, then the key with HKLM spelled out as its full hive name.
  // Each value line is indented four spaces, with four spaces between name, type and data, and a
  // blank line ends the output. 2001 is 0x7d1.
  EXPECT_EQ(query.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Mirovex\\Korvane\n    ChannelId    REG_QWORD    0x7d1\n\n");
  ProductEnv env;
  env.Init(u"Korvane");
  // The value that the child process stored is what ProductEnv reads in this process.
  EXPECT_EQ(env.GetChannelId(), 2001u);
}

TEST_F(KorvaneRegTest, FailuresExitOneWithTheErrorLine) {
  // Denying the Korvane key makes the add fail with the access-denied line.
  WriteMachine(R"({"registry": {"deny": ["HKLM\\SOFTWARE\\Mirovex\\Korvane"]}})");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"add", "HKLM\\SOFTWARE\\Mirovex\\Korvane", "/v", "x", "/d", "y"}, "ERROR: Access is denied.\n"},
      {{"query", "HKLM\\SOFTWARE\\Nope"},
       "ERROR: The system was unable to find the specified registry key or value.\n"},
      {{"frobnicate", "HKLM\\X"}, std::string("ERROR: Invalid syntax.\n") + korvane::reg_tool::kUsage},
      {{"query", "HKLM\\X", "/x"}, std::string("ERROR: Invalid syntax.\n") + korvane::reg_tool::kUsage},
      {{"query", "HKXX\\X"}, std::string("ERROR: Invalid key name.\n") + korvane::reg_tool::kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto r = Tool(c.args);
    // Every failure exits 1 with nothing on stdout. Syntax and key-name errors append the usage
    // after the error line.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(KorvaneRegTest, NoArgumentsOrHelpPrintTheUsage) {
  const std::string usage = korvane::reg_tool::kUsage;
  // An rfind at position 0 is a prefix check.
  EXPECT_EQ(usage.rfind("usage: korvane-reg add ", 0), 0u);
  EXPECT_NE(usage.find("$KORVANE_MACHINE"), std::string::npos);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {{}, 1, "", usage},
      {{"/?"}, 0, usage, ""},
      {{"-?"}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{"query"}, 1, "", "ERROR: Invalid syntax.\n" + usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    auto r = Tool(c.args);
    // With no arguments, or with a bare command, the usage goes to stderr with exit 1. A help flag
    // sends it to stdout with exit 0.
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(KorvaneRegTest, AddStoresTypedBytesAndQueryShowsThem) {
  const std::u16string key = u"SOFTWARE\\T";
  struct Case {
    std::vector<std::string> opts;
    std::u16string name;
    // The stored value's expected type and raw bytes, as GetRaw returns them.
    Raw stored;
    std::string line;
  } cases[] = {
      {{"/v", "S", "/d", "中文 x"}, u"S", Sz(u"中文 x"), "    S    REG_SZ    中文 x\n"},
      {{"/ve", "/d", "def"}, u"", Sz(u"def"), "    (Default)    REG_SZ    def\n"},
      {{"/v", "E", "/t", "reg_expand_sz", "/d", "%TEMP%"}, u"E", {win::REG_EXPAND_SZ, Sz(u"%TEMP%").second},
       "    E    REG_EXPAND_SZ    %TEMP%\n"},
      {{"/v", "D", "/t", "REG_DWORD", "/d", "0x10"}, u"D", {win::REG_DWORD, std::string("\x10\0\0\0", 4)},
       "    D    REG_DWORD    0x10\n"},
      {{"/v", "Q", "/t", "REG_QWORD", "/d", "18446744073709551615"}, u"Q", Qword(~0ull),
       "    Q    REG_QWORD    0xffffffffffffffff\n"},
      {{"/v", "B", "/t", "REG_BINARY", "/d", "00fF10"}, u"B", {win::REG_BINARY, std::string("\0\xFF\x10", 3)},
       "    B    REG_BINARY    00FF10\n"},
      {{"/v", "M", "/t", "REG_MULTI_SZ", "/d", "a\\0bc"}, u"M",
       {win::REG_MULTI_SZ, Bytes(std::u16string(u"a\0bc\0\0", 6))}, "    M    REG_MULTI_SZ    a\\0bc\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args{"add", "HKLM\\SOFTWARE\\T"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    auto [code, out, err] = Run(args);
    ASSERT_EQ(code, 0) << err;
    EXPECT_EQ(GetRaw(win::HKEY_LOCAL_MACHINE, key, c.name), c.stored);
    std::vector<std::string> q{"query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\T"};
    // The query passes only the value selector: "/ve" alone, or "/v" with its name.
    q.insert(q.end(), c.opts.begin(), c.opts.begin() + (c.opts[0] == "/ve" ? 1 : 2));
    auto [qcode, qout, qerr] = Run(q);
    EXPECT_EQ(qcode, 0) << qerr;
    EXPECT_EQ(qout, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\T\n" + c.line + "\n");
  }
}

TEST_F(KorvaneRegTest, AddNeedsForceToOverwriteAndRejectsBadData) {
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"add", "HKCU\\A", "/v", "n", "/d", "1"}, 0},
      {{"add", "HKCU\\A", "/v", "n", "/d", "2"}, 1},
      {{"add", "HKCU\\A", "/v", "n", "/d", "3", "/f"}, 0},
      {{"add", "HKCU\\A", "/v", "d", "/t", "REG_DWORD", "/d", "4294967296"}, 1},
      {{"add", "HKCU\\A", "/v", "d", "/t", "REG_DWORD", "/d", "12x"}, 1},
      {{"add", "HKCU\\A", "/v", "b", "/t", "REG_BINARY", "/d", "abc"}, 1},
      {{"add", "HKCU\\A", "/v", "t", "/t", "REG_LINK"}, 1},
      {{"add", "HKCU\\A", "/v"}, 1},
      {{"add", "HKCU\\A", "/v", "a", "/ve"}, 1},
      {{"query", "HKCU\\A", "/f"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto [code, out, err] = Run(c.args);
    EXPECT_EQ(code, c.code) << err;
    // stderr is empty exactly when the command succeeds.
    EXPECT_EQ(err.empty(), c.code == 0);
  }
  EXPECT_EQ(GetRaw(win::HKEY_CURRENT_USER, u"A", u"n"), Sz(u"3"));
  // Both DWORD adds failed, so d was never stored.
  EXPECT_EQ(GetRaw(win::HKEY_CURRENT_USER, u"A", u"d"), std::nullopt);
}

TEST_F(KorvaneRegTest, QueryListsValuesThenSubkeysAndDeleteRemovesTheTree) {
  ASSERT_EQ(std::get<0>(Run({"add", "HKCR\\Korvane", "/ve", "/d", "Korvane class"})), 0);
  ASSERT_EQ(std::get<0>(Run({"add", "HKCR\\Korvane", "/v", "URL Protocol", "/d", "L.exe"})), 0);
  ASSERT_EQ(std::get<0>(Run({"add", "HKCR\\Korvane\\shell\\open\\command", "/ve", "/d", "\"L.exe\" \"%1\""})), 0);
  // An add with no value creates only the key.
  ASSERT_EQ(std::get<0>(Run({"add", "HKCR\\Korvane\\DefaultIcon"})), 0);
  auto [code, out, err] = Run({"query", "HKCR\\Korvane"});
  EXPECT_EQ(code, 0) << err;
  // Values come first, then a blank line, then only the direct subkeys. shell\open\command is not
  // listed.
  EXPECT_EQ(out,
            "\nHKEY_CLASSES_ROOT\\Korvane\n"
            "    (Default)    REG_SZ    Korvane class\n"
            "    URL Protocol    REG_SZ    L.exe\n"
            "\n"
            "HKEY_CLASSES_ROOT\\Korvane\\DefaultIcon\n"
            "HKEY_CLASSES_ROOT\\Korvane\\shell\n");
  // Deleting a value needs /f.
  EXPECT_EQ(std::get<0>(Run({"delete", "HKCR\\Korvane", "/v", "URL Protocol"})), 1);  // no /f
  EXPECT_EQ(std::get<0>(Run({"delete", "HKCR\\Korvane", "/v", "URL Protocol", "/f"})), 0);
  EXPECT_EQ(GetRaw(win::HKEY_CLASSES_ROOT, u"Korvane", u"URL Protocol"), std::nullopt);
  EXPECT_EQ(std::get<0>(Run({"delete", "HKCR", "/f"})), 1);  // never a whole hive
  EXPECT_EQ(std::get<0>(Run({"delete", "HKCR\\Korvane", "/f"})), 0);
  EXPECT_FALSE(KeyExists(win::HKEY_CLASSES_ROOT, u"Korvane"));
  // Deleting a key that is already gone fails.
  EXPECT_EQ(std::get<0>(Run({"delete", "HKCR\\Korvane", "/f"})), 1);
}

}  // namespace
