// The update service's reply to the component-list request, as the install flow reads it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/component_name.h"
#include "installer/install.h"
#include "installer/install_notify.h"
#include "tests/fuzz/support/fuzz_machine.h"

namespace {

class IgnoreNotify final : public IInstallNotify {
 public:
  void OnNotify(nlohmann::json&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvane::fuzz::ScratchMachine();
  IgnoreNotify notify;
  Install install(notify);
  if (!install.ReadCompInfo(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  // A reply that is taken names at least one component, each with a plain name of its own.
  if (install.components().empty()) __builtin_trap();
  std::vector<std::string> names;
  for (const Install::CompStruct& comp : install.components()) {
    if (!IsPlainComponentName(comp.name)) __builtin_trap();
    names.push_back(comp.name);
  }
  if (RepeatsAComponentName(names)) __builtin_trap();
  return 0;
}
