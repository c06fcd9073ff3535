// File: platform/machine.h
//
// The machine: one folder that stands for one Windows machine. Every service of the layer
// reads its facts from here and keeps everything it writes inside this folder.
//
// Folder: $KORVANE_MACHINE, else ${XDG_DATA_HOME:-$HOME/.local/share}/korvane/machine;
// created on first use. A program running as root admits it first (AdmitFolder). Inside:
//   machine.json    the description (optional; every field optional; schema in README.md)
//   drives/<L>/     default host folder of drive letter L
//   registry.db     the registry store (platform/registry.h)
//   launches.jsonl  the shell's launch record (platform/shell.h)
//   ui_trace.jsonl  the window kit's record of its windows, when "ui_trace" is true
//
// The description is read once and checked whole when the machine is loaded (the first
// Get()), into the typed description the services read (platform/internal/
// machine_description.h): a file larger than 16 MiB or not a regular file, a text that is
// not valid JSON, or any known field of the wrong type or range, stops the program with one
// line on stderr naming the file and the field (exit code 2), even a field that this run
// would never read: a broken machine is a broken test setup, never something to run on.
// Programs load it before they start threads (tools call Get() first thing; the installer's
// first start-up step, on its main thread, uses the machine), so the stop always comes from
// the main thread; the services' reads of the description never stop it.
//
// Thread-safety: Get() and every const member may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/machine_folder_check.h"

namespace platform {

namespace internal {
class MachineTestHelper;
struct MachineDescription;
}  // namespace internal

class Machine {
 public:
  // The process's machine, loaded and checked on first use.
  static const Machine& Get();

  // The stand-in's own check before an elevated program uses the machine
  // (platform/machine_folder_check.h): when the process runs as root (euid 0), the folder
  // Get() would load ($KORVANE_MACHINE, else the default, resolved as Get() resolves it) is
  // checked, the missing folders of its way made, and, when it passes, fixed as the folder
  // Get() loads, whatever the environment says later. Nothing inside the folder is read or
  // written. nullopt when it may be used, and always when the process is not root's.
  // REQUIRES: before the first Get().
  static std::optional<MachineFolderRefusal> AdmitFolder();

  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Host path of the machine folder (absolute, no trailing slash).
  const std::string& folder() const { return folder_; }
  // Host path of a file or folder inside the machine folder.
  std::string FolderPath(std::string_view relative) const;
  // Appends one line (ending in '\n') to a record file inside the folder, with one write on
  // an O_APPEND descriptor so that lines of concurrent processes never interleave. False
  // when the file cannot be opened or written.
  bool AppendLine(std::string_view relative, std::string_view line) const;
  // A host path from the description: absolute as given, else relative to the folder.
  std::string ResolveHostPath(std::string_view path) const;

  // Changes each time tests switch machines, so that services caching per-machine state
  // (an open registry database, a drive table) know to rebuild it.
  std::uint64_t generation() const { return generation_; }

  // The checked description, every field typed (platform/internal/machine_description.h).
  const internal::MachineDescription& description() const { return *description_; }

  // The "hosts" map: "name:port" -> "address:port". Names compare without regard to case.
  // nullopt when the pair is not mapped (the real resolver is then used).
  std::optional<std::pair<std::string, std::uint16_t>> MapHost(std::string_view host,
                                                               std::uint16_t port) const;

  // The extra trusted CA file ("ca_file"), as a host path, or nullopt.
  std::optional<std::string> CaFile() const;

  // "ui_trace" (default false): the window kit records its windows in ui_trace.jsonl.
  bool UiTrace() const;
  // "ui_screenshots": a host folder (relative to the machine folder or absolute) where the
  // window kit saves a PNG of a window as it shows and as its page changes; nullopt: none.
  std::optional<std::string> UiScreenshots() const;

 private:
  friend class internal::MachineTestHelper;
  Machine(std::string folder, std::uint64_t generation);
  // Stops the program with "<machine.json>: field <pointer>: <what>", each quoted no longer
  // than a line allows.
  [[noreturn]] void Malformed(std::string_view pointer, std::string_view what) const;

  std::string folder_;
  std::string description_path_;
  std::shared_ptr<const internal::MachineDescription> description_;
  std::uint64_t generation_;
};

}  // namespace platform
