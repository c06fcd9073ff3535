/*
 * Builds every registry key and folder of the product from the name given to Init, which only
 * fills the singleton's string fields. Every other member is const and reads or writes values
 * under HKEY_LOCAL_MACHINE at call time. InstallDir prefers the stored InstallPath over the
 * Program Files root computed by Init. BinDir, IsInstalled and GetVersion are built on InstallDir
 * and RegKey, so Init must run before any of them.
 */
#include "installer/product_env.h"

#include "installer/sysutil/registry.h"
#include "installer/sysutil/system.h"
#include "platform/folders.h"

namespace {

constexpr char16_t kDefaultVersion[] = u"1.0.0.0";
constexpr std::uint64_t kDefaultChannelId = 2000;

bool ValidComponent(int component) { return component >= 0 && component <= 3; }
bool ValidDataIndex(int index) { return index >= 0 && index <= 6; }

// No bounds check here: callers pass only validated indices, either a component 0..3 (plus 4, at
// most 7) or a data index 0..6 (plus 8, at most 14), all within the 15 entries.
std::u16string Name(int entry) { return std::u16string(ProductEnvNames[static_cast<size_t>(entry)]); }

// Falls back whenever the shell query fails; otherwise the result is the buffer up to its first
// null.
std::u16string FolderOr(int csidl, std::u16string fallback) {
  char16_t buffer[1024] = {};
  if (win::SHGetFolderPathW(nullptr, csidl, nullptr, win::SHGFP_TYPE_CURRENT, buffer) != win::S_OK) {
    return fallback;
  }
  return std::u16string(buffer);
}

}  // namespace

std::vector<std::u16string> ComponentKeyFiles(int component) {
  switch (component) {
    case 1: return {u"KorvaneStore.exe", u"Korvane.exe"};
    case 2: return {u"KorvaneBox.exe", u"KorvaneBoxVM.exe"};
    case 3: return {u"system.vdi"};
    default: return {};
  }
}

std::u16string ProgramFilesDir() { return FolderOr(win::CSIDL_PROGRAM_FILES, u"C:\\Program Files"); }

ProductEnv& ProductEnv::Instance() {
  // Never destroyed: a detached install worker may still name product keys while the
  // process ends, and a freed key name could send a write anywhere in the registry.
  static ProductEnv* env = new ProductEnv();
  return *env;
}

void ProductEnv::Init(const std::u16string& product_name) {
  // sub starts with a backslash, so appending it to "SOFTWARE" and to each folder root puts
  // exactly one separator between them.
  const std::u16string sub = u"\\Mirovex\\" + product_name;
  base_key_ = u"SOFTWARE" + sub;
  product_name_ = product_name;
  virtualization_key_ = u"SOFTWARE\\KorvaneBox";
  // Used only when the product key holds no InstallPath value.
  default_install_root_ = ProgramFilesDir() + sub;
  data_root_ = FolderOr(win::CSIDL_APPDATA, u"C:\\Program Files\\Appdata") + sub;
}

std::u16string ProductEnv::RegKey(int component) const {
  if (!ValidComponent(component)) return {};
  if (component == 0) return base_key_;
  // Component 2's key lies outside the product key, so it stays the same whatever product_name is.
  if (component == 2) return virtualization_key_;
  return base_key_ + u"\\" + Name(component);
}

std::u16string ProductEnv::InstallDir(int component) const {
  if (!ValidComponent(component)) return {};
  // Component 2 installs directly under Program Files and ignores the stored InstallPath.
  if (component == 2) return ProgramFilesDir() + u"\\" + Name(6);
  std::u16string root = sysutil::ReadRegString(win::HKEY_LOCAL_MACHINE, base_key_, u"InstallPath",
                                               default_install_root_);
  // Adding 4 picks the folder name: component 1 gives Name(5), component 3 gives Name(7), and
  // component 0 gives Name(4).
  return root + u"\\" + Name(component + 4);
}

std::u16string ProductEnv::BinDir(int component) const {
  switch (component) {
    // Component 1 keeps its binaries in a version subfolder: with no stored Version this is
    // InstallDir(1)\1.0.0.0.
    case 1: return InstallDir(1) + u"\\" + GetVersion(1);
    case 2:
    case 3: return InstallDir(component);
    default: return {};
  }
}

bool ProductEnv::IsInstalled(int component) const {
  const std::u16string bin = BinDir(component);
  // Every key file must exist; the first missing one ends the check.
  for (const auto& file : ComponentKeyFiles(component)) {
    if (!sysutil::FileExists(bin + u"\\" + file)) return false;
  }
  return true;
}

std::u16string ProductEnv::DataDir(int index) const {
  if (!ValidDataIndex(index)) return {};
  // Index 0 maps to the empty name, so DataDir(0) is data_root_ itself, with no trailing
  // separator.
  std::u16string name = Name(index + 8);
  return name.empty() ? data_root_ : data_root_ + u"\\" + name;
}

std::u16string ProductEnv::SettingsKey() const { return base_key_ + u"\\Settings\\KorvaneStore"; }

bool ProductEnv::IsApiDebugMode() const {
  // Only a stored value of exactly 1 turns it on; a missing value or any other number reads as
  // off.
  return sysutil::ReadRegQword(win::HKEY_LOCAL_MACHINE, base_key_, u"api_debug_mode", 0) == 1;
}

std::uint32_t ProductEnv::GetChannelId() const {
  return static_cast<std::uint32_t>(
      sysutil::ReadRegQword(win::HKEY_LOCAL_MACHINE, base_key_, u"ChannelId", kDefaultChannelId));
}

std::u16string ProductEnv::GetVersion(int component) const {
  if (!ValidComponent(component)) return kDefaultVersion;
  return sysutil::ReadRegString(win::HKEY_LOCAL_MACHINE, RegKey(component), u"Version", kDefaultVersion);
}

std::u16string ProductEnv::GetMainVersion() const {
  // Same key and value as GetVersion(0), since RegKey(0) is base_key_.
  return sysutil::ReadRegString(win::HKEY_LOCAL_MACHINE, base_key_, u"Version", kDefaultVersion);
}

bool ProductEnv::SetInstallPath(const std::u16string& path) const {
  // This is the value InstallDir reads back for components 0, 1 and 3.
  return sysutil::WriteRegString(win::HKEY_LOCAL_MACHINE, base_key_, u"InstallPath", path);
}

bool ProductEnv::SetDataPath(const std::u16string& path) const {
  return sysutil::WriteRegString(win::HKEY_LOCAL_MACHINE, base_key_, u"KorvaneData", path);
}

bool ProductEnv::SetVersion(const std::u16string& version) const {
  return sysutil::WriteRegString(win::HKEY_LOCAL_MACHINE, base_key_, u"Version", version);
}

bool ProductEnv::SetChannelId(std::uint32_t channel_id) const {
  return sysutil::WriteRegQword(win::HKEY_LOCAL_MACHINE, base_key_, u"ChannelId", channel_id);
}
