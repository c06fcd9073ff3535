/*
 * Process-wide loader for skin files, which come either from a folder on disk or from a zip held
 * in memory, with a cache of decoded images. Load picks its source by kind and opens the archive
 * lazily on first use. Image decodes through Load. SetZip and Forget drop the archive and the
 * image cache, so later calls read and decode afresh.
 */
#include "platform/duilib/internal/resources.h"

#include <cstdio>
#include <fstream>

#include "platform/path.h"
#include "platform/text.h"

namespace DuiLib::internal {
namespace {
// Files on disk larger than 64 MiB are refused.
constexpr std::uintmax_t kMaxSkinFile = 64u << 20;
}

Resources& Resources::Get() {
  // Allocated once and never deleted, so the object is not destroyed at process exit.
  static Resources* resources = new Resources();
  return *resources;
}

void Resources::SetZip(std::span<const std::uint8_t> zip) {
  zip_ = zip;
  Forget();
}

void Resources::Forget() {
  archive_.reset();
  archive_failed_ = false;
  images_.clear();
}

std::optional<std::vector<std::uint8_t>> Resources::Load(std::u16string_view name) {
  std::string utf8 = NormalizeEntryName(platform::Utf16ToUtf8(name));
  if (kind == ResourceKind::kZipInResource) {
    // A failed open is remembered, so it is attempted and logged only once until Forget clears the
    // flag.
    if (!archive_ && !archive_failed_) {
      auto opened = SkinArchive::Open(zip_);
      if (opened.ok()) {
        archive_ = std::move(opened).value();
      } else {
        archive_failed_ = true;
        std::fprintf(stderr, "window kit: the skin archive cannot be read (error %u)\n",
                     static_cast<unsigned>(opened.code()));
      }
    }
    if (!archive_) return std::nullopt;
    const std::vector<std::uint8_t>* bytes = archive_->Find(utf8);
    if (bytes == nullptr) return std::nullopt;
    // Returns a copy of the bytes; the archive keeps its own.
    return *bytes;
  }
  // In folder mode a backslash is added only when path ends in neither separator. An empty path
  // leaves the name unchanged.
  std::u16string windows_path = path;
  if (!windows_path.empty() && windows_path.back() != u'\\' && windows_path.back() != u'/')
    windows_path += u'\\';
  windows_path += name;
  auto host = platform::ToHostPath(windows_path);
  if (!host.ok()) return std::nullopt;
  // The file is opened at its end so tellg gives its size; the read then seeks back to the start.
  std::ifstream in(*host, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::uintmax_t>(size) > kMaxSkinFile) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
  return bytes;
}

const Surface* Resources::Image(std::u16string_view name) {
  if (name.empty()) return nullptr;
  if (auto it = images_.find(name); it != images_.end()) return it->second.get();
  std::unique_ptr<Surface> image;
  if (auto bytes = Load(name)) {
    Surface decoded = Surface::Decode(bytes->data(), bytes->size());
    if (!decoded.empty()) image = std::make_unique<Surface>(std::move(decoded));
  }
  const Surface* result = image.get();
  // A missing or undecodable image is cached as nullptr too, so each name is loaded and decoded at
  // most once until Forget.
  images_.emplace(std::u16string(name), std::move(image));
  return result;
}

}  // namespace DuiLib::internal
