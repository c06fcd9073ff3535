// File: tests/tessel/download_fixture.h
//
// A fresh machine, the test download server and a download's Options with every log
// message, progress and speed report and the result collected; Run() drives one
// tessel::EntryHandler with those Options, as tessel::Tessel does.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tessel/entry_handler.h"
#include "tessel/options.h"
#include "tests/fixtures/download_server.h"
#include "tests/support/machine_fixture.h"

namespace tessel_test {

class DownloadTest : public korvane::testing::MachineTest {
 protected:
  struct Event {
    enum Kind { kProgress, kSpeed, kResult } kind;
    std::int64_t a = 0, b = 0;
  };

  void SetUp() override;
  void TearDown() override;

  // Starts the server with `config`; the Options' URL points at its file.
  void Serve(const korvane::testing::DownloadServer::Config& config);
  tessel::Result Run();

  std::vector<std::string> Log();
  int Count(const std::string& message);
  // True when some message starts with `prefix`.
  bool LoggedPrefix(const std::string& prefix);
  std::vector<Event> Events();

  std::string TargetBytes() { return ReadFile(HostPath(u"C:\\dl\\file.bin")); }
  std::string TargetHost() { return HostPath(u"C:\\dl\\file.bin"); }
  std::string TempHost() { return HostPath(u"C:\\dl\\file.bin.tessel"); }
  std::string IndexHost() { return HostPath(u"C:\\dl\\file.bin.tslindex"); }
  // The Range header of each GET, in order.
  std::vector<std::string> GetRanges();

  std::unique_ptr<korvane::testing::DownloadServer> server_;
  tessel::Options options_;

 private:
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<Event> events_;
};

}  // namespace tessel_test
