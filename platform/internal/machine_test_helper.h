// File: platform/internal/machine_test_helper.h
//
// For tests only: points the process at another machine folder. Services that cache
// per-machine state see the new generation() and rebuild. Call only while no other thread
// uses the layer.
#pragma once

#include <memory>
#include <string>

namespace platform {
class Machine;
}  // namespace platform

namespace platform::internal {

class MachineTestHelper {
 public:
  // Re-reads $KORVANE_MACHINE (or the default) and its description.
  static void Reload();
  // Reads the machine in `folder` for the caller alone: no service sees it, and it is freed
  // with the pointer. Stops the program on a malformed description, as loading does.
  static std::unique_ptr<const Machine> Read(const std::string& folder);
};

}  // namespace platform::internal
