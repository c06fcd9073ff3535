/*
 * Splits the remote file into slices and keeps them together with the temp file they write into.
 * createSlices() opens the temp file at the target path plus kTempSuffix and builds the slice
 * list. downloadedBytes() sums disk and cache bytes for the progress reports. flushAndRename()
 * stops every slice, writes the index file, verifies the result and moves the temp file over the
 * target. Slices hold the manager through shared_from_this, so a shared_ptr must already own the
 * manager when createSlices() runs.
 */
#include "tessel/slice_manager.h"

#include <utility>

#include "platform/file.h"
#include "platform/text.h"
#include "tessel/file_hash.h"
#include "tessel/file_util.h"
#include "tessel/log_verbose.h"
#include "tessel/net_settings.h"

namespace tessel {
namespace {

constexpr std::int64_t kAutoWholeFileLimit = 15728640;
constexpr std::int64_t kAutoSliceSize = 10485760;

}  // namespace

SliceManager::SliceManager(Options* options, std::string redirect)
    : redirect_url(std::move(redirect)), options_(options) {
  index_file_path_ = indexFilePath();
}

SliceManager::~SliceManager() = default;

Result SliceManager::createSlices(bool accept_ranges) {
  slices_.clear();
  std::string tmp_path = options_->target_file_path + kTempSuffix;
  // The old file object is released before the new one opens the same path.
  target_file_.reset();
  target_file_ = std::make_shared<TargetFile>(tmp_path);
  if (!target_file_->createAndOpen(file_size)) {
    LogVerbose(options_->verbose_callback, "Create target file failed, GLE: %d.\n",
               static_cast<int>(win::GetLastError()));
    return CREATE_TARGET_FILE_FAILED;
  }
  auto self = shared_from_this();
  // An unknown size, or a server that does not accept ranges, gets one open-ended slice from byte
  // 0.
  if (file_size == -1 || !accept_ranges) {
    slices_.push_back(std::make_shared<Slice>(0, 0, -1, 0, self));
    dumpSliceTable();
    return SUCCESSED;
  }
  std::int64_t m = 0;
  switch (options_->slice_policy) {
    case AUTO:
      // For example, a 20000000-byte file exceeds kAutoWholeFileLimit, so it gets the slices
      // 0~10485759 and 10485760~19999999. A file at or under the limit is a single slice.
      m = file_size <= kAutoWholeFileLimit ? file_size : kAutoSliceSize;
      break;
    case FIXED_SIZE:
      m = options_->slice_policy_value;
      break;
    case FIXED_COUNT:
      // For example, 100 bytes in 3 slices gives m of 33 and the slices 0~32 and 33~65. The last
      // index then takes 66~99, so the remainder always goes to the last slice.
      m = options_->slice_policy_value < 1 ? 0 : file_size / options_->slice_policy_value;
      break;
    default:
      m = 0;
      break;
  }
  if (m > 0) {
    std::int64_t begin = 0;
    for (std::int32_t index = 1;; ++index) {
      // The end is clamped so that the last slice ends at file_size - 1.
      std::int64_t end = (begin + m < file_size ? begin + m : file_size) - 1;
      if (options_->slice_policy == FIXED_COUNT && index == options_->slice_policy_value) end = file_size - 1;
      slices_.push_back(std::make_shared<Slice>(index, begin, end, 0, self));
      if (end >= file_size - 1) break;
      begin = end + 1;
    }
  }
  dumpSliceTable();
  return SUCCESSED;
}

std::shared_ptr<Slice> SliceManager::findSliceByStatus(SliceStatus status) {
  for (const auto& slice : slices_) {
    if (slice && slice->status() == status) return slice;
  }
  return nullptr;
}

std::int64_t SliceManager::downloadedBytes() const {
  std::int64_t total = 0;
  for (const auto& slice : slices_) {
    if (!slice) continue;
    // capacity_ first: a flush takes bytes out of buffered_ before adding them to capacity_.
    std::int64_t capacity = slice->capacity();
    total += capacity + slice->buffered();
  }
  return total;
}

Result SliceManager::verifyDownload(bool check) {
  const VerboseCallback& log = options_->verbose_callback;
  bool policy_wants = options_->hash_verify_policy == ALWAYS ||
                      (options_->hash_verify_policy == WHEN_SIZE_UNKNOWN && file_size == -1);
  // The reference digest is the caller's hash_value or, when content_md5_check is on, the server's
  // content_md5.
  bool have_reference = !options_->hash_value.empty() || (!content_md5.empty() && options_->content_md5_check);
  bool want_digest = check && policy_wants && have_reference;
  // A known size must match the sum of disk and cache bytes exactly; only then is a digest worth
  // computing.
  if (file_size != -1) {
    std::int64_t total = downloadedBytes();
    if (total != file_size) {
      LogVerbose(log, "Slices total size(%lld) not qualified(%lld).\n", static_cast<long long>(total),
                 static_cast<long long>(file_size));
      return SLICE_DOWNLOAD_FAILED;
    }
    if (!want_digest) return SUCCESSED;
  } else if (!want_digest) {
    // With no size and no digest, nothing shows that the file is whole, so the result is left
    // open.
    return NOT_CLEARLY_RESULT;
  }
  if (!target_file_) return CALCULATE_HASH_FAILED;
  // The caller's hash takes precedence over content_md5 when both exist.
  if (!options_->hash_value.empty()) {
    LogVerbose(log, "Start calculate temp file hash.\n");
    std::string digest;
    if (target_file_->computeHash(options_, digest) != SUCCESSED) {
      LogVerbose(log, "Calculate temp file hash failed.\n");
      return CALCULATE_HASH_FAILED;
    }
    LogVerbose(log, "Temp file hash: %s.\n", digest.c_str());
    // The comparison ignores case, so an upper-case reference digest also matches.
    if (platform::AsciiEqualNoCase(digest, options_->hash_value)) {
      LogVerbose(log, "Hash check passed.\n");
      return SUCCESSED;
    }
    LogVerbose(log, "Hash check not pass.\n");
    return HASH_VERIFY_NOT_PASS;
  }
  LogVerbose(log, "Start calculate temp file md5.\n");
  std::string digest;
  Result r;
  {
    // The file's lock is held while its open stream is read. When no stream is open, the digest
    // reads the file by its path.
    std::lock_guard<std::recursive_mutex> lock(target_file_->mutex());
    std::FILE* stream = target_file_->stream();
    r = stream != nullptr ? FileMd5(stream, options_, digest) : FileMd5(target_file_->path(), options_, digest);
  }
  if (r != SUCCESSED) {
    LogVerbose(log, "Calculate temp file md5 failed.\n");
    return CALCULATE_HASH_FAILED;
  }
  LogVerbose(log, "Temp file md5: %s.\n", digest.c_str());
  if (platform::AsciiEqualNoCase(digest, content_md5)) {
    LogVerbose(log, "Hash check passed.\n");
    return SUCCESSED;
  }
  LogVerbose(log, "Hash check not pass.\n");
  return HASH_VERIFY_NOT_PASS;
}

Result SliceManager::flushAndRename(bool check, CURLM* multi) {
  const VerboseCallback& log = options_->verbose_callback;
  LogVerbose(log, "Start flushing cache to disk.\n");
  Result stop_result = SUCCESSED;
  // Every slice is stopped, even after one fails, so each one flushes or drops its cache before
  // anything is checked. The last failure is the one returned.
  for (const auto& slice : slices_) {
    if (!slice) continue;
    Result r = slice->stop(multi);
    if (r != SUCCESSED) stop_result = r;
  }
  // The index file is written after every slice has stopped, when the counts are final; a failure
  // here is only logged.
  if (!writeIndexFile()) LogVerbose(log, "Flush index file failed.\n");
  if (stop_result != SUCCESSED) return stop_result;
  if (check) {
    Result r = verifyDownload(true);
    if (r != SUCCESSED) return r;
  }
  if (!target_file_) return RENAME_TMP_FILE_FAILED;
  {
    std::lock_guard<std::recursive_mutex> lock(target_file_->mutex());
    // The file is closed under its lock before the move.
    target_file_->close();
    const std::string& from = target_file_->path();
    const std::string& to = options_->target_file_path;
    // The move replaces an existing target, may copy across volumes, and returns only once the
    // move has reached the disk.
    if (!win::MoveFileExW(Utf8ToWide(from), Utf8ToWide(to),
                          win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_COPY_ALLOWED |
                              win::MOVEFILE_WRITE_THROUGH)) {
      LogVerbose(log, "Rename file failed, GLE: %u, %s => %s.\n", static_cast<unsigned>(win::GetLastError()),
                 from.c_str(), to.c_str());
      return RENAME_TMP_FILE_FAILED;
    }
  }
  // This is reached only after a successful move. An empty index path or a failed delete is only
  // logged.
  if (index_file_path_.empty() || !win::DeleteFileW(Utf8ToWide(index_file_path_))) {
    LogVerbose(log, "Remove index file failed.\n");
  }
  LogVerbose(log, "Flush cache to disk successful.\n");
  return SUCCESSED;
}

void SliceManager::dumpSliceTable() {
  std::string table;
  for (const auto& slice : slices_) {
    if (!slice) continue;
    // Appended piece by piece: g++ 12 at -O2 takes "text" + std::string for an overlapping copy.
    const std::string size = slice->end() == -1 ? "*" : std::to_string(slice->end() - slice->begin() + 1);
    // The size shows as * for an open-ended slice, and otherwise as the range's byte count.
    for (const std::string& piece :
         {std::string("<"), std::to_string(slice->index()), std::string("> ["), std::to_string(slice->begin()),
          std::string("~"), std::to_string(slice->end()), std::string("] ("), size, std::string("), Disk: "),
          std::to_string(slice->capacity()), std::string(", Buffer: "), std::to_string(slice->buffered()),
          std::string("\r\n")}) {
      table += piece;
    }
  }
  // The table goes through %s, so its text is never read as a format string.
  LogVerbose(options_->verbose_callback, "%s", table.c_str());
}

}  // namespace tessel
