/*
 * Drives one installation as a fixed sequence of steps: fetch the component list from the update
 * service, download and check each archive, write registry values, install the components, record
 * the version. The first failing step logs, removes the install registry key when it is a step
 * that rolls back, sets the error code in GlobalConfig and sends an error event through notify_.
 * Only a full run registers uninstall and the URL protocol, sets auto-start and reports
 * completion. Downloads use the tessel downloader first and fall back to HttpDownloadFile, and
 * progress is combined across components through done_ and total_.
 */
#include "installer/install.h"

#include <fmt/format.h>

#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>

#include "installer/auto_start.h"
#include "installer/comp_info_reply.h"
#include "installer/global_config.h"
#include "installer/http_helpers.h"
#include "installer/install_notify.h"
#include "installer/logger.h"
#include "installer/product_env.h"
#include "installer/sysutil/md5.h"
#include "installer/sysutil/system.h"
#include "platform/file.h"
#include "tessel/tessel.h"

namespace {

using nlohmann::json;

std::u16string WorkPath(const std::string& name, const char16_t* suffix) {
  // Archives live in the work folder as name plus suffix, e.g. "core" and ".7z" give
  // work_dir\core.7z.
  return GlobalConfig::Instance().work_dir.get() + u"\\" + sysutil::Utf8ToWide(name) + suffix;
}

bool EntryExists(const std::u16string& path) {
  // An entry counts as present when it has attributes or is a symbolic link, so either is checked
  // or removed before a download.
  return win::GetFileAttributesW(path) != win::INVALID_FILE_ATTRIBUTES || winfs::is_symlink(path);
}

}  // namespace

void Install::InstallMain() {
  constexpr const char* kScope = "Install::InstallMain";
  Logger& log = Logger::Instance();
  GlobalConfig& config = GlobalConfig::Instance();
  struct Step {
    std::function<bool()> run;
    const char* success;
    const char* failure;
    std::int32_t code;
    bool roll_back;
  };
  // Error codes: component info 1, download 2, install 3, either registry write 4; only the steps
  // from the first registry write on delete the install key when they fail.
  const Step steps[] = {
      {[this] { return RequestCompInfo(); }, "request compinfo success", "request compinfo fail", 1, false},
      {[this] { return Download(); }, "download success", "download fail", 2, false},
      {WriteInstallDirsToRegistry, "set registery1 success", "set registery1 fail", 4, true},
      {[this] { return InstallComps(); }, "install comps success", "install comps fail", 3, true},
      {WriteVersionToRegistry, "set registery2 success", "set registery2 fail", 4, true},
  };
  for (const Step& step : steps) {
    if (step.run()) {
      log.Log(step.success, kScope);
      continue;
    }
    log.Log(step.failure, kScope);
    ok_ = false;
    if (step.roll_back) DeleteInstallRegistryKey();
    config.error_code = step.code;
    NotifyError();
    return;
  }
  RegisterUninstallAndUrlProtocol();
  SetKorvaneAutoStart(config.auto_start);
  SetAppStoreAutoStart(config.auto_start);
  NotifyComplete();
}

bool Install::RequestCompInfo() {
  GlobalConfig& config = GlobalConfig::Instance();
  json body = {{"guid", sysutil::NewGuidString()},
               {"scene", 2},
               {"supply_channel", static_cast<std::uint32_t>(config.channel_id)}};
  // The test URL is used only in API debug mode and only when it is set.
  std::string_view url = ProductEnv::Instance().IsApiDebugMode() && !kServiceUrls.test.empty()
                               ? kServiceUrls.test
                               : kServiceUrls.release;
  HttpResult result = HttpPost(url, body.dump(), "");
  // Any recorded error fails the step even with a reply, e.g. status 200 with error 5 gives
  // "http-response-status-200-error-code-5".
  if (!result.ok || result.error != 0 || result.body.empty()) {
    config.error_message = fmt::format("http-response-status-{}-error-code-{}", result.status, result.error);
    return false;
  }
  return ReadCompInfo(result.body);
}

bool Install::ReadCompInfo(const std::string& reply_body) {
  GlobalConfig& config = GlobalConfig::Instance();
  CompInfoReply reply = ReadCompInfoReply(reply_body);
  if (reply.outcome == CompInfoReply::Outcome::kParseError) {
    config.error_message = "json-parse-error";
    return false;
  }
  // The version is kept whenever the reply parsed, even when its data then fails.
  if (reply.version) config.version = std::move(*reply.version);
  if (reply.outcome == CompInfoReply::Outcome::kDataError) {
    config.error_message = "json-data-error";
    return false;
  }
  components_ = std::move(reply.components);
  total_ = reply.total;
  return true;
}

bool Install::Download() {
  constexpr const char* kScope = "Install::Download";
  Logger& log = Logger::Instance();
  GlobalConfig& config = GlobalConfig::Instance();
  for (CompStruct& comp : components_) {
    log.Log("start download {}", kScope, comp.name);
    std::u16string archive = WorkPath(comp.name, u".7z");
    if (EntryExists(archive)) {
      // Only a digest that was computed can match: a file that does not open has none, and
      // FileMd5 opens only the installer's own file (a link there, whose target is no archive
      // this installer kept, is never read).
      std::optional<sysutil::FileDigest> digest = sysutil::FileMd5(archive);
      if (digest && sysutil::SameDigestText(digest->hex, comp.md5)) {
        log.Log("already download md5 {}", kScope, digest->hex);
        comp.checked_size = digest->size;
        NotifyDownloadProgress(100, comp.size, comp.type);
        // An archive already present and matching counts fully toward done_, so later components'
        // overall progress starts past it.
        done_ += comp.size;
        continue;
      }
      std::error_code ec;
      // An archive that does not match, or cannot be read, is removed (any error ignored) before
      // it is downloaded again.
      winfs::remove_all(archive, ec);
    }
    if (!DoDownload(archive, comp)) {
      config.error_code = 2;
      // Sent here and again by the flow's download step: the window expects "error" twice
      // after a failed download (each one sends its own error event), so keep both.
      NotifyError();
      return false;
    }
    std::optional<sysutil::FileDigest> digest = sysutil::FileMd5(archive);
    // A missing digest fails as well; DigestText gives the log a text for it.
    if (!digest || !sysutil::SameDigestText(digest->hex, comp.md5)) {
      log.Log("compare md5 fail, local md5 {}, expect md5 {}", kScope, sysutil::DigestText(digest), comp.md5);
      config.error_code = 2;
      NotifyError();
      return false;
    }
    comp.checked_size = digest->size;
    done_ += comp.size;
    log.Log("download success {}", kScope, comp.name);
  }
  return true;
}

bool Install::DoDownload(const std::u16string& archive_path, const CompStruct& comp) {
  constexpr const char* kScope = "Install::DoDownload";
  GlobalConfig& config = GlobalConfig::Instance();
  std::int32_t code = 0;
  {
    // The downloader lives in this block, so it is destroyed after done.wait() and before the
    // fallback touches the same file.
    tessel::Tessel downloader;
    downloader.setThreadNum(static_cast<std::int32_t>(sysutil::GetProcessorCount()));
    downloader.setVerboseOutput(DownloaderLogSink);
    std::shared_future<tessel::Result> done = downloader.start(
        comp.url, sysutil::WideToUtf8(archive_path),
        [&code](tessel::Result result) { code = static_cast<std::int32_t>(result); },
        [this, &comp](std::int64_t total, std::int64_t downloaded) {
          // A server without a size reports -1: there is no share to show then.
          if (total <= 0) return;
          NotifyDownloadProgress(static_cast<double>(downloaded) * 100 / static_cast<double>(total),
                                 comp.size, comp.type);
        },
        [](std::int64_t) {});
    done.wait();
  }
  // Code 0 from the callback means the download succeeded.
  if (code == 0) return true;

  Logger::Instance().Log("curl download fail, tessel code: {}", kScope, code);
  config.error_message = fmt::format("curl-code-{}", code);
  // The partial file is deleted first, so the HTTP client creates it itself and so removes it
  // again if its own download fails.
  win::DeleteFileW(archive_path);
  HttpResult result = HttpDownloadFile(sysutil::Utf8ToWide(comp.url), archive_path, [this, &comp](double percent) {
    NotifyDownloadProgress(percent, comp.size, comp.type);
  });
  // Status 200 is required as well, since HttpDownloadFile also writes error pages to the file.
  if (result.ok && result.status == 200) return true;
  Logger::Instance().Log("http download fail, http code: {}", kScope, result.error);
  // The message keeps the downloader's code and adds the HTTP status and error, e.g.
  // "curl-code-7-http-status-404-http-error-code-0".
  config.error_message = fmt::format("{}-http-status-{}-http-error-code-{}", config.error_message.get(),
                                     result.status, result.error);
  return false;
}

bool Install::NotifyDownloadProgress(double percent, std::uint64_t size, std::int32_t type) {
  std::uint64_t total = total_;
  // A release whose sizes sum to 0 has no overall share; the component's own percent stands.
  double progress = total == 0 ? percent
                               : (percent / 100 * static_cast<double>(size) + static_cast<double>(done_.load())) /
                                     static_cast<double>(total) * 100;
  json message = {{"state", "download"}, {"progress", progress}, {"component", type}};
  notify_.OnNotify(message);
  return true;
}

void Install::NotifyInstallProgress(std::uint64_t position, std::int32_t type) {
  // Progress here is a count of components, reported together with how many there are.
  json message = {{"state", "install"},
                  {"progress", position},
                  {"total", static_cast<std::uint64_t>(components_.size())},
                  {"component", type}};
  notify_.OnNotify(message);
}

void Install::NotifyError() {
  GlobalConfig& config = GlobalConfig::Instance();
  // Reads the code and message that the failing step left in GlobalConfig, so they must be set
  // before this call.
  json message = {{"state", "error"},
                  {"error_code", static_cast<std::int32_t>(config.error_code)},
                  {"error_message", config.error_message.get()}};
  notify_.OnNotify(message);
}

void Install::NotifyComplete() {
  json message = {{"state", "complete"}};
  notify_.OnNotify(message);
}
