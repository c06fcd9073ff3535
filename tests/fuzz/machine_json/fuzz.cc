// machine.json, the description of the machine: checked whole as the layer loads it (any
// text, numbers out of a double's range included), then, when it is taken, read as the
// layer reads it and every value fetched back by its JSON pointer with the typed read of
// its own kind (keys with "/" and "~" escaped as pointers do). A refused text must be one
// the JSON parser refuses too, or one whose named field breaks a rule.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/internal/machine_description.h"
#include "platform/internal/machine_test_helper.h"
#include "platform/machine.h"
#include "tests/fuzz/support/fuzz_machine.h"

namespace {

using nlohmann::json;

std::string Escaped(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// Fetches every value below `node` back through the machine; at most `budget` values.
void CheckTree(const platform::Machine& m, const json& node, const std::string& pointer, int& budget) {
  if (--budget < 0) return;
  switch (node.type()) {
    case json::value_t::object: {
      const json* found = m.Object(pointer);
      if (found == nullptr || *found != node) __builtin_trap();
      for (auto it = node.begin(); it != node.end(); ++it) {
        // "/" alone names the whole description in the layer's pointers, so a key "" is
        // unreachable; no field of the description has one.
        if (it.key().empty()) continue;
        CheckTree(m, it.value(), pointer + "/" + Escaped(it.key()), budget);
      }
      break;
    }
    case json::value_t::array: {
      const json* found = m.Array(pointer);
      if (found == nullptr || *found != node) __builtin_trap();
      for (std::size_t i = 0; i < node.size(); ++i) CheckTree(m, node[i], pointer + "/" + std::to_string(i), budget);
      break;
    }
    case json::value_t::string:
      if (m.String(pointer) != node.get<std::string>()) __builtin_trap();
      break;
    case json::value_t::boolean:
      if (m.Boolean(pointer) != node.get<bool>()) __builtin_trap();
      break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      if (!m.Integer(pointer)) __builtin_trap();
      [[fallthrough]];
    case json::value_t::number_float:
      if (!m.Number(pointer)) __builtin_trap();
      break;
    default:  // null reads as absent
      if (m.Object(pointer) != nullptr) __builtin_trap();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = korvane::fuzz::ScratchMachine();
  std::string text(reinterpret_cast<const char*>(data), size);
  platform::internal::CheckedDescription checked = platform::internal::ParseDescription(text);
  const bool json_refused = json::parse(text, nullptr, /*allow_exceptions=*/false).is_discarded();
  if (checked.problem) {
    const platform::internal::DescriptionProblem& p = *checked.problem;
    if (p.field.empty() || p.field[0] != '/' || p.what.empty()) __builtin_trap();
    // "not valid JSON" exactly when the parser refuses the text.
    if ((p.what.rfind("not valid JSON", 0) == 0) != json_refused) __builtin_trap();
    if (checked.value != json::object()) __builtin_trap();
    return 0;
  }
  if (json_refused || !checked.value.is_object()) __builtin_trap();
  // Taken: the machine loads it (the same check again) and every value reads back.
  korvane::fuzz::WriteHostFile(folder + "/machine.json", text.data(), text.size());
  std::unique_ptr<const platform::Machine> machine = platform::internal::MachineTestHelper::Read(folder);
  int budget = 4096;
  CheckTree(*machine, checked.value, "", budget);
  if (checked.value.contains("ca_file")) (void)machine->CaFile();
  return 0;
}
