// The skin XML: the window kit builds a window's controls from it, asking a callback for
// unknown elements and a text query for resource texts, as the installer's windows do.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/duilib/control_ui.h"
#include "platform/duilib/dialog_builder.h"
#include "platform/duilib/label_ui.h"
#include "platform/duilib/paint_manager_ui.h"
#include "platform/duilib/ui_notify.h"
#include "platform/text.h"

namespace {

class Callback final : public DuiLib::IDialogBuilderCallback {
 public:
  std::unique_ptr<DuiLib::CControlUI> CreateControl(std::u16string_view class_name) override {
    if (class_name == u"Carousel") return std::make_unique<DuiLib::CLabelUI>();
    return nullptr;
  }
};

class TextQuery final : public DuiLib::IQueryControlText {
 public:
  std::optional<std::u16string> QueryControlText(std::u16string_view text, std::u16string_view) override {
    if (text.empty()) return std::nullopt;
    return std::u16string(text) + u"!";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The builder takes the text itself when it starts with "<" (else a resource name).
  std::string xml = "<" + std::string(reinterpret_cast<const char*>(data), size);
  std::u16string skin = platform::Utf8ToUtf16(xml);
  if (skin.empty() || skin.front() != u'<') return 0;
  DuiLib::CPaintManagerUI manager;
  Callback callback;
  TextQuery query;
  std::unique_ptr<DuiLib::CControlUI> root = DuiLib::CDialogBuilder().Create(skin, &callback, &manager, &query);
  return 0;
}
