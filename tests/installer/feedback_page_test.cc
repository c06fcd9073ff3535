// The feedback page's address: its fixed path, each query value as the machine gives it,
// and the encoding that keeps outside text inside its own value.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "installer/feedback_page.h"
#include "installer/product_env.h"
#include "installer/sysutil/registry.h"
#include "tests/installer/registry_fixture.h"
#include "tests/installer/url_query.h"

namespace {

using korvane::testing::QueryOf;

constexpr char kPrefix[] = "https://feedback.mirovex.com/product/440012?";
// A 32-character device id whose last four characters, 9f3a, end the expected nickname.
constexpr char kDevice[] = "0123456789abcdef0123456789ab9f3a";
const std::string kNickname = "\xE9\x9A\x90\xE5\xA3\xAB";  // the fixed prefix
// The seven keys in page order. QueryKeysOf must return exactly this list, so no outside text may
// add or repeat a key.
const std::vector<std::string> kKeys = {"nickname",      "avatar",    "openid",    "clientInfo",
                                        "clientVersion", "osVersion", "customInfo"};

class FeedbackPageTest : public korvane::testing::RegistryMachineTest {
 protected:
  void SetUp() override {
    RegistryMachineTest::SetUp();
    // Each test starts from the registry fixture's machine plus the same ProductEnv setup, which
    // SetVersion relies on for RegKey.
    ProductEnv::Instance().Init(u"Korvane");
  }
  void SetVersion(int component, const std::u16string& version) {
    // Component 0 gives the first and component 1 the second field of clientVersion. Because this
    // is a void helper, a failing ASSERT returns only from the helper.
    ASSERT_TRUE(sysutil::WriteRegString(win::HKEY_LOCAL_MACHINE, ProductEnv::Instance().RegKey(component),
                                        u"Version", version));
  }
};

TEST_F(FeedbackPageTest, QueryValuesFollowTheMachineAndTheRun) {
  // clientInfo joins the CPU brand, the adapters separated by ';', and memory in whole GiB with
  // '|'. 17072495001 bytes is about 15.9 GiB and is cut to 15, while 17179869184 is exactly 16.
  // Unset versions give 1.0.0.0. customInfo joins tag, state and third part, and an empty part
  // becomes null.
  struct Case {
    const char* what;
    const char* machine;
    std::u16string main_version, store_version;  // empty: unset
    std::string device, tag, state, third;
    std::map<std::string, std::string> expected;  // only the keys checked by this case
  } cases[] = {
      {"device id's last four characters make the nickname",
       R"({"cpu_brand": "Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz", "display_adapters": ["Intel(R) UHD Graphics 630"],
           "memory_bytes": 17179869184, "windows": {"major": 10, "minor": 0, "build": 22631}})",
       u"", u"", kDevice, "korvane-install", "state-0-code-0-message-", "",
       {{"nickname", kNickname + "9f3a"},
        {"avatar", "\"https://static.mirovex.com/static/desktop/img/products/def-product-logo.png\""},
        {"openid", kDevice},
        {"clientInfo", "Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz|Intel(R) UHD Graphics 630|16"},
        {"clientVersion", "1.0.0.0|1.0.0.0"},
        {"osVersion", "windows|10.0.22631"},
        {"customInfo", "korvane-install|state-0-code-0-message-|null"}}},
      {"memory below a whole GiB is cut, not rounded (16 GB installed, 15.9 GiB usable)",
       R"({"cpu_brand": "AMD Ryzen 7 5800H", "display_adapters": ["A"], "memory_bytes": 17072495001,
           "installed_memory_kib": 16777216})",
       u"", u"", kDevice, "korvane-install", "s", "",
       {{"clientInfo", "AMD Ryzen 7 5800H|A|15"}}},
      {"duplicate adapters appear once, sorted rather than in enumeration order",
       R"({"cpu_brand": "X", "display_adapters": ["NVIDIA GeForce RTX 3060", "Intel(R) UHD Graphics", "NVIDIA GeForce RTX 3060"],
           "memory_bytes": 8589934592})",
       u"", u"", kDevice, "korvane-install", "s", "",
       {{"clientInfo", "X|Intel(R) UHD Graphics;NVIDIA GeForce RTX 3060|8"}}},
      {"no adapter and no brand leave their parts empty",
       R"({"cpu_brand": "", "display_adapters": [], "memory_bytes": 4294967296})",
       u"", u"", kDevice, "korvane-install", "s", "",
       {{"clientInfo", "||4"}}},
      {"installed versions replace the defaults",
       R"({"memory_bytes": 4294967296})", u"2.3.0.118", u"5.1.7.2", kDevice, "korvane-install",
       "state-2-code-2-message-download fail", "",
       {{"clientVersion", "2.3.0.118|5.1.7.2"},
        {"customInfo", "korvane-install|state-2-code-2-message-download fail|null"}}},
      {"each empty custom part becomes null",
       R"({"memory_bytes": 4294967296})", u"", u"", kDevice, "", "", "",
       {{"customInfo", "null|null|null"}}},
      {"a third custom part is kept",
       R"({"memory_bytes": 4294967296})", u"", u"", kDevice, "t", "s", "x",
       {{"customInfo", "t|s|x"}}},
  };
  // Each case rewrites the machine; versions are written only when the case gives one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteMachine(c.machine);
    if (!c.main_version.empty()) SetVersion(0, c.main_version);
    if (!c.store_version.empty()) SetVersion(1, c.store_version);
    // Arguments are the device id, then the three customInfo parts in order.
    std::string url = BuildFeedbackUrl(c.device, c.tag, c.state, c.third);
    ASSERT_EQ(url.rfind(kPrefix, 0), 0u) << url;
    auto query = QueryOf(url);
    ASSERT_TRUE(query.has_value()) << url;
    // The page reads its fields in this order.
    EXPECT_EQ(korvane::testing::QueryKeysOf(url), kKeys);
    // Only the keys a case lists are compared, so each case pins down the part it is about.
    for (const auto& [key, value] : c.expected) EXPECT_EQ((*query)[key], value) << key;
  }
}

// A message from the network, an adapter name and a brand text with blanks, quotes, "&",
// "=", "|" and "%" each stay inside their value, and the address has no byte a shell or a
// browser would split on.
TEST_F(FeedbackPageTest, OutsideTextCannotAddParametersOrBreakTheAddress) {
  WriteMachine(R"({"cpu_brand": "Brand \"x\" & y=1", "display_adapters": ["GPU%20 #1 ?a=b"],
                   "memory_bytes": 4294967296})");
  // A state written to look like a second openid parameter. It must come back whole inside
  // customInfo while openid stays kDevice.
  std::string state = "state-2-code-1-message-json-data-error&openid=evil \"quoted\" | 100%";
  std::string url = BuildFeedbackUrl(kDevice, "korvane-install", state, "");
  // sizeof kPrefix - 1 skips the prefix without its terminating NUL, so only the query part is
  // scanned.
  for (unsigned char c : url.substr(sizeof kPrefix - 1)) {
    // Allowed bytes are the unreserved set, '%' for escapes, and '&' and '=' as separators.
    // Blanks, quotes, '|', '#' and '?' must therefore arrive percent-encoded.
    bool plain = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%' || c == '&' || c == '=';
    EXPECT_TRUE(plain) << "byte " << static_cast<int>(c) << " in " << url;
  }
  auto query = QueryOf(url);
  ASSERT_TRUE(query.has_value()) << url;
  EXPECT_EQ(korvane::testing::QueryKeysOf(url), kKeys);
  EXPECT_EQ((*query)["openid"], kDevice);
  EXPECT_EQ((*query)["customInfo"], "korvane-install|" + state + "|null");
  EXPECT_EQ((*query)["clientInfo"], "Brand \"x\" & y=1|GPU%20 #1 ?a=b|4");
}

}  // namespace
