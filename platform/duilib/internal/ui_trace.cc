/*
 * Writes the machine's UI trace lines and screenshots for the kit's windows. Shown opens an entry
 * per window handle only when tracing or screenshots are on, so with both off seen_ stays empty
 * and Check and Closing return at once. Check and Closing call Record, which lays the window out,
 * walks its named controls into a JSON snapshot and compares that snapshot's text with the last
 * one kept for the window. Only a forced or changed snapshot is written, and a screenshot follows
 * only when the page changed.
 */
#include "platform/duilib/internal/ui_trace.h"

#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/duilib/container_ui.h"
#include "platform/duilib/internal/window_host.h"
#include "platform/duilib/option_ui.h"
#include "platform/duilib/paint_manager_ui.h"
#include "platform/duilib/progress_ui.h"
#include "platform/duilib/window_impl_base.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace DuiLib::internal {
namespace {

using Json = nlohmann::ordered_json;

// Edges become position and size: {10, 20, 110, 70} gives [10, 20, 100, 50].
Json Rect(const win::RECT& r) {
  return Json::array({r.left, r.top, r.right - r.left, r.bottom - r.top});
}

// Depth-first, each control before its children, so entries come in document order. Unnamed
// containers are still walked. `shown` gets a name when the control's own IsShown is true,
// whatever its parents say.
void AddNamed(CControlUI& control, Json& out, std::set<std::u16string>& shown) {
  if (!control.GetName().empty()) {
    Json entry;
    entry["name"] = platform::Utf16ToUtf8(control.GetName());
    entry["kind"] = platform::Utf16ToUtf8(control.GetClass());
    entry["rect"] = Rect(control.GetPos());
    entry["shown"] = control.IsShown();
    entry["enabled"] = control.IsEnabled();
    auto* option = dynamic_cast<COptionUI*>(&control);
    // Non-options get null, so every entry has the same keys.
    entry["selected"] = option != nullptr ? Json(option->IsSelected()) : Json(nullptr);
    entry["text"] = platform::Utf16ToUtf8(control.GetText());
    auto* progress = dynamic_cast<CProgressUI*>(&control);
    entry["value"] = progress != nullptr ? Json(progress->GetValue()) : Json(nullptr);
    out.push_back(std::move(entry));
    if (control.IsShown()) shown.insert(control.GetName());
  }
  if (auto* container = dynamic_cast<CContainerUI*>(&control)) {
    for (int i = 0; i < container->GetCount(); ++i)
      if (CControlUI* child = container->GetItemAt(i)) AddNamed(*child, out, shown);
  }
}

// Keeps a class name usable as part of a file name.
std::string FileSafe(std::string name) {
  for (char& c : name)
    if (c == '/' || c == '\\' || c == '\0' || c == ':') c = '_';
  return name.empty() ? std::string("window") : name;
}

}  // namespace

UiTrace& UiTrace::Get() {
  static UiTrace trace;
  return trace;
}

void UiTrace::Shown(WindowHost& host) {
  const platform::Machine& machine = platform::Machine::Get();
  if (!machine.UiTrace() && !machine.UiScreenshots()) return;
  // The class name is taken now because at Closing the window object may be partly gone. The empty
  // state and the set show_due make the next check write "show".
  seen_[host.hwnd()] = Seen{platform::Utf16ToUtf8(host.window().GetWindowClassName()), {}, {}, true};
}

void UiTrace::Closing(WindowHost& host) {
  auto it = seen_.find(host.hwnd());
  if (it == seen_.end()) return;
  // A window closed before any check passed it still gets its "show" line, then "close".
  if (it->second.show_due) Record(host, it->second, "show", true);
  Record(host, it->second, "close", true);
  seen_.erase(it);
}

void UiTrace::Check(const std::vector<WindowHost*>& hosts) {
  if (seen_.empty()) return;
  for (WindowHost* host : hosts) {
    auto it = seen_.find(host->hwnd());
    // A hidden or still-placing window keeps show_due set, so its "show" comes at the first check
    // it passes.
    if (it == seen_.end() || !host->visible() || host->placing()) continue;
    Seen& seen = it->second;
    // A "show" is forced, so it is written even when its state matches what is kept.
    Record(*host, seen, seen.show_due ? "show" : "change", seen.show_due);
    seen.show_due = false;
  }
}

void UiTrace::Record(WindowHost& host, Seen& seen, const char* event, bool force) {
  CPaintManagerUI& pm = host.paint_manager();
  // Lays the window out first, so the rectangles read below are current.
  pm.UpdateLayout();
  Json controls = Json::array();
  std::set<std::u16string> shown;
  if (CControlUI* root = pm.GetRoot()) AddNamed(*root, controls, shown);
  Json rect = Rect(host.rect());
  // The pointer as the window last saw it: input is only acted on once it has arrived here.
  Json pointer = nullptr;
  if (auto p = host.pointer()) pointer = Json::array({p->x, p->y});
  // One compact text of rectangle, pointer and controls is the comparison key; "replace" keeps
  // invalid UTF-8 text from throwing.
  std::string state = rect.dump() + pointer.dump() + controls.dump(-1, ' ', false, Json::error_handler_t::replace);
  // An unchanged, unforced state writes neither a line nor a screenshot.
  if (!force && state == seen.state) return;

  const platform::Machine& machine = platform::Machine::Get();
  std::string_view name = seen.window;
  if (machine.UiTrace()) {
    Json line;
    line["window"] = name;
    line["event"] = event;
    line["rect"] = std::move(rect);
    line["pointer"] = std::move(pointer);
    line["controls"] = std::move(controls);
    machine.AppendLine("ui_trace.jsonl",
                       line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
  }
  // Text or value changes alone are not a page change; "close" never takes a screenshot.
  bool page_changed = std::string_view(event) == "show" ||
                      (std::string_view(event) == "change" && shown != seen.shown);
  if (auto folder = machine.UiScreenshots(); folder && page_changed) {
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    char seq[16];
    // Counted per folder from 1, so the first file is 001.
    std::snprintf(seq, sizeof seq, "%03d", ++shots_[*folder]);
    std::string path = *folder + "/" + seq + "-" + FileSafe(seen.window) + ".png";
    // Current draws first when something is invalid, so the PNG matches the state just recorded.
    if (!host.Current().SavePng(path))
      std::fprintf(stderr, "window kit: cannot save %s\n", path.c_str());
  }
  // Kept even when only screenshots are on, so later checks still compare.
  seen.state = std::move(state);
  seen.shown = std::move(shown);
}

}  // namespace DuiLib::internal
