// File: installer/global_config.h
//
// The installer's one process-wide record of settings and run results: the distribution
// parameters stamped onto the installer file, the default folders chosen from the machine's
// drives, the options the user sets, the window's page and the run's error.
//
// Start-up writes it on the main thread; afterwards the window thread and the install worker
// read and write its fields directly. Fields that change after start-up are atomics or
// Guarded values, so those accesses never race.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "installer/guarded.h"

class GlobalConfig {
 public:
  // The record, created with its initial values on first use and never destroyed.
  static GlobalConfig& Instance();

  GlobalConfig(const GlobalConfig&) = delete;
  GlobalConfig& operator=(const GlobalConfig&) = delete;

  // Disk survey and default folders, the work folder, then ReadInstallConfig. Once, at
  // start-up.
  void Init();
  // Reads and applies the stamped trailer of the running executable; problems are logged.
  void ReadInstallConfig();
  // The same for the installer file at a Windows path.
  void ReadInstallConfigFrom(std::u16string_view file_path);

  std::atomic<std::uint32_t> channel_id{2000};
  Guarded<std::string> app_id;
  std::atomic<std::uint32_t> app_type{0};
  std::atomic<std::uint32_t> build_id{0};
  Guarded<std::string> version;
  std::atomic<bool> terms_accepted{false};
  std::atomic<bool> create_desktop_link{true};
  std::atomic<bool> create_start_menu_link{true};
  std::atomic<bool> auto_start{true};
  std::atomic<char16_t> ssd_drive{0};
  Guarded<std::vector<char16_t>> ssd_drives;
  Guarded<std::u16string> work_dir;
  Guarded<std::u16string> install_dir;
  Guarded<std::u16string> data_dir;
  std::atomic<bool> force_install{false};
  std::atomic<std::int32_t> ui_state{0};
  std::atomic<std::int32_t> error_code{0};
  Guarded<std::string> error_message;

 private:
  GlobalConfig() = default;
};

// Copies "channel_id", "app_id", "app_type" and "build_id", in that order, into the record;
// throws the JSON library's exception on a missing key or an unaccepted type. Numbers keep
// their low 32 bits (a floating value truncated first); true and false count as 1 and 0.
void from_json(const nlohmann::json& j, GlobalConfig& config);
