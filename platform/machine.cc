/*
 * Finds the machine folder, reads and checks its description once, and answers path and
 * description queries from the loaded Machine. Get() builds the Machine lazily under g_mutex and
 * publishes it through an atomic pointer, so later calls skip the lock. When the process runs as
 * root, AdmitFolder must run before the first Get(); it records the checked folder under the same
 * mutex, and Get() then prefers that folder over the environment. The constructor hands the file
 * text to ParseDescription and ends the process through Malformed on any problem. The test helper
 * swaps in new machines and raises g_generation.
 */
#include "platform/machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/internal/eintr.h"
#include "platform/internal/excerpt.h"
#include "platform/internal/machine_description.h"
#include "platform/internal/unique_fd.h"
#include "platform/internal/machine_test_helper.h"
#include "platform/text.h"

namespace platform {
namespace {

// The folder the environment names.
std::string EnvironmentFolder() {
  // A set but empty KORVANE_MACHINE counts as unset.
  if (const char* env = std::getenv("KORVANE_MACHINE"); env != nullptr && *env != '\0') {
    return env;
  }
  // With XDG_DATA_HOME=/data this yields /data/korvane/machine; with only HOME=/home/u it yields
  // /home/u/.local/share/korvane/machine; with neither it yields /tmp/korvane/machine.
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::string(home) + "/.local/share";
  } else {
    base = "/tmp";
  }
  return base + "/korvane/machine";
}

// Normalization is lexical and does not resolve symlinks. With cwd /w, "m/./x/" becomes "/w/m/x".
// On error the path is kept as given. A lone "/" keeps its slash.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  std::string s = ec ? path : abs.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Serializes Get's construction, AdmitFolder's write of g_admitted, and Reload's swap.
std::mutex g_mutex;
// Stored with release and loaded with acquire in Get's fast path, so a thread that sees the
// pointer also sees the fully built Machine.
std::atomic<const Machine*> g_machine{nullptr};
// The folder AdmitFolder checked, which Get() loads; guarded by g_mutex.
std::optional<std::string> g_admitted;
// Each published machine takes the next value, starting at 1; machines from Read get 0.
std::atomic<std::uint64_t> g_generation{0};

// A description is a few kilobytes; one past this is refused before a byte of it is read.
constexpr std::size_t kMaxDescriptionBytes = 16u << 20;

}  // namespace

Machine::Machine(std::string folder, std::uint64_t generation)
    : folder_(Absolute(folder)), generation_(generation) {
  std::error_code ec;
  // A failure here is not reported; the open below then finds no file, and the description stays
  // default.
  std::filesystem::create_directories(folder_, ec);
  description_path_ = folder_ + "/machine.json";
  // Without blocking: a pipe in its place must not hold the program at the open.
  internal::UniqueFd fd(::open(description_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // Any open failure, a missing file included, leaves every field absent.
  if (!fd.valid()) {
    description_ = std::make_shared<const internal::MachineDescription>();
    return;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) Malformed("/", "not a regular file");
  auto too_large = [&](std::uint64_t size) {
    Malformed("/", std::to_string(size) + " bytes, more than the " + std::to_string(kMaxDescriptionBytes) +
                       " a description may have");
  };
  // Checked before the buffer is sized, so an oversized file never causes an allocation of its
  // size.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxDescriptionBytes) too_large(static_cast<std::uint64_t>(st.st_size));
  // Read to its end, but never past the bound: the file may have grown since.
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == text.size()) {
      if (text.size() > kMaxDescriptionBytes) too_large(text.size());
      text.resize(std::min(text.size() * 2, kMaxDescriptionBytes + 1));
    }
    const ssize_t n = platform::internal::RetryOnEintr(
        [&] { return ::read(fd.get(), text.data() + have, text.size() - have); });
    if (n < 0) Malformed("/", std::string("cannot be read: ") + std::strerror(errno));
    // A zero-byte read is end of file.
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // Drops the unused tail of the buffer so the parser sees only the bytes read.
  text.resize(have);
  // Checked whole here, where the program starts: no service can find a bad field later, on
  // one of its threads, and stop the program from there.
  internal::CheckedDescription checked = internal::ParseDescription(text);
  // Malformed never returns, so the description below is always set from a problem-free parse.
  if (checked.problem) Malformed(checked.problem->field, checked.problem->what);
  description_ = std::make_shared<const internal::MachineDescription>(std::move(checked.value));
}

const Machine& Machine::Get() {
  const Machine* m = g_machine.load(std::memory_order_acquire);
  if (m != nullptr) return *m;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Relaxed is enough here because the mutex orders this load against every other store.
  m = g_machine.load(std::memory_order_relaxed);
  if (m == nullptr) {
    // The pointer is never deleted here, so the reference Get returns stays valid for the life of
    // the process.
    m = new Machine(g_admitted.value_or(EnvironmentFolder()), g_generation.fetch_add(1) + 1);
    g_machine.store(m, std::memory_order_release);
  }
  return *m;
}

// When the process is not root's, nothing is recorded and Get reads the environment.
std::optional<MachineFolderRefusal> Machine::AdmitFolder() {
  if (::geteuid() != 0) return std::nullopt;
  const std::string folder = Absolute(EnvironmentFolder());
  // A refused folder is returned without being recorded.
  if (auto refused = CheckMachineFolderForRoot(folder)) return refused;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_admitted = folder;
  return std::nullopt;
}

void internal::MachineTestHelper::Reload() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Old machines are retired, not freed: threads of a finished test may still hold a
  // reference. Kept in a list so that they stay reachable until exit.
  static std::vector<std::unique_ptr<const Machine>>* retired =
      new std::vector<std::unique_ptr<const Machine>>();
  // Reload ignores g_admitted and always reads the environment.
  if (const Machine* old = g_machine.load(std::memory_order_relaxed)) retired->emplace_back(old);
  g_machine.store(new Machine(EnvironmentFolder(), g_generation.fetch_add(1) + 1),
                  std::memory_order_release);
}

// The new machine is not published; the caller owns it.
std::unique_ptr<const Machine> internal::MachineTestHelper::Read(const std::string& folder) {
  return std::unique_ptr<const Machine>(new Machine(folder, 0));
}

// With folder_ "/m", "drives/C" and "/drives/C" both give "/m/drives/C", and "" gives "/m".
std::string Machine::FolderPath(std::string_view relative) const {
  std::string out = folder_;
  if (!relative.empty() && relative.front() != '/') out.push_back('/');
  out.append(relative);
  return out;
}

bool Machine::AppendLine(std::string_view relative, std::string_view line) const {
  std::string path = FolderPath(relative);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const ssize_t written =
      platform::internal::RetryOnEintr([&] { return ::write(fd, line.data(), line.size()); });
  ::close(fd);
  // A short write counts as failure. The file is created with mode 0644, less the process umask.
  return written == static_cast<ssize_t>(line.size());
}

// An absolute path is returned unnormalized. A relative one is joined to the folder and
// normalized, so "certs/../ca.pem" becomes "/m/ca.pem".
std::string Machine::ResolveHostPath(std::string_view path) const {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return Absolute(FolderPath(path));
}

void Machine::Malformed(std::string_view pointer, std::string_view what) const {
  // Both texts pass through Excerpt with bounds of 100 and 200.
  std::fprintf(stderr, "%s: field %s: %s\n", description_path_.c_str(), internal::Excerpt(pointer, 100).c_str(),
               internal::Excerpt(what, 200).c_str());
  std::exit(2);
}

std::optional<std::pair<std::string, std::uint16_t>> Machine::MapHost(std::string_view host,
                                                                      std::uint16_t port) const {
  if (!description_->hosts) return std::nullopt;
  // Host and port are combined into one lowercase key, so ("Api.Test", 443) looks for
  // "api.test:443". Entries are compared in description order, and the first match wins.
  std::string wanted = platform::AsciiLower(host) + ":" + std::to_string(port);
  for (const internal::HostMapping& mapping : *description_->hosts) {
    if (platform::AsciiLower(mapping.from) == wanted) return std::make_pair(mapping.address, mapping.port);
  }
  return std::nullopt;
}

std::optional<std::string> Machine::CaFile() const {
  const std::optional<std::string>& ca = description_->ca_file;
  // An empty "ca_file" counts as absent.
  if (!ca || ca->empty()) return std::nullopt;
  return ResolveHostPath(*ca);
}

bool Machine::UiTrace() const { return description_->ui_trace; }

std::optional<std::string> Machine::UiScreenshots() const {
  const std::optional<std::string>& folder = description_->ui_screenshots;
  // An empty "ui_screenshots" counts as absent.
  if (!folder || folder->empty()) return std::nullopt;
  return ResolveHostPath(*folder);
}

}  // namespace platform
