// korvane-json-memory-bench READER SHAPE [MIB]
//
// Makes a JSON text of MIB MiB (16, the largest reply let into memory) of one shape in
// memory and reads it with one reader; prints the outcome. bench/json/run.py takes the peak
// memory of each run from /usr/bin/time.
//   READER  component-list  the install flow's reader of the component-info reply
//           bounded         platform::ParseBoundedJson, as the machine check and the trailer read
//           document        nlohmann::json::parse alone, the whole document built
//           none            only makes the text (the baseline)
//   SHAPE   open-brackets   "[" throughout
//           nested-arrays   "[[[...]]]", half "[" and half "]"
//           flat-numbers    a reply whose component list is 0, 0, 0, ...
//           empty-objects   a reply whose component list is {}, {}, {}, ...
//           unknown-keys    a reply with a component, and keys the flow does not read, "k1": 0, ...
//           components      a reply of small, valid components with names of their own
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "installer/comp_info_reply.h"
#include "platform/bounded_json.h"

namespace {

constexpr char kHead[] = R"({"code":0,"data":{"version":"1","components":[)";
constexpr char kTail[] = "]}}";
constexpr char kComponent[] = R"({"type":1,"name":"c","url":"","size":1,"md5":"","version":""})";

// `head`, then `piece(i)` for i = 0, 1, ... separated by commas, then `tail`: as many pieces
// as fit in `size` bytes. Made in place, so that the text is all the baseline holds.
template <typename Piece>
std::string Fill(const std::string& head, std::size_t size, const std::string& tail, Piece piece) {
  std::string text;
  text.reserve(size);
  text = head;
  for (std::size_t i = 0;; ++i) {
    const std::string next = (i == 0 && head.back() != '}' ? "" : ",") + piece(i);
    if (text.size() + next.size() + tail.size() > size) break;
    text += next;
  }
  text += tail;
  return text;
}

std::string Make(const std::string& shape, std::size_t size) {
  if (shape == "open-brackets") return std::string(size, '[');
  if (shape == "nested-arrays") {
    std::string text(size, ']');
    text.replace(0, size / 2, size / 2, '[');
    return text;
  }
  if (shape == "flat-numbers") return Fill(kHead, size, kTail, [](std::size_t) { return std::string("0"); });
  if (shape == "empty-objects") return Fill(kHead, size, kTail, [](std::size_t) { return std::string("{}"); });
  if (shape == "unknown-keys") {
    return Fill(std::string(kHead) + kComponent + "]}", size, "}",
                [](std::size_t i) { return "\"k" + std::to_string(i) + "\":0"; });
  }
  if (shape == "components") {
    return Fill(kHead, size, kTail, [](std::size_t i) {
      std::string c = kComponent;
      return c.replace(c.find("\"c\""), 3, "\"c" + std::to_string(i) + "\"");
    });
  }
  return {};
}

int Usage() {
  std::fprintf(stderr, "usage: korvane-json-memory-bench component-list|bounded|document|none SHAPE [MIB]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string reader = argv[1];
  const std::size_t size = (argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 16) << 20;
  const std::string text = Make(argv[2], size);
  if (text.empty()) return Usage();
  std::string outcome;
  if (reader == "component-list") {
    static const char* const kNames[] = {"taken", "json-parse-error", "json-data-error"};
    outcome = kNames[static_cast<int>(ReadCompInfoReply(text).outcome)];
  } else if (reader == "bounded") {
    try {
      outcome = platform::ParseBoundedJson(text).type_name();
    } catch (const nlohmann::json::exception&) {
      outcome = "parse error";
    }
  } else if (reader == "document") {
    nlohmann::json document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    outcome = document.is_discarded() ? "parse error" : document.type_name();
  } else if (reader == "none") {
    outcome = "-";
  } else {
    return Usage();
  }
  std::printf("%zu %s\n", text.size(), outcome.c_str());
  return 0;
}
