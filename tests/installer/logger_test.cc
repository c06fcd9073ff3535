/*
 * Tests the installer's logger: a process-wide Logger that Init opens in append mode, and
 * DownloaderLogSink, which writes into the same file. MaskLogTimes turns each timestamp into "[T]"
 * so the expected text can be compared exactly. The tests check the opening banner, how scope and
 * arguments fill a line, that lines from threads writing at once stay whole, and that a log file
 * that cannot be opened leads to no writes and no crash.
 */
#include "installer/logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "tests/support/text_shape.h"

namespace {

using korvane::testing::MaskLogTimes;

// The banner's rule line: 65 '=' characters, which Init writes after two blank lines.
const std::string kRule(65, '=');

class LoggerTest : public korvane::testing::MachineTest {
 protected:
  // The Windows path of the log, mapped by the fixture to a real file on the host, so Init's
  // output can be read back.
  std::string LogPath() { return HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane\\korvane_install.log"); }
  std::string LogText() { return ReadFile(LogPath()); }
};

TEST_F(LoggerTest, BannerThenPrefixedLines) {
  Logger& log = Logger::Instance();
  log.Init("korvane_install", std::ios::app);
  log.Log("fatal: CoInitializeEx fail", "boot::Initialize");
  log.Log("set channel id: {}", "GlobalConfig::ReadInstallConfig", 2001u);
  log.Log("compare md5 fail, local md5 {}, expect md5 {}", "Install::Download", "AA", "bb");
  // Each Log call writes "[T] scope: message", with the {} filled in order; the number 2001u comes
  // out the same way as a string would.
  EXPECT_EQ(MaskLogTimes(LogText()), "\n\n" + kRule + "\n"
                                     "[T]  log start\n"
                                     "[T] boot::Initialize: fatal: CoInitializeEx fail\n"
                                     "[T] GlobalConfig::ReadInstallConfig: set channel id: 2001\n"
                                     "[T] Install::Download: compare md5 fail, local md5 AA, expect md5 bb\n");
}

TEST_F(LoggerTest, SinkWritesDownloaderTextVerbatim) {
  Logger::Instance().Init("korvane_install", std::ios::app);
  std::string before = LogText();
  DownloaderLogSink("GET {url} 100%\n");
  DownloaderLogSink("slice 0: [0, 10)\nslice 1: [10, 20)\n");
  // The sink adds a newline after each text, so text that already ends in '\n' is followed by a
  // blank line.
  EXPECT_EQ(LogText().substr(before.size()),
            "GET {url} 100%\n\nslice 0: [0, 10)\nslice 1: [10, 20)\n\n");
}

TEST_F(LoggerTest, ConcurrentWritersNeverShareALine) {
  Logger::Instance().Init("korvane_install", std::ios::app);
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        if (t % 2 == 0) {
          Logger::Instance().Log("worker {} line {}", "Install::Download", std::to_string(t), std::to_string(i));
        } else {
          // Odd threads use the sink without a trailing newline, so only the newline the sink adds
          // ends each of their lines.
          DownloaderLogSink("tessel " + std::to_string(t) + " " + std::to_string(i));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Every line whole: the banner's lines, or exactly one of the lines written, once.
  std::map<std::string, int> written;
  std::istringstream in(MaskLogTimes(LogText()));
  for (std::string line; std::getline(in, line);) {
    // The banner lines are skipped, so only the workers' lines are counted.
    if (line.empty() || line == kRule || line == "[T]  log start") continue;
    ++written[line];
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      std::string line = t % 2 == 0 ? "[T] Install::Download: worker " + std::to_string(t) + " line " + std::to_string(i)
                                    : "tessel " + std::to_string(t) + " " + std::to_string(i);
      EXPECT_EQ(written[line], 1) << line;
      // Erasing each expected line leaves only lines nobody wrote, which the final check reports.
      written.erase(line);
    }
  }
  EXPECT_TRUE(written.empty()) << "a line nobody wrote: " << written.begin()->first;
}

TEST_F(LoggerTest, UnopenableFileLeavesTheRunSilent) {
  // A folder at the log's path keeps it from opening, so Log and the sink must write nothing and
  // the folder must stay empty.
  std::filesystem::create_directories(LogPath());  // a folder where the file should be
  Logger& log = Logger::Instance();
  log.Init("korvane_install", std::ios::app);
  log.Log("nothing {}", "Scope", 1);
  DownloaderLogSink("nothing\n");
  EXPECT_TRUE(std::filesystem::is_directory(LogPath()));
  EXPECT_TRUE(std::filesystem::is_empty(LogPath()));
}

}  // namespace
