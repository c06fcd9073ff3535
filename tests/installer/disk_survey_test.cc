/*
 * Checks DiskSurvey and sysutil::LargestFixedDrive against machines written as JSON through the
 * MachineTest fixture. Each test writes a description with Describe or WriteMachine and builds a
 * fresh DiskSurvey. It calls MapVolumes first, then FindBestSsd and SsdLetters, and compares the
 * proposed letter, its whole-GiB count and the listed solid-state letters. The cases cover the
 * three solid-state probes, truncation to whole GiB, the order of letters across disks, volumes
 * whose queries fail, the largest fixed non-USB drive, and a survey of the real host with no
 * description.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "installer/disk_survey.h"
#include "platform/storage.h"
#include "tests/support/machine_fixture.h"

namespace {

// Byte multiples for setting free space, which the survey counts in whole GiB: 20 * kGiB + 1023 *
// kMiB still counts as 20.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// One fixed drive, every fact described, so the host never decides.
std::string Drive(char letter, int disk, const std::string& facts, std::uint64_t free_bytes,
                  const char* bus = "sata") {
  // Builds one member of the drives object, for example Drive('D', 0, kSsd, 100 * kGiB) gives "D":
  // {"disk": 0, "bus": "sata", "free_bytes": 107374182400, "trim": true, ...}. An empty facts
  // string adds no trailing comma.
  return std::string("\"") + letter + "\": {\"disk\": " + std::to_string(disk) + ", \"bus\": \"" + bus +
         "\", \"free_bytes\": " + std::to_string(free_bytes) + (facts.empty() ? "" : ", " + facts) + "}";
}
// Probe answers that the first case of SolidStateTestFromTrimSeekPenaltyAndRotation accepts as
// solid-state.
constexpr const char* kSsd = R"("trim": true, "seek_penalty": false, "rotation_rate": 1)";
// Rotating answers: trim false alone already fails the solid-state test, and so does a rotation
// rate of 7200.
constexpr const char* kHdd = R"("trim": false, "seek_penalty": true, "rotation_rate": 7200)";

class DiskSurveyTest : public korvane::testing::MachineTest {
 protected:
  // C: is removed; the listed drives are the machine's fixed drives.
  void Describe(const std::vector<std::string>& drives) {
    // The drives object is left open so each drive can be appended after a comma; the two closing
    // braces are added when it is written.
    std::string json = R"({"drives": {"C": null)";
    for (const std::string& d : drives) json += ", " + d;
    WriteMachine(json + "}}");
  }
  // What one survey pass yields: whether MapVolumes succeeded, FindBestSsd's letter with its
  // whole-GiB free count, and the SsdLetters order.
  struct Result {
    bool mapped;
    std::pair<char16_t, std::uint64_t> best;
    std::vector<char16_t> ssd;
  };
  // A new DiskSurvey for each call, so no mapping from an earlier case carries over, and the steps
  // run in the order every test here uses.
  static Result Survey() {
    DiskSurvey survey;
    Result r;
    r.mapped = survey.MapVolumes();
    r.best = survey.FindBestSsd();
    r.ssd = survey.SsdLetters();
    return r;
  }
  // Narrows each char16_t to char; drive letters are ASCII, so the result reads like "DE" and
  // compares directly with string literals.
  static std::string Letters(const std::vector<char16_t>& letters) { return std::string(letters.begin(), letters.end()); }
};

TEST_F(DiskSurveyTest, SolidStateTestFromTrimSeekPenaltyAndRotation) {
  struct Case {
    const char* facts;
    bool solid_state;
  };
  // Read together, these cases say a drive is solid-state when trim is not false, seek penalty is
  // not true, and the rotation rate is 1 or 0. A probe that fails or answers short does not count
  // against the drive. Rates of 2 or 5400 reject the drive even when trim is on and there is no
  // seek penalty.
  const Case cases[] = {
      {R"("trim": true, "seek_penalty": false, "rotation_rate": 1)", true},
      {R"("trim": "fail", "seek_penalty": "fail", "rotation_rate": "fail")", true},  // a controller refusing all three
      {R"("trim": "short", "seek_penalty": "short", "rotation_rate": "short")", true},
      {R"("trim": true, "seek_penalty": false, "rotation_rate": 7200)", false},
      {R"("trim": true, "seek_penalty": false, "rotation_rate": 0)", true},  // rate not reported
      {R"("trim": true, "seek_penalty": false, "rotation_rate": 2)", false},
      {R"("trim": false, "seek_penalty": false, "rotation_rate": 1)", false},
      {R"("trim": true, "seek_penalty": true, "rotation_rate": "fail")", false},
      {R"("trim": "fail", "seek_penalty": true, "rotation_rate": "fail")", false},
      {R"("trim": "short", "seek_penalty": false, "rotation_rate": 5400)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.facts);
    Describe({Drive('D', 0, c.facts, 100 * kGiB)});
    Result r = Survey();
    EXPECT_TRUE(r.mapped);
    // 100 GiB free is reported as 100; a rotating verdict leaves the empty pair with letter '\0'.
    EXPECT_EQ(r.best, c.solid_state ? std::make_pair(u'D', std::uint64_t{100}) : std::make_pair(u'\0', std::uint64_t{0}));
    EXPECT_EQ(Letters(r.ssd), c.solid_state ? "D" : "");
  }
}

TEST_F(DiskSurveyTest, FreeSpaceCountsInWholeGiB) {
  struct Case {
    std::uint64_t free_bytes;
    std::pair<char16_t, std::uint64_t> best;
  };
  // Free bytes are cut down to whole GiB, not rounded: kGiB - 1 gives 0. A zero count gives no
  // best letter, but D is still listed as solid-state.
  const Case cases[] = {
      {20 * kGiB + 1023 * kMiB, {u'D', 20}},  // not enough for the install drive, which needs 21
      {21 * kGiB, {u'D', 21}},
      {kGiB - 1, {0, 0}},  // no whole GiB: no best, though the letter is solid-state
      {0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_bytes);
    Describe({Drive('D', 0, kSsd, c.free_bytes)});
    Result r = Survey();
    EXPECT_EQ(r.best, c.best);
    EXPECT_EQ(Letters(r.ssd), "D");
  }
}

TEST_F(DiskSurveyTest, TiesKeepTheFirstMet) {
  struct Case {
    const char* name;
    std::vector<std::string> drives;
    std::pair<char16_t, std::uint64_t> best;
    const char* ssd;
  };
  // Volumes are met by disk number, lowest first, and by letter within a disk. SsdLetters keeps
  // that order. The best changes only for a strictly larger GiB count: 50 GiB and 50 GiB + 5 bytes
  // both count 50, so D stays.
  const Case cases[] = {
      {"two letters of one disk", {Drive('D', 0, kSsd, 50 * kGiB), Drive('E', 0, kSsd, 50 * kGiB + 5)}, {u'D', 50}, "DE"},
      {"two disks, lower number first", {Drive('D', 1, kSsd, 50 * kGiB), Drive('E', 0, kSsd, 50 * kGiB)}, {u'E', 50}, "ED"},
      {"larger later disk wins", {Drive('D', 0, kSsd, 50 * kGiB), Drive('E', 1, kSsd, 51 * kGiB)}, {u'E', 51}, "DE"},
      {"later letter of a disk only when larger", {Drive('D', 0, kSsd, 5 * kGiB), Drive('F', 0, kSsd, 9 * kGiB)}, {u'F', 9}, "DF"},
      {"rotating disk with more room is not chosen",
       {Drive('D', 0, kSsd, 30 * kGiB), Drive('E', 1, kHdd, 900 * kGiB)}, {u'D', 30}, "D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Describe(c.drives);
    Result r = Survey();
    EXPECT_EQ(r.best, c.best);
    EXPECT_EQ(Letters(r.ssd), c.ssd);
  }
}

TEST_F(DiskSurveyTest, VolumesAndDisksThatDoNotAnswerAreSkipped) {
  Describe({Drive('D', 0, kSsd, 10 * kGiB), Drive('F', 0, kSsd, 40 * kGiB), Drive('E', 1, kSsd, 10 * kGiB),
            R"("G": {"disk": 2, "open": "fail", "trim": true, "seek_penalty": false, "rotation_rate": 1, "free_bytes": 99999999999999})",
            R"("H": {"disk": 3, "device_number": "short", "free_bytes": 99999999999999})",
            R"("I": {"disk": 4, "device_number": "fail", "free_bytes": 99999999999999})",
            R"("J": {"disk": 5, "disk_open": "fail", "free_bytes": 99999999999999})",
            R"("K": {"type": "removable", "disk": 6, "trim": true, "seek_penalty": false, "rotation_rate": 1, "free_bytes": 99999999999999})",
            R"("L": {"disk": 0, "trim": true, "seek_penalty": false, "rotation_rate": 1, "free_bytes": "fail"})"});
  DiskSurvey survey;
  ASSERT_TRUE(survey.MapVolumes());
  std::map<std::uint32_t, std::string> map;
  // Copied into a std::map so the comparison is ordered by disk number, whatever container
  // volumes_by_disk returns.
  for (const auto& [disk, letters] : survey.volumes_by_disk()) map[disk] = Letters(letters);
  EXPECT_EQ(map, (std::map<std::uint32_t, std::string>{{0, "DFL"}, {1, "E"}, {5, "J"}}));
  // F's 40 GiB beats D's 10 and E's 10; the listing runs through disk 0 (D, F, L) before disk 1
  // (E).
  EXPECT_EQ(survey.FindBestSsd(), std::make_pair(u'F', std::uint64_t{40}));
  EXPECT_EQ(Letters(survey.SsdLetters()), "DFLE");
}

TEST_F(DiskSurveyTest, NoLogicalDrivesMapsNothing) {
  // Mapping Z: to null as well leaves no logical drive at all, and the assertion confirms this
  // before the survey runs.
  WriteMachine(R"({"drives": {"C": null, "Z": null}})");
  ASSERT_EQ(win::GetLogicalDrives(), 0u);
  DiskSurvey survey;
  EXPECT_FALSE(survey.MapVolumes());
  EXPECT_EQ(survey.FindBestSsd(), std::make_pair(u'\0', std::uint64_t{0}));
  // With no fixed drive found, LargestFixedDrive falls back to the A: root.
  EXPECT_EQ(sysutil::LargestFixedDrive(), u"A:\\");
}

TEST_F(DiskSurveyTest, LargestFixedNonUsbDrive) {
  struct Case {
    const char* name;
    std::vector<std::string> drives;
    const char16_t* root;
  };
  // A drive is excluded only when its bus answers usb, its free space query fails, or it is not
  // fixed. A failed or short bus reply, or a volume that will not open, keeps it in. Equal free
  // space goes to the later letter, zero free still replaces A:, and 21474836480 bytes is 20 GiB.
  const Case cases[] = {
      {"most free space", {Drive('D', 0, kHdd, 100 * kGiB), Drive('E', 1, kSsd, 200 * kGiB)}, u"E:\\"},
      {"USB drive never chosen", {Drive('D', 0, kHdd, 100 * kGiB), Drive('E', 1, kSsd, 900 * kGiB, "usb")}, u"D:\\"},
      {"only USB gives A", {Drive('E', 1, kSsd, 900 * kGiB, "usb")}, u"A:\\"},
      {"equal bytes: later letter", {Drive('D', 0, kHdd, 100 * kGiB), Drive('E', 1, kHdd, 100 * kGiB)}, u"E:\\"},
      {"zero free still replaces A", {Drive('D', 0, kHdd, 0)}, u"D:\\"},
      {"failed bus query does not exclude", {Drive('D', 0, kHdd, 10 * kGiB), Drive('E', 1, kHdd, 20 * kGiB, "fail")}, u"E:\\"},
      {"short bus reply does not exclude", {Drive('D', 0, kHdd, 10 * kGiB), Drive('E', 1, kHdd, 20 * kGiB, "short")}, u"E:\\"},
      {"unopenable volume does not exclude",
       {Drive('D', 0, kHdd, 10 * kGiB), R"("E": {"disk": 1, "bus": "usb", "open": "fail", "free_bytes": 21474836480})"},
       u"E:\\"},
      {"failed free space is passed over", {Drive('D', 0, kHdd, 10 * kGiB), R"("E": {"disk": 1, "bus": "sata", "free_bytes": "fail"})"}, u"D:\\"},
      {"removable drive is not fixed", {Drive('D', 0, kHdd, 10 * kGiB), R"("E": {"type": "removable", "bus": "sata", "free_bytes": 999999999999})"}, u"D:\\"},
      {"A and B are not looked at", {Drive('B', 0, kHdd, 900 * kGiB), Drive('D', 1, kHdd, 10 * kGiB)}, u"D:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Describe(c.drives);
    EXPECT_EQ(sysutil::LargestFixedDrive(), c.root);
  }
}

TEST_F(DiskSurveyTest, UsbSolidStateDiskStillProposesTheInstallDrive) {
  // A USB solid-state drive can still be proposed for the install, while LargestFixedDrive passes
  // it over for the rotating D:.
  Describe({Drive('D', 0, kHdd, 300 * kGiB), Drive('E', 1, kSsd, 100 * kGiB, "usb")});
  Result r = Survey();
  EXPECT_EQ(r.best, std::make_pair(u'E', std::uint64_t{100}));
  EXPECT_EQ(Letters(r.ssd), "E");
  EXPECT_EQ(sysutil::LargestFixedDrive(), u"D:\\");
}

// No description: the machine folder's own disk is surveyed, whatever the host has.
TEST_F(DiskSurveyTest, RealHostSurveyAnswers) {
  // No Describe here, so the survey sees only what the machine folder itself provides.
  DiskSurvey survey;
  ASSERT_TRUE(survey.MapVolumes());
  bool c_mapped = false;
  for (const auto& [disk, letters] : survey.volumes_by_disk()) {
    for (char16_t l : letters) c_mapped |= l == u'C';
  }
  EXPECT_TRUE(c_mapped) << "C: lies in the machine folder";
  std::pair<char16_t, std::uint64_t> best = survey.FindBestSsd();
  std::vector<char16_t> ssd = survey.SsdLetters();
  // Whether C: is solid-state depends on the host, so either outcome passes. If C: is chosen, it
  // must have a nonzero count and be the only solid-state letter.
  if (best.first == u'C') {
    EXPECT_GT(best.second, 0u);
    EXPECT_EQ(Letters(ssd), "C");
  } else {
    EXPECT_EQ(best, std::make_pair(u'\0', std::uint64_t{0}));
  }
  EXPECT_EQ(sysutil::LargestFixedDrive(), u"C:\\");  // Z:, the host's root, is a remote drive
}

}  // namespace
