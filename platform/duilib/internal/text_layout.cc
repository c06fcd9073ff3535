/*
 * Splits text at "\n", dropping a "\r" before it, and wraps each paragraph greedily: characters
 * are added one at a time and the whole candidate line is measured. Each paragraph gives at least
 * one line, so "a\n" yields "a" and an empty line.
 */
#include "platform/duilib/internal/text_layout.h"

namespace DuiLib::internal {
namespace {

bool IsWordChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'\'' || c == u'-';
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

void WrapParagraph(std::u16string_view text, int max_width, const MeasureFn& measure,
                   std::vector<std::u16string>& out) {
  std::u16string line;
  std::size_t i = 0;
  while (i < text.size()) {
    // One character, kept whole when it is a surrogate pair.
    std::size_t len = (IsHighSurrogate(text[i]) && i + 1 < text.size()) ? 2 : 1;
    std::u16string_view ch = text.substr(i, len);
    // Blanks are skipped at the start of a wrapped line, but not on the paragraph's first line,
    // where out is still empty.
    if (line.empty() && ch == u" " && !out.empty()) {
      i += len;
      continue;
    }
    std::u16string candidate = line + std::u16string(ch);
    // The first character of a line is always taken, even if wider than max_width.
    if (line.empty() || measure(candidate) <= max_width) {
      line = std::move(candidate);
      i += len;
      continue;
    }
    // With measure counting characters and max_width 5, "ab cdef" fails at "ab cde"; "cd" moves
    // down, "ab" is emitted, and "e" is retried without advancing, giving "ab" and "cdef".
    if (IsWordChar(ch[0]) && IsWordChar(line.back())) {
      // Move the unfinished word to the next line when something stands before it.
      std::size_t start = line.size();
      while (start > 0 && IsWordChar(line[start - 1])) --start;
      if (start > 0) {
        std::u16string rest = line.substr(start);
        line.resize(start);
        while (!line.empty() && line.back() == u' ') line.pop_back();
        out.push_back(std::move(line));
        line = std::move(rest);
        continue;
      }
    }
    while (line.size() > 1 && line.back() == u' ') line.pop_back();
    out.push_back(std::move(line));
    line.clear();
  }
  out.push_back(std::move(line));
}

}  // namespace

std::vector<std::u16string> WrapText(std::u16string_view text, int max_width,
                                     const MeasureFn& measure) {
  std::vector<std::u16string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find(u'\n', start);
    std::u16string_view para =
        text.substr(start, nl == std::u16string_view::npos ? std::u16string_view::npos : nl - start);
    if (!para.empty() && para.back() == u'\r') para.remove_suffix(1);
    std::vector<std::u16string> lines;
    WrapParagraph(para, max_width, measure, lines);
    out.insert(out.end(), lines.begin(), lines.end());
    if (nl == std::u16string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace DuiLib::internal
