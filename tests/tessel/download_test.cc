// End-to-end downloads against the in-process test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessel/slice_manager.h"
#include "tessel/tessel.h"
#include "tests/support/ends_within.h"
#include "tests/support/planted_file.h"
#include "tests/support/reference_digest.h"
#include "tests/support/wait_until.h"
#include "tests/tessel/download_fixture.h"

namespace {

using korvane::testing::DownloadServer;
using korvane::testing::MakeContent;
using korvane::testing::ReferenceDigestHex;
using Fault = DownloadServer::Fault;
using Config = DownloadServer::Config;
using korvane::testing::Planted;
using korvane::testing::PlantedFile;

bool Exists(const std::string& host) { return std::filesystem::exists(host); }

class DownloadE2eTest : public tessel_test::DownloadTest {
 protected:
  int GetsAt(const std::string& range) {
    auto ranges = GetRanges();
    return static_cast<int>(std::count(ranges.begin(), ranges.end(), range));
  }
  // The requests once at least `count` are recorded (bounded): the server records a request
  // after sending its last byte, which may come after the download has ended.
  std::vector<DownloadServer::Request> RequestsOnceRecorded(std::size_t count) {
    korvane::testing::WaitUntil([&] { return server_->Requests().size() >= count; }, std::chrono::seconds(10));
    return server_->Requests();
  }
  // The same for the GETs, by their ranges.
  std::vector<std::string> RangesOnceRecorded(std::size_t count) {
    korvane::testing::WaitUntil([&] { return GetRanges().size() >= count; }, std::chrono::seconds(10));
    return GetRanges();
  }
  // Replies of the second slice refused for not matching its request.
  int Mismatches() {
    int n = 0;
    for (const std::string& m : Log()) {
      n += m.rfind("Slice<2> reply does not match its request: 206, Content-Range: ", 0) == 0;
    }
    return n;
  }
};

TEST_F(DownloadE2eTest, ProbeAnswered404FailsAfterOneRetry) {
  Serve(Config{.size = 1000});
  server_->AddFault(Fault{.kind = Fault::Kind::kStatus, .method = "HEAD", .status = 404});
  EXPECT_EQ(Run(), tessel::FETCH_FILE_INFO_FAILED);
  EXPECT_EQ(Count("HTTP response code error, code: 404.\n"), 2);
  EXPECT_EQ(Count("Fetching file size failed, retry...\n"), 2);
  EXPECT_EQ(Count("Fetch file size failed.\n"), 1);
  EXPECT_FALSE(Exists(TargetHost()));
  EXPECT_FALSE(Exists(TempHost()));
  EXPECT_TRUE(server_->Gets().empty());
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].kind, Event::kResult);
}

TEST_F(DownloadE2eTest, EmptyRemoteFileReplacesTarget) {
  WriteFile(TargetHost(), "an older file");
  Serve(Config{.size = 0});
  EXPECT_EQ(Run(), tessel::SUCCESSED);
  EXPECT_EQ(TargetBytes(), "");
  EXPECT_FALSE(Exists(TempHost()));
  EXPECT_TRUE(server_->Gets().empty());
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].kind, Event::kResult);
}

// The size and digest of a redirect chain are those of its final answer, not of a 3xx.
TEST_F(DownloadE2eTest, RedirectChainSizeComesFromFinalResponse) {
  struct Row {
    const char* name;
    std::int64_t redirect_length;
    bool final_has_length;
    tessel::Result result;
  };
  const Row rows[] = {
      {"3xx with a length, final without", 12345, false, tessel::NOT_CLEARLY_RESULT},
      {"3xx and final with lengths", 5, true, tessel::SUCCESSED},
  };
  const std::int64_t size = 300000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Serve(Config{.size = size,
                 .body_length = row.final_has_length ? DownloadServer::BodyLength::kContentLength
                                                     : DownloadServer::BodyLength::kChunked,
                 .head_reports_length = row.final_has_length,
                 .redirect_content_length = row.redirect_length});
    options_.url = server_->Url("/redirect/2/file.bin");
    EXPECT_EQ(Run(), row.result);
    EXPECT_EQ(Count("File size: " + std::to_string(row.final_has_length ? size : -1) + ".\n"), 1);
    std::string bytes = row.result == tessel::SUCCESSED ? TargetBytes() : ReadFile(TempHost());
    EXPECT_EQ(bytes, MakeContent(size));
  }
}

TEST_F(DownloadE2eTest, SlicePlansFetchEachRangeOnce) {
  struct Row {
    const char* name;
    std::int32_t policy;
    std::int64_t value;
    std::int64_t size;
    std::vector<std::string> ranges;
  };
  const Row rows[] = {
      {"auto at 15 MiB", tessel::AUTO, 0, 15728640, {"bytes=0-15728639"}},
      {"auto one byte more", tessel::AUTO, 0, 15728641, {"bytes=0-10485759", "bytes=10485760-15728640"}},
      {"fixed size", tessel::FIXED_SIZE, 400000, 1000000,
       {"bytes=0-399999", "bytes=400000-799999", "bytes=800000-999999"}},
      {"fixed count", tessel::FIXED_COUNT, 3, 1000000,
       {"bytes=0-333332", "bytes=333333-666665", "bytes=666666-999999"}},
  };
  options_.thread_num = 4;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    options_.slice_policy = row.policy;
    options_.slice_policy_value = row.value;
    Serve(Config{.size = row.size});
    EXPECT_EQ(Run(), tessel::SUCCESSED);
    std::vector<std::string> ranges = RangesOnceRecorded(row.ranges.size());
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::string> want = row.ranges;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ranges, want);
    EXPECT_TRUE(TargetBytes() == MakeContent(row.size));
    EXPECT_FALSE(Exists(TempHost()));
    EXPECT_FALSE(Exists(IndexHost()));
    EXPECT_EQ(Count("All success!\n"), 1);
  }
}

TEST_F(DownloadE2eTest, DroppedSliceIsFetchedAgain) {
  options_.thread_num = 3;
  options_.slice_policy = tessel::FIXED_COUNT;
  options_.slice_policy_value = 3;
  Serve(Config{.size = 3000000});
  server_->AddFault(Fault{.kind = Fault::Kind::kDrop, .range_start = 1000000, .times = 1, .after_bytes = 100000});
  EXPECT_EQ(Run(), tessel::SUCCESSED);
  EXPECT_TRUE(LoggedPrefix("Slice<2> download failed 18("));
  EXPECT_EQ(Count("Re-download slice<2>.\n"), 1);
  RangesOnceRecorded(4);  // three slices, one of them twice
  EXPECT_EQ(GetsAt("bytes=1000000-1999999"), 2);
  EXPECT_TRUE(TargetBytes() == MakeContent(3000000));
}

class ResumeTest : public DownloadE2eTest {
 protected:
  void FailMiddleSlice() {
    options_.thread_num = 3;
    options_.slice_policy = tessel::FIXED_COUNT;
    options_.slice_policy_value = 3;
    Serve(Config{.size = 3000000});
    server_->AddFault(Fault{.kind = Fault::Kind::kDrop, .range_start = 1000000, .after_bytes = 100000});
    ASSERT_EQ(Run(), tessel::SLICE_DOWNLOAD_FAILED);
  }
  // After FailMiddleSlice: the next run, without faults, loads the kept slices and fetches
  // only the middle one.
  void ExpectResumeFetchesOnlyTheMiddleSlice() {
    server_->ClearFaults();
    RangesOnceRecorded(5);  // the failed run's: two slices, the middle one three times
    server_->ClearRequests();
    EXPECT_EQ(Run(), tessel::SUCCESSED);
    EXPECT_EQ(Count("Load exist slice success.\n"), 1);
    EXPECT_EQ(RangesOnceRecorded(1), std::vector<std::string>{"bytes=1000000-1999999"});
    EXPECT_TRUE(TargetBytes() == MakeContent(3000000));
  }
};

TEST_F(ResumeTest, SliceFailingThreeTimesEndsInSliceDownloadFailed) {
  FailMiddleSlice();
  EXPECT_EQ(GetsAt("bytes=1000000-1999999"), 3);
  EXPECT_EQ(Count("Re-download slice<2>.\n"), 2);
  EXPECT_EQ(Count("Slices total size(2000000) not qualified(3000000).\n"), 1);
  EXPECT_FALSE(Exists(TargetHost()));
  EXPECT_TRUE(Exists(TempHost()));
  EXPECT_TRUE(Exists(IndexHost()));
}

TEST_F(ResumeTest, InterruptedRunResumesFetchingOnlyWhatIsMissing) {
  FailMiddleSlice();
  ExpectResumeFetchesOnlyTheMiddleSlice();
  EXPECT_FALSE(Exists(TempHost()));
  EXPECT_FALSE(Exists(IndexHost()));
}

// Another user put a second name of a file they may not change, or a pipe whose buffer is
// full, where the downloader keeps its temp file or its index. A failed run leaves both as
// the downloader's own files, never writing, emptying or waiting on what was planted, and
// the next run resumes from them.
TEST_F(ResumeTest, WhatOthersPutAtTheTempOrIndexNameIsReplacedNeverWritten) {
  struct Row {
    const char* name;
    std::string path;
  };
  const Row rows[] = {{"temp file", TempHost()}, {"index", IndexHost()}};
  for (const Row& row : rows) {
    for (const Planted kind : {Planted::kHardLink, Planted::kFullPipe}) {
      SCOPED_TRACE(testing::Message() << row.name << ": " << korvane::testing::PlantedName(kind));
      for (const std::string& path : {TargetHost(), TempHost(), IndexHost()}) std::filesystem::remove(path);
      PlantedFile planted(kind, row.path, HostPath(u"C:\\Windows\\System32\\system.dll"));
      ASSERT_TRUE(planted.ok()) << planted.error();
      // A write into the full pipe would never end: the run is bounded, and the process ends
      // at once if it never does (the run still holds its state).
      korvane::testing::EndsWithinOrExit([this] { FailMiddleSlice(); }, std::chrono::seconds(60),
                                         "the download never ended");
      EXPECT_TRUE(korvane::testing::IsOwnFile(TempHost()));
      EXPECT_TRUE(korvane::testing::IsOwnFile(IndexHost()));
      EXPECT_TRUE(planted.Untouched());

      ExpectResumeFetchesOnlyTheMiddleSlice();
      EXPECT_TRUE(planted.Untouched());
    }
  }
}

// A 200 carries the file from its first byte: taken only by a slice that asked for all of
// it, never written at another slice's offset.
TEST_F(DownloadE2eTest, ServerIgnoringRangesNeverMisplacesBytes) {
  struct Row {
    const char* name;
    std::int32_t policy;
    tessel::Result result;
  };
  const Row rows[] = {
      {"one slice for the whole file", tessel::AUTO, tessel::SUCCESSED},
      {"two slices", tessel::FIXED_COUNT, tessel::SLICE_DOWNLOAD_FAILED},
  };
  const std::int64_t size = 1000000;
  options_.thread_num = 2;
  options_.slice_policy_value = 2;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(TargetHost());
    options_.slice_policy = row.policy;
    Serve(Config{.size = size, .honour_ranges = false});
    EXPECT_EQ(Run(), row.result);
    if (row.result == tessel::SUCCESSED) {
      EXPECT_TRUE(TargetBytes() == MakeContent(size));
    } else {
      EXPECT_FALSE(Exists(TargetHost()));
      EXPECT_TRUE(ReadFile(TempHost()) == std::string(size, '\0'));
    }
  }
}

// A 206 must carry the range that was asked for: one that names another start, end or file
// size, or names none, fails the slice, which is fetched again within its limit. The second
// slice asks for bytes=400000-799999.
TEST_F(DownloadE2eTest, RangeReplyNotMatchingItsRequestFailsTheSlice) {
  struct Row {
    const char* name;
    std::int64_t shift;
    std::string content_range;
    int times;    // wrong replies before the server answers right; -1: every one
    int refused;  // replies the slice refused
    tessel::Result result;
  };
  const Row rows[] = {
      {"another range, named as such", 4096, "bytes {first}-{last}/{total}", -1, 3, tessel::SLICE_DOWNLOAD_FAILED},
      {"the asked bytes named with another start", 0, "bytes 400001-{last}/{total}", -1, 3,
       tessel::SLICE_DOWNLOAD_FAILED},
      {"the asked bytes named as another range", 0, "bytes {first}-999999/{total}", -1, 3,
       tessel::SLICE_DOWNLOAD_FAILED},
      {"another file size", 0, "bytes {first}-{last}/2000000", -1, 3, tessel::SLICE_DOWNLOAD_FAILED},
      {"no Content-Range", 0, "", -1, 3, tessel::SLICE_DOWNLOAD_FAILED},
      {"malformed Content-Range", 0, "bytes {first}/{last}", -1, 3, tessel::SLICE_DOWNLOAD_FAILED},
      {"size not given", 0, "bytes {first}-{last}/*", -1, 0, tessel::SUCCESSED},
      {"another range once: the second request gets it right", 4096, "bytes {first}-{last}/{total}", 1, 1,
       tessel::SUCCESSED},
  };
  const std::int64_t size = 1000000;
  options_.thread_num = 3;
  options_.slice_policy = tessel::FIXED_SIZE;
  options_.slice_policy_value = 400000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(TargetHost());
    std::filesystem::remove(TempHost());
    std::filesystem::remove(IndexHost());
    Serve(Config{.size = size});
    server_->AddFault(Fault{.kind = Fault::Kind::kRange,
                            .range_start = 400000,
                            .times = row.times,
                            .shift = row.shift,
                            .content_range = row.content_range});
    EXPECT_EQ(Run(), row.result);
    // Counted in the log: the server may record an answer the client cut short only after
    // the run has ended.
    EXPECT_EQ(Mismatches(), row.refused);
    // Each refusal but the one that uses up the slice's last attempt is fetched again.
    EXPECT_EQ(Count("Re-download slice<2>.\n"), row.result == tessel::SUCCESSED ? row.refused : row.refused - 1);
    if (row.result == tessel::SUCCESSED) {
      EXPECT_TRUE(TargetBytes() == MakeContent(size));
    } else {
      EXPECT_FALSE(Exists(TargetHost()));
      EXPECT_EQ(Count("Slices total size(600000) not qualified(1000000).\n"), 1);
    }
  }
}

TEST_F(DownloadE2eTest, ServerWithoutRangesUsesOneOpenEndedSlice) {
  options_.thread_num = 4;
  Serve(Config{.size = 2000000, .honour_ranges = false, .accept_ranges = DownloadServer::AcceptRanges::kNone});
  EXPECT_EQ(Run(), tessel::SUCCESSED);
  EXPECT_EQ(RangesOnceRecorded(1), std::vector<std::string>{""});
  EXPECT_TRUE(LoggedPrefix("<0> [0~-1] (*)"));
  EXPECT_TRUE(TargetBytes() == MakeContent(2000000));
}

TEST_F(DownloadE2eTest, SizeLessDownloadNeedsADigestToSucceed) {
  struct Row {
    const char* name;
    DownloadServer::BodyLength body;
    bool digest;
    tessel::Result result;
  };
  const Row rows[] = {
      {"chunked", DownloadServer::BodyLength::kChunked, false, tessel::NOT_CLEARLY_RESULT},
      {"chunked, md5 given", DownloadServer::BodyLength::kChunked, true, tessel::SUCCESSED},
      {"close-delimited", DownloadServer::BodyLength::kClose, false, tessel::NOT_CLEARLY_RESULT},
      {"close-delimited, md5 given", DownloadServer::BodyLength::kClose, true, tessel::SUCCESSED},
  };
  const std::int64_t size = 300000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(TargetHost());
    options_.hash_value = row.digest ? ReferenceDigestHex("md5", MakeContent(size), true) : "";
    Serve(Config{.size = size, .body_length = row.body, .head_reports_length = false,
                 .throttle_bytes_per_second = 400000});
    EXPECT_EQ(Run(), row.result);
    EXPECT_EQ(Count("File size: -1.\n"), 1);
    if (row.result == tessel::SUCCESSED) {
      EXPECT_TRUE(TargetBytes() == MakeContent(size));
    } else {
      EXPECT_FALSE(Exists(TargetHost()));
      EXPECT_TRUE(ReadFile(TempHost()) == MakeContent(size));
    }
    int progress = 0;
    for (const Event& e : Events()) {
      if (e.kind != Event::kProgress) continue;
      ++progress;
      EXPECT_EQ(e.a, -1);
    }
    EXPECT_GE(progress, 1);
  }
}

// A body that keeps ending short ends the run instead of being fetched for ever.
TEST_F(DownloadE2eTest, ShortOpenEndedBodyIsNotFetchedForEver) {
  Serve(Config{.size = 50000,
               .honour_ranges = false,
               .accept_ranges = DownloadServer::AcceptRanges::kNone,
               .body_length = DownloadServer::BodyLength::kClose});
  server_->AddFault(Fault{.kind = Fault::Kind::kDrop, .after_bytes = 1000});
  EXPECT_EQ(Run(), tessel::SLICE_DOWNLOAD_FAILED);
  EXPECT_EQ(server_->Gets().size(), 3u);
  EXPECT_FALSE(Exists(TargetHost()));
}

TEST_F(DownloadE2eTest, DigestOptionPassesAndFails) {
  const std::int64_t size = 200000;
  const std::string content = MakeContent(size);
  struct Row {
    const char* name;
    std::int32_t type;
    std::string value;
    tessel::Result result;
  };
  const Row rows[] = {
      {"md5 in upper case", tessel::MD5, ReferenceDigestHex("md5", content, true), tessel::SUCCESSED},
      {"sha256", tessel::SHA256, ReferenceDigestHex("sha256", content), tessel::SUCCESSED},
      {"sha1 differs", tessel::SHA1, ReferenceDigestHex("sha1", content.substr(1)), tessel::HASH_VERIFY_NOT_PASS},
      {"crc32 differs", tessel::CRC32, "00000000", tessel::HASH_VERIFY_NOT_PASS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(TargetHost());
    options_.hash_type = row.type;
    options_.hash_value = row.value;
    Serve(Config{.size = size});
    EXPECT_EQ(Run(), row.result);
    EXPECT_EQ(Count("Start calculate temp file hash.\n"), 1);
    if (row.result == tessel::SUCCESSED) {
      EXPECT_EQ(Count("Hash check passed.\n"), 1);
      EXPECT_TRUE(TargetBytes() == content);
    } else {
      EXPECT_EQ(Count("Hash check not pass.\n"), 1);
      EXPECT_FALSE(Exists(TargetHost()));
      EXPECT_TRUE(Exists(TempHost()));
      EXPECT_TRUE(Exists(IndexHost()));
    }
  }
}

TEST_F(DownloadE2eTest, StalledSliceIsRestarted) {
  options_.network_read_timeout = 1;
  Serve(Config{.size = 500000});
  server_->AddFault(Fault{.kind = Fault::Kind::kStall, .times = 1, .after_bytes = 1000});
  EXPECT_EQ(Run(), tessel::SUCCESSED);
  EXPECT_TRUE(LoggedPrefix("Slice<1> download failed 28("));
  // The server records the stalled request only once the client has dropped its connection,
  // which may come just after the result.
  EXPECT_TRUE(korvane::testing::WaitUntil([&] { return server_->Gets().size() >= 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(server_->Gets().size(), 2u);
  EXPECT_TRUE(TargetBytes() == MakeContent(500000));
}

TEST_F(DownloadE2eTest, StalledProbeFails) {
  options_.network_read_timeout = 1;
  options_.fetch_file_info_retry_times = 0;
  Serve(Config{.size = 500000});
  server_->AddFault(Fault{.kind = Fault::Kind::kStall, .method = "HEAD"});
  EXPECT_EQ(Run(), tessel::FETCH_FILE_INFO_FAILED);
  EXPECT_TRUE(LoggedPrefix("curl_easy_perform failed, CURLcode: 28("));
  EXPECT_EQ(Count("Fetch file size failed.\n"), 1);
}

TEST_F(DownloadE2eTest, ReportsComeBeforeTheResult) {
  const std::int64_t size = 1000000;
  options_.thread_num = 2;
  options_.slice_policy = tessel::FIXED_COUNT;
  options_.slice_policy_value = 2;
  Serve(Config{.size = size, .throttle_bytes_per_second = 600000});
  EXPECT_EQ(Run(), tessel::SUCCESSED);
  std::vector<Event> events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, Event::kResult);
  EXPECT_EQ(events.back().a, tessel::SUCCESSED);
  std::int64_t speed_sum = 0, progress = 0, last_done = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_NE(events[i].kind, Event::kResult);
    if (events[i].kind == Event::kSpeed) speed_sum += events[i].a;
    if (events[i].kind == Event::kProgress) {
      ++progress;
      EXPECT_EQ(events[i].a, size);
      EXPECT_GE(events[i].b, last_done);
      last_done = events[i].b;
    }
  }
  EXPECT_GE(progress, 1);
  EXPECT_LE(speed_sum, size);
}

class TesselE2eTest : public tessel_test::DownloadTest {};

TEST_F(TesselE2eTest, SecondStartWhileRunningIsRefused) {
  Serve(Config{.size = 1000000, .throttle_bytes_per_second = 1000000});
  tessel::Tessel t;
  std::atomic<int> refused_callbacks{0};
  std::shared_future<tessel::Result> first = t.start(server_->Url(), "C:\\dl\\file.bin", nullptr, nullptr, nullptr);
  std::shared_future<tessel::Result> second = t.start(
      server_->Url(), "C:\\dl\\other.bin",
      [&](tessel::Result r) { refused_callbacks += r == tessel::ALREADY_DOWNLOADING; }, nullptr, nullptr);
  EXPECT_EQ(second.get(), tessel::ALREADY_DOWNLOADING);
  EXPECT_EQ(refused_callbacks, 1);
  EXPECT_EQ(t.setThreadNum(4), tessel::ALREADY_DOWNLOADING);
  EXPECT_EQ(first.get(), tessel::SUCCESSED);
  EXPECT_TRUE(TargetBytes() == MakeContent(1000000));
  EXPECT_FALSE(Exists(HostPath(u"C:\\dl\\other.bin")));
  // Idle again: settings are taken and a new download runs.
  EXPECT_EQ(t.setThreadNum(4), tessel::SUCCESSED);
  EXPECT_EQ(t.start(server_->Url(), "C:\\dl\\other.bin", nullptr, nullptr, nullptr).get(), tessel::SUCCESSED);
  EXPECT_TRUE(ReadFile(HostPath(u"C:\\dl\\other.bin")) == MakeContent(1000000));
}

TEST_F(TesselE2eTest, UrlIsTrimmedOfBlanksOnly) {
  Serve(Config{.size = 1000});
  tessel::Tessel t;
  std::vector<std::string> log;
  std::mutex mutex;
  t.setVerboseOutput([&](const std::string& m) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(m);
  });
  EXPECT_EQ(t.start("  " + server_->Url() + "  ", "C:\\dl\\file.bin", nullptr, nullptr, nullptr).get(),
            tessel::SUCCESSED);
  EXPECT_NE(std::find(log.begin(), log.end(), "URL: " + server_->Url() + ".\n"), log.end());
  EXPECT_EQ(t.start("   ", "C:\\dl\\file.bin", nullptr, nullptr, nullptr).get(), tessel::FETCH_FILE_INFO_FAILED);
}

// The worker of a finished download may still be about to deliver its result when the
// next start comes: that result must reach its own callback, never the new one.
TEST_F(TesselE2eTest, ResultOfFinishedRunNeverReachesNewRun) {
  Serve(Config{.size = 1000});
  tessel::Tessel t;
  std::promise<void> ended;
  std::atomic<bool> first_end{true};
  std::promise<void> starting;
  std::future<void> next_start = starting.get_future();
  t.setVerboseOutput([&](const std::string& m) {
    if (m == "All success!\n" && first_end.exchange(false)) {
      ended.set_value();
      // Hold the finished worker between its end and its result callback until the test
      // thread is about to start the next run, then while it gets into start(): there it
      // waits for this worker, which no public signal shows. A few calls separate the two,
      // far under the 300 ms held; were the hold ever too short, the next run would start
      // after this callback and the test pass without the race, never fail falsely.
      next_start.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  std::vector<tessel::Result> a, b;
  std::mutex mutex;
  auto run1 = t.start(server_->Url(), "C:\\dl\\file.bin",
                      [&](tessel::Result r) {
                        std::lock_guard<std::mutex> lock(mutex);
                        a.push_back(r);
                      },
                      nullptr, nullptr);
  ended.get_future().wait();
  starting.set_value();
  auto run2 = t.start(server_->Url(), "C:\\dl\\file.bin",
                      [&](tessel::Result r) {
                        std::lock_guard<std::mutex> lock(mutex);
                        b.push_back(r);
                      },
                      nullptr, nullptr);
  EXPECT_EQ(run2.get(), tessel::SUCCESSED);
  EXPECT_EQ(run1.get(), tessel::SUCCESSED);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(a, std::vector<tessel::Result>{tessel::SUCCESSED});
  EXPECT_EQ(b, std::vector<tessel::Result>{tessel::SUCCESSED});
}

}  // namespace

namespace {

// Small slices over loopback often end inside the very call that starts them; the run must
// still go on to every other slice.
TEST_F(DownloadE2eTest, SlicesEndingAsTheyStartDoNotEndTheRun) {
  const std::int64_t size = 1 << 20;
  options_.thread_num = 2;
  options_.slice_policy = tessel::FIXED_SIZE;
  options_.slice_policy_value = 4096;
  Serve(Config{.size = size});
  EXPECT_EQ(Run(), tessel::SUCCESSED);
  EXPECT_EQ(RangesOnceRecorded(256).size(), 256u);
  EXPECT_TRUE(TargetBytes() == MakeContent(size));
}

}  // namespace

// Header lines ending in LF alone: the size, and the refusal of ranges, read as with CR LF.
TEST_F(DownloadE2eTest, BareLineFeedHeadersGiveTheWholeFile) {
  struct Row {
    const char* name;
    std::int64_t size;
    bool ranges;
  };
  const Row rows[] = {
      {"three-digit length", 100, true},
      {"one-digit length", 5, true},
      {"ranges refused", 300000, false},
  };
  options_.thread_num = 4;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(TargetHost());
    Serve(Config{.size = row.size,
                 .honour_ranges = row.ranges,
                 .accept_ranges = row.ranges ? DownloadServer::AcceptRanges::kBytes : DownloadServer::AcceptRanges::kNone,
                 .bare_lf_headers = true});
    EXPECT_EQ(Run(), tessel::SUCCESSED);
    EXPECT_EQ(Count("File size: " + std::to_string(row.size) + ".\n"), 1);
    EXPECT_TRUE(TargetBytes() == MakeContent(row.size));
    if (!row.ranges) {
      EXPECT_EQ(RangesOnceRecorded(1), std::vector<std::string>{""});
    }
  }
}

// An index file left by an earlier run decides what is fetched: one whose slices are all in
// the temp file moves it onto the target at once; one whose slice list is empty for a file
// of known size is refused and the download starts over.
TEST_F(DownloadE2eTest, IndexFileOnDiskDecidesWhatIsFetched) {
  struct Row {
    const char* name;
    nlohmann::json slices;
    bool temp_complete;  // the temp file already holds the whole file
    bool fetches;
  };
  const std::int64_t size = 200000;
  const Row rows[] = {
      {"every slice complete",
       nlohmann::json::array({{{"index", 0}, {"begin", 0}, {"end", size - 1}, {"capacity", size}}}), true, false},
      {"empty slice list", nlohmann::json::array(), false, true},
      {"null slice list", nullptr, false, true},
  };
  Serve(Config{.size = size});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(TargetHost());
    server_->ClearRequests();
    nlohmann::json index = {{"update_time", std::time(nullptr)},
                            {"file_size", size},
                            {"content_md5", ""},
                            {"url", options_.url},
                            {"redirect_url", ""},
                            {"target_tmp_file_path", options_.target_file_path + ".tessel"},
                            {"slices", row.slices}};
    WriteFile(IndexHost(), std::string(tessel::kIndexMagic) + index.dump());
    WriteFile(TempHost(), row.temp_complete ? MakeContent(size) : std::string(size, '\0'));
    EXPECT_EQ(Run(), tessel::SUCCESSED);
    EXPECT_EQ(Count("All of slices have been downloaded.\n"), row.fetches ? 0 : 1);
    EXPECT_EQ(Count("Load exist slice success.\n"), row.fetches ? 0 : 1);
    EXPECT_EQ(RangesOnceRecorded(row.fetches ? 1 : 0).empty(), !row.fetches);
    EXPECT_TRUE(TargetBytes() == MakeContent(size));
    EXPECT_FALSE(Exists(TempHost()));
    EXPECT_FALSE(Exists(IndexHost()));
  }
}

// Extra request headers and a proxy reach the probe and every slice. The origin is a
// loopback address where nothing listens: only the proxy (the test server) can answer.
TEST_F(DownloadE2eTest, HeadersAndProxyReachProbeAndEverySlice) {
  const std::int64_t size = 600000;
  options_.thread_num = 3;
  options_.slice_policy = tessel::FIXED_COUNT;
  options_.slice_policy_value = 3;
  options_.http_headers = {{"X-Korvane-Test", "yes"}, {"Authorization", "Bearer t0ken"}};
  Serve(Config{.size = size});
  options_.proxy = "http://127.0.0.1:" + std::to_string(server_->port());
  options_.url = "http://127.0.0.2:9/file.bin";
  EXPECT_EQ(Run(), tessel::SUCCESSED);
  EXPECT_TRUE(TargetBytes() == MakeContent(size));
  auto requests = RequestsOnceRecorded(4);
  ASSERT_EQ(requests.size(), 4u);  // the probe and three slices
  EXPECT_EQ(requests[0].method, "HEAD");
  for (const auto& r : requests) {
    SCOPED_TRACE(r.method + " " + r.range);
    EXPECT_EQ(r.target, "http://127.0.0.2:9/file.bin");
    EXPECT_EQ(r.headers.count("x-korvane-test") ? r.headers.at("x-korvane-test") : "", "yes");
    EXPECT_EQ(r.headers.count("authorization") ? r.headers.at("authorization") : "", "Bearer t0ken");
  }
}

// The user's proxy variables, taken as WinHTTP takes them. An HTTP proxy at a host and port
// carries the probe and every slice (the origin is a loopback address where nothing listens),
// and no_proxy still sends a request past it. A SOCKS proxy at a socket's path is never
// connected to: the download goes direct to the server.
TEST_F(DownloadE2eTest, UserProxyVariablesAsWinHttpTakesThem) {
  struct Row {
    const char* name;
    bool socks;              // http_proxy names the socket below, else the server as an HTTP proxy
    const char* no_proxy;
    bool origin_listens;     // the URL is the server's own, else one where nothing listens
    tessel::Result result;
    bool through_proxy;      // the server saw absolute targets (as a proxy does)
  };
  const Row rows[] = {
      {"SocksProxyAtASocketPath", true, "", true, tessel::SUCCESSED, false},
      {"HttpProxy", false, "", false, tessel::SUCCESSED, true},
      {"HttpProxyPassedByNoProxy", false, "127.0.0.2", false, tessel::FETCH_FILE_INFO_FAILED, false},
  };
  const std::int64_t size = 300000;
  const std::string socket_folder = machine_dir() + "/root-only";
  std::filesystem::create_directories(socket_folder);
  std::filesystem::permissions(socket_folder, std::filesystem::perms::owner_all);
  PlantedFile socket(Planted::kSocket, socket_folder + "/x.sock", "");
  ASSERT_TRUE(socket.ok()) << socket.error();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(TargetHost());
    Serve(Config{.size = size});
    const std::string proxy = row.socks ? "socks5h://localhost" + socket_folder + "/x.sock"
                                        : "http://127.0.0.1:" + std::to_string(server_->port());
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::setenv("no_proxy", row.no_proxy, 1);
    if (!row.origin_listens) options_.url = "http://127.0.0.2:9/file.bin";
    const tessel::Result result = Run();
    ::unsetenv("http_proxy");
    ::unsetenv("no_proxy");
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(socket.AcceptPending(), 0) << "the SOCKS proxy's socket was connected to";
    if (row.result == tessel::SUCCESSED) {
      EXPECT_TRUE(TargetBytes() == MakeContent(size));
      const auto requests = RequestsOnceRecorded(2);
      ASSERT_FALSE(requests.empty());
      for (const auto& r : requests) {
        EXPECT_EQ(r.target, row.through_proxy ? "http://127.0.0.2:9/file.bin" : "/file.bin") << r.method;
      }
    } else {
      EXPECT_TRUE(server_->Requests().empty());
    }
  }
}

// Probing with GET instead of HEAD, for servers that refuse HEAD: the probe's body is
// dropped and the file still comes whole from the slices.
TEST_F(DownloadE2eTest, GetProbeServesServersThatRefuseHead) {
  struct Row {
    bool head;
    tessel::Result result;
  };
  const std::int64_t size = 300000;
  for (const Row row : {Row{true, tessel::FETCH_FILE_INFO_FAILED}, Row{false, tessel::SUCCESSED}}) {
    SCOPED_TRACE(row.head ? "HEAD probe" : "GET probe");
    std::filesystem::remove(TargetHost());
    Serve(Config{.size = size});
    server_->AddFault(Fault{.kind = Fault::Kind::kStatus, .method = "HEAD", .status = 405});
    options_.fetch_file_info_head_method = row.head;
    EXPECT_EQ(Run(), row.result);
    auto requests = RequestsOnceRecorded(1);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, row.head ? "HEAD" : "GET");
    if (row.result == tessel::SUCCESSED) {
      EXPECT_EQ(requests[0].range, "");
      EXPECT_EQ(Count("File size: 300000.\n"), 1);
      EXPECT_TRUE(TargetBytes() == MakeContent(size));
    }
  }
}

// A speed floor fails a slice that stays below it (curl's time-out, 28); without the floor
// the same slow server is waited for.
TEST_F(DownloadE2eTest, SpeedFloorFailsASlowSlice) {
  options_.min_speed = 100000;
  options_.min_speed_duration = 1;
  options_.slice_max_failed_times = 1;
  Serve(Config{.size = 200000, .throttle_bytes_per_second = 2000});
  EXPECT_EQ(Run(), tessel::SLICE_DOWNLOAD_FAILED);
  bool timed_out = false;
  for (const std::string& m : Log()) {
    timed_out = timed_out || (m.rfind("Slice<", 0) == 0 && m.find(" download failed 28(") != std::string::npos);
  }
  EXPECT_TRUE(timed_out);
  EXPECT_FALSE(Exists(TargetHost()));
}

// A speed cap is shared among the slices of the first start pass. (Whether libcurl then
// holds each transfer to its share cannot be shown on loopback: libcurl 7.88 reads for as
// long as the socket has data, so a peer that is always ready is never held back.)
TEST_F(DownloadE2eTest, SpeedCapIsSharedAmongSlices) {
  struct Row {
    std::int32_t threads;
    std::int32_t cap;
    const char* per_slice;
  };
  const Row rows[] = {{2, 1000000, "500000"}, {3, 1000000, "333333"}, {2, -1, "-1"}};
  options_.slice_policy = tessel::FIXED_COUNT;
  options_.slice_policy_value = 3;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.per_slice);
    std::filesystem::remove(TargetHost());
    options_.thread_num = row.threads;
    options_.max_speed = row.cap;
    Serve(Config{.size = 300000});
    EXPECT_EQ(Run(), tessel::SUCCESSED);
    EXPECT_EQ(Count(std::string("Max speed per slice: ") + row.per_slice + ".\n"), 1);
    EXPECT_TRUE(TargetBytes() == MakeContent(300000));
  }
}
