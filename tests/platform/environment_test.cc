// What the installer keeps of its environment (platform/internal/environment_rules.h), and
// OpenSSL's start without a configuration (platform/tls_library.h). The cut itself runs in
// the real installer only; tests/installer/ui/gui_environment_test.cc drives it.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/internal/environment_rules.h"
#include "platform/internal/winhttp_transfer.h"
#include "platform/tls_library.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/openssl_config.h"
#include "tests/support/own_process.h"

namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::string>;

const std::string kPath = platform::internal::kSystemPathEntry;

// The given entries as a null-terminated array of strings of their own, which must stay put.
struct Given {
  explicit Given(const Entries& in) : strings(in) {
    for (std::string& s : strings) array.push_back(s.data());
    array.push_back(nullptr);
  }
  // The entries of a cut written by the rules: each must be one of the given strings or the
  // static PATH entry.
  Entries Read(char* const* cut) {
    Entries out;
    for (char* const* e = cut; *e != nullptr; ++e) {
      const bool own = *e == platform::internal::kSystemPathEntry ||
                       std::any_of(strings.begin(), strings.end(), [&](std::string& s) { return s.data() == *e; });
      EXPECT_TRUE(own) << *e;
      out.emplace_back(*e);
    }
    return out;
  }
  std::vector<std::string> strings;
  std::vector<char*> array;
};

// The cut into an array of its own (the room a new start has), and what it said.
Entries Cut(const Entries& in, platform::internal::EnvironmentCut* said = nullptr) {
  Given given(in);
  const std::size_t room = platform::internal::CountEntries(given.array.data()) + 2;
  std::vector<char*> out(room, nullptr);
  const platform::internal::EnvironmentCut cut = platform::internal::CutEnvironment(given.array.data(), out.data(), room);
  const Entries cut_entries = given.Read(out.data());
  EXPECT_EQ(cut.size, cut_entries.size());
  if (said != nullptr) *said = cut;
  return cut_entries;
}

// The cut made in the array itself (a start that cannot restart).
Entries CutInPlace(const Entries& in) {
  Given given(in);
  platform::internal::CutEnvironment(given.array.data(), given.array.data(), given.array.size());
  return given.Read(given.array.data());
}

TEST(EnvironmentRulesTest, OnlyTheListedNamesStayAndPathIsTheSystems) {
  struct Case {
    const char* name;
    Entries in;
    Entries out;
  };
  const Case cases[] = {
      {"what the installer, its window and its programs need stays, in its order",
       {"KORVANE_MACHINE=/m", "XDG_DATA_HOME=/d", "HOME=/h", "DISPLAY=:1", "XAUTHORITY=/h/.Xauthority",
        "WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=/run/user/1000", "SDL_VIDEODRIVER=offscreen",
        "LANG=zh_CN.UTF-8", "LC_ALL=C.UTF-8", "http_proxy=http://p:3128", "https_proxy=http://p:3128",
        "HTTPS_PROXY=http://p:3128", "no_proxy=.corp", "NO_PROXY=.corp", "ASAN_OPTIONS=a=1", "UBSAN_OPTIONS=u=1",
        "LSAN_OPTIONS=l=1", "TSAN_OPTIONS=t=1"},
       {"KORVANE_MACHINE=/m", "XDG_DATA_HOME=/d", "HOME=/h", "DISPLAY=:1", "XAUTHORITY=/h/.Xauthority",
        "WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=/run/user/1000", "SDL_VIDEODRIVER=offscreen",
        "LANG=zh_CN.UTF-8", "LC_ALL=C.UTF-8", "http_proxy=http://p:3128", "https_proxy=http://p:3128",
        "HTTPS_PROXY=http://p:3128", "no_proxy=.corp", "NO_PROXY=.corp", "ASAN_OPTIONS=a=1", "UBSAN_OPTIONS=u=1",
        "LSAN_OPTIONS=l=1", "TSAN_OPTIONS=t=1", kPath}},
      {"what libraries and the loader read on their own goes",
       {"OPENSSL_CONF=/u/c.cnf", "OPENSSL_MODULES=/u/m", "OPENSSL_ENGINES=/u/e", "SSLKEYLOGFILE=/u/k",
        "SSL_CERT_FILE=/u/ca.pem", "SSL_CERT_DIR=/u/ca", "SDL_DYNAMIC_API=/u/s.so", "SDL_VIDEO_GL_DRIVER=/u/gl.so",
        "DBUS_SESSION_BUS_ADDRESS=autolaunch:", "LD_PRELOAD=/u/p.so", "LD_LIBRARY_PATH=/u", "LD_AUDIT=/u/a.so",
        "GLIBC_TUNABLES=glibc.malloc.check=3", "GCONV_PATH=/u/g", "LOCPATH=/u/l", "TZ=/u/zone", "TMPDIR=/u/t",
        "SQLITE_TMPDIR=/u/t", "XLOCALEDIR=/u/x", "CURL_CA_BUNDLE=/u/ca.pem"},
       {kPath}},
      {"the user's PATH is replaced in its place", {"HOME=/h", "PATH=/u/bin:/usr/bin", "LANG=C"},
       {"HOME=/h", kPath, "LANG=C"}},
      {"a second entry of a name goes: the first is the one getenv reads",
       {"HOME=/a", "HOME=/b", "PATH=/x", "PATH=/y", "OPENSSL_CONF=/c", "OPENSSL_CONF=/d"}, {"HOME=/a", kPath}},
      {"names are exact: no other case, no longer or shorter name",
       {"home=/h", "Path=/p", "HOME_X=1", "HOM=1", "LANGUAGE=fr", "LC_CTYPE=fr_FR.UTF-8", "HTTP_PROXY=http://cgi",
        "all_proxy=http://p", "KORVANE_MACHINE_X=/m"},
       {kPath}},
      {"an entry without a name or without '=' goes", {"=x", "NOEQUALS", "", "LANG=zh_CN.UTF-8"},
       {"LANG=zh_CN.UTF-8", kPath}},
      {"values are kept byte for byte, empty ones too", {"XAUTHORITY=/h/a=b c", "no_proxy="},
       {"XAUTHORITY=/h/a=b c", "no_proxy=", kPath}},
      {"an empty environment gets the system's PATH", {}, {kPath}},
      {"nothing to cut and no PATH", {"HOME=/h", "LANG=C"}, {"HOME=/h", "LANG=C", kPath}},
      {"the system's PATH already there stays itself", {kPath, "HOME=/h"}, {kPath, "HOME=/h"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::internal::EnvironmentCut said;
    EXPECT_EQ(Cut(c.in, &said), c.out);
    EXPECT_EQ(said.changed, c.in != c.out) << "whether the installer starts again";
    // The restarted installer finds its environment cut: nothing more to do, so no second
    // start.
    EXPECT_EQ(Cut(c.out, &said), c.out);
    EXPECT_FALSE(said.changed);
    // Made in the array itself (a start that cannot restart), the cut is the same; only
    // where nothing went and no PATH was there, no room is left for one.
    Entries in_place = CutInPlace(c.in);
    Entries expected = c.out;
    if (expected.size() > c.in.size()) expected.pop_back();
    EXPECT_EQ(in_place, expected);
  }
}

// Whether the environment set a variable the dynamic loader acted on before the cut: a start
// that cannot begin again without it refuses then.
TEST(EnvironmentRulesTest, EveryVariableOfTheLoaderIsSeen) {
  struct Case {
    Entries in;
    bool loader;
  };
  const Case cases[] = {
      {{"LD_PRELOAD=/u/p.so"}, true},
      {{"HOME=/h", "LD_AUDIT=/u/a.so", "LANG=C"}, true},
      {{"LD_LIBRARY_PATH="}, true},
      {{"LD_BIND_NOW=1"}, true},
      // Every name the loader may read (it reads each LD_ entry and ignores names it does not know).
      {{"LD_SOMETHING_NEW=1"}, true},
      // A second entry of a name is seen too: the loader may read either.
      {{"HOME=/h", "HOME=/i", "LD_PRELOAD=/u/p.so", "LD_PRELOAD=/u/q.so"}, true},
      {{"HOME=/h", "PATH=/u/bin", "OPENSSL_CONF=/u/c.cnf"}, false},
      {{"ld_preload=/u/p.so", "XLD_PRELOAD=/u/p.so", "LDPRELOAD=/u/p.so", "LD_PRELOAD", "LD"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    platform::internal::EnvironmentCut said;
    Cut(c.in, &said);
    EXPECT_EQ(said.loader, c.loader);
  }
}

// One way OpenSSL is first started in a process.
struct TlsStart {
  const char* name;
  std::function<void()> start;
  bool loads;  // whether the user's configuration loads its module then
};

void PrintTo(const TlsStart& s, std::ostream* os) { *os << s.name; }

// OPENSSL_CONF names a configuration that loads a module of the user's, in a process of its
// own (OpenSSL reads its configuration once per process); then OpenSSL is started one way,
// and used.
class TlsStartTest : public korvane::testing::MachineTest, public ::testing::WithParamInterface<TlsStart> {};

TEST_P(TlsStartTest, ConfigurationTheUserNamesLoadsNoModule) {
  if (!korvane::testing::InOwnProcess()) return korvane::testing::RerunInOwnProcess();
  const korvane::testing::PlantedProvider planted =
      korvane::testing::PlantOpenSslProvider(machine_dir() + "/user", KORVANE_LOAD_MARKER);
  // The child has no other thread yet, and nothing has started OpenSSL.
  ::setenv("OPENSSL_CONF", planted.config.c_str(), 1);

  GetParam().start();
  // Used as the installer uses it: a TLS library context and a digest.
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest("x", 1, digest, &size, EVP_md5(), nullptr), 1);
  curl_global_cleanup();
  ::unsetenv("OPENSSL_CONF");

  EXPECT_EQ(fs::exists(planted.loaded), GetParam().loads);
}

const TlsStart kStarts[] = {
    // main's first step.
    {"InstallerStartsItFirst", [] { platform::InitTlsLibrary(); }, false},
    // The HTTP layer's first exchange, before libcurl starts it (nothing is sent yet).
    {"HttpLayersFirstExchange",
     [] {
       platform::internal::TransferSetup setup;
       setup.url = "https://127.0.0.1:1/";
       setup.verb = "GET";
       EXPECT_TRUE(platform::internal::HttpTransfer::Start(setup).ok());
     },
     false},
    // What the layer prevents: libcurl's own start loads the configuration, and the module.
    {"LibcurlStartsItAlone", [] {}, true},
};

INSTANTIATE_TEST_SUITE_P(Starts, TlsStartTest, ::testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
