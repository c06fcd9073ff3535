// A slice manager on a fresh machine, with its log collected.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/curl_handles.h"
#include "tessel/options.h"
#include "tessel/slice_manager.h"
#include "tests/support/machine_fixture.h"

namespace tessel_test {

// Each test gets fresh options_ aimed at C:\dl\file.bin and a new multi handle. Managers come only
// from Make. Drop releases a manager, stopping its slices against multi_, so it must run while
// multi_ is still live.
class ManagerTest : public korvane::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    options_.target_file_path = "C:\\dl\\file.bin";
    options_.url = "http://127.0.0.1:1/file.bin";
    options_.stop_event->reset();
    // Log, Logged and ClearLog take the same mutex, so a message pushed here from whatever thread
    // calls the callback is read whole.
    options_.verbose_callback = [this](const std::string& m) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_.push_back(m);
    };
    multi_owner_.reset(curl_multi_init());
    multi_ = multi_owner_.get();
  }
  void TearDown() override {
    // Drop comes before multi_owner_ is reset, so each slice's stop still gets a live multi
    // handle.
    Drop();
    multi_owner_.reset();
    multi_ = nullptr;
    MachineTest::TearDown();
  }
  // Releases the manager as the worker does: slices first, since each holds the manager.
  void Drop() {
    if (manager_) {
      // Each slice is stopped against multi_ before the list is cleared, and the target file is
      // released before the manager itself.
      for (auto& s : manager_->slices_) s->stop(multi_);
      manager_->slices_.clear();
      manager_->target_file_.reset();
    }
    manager_.reset();
  }
  // A manager whose temp file and slices are made for `size` bytes.
  std::shared_ptr<tessel::SliceManager> Make(std::int64_t size, bool accept_ranges = true) {
    Drop();
    // Make drops any earlier manager first. A failing createSlices is recorded by EXPECT_EQ, but
    // the manager is still returned, so the test goes on with it.
    manager_ = std::make_shared<tessel::SliceManager>(&options_, "");
    manager_->file_size = size;
    EXPECT_EQ(manager_->createSlices(accept_ranges), tessel::SUCCESSED);
    return manager_;
  }
  // A copy is taken under the lock, so callers can read it while messages keep arriving.
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
  }
  bool Logged(const std::string& message) {
    for (const std::string& m : Log()) {
      if (m == message) return true;
    }
    return false;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_.clear();
  }
  // These are the temp (".tessel"), index (".tslindex") and target paths, as HostPath gives them.
  std::string TempHost() { return HostPath(u"C:\\dl\\file.bin.tessel"); }
  std::string IndexHost() { return HostPath(u"C:\\dl\\file.bin.tslindex"); }
  std::string TargetHost() { return HostPath(u"C:\\dl\\file.bin"); }

  tessel::Options options_;
  std::shared_ptr<tessel::SliceManager> manager_;
  platform::CurlMulti multi_owner_;
  CURLM* multi_ = nullptr;  // multi_owner_'s
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

}  // namespace tessel_test
