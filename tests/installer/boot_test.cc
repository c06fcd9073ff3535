// The installer executable end to end: stamped copies of the real korvane_install, each run
// in a fresh machine folder until its window is being created (start-up is over then), and
// ended there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <csignal>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "installer/boot.h"
#include "installer/scoped_handle.h"
#include "installer/sysutil/md5.h"
#include "installer/sysutil/registry.h"
#include "platform/bounded_json.h"
#include "platform/internal/object_names.h"
#include "platform/mitigation.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/support/collector.h"
#include "tests/support/json_nesting.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/planted_file.h"
#include "tests/support/process_runner.h"
#include "tests/support/seven_zip_archives.h"
#include "tests/support/text_shape.h"

namespace {

namespace fs = std::filesystem;

// No work folder yet (its parent made), and a folder elsewhere that holds another's file, for
// a link at the work folder's name to lead to.
void ResetWorkAndElsewhere(const std::string& work, const std::string& elsewhere) {
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::remove_all(elsewhere, ec);
  korvane::testing::MachineTest::WriteFile(elsewhere + "/Store.7z", "theirs");
  fs::create_directories(fs::path(work).parent_path());
}

constexpr const char16_t* kProductKey = u"SOFTWARE\\Mirovex\\Korvane";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The 40-byte trailer with every field under the test's control.
std::string Trailer(std::uint16_t magic, std::uint32_t length, const std::string& digest) {
  std::string t(40, '\0');
  t[0] = static_cast<char>(magic & 0xFF);
  t[1] = static_cast<char>(magic >> 8);
  for (int i = 0; i < 4; ++i) t[2 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  t.replace(6, digest.size(), digest);
  return t;
}

std::string Lower(std::string_view s) { return platform::AsciiLower(s); }

std::string Digest(const std::string& payload) {
  return sysutil::Md5Hex(payload.data(), static_cast<std::int32_t>(payload.size()));
}

class InstallerRun : public korvane::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    bin_dir_ = machine_dir() + "/bin";
    fs::create_directories(bin_dir_);
    // An Intel machine: the machine check asks no service. No display: the window is drawn
    // offscreen.
    Describe("{}");
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
  }

  void Describe(const std::string& json) {
    nlohmann::json machine = nlohmann::json::parse(json);
    machine["cpu_brand"] = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
    // Start-up starts the reporting library: its uploads go nowhere but to loopback.
    machine["hosts"].update(korvane::testing::Collector::RefusingHosts());
    WriteMachine(machine.dump());
  }

  // A copy of the real installer with these bytes appended.
  std::string Installer(const std::string& appended, const std::string& name = "korvane_install") {
    std::string path = bin_dir_ + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, Slurp(KORVANE_INSTALL_EXE) + appended);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  std::string ValidPayload(const std::string& json, size_t pad_to = 0) {
    std::string payload = json;
    if (pad_to) payload.append(pad_to - payload.size() % pad_to, '\0');
    return payload + Trailer(0x0EF4, static_cast<std::uint32_t>(payload.size()), Lower(Digest(payload)));
  }

  int Run(const std::string& exe, std::vector<std::string> args = {}) {
    args.insert(args.begin(), exe);
    return korvane::testing::RunProcess(args).exit_code;
  }

  // Runs the installer until this run's machine check logs its line (the window is being
  // created, so start-up has finished), or until `started` holds, then ends it. False when it
  // ended or hung before.
  bool StartsItsWindow(const std::string& exe, std::function<bool()> started = nullptr) {
    auto checks = [this] {
      std::string log = Exists(LogPath()) ? Log() : std::string();
      std::size_t n = 0;
      for (std::size_t at = log.find("InstallFilter: cpu brand name: "); at != std::string::npos;
           at = log.find("InstallFilter: cpu brand name: ", at + 1))
        ++n;
      return n;
    };
    // Counted only when needed: a test may have put a pipe at the log's name.
    if (!started) started = [checks, before = checks()] { return checks() > before; };
    korvane::testing::ChildProcess child;
    if (!child.Start({exe})) return false;
    bool reached = child.WaitFor(started, std::chrono::seconds(30));
    bool alive = child.Running();
    child.Signal(SIGTERM);
    child.Wait(std::chrono::seconds(10));
    return reached && alive;
  }

  // How many times the main window has been shown on this machine (machine.json "ui_trace").
  std::size_t WindowsShown() {
    std::size_t n = 0;
    for (const std::string& line : ReadLines("ui_trace.jsonl")) {
      nlohmann::json trace = nlohmann::json::parse(line, nullptr, false);
      n += trace.is_object() && trace.value("window", "") == "korvane_install" && trace.value("event", "") == "show";
    }
    return n;
  }

  static bool Exists(const std::string& path) { return fs::exists(path); }
  std::string LogPath() { return HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane\\korvane_install.log"); }

  std::string Log() {
    return ReadFile(LogPath());
  }

  // The product key's ChannelId, or nullopt when the value is absent.
  std::optional<std::uint64_t> StoredChannel() {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kProductKey, 0, win::KEY_READ, &key) != win::ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    win::DWORD type = 0, size = sizeof value;
    auto rc = win::RegQueryValueExW(key, u"ChannelId", nullptr, &type, reinterpret_cast<win::BYTE*>(&value), &size);
    win::RegCloseKey(key);
    if (rc != win::ERROR_SUCCESS) return std::nullopt;
    EXPECT_EQ(type, win::REG_QWORD);
    return value;
  }

  std::string bin_dir_;
};

TEST_F(InstallerRun, ValidPaddedPayloadSetsTheChannel) {
  std::string exe = Installer(ValidPayload(R"({"channel_id": 2001, "app_id": "com.x", "app_type": 3, "build_id": 17, "extra": [1]})", 8));
  ASSERT_TRUE(StartsItsWindow(exe));
  std::string log = Log();
  EXPECT_NE(log.find("GlobalConfig::ReadInstallConfig: install json:\n"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(GlobalConfig::ReadInstallConfig: {"app_id":"com.x","app_type":3,"build_id":17,"channel_id":2001,"extra":[1]})" "\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("GlobalConfig::ReadInstallConfig: set channel id: 2001\n"), std::string::npos) << log;
  EXPECT_EQ(StoredChannel(), 2001u);
}

TEST_F(InstallerRun, StampToolMakesAValidInstaller) {
  std::string stamped = bin_dir_ + "/stamped";
  ASSERT_EQ(Run(KORVANE_STAMP_EXE, {KORVANE_INSTALL_EXE, stamped, "--json",
                                    R"({"channel_id":2002,"app_id":"","app_type":0,"build_id":1})", "--pad", "16"}), 0);
  ASSERT_TRUE(StartsItsWindow(stamped));
  EXPECT_EQ(StoredChannel(), 2002u);
}

TEST_F(InstallerRun, TrailerFaultsAreLoggedAndWriteNothing) {
  const std::string good = R"({"channel_id":2001,"app_id":"a","app_type":1,"build_id":2})";
  struct Case {
    const char* name;
    std::string appended;
    const char* line;
  };
  const Case cases[] = {
      {"bad magic", good + Trailer(0x0EF5, static_cast<std::uint32_t>(good.size()), Digest(good)),
       "compare magic failed."},
      {"zero length", good + Trailer(0x0EF4, 0, Digest(good)), "compare magic failed."},
      {"digest mismatch", good + Trailer(0x0EF4, static_cast<std::uint32_t>(good.size()), Digest(good + " ")),
       "install json md5 mismatch"},
      {"length past the file", good + Trailer(0x0EF4, 0xFFFFFFF0u, Digest(good)), "ReadFile failed."},
      {"no trailer at all", "", "compare magic failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string exe = Installer(c.appended, std::string("case/") + c.name);
    ASSERT_TRUE(StartsItsWindow(exe));
    std::string log = Log();
    EXPECT_NE(log.rfind(std::string("GlobalConfig::ReadInstallConfig: ") + c.line + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("install json:"), std::string::npos);
    EXPECT_EQ(StoredChannel(), std::nullopt);
  }
}

// Lengths that fit in the file (a sparse one here) but no real payload: refused before
// anything is allocated or read, so no 2-4 GiB buffer and no length cut to 32 signed bits.
TEST_F(InstallerRun, PayloadLengthsPastTheBoundAreNeverRead) {
  const std::uint32_t lengths[] = {(16u << 20) + 1, 0x80000001u, 0xC0000000u, 0xFFFFFFF0u};
  const std::string image = Slurp(KORVANE_INSTALL_EXE);
  for (std::uint32_t length : lengths) {
    SCOPED_TRACE(length);
    fs::remove(HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane\\korvane_install.log"));
    std::string exe = bin_dir_ + "/sparse/" + std::to_string(length);
    fs::create_directories(fs::path(exe).parent_path());
    WriteFile(exe, image);
    fs::resize_file(exe, image.size() + length);
    {
      std::ofstream out(exe, std::ios::binary | std::ios::app);
      out << Trailer(0x0EF4, length, Digest(""));
    }
    fs::permissions(exe, fs::perms::owner_all);
    ASSERT_TRUE(StartsItsWindow(exe));
    std::string log = Log();
    EXPECT_NE(log.rfind("GlobalConfig::ReadInstallConfig: ReadFile failed.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("md5 mismatch"), std::string::npos);
    EXPECT_EQ(StoredChannel(), std::nullopt);
    fs::remove(exe);
  }
}

TEST_F(InstallerRun, MissingKeyKeepsEarlierFieldsAndWritesNothing) {
  std::string exe = Installer(ValidPayload(R"({"channel_id": 2001, "app_id": "x", "app_type": 1})"));
  ASSERT_TRUE(StartsItsWindow(exe));
  std::string log = Log();
  EXPECT_NE(log.find("GlobalConfig::ReadInstallConfig: install json:\n"), std::string::npos);
  EXPECT_NE(log.find("GlobalConfig::ReadInstallConfig: parse install json failed: "
                     "[json.exception.out_of_range.403] key 'build_id' not found\n"),
            std::string::npos) << log;
  EXPECT_EQ(StoredChannel(), std::nullopt);
}

// A payload nested past the bound is not parsed (nothing is taken from it); one nested to
// the bound is read as before. The payload itself is the first level.
TEST_F(InstallerRun, PayloadNestedPastTheBoundIsNotParsed) {
  auto payload = [](std::size_t levels) {
    return R"({"channel_id": 2001, "app_id": "x", "app_type": 1, "build_id": 2, "extra": )" +
           korvane::testing::Nested(levels).dump() + "}";
  };
  const std::size_t bound = platform::kMaxJsonDepth;
  std::string exe = Installer(ValidPayload(payload(bound)), "deep/korvane_install");
  ASSERT_TRUE(StartsItsWindow(exe));
  std::string log = Log();
  EXPECT_NE(log.find("GlobalConfig::ReadInstallConfig: parse install json failed: [json.exception.parse_error.101] "
                     "parse error: nested deeper than " + std::to_string(bound) + " levels\n"),
            std::string::npos) << log;
  EXPECT_EQ(StoredChannel(), std::nullopt);

  exe = Installer(ValidPayload(payload(bound - 1)), "bound/korvane_install");
  ASSERT_TRUE(StartsItsWindow(exe));
  EXPECT_EQ(StoredChannel(), 2001u);
}

TEST_F(InstallerRun, ChannelNumbersKeepTheirLow32BitsAndBooleansCount) {
  struct Case {
    const char* value;
    std::uint64_t stored;
  };
  const Case cases[] = {{"2001.9", 2001}, {"true", 1}, {"4294969296", 2000}, {"-1", 4294967295u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string exe = Installer(ValidPayload(std::string(R"({"channel_id": )") + c.value +
                                             R"(, "app_id": "x", "app_type": false, "build_id": 2.5})"),
                                std::string("c/") + c.value);
    ASSERT_TRUE(StartsItsWindow(exe));
    EXPECT_EQ(StoredChannel(), c.stored);
  }
}

TEST_F(InstallerRun, AllComponentsInstalledMeansNoChannelWrite) {
  // Key files where the product's registry says the components live.
  ASSERT_TRUE(sysutil::WriteRegString(win::HKEY_LOCAL_MACHINE, kProductKey, u"InstallPath", u"D:\\K"));
  ASSERT_TRUE(sysutil::WriteRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Korvane\\Korvane", u"Version", u"2.0"));
  Describe(R"({"drives": {"D": {}}})");
  for (const char16_t* file : {u"D:\\K\\Application\\2.0\\KorvaneStore.exe", u"D:\\K\\Application\\2.0\\Korvane.exe",
                               u"C:\\Program Files\\KorvaneBox\\KorvaneBox.exe",
                               u"C:\\Program Files\\KorvaneBox\\KorvaneBoxVM.exe", u"D:\\K\\Image\\system.vdi"}) {
    WriteFile(HostPath(file), "x");
  }
  std::string exe = Installer(ValidPayload(R"({"channel_id": 2001, "app_id": "x", "app_type": 1, "build_id": 2})"));
  ASSERT_TRUE(StartsItsWindow(exe));
  std::string log = Log();
  EXPECT_NE(log.find("GlobalConfig::ReadInstallConfig: install json:\n"), std::string::npos);
  EXPECT_EQ(log.find("set channel id"), std::string::npos) << log;
  EXPECT_EQ(StoredChannel(), std::nullopt);
}

TEST_F(InstallerRun, TwoRunsAppendTwoBanners) {
  std::string exe = Installer("");
  ASSERT_TRUE(StartsItsWindow(exe));
  ASSERT_TRUE(StartsItsWindow(exe));
  const std::string banner = "\n\n" + std::string(65, '=') + "\n[T]  log start\n";
  std::string log = Log();
  const std::string masked = korvane::testing::MaskLogTimes(log);
  int banners = 0;
  for (auto at = masked.find(banner); at != std::string::npos; at = masked.find(banner, at + 1)) ++banners;
  EXPECT_EQ(banners, 2) << log;
  EXPECT_EQ(log.rfind("\n\n=", 0), 0u);
}

// Whatever has the work folder's name: a folder stays with its contents (the cached
// archives); anything else - a file, a link - becomes a real folder, a link's target untouched.
TEST_F(InstallerRun, WorkFolderIsKeptOrReplacedByAFolder) {
  const std::string work = HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane");
  const std::string elsewhere = machine_dir() + "/elsewhere";
  struct Row {
    const char* name;
    std::function<void()> prepare;
    bool kept;
  };
  const Row rows[] = {
      {"folder with contents", [&] { WriteFile(work + "/Store.7z", "cached"); }, true},
      {"file", [&] { WriteFile(work, "not a folder"); }, false},
      {"link to a folder elsewhere",
       [&] {
         WriteFile(elsewhere + "/Store.7z", "theirs");
         fs::create_directory_symlink(elsewhere, work);
       },
       false},
      {"dangling link", [&] { fs::create_symlink(machine_dir() + "/nowhere", work); }, false},
  };
  const std::string exe = Installer("");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(fs::path(work).parent_path());
    row.prepare();
    // The 7-Zip library written there by the window's resource step shows start-up is over
    // (a run whose folder was not one keeps no log).
    ASSERT_TRUE(StartsItsWindow(exe, [&] { return fs::exists(work + "/7za.dll"); }));
    EXPECT_FALSE(fs::is_symlink(work));
    EXPECT_TRUE(fs::is_directory(work));
    EXPECT_EQ(fs::exists(work + "/Store.7z"), row.kept);
    if (row.kept) {
      EXPECT_EQ(ReadFile(work + "/Store.7z"), "cached");
    }
  }
  EXPECT_EQ(ReadFile(elsewhere + "/Store.7z"), "theirs");
}

// Links planted by another user where start-up writes: the work folder itself (a link to
// C:\Windows\System32), the log and the 7-Zip library (links to a system file). Start-up
// replaces each with its own folder or file, opens its window, and nothing under
// C:\Windows changes.
TEST_F(InstallerRun, LinksPlantedWhereStartUpWritesAreNeverFollowed) {
  const std::string work = HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane");
  const std::string windows = HostPath(u"C:\\Windows");
  const std::string system = windows + "/System32";
  struct Row {
    const char* name;
    std::function<void()> plant;
  };
  const Row rows[] = {
      {"work folder", [&] { fs::create_directory_symlink(system, work); }},
      {"log",
       [&] {
         fs::create_directories(work);
         fs::create_symlink(system + "/system.dll", work + "/korvane_install.log");
       }},
      {"7-Zip library",
       [&] {
         fs::create_directories(work);
         fs::create_symlink(system + "/system.dll", work + "/7za.dll");
       }},
  };
  Describe(R"({"ui_trace": true})");
  const std::string exe = Installer("");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::remove_all(windows, ec);
    WriteFile(system + "/system.dll", "system library");
    WriteFile(system + "/drivers/etc/hosts", "127.0.0.1 localhost");
    fs::create_directories(fs::path(work).parent_path());
    row.plant();
    const auto before = korvane::testing::SnapshotTree(windows);
    const std::size_t shown = WindowsShown();
    ASSERT_TRUE(StartsItsWindow(exe, [&] { return WindowsShown() > shown; }));
    EXPECT_EQ(korvane::testing::TreeDifferences(before, korvane::testing::SnapshotTree(windows)),
              std::vector<std::string>{});
    EXPECT_FALSE(fs::is_symlink(work));
    EXPECT_TRUE(fs::is_directory(work));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work + "/korvane_install.log")));
    EXPECT_NE(ReadFile(work + "/korvane_install.log").find(" log start\n"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work + "/7za.dll")));
    EXPECT_TRUE(ReadFile(work + "/7za.dll") == Slurp(KORVANE_SEVEN_ZIP_DLL));
  }
}

// Another user put, where start-up writes in the work folder, a second name of a file they
// may not change, or a pipe whose buffer is full (the first log line would wait on it for
// ever, holding the machine's mutex). Start-up reaches its window; the log and the library
// are the installer's own files, and the planted file keeps its bytes and time.
TEST_F(InstallerRun, HardLinksAndFullPipesWhereStartUpWritesAreReplaced) {
  using korvane::testing::Planted;
  const std::string work = HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane");
  const std::string other = HostPath(u"C:\\Windows\\System32\\system.dll");
  Describe(R"({"ui_trace": true})");
  const std::string exe = Installer("");
  for (const char* name : {"korvane_install.log", "7za.dll"}) {
    for (const Planted kind : {Planted::kHardLink, Planted::kFullPipe}) {
      SCOPED_TRACE(testing::Message() << name << ": " << korvane::testing::PlantedName(kind));
      std::error_code ec;
      fs::remove_all(work, ec);
      korvane::testing::PlantedFile planted(kind, work + "/" + name, other);
      ASSERT_TRUE(planted.ok()) << planted.error();
      const std::size_t shown = WindowsShown();
      EXPECT_TRUE(StartsItsWindow(exe, [&] { return WindowsShown() > shown; }));
      EXPECT_TRUE(planted.Untouched());
      // Checked before they are read: reading a pipe that was left there would never end.
      ASSERT_TRUE(korvane::testing::IsOwnFile(work + "/korvane_install.log"));
      EXPECT_NE(ReadFile(work + "/korvane_install.log").find(" log start\n"), std::string::npos);
      ASSERT_TRUE(korvane::testing::IsOwnFile(work + "/7za.dll"));
      EXPECT_TRUE(ReadFile(work + "/7za.dll") == Slurp(KORVANE_SEVEN_ZIP_DLL));
    }
  }
}

// The machine has no temporary folder the installer can use: start-up stops at once with
// exit 4 and a line on stderr, before any log, library, registry value, analytics or window -
// and never falls back to a folder relative to where it was started, nor works in a folder
// reached through a link (in place of the temporary folder or of a folder above it), which
// could lead anywhere: nothing is written anywhere, on the drive or where it started.
TEST_F(InstallerRun, NoUsableTempFolderStopsStartUpCleanly) {
  const std::string started_in = machine_dir() + "/started_in";
  fs::create_directories(started_in);
  // A valid stamp: a start-up that went on would write its channel id.
  const std::string exe = Installer(ValidPayload(R"({"channel_id": 2001, "app_id": "x", "app_type": 1, "build_id": 2})"));
  // The reporting library's debug log beside the executable shows that it was started.
  ASSERT_TRUE(sysutil::WriteRegQword(win::HKEY_LOCAL_MACHINE, kProductKey, u"DEV_enable_ostrel_debug", 1));
  const std::string system = HostPath(u"C:\\Windows\\System32");
  struct Row {
    const char* name;
    const char* temp;        // machine.json's folders.temp; nullptr: the default
    const char16_t* link;    // made a link to C:\Windows\System32 first
  };
  const Row rows[] = {
      {"no temporary folder", "null", nullptr},
      {"a relative one", R"("Temp")", nullptr},
      {"a link in its place", nullptr, u"C:\\Users\\korvane\\AppData\\Local\\Temp"},
      {"a link on the way", nullptr, u"C:\\Users\\korvane\\AppData\\Local"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Describe(std::string(R"({"ui_trace": true)") + (row.temp ? std::string(R"(, "folders": {"temp": )") + row.temp + "}" : "") + "}");
    fs::remove_all(HostPath(u"C:\\Users"));
    fs::remove_all(system);
    for (const char* file : {"Korvane/korvane_install.log", "Korvane/7za.dll", "Temp/Korvane/korvane_install.log",
                             "Temp/Korvane/7za.dll", "drivers/etc/hosts"}) {
      WriteFile(system + "/" + file, std::string("system file ") + file);
    }
    if (row.link) {
      fs::create_directories(fs::path(HostPath(row.link)).parent_path());
      fs::create_directory_symlink(system, HostPath(row.link));
    }
    const auto drive = korvane::testing::SnapshotTree(HostPath(u"C:\\"));
    const auto before = korvane::testing::SnapshotTree(started_in);
    korvane::testing::ChildProcess child({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", started_in, exe});
    ASSERT_TRUE(child.started());
    std::optional<int> status = child.Wait(std::chrono::seconds(30));
    EXPECT_EQ(status, 4);
    EXPECT_EQ(child.Err(),
              "korvane_install: no usable temporary folder (%TEMP%) for the work folder; the installer does not start\n");
    EXPECT_EQ(korvane::testing::TreeDifferences(before, korvane::testing::SnapshotTree(started_in)),
              std::vector<std::string>{});
    EXPECT_EQ(korvane::testing::TreeDifferences(drive, korvane::testing::SnapshotTree(HostPath(u"C:\\"))),
              std::vector<std::string>{});
    EXPECT_EQ(StoredChannel(), std::nullopt);
    EXPECT_FALSE(Exists(bin_dir_ + "/ostrel_report.log"));
    EXPECT_EQ(WindowsShown(), 0u);
  }
}

// The machine's installer mutex cannot be made (here another process holds the lock that
// guards its creation, as another user can): whether an installer runs cannot be told, so
// start-up refuses as when one does - exit 3, a line on stderr, nothing written.
TEST_F(InstallerRun, MutexThatCannotBeMadeRefusesTheStart) {
  Describe(R"({"ui_trace": true})");
  ASSERT_TRUE(sysutil::WriteRegQword(win::HKEY_LOCAL_MACHINE, kProductKey, u"DEV_enable_ostrel_debug", 1));
  const std::string exe = Installer(ValidPayload(R"({"channel_id": 2001, "app_id": "x", "app_type": 1, "build_id": 2})"));
  const std::string guard = machine_dir() + "/objects/mutex/" +
                            platform::internal::EscapeObjectName("Global\\korvane_install") + ".guard";
  fs::create_directories(fs::path(guard).parent_path());
  const int held = ::open(guard.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const auto drive = korvane::testing::SnapshotTree(HostPath(u"C:\\"));

  korvane::testing::ChildProcess child({exe});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 3);
  ::close(held);
  EXPECT_EQ(child.Err(),
            "korvane_install: the machine's installer mutex cannot be taken, so another korvane_install may be "
            "running; this one ends\n");
  EXPECT_EQ(korvane::testing::TreeDifferences(drive, korvane::testing::SnapshotTree(HostPath(u"C:\\"))),
            std::vector<std::string>{});
  EXPECT_EQ(StoredChannel(), std::nullopt);
  EXPECT_FALSE(Exists(bin_dir_ + "/ostrel_report.log"));
  EXPECT_EQ(WindowsShown(), 0u);

  // Once the guard is free again, the next start-up goes on.
  ASSERT_TRUE(StartsItsWindow(exe));
  EXPECT_EQ(StoredChannel(), 2001u);
}

// One installation at a time: while one installer runs, a second one on the machine ends at
// once with exit 3 and says why, without a log line, a 7-Zip library, a registry value, an
// analytics start or a window of its own; once the first has ended, the next one starts.
TEST_F(InstallerRun, SecondInstallerWhileOneRunsTouchesNothing) {
  Describe(R"({"ui_trace": true})");
  // The reporting library's debug log beside each executable shows that it was started.
  ASSERT_TRUE(sysutil::WriteRegQword(win::HKEY_LOCAL_MACHINE, kProductKey, u"DEV_enable_ostrel_debug", 1));
  const std::string first_analytics = bin_dir_ + "/first/ostrel_report.log";
  const std::string second_analytics = bin_dir_ + "/second/ostrel_report.log";
  const std::string first_exe = Installer("", "first/korvane_install");
  // Stamped: a start-up that went on would write this channel id.
  const std::string second_exe =
      Installer(ValidPayload(R"({"channel_id": 2001, "app_id": "x", "app_type": 1, "build_id": 2})"), "second/korvane_install");
  const std::string dll = HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane\\7za.dll");

  korvane::testing::ChildProcess first;
  ASSERT_TRUE(first.Start({first_exe}));
  ASSERT_TRUE(first.WaitFor([&] { return WindowsShown() == 1 && Exists(first_analytics); }, std::chrono::seconds(30)));
  // Marks that only a second start-up's resource step would overwrite.
  WriteFile(dll, "left by the first");
  const std::string log = Log();

  korvane::testing::ChildProcess second({second_exe});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.Wait(std::chrono::seconds(30)), 3);
  EXPECT_EQ(second.Err(), "korvane_install: another korvane_install is already running on this machine; this one ends\n");
  EXPECT_EQ(Log(), log);
  EXPECT_TRUE(ReadFile(dll) == "left by the first");
  EXPECT_EQ(StoredChannel(), std::nullopt);
  EXPECT_FALSE(Exists(second_analytics));
  EXPECT_EQ(WindowsShown(), 1u);
  EXPECT_TRUE(first.Running());

  first.Terminate(std::chrono::seconds(10));
  ASSERT_TRUE(StartsItsWindow(second_exe, [&] { return WindowsShown() == 2 && Exists(second_analytics); }));
  EXPECT_EQ(StoredChannel(), 2001u);
}

TEST_F(InstallerRun, ComFailureIsLoggedAndTheRunGoesOn) {
  Describe(R"({"com": {"init_fails": true}})");
  ASSERT_TRUE(StartsItsWindow(Installer("")));
  EXPECT_NE(Log().find("boot::Initialize: fatal: CoInitializeEx fail\n"), std::string::npos);
}

// A Windows that refuses the redirection trust policy: start-up goes on, the log says so once
// it opens, and a link planted at the work folder's name still leads nowhere - start-up
// replaces the link by a real folder, so neither the log nor 7za.dll lands where it led.
// Where the policy holds, the same run logs no such line.
TEST_F(InstallerRun, RefusedTrustPolicyIsLoggedOnceAndTheWorkFolderIsStillARealFolder) {
  const std::string work = HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane");
  const std::string elsewhere = machine_dir() + "/elsewhere";
  const std::string refusal =
      "] boot::Initialize: redirection trust policy refused (error 87); links on the way are not refused by the "
      "system, only at the names the installer opens\n";
  struct Row {
    const char* name;
    const char* machine;
    std::size_t refusals;
  };
  const Row rows[] = {
      {"policy refused", R"({"mitigation": {"redirection_trust_fails": true}})", 1},
      {"policy holds", "{}", 0},
  };
  const std::string exe = Installer("");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Describe(row.machine);
    ResetWorkAndElsewhere(work, elsewhere);
    fs::create_directory_symlink(elsewhere, work);
    const auto before = korvane::testing::SnapshotTree(elsewhere);
    // The 7-Zip library, written by the window's resource step, shows start-up is over.
    ASSERT_TRUE(StartsItsWindow(exe, [&] { return fs::exists(work + "/7za.dll"); }));
    EXPECT_EQ(korvane::testing::TreeDifferences(before, korvane::testing::SnapshotTree(elsewhere)),
              std::vector<std::string>{});
    ASSERT_FALSE(fs::is_symlink(work));
    ASSERT_TRUE(fs::is_directory(work));
    EXPECT_FALSE(fs::exists(work + "/Store.7z"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work + "/7za.dll")));
    const std::string log = Log();
    EXPECT_NE(log.find(" log start\n"), std::string::npos) << log;
    std::size_t refusals = 0;
    for (auto at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1)) ++refusals;
    EXPECT_EQ(refusals, row.refusals) << log;
  }
}

// On a Windows that refuses the redirection trust policy (start-up goes on then), a link at
// the work folder's name is still no work folder: start-up replaces the link itself by a real
// folder, and what the installer then writes there lands in that folder, never where the
// link led.
class WorkFolderWithoutTrustPolicy : public korvane::testing::MachineTest {};

TEST_F(WorkFolderWithoutTrustPolicy, LinkAtItsNameIsReplacedByARealFolder) {
  // This process never sets the policy: every path here may pass a link.
  ASSERT_FALSE(platform::internal::RedirectionTrustEnforced());
  const std::u16string work_name = u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane";
  const std::string work = HostPath(work_name);
  const std::string elsewhere = machine_dir() + "/elsewhere";
  struct Row {
    const char* name;
    std::function<void()> plant;
  };
  const Row rows[] = {
      {"link to a folder", [&] { fs::create_directory_symlink(elsewhere, work); }},
      {"link to a file", [&] { fs::create_symlink(elsewhere + "/Store.7z", work); }},
      {"dangling link", [&] { fs::create_symlink(machine_dir() + "/nowhere", work); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetWorkAndElsewhere(work, elsewhere);
    row.plant();
    const auto before = korvane::testing::SnapshotTree(elsewhere);
    boot::EnsureTempDir();
    EXPECT_FALSE(fs::is_symlink(work));
    ASSERT_TRUE(fs::is_directory(work));
    EXPECT_TRUE(fs::is_empty(work));
    ScopedHandle log(win::CreateFileW(work_name + u"\\korvane_install.log", win::GENERIC_WRITE, 0, win::CREATE_ALWAYS, 0));
    EXPECT_TRUE(log.ok());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work + "/korvane_install.log")));
    EXPECT_EQ(korvane::testing::TreeDifferences(before, korvane::testing::SnapshotTree(elsewhere)),
              std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(machine_dir() + "/nowhere"));
  }
}

// A Windows that refuses the redirection trust policy: the installer walks to the temporary
// folder itself, passing no link, so a link that the user put in place of %TEMP% or of a
// folder above it before the start stops start-up there too - exit 4, nothing written where
// the link leads (which holds the files the installer would write) nor anywhere else.
TEST_F(InstallerRun, ALinkAtTheTempFolderOrAboveItStopsStartUpWithoutThePolicyToo) {
  const std::string exe = Installer(ValidPayload(R"({"channel_id": 2001, "app_id": "x", "app_type": 1, "build_id": 2})"));
  ASSERT_TRUE(sysutil::WriteRegQword(win::HKEY_LOCAL_MACHINE, kProductKey, u"DEV_enable_ostrel_debug", 1));
  const std::string system = HostPath(u"C:\\Windows\\System32");
  for (const char16_t* link : {u"C:\\Users\\korvane\\AppData\\Local\\Temp", u"C:\\Users\\korvane\\AppData\\Local",
                               u"C:\\Users\\korvane\\AppData"}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(link));
    Describe(R"({"ui_trace": true, "mitigation": {"redirection_trust_fails": true}})");
    fs::remove_all(HostPath(u"C:\\Users"));
    fs::remove_all(system);
    WriteFile(system + "/drivers/etc/hosts", "system file");
    fs::create_directories(fs::path(HostPath(link)).parent_path());
    fs::create_directory_symlink(system, HostPath(link));
    const auto drive = korvane::testing::SnapshotTree(HostPath(u"C:\\"));

    korvane::testing::ChildProcess child({exe});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.Wait(std::chrono::seconds(30)), 4);
    EXPECT_EQ(child.Err(),
              "korvane_install: no usable temporary folder (%TEMP%) for the work folder; the installer does not start\n");
    EXPECT_EQ(korvane::testing::TreeDifferences(drive, korvane::testing::SnapshotTree(HostPath(u"C:\\"))),
              std::vector<std::string>{});
    EXPECT_EQ(StoredChannel(), std::nullopt);
    EXPECT_FALSE(Exists(bin_dir_ + "/ostrel_report.log"));
    EXPECT_EQ(WindowsShown(), 0u);
  }
}

}  // namespace
