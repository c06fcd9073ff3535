// Steps 3 to 6 of an installation: the product key, extraction and setup programs, the
// uninstall entry and URL scheme.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "installer/global_config.h"
#include "installer/handle_stream.h"
#include "installer/install.h"
#include "installer/logger.h"
#include "installer/product_env.h"
#include "installer/scoped_handle.h"
#include "installer/sysutil/md5.h"
#include "installer/sysutil/registry.h"
#include "installer/sysutil/shell.h"
#include "installer/sysutil/system.h"
#include "platform/bit7z/bit7z_library.h"
#include "platform/bit7z/bit_exception.h"
#include "platform/bit7z/bit_extractor.h"
#include "platform/file.h"
#include "platform/folder_trust.h"
#include "platform/registry.h"

namespace {

// The data folder sits at a drive's root, where another user may have made it first. It and
// its Component folder must be the installer's own (made so when missing) before anything in
// them is removed, extracted or run; a link at the component folder's name is refused too.
// Earlier versions left the data folder, and Component in it, open to every user: such a
// folder is closed again, and Component, which anyone could change meanwhile, is set aside
// whole and made afresh. The old component folder then goes, through descriptors that never
// pass a link, within a bound: what another user keeps filling stays set aside, unused, and
// each later run tries again.
bool PrepareComponentFolder(const std::u16string& data_dir, const std::u16string& components,
                            const std::u16string& folder) {
  constexpr const char* kScope = "Install::InstallComps";
  Logger& log = Logger::Instance();
  for (const std::u16string* path : {&data_dir, &components}) {
    platform::FolderTrust trust = platform::CreateAdminOnlyFolder(*path);
    if (trust == platform::FolderTrust::kOthersMayWrite) {
      trust = platform::CloseAdminOnlyFolder(data_dir, u"Component");
      if (trust == platform::FolderTrust::kTrusted) {
        log.Log("folder closed again, {}: others could write to it; Component set aside", kScope,
                sysutil::WideToUtf8(*path));
      }
    }
    if (trust == platform::FolderTrust::kTrusted) continue;
    log.Log("folder refused, {}: {}", kScope, sysutil::WideToUtf8(*path), platform::FolderTrustReason(trust));
    return false;
  }
  if (winfs::is_symlink(folder)) {
    log.Log("folder refused, {}: {}", kScope, sysutil::WideToUtf8(folder),
            platform::FolderTrustReason(platform::FolderTrust::kLinkOnTheWay));
    return false;
  }
  std::error_code ec;
  winfs::remove_all(folder, ec);
  return true;
}

// Only the bytes whose digest was checked are extracted: the archive lies in the user's
// work folder, where the user's own programs may rewrite it at any moment, so it is copied
// into the installer's Component folder while its digest is computed, and the copy (which
// nothing else can open, and which goes when closed) is what is unpacked. The archive is read
// as the download step read it, only as the installer's own file (no link, no second name of
// another file, no pipe), and for exactly as many bytes as that step checked: an archive of
// another size is refused before anything is copied, so a huge file put in its place never
// fills the drive; one of the same size is copied, and its digest then refuses it.
bool ExtractVerifiedCopy(const std::u16string& work_dir, const std::u16string& archive,
                         const std::u16string& components, const Install::CompStruct& comp,
                         const std::u16string& folder) {
  const std::u16string name = components + u"\\" + sysutil::Utf8ToWide(sysutil::NewGuidString()) + u".7z";
  ScopedHandle copy(win::CreateFileW(name, win::GENERIC_READ | win::GENERIC_WRITE, 0, win::CREATE_NEW,
                                     win::FILE_ATTRIBUTE_TEMPORARY | win::FILE_FLAG_DELETE_ON_CLOSE |
                                         win::FILE_FLAG_OPEN_REPARSE_POINT));
  if (!copy.ok()) return false;
  // Only a digest that was computed can match: a failed copy has none.
  const std::optional<std::string> digest = sysutil::CopyFileMd5(archive, copy.get(), comp.checked_size);
  if (!digest || !sysutil::SameDigestText(*digest, comp.md5) ||
      !win::SetFilePointerEx(copy.get(), 0, nullptr, win::FILE_BEGIN)) {
    return false;
  }
  try {
    bit7z::Bit7zLibrary library(work_dir + u"\\7za.dll");
    bit7z::BitExtractor extractor(library, bit7z::BitFormat::SevenZip);
    HandleInStream in(copy.get());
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
  // What an earlier run set aside and could not remove then goes now, within its bound.
  if (const std::size_t left = platform::RemoveSetAside(data_dir, u"Component"); left != 0) {
    log.Log("{} folder(s) set aside earlier still in {}", kScope, left, sysutil::WideToUtf8(data_dir));
  }
  std::uint64_t position = 0;
  for (const CompStruct& comp : components_) {
    NotifyInstallProgress(++position, comp.type);
    log.Log("start install {}", kScope, comp.name);
    const std::u16string name = sysutil::Utf8ToWide(comp.name);
    const std::u16string folder = components + u"\\" + name;
    if (!PrepareComponentFolder(data_dir, components, folder) ||
        !ExtractVerifiedCopy(work_dir, work_dir + u"\\" + name + u".7z", components, comp, folder)) {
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
