// Built twice, each executable carrying a different CUSTOM/103: a shared object without
// the entry point, and bytes that are no shared object at all. The file matches the
// resource either way, so only the loader can refuse it.
#include <gtest/gtest.h>

#include <string>

#include "platform/bit7z/bit7z_library.h"
#include "platform/resource.h"
#include "tests/support/machine_fixture.h"

namespace {

class ForeignLibraryTest : public korvane::testing::MachineTest {};

// KORVANE_FOREIGN_CASE names the case per executable, so CTest names stay unique.
TEST_F(ForeignLibraryTest, KORVANE_FOREIGN_CASE) {
  auto bytes = platform::FindResourceBytes(u"CUSTOM", 103);
  ASSERT_FALSE(bytes.empty());
  WriteFile(HostPath(u"C:\\work\\7za.dll"), std::string(bytes.begin(), bytes.end()));
  try {
    bit7z::Bit7zLibrary lib(u"C:\\work\\7za.dll");
    ADD_FAILURE() << "loaded";
  } catch (const bit7z::BitException& e) {
    EXPECT_EQ(e.code(), static_cast<win::DWORD>(KORVANE_EXPECTED_CODE)) << e.what();
  }
}

}  // namespace
