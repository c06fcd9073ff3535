#include "platform/machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/internal/eintr.h"
#include "platform/internal/machine_description.h"
#include "platform/internal/machine_test_helper.h"
#include "platform/text.h"

namespace platform {
namespace {

std::string DefaultFolder() {
  if (const char* env = std::getenv("KORVANE_MACHINE"); env != nullptr && *env != '\0') {
    return env;
  }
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

std::string Absolute(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  std::string s = ec ? path : abs.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::mutex g_mutex;
std::atomic<const Machine*> g_machine{nullptr};
std::atomic<std::uint64_t> g_generation{0};

const char* KindName(const nlohmann::json& v) {
  return v.type_name();
}

}  // namespace

Machine::Machine(std::string folder, std::uint64_t generation)
    : folder_(Absolute(folder)), generation_(generation) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  description_path_ = folder_ + "/machine.json";
  std::ifstream in(description_path_, std::ios::binary);
  if (!in) {
    description_ = nlohmann::json::object();
    return;
  }
  std::stringstream text;
  text << in.rdbuf();
  // Checked whole here, where the program starts: no service can find a bad field later, on
  // one of its threads, and stop the program from there.
  internal::CheckedDescription checked = internal::ParseDescription(text.str());
  if (checked.problem) Malformed(checked.problem->field, checked.problem->what);
  description_ = std::move(checked.value);
}

const Machine& Machine::Get() {
  const Machine* m = g_machine.load(std::memory_order_acquire);
  if (m != nullptr) return *m;
  std::lock_guard<std::mutex> lock(g_mutex);
  m = g_machine.load(std::memory_order_relaxed);
  if (m == nullptr) {
    m = new Machine(DefaultFolder(), g_generation.fetch_add(1) + 1);
    g_machine.store(m, std::memory_order_release);
  }
  return *m;
}

void internal::MachineTestHelper::Reload() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Old machines are retired, not freed: threads of a finished test may still hold a
  // reference. Kept in a list so that they stay reachable until exit.
  static std::vector<std::unique_ptr<const Machine>>* retired =
      new std::vector<std::unique_ptr<const Machine>>();
  if (const Machine* old = g_machine.load(std::memory_order_relaxed)) retired->emplace_back(old);
  g_machine.store(new Machine(DefaultFolder(), g_generation.fetch_add(1) + 1),
                  std::memory_order_release);
}

std::unique_ptr<const Machine> internal::MachineTestHelper::Read(const std::string& folder) {
  return std::unique_ptr<const Machine>(new Machine(folder, 0));
}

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
  return written == static_cast<ssize_t>(line.size());
}

std::string Machine::ResolveHostPath(std::string_view path) const {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return Absolute(FolderPath(path));
}

void Machine::Malformed(std::string_view pointer, std::string_view what) const {
  std::fprintf(stderr, "%s: field %.*s: %.*s\n", description_path_.c_str(),
               static_cast<int>(pointer.size()), pointer.data(), static_cast<int>(what.size()),
               what.data());
  std::exit(2);
}

const nlohmann::json* Machine::At(std::string_view pointer) const {
  // Walked by hand: nlohmann's json_pointer throws on malformed pointers.
  const nlohmann::json* cur = &description_;
  std::string p(pointer);
  if (p.empty() || p == "/") return cur;
  size_t pos = 1;
  while (pos <= p.size()) {
    size_t next = p.find('/', pos);
    std::string token = p.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    // Unescape ~1 and ~0 as JSON pointers do.
    for (size_t i = 0; (i = token.find('~', i)) != std::string::npos; ++i) {
      if (i + 1 < token.size() && token[i + 1] == '1') token.replace(i, 2, "/");
      else if (i + 1 < token.size() && token[i + 1] == '0') token.replace(i, 2, "~");
    }
    if (cur->is_object()) {
      auto it = cur->find(token);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      char* end = nullptr;
      unsigned long idx = std::strtoul(token.c_str(), &end, 10);
      if (token.empty() || *end != '\0' || idx >= cur->size()) return nullptr;
      cur = &(*cur)[idx];
    } else {
      return nullptr;
    }
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return cur->is_null() ? nullptr : cur;
}

std::optional<std::string> Machine::String(std::string_view pointer) const {
  const nlohmann::json* v = At(pointer);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) Malformed(pointer, std::string("expected a string, found ") + KindName(*v));
  return v->get<std::string>();
}

std::optional<std::int64_t> Machine::Integer(std::string_view pointer) const {
  const nlohmann::json* v = At(pointer);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number_integer()) {
    Malformed(pointer, std::string("expected an integer, found ") + KindName(*v));
  }
  return v->get<std::int64_t>();
}

std::optional<double> Machine::Number(std::string_view pointer) const {
  const nlohmann::json* v = At(pointer);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number()) Malformed(pointer, std::string("expected a number, found ") + KindName(*v));
  return v->get<double>();
}

std::optional<bool> Machine::Boolean(std::string_view pointer) const {
  const nlohmann::json* v = At(pointer);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) Malformed(pointer, std::string("expected true or false, found ") + KindName(*v));
  return v->get<bool>();
}

const nlohmann::json* Machine::Object(std::string_view pointer) const {
  const nlohmann::json* v = At(pointer);
  if (v == nullptr) return nullptr;
  if (!v->is_object()) Malformed(pointer, std::string("expected an object, found ") + KindName(*v));
  return v;
}

const nlohmann::json* Machine::Array(std::string_view pointer) const {
  const nlohmann::json* v = At(pointer);
  if (v == nullptr) return nullptr;
  if (!v->is_array()) Malformed(pointer, std::string("expected an array, found ") + KindName(*v));
  return v;
}

std::optional<std::pair<std::string, std::uint16_t>> Machine::MapHost(std::string_view host,
                                                                      std::uint16_t port) const {
  const nlohmann::json* hosts = Hosts();
  if (hosts == nullptr) return std::nullopt;
  std::string wanted = platform::AsciiLower(host) + ":" + std::to_string(port);
  for (auto it = hosts->begin(); it != hosts->end(); ++it) {
    if (platform::AsciiLower(it.key()) != wanted) continue;
    std::string pointer = "/hosts/" + it.key();
    if (!it.value().is_string()) Malformed(pointer, "expected \"address:port\"");
    auto target = internal::ParseHostTarget(it.value().get<std::string>());
    if (!target) Malformed(pointer, "expected \"address:port\" with a port from 1 to 65535");
    return target;
  }
  return std::nullopt;
}

std::optional<std::string> Machine::CaFile() const {
  std::optional<std::string> ca = String("/ca_file");
  if (!ca || ca->empty()) return std::nullopt;
  return ResolveHostPath(*ca);
}

bool Machine::UiTrace() const { return Boolean("/ui_trace").value_or(false); }

std::optional<std::string> Machine::UiScreenshots() const {
  std::optional<std::string> folder = String("/ui_screenshots");
  if (!folder || folder->empty()) return std::nullopt;
  return ResolveHostPath(*folder);
}

}  // namespace platform
