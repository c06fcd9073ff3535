/*
 * Tests SliceManager's index file: the checks loadIndexFile makes on a stored index and its temp
 * file, the refusal of broken files, how loaded slices resume, and what writeIndexFile writes and
 * when it reports failure. IndexFileTest builds on the ManagerTest fixture. GoodIndex gives a
 * valid index for a 100-byte file that matches the fixture's options, and WriteIndex and WriteTemp
 * put files at the fixture's index and temp paths. Load drops any manager and builds a fresh one
 * before loading, so each load starts clean. The fixture's log is read after a load to check which
 * message the loader left.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/bounded_json.h"
#include "platform/text.h"
#include "tests/support/json_nesting.h"
#include "tests/tessel/manager_fixture.h"

namespace {

using nlohmann::json;
using korvane::testing::Nested;

// Small enough that the slice tables and the written JSON below can be spelled out by hand.
constexpr std::int64_t kSize = 100;

// What a full disk does to this process's writes: past `bytes` into a file they fail
// (EFBIG, with SIGXFSZ ignored so that the write returns). For a death test's child only.
void LimitFileSize(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  // Soft and hard limit alike, so the child cannot raise the limit again.
  rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Seconds since the epoch, the unit in which update_time is stored and compared.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class IndexFileTest : public tessel_test::ManagerTest {
 protected:
  // Two slices: the first complete (capacity 50 of bytes 0 to 49), the second holding 10 of its 50
  // bytes. The temp path and url follow the fixture's current options, so an unedited index passes
  // the path and URL checks.
  json GoodIndex() {
    return json{{"content_md5", "abcdef"},
                {"file_size", kSize},
                {"redirect_url", ""},
                {"slices", json::array({json{{"begin", 0}, {"capacity", 50}, {"end", 49}, {"index", 1}},
                                        json{{"begin", 50}, {"capacity", 10}, {"end", 99}, {"index", 2}}})},
                {"target_tmp_file_path", options_.target_file_path + ".tessel"},
                {"update_time", Now()},
                {"url", options_.url}};
  }
  void WriteIndex(const std::string& bytes) { WriteFile(IndexHost(), bytes); }
  // Fills the temp file with size bytes of 't'; the loader compares its size with the file size.
  void WriteTemp(std::int64_t size) { WriteFile(TempHost(), std::string(static_cast<std::size_t>(size), 't')); }
  // The arguments are the current file size and content MD5 that the stored index is compared
  // with; 'abcdef' matches GoodIndex.
  tessel::Result Load(const std::string& md5 = "abcdef") {
    Drop();
    manager_ = std::make_shared<tessel::SliceManager>(&options_, "");
    return manager_->loadIndexFile(kSize, md5);
  }
};

TEST_F(IndexFileTest, LoaderChecksInOrder) {
  struct Row {
    const char* name;
    std::function<void(json&)> edit;  // applied to a good index
    std::function<void(IndexFileTest&, const std::string& dir)> prepare;  // after the files are written
    std::function<void(tessel::Options&)> settings;
    tessel::Result result;
    const char* message;  // the start of the last message, or null for none at all
  };
  auto none = [](json&) {};
  auto nothing = [](IndexFileTest&, const std::string&) {};
  auto defaults = [](tessel::Options&) {};
  // Each row breaks one thing in a good index, so its expected code names the check that caught
  // it. The rows show that INT64_MIN as update time is expired, that expiry -1 accepts any age,
  // and that the MD5 compares without case while the URL compares with case. Slices must not
  // overlap or leave gaps, and must stay inside the file with capacity from 0 to their length.
  // Depth platform::kMaxJsonDepth - 1 below the top level is the most accepted.
  const Row rows[] = {
      {"good", none, nothing, defaults, tessel::SUCCESSED, nullptr},
      {"expired", [](json& j) { j["update_time"] = Now() - 100; }, nothing,
       [](tessel::Options& o) { o.tmp_file_expired_seconds = 10; }, tessel::TMP_FILE_EXPIRED, nullptr},
      {"not expired", [](json& j) { j["update_time"] = Now() + 100; }, nothing,
       [](tessel::Options& o) { o.tmp_file_expired_seconds = 0; }, tessel::SUCCESSED, nullptr},
      {"oldest possible time", [](json& j) { j["update_time"] = INT64_MIN; }, nothing,
       [](tessel::Options& o) { o.tmp_file_expired_seconds = 10; }, tessel::TMP_FILE_EXPIRED, nullptr},
      {"expiry off accepts old", [](json& j) { j["update_time"] = 0; }, nothing, defaults, tessel::SUCCESSED, nullptr},
      {"update time must be a number", [](json& j) { j["update_time"] = "now"; }, nothing, defaults,
       tessel::INVALID_INDEX_FORMAT, "Load exist slice exception"},
      {"size changed", [](json& j) { j["file_size"] = 99; }, nothing, defaults, tessel::TMP_FILE_EXPIRED,
       "File size has changed, tmp file expired: 99 -> 100.\n"},
      {"md5 case differs", [](json& j) { j["content_md5"] = "ABCDEF"; }, nothing,
       [](tessel::Options& o) { o.content_md5_check = true; }, tessel::SUCCESSED, nullptr},
      {"md5 differs", [](json& j) { j["content_md5"] = "other"; }, nothing,
       [](tessel::Options& o) { o.content_md5_check = true; }, tessel::TMP_FILE_EXPIRED,
       "Content md5 has changed, tmp file expired: other -> abcdef.\n"},
      {"md5 differs, check off", [](json& j) { j["content_md5"] = "other"; }, nothing, defaults, tessel::SUCCESSED,
       nullptr},
      {"no temp path", [](json& j) { j["target_tmp_file_path"] = ""; }, nothing, defaults, tessel::TMP_FILE_CANNOT_RW,
       nullptr},
      {"foreign temp path", [](json& j) { j["target_tmp_file_path"] = j["target_tmp_file_path"].get<std::string>() + ".x"; },
       [](IndexFileTest& t, const std::string& dir) { t.WriteFile(dir + "/file.bin.tessel.x", std::string(kSize, 'o')); },
       defaults, tessel::INVALID_INDEX_FORMAT, nullptr},
      {"temp missing", none,
       [](IndexFileTest&, const std::string& dir) { std::filesystem::remove(dir + "/file.bin.tessel"); }, defaults,
       tessel::TMP_FILE_CANNOT_RW, nullptr},
      {"temp read-only", none,
       [](IndexFileTest&, const std::string& dir) {
         std::filesystem::permissions(dir + "/file.bin.tessel", std::filesystem::perms::owner_read);
       },
       defaults, tessel::TMP_FILE_CANNOT_RW, nullptr},
      {"temp size differs", none,
       [](IndexFileTest& t, const std::string& dir) { t.WriteFile(dir + "/file.bin.tessel", std::string(kSize - 1, 't')); },
       defaults, tessel::TMP_FILE_SIZE_ERROR, nullptr},
      {"url case differs", [](json& j) { j["url"] = "HTTP://127.0.0.1:1/file.bin"; }, nothing, defaults,
       tessel::URL_DIFFERENT, nullptr},
      {"redirect differs", [](json& j) { j["redirect_url"] = "http://elsewhere/"; }, nothing, defaults,
       tessel::REDIRECT_URL_DIFFERENT, nullptr},
      {"redirect differs, check off", [](json& j) { j["redirect_url"] = "http://elsewhere/"; }, nothing,
       [](tessel::Options& o) { o.redirect_url_check = false; }, tessel::SUCCESSED, nullptr},
      {"slices overlap", [](json& j) { j["slices"][1]["begin"] = 40; }, nothing, defaults,
       tessel::INVALID_INDEX_FORMAT, nullptr},
      {"slices leave a gap", [](json& j) { j["slices"][1]["begin"] = 60; }, nothing, defaults,
       tessel::INVALID_INDEX_FORMAT, nullptr},
      {"slice beyond the file", [](json& j) { j["slices"][1]["end"] = 100; }, nothing, defaults,
       tessel::INVALID_INDEX_FORMAT, nullptr},
      {"capacity beyond the slice", [](json& j) { j["slices"][0]["capacity"] = 51; }, nothing, defaults,
       tessel::INVALID_INDEX_FORMAT, nullptr},
      {"slice end at the largest number", [](json& j) { j["slices"][1]["end"] = INT64_MAX; }, nothing, defaults,
       tessel::INVALID_INDEX_FORMAT, nullptr},
      {"slice begin at the smallest number", [](json& j) { j["slices"][0]["begin"] = INT64_MIN; }, nothing, defaults,
       tessel::INVALID_INDEX_FORMAT, nullptr},
      {"negative capacity", [](json& j) { j["slices"][0]["capacity"] = -1; }, nothing, defaults,
       tessel::INVALID_INDEX_FORMAT, nullptr},
      {"slice key missing", [](json& j) { j["slices"][0].erase("end"); }, nothing, defaults,
       tessel::INVALID_INDEX_FORMAT, "Load exist slice exception"},
      {"slice not an object", [](json& j) { j["slices"][0] = 5; }, nothing, defaults, tessel::INVALID_INDEX_FORMAT,
       "Load exist slice exception"},
      {"huge number", [](json& j) { j["slices"][0]["capacity"] = 1e300; }, nothing, defaults,
       tessel::INVALID_INDEX_FORMAT, "Load exist slice exception"},
      // The index itself is the first level.
      {"nested to the bound", [](json& j) { j["extra"] = Nested(platform::kMaxJsonDepth - 1); }, nothing, defaults,
       tessel::SUCCESSED, nullptr},
      {"nested past the bound", [](json& j) { j["extra"] = Nested(platform::kMaxJsonDepth); }, nothing, defaults,
       tessel::INVALID_INDEX_FORMAT, "Load exist slice exception"},
  };
  // Numbers the rows, so each downloads into its own folder (C:\row1, C:\row2 and so on) and no
  // row's files affect the next.
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row downloads into a folder of its own, with default settings.
    std::string folder = "C:\\row" + std::to_string(++n);
    options_.target_file_path = folder + "\\file.bin";
    // The settings every row starts from: expiry off (-1), MD5 check off and redirect check on;
    // row.settings then changes only what the row needs.
    options_.tmp_file_expired_seconds = -1;
    options_.content_md5_check = false;
    options_.redirect_url_check = true;
    row.settings(options_);
    // The host path of the row's folder; the index and a 100-byte temp file go there before the
    // row's prepare step edits, replaces or removes them.
    std::string dir = HostPath(platform::Utf8ToUtf16(folder));
    json index = GoodIndex();
    row.edit(index);
    WriteFile(dir + "/file.bin.tslindex", std::string(tessel::kIndexMagic) + index.dump());
    WriteFile(dir + "/file.bin.tessel", std::string(kSize, 't'));
    row.prepare(*this, dir);
    // Cleared right before the load, so only the loader's own messages are checked.
    ClearLog();
    EXPECT_EQ(Load(), row.result);
    std::vector<std::string> log = Log();
    if (row.message == nullptr) {
      // A refused load that expects no message must log nothing at all; a successful load may log,
      // as LoadedSlicesResumeWhereTheyStopped shows.
      if (row.result != tessel::SUCCESSED) {
        EXPECT_TRUE(log.empty()) << log.size();
      }
    } else {
      ASSERT_FALSE(log.empty());
      // rfind at position 0 checks that the last message starts with row.message.
      EXPECT_EQ(log.back().rfind(row.message, 0), 0u) << log.back();
    }
    // Any refusal must leave the manager without a temp file and with a file size of 0.
    if (row.result != tessel::SUCCESSED) {
      EXPECT_EQ(manager_->target_file_, nullptr);
      EXPECT_EQ(manager_->file_size, 0);
    }
  }
}

TEST_F(IndexFileTest, BrokenFilesAreRefused) {
  struct Row {
    const char* name;
    std::string bytes;
    bool write;
    tessel::Result result;
    bool message;
  };
  // A missing index fails to open. Ten bytes or a different magic are refused without a message.
  // With the right magic, a body that is empty, not JSON or not an object is refused with exactly
  // one exception message.
  const Row rows[] = {
      {"missing", "", false, tessel::OPEN_INDEX_FILE_FAILED, false},
      {"ten bytes", "0123456789", true, tessel::INVALID_INDEX_FORMAT, false},
      {"wrong magic", std::string("TESSEL:SLICED-FILE-FETCH(1.0){}"), true, tessel::INVALID_INDEX_FORMAT, false},
      {"magic only", tessel::kIndexMagic, true, tessel::INVALID_INDEX_FORMAT, true},
      {"not json", std::string(tessel::kIndexMagic) + "not json", true, tessel::INVALID_INDEX_FORMAT, true},
      {"not an object", std::string(tessel::kIndexMagic) + "[1,2]", true, tessel::INVALID_INDEX_FORMAT, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClearLog();
    // Removed before each row, so the missing row has no index and every other row sees only its
    // own bytes.
    std::filesystem::remove(IndexHost());
    if (row.write) WriteIndex(row.bytes);
    EXPECT_EQ(Load(), row.result);
    EXPECT_EQ(Log().size(), row.message ? 1u : 0u);
    if (row.message) {
      EXPECT_EQ(Log()[0].rfind("Load exist slice exception: ", 0), 0u);
    }
  }
}

TEST_F(IndexFileTest, LoadedSlicesResumeWhereTheyStopped) {
  json index = GoodIndex();
  index["slices"][1]["capacity"] = 12.9;  // fractions are truncated
  // A NUL and further bytes after the JSON are appended; the load must still succeed.
  WriteIndex(std::string(tessel::kIndexMagic) + index.dump() + std::string("\0trailing", 9));
  WriteTemp(kSize);
  // An upper-case MD5 matches the stored lower-case one, and the manager keeps the value passed
  // in.
  ASSERT_EQ(Load("ABCDEF"), tessel::SUCCESSED);
  ASSERT_EQ(manager_->slices_.size(), 2u);
  // A slice whose capacity equals its length loads as COMPLETED; the partial one stays IDLE with
  // its 12 bytes, so downloadedBytes is 50 + 12 = 62.
  EXPECT_EQ(manager_->slices_[0]->status(), tessel::COMPLETED);
  EXPECT_EQ(manager_->slices_[1]->status(), tessel::IDLE);
  EXPECT_EQ(manager_->slices_[1]->capacity(), 12);
  EXPECT_EQ(manager_->downloadedBytes(), 62);
  EXPECT_EQ(manager_->file_size, kSize);
  EXPECT_EQ(manager_->content_md5, "ABCDEF");
  ASSERT_NE(manager_->target_file_, nullptr);
  // The temp path is taken from the index as stored, in Windows form.
  EXPECT_EQ(manager_->target_file_->path(), "C:\\dl\\file.bin.tessel");
  std::vector<std::string> log = Log();
  // Exactly two messages: the success line, then the slice table, where Disk gives each slice's
  // stored bytes.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "Load exist slice success.\n");
  EXPECT_EQ(log[1], "<1> [0~49] (50), Disk: 50, Buffer: 0\r\n<2> [50~99] (50), Disk: 12, Buffer: 0\r\n");
}

TEST_F(IndexFileTest, OpenEndedSliceLoadsAndEmptyListIsRefused) {
  json index = GoodIndex();
  // An end of -1 loads, and the slice is IDLE even though its capacity equals the file size.
  index["slices"] = json::array({json{{"begin", 0}, {"capacity", 100}, {"end", -1}, {"index", 0}}});
  WriteIndex(std::string(tessel::kIndexMagic) + index.dump());
  WriteTemp(kSize);
  ASSERT_EQ(Load(), tessel::SUCCESSED);
  ASSERT_EQ(manager_->slices_.size(), 1u);
  EXPECT_EQ(manager_->slices_[0]->status(), tessel::IDLE);

  // No slices for a file of known size: nothing could ever fetch it, so it is refused.
  for (const json& none : {json(nullptr), json::array()}) {
    SCOPED_TRACE(none.dump());
    // Both a null and an empty slices value are refused.
    index["slices"] = none;
    WriteIndex(std::string(tessel::kIndexMagic) + index.dump());
    ASSERT_EQ(Load(), tessel::INVALID_INDEX_FORMAT);
    // The fresh manager is left with no slices and no temp file.
    EXPECT_TRUE(manager_->slices_.empty());
    EXPECT_EQ(manager_->target_file_, nullptr);
  }
}

TEST_F(IndexFileTest, WriterEmitsMagicAndSortedCompactJson) {
  options_.slice_policy = tessel::FIXED_SIZE;
  // Fixed slices of 60 bytes split the 100-byte file into bytes 0 to 59 and 60 to 99.
  options_.slice_policy_value = 60;
  Make(kSize);
  // A quote in the MD5 checks that it is escaped in the JSON.
  manager_->content_md5 = "q\"uote";
  manager_->redirect_url = "http://127.0.0.1:1/r";
  // Starting the first slice and feeding it five bytes gives it capacity 5, which the index must
  // record; the second slice stays at 0.
  ASSERT_TRUE(manager_->slices_[0]->start(multi_, 0, -1) == tessel::SUCCESSED);
  EXPECT_TRUE(manager_->slices_[0]->onBodyData("12345", 5));
  // Taken before the write, so the stamp can be checked as no older than the write itself.
  std::int64_t before = Now();
  ASSERT_TRUE(manager_->writeIndexFile());
  std::string bytes = ReadFile(IndexHost());
  ASSERT_EQ(bytes.rfind(tessel::kIndexMagic, 0), 0u);
  // The JSON follows the magic directly; kIndexMagicLength is the number of bytes to skip.
  std::string text = bytes.substr(tessel::kIndexMagicLength);
  json parsed = json::parse(text);
  std::int64_t stamp = parsed["update_time"].get<std::int64_t>();
  EXPECT_GE(stamp, before);
  // Keys sorted, no spaces, the quote and the temp path's backslashes escaped; only update_time is
  // taken from the file, since it depends on the clock.
  std::string expect =
      "{\"content_md5\":\"q\\\"uote\",\"file_size\":100,\"redirect_url\":\"http://127.0.0.1:1/r\","
      "\"slices\":[{\"begin\":0,\"capacity\":5,\"end\":59,\"index\":1},{\"begin\":60,\"capacity\":0,\"end\":99,"
      "\"index\":2}],\"target_tmp_file_path\":\"C:\\\\dl\\\\file.bin.tessel\",\"update_time\":" +
      std::to_string(stamp) + ",\"url\":\"http://127.0.0.1:1/file.bin\"}";
  EXPECT_EQ(text, expect);
}

// A header text that is not UTF-8 cannot be written as JSON: the writer reports it and
// leaves the last good index alone, and nothing is thrown out of the worker.
TEST_F(IndexFileTest, UnserialisableTextKeepsLastIndex) {
  Make(kSize);
  // A first successful write gives the index that must survive the failed one.
  ASSERT_TRUE(manager_->writeIndexFile());
  std::string good = ReadFile(IndexHost());
  manager_->content_md5 = "\xff\xfe";
  // With bytes that are not UTF-8 in content_md5, the writer returns false, and the file must
  // still hold the earlier bytes exactly.
  EXPECT_FALSE(manager_->writeIndexFile());
  EXPECT_EQ(ReadFile(IndexHost()), good);
}

// An index that does not fit on the disk is not reported as written: only what was written
// whole counts, whether the write fails at once or, when stdio still holds the whole index,
// only at the flush. (The child's exit code carries the writer's answer.)
TEST_F(IndexFileTest, IndexWriteThatFailsIsNotReportedWritten) {
  struct Row {
    const char* name;
    std::size_t url_length;
    rlim_t limit;       // the file size the disk allows
    bool fits_buffer;   // the whole index fits stdio's buffer: nothing is written before the flush
    int exit_code;      // 0 written, 3 not written
  };
  // A 1000-byte URL keeps the index under 16 KiB. A 64 KiB URL exceeds the limit and stdio's
  // buffer, so the write fails before the flush. A 2000-byte URL against a 1 KiB limit fits the
  // buffer, so the failure can appear only at the flush.
  const Row rows[] = {
      {"index within the limit", 1000, 16 * 1024, true, 0},
      {"index beyond the limit", 64 * 1024, 16 * 1024, false, 3},
      {"index beyond the limit, failing only at the flush", 2000, 1024, true, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The writer stores the URL, so its length sets the index's size.
    options_.url = "http://127.0.0.1:1/" + std::string(row.url_length, 'u');
    auto m = Make(kSize);
    // The row's premises: the index is larger than the disk allows, or not; it fits stdio's
    // buffer (the size of the file system's blocks), or not.
    ASSERT_TRUE(m->writeIndexFile());
    // An unrestricted write measures the real index. The two checks below then hold the row's
    // premises against that size and the folder's block size, so a change of format or file system
    // fails as a premise, not as a wrong result.
    const std::uintmax_t index_size = std::filesystem::file_size(IndexHost());
    struct stat folder {};
    ASSERT_EQ(::stat(std::filesystem::path(IndexHost()).parent_path().c_str(), &folder), 0);
    ASSERT_EQ(index_size > row.limit, row.exit_code == 3) << index_size << " bytes";
    ASSERT_EQ(index_size < static_cast<std::uintmax_t>(folder.st_blksize), row.fits_buffer)
        << index_size << " bytes, a buffer of " << folder.st_blksize;
    // Removed, so the child starts without an index and a file left from the measuring write
    // cannot pass for a written one.
    std::filesystem::remove(IndexHost());
    // The size limit is set only inside the death test's child, so the parent's later writes are
    // not limited.
    EXPECT_EXIT(
        {
          LimitFileSize(row.limit);
          std::exit(m->writeIndexFile() ? 0 : 3);
        },
        ::testing::ExitedWithCode(row.exit_code), "");
    if (row.exit_code == 0) {
      // Only a written index is read back, and it must hold the whole URL.
      EXPECT_NE(ReadFile(IndexHost()).find(options_.url), std::string::npos);
    }
  }
}

}  // namespace
