// Steps 3 to 6 of an installation: the product key, extraction and setup programs, the
// uninstall entry and URL scheme.
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "installer/global_config.h"
#include "installer/install.h"
#include "installer/logger.h"
#include "installer/product_env.h"
#include "installer/sysutil/md5.h"
#include "installer/sysutil/registry.h"
#include "installer/sysutil/shell.h"
#include "installer/sysutil/system.h"
#include "platform/bit7z/bit7z_library.h"
#include "platform/bit7z/bit_exception.h"
#include "platform/bit7z/bit_extractor.h"
#include "platform/file.h"
#include "platform/registry.h"

namespace {

// The data folder sits at a drive's root, where another user may have prepared it: a link
// on the way to a component folder would send its removal and the extraction elsewhere.
bool LinkOnTheWay(const std::u16string& data_dir, const std::u16string& components,
                  const std::u16string& folder) {
  return winfs::is_symlink(data_dir) || winfs::is_symlink(components) || winfs::is_symlink(folder);
}

// The archive's digest is checked again on the very stream that is extracted: a file put in
// its place since the download step checked it is never unpacked.
bool ExtractCheckedArchive(const std::u16string& work_dir, const std::u16string& archive,
                           const std::string& md5, const std::u16string& folder) {
  try {
    bit7z::Bit7zLibrary library(work_dir + u"\\7za.dll");
    bit7z::BitExtractor extractor(library, bit7z::BitFormat::SevenZip);
    winfs::ifstream in(archive);
    if (!in.is_open() || !sysutil::SameDigestText(sysutil::StreamMd5Hex(in), md5)) return false;
    extractor.extract(in, folder);
  } catch (const bit7z::BitException&) {
    return false;
  }
  return true;
}

}  // namespace

bool Install::InstallComps() {
  constexpr const char* kScope = "Install::InstallComps";
  Logger& log = Logger::Instance();
  GlobalConfig& config = GlobalConfig::Instance();
  const std::u16string work_dir = config.work_dir.get();
  const std::u16string data_dir = config.data_dir.get();
  const std::u16string components = data_dir + u"\\Component";
  std::uint64_t position = 0;
  for (const CompStruct& comp : components_) {
    NotifyInstallProgress(++position, comp.type);
    log.Log("start install {}", kScope, comp.name);
    const std::u16string name = sysutil::Utf8ToWide(comp.name);
    const std::u16string folder = components + u"\\" + name;
    bool extracted = false;
    if (!LinkOnTheWay(data_dir, components, folder)) {
      if (winfs::exists(folder)) {
        std::error_code ec;
        winfs::remove_all(folder, ec);
      }
      extracted = ExtractCheckedArchive(work_dir, work_dir + u"\\" + name + u".7z", comp.md5, folder);
    }
    if (!extracted) {
      config.error_message = "extract file fail";
      log.Log("extract file fail", kScope);
      return false;
    }
    log.Log("extract file success", kScope);

    std::map<std::string, std::string> options;
    if (!config.create_desktop_link) options["no-create-desktop-link"] = "";
    if (!config.create_start_menu_link) options["no-create-start-menu-link"] = "";
    std::uint32_t result = sysutil::ShellOpen(folder + u"\\Setup.exe", sysutil::BuildCommandLine(options),
                                              /*wait=*/true, u"");
    if (result != 0) {
      config.error_message = "execute setup fail";
      log.Log("execute setup fail", kScope);
      return false;
    }
    log.Log("execute setup success", kScope);
    log.Log("install success {}", kScope, comp.name);
  }
  return true;
}

bool WriteInstallDirsToRegistry() {
  GlobalConfig& config = GlobalConfig::Instance();
  ProductEnv& env = ProductEnv::Instance();
  bool install_written = env.SetInstallPath(config.install_dir.get());
  bool data_written = env.SetDataPath(config.data_dir.get());
  return install_written && data_written;
}

bool WriteVersionToRegistry() {
  GlobalConfig& config = GlobalConfig::Instance();
  ProductEnv& env = ProductEnv::Instance();
  bool version_written = env.SetVersion(sysutil::Utf8ToWide(config.version.get()));
  bool channel_written = env.SetChannelId(config.channel_id);
  return version_written && channel_written;
}

bool RegisterUninstallAndUrlProtocol() {
  const std::u16string app_dir = ProductEnv::Instance().InstallDir(1);
  const std::u16string uninstaller = app_dir + u"\\Uninstall.exe";
  const std::u16string launcher = app_dir + u"\\KorvaneLauncher.exe";
  const std::u16string version = sysutil::Utf8ToWide(GlobalConfig::Instance().version.get());
  bool entry = sysutil::WriteUninstallEntry(u"Korvane", uninstaller, uninstaller, sysutil::kUninstallDisplayName,
                                            version, sysutil::kUninstallPublisher);
  bool scheme = sysutil::RegisterUrlProtocol(u"Korvane", u"Korvane class", launcher);
  return entry && scheme;
}

bool DeleteInstallRegistryKey() {
  return sysutil::DeleteRegTree(win::HKEY_LOCAL_MACHINE, ProductEnv::Instance().RegKey(0));
}
