// Every program that reads the machine, run on malformed descriptions: each stops as it starts,
// with exit status 2 and one line on stderr naming the file and the field - never a crash, an
// abort, or a stop from one of its threads while others still run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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

  // A program's exit status (nullopt when a signal ended it or it still ran after a minute)
  // and what it wrote on stderr.
  struct Ended {
    std::optional<int> code;
    std::string err;
  };
  static Ended Run(const std::vector<std::string>& argv) {
    ChildProcess child(argv);
    if (!child.started()) return {};
    std::optional<int> code = child.Wait(std::chrono::seconds(60));
    if (child.term_signal() != 0) code.reset();
    return {code, child.Err()};
  }
};

std::vector<std::vector<std::string>> Programs(const std::string& screenshot) {
  return {
      {KORVANE_INSTALL_EXE},
      {KORVANE_REG_EXE, "query", "HKLM\\SOFTWARE\\Mirovex\\Korvane"},
      {TESSEL_FETCH_EXE, "http://download.korvane.mirovex.com/a.7z", "C:\\a.7z"},
      {OSTREL_SEND_EXE, "--count", "1", "--stop-timeout", "0", "test_event"},
      {OSTREL_SEND_EXE, "test_event"},
      {SKIN_PREVIEW_EXE, "--screenshot", screenshot},
  };
}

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
  const std::vector<std::vector<std::string>> programs = Programs(machine_dir() + "/preview.png");
  const std::string file = machine_dir() + "/machine.json";
  for (const Description& d : descriptions) {
    // Written without loading it here: this process would stop too.
    WriteFile(file, d.text);
    for (const std::vector<std::string>& argv : programs) {
      SCOPED_TRACE(std::string(d.text) + " / " + argv[0] + (argv.size() > 1 ? " " + argv[1] : ""));
      const Ended run = Run(argv);
      EXPECT_EQ(run.code, 2);
      std::string expected = file + ": field " + d.field + ": ";
      EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line only:\n" << run.err;
    }
  }
}

// A description past 16 MiB is refused by its size, before it is read: one byte past the
// bound of valid JSON, and a sparse gigabyte that costs nothing to make. At the bound it is
// read as any description.
TEST_F(MalformedMachine, DescriptionPastSixteenMebibytesStopsEveryProgramUnread) {
  const std::string file = machine_dir() + "/machine.json";
  const std::uint64_t kMax = 16u << 20;
  auto blank_object = [&](std::uint64_t size) { WriteFile(file, "{" + std::string(size - 2, ' ') + "}"); };
  const struct {
    std::uint64_t size;
    bool sparse;
  } cases[] = {{kMax + 1, false}, {std::uint64_t{1} << 30, true}};
  for (const auto& c : cases) {
    if (c.sparse) {
      WriteFile(file, "{");
      std::filesystem::resize_file(file, c.size);
    } else {
      blank_object(c.size);
    }
    for (const std::vector<std::string>& argv : Programs(machine_dir() + "/preview.png")) {
      SCOPED_TRACE(std::to_string(c.size) + " / " + argv[0]);
      const Ended run = Run(argv);
      EXPECT_EQ(run.code, 2);
      EXPECT_EQ(run.err, file + ": field /: " + std::to_string(c.size) +
                             " bytes, more than the 16777216 a description may have\n");
    }
  }
  blank_object(kMax);
  const Ended run = Run({KORVANE_REG_EXE, "query", "HKLM\\SOFTWARE\\Mirovex\\Korvane"});
  ASSERT_TRUE(run.code.has_value());
  EXPECT_NE(*run.code, 2) << run.err;
}

// What stands at machine.json's name must be a regular file: a pipe nobody writes, a folder
// or a link to an endless device stops every program at once, with exit 2 and the line that
// says so - never a wait at the open, nor a read of what has no end.
TEST_F(MalformedMachine, DescriptionThatIsNoRegularFileStopsEveryProgramAtOnce) {
  const std::string file = machine_dir() + "/machine.json";
  struct Row {
    const char* name;
    std::function<void()> make;
  };
  const Row rows[] = {
      {"pipe nobody writes", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << errno; }},
      {"folder", [&] { std::filesystem::create_directory(file); }},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }},
  };
  // Bounds the test alone: the programs stop as they start.
  constexpr auto kBound = std::chrono::seconds(30);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(file);
    row.make();
    // All at once, so that programs that all hang cost one bound, not one each.
    std::vector<std::unique_ptr<ChildProcess>> children;
    const std::vector<std::vector<std::string>> programs = Programs(machine_dir() + "/preview.png");
    for (const std::vector<std::string>& argv : programs) children.push_back(std::make_unique<ChildProcess>(argv));
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (std::size_t i = 0; i < programs.size(); ++i) {
      SCOPED_TRACE(programs[i][0]);
      ChildProcess& child = *children[i];
      ASSERT_TRUE(child.started());
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const std::optional<int> code = child.Wait(std::max(left, std::chrono::milliseconds(0)));
      if (!code) {
        child.Kill(SIGKILL);
        ADD_FAILURE() << "still running after " << kBound.count() << " s: it waits on machine.json (killed)";
        continue;
      }
      EXPECT_EQ(child.term_signal(), 0);
      EXPECT_EQ(code, 2);
      EXPECT_EQ(child.Err(), file + ": field /: not a regular file\n");
    }
  }
  std::filesystem::remove(file);
}

// What the parser quotes of a text that is not JSON stays an excerpt of one line, however
// much of the file the broken value takes.
TEST_F(MalformedMachine, JsonErrorQuotesAnExcerptInOneLine) {
  const std::string file = machine_dir() + "/machine.json";
  const struct {
    std::string text;
    std::string start;
  } cases[] = {
      {R"({"cpu_brand": ")" + std::string(1 << 20, 'x'), file + ": field /cpu_brand: not valid JSON: "},
      {R"({"user_name": ")" + std::string(1 << 20, 'x') + "\n\"}", file + ": field /user_name: not valid JSON: "},
      {"{\"" + std::string(1 << 20, 'k') + "\": ]}", file + ": field /" + std::string(99, 'k') + "...: not valid JSON: "},
  };
  for (const auto& c : cases) {
    WriteFile(file, c.text);
    const Ended run = Run({KORVANE_REG_EXE, "query", "HKLM\\SOFTWARE\\Mirovex\\Korvane"});
    EXPECT_EQ(run.code, 2);
    const std::string& err = run.err;
    EXPECT_EQ(err.rfind(c.start, 0), 0u) << err.substr(0, 400);
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line only";
    EXPECT_LT(err.size(), file.size() + 400) << err.substr(0, 400);
  }
}

}  // namespace
