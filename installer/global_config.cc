/*
 * Fills the process-wide settings record at start-up. Init surveys the disks to choose the default
 * folders, creates the work folder and then reads the installer file's stamped payload. That read
 * finds a trailer at the end of the file and checks its magic, its length and an MD5 digest. It
 * then parses the zero-terminated JSON in front of the trailer and copies four fields into the
 * record. Each failure is logged and ends the read, leaving the fields it had not yet reached
 * unchanged.
 */
#include "installer/global_config.h"

#include <fmt/xchar.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "installer/disk_survey.h"
#include "installer/install_trailer.h"
#include "installer/logger.h"
#include "installer/product_env.h"
#include "installer/scoped_handle.h"
#include "installer/sysutil/md5.h"
#include "installer/work_folder.h"
#include "platform/bounded_json.h"
#include "platform/file.h"
#include "platform/folders.h"

namespace {

constexpr const char* kScope = "GlobalConfig::ReadInstallConfig";

// A payload number as its low 32 bits: integers wrap, floating values are truncated first.
std::uint32_t Low32(const nlohmann::json& v) {
  if (v.is_number_float()) {
    // Truncation comes before the modulo, and a negative remainder is shifted up: 4294967298.7
    // gives 2, and -1.5 gives -1 and then 4294967295.
    double whole = std::trunc(v.get<double>());
    double low = std::fmod(whole, 4294967296.0);
    if (low < 0) low += 4294967296.0;
    return static_cast<std::uint32_t>(low);
  }
  if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<std::uint32_t>(v.get<std::int64_t>());
  return v.get<std::uint32_t>();  // booleans give 0 or 1; anything else throws
}

bool ReadAt(win::HANDLE file, std::int64_t offset, void* buffer, win::DWORD size) {
  win::DWORD read = 0;
  return win::SetFilePointerEx(file, offset, nullptr, win::FILE_BEGIN) &&
         win::ReadFile(file, buffer, size, &read);
}

}  // namespace

GlobalConfig& GlobalConfig::Instance() {
  // Never destroyed: a detached install worker may still use it while the process ends.
  static GlobalConfig* config = new GlobalConfig();
  return *config;
}

void from_json(const nlohmann::json& j, GlobalConfig& config) {
  // Fields are assigned in order, so an exception at a later key leaves the earlier ones already
  // changed in the record.
  config.channel_id = Low32(j.at("channel_id"));
  config.app_id = j.at("app_id").get<std::string>();
  config.app_type = Low32(j.at("app_type"));
  config.build_id = Low32(j.at("build_id"));
}

void GlobalConfig::Init() {
  DiskSurvey survey;
  survey.MapVolumes();
  auto [ssd_letter, ssd_gib] = survey.FindBestSsd();
  ssd_drives = survey.SsdLetters();
  char16_t largest = sysutil::LargestFixedDrive()[0];

  char16_t install_letter = largest;
  // More than 20 whole GiB free is needed: 21 GiB puts the install folder on the solid-state
  // volume and sets ssd_drive. At 20 it goes to the largest fixed drive and ssd_drive stays 0.
  if (ssd_gib > 20) {
    install_letter = ssd_letter;
    ssd_drive = ssd_letter;
  }
  install_dir = fmt::format(u"{}:\\Program Files\\{}\\{}", install_letter, u"Mirovex", u"Korvane");
  // The data folder always goes on the largest fixed drive, whichever drive the install folder
  // went to.
  data_dir = fmt::format(u"{}:\\{}", largest, u"KorvaneData");
  work_dir = WorkFolderPath();
  std::error_code ec;
  winfs::create_directories(work_dir.get(), ec);
  ReadInstallConfig();
}

void GlobalConfig::ReadInstallConfig() {
  char16_t exe[win::MAX_PATH];
  win::DWORD n = win::GetModuleFileNameW(nullptr, exe, win::MAX_PATH);
  ReadInstallConfigFrom(std::u16string_view(exe, n));
}

void GlobalConfig::ReadInstallConfigFrom(std::u16string_view file_path) {
  Logger& log = Logger::Instance();
  // The file is closed on every path.
  ScopedHandle file(win::CreateFileW(file_path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING, 0));

  std::int64_t size = 0;
  if (!win::GetFileSizeEx(file.get(), &size)) {
    log.Log("GetFileSizeEx failed.", kScope);
    return;
  }
  // The payload sits directly before the fixed-size trailer. For a 10,000-byte file whose trailer
  // gives length 300, it starts 300 bytes before the trailer.
  unsigned char block[InstallTrailer::kSize] = {};
  if (size < static_cast<std::int64_t>(InstallTrailer::kSize) ||
      !ReadAt(file.get(), size - static_cast<std::int64_t>(InstallTrailer::kSize), block, sizeof block)) {
    log.Log("ReadFile read magic block failed.", kScope);
    return;
  }
  InstallTrailer trailer = DecodeInstallTrailer(block);
  if (trailer.magic != InstallTrailer::kMagic || trailer.length == 0) {
    log.Log("compare magic failed.", kScope);
    return;
  }
  // A length beyond the file, or beyond any real payload, is refused before anything is
  // allocated for it.
  std::int64_t payload_offset = size - static_cast<std::int64_t>(InstallTrailer::kSize) - trailer.length;
  if (payload_offset < 0 || trailer.length > InstallTrailer::kMaxPayload) {
    log.Log("ReadFile failed.", kScope);
    return;
  }
  std::vector<unsigned char> payload(trailer.length, 0);
  if (!ReadAt(file.get(), payload_offset, payload.data(), trailer.length)) {
    log.Log("ReadFile failed.", kScope);
    return;
  }
  std::string digest = sysutil::Md5Hex(payload);
  // The stored digest text runs up to its first zero byte, or over the whole field when it has
  // none.
  std::string expected(trailer.digest, std::find(trailer.digest, std::end(trailer.digest), '\0'));
  if (!sysutil::SameDigestText(digest, expected)) {
    log.Log("install json md5 mismatch", kScope);
    return;
  }

  try {
    log.Log("install json:", kScope);
    size_t text_end = 0;
    while (text_end < payload.size() && payload[text_end] != 0) ++text_end;
    nlohmann::json doc = platform::ParseBoundedJson(
        std::string_view(reinterpret_cast<const char*>(payload.data()), text_end));
    from_json(doc, *this);
    log.Log("{}", kScope, doc.dump());
  } catch (const nlohmann::json::exception& e) {
    log.Log("parse install json failed: {}", kScope, e.what());
    return;
  }

  ProductEnv& env = ProductEnv::Instance();
  // The channel id goes to ProductEnv unless IsInstalled answers true for all three of 2, 3 and 1.
  bool all_installed = env.IsInstalled(2) && env.IsInstalled(3) && env.IsInstalled(1);
  if (!all_installed) {
    std::uint32_t channel = channel_id;
    log.Log("set channel id: {}", kScope, channel);
    env.SetChannelId(channel);
  }
}
