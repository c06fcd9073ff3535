// Every program that reads the machine, run on malformed descriptions: each stops as it starts,
// with exit status 2 and one line on stderr naming the file and the field - never a crash, an
// abort, or a stop from one of its threads while others still run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"

namespace {

using korvane::testing::ChildProcess;

class MalformedMachine : public korvane::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Should a description get through, the windowed programs must not wait on a display.
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
  }
};

TEST_F(MalformedMachine, EveryProgramStopsAtStartNamingFileAndField) {
  struct Description {
    const char* text;
    const char* field;
  };
  const Description descriptions[] = {
      {R"({"hosts": 5})", "/hosts"},                      // read by the reporting library's threads
      {R"({"ansi_code_page": 1e400})", "/ansi_code_page"},  // too large for a double
      {R"({"drives": {"D": {"trim": "maybe"}}})", "/drives/D/trim"},
      {R"({"registry": {"deny": ["HKXX\\Korvane"]}})", "/registry/deny/0"},
      {R"({"screen": {"dpi": -1}})", "/screen/dpi"},
      {R"({"proxy": {"server": 8080}})", "/proxy/server"},
      {R"({"windows": {"major": 10, "minor": }})", "/windows/minor"},
  };
  const std::string screenshot = machine_dir() + "/preview.png";
  const std::vector<std::vector<std::string>> programs = {
      {KORVANE_INSTALL_EXE},
      {KORVANE_REG_EXE, "query", "HKLM\\SOFTWARE\\Mirovex\\Korvane"},
      {TESSEL_FETCH_EXE, "http://download.korvane.mirovex.com/a.7z", "C:\\a.7z"},
      {OSTREL_SEND_EXE, "--count", "1", "--stop-timeout", "0", "test_event"},
      {OSTREL_SEND_EXE, "test_event"},
      {SKIN_PREVIEW_EXE, "--screenshot", screenshot},
  };
  const std::string file = machine_dir() + "/machine.json";
  for (const Description& d : descriptions) {
    // Written without loading it here: this process would stop too.
    WriteFile(file, d.text);
    for (const std::vector<std::string>& argv : programs) {
      SCOPED_TRACE(std::string(d.text) + " / " + argv[0] + (argv.size() > 1 ? " " + argv[1] : ""));
      ChildProcess child(argv);
      ASSERT_TRUE(child.started());
      std::optional<int> code = child.Wait(std::chrono::seconds(60));
      ASSERT_TRUE(code.has_value()) << "still running";
      EXPECT_EQ(child.term_signal(), 0);
      EXPECT_EQ(*code, 2);
      std::string err = child.Err();
      std::string expected = file + ": field " + d.field + ": ";
      EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
      EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line only:\n" << err;
    }
  }
}

}  // namespace
