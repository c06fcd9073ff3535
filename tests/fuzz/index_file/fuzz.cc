// The downloader's index file (the resume record beside the target), loaded against a
// probe of a 100-byte file whose temp file exists. A loaded index must give slices that
// tile the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tessel/options.h"
#include "tessel/slice_manager.h"
#include "tests/fuzz/support/fuzz_machine.h"

namespace {

constexpr std::int64_t kSize = 100;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string index_host = [] {
    std::string temp(kSize, 't');
    std::string host = korvane::fuzz::HostPath(u"C:\\dl\\file.bin.tessel");
    korvane::fuzz::WriteHostFile(host, temp.data(), temp.size());
    return korvane::fuzz::HostPath(u"C:\\dl\\file.bin.tslindex");
  }();
  korvane::fuzz::WriteHostFile(index_host, data, size);

  tessel::Options options;
  options.target_file_path = "C:\\dl\\file.bin";
  options.url = "http://127.0.0.1:1/file.bin";
  options.content_md5_check = true;
  auto manager = std::make_shared<tessel::SliceManager>(&options, "");
  if (manager->loadIndexFile(kSize, "abcdef") == tessel::SUCCESSED) {
    const auto& slices = manager->slices_;
    if (slices.empty()) __builtin_trap();  // nothing to download, ever
    bool open_one = slices.size() == 1 && slices[0]->end() == -1 && slices[0]->begin() == 0;
    std::int64_t next = open_one ? kSize : 0;
    for (const auto& slice : open_one ? decltype(manager->slices_){} : slices) {
      if (slice->begin() != next || slice->end() < slice->begin()) __builtin_trap();
      next = slice->end() + 1;
    }
    if (next != kSize) __builtin_trap();
  }
  // Each slice holds the manager: break the cycle as the worker does.
  manager->slices_.clear();
  manager->target_file_.reset();
  return 0;
}
