/*
 * Tests how the Windows-style system calls in win:: answer from the machine description a test
 * writes with WriteMachine, and from the real host when no description is written. Each test
 * writes a JSON description, then calls the functions for CPU identification, version numbers,
 * library loading, locale, memory, architecture and processor count. It compares the values they
 * return and the last error they set. Table-driven cases run under SCOPED_TRACE, so a failing
 * expectation names its JSON or input. Each check reads the description written just before it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com.h"
#include "platform/internal/system_host.h"
#include "platform/resource.h"
#include "platform/system.h"
#include "tests/support/machine_fixture.h"

namespace {

using win::DWORD;

// Fixture that adds two helpers to MachineTest. Brand reads the processor brand text through
// CpuId, and Narrow turns char16_t text into a std::string for comparisons and trace messages.
class SystemTest : public korvane::testing::MachineTest {
 protected:
  // Reads leaves 0x80000002 to 0x80000004 in order. Each leaf fills four 32-bit registers, which
  // is 16 bytes, copied to offsets 0, 16 and 32. The result is always exactly 48 bytes, NULs
  // included.
  static std::string Brand() {
    char area[49] = {};
    int regs[4];
    for (int i = 0; i < 3; ++i) {
      win::CpuId(regs, static_cast<int>(0x80000002u + static_cast<unsigned>(i)));
      std::memcpy(area + 16 * i, regs, 16);
    }
    // Building the string with an explicit length keeps the trailing NULs, so the cases can check
    // the padding as well as the text.
    return std::string(area, 48);
  }
  // Keeps only the low byte of each code unit, so the result matches the input only for ASCII. It
  // stops at the first zero unit.
  static std::string Narrow(const char16_t* s) {
    std::string out;
    for (; *s != 0; ++s) out.push_back(static_cast<char>(*s));
    return out;
  }
};

// A brand shorter than 48 bytes is padded with NULs: 'AMD Ryzen 7' is 11 bytes followed by 37
// NULs. An empty brand gives 48 NULs, and a 60-character brand is cut to its first 48.
TEST_F(SystemTest, CpuBrandLeavesFromTheDescription) {
  struct Case {
    const char* json;
    std::string area;  // the 48 bytes of the three leaves
  };
  const std::string long_brand(60, 'X');
  const Case cases[] = {
      {R"({"cpu_brand": "AMD Ryzen 7"})", std::string("AMD Ryzen 7") + std::string(37, '\0')},
      {R"({"cpu_brand": ""})", std::string(48, '\0')},
      {R"({"cpu_brand": "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"})", std::string(48, 'X')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    WriteMachine(c.json);
    EXPECT_EQ(Brand(), c.area);
  }
  int regs[4];
  WriteMachine(R"({"cpu_brand": ""})");
  // Leaf 0x80000000 reports the highest extended leaf in regs[0]. That value is below 0x80000002
  // when the brand is empty, so no brand leaves exist, and at least 0x80000004 once any brand is
  // set.
  win::CpuId(regs, static_cast<int>(0x80000000u));
  EXPECT_LT(static_cast<unsigned>(regs[0]), 0x80000002u) << "no brand leaves";
  WriteMachine(R"({"cpu_brand": "A"})");
  win::CpuId(regs, static_cast<int>(0x80000000u));
  EXPECT_GE(static_cast<unsigned>(regs[0]), 0x80000004u);
}

// The '{}' case shows the defaults, 10.0.19045, and a description with only a build keeps the
// default major and minor. RtlGetNtVersionNumbers returns the build with the top four bits set, so
// 9600 comes back as 0xF0002580, while GetVersionExW reports the plain build.
TEST_F(SystemTest, VersionNumbersCarryTheBuildFlags) {
  using VersionFn = void (*)(DWORD*, DWORD*, DWORD*);
  struct Case {
    const char* json;
    DWORD major, minor, build;
  };
  const Case cases[] = {
      {"{}", 10, 0, 19045},
      {R"({"windows": {"major": 6, "minor": 3, "build": 9600}})", 6, 3, 9600},
      {R"({"windows": {"build": 22631}})", 10, 0, 22631},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    WriteMachine(c.json);
    win::HMODULE ntdll = win::LoadLibraryW(u"ntdll.dll");
    ASSERT_NE(ntdll, nullptr);
    // RtlGetNtVersionNumbers is reached only through GetProcAddress and is called through the
    // three-pointer VersionFn signature. The library is freed again each round, and FreeLibrary
    // must succeed for the handle LoadLibraryW gave.
    auto get = reinterpret_cast<VersionFn>(win::GetProcAddress(ntdll, "RtlGetNtVersionNumbers"));
    ASSERT_NE(get, nullptr);
    DWORD major = 0, minor = 0, build = 0;
    get(&major, &minor, &build);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(build, c.build | 0xF0000000u);
    EXPECT_TRUE(win::FreeLibrary(ntdll));

    win::OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(win::GetVersionExW(&info));
    EXPECT_EQ(info.dwMajorVersion, c.major);
    EXPECT_EQ(info.dwBuildNumber, c.build);
    EXPECT_EQ(info.dwPlatformId, win::VER_PLATFORM_WIN32_NT);
  }
  // A dwOSVersionInfoSize of 20 is smaller than the structure, so GetVersionExW fails with
  // ERROR_INSUFFICIENT_BUFFER.
  win::OSVERSIONINFOW small{};
  small.dwOSVersionInfoSize = 20;
  EXPECT_FALSE(win::GetVersionExW(&small));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
}

// Module names in the missing lists match in any case, so 'NetApi32.DLL' hides netapi32.dll and
// 'NTDLL.dll!...' hides an export of ntdll.dll.
TEST_F(SystemTest, SystemLibrariesByNameAndWhatTheMachineLacks) {
  WriteMachine(R"({"missing_modules": ["NetApi32.DLL"],
                   "missing_exports": ["NTDLL.dll!RtlGetNtVersionNumbers", "user32.dll!setprocessdpiaware"]})");
  struct Case {
    const char16_t* file;
    DWORD error;  // 0: loads
  };
  // These succeed: bare names, names without .dll, and full paths under C:\Windows\System32
  // written with either slash and in any letter case. The same file under another drive or another
  // folder is not found, nor is a name with no system module behind it.
  const Case cases[] = {
      {u"kernel32.dll", 0},
      {u"KERNEL32", 0},
      {u"C:\\Windows\\System32\\iphlpapi.dll", 0},
      {u"c:/windows/system32/Shcore.dll", 0},
      {u"D:\\Windows\\System32\\iphlpapi.dll", win::ERROR_MOD_NOT_FOUND},
      {u"C:\\Temp\\ntdll.dll", win::ERROR_MOD_NOT_FOUND},
      {u"netapi32.dll", win::ERROR_MOD_NOT_FOUND},
      {u"7za.dll", win::ERROR_MOD_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.file));
    win::HMODULE m = win::LoadLibraryW(c.file);
    if (c.error == 0) {
      EXPECT_NE(m, nullptr);
      EXPECT_TRUE(win::FreeLibrary(m));
    } else {
      EXPECT_EQ(m, nullptr);
      EXPECT_EQ(win::GetLastError(), c.error);
    }
  }

  struct Export {
    const char16_t* module;
    const char* name;
    bool found;
  };
  // Export names are matched exactly: GetNativeSystemInfo resolves but its lower-case spelling
  // does not. Likewise 'setprocessdpiaware' in the missing list does not hide SetProcessDPIAware.
  // CreateWindowExW is not found in user32 here although it is not listed as missing.
  const Export exports[] = {
      {u"ntdll.dll", "RtlGetNtVersionNumbers", false},
      {u"kernel32.dll", "GetNativeSystemInfo", true},
      {u"kernel32.dll", "getnativesysteminfo", false},
      {u"user32.dll", "SetProcessDpiAwarenessContext", true},
      {u"user32.dll", "SetProcessDPIAware", true},  // the listed name differs in case
      {u"user32.dll", "CreateWindowExW", false},
  };
  for (const Export& e : exports) {
    SCOPED_TRACE(e.name);
    win::HMODULE m = win::GetModuleHandleW(e.module);
    ASSERT_NE(m, nullptr);
    // The last error is cleared first, so a failed lookup is shown to set ERROR_PROC_NOT_FOUND
    // itself rather than leave an older error.
    win::SetLastError(0);
    win::FARPROC f = win::GetProcAddress(m, e.name);
    EXPECT_EQ(f != nullptr, e.found);
    if (!e.found) {
      EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);
    }
  }
}

// Two loads of shcore under different spellings give one handle, and GetModuleHandleW finds it in
// any case. Each FreeLibrary gives back one load, so the module stays findable until the second
// free.
TEST_F(SystemTest, LoadedLibrariesHaveHandlesUntilFreed) {
  // Before any load, GetModuleHandleW does not load the module; it fails with ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(win::GetModuleHandleW(u"shcore.dll"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND);
  win::HMODULE first = win::LoadLibraryW(u"Shcore.dll");
  win::HMODULE second = win::LoadLibraryW(u"shcore");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(win::GetModuleHandleW(u"SHCORE.DLL"), first);
  EXPECT_TRUE(win::FreeLibrary(first));
  EXPECT_EQ(win::GetModuleHandleW(u"shcore.dll"), first) << "one load is still held";
  EXPECT_TRUE(win::FreeLibrary(second));
  EXPECT_EQ(win::GetModuleHandleW(u"shcore.dll"), nullptr);
  // The process's own module is unchanged, and no system module.
  win::HMODULE self = win::GetModuleHandleW(nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_NE(self, win::GetModuleHandleW(u"kernel32.dll"));
  // A lookup in the process's own module does not fall through to the exports of system modules.
  EXPECT_EQ(win::GetProcAddress(self, "GetNativeSystemInfo"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);
  int not_a_module = 0;
  // The address of a stack int is not a handle LoadLibraryW returned, so FreeLibrary rejects it
  // with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(win::FreeLibrary(reinterpret_cast<win::HMODULE>(&not_a_module)));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

// A null language or country in the description makes that query return 0, and the language
// failure sets ERROR_INVALID_PARAMETER. On success the count includes the terminator, so 'en'
// gives 3.
TEST_F(SystemTest, LocaleNamesAndTheirBufferRules) {
  struct Case {
    const char* json;
    const char* language;  // nullptr: the read fails
    const char* country;
  };
  const Case cases[] = {
      {R"({"locale": {"language": "en", "country": "US"}})", "en", "US"},
      {R"({"locale": {"language": "zh", "country": null}})", "zh", nullptr},
      {R"({"locale": {"language": null, "country": "TW"}})", nullptr, "TW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    WriteMachine(c.json);
    char16_t buf[260] = {};
    int n = win::GetLocaleInfoW(win::LOCALE_USER_DEFAULT, win::LOCALE_SISO639LANGNAME, buf, 260);
    if (c.language == nullptr) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
    } else {
      EXPECT_EQ(n, static_cast<int>(std::strlen(c.language)) + 1);
      EXPECT_EQ(Narrow(buf), c.language);
    }
    n = win::GetLocaleInfoW(win::LOCALE_USER_DEFAULT, win::LOCALE_SISO3166CTRYNAME, buf, 260);
    if (c.country == nullptr) {
      EXPECT_EQ(n, 0);
    } else {
      EXPECT_EQ(Narrow(buf), c.country);
    }
  }
  WriteMachine(R"({"locale": {"language": "de", "country": "AT"}})");
  char16_t small[2];
  // With a null buffer and size 0, the call returns the units needed, 3 for 'de' and its NUL. A
  // 2-unit buffer is too small and gets ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(win::GetLocaleInfoW(win::LOCALE_USER_DEFAULT, win::LOCALE_SISO639LANGNAME, nullptr, 0), 3);
  EXPECT_EQ(win::GetLocaleInfoW(win::LOCALE_USER_DEFAULT, win::LOCALE_SISO639LANGNAME, small, 2), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  // An LCTYPE outside the known set is rejected with ERROR_INVALID_FLAGS rather than a buffer
  // error.
  EXPECT_EQ(win::GetLocaleInfoW(win::LOCALE_USER_DEFAULT, 0x1234, small, 2), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_FLAGS);
}

// Values of the form language_COUNTRY parse, and any .codeset or @modifier after them is dropped.
// C, POSIX, an empty value, a language without a country, and a digit in the language are all
// rejected. A rejected value leaves both out-parameters as the caller set them, here zh and CN.
TEST_F(SystemTest, LocaleDefaultsFromTheHostVariables) {
  struct Case {
    const char* value;
    bool parsed;
    const char* language;
    const char* country;
  };
  const Case cases[] = {
      {"en_US.UTF-8", true, "en", "US"}, {"de_AT@euro", true, "de", "AT"}, {"pt_BR", true, "pt", "BR"},
      {"C", false, "zh", "CN"},          {"POSIX", false, "zh", "CN"},     {"", false, "zh", "CN"},
      {"en", false, "zh", "CN"},         {"e1_US", false, "zh", "CN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string language = "zh", country = "CN";
    EXPECT_EQ(platform::internal::ParseLocaleVariable(c.value, language, country), c.parsed);
    EXPECT_EQ(language, c.language);
    EXPECT_EQ(country, c.country);
  }
  ::unsetenv("LC_ALL");
  ::setenv("LANG", "fr_CA.UTF-8", 1);
  char16_t buf[16] = {};
  // With LC_ALL unset, LANG supplies the user locale. LOCALE_SNAME joins language and country with
  // a hyphen, so fr_CA.UTF-8 reads as fr-CA.
  ASSERT_GT(win::GetLocaleInfoW(win::LOCALE_USER_DEFAULT, win::LOCALE_SNAME, buf, 16), 0);
  EXPECT_EQ(Narrow(buf), "fr-CA");
}

// memory_bytes becomes ullTotalPhys unchanged, and installed_memory_kib is reported as given. A
// non-number there makes GetPhysicallyInstalledSystemMemory fail with ERROR_INVALID_DATA. Without
// that key the value is derived as memory_bytes / 1024: 8589934592 / 1024 = 8388608.
TEST_F(SystemTest, MemoryFromTheDescription) {
  WriteMachine(R"({"memory_bytes": 17072495001, "installed_memory_kib": 16777216})");
  win::MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  ASSERT_TRUE(win::GlobalMemoryStatusEx(&status));
  EXPECT_EQ(status.ullTotalPhys, 17072495001u);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
  std::uint64_t kib = 0;
  ASSERT_TRUE(win::GetPhysicallyInstalledSystemMemory(&kib));
  EXPECT_EQ(kib, 16777216u);

  WriteMachine(R"({"memory_bytes": 8589934592, "installed_memory_kib": "fail"})");
  EXPECT_FALSE(win::GetPhysicallyInstalledSystemMemory(&kib));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_DATA);
  WriteMachine(R"({"memory_bytes": 8589934592})");
  ASSERT_TRUE(win::GetPhysicallyInstalledSystemMemory(&kib));
  EXPECT_EQ(kib, 8388608u);

  // A dwLength of 32 does not match the structure, so GlobalMemoryStatusEx fails with
  // ERROR_INVALID_PARAMETER.
  status.dwLength = 32;
  EXPECT_FALSE(win::GlobalMemoryStatusEx(&status));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

// The arch value reaches both GetNativeSystemInfo and GetSystemInfo unchanged. GetSystemDirectoryW
// returns 19, the length without NUL, when the path fits. With a 19-unit buffer there is no room
// for the NUL, and it returns the 20 units needed.
TEST_F(SystemTest, ArchitectureAndSystemFolder) {
  WriteMachine(R"({"arch": 12})");
  win::SYSTEM_INFO native{}, plain{};
  win::GetNativeSystemInfo(&native);
  win::GetSystemInfo(&plain);
  EXPECT_EQ(native.wProcessorArchitecture, 12);
  EXPECT_EQ(plain.wProcessorArchitecture, 12);
  EXPECT_GE(native.dwNumberOfProcessors, 1u);

  char16_t buf[260];
  win::UINT n = win::GetSystemDirectoryW(buf, 260);
  EXPECT_EQ(Narrow(buf), "C:\\Windows\\System32");
  EXPECT_EQ(n, 19u);
  EXPECT_EQ(win::GetSystemDirectoryW(buf, 19), 20u) << "no room for the NUL";
}

// The mask has one low bit set per processor: 3 gives 0x7 and 8 gives 0xFF, and 64 sets every bit
// of ULONG_PTR.
TEST_F(SystemTest, ProcessorCountComesFromTheMachine) {
  const struct {
    int processors;
    win::ULONG_PTR mask;
  } kCases[] = {{1, 0x1}, {3, 0x7}, {8, 0xFF}, {64, ~win::ULONG_PTR{0}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.processors);
    WriteMachine(R"({"processors": )" + std::to_string(c.processors) + "}");
    win::SYSTEM_INFO native{}, plain{};
    win::GetNativeSystemInfo(&native);
    win::GetSystemInfo(&plain);
    EXPECT_EQ(native.dwNumberOfProcessors, static_cast<win::DWORD>(c.processors));
    EXPECT_EQ(plain.dwNumberOfProcessors, static_cast<win::DWORD>(c.processors));
    EXPECT_EQ(plain.dwActiveProcessorMask, c.mask);
  }
}

// No description: the real host answers.
TEST_F(SystemTest, RealHostAnswers) {
  // Without a description the host answers. Installed memory must equal total physical bytes
  // divided by 1024, with integer division dropping any remainder.
  win::MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  ASSERT_TRUE(win::GlobalMemoryStatusEx(&status));
  EXPECT_GT(status.ullTotalPhys, 0u);
  std::uint64_t kib = 0;
  ASSERT_TRUE(win::GetPhysicallyInstalledSystemMemory(&kib));
  EXPECT_EQ(kib, status.ullTotalPhys / 1024);
#if defined(__x86_64__)
  // Only built for x86-64 hosts, where the first brand byte must be non-zero and the architecture
  // must report AMD64.
  EXPECT_NE(Brand()[0], '\0') << "x86-64 processors have brand leaves";
  win::SYSTEM_INFO info{};
  win::GetNativeSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, win::PROCESSOR_ARCHITECTURE_AMD64);
#endif
}

}  // namespace
