// The shell on real processes: the test binary re-runs itself as the launched program and
// reports the argv and working folder it received.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "platform/wait.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/other_user.h"
#include "tests/support/process_runner.h"
#include "tests/support/run_tests.h"
#include "tests/support/wait_until.h"

namespace {

// Path of the child's report file. When it is set, main acts as the launched program instead of
// running the tests; the tests set it before launching this binary.
constexpr char kChildOut[] = "KORVANE_SHELL_TEST_OUT";
// Exit code the child returns, read with atoi; when it is unset the child returns 0.
constexpr char kChildExit[] = "KORVANE_SHELL_TEST_EXIT";

class ShellTest : public korvane::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // With open_urls false, the URL and document records below carry xdg_open false.
    WriteMachine(R"({"open_urls": false})");
    self_ = platform::ToWindowsPath(korvane::testing::SelfPath());
  }

  // A shell script at a Windows path, executable unless told otherwise.
  void WriteScript(const std::u16string& path, const std::string& body, bool executable = true) {
    // HostPath gives the host file behind the Windows path. Mode 0755 or 0644 decides whether a
    // launch can execute it, and the noexec case relies on 0644 producing ERROR_ACCESS_DENIED.
    std::string host = HostPath(path);
    WriteFile(host, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(host, executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
  }

  // Launches with NOCLOSEPROCESS, waits, and returns the exit code.
  win::DWORD RunAndWait(const std::u16string& file, const std::u16string& parameters,
                        const std::u16string& directory) {
    win::SHELLEXECUTEINFOW info;
    info.fMask = win::SEE_MASK_NOCLOSEPROCESS | win::SEE_MASK_FLAG_NO_UI;
    info.lpVerb = u"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = directory.c_str();
    EXPECT_TRUE(win::ShellExecuteExW(&info)) << "code " << win::GetLastError();
    // A failed launch gives back no handle. 0xFFFFFFFF is returned instead, which no expected exit
    // code in these tests matches.
    if (info.hProcess == nullptr) return 0xFFFFFFFF;
    EXPECT_EQ(win::WaitForSingleObject(info.hProcess, win::INFINITE), win::WAIT_OBJECT_0);
    win::DWORD code = 0;
    EXPECT_TRUE(win::GetExitCodeProcess(info.hProcess, &code));
    EXPECT_TRUE(win::CloseHandle(info.hProcess));
    return code;
  }

  std::vector<nlohmann::json> Launches() const {
    std::vector<nlohmann::json> out;
    // The shell appends one line per ShellExecuteExW call, failed calls included, as
    // LaunchFailuresGiveWindowsCodes checks.
    for (const auto& line : ReadLines("launches.jsonl")) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  std::u16string self_;  // this test binary, as a Windows path
};

// Each case must produce exactly the argv the child reports. Worked example: "C:\Program Files\\"
// next has two backslashes before the closing quote, which give one, so the first argument ends in
// a single backslash; in the last case the "" gives an empty middle argument.
TEST_F(ShellTest, ChildSeesArgumentsSplitAsWindowsSplitsThem) {
  std::string out = machine_dir() + "/child.json";
  ::setenv(kChildOut, out.c_str(), 1);
  struct Case {
    std::u16string parameters;
    std::vector<std::string> argv;
  } cases[] = {
      {u"", {}},
      {u"--no-create-desktop-link --no-create-start-menu-link ",
       {"--no-create-desktop-link", "--no-create-start-menu-link"}},
      {u"\"korvane://client/launchWithPkgName?pkgname=a b&channelId=2001\"",
       {"korvane://client/launchWithPkgName?pkgname=a b&channelId=2001"}},
      {u"\"C:\\Program Files\\\\\" next", {"C:\\Program Files\\", "next"}},
      {u"\\\"quoted\\\" \"in \"\"side\"", {"\"quoted\"", "in \"side"}},
      {u"中文 \"\" x", {"中文", "", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.parameters));
    // The old report is removed first, so a case where the child never ran fails on reading and
    // does not pass on a stale file.
    std::filesystem::remove(out);
    EXPECT_EQ(RunAndWait(self_, c.parameters, u""), 0u);
    auto report = nlohmann::json::parse(ReadFile(out));
    EXPECT_EQ(report["argv"].get<std::vector<std::string>>(), c.argv);
  }
  ::unsetenv(kChildOut);
}

// The child exits with 3 from kChildExit and reports its working folder, which must be the host
// folder behind lpDirectory.
TEST_F(ShellTest, ExitCodeAndWorkingFolderReachTheCaller) {
  std::string out = machine_dir() + "/child.json";
  ::setenv(kChildOut, out.c_str(), 1);
  ::setenv(kChildExit, "3", 1);
  // The folder must exist before the launch; a missing folder gives ERROR_DIRECTORY, as
  // LaunchFailuresGiveWindowsCodes shows.
  ASSERT_TRUE(win::CreateDirectoryW(u"C:\\Work"));
  EXPECT_EQ(RunAndWait(self_, u"x", u"C:\\Work"), 3u);
  EXPECT_EQ(nlohmann::json::parse(ReadFile(out))["cwd"], HostPath(u"C:\\Work"));
  ::unsetenv(kChildExit);
  ::unsetenv(kChildOut);
  // A script started by its full path with an empty folder text, as setup programs are.
  WriteScript(u"C:\\Data\\Component\\Box\\Setup.exe", "exit 3");
  EXPECT_EQ(RunAndWait(u"C:\\Data\\Component\\Box\\Setup.exe", u"", u""), 3u);
  // A relative file is found in the given folder.
  WriteScript(u"C:\\Work\\seven.exe", "exit 7");
  // The bare file name is resolved in lpDirectory, and the script's exit code 7 comes back through
  // the handle.
  EXPECT_EQ(RunAndWait(u"seven.exe", u"", u"C:\\Work"), 7u);
}

// The window kit ignores SIGPIPE; a program the shell starts gets it as the system gives it,
// so its own pipelines end as they would anywhere else.
TEST_F(ShellTest, ProgramStartsWithSigpipeAsTheSystemGivesIt) {
  const std::string out = machine_dir() + "/sigign.txt";
  // The script writes its SigIgn line from /proc, a hex mask of ignored signals in which bit n-1
  // stands for signal n.
  WriteScript(u"C:\\sig.exe", "grep SigIgn /proc/$$/status > '" + out + "'");
  struct sigaction old {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // The old disposition is saved and restored right after the launch, so later tests keep it. With
  // SIGPIPE ignored here, the test fails if the shell passes that state on to the program.
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  const win::DWORD code = RunAndWait(u"C:\\sig.exe", u"", u"");
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_EQ(code, 0u);
  const std::string line = ReadFile(out);
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  // substr(7) skips "SigIgn:", and stoull in base 16 skips the leading whitespace. For SIGPIPE,
  // signal 13 on Linux, bit 12 must be clear.
  const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

TEST_F(ShellTest, RunningProcessTimesOutAndReportsStillActive) {
  std::string flag = HostPath(u"C:\\go");
  // The script cannot exit before the flag file exists, and then it exits with 9.
  WriteScript(u"C:\\wait.exe", "while [ ! -e '" + flag + "' ] && " + korvane::testing::WhileThisProcessRuns() +
                                    "; do sleep 0.01; done\nexit 9");
  win::SHELLEXECUTEINFOW info;
  info.fMask = win::SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = u"C:\\wait.exe";
  ASSERT_TRUE(win::ShellExecuteExW(&info));
  ASSERT_NE(info.hProcess, nullptr);
  // It cannot end before the flag exists.
  EXPECT_EQ(win::WaitForSingleObject(info.hProcess, 0), win::WAIT_TIMEOUT);
  EXPECT_EQ(win::WaitForSingleObject(info.hProcess, 20), win::WAIT_TIMEOUT);
  // While the script runs, the exit code reads STILL_ACTIVE and not a real code.
  win::DWORD code = 0;
  ASSERT_TRUE(win::GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, win::STILL_ACTIVE);
  WriteFile(flag, "");
  // Two threads wait on the same handle; both see the end.
  win::DWORD other = win::WAIT_FAILED;
  // Both waits are on one handle and both must see WAIT_OBJECT_0, so the first waiter to return
  // must not use up the end. `other` is read only after join.
  std::thread t([&] { other = win::WaitForSingleObject(info.hProcess, win::INFINITE); });
  EXPECT_EQ(win::WaitForSingleObject(info.hProcess, win::INFINITE), win::WAIT_OBJECT_0);
  t.join();
  EXPECT_EQ(other, win::WAIT_OBJECT_0);
  ASSERT_TRUE(win::GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 9u);
  EXPECT_TRUE(win::CloseHandle(info.hProcess));
}

TEST_F(ShellTest, LaunchFailuresGiveWindowsCodes) {
  WriteScript(u"C:\\noexec\\Setup.exe", "exit 0", false);
  // An executable file holding plain text must give ERROR_BAD_EXE_FORMAT and not be run.
  WriteFile(HostPath(u"C:\\garbage\\Setup.exe"), "not a program");
  std::filesystem::permissions(HostPath(u"C:\\garbage\\Setup.exe"), std::filesystem::perms(0755));
  WriteScript(u"C:\\ok.exe", "exit 0");
  struct Case {
    const char16_t* verb;
    const char16_t* file;
    const char16_t* directory;
    win::DWORD code;
  } cases[] = {
      {u"open", u"C:\\Missing.exe", u"", win::ERROR_FILE_NOT_FOUND},
      {u"open", u"C:\\NoFolder\\Setup.exe", u"", win::ERROR_PATH_NOT_FOUND},
      {u"open", u"Q:\\Setup.exe", u"", win::ERROR_PATH_NOT_FOUND},
      {u"open", u"", u"", win::ERROR_FILE_NOT_FOUND},
      {u"open", nullptr, u"", win::ERROR_FILE_NOT_FOUND},
      {u"open", u"C:\\noexec\\Setup.exe", u"", win::ERROR_ACCESS_DENIED},
      {u"open", u"C:\\garbage\\Setup.exe", u"", win::ERROR_BAD_EXE_FORMAT},
      {u"open", u"C:\\ok.exe", u"C:\\NoSuchFolder", win::ERROR_DIRECTORY},
      {u"edit", u"C:\\ok.exe", u"", win::ERROR_NO_ASSOCIATION},
  };
  // Every case must fail, leave hProcess null and set its code. A missing file in an existing
  // folder gives FILE_NOT_FOUND, a missing folder or drive gives PATH_NOT_FOUND, and a verb other
  // than open gives NO_ASSOCIATION.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file == nullptr ? "(null)" : platform::Utf16ToUtf8(c.file));
    win::SHELLEXECUTEINFOW info;
    info.fMask = win::SEE_MASK_NOCLOSEPROCESS | win::SEE_MASK_FLAG_NO_UI;
    info.lpVerb = c.verb;
    info.lpFile = c.file;
    info.lpDirectory = c.directory;
    // Last error is cleared first, so a stale code cannot match.
    win::SetLastError(0);
    EXPECT_FALSE(win::ShellExecuteExW(&info));
    EXPECT_EQ(win::GetLastError(), c.code);
    EXPECT_EQ(info.hProcess, nullptr);
  }
  // Each failed call still writes one record, in call order, with its code as error.
  auto launches = Launches();
  ASSERT_EQ(launches.size(), std::size(cases));
  for (size_t i = 0; i < launches.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(launches[i]["error"], cases[i].code);
  }
  win::SHELLEXECUTEINFOW bad;
  // 12 is not the structure's size, so the call is refused with ERROR_INVALID_PARAMETER.
  bad.cbSize = 12;
  EXPECT_FALSE(win::ShellExecuteExW(&bad));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

// Kind comes from the file: a program extension, a URL scheme, or else a document. The record's
// wait follows SEE_MASK_NOCLOSEPROCESS: false for the program launched without it, true for the
// URL launched with it, even though a page returns no handle.
TEST_F(ShellTest, LaunchRecordTellsProgramsUrlsAndDocumentsApart) {
  WriteScript(u"C:\\App\\KorvaneStore.exe", "exit 0");
  WriteFile(HostPath(u"C:\\readme.txt"), "text");
  win::SHELLEXECUTEINFOW program;
  program.fMask = win::SEE_MASK_FLAG_NO_UI;
  program.lpVerb = u"open";
  program.lpFile = u"C:\\App\\KorvaneStore.exe";
  // The quoted parameters must reach the record unchanged, quotes included.
  program.lpParameters = u"\"korvane://client/launchWithPkgName?pkgname=x&channelId=2000\"";
  program.lpDirectory = u"";
  ASSERT_TRUE(win::ShellExecuteExW(&program));
  EXPECT_EQ(program.hProcess, nullptr);  // not asked for
  win::SHELLEXECUTEINFOW url;
  url.fMask = win::SEE_MASK_NOCLOSEPROCESS;
  url.lpFile = u"https://rules.example/rule/preview/a6cee666";
  ASSERT_TRUE(win::ShellExecuteExW(&url));
  EXPECT_EQ(url.hProcess, nullptr);  // pages give no process
  win::SHELLEXECUTEINFOW doc;
  doc.lpFile = u"C:\\readme.txt";
  ASSERT_TRUE(win::ShellExecuteExW(&doc));

  auto launches = Launches();
  ASSERT_EQ(launches.size(), 3u);
  EXPECT_EQ(launches[0]["kind"], "program");
  EXPECT_EQ(launches[0]["file"], "C:\\App\\KorvaneStore.exe");
  EXPECT_EQ(launches[0]["parameters"], "\"korvane://client/launchWithPkgName?pkgname=x&channelId=2000\"");
  EXPECT_EQ(launches[0]["directory"], "");
  EXPECT_EQ(launches[0]["verb"], "open");
  EXPECT_EQ(launches[0]["wait"], false);
  EXPECT_TRUE(launches[0]["pid"].is_number_integer());
  // Unset verb, parameters and directory come out as null, and the record has no pid.
  EXPECT_EQ(launches[1], nlohmann::json::parse(
                             R"({"directory":null,"file":"https://rules.example/rule/preview/a6cee666",)"
                             R"("kind":"url","parameters":null,"verb":null,"wait":true,"xdg_open":false})"));
  EXPECT_EQ(launches[2]["kind"], "document");
  EXPECT_EQ(launches[2]["xdg_open"], false);
}

// Eight threads each launch 25 URLs, 200 in all. Each URL carries 200 repeated letters, so lines
// are long enough that interleaved writes would show up as lines that fail to parse.
TEST_F(ShellTest, ConcurrentLaunchesNeverInterleaveRecordLines) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        std::u16string file = platform::Utf8ToUtf16("https://example.com/" + std::string(200, 'a' + t) +
                                                     "/" + std::to_string(i));
        win::SHELLEXECUTEINFOW info;
        info.lpFile = file.c_str();
        win::ShellExecuteExW(&info);
      }
    });
  }
  for (auto& t : threads) t.join();
  auto lines = ReadLines("launches.jsonl");
  ASSERT_EQ(lines.size(), 200u);
  for (const auto& line : lines) {
    // With exceptions turned off, a broken line is marked as discarded and is not thrown.
    auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    EXPECT_EQ(j["kind"], "url");
  }
}

// A zombie shows as state Z in /proc/<pid>/stat until someone reaps it.
bool IsZombie(long long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  // A missing stat file, meaning the process is already gone, counts as not a zombie.
  if (!std::getline(in, stat)) return false;
  // The command name inside the parentheses may contain spaces or ')', so the last ')' is searched
  // for, and the state letter sits two characters after it. In "123 (a) Z 1", paren is 6 and
  // stat[8] is 'Z'.
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// One child's handle is closed at once, and another is started without asking for a handle. The
// test waits for neither, so the shell must reap both.
TEST_F(ShellTest, ProcessesNobodyWaitsForAreReaped) {
  WriteScript(u"C:\\quick.exe", "exit 0");
  win::SHELLEXECUTEINFOW closed;
  closed.fMask = win::SEE_MASK_NOCLOSEPROCESS;
  closed.lpFile = u"C:\\quick.exe";
  ASSERT_TRUE(win::ShellExecuteExW(&closed));
  ASSERT_TRUE(win::CloseHandle(closed.hProcess));  // before it has ended, most likely
  win::SHELLEXECUTEINFOW unasked;
  unasked.lpFile = u"C:\\quick.exe";
  ASSERT_TRUE(win::ShellExecuteExW(&unasked));
  auto launches = Launches();
  ASSERT_EQ(launches.size(), 2u);
  for (const auto& launch : launches) {
    // kill with signal 0 still succeeds on a zombie, so the wait needs both kill failing and no
    // zombie state.
    long long pid = launch["pid"].get<long long>();
    SCOPED_TRACE(pid);
    // Bounded only so that a broken reaper fails instead of hanging.
    korvane::testing::WaitUntil(
        [&] { return ::kill(static_cast<pid_t>(pid), 0) != 0 && !IsZombie(pid); }, std::chrono::seconds(30));
    EXPECT_FALSE(IsZombie(pid));
  }
}

// A file handle is not a process: both calls fail with ERROR_INVALID_HANDLE, and a null handle
// also gives WAIT_FAILED.
TEST_F(ShellTest, WaitAndExitCodeRefuseOtherHandles) {
  win::HANDLE file = win::CreateFileW(u"C:\\f.txt", win::GENERIC_WRITE, 0, win::CREATE_ALWAYS, 0);
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::WaitForSingleObject(file, 0), win::WAIT_FAILED);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  win::DWORD code = 0;
  EXPECT_FALSE(win::GetExitCodeProcess(file, &code));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_EQ(win::WaitForSingleObject(nullptr, 0), win::WAIT_FAILED);
  win::CloseHandle(file);
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode: report what the shell handed over, then exit with the asked code.
  if (const char* out = std::getenv(kChildOut)) {
    // argv is written without the program name, with the working folder as a host path; atoi turns
    // a non-numeric exit value into 0.
    nlohmann::json report;
    report["argv"] = std::vector<std::string>(argv + 1, argv + argc);
    report["cwd"] = std::filesystem::current_path().string();
    std::ofstream(out) << report.dump();
    const char* code = std::getenv(kChildExit);
    return code == nullptr ? 0 : std::atoi(code);
  }
  return korvane::testing::RunTests(argc, argv);
}

// What is started for the user who started the installer, run as root: the owner of the
// machine's user profile (another uid here) runs it, with nothing of root's: not its ids or
// groups, not its terminal's session, not a descriptor it holds open.
class ShellForUserTest : public ShellTest {
 protected:
  // Skips unless the test runs as root. A profile folder and an output folder are handed to
  // kOtherUser, whose ids the launched program is expected to take, and the output folder is where
  // that user's program writes.
  void SetUp() override {
    ShellTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "starting a program as another user needs root";
    // The user may enter the machine folder and run what is installed there.
    ASSERT_EQ(::chmod(machine_dir().c_str(), 0755), 0);
    profile_ = HostPath(u"C:\\Users\\korvane");
    std::filesystem::create_directories(profile_);
    ASSERT_EQ(::chown(profile_.c_str(), korvane::testing::kOtherUser, korvane::testing::kOtherUser), 0);
    out_ = machine_dir() + "/out";
    std::filesystem::create_directories(out_);
    ASSERT_EQ(::chown(out_.c_str(), korvane::testing::kOtherUser, korvane::testing::kOtherUser), 0);
  }
  std::string profile_;
  std::string out_;
};

TEST_F(ShellForUserTest, ProgramRunsAsTheProfilesOwnerWithNothingOfRoots) {
  // A descriptor of root's, open across exec.
  const std::string secret = machine_dir() + "/roots.secret";
  // Opened without O_CLOEXEC, so only the shell's own handling keeps it out of the child. It stays
  // open until after the launch.
  const int kept = ::open(secret.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(kept, 0);
  const std::string record = out_ + "/ran";
  // Its ids, its session, and each descriptor it holds ("N target"), as it starts.
  WriteScript(u"C:\\p\\rec.exe", "read -r stat < /proc/$$/stat; set -- $stat\n"
                                 "fds=$(cd /proc/$$/fd && for f in *; do echo \"$f $(readlink $f)\"; done)\n"
                                 "printf '%s\\n%s\\n' \"$(id -u) $(id -g) [$(id -G)] pid=$1 session=$6\" \"$fds\""
                                 " > '" + record + ".new'\n"
                                 "mv '" + record + ".new' '" + record + "'");
  // The call returns 0 on success while the program runs on. The script writes to a .new file and
  // renames it, so the wait below ends only on a finished record.
  EXPECT_EQ(platform::ShellExecuteForUser(u"C:\\p\\rec.exe", u"", u""), 0u);
  ::close(kept);
  ASSERT_TRUE(korvane::testing::WaitUntil([&] { return std::filesystem::exists(record); }, std::chrono::seconds(30)));
  std::ifstream in(record);
  std::string ids;
  std::getline(in, ids);
  std::vector<std::string> open_files;
  for (std::string line; std::getline(in, line);) open_files.push_back(line);
  // Its own session (no terminal of root's), the user's ids and groups alone.
  const std::size_t pid = ids.find("pid=");
  ASSERT_NE(pid, std::string::npos) << ids;
  // Field 6 of /proc stat is the session id, so session equal to pid means the program leads its
  // own session. In "65534 65534 [65534] pid=812 session=812", pid is 20 and pid_text is the "812"
  // up to the next space.
  const std::string pid_text = ids.substr(pid + 4, ids.find(' ', pid) - pid - 4);
  EXPECT_EQ(ids, "65534 65534 [65534] pid=" + pid_text + " session=" + pid_text);
  // Standard streams on /dev/null; root's descriptor is not among what it holds.
  std::map<std::string, std::string> held;
  // Each "N target" line is split at its first space into descriptor number and link target.
  for (const std::string& line : open_files) held[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
  for (const char* fd : {"0", "1", "2"}) EXPECT_EQ(held[fd], "/dev/null") << "descriptor " << fd;
  for (const auto& [fd, file] : held) EXPECT_NE(file, secret) << "descriptor " << fd;
  const std::vector<nlohmann::json> launches = Launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["uid"], korvane::testing::kOtherUser);
  EXPECT_EQ(launches[0]["kind"], "program");
}

// Each case must fail with its code, record that code as the last launch's error and leave no mark
// file, showing that nothing ran. Mode 0700 on a file root wrote gives the user no execute right.
TEST_F(ShellForUserTest, NothingStartsWhatTheUserMayNotOrForNoUser) {
  struct Case {
    const char* name;
    unsigned script_mode;
    bool profile_through_link;
    win::DWORD code;
  } cases[] = {
      // A program only root may run: the start fails as the user's would.
      {"ProgramOnlyRootMayRun", 0700, false, win::ERROR_ACCESS_DENIED},
      // The profile reached through a link, which could name anyone's folder: no user.
      {"ProfileThroughALink", 0755, true, win::ERROR_NO_SUCH_LOGON_SESSION},
  };
  const std::string mark = out_ + "/ran";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScript(u"C:\\p\\rec.exe", "id -u > '" + mark + "'");
    ASSERT_EQ(::chmod(HostPath(u"C:\\p\\rec.exe").c_str(), c.script_mode), 0);
    // The profile is moved away and a directory link is put at its old path, so the path still
    // resolves but only through a link.
    if (c.profile_through_link) {
      const std::string elsewhere = machine_dir() + "/elsewhere";
      std::filesystem::rename(profile_, elsewhere);
      std::filesystem::create_directory_symlink(elsewhere, profile_);
    }
    EXPECT_EQ(platform::ShellExecuteForUser(u"C:\\p\\rec.exe", u"", u""), c.code);
    // value() gives 0 when the record has no error key, as for a start that succeeded, so such a
    // start fails this comparison.
    EXPECT_EQ(Launches().back().value("error", 0u), c.code);
    EXPECT_FALSE(std::filesystem::exists(mark));
  }
}
