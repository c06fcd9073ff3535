// File: platform/internal/machine_test_helper.h
//
// For tests only: points the process at another machine folder. Services that cache
// per-machine state see the new generation() and rebuild. Call only while no other thread
// uses the layer.
#pragma once

#include <string>

namespace platform {

class MachineTestHelper {
 public:
  // Re-reads $KORVANE_MACHINE (or the default) and its description.
  static void Reload();
};

}  // namespace platform
