/*
 * Prepares each download test. SetUp gives the Options a fixed target and callbacks that append
 * every log line and every progress, speed and result report to lists under one mutex. Serve
 * starts a server and points the URL at it; Run clears the lists and blocks on one handler's
 * result; the readers take copies under the same lock.
 */
#include "tests/tessel/download_fixture.h"

#include "tessel/tessel.h"

namespace tessel_test {

void DownloadTest::SetUp() {
  MachineTest::SetUp();
  tessel::Tessel::globalInit();
  options_.target_file_path = "C:\\dl\\file.bin";
  options_.verbose_callback = [this](const std::string& m) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(m);
  };
  options_.progress_callback = [this](std::int64_t total, std::int64_t done) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Progress keeps total in a and done in b; speed and result use a alone.
    events_.push_back({Event::kProgress, total, done});
  };
  options_.speed_callback = [this](std::int64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({Event::kSpeed, bytes, 0});
  };
  options_.result_callback = [this](tessel::Result r) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({Event::kResult, r, 0});
  };
}

void DownloadTest::TearDown() {
  // The server is destroyed before the machine folder is torn down.
  server_.reset();
  MachineTest::TearDown();
}

void DownloadTest::Serve(const korvane::testing::DownloadServer::Config& config) {
  server_ = std::make_unique<korvane::testing::DownloadServer>(config);
  ASSERT_NE(server_->port(), 0);
  options_.url = server_->Url();
}

tessel::Result DownloadTest::Run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
    events_.clear();
  }
  tessel::EntryHandler handler;
  // get() blocks until the result, so the handler on the stack outlives its run.
  return handler.start(&options_).get();
}

std::vector<std::string> DownloadTest::Log() {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

int DownloadTest::Count(const std::string& message) {
  int n = 0;
  for (const std::string& m : Log()) n += m == message;
  return n;
}

bool DownloadTest::LoggedPrefix(const std::string& prefix) {
  for (const std::string& m : Log()) {
    if (m.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::vector<DownloadTest::Event> DownloadTest::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<std::string> DownloadTest::GetRanges() {
  std::vector<std::string> out;
  for (const auto& r : server_->Gets()) out.push_back(r.range);
  return out;
}

}  // namespace tessel_test
