// The worker's picks through the picker are those of a walk over the whole list: the first
// IDLE slice, then the first FAILED, DOWNLOADING or ENDED_UNVERIFIED one in list order.
#include "tessel/slice_picker.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/tessel/manager_fixture.h"

namespace {

// Slices come by reference from manager_->slices_, so status changes made here are the ones the
// picker sees.
class SlicePickerTest : public tessel_test::ManagerTest {
 protected:
  // Six closed slices of 100 bytes.
  std::vector<std::shared_ptr<tessel::Slice>>& Six() {
    // FIXED_SIZE 100 over 600 bytes gives six IDLE slices, [0~99] to [500~599].
    options_.slice_policy = tessel::FIXED_SIZE;
    options_.slice_policy_value = 100;
    return Make(600)->slices_;
  }
};

TEST_F(SlicePickerTest, PicksInListOrderAsAWalkWould) {
  auto& slices = Six();
  slices[1]->setStatus(tessel::COMPLETED);  // as loaded from an index
  tessel::SlicePicker picker(slices);
  // An IDLE slice not started is found again.
  EXPECT_EQ(picker.takeIdle(), slices[0]);
  // takeIdle does not change a slice's status, so slices[0] is returned again until it leaves
  // IDLE.
  EXPECT_EQ(picker.takeIdle(), slices[0]);
  std::vector<std::shared_ptr<tessel::Slice>> taken;
  // Each taken slice is set DOWNLOADING so the next pick moves on. slices[1] is COMPLETED and
  // skipped, giving 0, 2, 3, 4.
  for (int i = 0; i < 4; ++i) {
    auto s = picker.takeIdle();
    ASSERT_TRUE(s);
    s->setStatus(tessel::DOWNLOADING);
    taken.push_back(s);
  }
  EXPECT_EQ(taken, (std::vector<std::shared_ptr<tessel::Slice>>{slices[0], slices[2], slices[3], slices[4]}));
  EXPECT_EQ(picker.firstPicked(tessel::FAILED), nullptr);
  EXPECT_EQ(picker.firstPicked(tessel::DOWNLOADING), slices[0]);
  slices[4]->setStatus(tessel::FAILED);
  slices[2]->setStatus(tessel::FAILED);
  // firstPicked goes by list order, not by when a status was set: slices[4] failed first, but
  // slices[2] comes earlier.
  EXPECT_EQ(picker.firstPicked(tessel::FAILED), slices[2]);
  slices[0]->setStatus(tessel::COMPLETED);
  slices[2]->setStatus(tessel::COMPLETED);
  EXPECT_EQ(picker.firstPicked(tessel::FAILED), slices[4]);
  EXPECT_EQ(picker.firstPicked(tessel::DOWNLOADING), slices[3]);
  slices[3]->setStatus(tessel::ENDED_UNVERIFIED);
  EXPECT_EQ(picker.firstPicked(tessel::ENDED_UNVERIFIED), slices[3]);
  EXPECT_EQ(picker.firstPicked(tessel::DOWNLOADING), nullptr);
  // slices[5] was never taken and is still IDLE. Once it is STARTING, no IDLE slice is left.
  EXPECT_EQ(picker.takeIdle(), slices[5]);
  slices[5]->setStatus(tessel::STARTING);
  EXPECT_EQ(picker.takeIdle(), nullptr);
}

TEST_F(SlicePickerTest, FinishedTransferIsFoundByItsHandleOnce) {
  auto& slices = Six();
  tessel::SlicePicker picker(slices);
  auto a = picker.takeIdle();
  // cacheHeld sums the second argument of start over the slices marked running: 1000 + 500 = 1500.
  ASSERT_EQ(a->start(multi_, 1000, -1), tessel::SUCCESSED);
  picker.running(a);
  auto b = picker.takeIdle();
  ASSERT_EQ(b, slices[1]);
  ASSERT_EQ(b->start(multi_, 500, -1), tessel::SUCCESSED);
  picker.running(b);
  EXPECT_EQ(picker.cacheHeld(), 1500);
  // A handle never added to the picker matches no slice.
  platform::CurlEasy stranger(curl_easy_init());
  EXPECT_EQ(picker.finished(stranger.get()), nullptr);
  EXPECT_EQ(picker.finished(b->curl()), b);
  // finished hands a slice back once, taking its amount out of cacheHeld (1500 to 1000). A second
  // call with the same handle gives nullptr.
  EXPECT_EQ(picker.finished(b->curl()), nullptr);
  EXPECT_EQ(picker.cacheHeld(), 1000);
  EXPECT_EQ(picker.finished(a->curl()), a);
  EXPECT_EQ(picker.cacheHeld(), 0);
}

}  // namespace
