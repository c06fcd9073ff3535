/*
 * Sets up the scratch machine shared by a fuzz process: ScratchMachine makes the folder once,
 * writes machine.json, points KORVANE_MACHINE at it, reloads the layer and removes the folder at
 * exit. HostPath and WriteHostFile rely on that machine being in place.
 */
#include "tests/fuzz/support/fuzz_machine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/internal/machine_test_helper.h"
#include "platform/path.h"

namespace korvane::fuzz {
namespace {

// Null until the first ScratchMachine call; RemoveFolder checks it for that reason.
std::string* g_folder = nullptr;

void RemoveFolder() {
  std::error_code ec;
  if (g_folder != nullptr) std::filesystem::remove_all(*g_folder, ec);
}

}  // namespace

const std::string& ScratchMachine(std::string_view description) {
  // Later calls return the first folder and ignore their description.
  if (g_folder != nullptr) return *g_folder;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korvane-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_folder = new std::string(pattern);
  WriteHostFile(*g_folder + "/machine.json", description.data(), description.size());
  // Set before Reload, so the reload reads this folder.
  setenv("KORVANE_MACHINE", g_folder->c_str(), 1);
  platform::internal::MachineTestHelper::Reload();
  std::atexit(RemoveFolder);
  return *g_folder;
}

std::string HostPath(std::u16string_view windows_path) {
  // Makes sure the machine exists before a Windows path is turned into a host path.
  ScratchMachine();
  auto host = platform::ToHostPath(windows_path);
  if (!host.ok()) std::abort();  // a fixed path of the target; never the input's
  return *host;
}

void WriteHostFile(const std::string& host_path, const void* data, std::size_t size) {
  std::error_code ec;
  // Errors here are not reported; a failed open just writes nothing.
  std::filesystem::create_directories(std::filesystem::path(host_path).parent_path(), ec);
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace korvane::fuzz
