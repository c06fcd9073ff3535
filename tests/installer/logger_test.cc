#include "installer/logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/machine_fixture.h"

namespace {

const char* const kTime = R"(\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\] )";

class LoggerTest : public korvane::testing::MachineTest {
 protected:
  std::string LogPath() { return HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane\\korvane_install.log"); }
  std::string LogText() { return ReadFile(LogPath()); }
};

TEST_F(LoggerTest, BannerThenPrefixedLines) {
  Logger& log = Logger::Instance();
  log.Init("korvane_install", std::ios::app);
  log.Log("fatal: CoInitializeEx fail", "boot::Initialize");
  log.Log("set channel id: {}", "GlobalConfig::ReadInstallConfig", 2001u);
  log.Log("compare md5 fail, local md5 {}, expect md5 {}", "Install::Download", "AA", "bb");
  std::regex expected(std::string("\n\n={65}\n") + kTime + " log start\n" +
                      kTime + R"(boot::Initialize: fatal: CoInitializeEx fail\n)" +
                      kTime + R"(GlobalConfig::ReadInstallConfig: set channel id: 2001\n)" +
                      kTime + R"(Install::Download: compare md5 fail, local md5 AA, expect md5 bb\n)");
  EXPECT_TRUE(std::regex_match(LogText(), expected)) << LogText();
}

TEST_F(LoggerTest, SinkWritesDownloaderTextVerbatim) {
  Logger::Instance().Init("korvane_install", std::ios::app);
  std::string before = LogText();
  DownloaderLogSink("GET {url} 100%\n");
  DownloaderLogSink("slice 0: [0, 10)\nslice 1: [10, 20)\n");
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
          DownloaderLogSink("tessel " + std::to_string(t) + " " + std::to_string(i));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(LogText());
  std::regex line_re(std::string("(") + kTime + R"(Install::Download: worker \d line \d+)|(tessel \d \d+)|()|(={65})|()" +
                     kTime + " log start)");
  int counted = 0;
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(std::regex_match(line, line_re)) << line;
    counted += line.rfind("tessel", 0) == 0 || line.find("worker") != std::string::npos;
  }
  EXPECT_EQ(counted, kThreads * kLines);
}

TEST_F(LoggerTest, UnopenableFileLeavesTheRunSilent) {
  std::filesystem::create_directories(LogPath());  // a folder where the file should be
  Logger& log = Logger::Instance();
  log.Init("korvane_install", std::ios::app);
  log.Log("nothing {}", "Scope", 1);
  DownloaderLogSink("nothing\n");
  EXPECT_TRUE(std::filesystem::is_directory(LogPath()));
  EXPECT_TRUE(std::filesystem::is_empty(LogPath()));
}

}  // namespace
