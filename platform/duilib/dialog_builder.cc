/*
 * Turns skin XML into a control tree. Create takes the skin either as the string itself or from a
 * resource file, parses it with pugixml, and applies the Window element's attributes and Font
 * children to the manager. It then builds the control elements in order and returns the first one
 * that builds. Builder::Build makes one control per element, applies its attributes, substitutes
 * resource text, and recurses into containers, adding each child so that Add hands down the
 * manager and parent. Unknown attributes print a warning to stderr instead of failing the build.
 */
#include "platform/duilib/dialog_builder.h"

#include <pugixml.hpp>

#include <cstdio>
#include <string>

#include "platform/duilib/button_ui.h"
#include "platform/duilib/container_ui.h"
#include "platform/duilib/edit_ui.h"
#include "platform/duilib/internal/skin_values.h"
#include "platform/duilib/label_ui.h"
#include "platform/duilib/option_ui.h"
#include "platform/duilib/progress_ui.h"
#include "platform/text.h"

namespace DuiLib {
namespace {

// The tag match is exact and case-sensitive; nullptr lets Build ask the callback.
std::unique_ptr<CControlUI> MakeControl(std::string_view tag) {
  if (tag == "Control") return std::make_unique<CControlUI>();
  if (tag == "Container") return std::make_unique<CContainerUI>();
  if (tag == "VerticalLayout") return std::make_unique<CVerticalLayoutUI>();
  if (tag == "HorizontalLayout") return std::make_unique<CHorizontalLayoutUI>();
  if (tag == "Label") return std::make_unique<CLabelUI>();
  if (tag == "Button") return std::make_unique<CButtonUI>();
  if (tag == "Option") return std::make_unique<COptionUI>();
  if (tag == "Edit") return std::make_unique<CEditUI>();
  if (tag == "Progress") return std::make_unique<CProgressUI>();
  return nullptr;
}

class Builder {
 public:
  Builder(IDialogBuilderCallback* callback, CPaintManagerUI* manager, IQueryControlText* query)
      : callback_(callback), manager_(manager), query_(query) {}

  void ApplyWindow(const pugi::xml_node& window) {
    using namespace internal;
    // Starts from the manager's current shadow, so attributes not given keep their values, and the
    // combined style is set once after the loop.
    ShadowStyle shadow = manager_->GetShadow();
    for (const pugi::xml_attribute& a : window.attributes()) {
      std::string_view name = a.name();
      std::string_view value = a.value();
      if (name == "size") {
        if (auto v = ParseSize(value)) manager_->SetInitSize(*v);
      } else if (name == "maxinfo") {
        if (auto v = ParseSize(value)) manager_->SetMaxInfo(*v);
      } else if (name == "caption") {
        if (auto v = ParseRect(value)) manager_->SetCaptionRect(*v);
      } else if (name == "transparent") {
        if (auto v = ParseBool(value)) manager_->SetTransparent(*v);
      } else if (name == "shadow") {
        if (auto v = ParseBool(value)) shadow.enabled = *v;
      } else if (name == "shadowsize") {
        if (auto v = ParseInt(value)) shadow.size = *v;
      } else if (name == "shadowposition") {
        // shadowposition is parsed as a size, and its two numbers become the shadow offset.
        if (auto v = ParseSize(value)) shadow.offset = {v->cx, v->cy};
      } else if (name == "shadowcolor") {
        if (auto v = ParseColor(value)) shadow.color = *v;
      } else {
        Warn("Window", name);
      }
    }
    manager_->SetShadow(shadow);
    for (const pugi::xml_node& font : window.children("Font")) {
      // Missing or unparsable attributes fall back to id -1, size 12 and not bold; the name is
      // passed on as converted, which may be empty.
      int id = ParseInt(font.attribute("id").value()).value_or(-1);
      int size = ParseInt(font.attribute("size").value()).value_or(12);
      bool bold = ParseBool(font.attribute("bold").value()).value_or(false);
      manager_->AddFont(id, platform::Utf8ToUtf16(font.attribute("name").value()), size, bold);
    }
  }

  std::unique_ptr<CControlUI> Build(const pugi::xml_node& node) {
    // Built-in tags take precedence over the callback.
    std::unique_ptr<CControlUI> control = MakeControl(node.name());
    if (!control && callback_ != nullptr)
      control = callback_->CreateControl(platform::Utf8ToUtf16(node.name()));
    if (!control) return nullptr;
    // The manager is set before the attributes, so setters that call Invalidate or NeedUpdate
    // reach it. The parent stays null until Add sets it.
    control->SetManager(manager_, nullptr);
    for (const pugi::xml_attribute& a : node.attributes())
      if (!control->SetAttribute(a.name(), a.value())) Warn(node.name(), a.name());
    // Runs after all attributes, so the text attribute is the key passed to the query whatever its
    // order relative to resourcetext. When the query gives no answer, the text stays as written.
    if (control->IsResourceText() && query_ != nullptr) {
      if (auto text = query_->QueryControlText(control->GetText(), control->GetClass()))
        control->SetText(*text);
    }
    // Non-container controls ignore their child elements. In containers, non-element nodes are
    // skipped, and children that fail to build are dropped together with their subtree.
    if (auto* container = dynamic_cast<CContainerUI*>(control.get())) {
      for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        if (auto built = Build(child)) container->Add(std::move(built));
      }
    }
    return control;
  }

 private:
  static void Warn(std::string_view element, std::string_view attribute) {
    std::fprintf(stderr, "window kit: skin element %.*s has no attribute %.*s\n",
                 static_cast<int>(element.size()), element.data(),
                 static_cast<int>(attribute.size()), attribute.data());
  }

  IDialogBuilderCallback* callback_;
  CPaintManagerUI* manager_;
  IQueryControlText* query_;
};

}  // namespace

std::unique_ptr<CControlUI> CDialogBuilder::Create(std::u16string_view skin,
                                                   IDialogBuilderCallback* callback,
                                                   CPaintManagerUI* manager,
                                                   IQueryControlText* text_query) {
  if (manager == nullptr) return nullptr;
  std::string xml;
  // A leading '<' marks inline XML; an empty skin goes to the resource loader.
  if (!skin.empty() && skin.front() == u'<') {
    xml = platform::Utf16ToUtf8(skin);
  } else {
    auto bytes = CPaintManagerUI::LoadResourceFile(skin);
    if (!bytes) return nullptr;
    xml.assign(bytes->begin(), bytes->end());
  }
  pugi::xml_document doc;
  // Resource bytes are parsed as UTF-8 whatever they hold.
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8))
    return nullptr;
  pugi::xml_node window = doc.child("Window");
  if (!window) return nullptr;
  Builder builder(callback, manager, text_query);
  builder.ApplyWindow(window);
  for (const pugi::xml_node& node : window.children()) {
    // ApplyWindow has already handled the Font elements. Elements that fail to build are skipped,
    // and the first control built becomes the only root, so later siblings are never built.
    if (node.type() != pugi::node_element || std::string_view(node.name()) == "Font") continue;
    if (auto root = builder.Build(node)) return root;
  }
  return nullptr;
}

}  // namespace DuiLib
