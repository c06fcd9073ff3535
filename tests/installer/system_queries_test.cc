/*
 * Tests the installer's system queries against a machine described in JSON through WriteMachine.
 * The queries cover CPU brand and vendor code, GUID text, native architecture name, Windows
 * version, locale name, DPI awareness, and file existence. Most tests run a table of rows: each
 * row writes its machine, calls the query and compares the result, with SCOPED_TRACE naming the
 * row. The DPI rows run in child processes so every row starts without an earlier row's recorded
 * call. A last test runs the queries on the real host and checks only what must hold there.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "installer/sysutil/system.h"
#include "platform/com.h"
#include "platform/system.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/text_shape.h"

namespace {

class SystemQueriesTest : public korvane::testing::MachineTest {};

TEST_F(SystemQueriesTest, BrandTextAndVendorCode) {
  struct Case {
    const char* json;
    std::string text;
    int vendor;
  };
  // 48 characters fill the whole brand with no terminator inside. The expected text keeps all 48
  // and the vendor is 3, the code for a brand naming neither Intel nor AMD.
  const std::string full48(48, 'Z');
  // Vendor codes as these rows expect them: 1 when "intel" appears in any case, 2 for "amd" in any
  // case and anywhere (the Hygon row), 3 for any other non-empty brand, and 0 for an empty one.
  const Case cases[] = {
      {R"({"cpu_brand": "AMD Ryzen 7 5800H with Radeon Graphics"})", "AMD Ryzen 7 5800H with Radeon Graphics", 2},
      {R"({"cpu_brand": "Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz"})", "Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz", 1},
      {R"({"cpu_brand": "      Intel(R) Xeon(R) CPU"})", "      Intel(R) Xeon(R) CPU", 1},  // leading blanks stay
      {R"({"cpu_brand": "aMd EPYC and INTEL inside"})", "aMd EPYC and INTEL inside", 1},   // "intel" is searched first
      {R"({"cpu_brand": "Hygon C86 3185 AMd-compatible"})", "Hygon C86 3185 AMd-compatible", 2},
      {R"({"cpu_brand": "VIA Nano"})", "VIA Nano", 3},
      {R"({"cpu_brand": ""})", "", 0},  // no brand leaves
      {R"({"cpu_brand": "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"})", full48, 3},  // no terminator inside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    WriteMachine(c.json);
    sysutil::CpuBrand brand = sysutil::GetCpuBrand();
    EXPECT_EQ(brand.text, c.text);
    EXPECT_EQ(brand.vendor, c.vendor);
  }
}

TEST_F(SystemQueriesTest, GuidTextFormatAndZeroFallback) {
  // Upper-case text of a random (version 4, variant 10xx) GUID.
  auto is_random_guid = [](const std::string& text) {
    // Index 19 is the first character of the fourth group: 8 + 1 + 4 + 1 + 4 + 1 characters come
    // before it. It must be one of 8, 9, A or B for the variant bits 10xx.
    return korvane::testing::MatchesShape(text, "XXXXXXXX-XXXX-4XXX-XXXX-XXXXXXXXXXXX") &&
           std::string_view("89AB").find(text[19]) != std::string_view::npos;
  };
  std::string a = sysutil::NewGuidString();
  std::string b = sysutil::NewGuidString();
  EXPECT_TRUE(is_random_guid(a)) << a;
  EXPECT_TRUE(is_random_guid(b)) << b;
  // Two calls must differ, so the text is not a constant that happens to have the right shape.
  EXPECT_NE(a, b);
  // guid_fails makes GUID creation fail. The function then returns the all-zero text rather than
  // an error.
  WriteMachine(R"({"com": {"guid_fails": true}})");
  EXPECT_EQ(sysutil::NewGuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST_F(SystemQueriesTest, ArchitectureNames) {
  struct Case {
    const char* json;
    const char* name;
  };
  // Only 0, 5, 6, 9 and 12 have names; 10 and 65535 both give "Unknown". In the last row
  // GetNativeSystemInfo is listed missing, yet the expected name is still ARM64.
  const Case cases[] = {
      {R"({"arch": 0})", "x86"},
      {R"({"arch": 5})", "ARM"},
      {R"({"arch": 6})", "IA64"},
      {R"({"arch": 9})", "x64"},
      {R"({"arch": 12})", "ARM64"},
      {R"({"arch": 10})", "Unknown"},
      {R"({"arch": 65535})", "Unknown"},
      {R"({"arch": 12, "missing_exports": ["kernel32.dll!GetNativeSystemInfo"]})", "ARM64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    WriteMachine(c.json);
    EXPECT_EQ(sysutil::GetNativeArch(), c.name);
  }
}

TEST_F(SystemQueriesTest, WindowsVersionAndTheWindows10Test) {
  struct Case {
    const char* json;
    bool win10;
    const char* text;
  };
  // "{}" is the default machine, 10.0.19045. The Windows 10 test follows (major, minor) against
  // (6, 4): 6.3, 6.2 and 5.4 are false, while 6.4, 10.0 and 11.0 are true. Build 70000 is 65536 +
  // 4464, so its low 16 bits give 4464. Without RtlGetNtVersionNumbers, or without ntdll.dll at
  // all, the test is false and the text is empty.
  const Case cases[] = {
      {"{}", true, "10.0.19045"},
      {R"({"windows": {"major": 6, "minor": 3, "build": 9600}})", false, "6.3.9600"},  // Windows 8.1
      {R"({"windows": {"major": 6, "minor": 4, "build": 9841}})", true, "6.4.9841"},
      {R"({"windows": {"major": 6, "minor": 2, "build": 9200}})", false, "6.2.9200"},
      {R"({"windows": {"major": 5, "minor": 4, "build": 2600}})", false, "5.4.2600"},
      {R"({"windows": {"major": 10, "minor": 0, "build": 22631}})", true, "10.0.22631"},
      {R"({"windows": {"major": 11, "minor": 0, "build": 70000}})", true, "11.0.4464"},  // low 16 bits
      {R"({"missing_exports": ["ntdll.dll!RtlGetNtVersionNumbers"]})", false, ""},
      {R"({"missing_modules": ["ntdll.dll"]})", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    WriteMachine(c.json);
    EXPECT_EQ(sysutil::IsWin10OrLater(), c.win10);
    EXPECT_EQ(sysutil::GetOsVersion(), c.text);
  }
}

TEST_F(SystemQueriesTest, LocaleNameWithDefaultValueParts) {
  struct Case {
    const char* json;
    char16_t separator;
    const char16_t* name;
  };
  // A part the machine lacks becomes DEFAULT_VALUE on its own side of the separator, and the
  // caller's separator is used as given.
  const Case cases[] = {
      {R"({"locale": {"language": "zh", "country": "CN"}})", u'-', u"zh-CN"},
      {R"({"locale": {"language": "en", "country": "US"}})", u'_', u"en_US"},
      {R"({"locale": {"language": "zh", "country": null}})", u'-', u"zh-DEFAULT_VALUE"},
      {R"({"locale": {"language": null, "country": "CN"}})", u'-', u"DEFAULT_VALUE-CN"},
      {R"({"locale": {"language": null, "country": null}})", u'-', u"DEFAULT_VALUE-DEFAULT_VALUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    WriteMachine(c.json);
    EXPECT_EQ(sysutil::GetLocaleName(c.separator), c.name);
  }
}

TEST_F(SystemQueriesTest, DpiAwarenessFallsBackThroughTheLibraries) {
  using platform::DpiCall;
  struct Case {
    const char* json;
    bool system_aware;
    DpiCall call;
    std::intptr_t value;
  };
  // Expected fallback order: SetProcessDpiAwarenessContext records -1, or -2 when system aware.
  // Without it, shcore's call records 0 or 1. Without shcore or its export, SetProcessDPIAware is
  // used only when system aware and records 1. A row that is not system aware at that point, or
  // that also lacks SetProcessDPIAware, records kNone with 0.
  const Case cases[] = {
      {"{}", false, DpiCall::kContext, -1},
      {"{}", true, DpiCall::kContext, -2},
      {R"({"missing_exports": ["user32.dll!SetProcessDpiAwarenessContext"]})", false, DpiCall::kShcore, 0},
      {R"({"missing_exports": ["user32.dll!SetProcessDpiAwarenessContext"]})", true, DpiCall::kShcore, 1},
      {R"({"missing_exports": ["user32.dll!SetProcessDpiAwarenessContext"], "missing_modules": ["shcore.dll"]})", true,
       DpiCall::kLegacy, 1},
      {R"({"missing_exports": ["user32.dll!SetProcessDpiAwarenessContext", "shcore.dll!SetProcessDpiAwareness"]})",
       true, DpiCall::kLegacy, 1},
      {R"({"missing_exports": ["user32.dll!SetProcessDpiAwarenessContext"], "missing_modules": ["shcore.dll"]})", false,
       DpiCall::kNone, 0},
      {R"({"missing_exports": ["user32.dll!SetProcessDpiAwarenessContext", "user32.dll!SetProcessDPIAware"],
           "missing_modules": ["shcore.dll"]})",
       true, DpiCall::kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.json << " system_aware " << c.system_aware);
    // Each row starts from no record: run it in a child, which owns a fresh process record.
    EXPECT_EXIT(
        {
          WriteMachine(c.json);
          sysutil::SetDpiAwareness(c.system_aware);
          platform::DpiAwareness r = platform::LastDpiAwareness();
          bool shcore_unloaded = win::GetModuleHandleW(u"shcore.dll") == nullptr;
          std::fprintf(stderr, "call %d value %ld shcore unloaded %d\n", static_cast<int>(r.call),
                       static_cast<long>(r.value), shcore_unloaded);
          std::exit(r.call == c.call && r.value == c.value && shcore_unloaded ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(SystemQueriesTest, FileExistsForFilesAndFolders) {
  // WriteFile creates C:\Data as well, so the same call answers for a folder and for a file.
  WriteFile(HostPath(u"C:\\Data\\a.txt"), "x");
  EXPECT_TRUE(sysutil::FileExists(u"C:\\Data"));
  EXPECT_TRUE(sysutil::FileExists(u"C:\\Data\\a.txt"));
  EXPECT_FALSE(sysutil::FileExists(u"C:\\Data\\b.txt"));
}

// No description: the real host answers without failing.
TEST_F(SystemQueriesTest, RealHostAnswers) {
  sysutil::CpuBrand brand = sysutil::GetCpuBrand();
  // Vendor 0 must come exactly with an empty brand text, in both directions.
  EXPECT_EQ(brand.vendor == 0, brand.text.empty());
#if defined(__x86_64__)
  EXPECT_FALSE(brand.text.empty()) << "x86-64 processors have brand leaves";
  EXPECT_EQ(sysutil::GetNativeArch(), "x64");
#endif
  EXPECT_EQ(sysutil::GetOsVersion(), "10.0.19045");
  EXPECT_TRUE(sysutil::IsWin10OrLater());
  std::u16string locale = sysutil::GetLocaleName(u'-');
  // A found separator and no DEFAULT_VALUE mean the host supplied both the language and the
  // country.
  EXPECT_NE(locale.find(u'-'), std::u16string::npos);
  EXPECT_EQ(locale.find(u"DEFAULT_VALUE"), std::u16string::npos);
}

}  // namespace
