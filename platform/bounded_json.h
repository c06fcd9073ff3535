// File: platform/bounded_json.h
//
// The one bound on the nesting of JSON that the programs take from outside: a service's
// reply, the stamped trailer, the downloader's index file, the machine's description. Their
// size is capped where they are read; nesting needs a cap of its own, because a parser keeps
// state for every level still open, so 16 MiB of "[" would cost many times its size. Not a Windows interface: it lives
// here, the one library below every subsystem, so that all of them share it.
//
// Pure functions of their input; any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// The deepest nesting accepted. The documents read nest at most 4 levels (the component
// list); the rest is room for fields that readers ignore.
inline constexpr std::size_t kMaxJsonDepth = 512;

// nlohmann's SAX parse of `text` into `sax`, stopped at the first object or array that opens
// level kMaxJsonDepth + 1: `sax` then gets a parse_error (id 101, "nested deeper than 512
// levels") and the result is false. Otherwise exactly json::sax_parse.
bool SaxParseBounded(std::string_view text, nlohmann::json_sax<nlohmann::json>* sax);

// json::parse(text): throws its parse_error for a text that is not JSON, and also for a text
// nested deeper than kMaxJsonDepth, found before any value is built.
nlohmann::json ParseBoundedJson(std::string_view text);

}  // namespace platform
