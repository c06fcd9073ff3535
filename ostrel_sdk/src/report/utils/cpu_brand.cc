#include "ostrel_sdk/src/report/utils/hardware_sources.h"

#include <cstring>

#include "platform/system.h"

namespace VKMacID {

bool GetCpuBrand(std::string& brand) {
  brand.clear();
  // The highest extended leaf is not asked first; a processor without these leaves
  // answers zeros.
  char text[49] = {};
  for (int i = 0; i < 3; ++i) {
    int registers[4] = {};
    win::CpuId(registers, static_cast<int>(0x80000002u + i));
    std::memcpy(text + 16 * i, registers, 16);
  }
  if (text[0] == '\0') return false;
  brand.assign(text);
  return true;
}

}  // namespace VKMacID
