// The slice manager's index file: the resume record beside the target.
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/bounded_json.h"
#include "platform/file.h"
#include "tessel/file_util.h"
#include "platform/text.h"
#include "tessel/log_verbose.h"
#include "tessel/slice_manager.h"

namespace tessel {
namespace {

// An index is a few kilobytes; anything far larger is not ours.
constexpr std::int64_t kMaxIndexFileSize = 16 * 1024 * 1024;

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Any JSON number; a fractional one is truncated toward zero. A missing key reads as null.
std::int64_t ReadInt(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  const nlohmann::json& value = it == object.end() ? nlohmann::json() : *it;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double d = std::trunc(value.get<double>());
    if (!(d >= -9.2e18 && d <= 9.2e18)) throw std::out_of_range(std::string("number out of range: ") + key);
    return static_cast<std::int64_t>(d);
  }
  throw std::invalid_argument(std::string("type must be number, but is ") + value.type_name() + ": " + key);
}

std::string ReadString(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    throw std::invalid_argument(std::string("type must be string: ") + key);
  }
  return it->get<std::string>();
}

}  // namespace

std::string SliceManager::indexFilePath() const {
  const std::string& target = options_->target_file_path;
  std::string dir = GetParentDirectory(target);
  std::size_t slash = target.rfind('\\');
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string path = dir;
  if (!dir.empty() && dir.back() != '\\') path += '\\';
  return path + name + kIndexSuffix;
}

bool SliceManager::writeIndexFile() {
  if (index_file_path_.empty()) return false;
  std::string text;
  try {
    nlohmann::json root = nlohmann::json::object();
    root["update_time"] = NowSeconds();
    root["file_size"] = file_size;
    root["content_md5"] = content_md5;
    root["url"] = options_->url;
    root["redirect_url"] = redirect_url;
    root["target_tmp_file_path"] = target_file_ ? target_file_->path() : std::string();
    nlohmann::json slices = nullptr;
    for (const auto& slice : slices_) {
      if (!slice) continue;
      nlohmann::json entry = nlohmann::json::object();
      entry["index"] = slice->index();
      entry["begin"] = slice->begin();
      entry["end"] = slice->end();
      entry["capacity"] = slice->capacity();
      slices.push_back(std::move(entry));
    }
    root["slices"] = std::move(slices);
    // Throws on a text that is not UTF-8 (a server's header, say): then nothing is written
    // and the existing index stays.
    text = root.dump();
  } catch (const std::exception&) {
    return false;
  }
  std::FILE* f = OpenFileUtf8(index_file_path_, "wb");
  if (f == nullptr) return false;
  // A full disk shows in any of these; the index is then not written, whatever stayed of it.
  bool written = std::fwrite(kIndexMagic, 1, kIndexMagicLength, f) == kIndexMagicLength &&
                 std::fwrite(text.data(), 1, text.size(), f) == text.size();
  written = std::fflush(f) == 0 && written;
  written = std::fclose(f) == 0 && written;
  return written;
}

bool SliceManager::slicesFitFile(const std::vector<std::shared_ptr<Slice>>& slices, std::int64_t size) const {
  // A file of known size needs slices to fetch it: an empty list would leave every later
  // run with nothing to start and nothing to clean up.
  if (slices.empty()) return size < 0;
  if (slices.size() == 1 && slices[0]->end() == -1) {
    const Slice& s = *slices[0];
    return s.begin() == 0 && s.capacity() >= 0 && (size < 0 || s.capacity() <= size);
  }
  // Closed ranges in order, each following the previous one, ending at the last byte.
  std::int64_t next = 0;
  for (const auto& slice : slices) {
    const Slice& s = *slice;
    if (s.end() == -1 || s.begin() != next || s.end() < s.begin() || s.capacity() < 0 ||
        s.capacity() > s.end() - s.begin() + 1) {
      return false;
    }
    next = s.end() + 1;
  }
  return next == size;
}

Result SliceManager::loadIndexFile(std::int64_t probe_size, const std::string& probe_md5) {
  const VerboseCallback& log = options_->verbose_callback;
  std::FILE* f = OpenFileUtf8(index_file_path_, "rb");
  if (f == nullptr) return OPEN_INDEX_FILE_FAILED;
  std::int64_t length = -1;
  if (win::_fseeki64(f, 0, SEEK_END) == 0) length = win::_ftelli64(f);
  if (length < 0 || length > kMaxIndexFileSize) {
    std::fclose(f);
    return INVALID_INDEX_FORMAT;
  }
  win::_fseeki64(f, 0, SEEK_SET);
  std::vector<char> content(static_cast<std::size_t>(length) + 1, '\0');
  std::size_t got = std::fread(content.data(), 1, static_cast<std::size_t>(length), f);
  std::fclose(f);
  if (got < kIndexMagicLength || std::memcmp(content.data(), kIndexMagic, kIndexMagicLength) != 0) {
    return INVALID_INDEX_FORMAT;
  }
  const char* json_begin = content.data() + kIndexMagicLength;
  const void* nul = std::memchr(json_begin, '\0', got - kIndexMagicLength);
  std::size_t json_length =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - json_begin) : got - kIndexMagicLength;

  std::shared_ptr<TargetFile> tmp_file;
  try {
    nlohmann::json root = platform::ParseBoundedJson(std::string_view(json_begin, json_length));
    if (!root.is_object()) throw std::invalid_argument("index is not a JSON object");

    std::int64_t update_time = ReadInt(root, "update_time");
    // now - update_time > limit, written so that no stored time can overflow it.
    if (options_->tmp_file_expired_seconds >= 0 && update_time < NowSeconds() - options_->tmp_file_expired_seconds) {
      return TMP_FILE_EXPIRED;
    }
    std::int64_t stored_size = ReadInt(root, "file_size");
    if (stored_size != probe_size) {
      LogVerbose(log, "File size has changed, tmp file expired: %lld -> %lld.\n", static_cast<long long>(stored_size),
                 static_cast<long long>(probe_size));
      return TMP_FILE_EXPIRED;
    }
    std::string stored_md5 = ReadString(root, "content_md5");
    if (!platform::AsciiEqualNoCase(stored_md5, probe_md5) && options_->content_md5_check) {
      LogVerbose(log, "Content md5 has changed, tmp file expired: %s -> %s.\n", stored_md5.c_str(), probe_md5.c_str());
      return TMP_FILE_EXPIRED;
    }
    std::string tmp_path = ReadString(root, "target_tmp_file_path");
    if (tmp_path.empty()) return TMP_FILE_CANNOT_RW;
    // Only our own temp file beside the target is ever reopened and moved onto it.
    if (tmp_path != options_->target_file_path + kTempSuffix) return INVALID_INDEX_FORMAT;
    if (win::_waccess(Utf8ToWide(tmp_path), 6) != 0) return TMP_FILE_CANNOT_RW;
    tmp_file = std::make_shared<TargetFile>(tmp_path);
    if (!tmp_file->open()) return OPEN_TMP_FILE_FAILED;
    if (tmp_file->fileSize() != probe_size) return TMP_FILE_SIZE_ERROR;
    if (ReadString(root, "url") != options_->url) return URL_DIFFERENT;
    if (ReadString(root, "redirect_url") != redirect_url && options_->redirect_url_check) {
      return REDIRECT_URL_DIFFERENT;
    }

    std::vector<std::shared_ptr<Slice>> loaded;
    auto slices = root.find("slices");
    if (slices != root.end() && !slices->is_null()) {
      if (!slices->is_array()) throw std::invalid_argument("slices is not an array");
      auto self = shared_from_this();
      for (const nlohmann::json& entry : *slices) {
        if (!entry.is_object()) throw std::invalid_argument("slice is not an object");
        std::int64_t capacity = ReadInt(entry, "capacity");
        std::int64_t end = ReadInt(entry, "end");
        std::int64_t begin = ReadInt(entry, "begin");
        std::int64_t index = ReadInt(entry, "index");
        // A range must lie inside the file before its length is ever worked out.
        if (begin < 0 || capacity < 0 || end < -1 || (end != -1 && (end < begin || end >= probe_size))) {
          return INVALID_INDEX_FORMAT;
        }
        loaded.push_back(std::make_shared<Slice>(static_cast<std::int32_t>(index), begin, end, capacity, self));
      }
    }
    if (!slicesFitFile(loaded, probe_size)) return INVALID_INDEX_FORMAT;
    slices_ = std::move(loaded);
  } catch (const std::exception& e) {
    LogVerbose(log, "Load exist slice exception: %s.\n", e.what());
    slices_.clear();
    return INVALID_INDEX_FORMAT;
  }
  target_file_ = std::move(tmp_file);
  content_md5 = probe_md5;
  file_size = probe_size;
  LogVerbose(log, "Load exist slice success.\n");
  dumpSliceTable();
  return SUCCESSED;
}

}  // namespace tessel
