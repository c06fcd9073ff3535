// File: installer/install.h
//
// One installation, run once on the detached install worker: ask the update service for the
// release's components, make every 7z archive ready in the work folder (a cached archive
// whose MD5 matches is reused; otherwise the segmented downloader fetches it, with one plain
// HTTP download as fallback, and the MD5 is checked), write the install and data folders to
// the product key, extract each archive and run its Setup.exe, write the version and channel,
// register the uninstall entry and URL scheme, set the auto-start switches, and say
// "complete". The first failing step ends the run with an error code (1 component list,
// 2 download, 3 extraction or setup, 4 registry) and an "error" message; failures after the
// first registry write delete the product key again.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class IInstallNotify;

class Install {
 public:
  struct CompStruct {
    std::uint64_t size = 0;
    std::int32_t type = 0;
    std::string name;
    std::string url;
    std::string md5;
    std::string version;
    // The archive's size when the download step checked its digest: the extraction copies
    // exactly these bytes or nothing.
    std::uint64_t checked_size = 0;
  };

  // The component-info endpoint: the release address and the test address used when the
  // product key's api_debug_mode is 1.
  // Views of literals, so nothing is freed at exit under a worker that is still running.
  struct ServiceUrls {
    std::string_view release;
    std::string_view test;
  };
  static constexpr ServiceUrls kServiceUrls = {
      "https://update.korvane.mirovex.com/v3/pcqzv_client_update",
      "https://update-test.korvane.mirovex.com/v3/pcqzv_client_update",
  };

  explicit Install(IInstallNotify& notify) : notify_(notify) {}
  Install(const Install&) = delete;
  Install& operator=(const Install&) = delete;

  // The whole run (steps 1 to 8). Once per object.
  void InstallMain();

  bool RequestCompInfo();
  // Takes the release version and the component list from the service's reply; on a reply
  // of another shape sets the run's error message and returns false, keeping the old list.
  bool ReadCompInfo(const std::string& reply_body);
  bool Download();
  bool DoDownload(const std::u16string& archive_path, const CompStruct& comp);
  bool InstallComps();

  bool NotifyDownloadProgress(double percent, std::uint64_t size, std::int32_t type);
  void NotifyInstallProgress(std::uint64_t position, std::int32_t type);
  void NotifyError();

  const std::vector<CompStruct>& components() const { return components_; }

 private:
  void NotifyComplete();

  IInstallNotify& notify_;
  bool ok_ = true;
  // Read by the downloader's progress task while the worker waits on a download.
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> done_{0};
  std::vector<CompStruct> components_;
};

// Step 3: InstallPath and KorvaneData; true only when both were written.
bool WriteInstallDirsToRegistry();
// Step 5: the release version and the channel id; true only when both were written.
bool WriteVersionToRegistry();
// Step 6: the uninstall entry and the URL scheme; true only when both were written.
bool RegisterUninstallAndUrlProtocol();
// The roll-back: the product key with all its subkeys and values.
bool DeleteInstallRegistryKey();
