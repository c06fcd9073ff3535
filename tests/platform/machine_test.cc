#include <gtest/gtest.h>

#include "platform/internal/machine_cache.h"
#include "platform/machine.h"
#include "tests/support/machine_fixture.h"

namespace {

class MachineTest : public korvane::testing::MachineTest {};

TEST_F(MachineTest, TypedReadsAndHostsMap) {
  WriteMachine(R"({"cpu_brand": "X", "memory_bytes": 17179869184, "hosts": {
      "Api.Example.com:443": "127.0.0.1:8443"}, "ca_file": "ca.pem"})");
  const auto& m = platform::Machine::Get();
  EXPECT_EQ(m.String("/cpu_brand"), "X");
  EXPECT_EQ(m.Integer("/memory_bytes"), 17179869184LL);
  EXPECT_FALSE(m.String("/absent").has_value());
  auto mapped = m.MapHost("api.example.COM", 443);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(mapped->first, "127.0.0.1");
  EXPECT_EQ(mapped->second, 8443);
  EXPECT_FALSE(m.MapHost("api.example.com", 80).has_value());
  EXPECT_EQ(m.CaFile(), machine_dir() + "/ca.pem");
}

TEST_F(MachineTest, PerMachineCacheRemakesOnlyForAnotherMachine) {
  platform::internal::PerMachineCache<std::int64_t> cache;
  int made = 0;
  auto make = [&made](const platform::Machine& m) {
    ++made;
    return m.Integer("/memory_bytes").value_or(-1);
  };
  WriteMachine(R"({"memory_bytes": 1})");
  EXPECT_EQ(*cache.Get(make), 1);
  EXPECT_EQ(*cache.Get(make), 1);
  EXPECT_EQ(made, 1);
  WriteMachine(R"({"memory_bytes": 2})");
  EXPECT_EQ(*cache.Get(make), 2);
  EXPECT_EQ(made, 2);
}

TEST_F(MachineTest, WrongTypeStopsNamingFileAndField) {
  WriteMachine(R"({"cpu_brand": 12})");
  EXPECT_EXIT(platform::Machine::Get().String("/cpu_brand"), ::testing::ExitedWithCode(2),
              "machine.json: field /cpu_brand: expected a string, found number");
}

TEST_F(MachineTest, InvalidJsonStopsNamingFile) {
  EXPECT_EXIT(WriteMachine("{\"a\": "), ::testing::ExitedWithCode(2), "machine.json: not valid JSON");
}

}  // namespace
