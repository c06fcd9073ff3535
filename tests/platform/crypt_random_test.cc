// The CryptoAPI random stand-in and its machine switches.
#include "platform/crypt_random.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/machine_fixture.h"

namespace {

using korvane::testing::MachineTest;

class CryptRandomTest : public MachineTest {};

TEST_F(CryptRandomTest, DrawsDistinctBytesAndReleases) {
  win::HCRYPTPROV provider = 0;
  // The default provider name with PROV_RSA_FULL and no flags opens a handle for the draws below.
  ASSERT_TRUE(win::CryptAcquireContextW(&provider, nullptr, win::MS_DEF_PROV_W, win::PROV_RSA_FULL, 0));
  std::uint8_t a[16] = {}, b[16] = {};
  ASSERT_TRUE(win::CryptGenRandom(provider, sizeof(a), a));
  ASSERT_TRUE(win::CryptGenRandom(provider, sizeof(b), b));
  // Only inequality is checked, so two identical 16-byte draws fail the test.
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
  EXPECT_TRUE(win::CryptReleaseContext(provider, 0));
  // A released handle is no longer open.
  EXPECT_FALSE(win::CryptGenRandom(provider, sizeof(a), a));
  EXPECT_EQ(win::GetLastError(), win::NTE_BAD_UID);
  EXPECT_FALSE(win::CryptReleaseContext(provider, 0));
  EXPECT_EQ(win::GetLastError(), win::NTE_BAD_UID);
}

TEST_F(CryptRandomTest, MachineSwitchesFailEachStep) {
  // Each row gives the machine JSON, whether acquire, draw and release succeed, and the last error
  // after the final call. An acquire failure ends the row early. The "acquire_fails": false row
  // shows that a false switch behaves like an absent one.
  const struct {
    const char* machine;
    bool acquire;
    bool gen;
    bool release;
    win::DWORD code;
  } kCases[] = {
      {R"({"crypt": {"acquire_fails": true}})", false, false, false, win::NTE_BAD_KEYSET},
      {R"({"crypt": {"gen_random_fails": true}})", true, false, true, win::NTE_FAIL},
      {R"({"crypt": {"release_fails": true}})", true, true, false, win::ERROR_BUSY},
      {R"({"crypt": {"acquire_fails": false}})", true, true, true, win::ERROR_SUCCESS},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.machine);
    WriteMachine(c.machine);
    // This reset matters because the gen_random_fails row shows a successful release keeping
    // NTE_FAIL from the failed draw. Without it, an earlier row's code would leak into the
    // ERROR_SUCCESS row.
    win::SetLastError(win::ERROR_SUCCESS);
    win::HCRYPTPROV provider = 0;
    const bool acquired = win::CryptAcquireContextW(&provider, nullptr, win::MS_DEF_PROV_W, win::PROV_RSA_FULL, 0);
    EXPECT_EQ(acquired, c.acquire);
    if (!acquired) {
      EXPECT_EQ(win::GetLastError(), c.code);
      continue;
    }
    std::uint8_t bytes[8];
    EXPECT_EQ(win::CryptGenRandom(provider, sizeof(bytes), bytes) != 0, c.gen);
    EXPECT_EQ(win::CryptReleaseContext(provider, 0) != 0, c.release);
    EXPECT_EQ(win::GetLastError(), c.code);
    // The handle is gone either way.
    EXPECT_FALSE(win::CryptReleaseContext(provider, 0));
  }
}

TEST_F(CryptRandomTest, RefusesUnknownProvidersTypesAndFlags) {
  // Each row is refused with its own code: a provider name that is not known, a provider type that
  // is not defined, and flag bits that are not accepted.
  const struct {
    const char16_t* name;
    win::DWORD type;
    win::DWORD flags;
    win::DWORD code;
  } kCases[] = {
      {u"Some Other Provider", win::PROV_RSA_FULL, 0, win::NTE_KEYSET_NOT_DEF},
      {nullptr, 99, 0, win::NTE_PROV_TYPE_NOT_DEF},
      {nullptr, win::PROV_RSA_FULL, 0x1234, win::NTE_BAD_FLAGS},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    win::HCRYPTPROV provider = 0;
    EXPECT_FALSE(win::CryptAcquireContextW(&provider, nullptr, c.name, c.type, c.flags));
    EXPECT_EQ(win::GetLastError(), c.code);
  }
  win::HCRYPTPROV provider = 0;
  // A null name with PROV_RSA_AES and CRYPT_VERIFYCONTEXT is accepted, unlike the rows above.
  EXPECT_TRUE(win::CryptAcquireContextW(&provider, nullptr, nullptr, win::PROV_RSA_AES, win::CRYPT_VERIFYCONTEXT));
  EXPECT_TRUE(win::CryptReleaseContext(provider, 0));
  // A null handle output is refused with ERROR_INVALID_PARAMETER before any provider is checked.
  EXPECT_FALSE(win::CryptAcquireContextW(nullptr, nullptr, nullptr, win::PROV_RSA_FULL, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

}  // namespace
