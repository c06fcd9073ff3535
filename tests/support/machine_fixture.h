// File: tests/support/machine_fixture.h
//
// A fresh machine folder per test: a temporary folder, $KORVANE_MACHINE pointing at it, and
// the layer reloaded. Tests describe the machine (machine.json, files on its drives) and
// then run the real code.
//
//   class RegistryTest : public korvane::testing::MachineTest {};
//   TEST_F(RegistryTest, ...) { WriteMachine(R"({"ansi_code_page": 1252})"); ... }
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvane::testing {

class MachineTest : public ::testing::Test {
 public:
  // Writes a host file, creating its folders.
  static void WriteFile(const std::string& host_path, std::string_view content);
  static std::string ReadFile(const std::string& host_path);

 protected:
  void SetUp() override;
  void TearDown() override;

  // Host path of the machine folder.
  const std::string& machine_dir() const { return machine_dir_; }
  // Writes machine.json and reloads the layer.
  void WriteMachine(std::string_view json);
  // Host path of a Windows path on this machine (the test fails when it cannot be mapped).
  std::string HostPath(std::u16string_view windows_path);
  // The lines of a text file in the machine folder (e.g. "launches.jsonl").
  std::vector<std::string> ReadLines(const std::string& relative) const;

 private:
  std::string machine_dir_;
  std::string old_env_;
  bool had_env_ = false;
};

// A fresh temporary host folder, removed by the caller (or left for inspection); in the
// process of a threadsafe death test, which ends before the caller's removal, at its exit.
std::string MakeTempDir(std::string_view prefix);

}  // namespace korvane::testing
