// The update service's reply to the machine check's switch request.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "installer/amd_switch.h"
#include "platform/bounded_json.h"
#include "tests/fuzz/support/fuzz_machine.h"
#include "tests/fuzz/support/json_depth.h"

namespace {

using nlohmann::json;

// A text as the product takes it: JSON nested no deeper than the bound; else discarded.
json Parse(const std::string& text) {
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded() && korvane::fuzz::JsonDepth(value) > platform::kMaxJsonDepth) return json::value_t::discarded;
  return value;
}

// The switch is off only for a reply that holds, at its one place, the JSON text of an object
// whose "enable" is false. Read here without exceptions, so a disagreement with the product's
// reading traps.
bool SwitchIsOff(const std::string& body) {
  json reply = Parse(body);
  if (!reply.is_object() || !reply.contains("config")) return false;
  const json& config = reply["config"];
  if (!config.is_object() || !config.contains("items")) return false;
  const json& items = config["items"];
  if (!items.is_array() || items.empty() || !items[0].is_object() || !items[0].contains("key_values")) return false;
  const json& values = items[0]["key_values"];
  if (!values.is_array() || values.empty() || !values[0].is_object() || !values[0].contains("value")) return false;
  const json& value = values[0]["value"];
  if (!value.is_string()) return false;
  json inner = Parse(value.get<std::string>());
  if (!inner.is_object() || !inner.contains("enable")) return false;
  const json& enable = inner["enable"];
  return enable.is_boolean() && !enable.get<bool>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvane::fuzz::ScratchMachine();
  std::string body(reinterpret_cast<const char*>(data), size);
  if (ReadAmdSwitch(body) == SwitchIsOff(body)) __builtin_trap();
  return 0;
}
