/*
 * Tests tessel::Slice against a manager from the ManagerTest fixture. Construction decides from
 * begin, end and capacity whether a range is already filled, and start asks only for the missing
 * bytes. onBodyData buffers bytes in a cache and flushes them to the target file at the slice's
 * own offsets, and stop keeps or drops the written bytes by the discard policy. Each test calls
 * start before feeding body data and stop last, then reads the host file back to check where bytes
 * landed.
 */
#include "tessel/slice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/tessel/manager_fixture.h"

namespace {

using tessel::Slice;

class SliceTest : public tessel_test::ManagerTest {
 protected:
  std::string Bytes(char c, std::size_t n) { return std::string(n, c); }
  // Reads the whole host file on every call and cuts out n bytes from offset from.
  std::string FileRange(std::size_t from, std::size_t n) { return ReadFile(TempHost()).substr(from, n); }
};

TEST_F(SliceTest, ConstructorJudgesFilledRanges) {
  auto m = Make(1000);
  struct Row {
    std::int64_t begin, end, capacity;
    tessel::SliceStatus status;
  };
  // A closed range 0-99 is complete only when capacity reaches its 100 bytes, so capacity 40
  // leaves it idle. An end of -1 marks an open range, which is never judged complete at
  // construction, even with 5000 bytes.
  for (const Row& row : {Row{0, 99, 100, tessel::COMPLETED}, Row{0, 99, 40, tessel::IDLE},
                         Row{0, -1, 5000, tessel::IDLE}, Row{0, -1, 0, tessel::IDLE}}) {
    SCOPED_TRACE(std::to_string(row.end) + "/" + std::to_string(row.capacity));
    Slice s(1, row.begin, row.end, row.capacity, m);
    EXPECT_EQ(s.status(), row.status);
  }
}

TEST_F(SliceTest, StartAsksOnlyForMissingBytes) {
  auto m = Make(1000);
  auto closed = std::make_shared<Slice>(1, 0, 99, 40, m);
  auto open = std::make_shared<Slice>(0, 0, -1, 5000, m);
  EXPECT_EQ(closed->start(multi_, 0, -1), tessel::SUCCESSED);
  EXPECT_EQ(open->start(multi_, 0, -1), tessel::SUCCESSED);
  EXPECT_EQ(closed->status(), tessel::DOWNLOADING);
  // The request starts at begin plus capacity: 0+40 gives 40-99. For the open slice, 5000 up to
  // INFINITE.
  EXPECT_TRUE(Logged("Slice<1>, Range: 40-99.\n"));
  EXPECT_TRUE(Logged("Slice<0>, Range: 5000-INFINITE.\n"));
  EXPECT_EQ(closed->stop(multi_), tessel::SUCCESSED);
  EXPECT_EQ(open->stop(multi_), tessel::SUCCESSED);
  // Stop releases the curl handle.
  EXPECT_EQ(closed->curl(), nullptr);
}

TEST_F(SliceTest, CacheFillsThenWritesInOrder) {
  auto m = Make(4000);
  auto s = m->slices_[0];
  // These expectations treat 1000 as the cache limit: 900 bytes fit in the cache, 1100 do not.
  ASSERT_EQ(s->start(multi_, 1000, -1), tessel::SUCCESSED);
  EXPECT_TRUE(s->onBodyData(Bytes('a', 900).data(), 900));
  // capacity counts only bytes in the file, so it stays 0 while all 900 bytes sit in the cache.
  EXPECT_EQ(s->capacity(), 0);
  EXPECT_EQ(s->buffered(), 900);
  EXPECT_TRUE(s->onBodyData(Bytes('b', 200).data(), 200));
  // 900+200 exceeds 1000, so the 900 cached bytes are flushed first and the 200 new ones take
  // their place in the cache.
  EXPECT_EQ(s->capacity(), 900);
  EXPECT_EQ(s->buffered(), 200);
  // Larger than the whole cache: the cache goes first, then the chunk straight to the file.
  EXPECT_TRUE(s->onBodyData(Bytes('c', 1500).data(), 1500));
  // 900 + 200 + 1500 = 2600 bytes in the file, with nothing left in the cache.
  EXPECT_EQ(s->capacity(), 2600);
  EXPECT_EQ(s->buffered(), 0);
  EXPECT_EQ(FileRange(0, 2600), Bytes('a', 900) + Bytes('b', 200) + Bytes('c', 1500));
  EXPECT_EQ(m->downloadedBytes(), 2600);
}

TEST_F(SliceTest, BytesBeyondTheRangeAreNeverWritten) {
  auto m = Make(200, true);
  options_.slice_policy = tessel::FIXED_SIZE;
  options_.slice_policy_value = 100;
  // FIXED_SIZE 100 over 200 bytes gives two slices: 0-99 and 100-199.
  ASSERT_EQ(m->createSlices(true), tessel::SUCCESSED);
  ASSERT_EQ(m->slices_.size(), 2u);
  auto first = m->slices_[0];
  ASSERT_EQ(first->start(multi_, 0, -1), tessel::SUCCESSED);
  EXPECT_TRUE(first->onBodyData(Bytes('x', 150).data(), 150));
  // Of the 150 bytes only 100 fit the range. The other 50 are dropped, and bytes 100-199 of the
  // file stay zero.
  EXPECT_EQ(first->capacity(), 100);
  EXPECT_TRUE(first->filled());
  EXPECT_EQ(FileRange(0, 200), Bytes('x', 100) + Bytes('\0', 100));
}

TEST_F(SliceTest, StopKeepsOrDropsBytesByPolicy) {
  struct Row {
    std::int32_t policy;
    tessel::SliceStatus status;
    bool kept;
  };
  const Row rows[] = {
      {tessel::DISCARD_UNFINISHED, tessel::FAILED, false},
      {tessel::DISCARD_UNFINISHED, tessel::DOWNLOADING, false},
      {tessel::DISCARD_FAILED, tessel::FAILED, false},
      {tessel::DISCARD_FAILED, tessel::DOWNLOADING, true},
      {tessel::KEEP, tessel::FAILED, true},
      {tessel::DISCARD_UNFINISHED, tessel::COMPLETED, true},
      // An open-ended slice that ended may hold the whole file: never dropped.
      {tessel::DISCARD_UNFINISHED, tessel::ENDED_UNVERIFIED, true},
      {7, tessel::FAILED, true},
  };
  auto m = Make(10000);
  std::int64_t begin = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("policy " + std::to_string(row.policy) + " status " + std::to_string(row.status));
    options_.slice_discard_policy = row.policy;
    // Each row gets its own 1000-byte range at a rising offset, so rows never see each other's
    // bytes. Capacity 0 means nothing is written yet.
    Slice s(1, begin, begin + 999, 0, m);
    ASSERT_EQ(s.start(multi_, 1000, -1), tessel::SUCCESSED);
    EXPECT_TRUE(s.onBodyData(Bytes('k', 300).data(), 300));
    // Forces the status that stop's discard policy judges.
    s.setStatus(row.status);
    EXPECT_EQ(s.stop(multi_), tessel::SUCCESSED);
    EXPECT_EQ(s.capacity(), row.kept ? 300 : 0);
    EXPECT_EQ(s.buffered(), 0);
    // A dropped slice leaves its 300 bytes zero in the file and capacity 0. Policy 7 is a value
    // the policy names don't cover, and it keeps the bytes.
    EXPECT_EQ(FileRange(static_cast<std::size_t>(begin), 300), row.kept ? Bytes('k', 300) : Bytes('\0', 300));
    begin += 1000;
  }
}

// A flush that falls short must not let later bytes land where the lost ones belonged.
TEST_F(SliceTest, ShortFlushNeverShiftsLaterWrites) {
  auto m = Make(4000);
  auto s = m->slices_[0];
  ASSERT_EQ(s->start(multi_, 1000, -1), tessel::SUCCESSED);
  EXPECT_TRUE(s->onBodyData(Bytes('1', 100).data(), 100));
  // With the file closed, the flush writes 0 of the 100 bytes. They stay in the cache and capacity
  // stays 0.
  m->target_file_->close();
  EXPECT_FALSE(s->flushCache());
  EXPECT_TRUE(Logged("Slice[1] flush to disk failed: 0/100.\n"));
  EXPECT_EQ(s->capacity(), 0);
  EXPECT_EQ(s->buffered(), 100);
  ASSERT_TRUE(m->target_file_->open());
  // The 100 bytes still held in the cache make this call fail, and the '2' bytes are not written
  // at offset 0.
  EXPECT_FALSE(s->onBodyData(Bytes('2', 100).data(), 100));
  EXPECT_EQ(FileRange(0, 200), Bytes('\0', 200));
  // Kept bytes still go to their own place once the file takes them.
  options_.slice_discard_policy = tessel::KEEP;
  s->setStatus(tessel::FAILED);
  // With KEEP, stop writes the kept '1' bytes at offset 0, their own place.
  EXPECT_EQ(s->stop(multi_), tessel::SUCCESSED);
  EXPECT_EQ(s->capacity(), 100);
  EXPECT_EQ(FileRange(0, 200), Bytes('1', 100) + Bytes('\0', 100));
}

TEST_F(SliceTest, FlushFailureAtStopIsReported) {
  auto m = Make(4000);
  options_.slice_discard_policy = tessel::KEEP;
  auto s = m->slices_[0];
  ASSERT_EQ(s->start(multi_, 1000, -1), tessel::SUCCESSED);
  EXPECT_TRUE(s->onBodyData(Bytes('1', 100).data(), 100));
  m->target_file_->close();
  s->setStatus(tessel::FAILED);
  // The file is still closed, so the flush fails. Stop reports it and clears both counters, so the
  // bytes are lost.
  EXPECT_EQ(s->stop(multi_), tessel::FLUSH_TMP_FILE_FAILED);
  EXPECT_EQ(s->buffered(), 0);
  EXPECT_EQ(s->capacity(), 0);
}

// The progress and speed tasks add up the counters while the worker moves bytes from the
// cache into the file: they may see too few bytes for a moment, never more than arrived.
TEST_F(SliceTest, ReaderNeverCountsFlushedBytesTwice) {
  const std::int64_t size = 60000;
  auto m = Make(size);
  auto s = m->slices_[0];
  ASSERT_EQ(s->start(multi_, 1000, -1), tessel::SUCCESSED);
  // delivered is raised before each byte goes in, so seen above delivered can only mean a byte
  // counted twice.
  std::atomic<std::int64_t> delivered{0};
  std::atomic<bool> done{false};
  // Written only by the reader; reading it after join is ordered by the join.
  std::int64_t worst = 0;
  std::thread reader([&] {
    while (!done.load()) {
      std::int64_t seen = m->downloadedBytes();
      std::int64_t over = seen - delivered.load();
      if (over > worst) worst = over;
    }
  });
  for (std::int64_t i = 0; i < size; ++i) {
    delivered.store(i + 1);
    ASSERT_TRUE(s->onBodyData("z", 1));
    // A flush after every byte makes 60000 cache-to-file moves for the reader to race with.
    ASSERT_TRUE(s->flushCache());
  }
  done = true;
  reader.join();
  EXPECT_EQ(worst, 0);
  EXPECT_EQ(m->downloadedBytes(), size);
}

TEST_F(SliceTest, WriteAtRefusesWhatItCannotPlace) {
  auto m = Make(100);
  tessel::TargetFile& f = *m->target_file_;
  // Each call that cannot place the bytes returns 0: negative offset, null data, zero length.
  EXPECT_EQ(f.writeAt(-1, "abc", 3), 0);
  EXPECT_EQ(f.writeAt(0, nullptr, 3), 0);
  EXPECT_EQ(f.writeAt(0, "abc", 0), 0);
  EXPECT_FALSE(f.open());  // already open
  EXPECT_EQ(f.writeAt(10, "abc", 3), 3);
  // A write inside the 100-byte file does not grow it.
  EXPECT_EQ(f.fileSize(), 100);
  EXPECT_EQ(f.writeAt(13, "def", 3), 3);
  f.close();
  EXPECT_EQ(f.writeAt(0, "abc", 3), 0);
  EXPECT_EQ(f.fileSize(), 100);
  // The writes at 10 and 13 are adjacent and read back as "abcdef".
  EXPECT_EQ(ReadFile(TempHost()).substr(10, 6), "abcdef");
}

}  // namespace
