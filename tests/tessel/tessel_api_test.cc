#include "tessel/tessel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "tests/support/machine_fixture.h"
#include "tests/support/openssl_config.h"
#include "tests/support/own_process.h"

namespace {

class TesselApiTest : public korvane::testing::MachineTest {};

// The downloader's start is OpenSSL's first in a program that uses the downloader alone
// (tessel-fetch): a configuration the user names, which loads a module of theirs, is not read.
// In a process of its own, as OpenSSL reads its configuration once per process.
TEST_F(TesselApiTest, GlobalInitReadsNoOpenSslConfigurationTheUserNames) {
  if (!korvane::testing::InOwnProcess()) return korvane::testing::RerunInOwnProcess();
  const korvane::testing::PlantedProvider planted =
      korvane::testing::PlantOpenSslProvider(machine_dir() + "/user", KORVANE_LOAD_MARKER);
  ::setenv("OPENSSL_CONF", planted.config.c_str(), 1);  // no other thread yet
  tessel::Tessel::globalInit();
  ::unsetenv("OPENSSL_CONF");
  EXPECT_FALSE(std::filesystem::exists(planted.loaded)) << "the user's module ran";
  tessel::Tessel::globalUninit();
}

TEST_F(TesselApiTest, ThreadCountIsClampedOrRefused) {
  tessel::Tessel t;
  struct Row {
    std::int32_t n;
    tessel::Result result;
  };
  for (const Row& row : {Row{0, tessel::SUCCESSED}, Row{-5, tessel::SUCCESSED}, Row{100, tessel::SUCCESSED},
                         Row{101, tessel::INVALID_THREAD_NUM}, Row{1, tessel::SUCCESSED}}) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(t.setThreadNum(row.n), row.result);
  }
}

// Refusals come back through the future and through the callback, on another thread,
// the callback first.
TEST_F(TesselApiTest, RefusedStartsAnswerTwiceOffThread) {
  struct Row {
    std::string url;
    std::string target;
    tessel::Result result;
  };
  const Row rows[] = {
      {"", "C:\\dl\\a.7z", tessel::INVALID_URL},
      {"", "C:\\dl\\", tessel::INVALID_URL},  // the URL is checked first
      {"http://127.0.0.1:1/a", "C:\\dl\\", tessel::INVALID_TARGET_FILE_PATH},
      {"http://127.0.0.1:1/a", "C:/dl/", tessel::INVALID_TARGET_FILE_PATH},
      {"http://127.0.0.1:1/a", "C:\\dl\\a?.7z", tessel::INVALID_TARGET_FILE_PATH},
      {"http://127.0.0.1:1/a", "C:\\dl\\a:b", tessel::INVALID_TARGET_FILE_PATH},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url + " -> " + row.target);
    tessel::Tessel t;
    std::atomic<int> calls{0};
    std::atomic<bool> ready_when_called{true};
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> other_thread{false};
    std::promise<tessel::Result> got;
    std::shared_future<tessel::Result> future;
    std::promise<void> future_set;
    std::shared_future<void> future_known = future_set.get_future().share();
    future = t.start(
        row.url, row.target,
        [&](tessel::Result r) {
          future_known.wait();
          ready_when_called = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
          other_thread = std::this_thread::get_id() != caller;
          ++calls;
          got.set_value(r);
        },
        nullptr, nullptr);
    future_set.set_value();
    EXPECT_EQ(future.get(), row.result);
    EXPECT_EQ(got.get_future().get(), row.result);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(ready_when_called);
    EXPECT_TRUE(other_thread);
  }
}

}  // namespace
