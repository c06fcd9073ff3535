// The component-info reply as the flow reads it: which replies are not JSON, which are JSON
// of another shape, and what a taken one gives - with the last of two equal keys counting,
// as in a parsed document, and nesting bounded.
#include "installer/comp_info_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/bounded_json.h"
#include "tests/support/json_nesting.h"

namespace {

using Outcome = CompInfoReply::Outcome;
using korvane::testing::Nested;

// The two complete components each have their own name and version. Some cases drop the closing
// brace with substr(0, size() - 1) so that more keys can be added inside the element.
const std::string kStore = R"({"type": 1, "name": "Store", "url": "u", "size": 10, "md5": "m", "version": "1"})";
const std::string kBox = R"({"type": 2, "name": "Box", "url": "v", "size": 5, "md5": "n", "version": "2"})";

// Wraps a components value in a reply with code 0 and version "3.1". The extra text goes after the
// data object's closing brace, so it adds top-level keys. For example, Reply("[]") gives {"code":
// 0, "data": {"version": "3.1", "components": []}}.
std::string Reply(const std::string& components, const std::string& extra = "") {
  return R"({"code": 0, "data": {"version": "3.1", "components": )" + components + "}" + extra + "}";
}

TEST(CompInfoReply, EachReplyIsTakenOrRefusedAsTheFlowReadsIt) {
  struct Case {
    const char* name;
    std::string body;
    Outcome outcome;
    // Only the "3.1" or "4.0" of a reply whose data object was read. It is still expected on
    // kDataError when only the list is refused, such as "no components".
    std::optional<std::string> version;  // taken before the list is looked at
    // Empty for every refused case, even when a valid component follows or precedes the refused
    // one. A refusal leaves components empty rather than partly filled.
    std::vector<std::string> names;      // of a taken reply
  };
  // The depth cases are built from the shared limit, so they still test the edge if the limit
  // changes.
  const std::size_t bound = platform::kMaxJsonDepth;
  // Depth is counted from the reply object. The top-level "x" value with Nested(bound - 1) should
  // land on the bound. Inside an element, the reply, data, components array and element already
  // take four levels, so Nested(bound - 3) goes one level past it. The 16u << 20 case is
  // 16,777,216 unclosed brackets. The 8u << 20 case is balanced but 8,388,608 levels deep. Both
  // must end as kParseError.
  const Case cases[] = {
      {"two components", Reply("[" + kStore + ", " + kBox + "]"), Outcome::kTaken, "3.1", {"Store", "Box"}},
      // Nesting: the reply itself is the first level.
      {"nested to the bound", Reply("[" + kStore + "]", R"(, "x": )" + Nested(bound - 1).dump()), Outcome::kTaken, "3.1",
       {"Store"}},
      {"nested past the bound", Reply("[" + kStore + "]", R"(, "x": )" + Nested(bound).dump()), Outcome::kParseError, {}, {}},
      {"past the bound inside an element", Reply("[" + kStore.substr(0, kStore.size() - 1) + R"(, "x": )" +
                                                 Nested(bound - 3).dump() + "}]"),
       Outcome::kParseError, {}, {}},
      {"16 MiB of open brackets", std::string(16u << 20, '['), Outcome::kParseError, {}, {}},
      {"8 M nested arrays", std::string(8u << 20, '[') + std::string(8u << 20, ']'), Outcome::kParseError, {}, {}},
      // A text that is not JSON is a parse error, whatever its shape up to there.
      {"wrong code, then not JSON", R"({"code": 1, "data": 5} x)", Outcome::kParseError, {}, {}},
      {"refused element, then cut off", Reply("[1, " + kStore + "]").substr(0, 60), Outcome::kParseError, {}, {}},
      // The shape.
      {"not an object", "[" + kStore + "]", Outcome::kDataError, {}, {}},
      {"a number", "0", Outcome::kDataError, {}, {}},
      {"no code", R"({"data": {"version": "3.1", "components": [)" + kStore + "]}}", Outcome::kDataError, {}, {}},
      {"code as text", R"({"code": "0", "data": {"version": "3.1", "components": [)" + kStore + "]}}",
       Outcome::kDataError, {}, {}},
      {"code as an array", R"({"code": [0], "data": {"version": "3.1", "components": [)" + kStore + "]}}",
       Outcome::kDataError, {}, {}},
      {"code as a floating zero", R"({"code": -0.0, "data": {"version": "3.1", "components": [)" + kStore + "]}}",
       Outcome::kTaken, "3.1", {"Store"}},
      {"version an object", R"({"code": 0, "data": {"version": {}, "components": [)" + kStore + "]}}",
       Outcome::kDataError, {}, {}},
      {"data an array", R"({"code": 0, "data": [{"version": "3.1"}]})", Outcome::kDataError, {}, {}},
      {"no components", Reply("[]"), Outcome::kDataError, "3.1", {}},
      {"components an object", Reply("{}"), Outcome::kDataError, "3.1", {}},
      {"element not an object", Reply("[" + kStore + ", [1]]"), Outcome::kDataError, "3.1", {}},
      {"elements after a refused one", Reply("[{}, " + kStore + "]"), Outcome::kDataError, "3.1", {}},
      {"type an array", Reply(R"([{"type": [], "name": "a", "url": "", "size": 1, "md5": "", "version": ""}])"),
       Outcome::kDataError, "3.1", {}},
      {"size a boolean", Reply(R"([{"type": 1, "name": "a", "url": "", "size": true, "md5": "", "version": ""}])"),
       Outcome::kDataError, "3.1", {}},
      {"a repeated name", Reply("[" + kStore + ", " + kStore + "]"), Outcome::kDataError, "3.1", {}},
      {"places the flow does not read", R"({"x": {"code": 1, "data": 2}, "code": 0, "data": {"y": {"components": 3},
         "version": "3.1", "components": [)" + kStore.substr(0, kStore.size() - 1) + R"(, "z": [{"name": 7}]}]}})",
       Outcome::kTaken, "3.1", {"Store"}},
      // A key given again counts with its last value, as in a parsed document.
      {"code again", R"({"code": 0, "code": 1, "data": {"version": "3.1", "components": [)" + kStore + "]}}",
       Outcome::kDataError, {}, {}},
      {"code again, now 0", R"({"code": 1, "data": {"version": "3.1", "components": [)" + kStore + R"(]}, "code": 0})",
       Outcome::kTaken, "3.1", {"Store"}},
      {"data again", R"({"code": 0, "data": {"version": "3.1", "components": [)" + kStore +
                         R"(]}, "data": {"version": "4.0", "components": [)" + kBox + "]}}",
       Outcome::kTaken, "4.0", {"Box"}},
      {"data again, without a list", R"({"code": 0, "data": {"version": "3.1", "components": [)" + kStore +
                                         R"(]}, "data": {"version": "4.0"}})",
       Outcome::kDataError, "4.0", {}},
      {"components again", Reply("[1], \"components\": [" + kBox + "]"), Outcome::kTaken, "3.1", {"Box"}},
      {"name again", Reply(R"([{"type": 1, "name": "a\\b", "url": "", "size": 1, "md5": "", "version": "",
                                "name": "Fine"}])"),
       Outcome::kTaken, "3.1", {"Fine"}},
  };
  // Each case is checked on outcome, version and names together. A case that fails one of them
  // reports all three mismatches.
  for (const Case& c : cases) {
    // Tags every failure below with the case name, because the cases share one loop.
    SCOPED_TRACE(c.name);
    CompInfoReply reply = ReadCompInfoReply(c.body);
    EXPECT_EQ(reply.outcome, c.outcome);
    // Compares optionals, so a reply with a version where the case expects none fails, and so does
    // the reverse.
    EXPECT_EQ(reply.version, c.version);
    std::vector<std::string> names;
    // Collecting names in list order makes the expectation check order as well as membership.
    for (const Install::CompStruct& comp : reply.components) names.push_back(comp.name);
    EXPECT_EQ(names, c.names);
  }
}

// Checks how each field is converted, beyond the names checked above, including numbers of other
// kinds in integer fields.
TEST(CompInfoReply, ComponentsKeepTheirFieldsAndOrder) {
  // The "unknown" key must be ignored. Type 2.9 should read as 2 and true as 1. Size 1e3 should
  // read as 1000, and 18446744073709551615 should be kept exactly as UINT64_MAX.
  CompInfoReply reply = ReadCompInfoReply(Reply(
      R"([{"type": 2.9, "name": "Box", "url": "https://x/b.7z", "size": 1e3, "md5": "AB", "version": "v1",
           "unknown": {"a": [1, 2]}},
          {"type": true, "name": "Store", "url": "https://x/s.7z", "size": 18446744073709551615, "md5": "cd",
           "version": "v2"}])"));
  // ASSERT stops the test before components[0] and [1] are indexed on a refused or short reply.
  ASSERT_EQ(reply.outcome, Outcome::kTaken);
  ASSERT_EQ(reply.components.size(), 2u);
  const Install::CompStruct& box = reply.components[0];
  EXPECT_EQ(box.type, 2);
  EXPECT_EQ(box.name, "Box");
  EXPECT_EQ(box.url, "https://x/b.7z");
  EXPECT_EQ(box.size, 1000u);
  EXPECT_EQ(box.md5, "AB");
  EXPECT_EQ(box.version, "v1");
  EXPECT_EQ(reply.components[1].type, 1);
  EXPECT_EQ(reply.components[1].size, UINT64_MAX);
  // 1000 + 18446744073709551615 taken mod 2^64 is 999.
  EXPECT_EQ(reply.total, 999u);  // the sum wraps as the flow's unsigned total does
}

}  // namespace
