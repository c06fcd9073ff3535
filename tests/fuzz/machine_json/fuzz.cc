// machine.json, the description of the machine: read whole into the typed description as the
// layer loads it (any text; numbers out of a double's range and deep nesting included). A
// refused text names a field, and is "not valid JSON" exactly when the JSON parser refuses
// it or it nests past the bound; otherwise a field breaks a rule. A taken text loads as the
// machine with the same description, and its hosts map answers for each of its names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/bounded_json.h"
#include "platform/internal/machine_description.h"
#include "platform/internal/machine_test_helper.h"
#include "platform/machine.h"
#include "tests/fuzz/support/fuzz_machine.h"
#include "tests/fuzz/support/json_depth.h"

namespace {

using nlohmann::json;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = korvane::fuzz::ScratchMachine();
  std::string text(reinterpret_cast<const char*>(data), size);
  platform::internal::CheckedDescription checked = platform::internal::ParseDescription(text);
  const json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  const bool json_refused = parsed.is_discarded() || korvane::fuzz::JsonDepth(parsed) > platform::kMaxJsonDepth;
  if (checked.problem) {
    const platform::internal::DescriptionProblem& p = *checked.problem;
    if (p.field.empty() || p.field[0] != '/' || p.what.empty()) __builtin_trap();
    // "not valid JSON" exactly when the parser refuses the text or it nests too deep.
    if ((p.what.rfind("not valid JSON", 0) == 0) != json_refused) __builtin_trap();
    if (!(checked.value == platform::internal::MachineDescription{})) __builtin_trap();
    return 0;
  }
  if (json_refused || !parsed.is_object()) __builtin_trap();
  // Taken: the machine loads it (the same check again) to the same description.
  korvane::fuzz::WriteHostFile(folder + "/machine.json", text.data(), text.size());
  std::unique_ptr<const platform::Machine> machine = platform::internal::MachineTestHelper::Read(folder);
  if (!(machine->description() == checked.value)) __builtin_trap();
  for (const platform::internal::HostMapping& mapping : checked.value.hosts.value_or(
           std::vector<platform::internal::HostMapping>{})) {
    const std::size_t colon = mapping.from.rfind(':');
    char* end = nullptr;
    const unsigned long port = std::strtoul(mapping.from.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port > 65535 || std::to_string(port) != mapping.from.substr(colon + 1)) continue;
    if (!machine->MapHost(mapping.from.substr(0, colon), static_cast<std::uint16_t>(port))) __builtin_trap();
  }
  (void)machine->CaFile();
  return 0;
}
