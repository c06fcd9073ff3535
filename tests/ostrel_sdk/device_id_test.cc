// The device identifier: GlobalMgr.db's reuse rules on described machines, and agreement
// across processes through the shared block (this binary re-run as the child).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ostrel_sdk/src/report/utils/global_mgr_db.h"
#include "ostrel_sdk/src/report/utils/md5_context.h"
#include "ostrel_sdk/src/report/utils/seq_id_generator.h"
#include "ostrel_sdk/src/report/utils/shared_id_block.h"
#include "platform/folders.h"
#include "platform/mitigation.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tests/support/ends_within.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/name_flipper.h"
#include "tests/support/own_process.h"
#include "tests/support/planted_file.h"
#include "tests/support/process_runner.h"
#include "tests/support/run_tests.h"
#include "tests/support/seven_zip_archives.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::MachineTest;

// The machine's sources and their digests (MD5 of "001122334455", "SER123ModelXFW1",
// "Test CPU").
constexpr char kMachine[] = R"({"network_adapters": [{"mac": "00-11-22-33-44-55"}],
    "drives": {"C": {"disk": 0, "smart": true, "serial": "SER123", "model": "ModelX", "firmware": "FW1"}},
    "cpu_brand": "Test CPU"})";
constexpr char kMachineNoDisk[] = R"({"network_adapters": [{"mac": "00-11-22-33-44-55"}],
    "drives": {"C": {"disk": 0, "smart": false, "descriptor_serial": "--"}}, "cpu_brand": "Test CPU"})";
constexpr char kF[] = "572e74cdf761d0e4038509919cd8af1a";
constexpr char kG[] = "40a56c4e6ac01945e9582915a21449cd";
constexpr char kH[] = "dc2f2af6200cd59a57d820a7cff1c698";
constexpr char kIdMacDisk[] = "d7b52b2caa74b71968d9985a3ceed723";
constexpr char kIdMacBrand[] = "0de96555ac13dcde7a94d875255f228d";
constexpr char kStored[] = "00112233445566778899aabbccddeeff";

std::string Profile(const std::string& c1, const std::string& c2, const std::string& c3,
                    const std::string& c4, const char* c5 = "config5=1\r\n") {
  return "[Profile]\r\nconfig1=" + c1 + "\r\nconfig2=" + c2 + "\r\nconfig3=" + c3 +
         "\r\nconfig4=" + c4 + "\r\n" + c5;
}

class DeviceIdTest : public MachineTest {
 protected:
  std::string DbPath() {
    char appdata[261] = {};
    EXPECT_EQ(win::SHGetFolderPathA(nullptr, win::CSIDL_APPDATA, nullptr, 0, appdata), win::S_OK);
    std::string windows = std::string(appdata) + "\\Mirovex\\ostrel\\GlobalMgr.db";
    return HostPath(std::u16string(windows.begin(), windows.end()));
  }
  std::string BlockId() { return VKMacID::HexOf(VKMacID::SharedBlock().id); }
  void ClearBlock() { std::memset(&VKMacID::SharedBlock(), 0, sizeof(VKMacID::SharedIdBlock)); }
  std::vector<std::string> RunChildren(int n) {
    std::vector<std::string> out(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&out, i] {
        auto r = korvane::testing::RunProcess({korvane::testing::SelfPath(), "--seqid-child"});
        out[i] = r.exit_code == 0 ? r.out : "exit " + std::to_string(r.exit_code) + ": " + r.err;
      });
    }
    for (auto& t : threads) t.join();
    return out;
  }
};

TEST_F(DeviceIdTest, NoProfileYetMakesMacPlusDiskAndWritesTheFile) {
  WriteMachine(kMachine);
  ClearBlock();
  ASSERT_TRUE(VKMacID::ComputeSeqID());
  EXPECT_EQ(BlockId(), kIdMacDisk) << "the processor brand is left out";
  EXPECT_EQ(ReadFile(DbPath()), Profile(kIdMacDisk, kF, kG, kH));
}

TEST_F(DeviceIdTest, ProfileDecisions) {
  struct Case {
    const char* name;
    const char* machine;
    std::string stored;
    const char* id;       // the resulting identifier
    bool rewritten;       // the file now holds that identifier and the current digests
  } cases[] = {
      {"a matching profile is reused as it stands, upper case accepted", kMachine,
       Profile("00112233445566778899AABBCCDDEEFF", "572E74CDF761D0E4038509919CD8AF1A", kG,
               "DC2F2AF6200CD59A57D820A7CFF1C698"),
       kStored, false},
      {"another processor digest: new identifier", kMachine, Profile(kStored, kF, kG, std::string(32, 'a')),
       kIdMacDisk, true},
      {"MAC digest differs, disk and processor match: reused", kMachine,
       Profile(kStored, std::string(32, 'b'), kG, kH), kStored, false},
      {"config2 empty, config5 missing, all three found: more sources than digests", kMachine,
       Profile(kStored, "", kG, kH, ""), kIdMacDisk, true},
      {"only the processor digest stored, no disk, config5 missing: brand included", kMachineNoDisk,
       Profile(kStored, "", "", kH, ""), kIdMacBrand, true},
      {"config1 of 31 characters", kMachine, Profile(std::string(kStored).substr(1), kF, kG, kH),
       kIdMacDisk, true},
      {"config1 longer than 32 is read as its first 32", kMachine,
       Profile(std::string(kStored) + "ffff", kF, kG, kH), kStored, false},
      {"unreadable pairs repeat the byte before (0 at first)", kMachine,
       Profile("zz11zz33445566778899aabbccddeezz", kF, kG, kH), "00111133445566778899aabbccddeeee",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteMachine(c.machine);
    WriteFile(DbPath(), c.stored);
    ClearBlock();
    ASSERT_TRUE(VKMacID::ComputeSeqID());
    EXPECT_EQ(BlockId(), c.id);
    const bool no_disk = c.machine == kMachineNoDisk;
    EXPECT_EQ(ReadFile(DbPath()), c.rewritten ? Profile(c.id, kF, no_disk ? "" : kG, kH) : c.stored);
  }
}

TEST_F(DeviceIdTest, ProfileFolderOrFileUnavailable) {
  // No application-data folder: code 3, the identifier is made and not stored.
  WriteMachine(std::string(kMachine).replace(1, 0, R"("folders": {"appdata": null}, )"));
  std::string path;
  win::DWORD code = 99;
  EXPECT_EQ(VKMacID::OpenGlobalMgrDb(path, code), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(code, VKMacID::kDbNoFolder);
  ClearBlock();
  VKMacID::ComputeSeqID();
  EXPECT_EQ(BlockId(), kIdMacDisk);

  // The file's name taken by a folder: code 1631.
  WriteMachine(kMachine);
  fs::create_directories(DbPath());
  EXPECT_EQ(VKMacID::OpenGlobalMgrDb(path, code), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(code, VKMacID::kDbCreateFailed);
  fs::remove(DbPath());

  win::HANDLE created = VKMacID::OpenGlobalMgrDb(path, code);
  EXPECT_EQ(code, VKMacID::kDbCreatedNow);
  win::CloseHandle(created);
  win::HANDLE existing = VKMacID::OpenGlobalMgrDb(path, code);
  EXPECT_EQ(code, VKMacID::kDbExisted);
  EXPECT_TRUE(path.ends_with("\\Mirovex\\ostrel\\GlobalMgr.db")) << path;
  win::CloseHandle(existing);
}

// A second name of another user's file, or a pipe whose buffer is full, at GlobalMgr.db (in
// the user's folder, which the user's own programs may prepare) is replaced by the library's
// own file: what was planted is never read as a profile, written or waited on.
TEST_F(DeviceIdTest, WhatOthersPutAtTheProfileIsReplacedNeverWritten) {
  using korvane::testing::Planted;
  for (const Planted kind : {Planted::kHardLink, Planted::kFullPipe}) {
    SCOPED_TRACE(korvane::testing::PlantedName(kind));
    WriteMachine(kMachine);
    korvane::testing::PlantedFile planted(kind, DbPath(), HostPath(u"C:\\Windows\\System32\\system.dll"));
    ASSERT_TRUE(planted.ok()) << planted.error();
    ClearBlock();
    auto computed = std::make_shared<bool>(false);
    korvane::testing::EndsWithinOrExit([computed] { *computed = VKMacID::ComputeSeqID(); }, std::chrono::seconds(60),
                                       "the identifier was never computed");
    EXPECT_TRUE(*computed);
    EXPECT_EQ(BlockId(), kIdMacDisk);
    EXPECT_TRUE(korvane::testing::IsOwnFile(DbPath()));
    EXPECT_EQ(ReadFile(DbPath()), Profile(kIdMacDisk, kF, kG, kH));
    EXPECT_TRUE(planted.Untouched());
  }
}

TEST(ReadHexPair, AsPercentXReadsTwoCharacters) {
  struct Case {
    const char* pair;
    bool ok;
    int byte;
  } cases[] = {{"ff", true, 0xFF}, {"A0", true, 0xA0}, {" f", true, 0x0F}, {"f ", true, 0x0F},
               {"-1", true, 0xFF}, {"+a", true, 0x0A}, {"0x", true, 0x00}, {"1g", true, 0x01},
               {"g1", false, 0},   {"  ", false, 0},   {"--", false, 0},   {"x0", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pair);
    std::uint8_t byte = 0x55;
    EXPECT_EQ(VKMacID::ReadHexPair(c.pair[0], c.pair[1], byte), c.ok);
    EXPECT_EQ(byte, c.ok ? c.byte : 0x55);
  }
}

TEST_F(DeviceIdTest, ProcessesStartedAtOnceAgreeAndRestartsKeepTheValue) {
  WriteMachine(kMachine);
  const std::vector<std::string> first = RunChildren(4);
  for (const std::string& id : first) EXPECT_EQ(id, kIdMacDisk);
  const std::string profile = ReadFile(DbPath());
  EXPECT_EQ(profile, Profile(kIdMacDisk, kF, kG, kH));
  // Every process has ended, so the block is gone; the profile carries the value over.
  const std::vector<std::string> second = RunChildren(2);
  for (const std::string& id : second) EXPECT_EQ(id, kIdMacDisk);
  EXPECT_EQ(ReadFile(DbPath()), profile);
}

TEST_F(DeviceIdTest, ComputedBlockIsCopiedWithoutComputingAgain) {
  if (!korvane::testing::InOwnProcess()) return korvane::testing::RerunInOwnProcess();
  WriteMachine(kMachine);
  VKMacID::SharedIdBlock& block = VKMacID::SharedBlock();  // this process keeps it alive
  for (int i = 0; i < 16; ++i) block.id[i] = 0xAB;
  std::atomic_ref<std::uint32_t>(block.state).store(VKMacID::kStateComputed);
  const std::vector<std::string> ids = RunChildren(2);
  for (const std::string& id : ids) EXPECT_EQ(id, "abababababababababababababababab");
  EXPECT_FALSE(fs::exists(DbPath())) << "no process computed";
}

TEST_F(DeviceIdTest, WaitForAProcessThatNeverFinishesIsBounded) {
  if (!korvane::testing::InOwnProcess()) return korvane::testing::RerunInOwnProcess();
  WriteMachine(kMachine);
  // As left by a process that ended while computing.
  VKMacID::SharedIdBlock& block = VKMacID::SharedBlock();
  std::atomic_ref<std::uint32_t>(block.state).store(VKMacID::kStateComputing);
  const std::vector<std::string> ids = RunChildren(1);
  EXPECT_EQ(ids[0], kIdMacDisk);
  EXPECT_EQ(std::atomic_ref<std::uint32_t>(block.state).load(), VKMacID::kStateComputed);
  EXPECT_EQ(VKMacID::HexOf(block.id), kIdMacDisk);
  EXPECT_EQ(ReadFile(DbPath()), Profile(kIdMacDisk, kF, kG, kH));
}

TEST_F(DeviceIdTest, SameProcessComputesOnceAndCaches) {
  if (!korvane::testing::InOwnProcess()) return korvane::testing::RerunInOwnProcess();
  WriteMachine(kMachine);
  const std::string& first = VKMacID::CSeqIDGenerator::GetSeqID();
  EXPECT_EQ(first, kIdMacDisk);
  fs::remove(DbPath());
  WriteMachine(R"({"network_adapters": [{"mac": "66-66-66-66-66-66"}]})");
  EXPECT_EQ(&VKMacID::CSeqIDGenerator::GetSeqID(), &first);
  EXPECT_EQ(VKMacID::CSeqIDGenerator::GetSeqID(), kIdMacDisk);
  EXPECT_FALSE(fs::exists(DbPath()));
}

// On a Windows without the redirection trust policy (this process never sets it), the
// user's own program links the profile's folder, or the folder above it, to the system
// folder, where a profile of another identifier stands. The profile's folders are reached by
// the library's own walk: nothing behind the link is read, made or written, and the
// identifier is computed from the hardware and not stored.
TEST_F(DeviceIdTest, ALinkOnTheWayToTheProfileIsNeverPassedWithoutThePolicy) {
  ASSERT_FALSE(platform::internal::RedirectionTrustEnforced());
  const std::string system = HostPath(u"C:\\Windows\\System32");
  const std::string theirs = Profile("ffeeddccbbaa99887766554433221100", kF, kG, kH);
  for (const char16_t* link : {u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex\\ostrel",
                               u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex"}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(link));
    WriteMachine(kMachine);
    fs::remove_all(HostPath(u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex"));
    fs::remove_all(system);
    WriteFile(system + "/GlobalMgr.db", theirs);
    WriteFile(system + "/ostrel/GlobalMgr.db", theirs);
    fs::create_directories(fs::path(HostPath(link)).parent_path());
    fs::create_directory_symlink(system, HostPath(link));
    const auto behind = korvane::testing::SnapshotTree(system);

    std::string path;
    win::DWORD code = 99;
    EXPECT_EQ(VKMacID::OpenGlobalMgrDb(path, code), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(code, VKMacID::kDbNoFolder);
    ClearBlock();
    EXPECT_TRUE(VKMacID::ComputeSeqID());
    EXPECT_EQ(BlockId(), kIdMacDisk);
    EXPECT_EQ(korvane::testing::TreeDifferences(behind, korvane::testing::SnapshotTree(system)),
              std::vector<std::string>{});
  }
}

// The user's own program renames something onto GlobalMgr.db once the library has opened
// and checked it: a FIFO that a process of theirs keeps open (a read of it would wait for
// ever), or a link to another file holding a profile of another identifier. The profile is
// read from the handle that was checked, never by its name again: the decision ends, takes
// the checked file's identifier, and the rewrite never writes what now stands at the name.
TEST_F(DeviceIdTest, WhatIsRenamedOntoTheProfileAfterItsCheckIsNeverRead) {
  const std::string other = HostPath(u"C:\\Windows\\System32\\profile.ini");
  const std::string theirs = Profile("ffeeddccbbaa99887766554433221100", kF, kG, kH);
  struct Case {
    const char* name;
    bool fifo;
  };
  for (const Case& c : {Case{"a FIFO kept open by its maker", true}, Case{"a link to another's file", false}}) {
    SCOPED_TRACE(c.name);
    WriteMachine(kMachine);
    WriteFile(DbPath(), Profile(kStored, kF, kG, kH));
    WriteFile(other, theirs);
    const std::string planted = DbPath() + ".planted";
    fs::remove(planted);
    int held = -1;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(planted.c_str(), 0644), 0);
      held = ::open(planted.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // its writer and reader
      ASSERT_GE(held, 0);
    } else {
      fs::create_symlink(other, planted);
    }

    std::string path;
    win::DWORD code = 0;
    auto file = std::make_shared<win::HANDLE>(VKMacID::OpenGlobalMgrDb(path, code));
    ASSERT_NE(*file, win::INVALID_HANDLE_VALUE);
    ASSERT_EQ(code, VKMacID::kDbExisted);
    fs::rename(planted, DbPath());

    ClearBlock();
    auto reused = std::make_shared<bool>(false);
    korvane::testing::EndsWithinOrExit(
        [file, reused] {
          bool include_processor = false;
          *reused = VKMacID::ReadGlobalMgrDb(*file, kF, kG, kH, true, true, true, include_processor);
          VKMacID::WriteGlobalMgrDb(*file, kF, kG, kH);
        },
        std::chrono::seconds(60), "the profile's read waits on what was renamed onto its name");
    EXPECT_TRUE(*reused);
    EXPECT_EQ(BlockId(), kStored) << "the checked file's identifier";
    win::CloseHandle(*file);
    if (c.fifo) {
      char byte;
      EXPECT_LT(::read(held, &byte, 1), 0) << "something was written into the FIFO";
      EXPECT_EQ(errno, EAGAIN);
      ::close(held);
      struct stat st {};
      EXPECT_EQ(::lstat(DbPath().c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    } else {
      EXPECT_TRUE(fs::is_symlink(DbPath()));
    }
    EXPECT_EQ(ReadFile(other), theirs);
    fs::remove(DbPath());
  }
}

// The user's own program swaps the profile's folder with a link to the system folder again
// and again while the library opens the profile: the folder is walked to without passing
// the link and the file opened from the folder reached, so whichever it meets, nothing is
// made or written where the link leads.
TEST_F(DeviceIdTest, AProfileFolderSwappedForALinkMeanwhileIsNeverPassed) {
  WriteMachine(kMachine);
  const std::string system = HostPath(u"C:\\Windows\\System32");
  WriteFile(system + "/drivers/etc/hosts", "system file");
  const std::string folder = fs::path(DbPath()).parent_path().string();
  const std::string swap = folder + ".swap";
  fs::create_directories(folder);
  fs::create_directory_symlink(system, swap);
  const auto behind = korvane::testing::SnapshotTree(system);
  auto exchange = [&] { return ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0; };
  {
    std::optional<korvane::testing::NameFlipper> flipper(std::in_place, exchange);
    ASSERT_TRUE(flipper->Started()) << "the other hand never exchanged the names";
    for (int round = 0; round < 1000; ++round) {
      std::string path;
      win::DWORD code = 0;
      win::HANDLE file = VKMacID::OpenGlobalMgrDb(path, code);
      if (file == win::INVALID_HANDLE_VALUE) {
        EXPECT_EQ(code, VKMacID::kDbNoFolder);
        continue;
      }
      VKMacID::WriteGlobalMgrDb(file, kF, kG, kH);
      win::CloseHandle(file);
    }
  }
  EXPECT_EQ(korvane::testing::TreeDifferences(behind, korvane::testing::SnapshotTree(system)),
            std::vector<std::string>{});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--seqid-child") == 0) {
    std::fputs(VKMacID::CSeqIDGenerator::GetSeqID().c_str(), stdout);
    return 0;
  }
  return korvane::testing::RunTests(argc, argv);
}
