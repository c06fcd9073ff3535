// The shell's pure rules; see platform/internal/shell_rules.h.
#include <nlohmann/json.hpp>

#include "platform/internal/shell_rules.h"
#include "platform/text.h"

namespace platform::internal {
namespace {

bool Blank(char16_t c) { return c == u' ' || c == u'\t'; }


nlohmann::json Text(const std::optional<std::u16string>& text) {
  if (!text) return nullptr;
  return Utf16ToUtf8(*text);
}

}  // namespace

// Runs of blanks or tabs separate arguments outside quotes. Backslashes count only before a quote:
// 2n or 2n+1 of them give n backslashes, and the odd one makes the quote literal. Each unescaped
// quote toggles quoting. For example, the text "a b" c gives the two arguments a b and c.
std::vector<std::u16string> SplitArguments(std::u16string_view s) {
  std::vector<std::u16string> out;
  size_t i = 0;
  const size_t n = s.size();
  for (;;) {
    while (i < n && Blank(s[i])) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    for (;;) {
      size_t backslashes = 0;
      while (i < n && s[i] == u'\\') {
        ++backslashes;
        ++i;
      }
      if (i < n && s[i] == u'"') {
        arg.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1) {
          arg.push_back(u'"');
          ++i;
        } else if (quoted && i + 1 < n && s[i + 1] == u'"') {
          arg.push_back(u'"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      // Backslashes not followed by a quote are kept as they are.
      arg.append(backslashes, u'\\');
      // The end of the text or an unquoted blank ends the argument, so an empty quoted pair still
      // yields an empty argument.
      if (i >= n || (!quoted && Blank(s[i]))) break;
      arg.push_back(s[i++]);
    }
    out.push_back(std::move(arg));
  }
  return out;
}

bool IsOpenVerb(const char16_t* verb) {
  // A null or empty verb counts as open; any other verb is compared ignoring ASCII case.
  if (verb == nullptr || *verb == u'\0') return true;
  return AsciiEqualNoCase(verb, u"open");
}

bool IsUrl(std::u16string_view file) {
  size_t colon = file.find(u':');
  // At least two characters must come before the colon, so a drive such as C: is never taken for a
  // URL.
  if (colon == std::u16string_view::npos || colon < 2) return false;
  auto alpha = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  if (!alpha(file[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    char16_t c = file[i];
    if (!alpha(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') return false;
  }
  return true;
}

bool HasProgramExtension(std::u16string_view file) {
  if (file.size() < 4) return false;
  std::u16string_view ext = file.substr(file.size() - 4);
  for (std::u16string_view known : {u".exe", u".com", u".bat", u".cmd"}) {
    if (AsciiEqualNoCase(ext, known)) return true;
  }
  return false;
}

std::u16string ResolveAgainst(std::u16string_view file, std::u16string_view directory) {
  // A drive letter (second character ':') or a leading slash or backslash means the file is used
  // as given. Otherwise it is joined to the directory with one backslash, so setup.exe against
  // D:\kit gives D:\kit\setup.exe.
  bool has_drive = file.size() >= 2 && file[1] == u':';
  bool rooted = !file.empty() && (file[0] == u'\\' || file[0] == u'/');
  if (has_drive || rooted || directory.empty()) return std::u16string(file);
  std::u16string out(directory);
  if (out.back() != u'\\' && out.back() != u'/') out.push_back(u'\\');
  out.append(file);
  return out;
}

std::string LaunchRecordLine(const LaunchRecord& r) {
  nlohmann::json j = nlohmann::json::object();
  j["verb"] = Text(r.verb);
  j["file"] = Utf16ToUtf8(r.file);
  j["parameters"] = Text(r.parameters);
  j["directory"] = Text(r.directory);
  j["wait"] = r.wait;
  if (r.kind) {
    switch (*r.kind) {
      case LaunchKind::kProgram: j["kind"] = "program"; break;
      case LaunchKind::kUrl: j["kind"] = "url"; break;
      case LaunchKind::kDocument: j["kind"] = "document"; break;
    }
  }
  // At most one of error, pid or xdg_open is written, in that order of preference; uid is added
  // only on success.
  if (r.error != win::ERROR_SUCCESS) {
    j["error"] = r.error;
  } else if (r.pid) {
    j["pid"] = *r.pid;
  } else if (r.xdg_open) {
    j["xdg_open"] = *r.xdg_open;
  }
  if (r.error == win::ERROR_SUCCESS && r.uid) j["uid"] = *r.uid;
  // Compact output; invalid UTF-8 is replaced instead of throwing, and the newline ends the line
  // of the record.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace platform::internal
