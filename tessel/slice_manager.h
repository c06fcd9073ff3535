// File: tessel/slice_manager.h
//
// One per download run: resumes from the index file or creates the temp file and splits the
// remote file into slices, adds up what has arrived, verifies the result and moves the temp
// file onto the target. Owns the slices and the temp file; every slice holds the manager
// back, a cycle the worker breaks at the end of each run by clearing slices_ and
// target_file_. Everything runs on the worker's thread except downloadedBytes(), which the
// progress and speed tasks call while the slice list stays unchanged.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tessel/options.h"
#include "tessel/result.h"
#include "tessel/slice.h"
#include "tessel/target_file.h"

namespace tessel {

class NetSettings;

inline constexpr char kIndexMagic[] = "TESSEL:SLICED-FILE-FETCH(2.0)";
inline constexpr std::size_t kIndexMagicLength = 29;
inline constexpr char kTempSuffix[] = ".tessel";
inline constexpr char kIndexSuffix[] = ".tslindex";

class SliceManager : public std::enable_shared_from_this<SliceManager> {
 public:
  SliceManager(Options* options, std::string redirect_url);
  virtual ~SliceManager();
  SliceManager(const SliceManager&) = delete;
  SliceManager& operator=(const SliceManager&) = delete;

  // Rebuilds slices and temp file from the index file; any result but SUCCESSED leaves the
  // manager as it was (a guarded JSON error also empties slices_).
  Result loadIndexFile(std::int64_t file_size, const std::string& content_md5);
  // Temp file at max(file_size, 0) bytes, then the slices of the policy; SUCCESSED also with
  // no slice, CREATE_TARGET_FILE_FAILED when the temp file cannot be made.
  Result createSlices(bool accept_ranges);
  std::shared_ptr<Slice> findSliceByStatus(SliceStatus status);
  std::int64_t downloadedBytes() const;
  Result verifyDownload(bool check);
  Result flushAndRename(bool check, CURLM* multi);
  bool writeIndexFile();
  void dumpSliceTable();
  std::string indexFilePath() const;
  Options* options() const { return options_; }

  const NetSettings* netSettings() const { return net_settings_.get(); }
  void setNetSettings(std::shared_ptr<const NetSettings> settings) { net_settings_ = std::move(settings); }

  std::string redirect_url;
  std::int64_t file_size = 0;
  std::string content_md5;
  std::vector<std::shared_ptr<Slice>> slices_;
  std::shared_ptr<TargetFile> target_file_;

 private:
  // Slices of an index are used only when they lie inside the file and tile it.
  bool slicesFitFile(const std::vector<std::shared_ptr<Slice>>& slices, std::int64_t size) const;

  std::string index_file_path_;
  Options* options_;
  std::shared_ptr<const NetSettings> net_settings_;
};

}  // namespace tessel
