// The CryptoAPI random stand-in: provider rules, open handles and the machine's fault
// switches. The bytes come from platform/internal/crypt_random_host.h.
#include "platform/crypt_random.h"

#include <mutex>
#include <string_view>
#include <unordered_set>

#include "platform/internal/crypt_random_host.h"
#include "platform/internal/machine_description.h"
#include "platform/machine.h"

namespace win {
namespace {

std::mutex g_mutex;
std::unordered_set<HCRYPTPROV>& OpenHandles() {
  // The set is deliberately never deleted, so it stays usable by calls made while static objects
  // are being destroyed.
  static auto* handles = new std::unordered_set<HCRYPTPROV>();
  return *handles;
}
// Handles are pre-incremented from this value, so the first handle is 0x5001 and none is ever 0.
HCRYPTPROV g_next = 0x5000;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

const platform::internal::MachineDescription& Described() { return platform::Machine::Get().description(); }

bool IsOpen(HCRYPTPROV provider) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return OpenHandles().count(provider) != 0;
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* provider, const char16_t* /*container*/,
                          const char16_t* provider_name, DWORD provider_type, DWORD flags) {
  if (provider == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Argument checks run in this order, so a call with several faults reports the first one found.
  if (flags != 0 && flags != CRYPT_VERIFYCONTEXT) return Fail(NTE_BAD_FLAGS);
  if (provider_type != PROV_RSA_FULL && provider_type != PROV_RSA_AES) {
    return Fail(NTE_PROV_TYPE_NOT_DEF);
  }
  if (provider_name != nullptr) {
    std::u16string_view name(provider_name);
    if (name != MS_DEF_PROV_W && name != MS_ENHANCED_PROV_W && name != MS_STRONG_PROV_W) {
      return Fail(NTE_KEYSET_NOT_DEF);
    }
  }
  // The fault switch is read only after the arguments pass and before a handle is taken, so a
  // refused call leaves nothing open.
  if (Described().crypt_acquire_fails) return Fail(NTE_BAD_KEYSET);
  std::lock_guard<std::mutex> lock(g_mutex);
  HCRYPTPROV handle = ++g_next;
  OpenHandles().insert(handle);
  *provider = handle;
  return TRUE;
}

BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, std::uint8_t* buffer) {
  // The lock is released after this check, so several threads can generate from one handle at the
  // same time.
  if (!IsOpen(provider)) return Fail(NTE_BAD_UID);
  // A null buffer is accepted when the length is 0.
  if (buffer == nullptr && length > 0) return Fail(ERROR_INVALID_PARAMETER);
  if (Described().crypt_gen_random_fails) return Fail(NTE_FAIL);
  if (!platform::internal::HostRandomBytes(buffer, length)) return Fail(NTE_FAIL);
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The handle is erased before the fault switch is read, so it is released even when the call
    // reports ERROR_BUSY; a second release then gives NTE_BAD_UID.
    if (OpenHandles().erase(provider) == 0) return Fail(NTE_BAD_UID);
  }
  if (Described().crypt_release_fails) return Fail(ERROR_BUSY);
  return TRUE;
}

}  // namespace win
