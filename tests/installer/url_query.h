// File: tests/installer/url_query.h
//
// Reads the query of an address the installer built: "key=value" pairs split on "&", each
// value percent-decoded, as pairs in order or as a map. Empty when a pair has no "=", an
// escape is bad or (for the map) a key repeats.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::testing {

inline std::optional<std::string> PercentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;  // the installer writes upper-case digits only
    };
    int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The query's pairs in the order the address gives them.
inline std::optional<std::vector<std::pair<std::string, std::string>>> QueryPairsOf(const std::string& url) {
  std::size_t start = url.find('?');
  if (start == std::string::npos) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string rest = url.substr(start + 1);
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string pair = rest.substr(0, amp);
    rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
    std::size_t eq = pair.find('=');
    if (eq == std::string::npos) return std::nullopt;
    auto value = PercentDecode(pair.substr(eq + 1));
    if (!value) return std::nullopt;
    pairs.emplace_back(pair.substr(0, eq), *value);
  }
  return pairs;
}

// The keys of the query in their order (empty when the query cannot be read).
inline std::vector<std::string> QueryKeysOf(const std::string& url) {
  std::vector<std::string> keys;
  if (auto pairs = QueryPairsOf(url)) {
    for (const auto& pair : *pairs) keys.push_back(pair.first);
  }
  return keys;
}

inline std::optional<std::map<std::string, std::string>> QueryOf(const std::string& url) {
  auto pairs = QueryPairsOf(url);
  if (!pairs) return std::nullopt;
  std::map<std::string, std::string> query;
  for (auto& [key, value] : *pairs) {
    if (!query.emplace(key, std::move(value)).second) return std::nullopt;
  }
  return query;
}

}  // namespace korvane::testing
