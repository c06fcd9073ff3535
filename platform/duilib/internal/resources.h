// File: platform/duilib/internal/resources.h
//
// The process-wide resource state behind CPaintManagerUI's static settings: where skin
// files come from, the archive read from the skin resource, and the decoded images, which
// every window shares. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/duilib/internal/skin_archive.h"
#include "platform/duilib/internal/surface.h"
#include "platform/duilib/paint_manager_ui.h"

namespace DuiLib::internal {

class Resources {
 public:
  static Resources& Get();

  win::HINSTANCE instance = nullptr;
  std::u16string path;
  ResourceKind kind = ResourceKind::kFolder;

  void SetZip(std::span<const std::uint8_t> zip);
  // Settings changed: read the archive and decode images again on next use.
  void Forget();

  std::optional<std::vector<std::uint8_t>> Load(std::u16string_view name);
  // The decoded image, or nullptr when the file is missing or not an image.
  const Surface* Image(std::u16string_view name);

 private:
  std::span<const std::uint8_t> zip_;
  std::optional<SkinArchive> archive_;
  bool archive_failed_ = false;
  std::map<std::u16string, std::unique_ptr<Surface>, std::less<>> images_;
};

}  // namespace DuiLib::internal
