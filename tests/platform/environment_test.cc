// What the installer keeps of its environment (platform/internal/environment_rules.h), and
// OpenSSL's start without a configuration (platform/environment.h). The cut itself runs in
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

#include "platform/environment.h"
#include "platform/internal/environment_rules.h"
#include "platform/internal/winhttp_transfer.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/openssl_config.h"
#include "tests/support/own_process.h"

namespace {

namespace fs = std::filesystem;
using platform::internal::CutEnvironment;
using Entries = std::vector<std::string>;

const std::string kPath = platform::internal::kSystemPathEntry;

// The entries of a null-terminated array, cut in place, as the strings it then holds; the
// array holds nothing but its own strings and the static PATH entry.
Entries CutInPlace(const Entries& in) {
  std::vector<std::string> strings = in;  // the process's own strings, which must stay put
  std::vector<char*> array;
  for (std::string& s : strings) array.push_back(s.data());
  array.push_back(nullptr);
  platform::internal::CutEnvironmentInPlace(array.data());
  Entries out;
  for (char** e = array.data(); *e != nullptr; ++e) {
    const bool own = *e == platform::internal::kSystemPathEntry ||
                     std::any_of(strings.begin(), strings.end(), [&](std::string& s) { return s.data() == *e; });
    EXPECT_TRUE(own) << *e;
    out.emplace_back(*e);
  }
  return out;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutEnvironment(c.in), c.out);
    // The restarted installer finds its environment cut: nothing more to do, so no second
    // start.
    EXPECT_EQ(CutEnvironment(c.out), c.out);
    // Made in the array itself (a start that cannot restart), the cut is the same; only
    // where nothing went and no PATH was there, no room is left for one.
    Entries in_place = CutInPlace(c.in);
    Entries expected = c.out;
    if (expected.size() > c.in.size()) expected.pop_back();
    EXPECT_EQ(in_place, expected);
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
