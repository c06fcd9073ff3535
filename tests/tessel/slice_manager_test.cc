/*
 * Tests SliceManager through ManagerTest. createSlices plans slices and sizes the temp file.
 * verifyDownload judges the bytes the slices hold. flushAndRename moves the temp file onto the
 * target and removes the index. The tests reach into slices_, target_file_ and content_md5
 * directly. They give slices bytes with start, onBodyData and setStatus, without running a
 * transfer. After each row, slices_ and target_file_ are released so the next Make starts empty.
 */
#include "tessel/slice_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/tessel/manager_fixture.h"

namespace {

using Range = std::pair<std::int64_t, std::int64_t>;

class SliceManagerTest : public tessel_test::ManagerTest {
 protected:
  // Each slice as its inclusive begin and end bytes.
  std::vector<Range> Ranges() {
    std::vector<Range> out;
    for (const auto& s : manager_->slices_) out.emplace_back(s->begin(), s->end());
    return out;
  }
};

TEST_F(SliceManagerTest, SlicePlans) {
  struct Row {
    const char* name;
    std::int32_t policy;
    std::int64_t value;
    std::int64_t size;
    bool accept_ranges;
    std::vector<Range> ranges;
  };
  // AUTO keeps 15728640 bytes in one slice; one byte more splits into 10485760-byte pieces, giving
  // [0~10485759] and [10485760~15728640]. FIXED_SIZE 4 over 10 gives 4, 4, 2. FIXED_COUNT 3 over
  // 10 gives 3, 3, 4, the last taking the rest. A count above the size, a zero count or an unknown
  // policy yields no slices. Unknown size or no range support gives one slice [0~-1].
  const Row rows[] = {
      {"auto at 15 MiB", tessel::AUTO, 0, 15728640, true, {{0, 15728639}}},
      {"auto one byte more", tessel::AUTO, 0, 15728641, true, {{0, 10485759}, {10485760, 15728640}}},
      {"fixed size", tessel::FIXED_SIZE, 4, 10, true, {{0, 3}, {4, 7}, {8, 9}}},
      {"fixed count", tessel::FIXED_COUNT, 3, 10, true, {{0, 2}, {3, 5}, {6, 9}}},
      {"fixed count too many", tessel::FIXED_COUNT, 3, 2, true, {}},
      {"fixed count zero", tessel::FIXED_COUNT, 0, 10, true, {}},
      {"unknown policy", 9, 4, 10, true, {}},
      {"no size", tessel::AUTO, 0, -1, true, {{0, -1}}},
      {"no ranges", tessel::FIXED_SIZE, 4, 10, false, {{0, -1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    options_.slice_policy = row.policy;
    options_.slice_policy_value = row.value;
    ClearLog();
    Make(row.size, row.accept_ranges);
    EXPECT_EQ(Ranges(), row.ranges);
    for (std::size_t i = 0; i < manager_->slices_.size(); ++i) {
      // The open-ended slice has index 0; others are numbered from 1 in list order.
      EXPECT_EQ(manager_->slices_[i]->index(), row.ranges[i].second == -1 ? 0 : static_cast<int>(i) + 1);
      EXPECT_EQ(manager_->slices_[i]->status(), tessel::IDLE);
    }
    // The temp file is made at the full size, or 0 when the size is unknown, even when the plan
    // has no slices.
    EXPECT_EQ(std::filesystem::file_size(TempHost()), static_cast<std::uintmax_t>(row.size < 0 ? 0 : row.size));
    ASSERT_FALSE(Log().empty());
    // A plan with no slices still logs a table, and it is an empty message.
    if (row.ranges.empty()) {
      EXPECT_EQ(Log().back(), "");
    }
    // Released as Drop would, but without stop: these slices were never started.
    manager_->slices_.clear();
    manager_->target_file_.reset();
  }
}

// A table line is "<index> [begin~end] (length), Disk: 0, Buffer: 0\r\n", with * for an unknown
// length. A whole plan comes as one message.
TEST_F(SliceManagerTest, SliceTableLines) {
  Make(-1);
  EXPECT_EQ(Log().back(), "<0> [0~-1] (*), Disk: 0, Buffer: 0\r\n");
  options_.slice_policy = tessel::FIXED_SIZE;
  options_.slice_policy_value = 4;
  Make(10);
  EXPECT_EQ(Log().back(),
            "<1> [0~3] (4), Disk: 0, Buffer: 0\r\n<2> [4~7] (4), Disk: 0, Buffer: 0\r\n"
            "<3> [8~9] (2), Disk: 0, Buffer: 0\r\n");
}

// A regular file sits where the folder C:\dl belongs, so the temp file cannot be made.
// createSlices reports CREATE_TARGET_FILE_FAILED, keeps no slices, and logs a message starting
// with the GLE text.
TEST_F(SliceManagerTest, TempFileThatCannotBeMadeFails) {
  WriteFile(HostPath(u"C:\\dl"), "a file where the folder belongs");
  manager_ = std::make_shared<tessel::SliceManager>(&options_, "");
  manager_->file_size = 10;
  EXPECT_EQ(manager_->createSlices(true), tessel::CREATE_TARGET_FILE_FAILED);
  EXPECT_TRUE(manager_->slices_.empty());
  ASSERT_FALSE(Log().empty());
  EXPECT_EQ(Log().back().rfind("Create target file failed, GLE: ", 0), 0u);
}

TEST_F(SliceManagerTest, VerifyDownloadOutcomes) {
  const std::string content = "0123456789";
  struct Row {
    const char* name;
    std::int64_t size;
    bool fill;
    bool check;
    std::string hash_value;
    std::int32_t hash_type;
    std::int32_t policy;
    std::string content_md5;
    bool md5_check;
    tessel::Result result;
    const char* last_message;
  };
  // "nothing yet" holds 0 of 10 bytes. An upper-case digest matches. WHEN_SIZE_UNKNOWN skips the
  // digest when the size is known, so "bad" passes; policy 5 skips it too. Hash type 7 has no
  // digest function. The server's MD5 is compared only when content_md5_check is on, and only its
  // hex form matches.
  const Row rows[] = {
      {"nothing yet", 10, false, false, "", 0, tessel::ALWAYS, "", false, tessel::SLICE_DOWNLOAD_FAILED,
       "Slices total size(0) not qualified(10).\n"},
      {"complete, no digest", 10, true, true, "", 0, tessel::ALWAYS, "", false, tessel::SUCCESSED, nullptr},
      {"size unknown, no digest", -1, true, true, "", 0, tessel::ALWAYS, "", false, tessel::NOT_CLEARLY_RESULT,
       nullptr},
      {"digest in upper case", 10, true, true, "781E5E245D69B566979B86E28D23F2C7", tessel::MD5, tessel::ALWAYS, "",
       false, tessel::SUCCESSED, "Hash check passed.\n"},
      {"sha256 differs", 10, true, true, std::string(64, 'a'), tessel::SHA256, tessel::ALWAYS, "", false,
       tessel::HASH_VERIFY_NOT_PASS, "Hash check not pass.\n"},
      {"no digest function", 10, true, true, "x", 7, tessel::ALWAYS, "", false, tessel::CALCULATE_HASH_FAILED,
       "Calculate temp file hash failed.\n"},
      {"digest only when size unknown", 10, true, true, "bad", tessel::MD5, tessel::WHEN_SIZE_UNKNOWN, "", false,
       tessel::SUCCESSED, nullptr},
      {"digest check off", 10, true, true, "bad", tessel::MD5, 5, "", false, tessel::SUCCESSED, nullptr},
      {"size unknown, crc32", -1, true, true, "a684c7c6", tessel::CRC32, tessel::WHEN_SIZE_UNKNOWN, "", false,
       tessel::SUCCESSED, "Hash check passed.\n"},
      {"server md5 matches", 10, true, true, "", 0, tessel::ALWAYS, "781e5e245d69b566979b86e28d23f2c7", true,
       tessel::SUCCESSED, "Hash check passed.\n"},
      {"server md5 in base64 never matches", 10, true, true, "", 0, tessel::ALWAYS, "eB5eJF1ptWaXm4bijSPyxw==", true,
       tessel::HASH_VERIFY_NOT_PASS, "Hash check not pass.\n"},
      {"server md5 ignored", 10, true, true, "", 0, tessel::ALWAYS, "eB5eJF1ptWaXm4bijSPyxw==", false,
       tessel::SUCCESSED, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    options_.hash_value = row.hash_value;
    options_.hash_type = row.hash_type;
    options_.hash_verify_policy = row.policy;
    options_.content_md5_check = row.md5_check;
    ClearLog();
    Make(row.size);
    manager_->content_md5 = row.content_md5;
    if (row.fill) {
      auto s = manager_->slices_[0];
      // The first slice gets all ten bytes. It is marked COMPLETED, or ENDED_UNVERIFIED when the
      // size is unknown, then stopped, so its bytes are in place before verifyDownload.
      ASSERT_EQ(s->start(multi_, 0, -1), tessel::SUCCESSED);
      EXPECT_TRUE(s->onBodyData(content.data(), content.size()));
      s->setStatus(row.size == -1 ? tessel::ENDED_UNVERIFIED : tessel::COMPLETED);
      EXPECT_EQ(s->stop(multi_), tessel::SUCCESSED);
    }
    EXPECT_EQ(manager_->verifyDownload(row.check), row.result);
    if (row.last_message) {
      ASSERT_FALSE(Log().empty());
      EXPECT_EQ(Log().back(), row.last_message);
    }
    manager_->slices_.clear();
    manager_->target_file_.reset();
  }
}

// A target already there is replaced. The log holds exactly the two flush messages, and both temp
// file and index are gone.
TEST_F(SliceManagerTest, FlushAndRenameReplacesTargetAndRemovesIndex) {
  WriteFile(TargetHost(), "old target");
  Make(10);
  auto s = manager_->slices_[0];
  ASSERT_EQ(s->start(multi_, 1000, -1), tessel::SUCCESSED);
  EXPECT_TRUE(s->onBodyData("0123456789", 10));
  s->setStatus(tessel::COMPLETED);
  ClearLog();
  EXPECT_EQ(manager_->flushAndRename(true, multi_), tessel::SUCCESSED);
  EXPECT_EQ(ReadFile(TargetHost()), "0123456789");
  EXPECT_FALSE(std::filesystem::exists(TempHost()));
  EXPECT_FALSE(std::filesystem::exists(IndexHost()));
  EXPECT_EQ(Log(), (std::vector<std::string>{"Start flushing cache to disk.\n", "Flush cache to disk successful.\n"}));
}

// With unknown size and an ENDED_UNVERIFIED slice, nothing can be judged. The temp file with its
// bytes and the index stay, and no target is made.
TEST_F(SliceManagerTest, UnjudgeableDownloadStaysForLater) {
  Make(-1);
  auto s = manager_->slices_[0];
  ASSERT_EQ(s->start(multi_, 1000, -1), tessel::SUCCESSED);
  EXPECT_TRUE(s->onBodyData("abc", 3));
  s->setStatus(tessel::ENDED_UNVERIFIED);
  EXPECT_EQ(manager_->flushAndRename(true, multi_), tessel::NOT_CLEARLY_RESULT);
  EXPECT_FALSE(std::filesystem::exists(TargetHost()));
  EXPECT_EQ(ReadFile(TempHost()), "abc");
  EXPECT_TRUE(std::filesystem::exists(IndexHost()));
}

// A folder at the index path makes both the index flush and its removal fail. Both are logged, yet
// the result is SUCCESSED and the target holds the bytes.
TEST_F(SliceManagerTest, IndexThatCannotBeRemovedStillSucceeds) {
  std::filesystem::create_directories(IndexHost());
  Make(3);
  auto s = manager_->slices_[0];
  ASSERT_EQ(s->start(multi_, 0, -1), tessel::SUCCESSED);
  EXPECT_TRUE(s->onBodyData("abc", 3));
  s->setStatus(tessel::COMPLETED);
  ClearLog();
  EXPECT_EQ(manager_->flushAndRename(true, multi_), tessel::SUCCESSED);
  EXPECT_EQ(Log(), (std::vector<std::string>{"Start flushing cache to disk.\n", "Flush index file failed.\n",
                                             "Remove index file failed.\n", "Flush cache to disk successful.\n"}));
  EXPECT_EQ(ReadFile(TargetHost()), "abc");
}

// A non-empty folder at the target path blocks the rename. The result is RENAME_TMP_FILE_FAILED,
// the message names both paths with GLE 5, and the temp file and index are kept.
TEST_F(SliceManagerTest, FailedMoveKeepsTempAndReports) {
  std::filesystem::create_directories(TargetHost() + "/occupied");
  Make(3);
  auto s = manager_->slices_[0];
  ASSERT_EQ(s->start(multi_, 0, -1), tessel::SUCCESSED);
  EXPECT_TRUE(s->onBodyData("abc", 3));
  s->setStatus(tessel::COMPLETED);
  EXPECT_EQ(manager_->flushAndRename(true, multi_), tessel::RENAME_TMP_FILE_FAILED);
  EXPECT_EQ(Log().back(), "Rename file failed, GLE: 5, C:\\dl\\file.bin.tessel => C:\\dl\\file.bin.\n");
  EXPECT_TRUE(std::filesystem::exists(TempHost()));
  EXPECT_TRUE(std::filesystem::exists(IndexHost()));
}

}  // namespace
