// Host side of COM: GUIDs from the kernel's secure random source.
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/com.h"
#include "platform/internal/eintr.h"
#include "platform/internal/machine_description.h"
#include "platform/machine.h"

namespace win {

HRESULT CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  if (platform::Machine::Get().description().com_guid_fails) return E_FAIL;
  std::uint8_t bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n =
        platform::internal::RetryOnEintr([&] { return ::getrandom(bytes + got, sizeof bytes - got, 0); });
    // An error or zero return from getrandom gives E_FAIL and leaves *guid unchanged.
    if (n <= 0) return E_FAIL;
    got += static_cast<std::size_t>(n);
  }
  GUID g;
  std::memcpy(&g, bytes, sizeof g);
  // Keeps the low 12 bits and sets the top nibble to 4; for example, 0xABCD becomes 0x4BCD.
  g.Data3 = static_cast<std::uint16_t>((g.Data3 & 0x0FFF) | 0x4000);  // version 4
  // Sets the top two bits to 10; for example, 0xFF becomes 0xBF.
  g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  *guid = g;
  return S_OK;
}

}  // namespace win
