// File: installer/product_env.h
//
// The registry and folder layout of the installed product and its components: key names,
// install and data folders, installed-component detection, and the few values the
// installer keeps in the product key (all under HKEY_LOCAL_MACHINE).
//
// Component indices: 0 none, 1 the app store, 2 the virtualization component, 3 the
// Android system image. Data indices 0..6 (the data root, apps, config, db, font,
// offline-page, web-engine-cache). An index outside these gives the empty text for every
// key and folder name.
//
// Thread-safety: Init runs once on the main thread before any other thread exists; every
// other member is const and may run on any thread (getters query the registry and disk).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Component keys (0..3), component install folders (4..7) and data folders (8..14).
inline constexpr std::array<std::u16string_view, 15> ProductEnvNames = {
    u"Other", u"Korvane", u"KorvaneBox", u"Image",
    u"Data", u"Application", u"KorvaneBox", u"Image",
    u"", u"apps", u"config", u"db", u"font", u"offline-page", u"web-engine-cache"};

// Files whose presence shows that a component is installed; none for other indices.
std::vector<std::u16string> ComponentKeyFiles(int component);

// The Program Files folder; "C:\Program Files" when it cannot be obtained.
std::u16string ProgramFilesDir();

class ProductEnv {
 public:
  static ProductEnv& Instance();

  ProductEnv() = default;
  ProductEnv(const ProductEnv&) = delete;
  ProductEnv& operator=(const ProductEnv&) = delete;

  // Computes the key names and folder roots; touches neither registry nor disk.
  void Init(const std::u16string& product_name);

  std::u16string RegKey(int component) const;
  std::u16string InstallDir(int component) const;
  std::u16string BinDir(int component) const;
  bool IsInstalled(int component) const;
  std::u16string DataDir(int index) const;
  std::u16string SettingsKey() const;

  bool IsApiDebugMode() const;
  std::uint32_t GetChannelId() const;
  std::u16string GetVersion(int component) const;
  std::u16string GetMainVersion() const;

  bool SetInstallPath(const std::u16string& path) const;
  bool SetDataPath(const std::u16string& path) const;
  bool SetVersion(const std::u16string& version) const;
  bool SetChannelId(std::uint32_t channel_id) const;

 private:
  std::u16string base_key_;
  std::u16string product_name_;
  std::u16string virtualization_key_;
  std::u16string default_install_root_;
  std::u16string data_root_;
};
