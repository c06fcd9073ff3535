/*
 * Finds the MAC address that goes into the device identifier. GetMacAddress tries three sources in
 * turn: GetAdaptersInfo from iphlpapi.dll (loaded from the system folder at run time, each adapter
 * ranked by AdapterRank from its registry Connection key), then NetBIOS adapter status on each
 * LANA, then kFixedMac. The mac buffer is shared by all three steps. It must be zero on entry,
 * because both GetMacFromAdapters and FromNetbios decide by whether it is still all zero. Key
 * closes each registry handle it opened when it goes out of scope.
 */
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ostrel_sdk/src/report/utils/hardware_sources.h"
#include "platform/net_adapters.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace VKMacID {
namespace {

constexpr char kNetworkClassKey[] =
    "System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
// Serves both as the "unknown" rank and as the starting best, so only a wired adapter ranked 0 to
// 2 can replace an earlier choice.
constexpr int kWorstRank = 3;

bool AllZero(const std::uint8_t mac[6]) {
  for (int i = 0; i < 6; ++i) {
    if (mac[i] != 0) return false;
  }
  return true;
}

// One registry key, closed on every path.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) win::RegCloseKey(key_);
  }
  bool Open(win::HKEY parent, const char* sub_key) {
    return win::RegOpenKeyExA(parent, sub_key, 0, win::KEY_READ, &key_) == win::ERROR_SUCCESS;
  }
  win::HKEY get() const { return key_; }

 private:
  win::HKEY key_ = nullptr;
};

// Lists the LANA numbers, then walks them from last to first. Each LANA is reset and asked for the
// local adapter's status (call name "*"); the reply begins with the six-byte adapter address. The
// first non-zero address wins.
bool FromNetbios(std::uint8_t mac[6]) {
  win::LANA_ENUM lanas{};
  win::NCB ncb{};
  ncb.ncb_command = win::NCBENUM;
  ncb.ncb_buffer = reinterpret_cast<win::UCHAR*>(&lanas);
  ncb.ncb_length = sizeof lanas;
  if (win::Netbios(&ncb) != win::NRC_GOODRET) return false;
  for (int i = static_cast<int>(lanas.length) - 1; i >= 0; --i) {
    const win::UCHAR lana = lanas.lana[i];
    // The NCB is cleared before each command, so fields from the previous call do not carry into
    // the next one.
    ncb = win::NCB{};
    ncb.ncb_command = win::NCBRESET;
    ncb.ncb_lana_num = lana;
    if (win::Netbios(&ncb) != win::NRC_GOODRET) continue;
    std::array<win::UCHAR, 600> status{};
    ncb = win::NCB{};
    ncb.ncb_command = win::NCBASTAT;
    ncb.ncb_lana_num = lana;
    ncb.ncb_callname[0] = '*';
    ncb.ncb_buffer = status.data();
    ncb.ncb_length = static_cast<win::WORD>(status.size());
    if (win::Netbios(&ncb) != win::NRC_GOODRET) continue;
    std::memcpy(mac, status.data(), 6);
    // A zero address leaves mac all zero, so the next LANA is still tried.
    if (!AllZero(mac)) return true;
  }
  return false;
}

}  // namespace

// Worked ranks: MediaSubType 1 with a PnpInstanceID starting "PCI" gives 0; MediaSubType 1
// otherwise gives 2; MediaSubType 2 gives 1; any other value gives 3. A missing key or value also
// gives 3.
int AdapterRank(const char* adapter_name) {
  Key network;
  if (!network.Open(win::HKEY_LOCAL_MACHINE, kNetworkClassKey)) return kWorstRank;
  char sub_key[259];
  std::snprintf(sub_key, sizeof sub_key, "%s\\Connection", adapter_name);
  Key connection;
  if (!connection.Open(network.get(), sub_key)) return kWorstRank;
  win::DWORD media = 0;
  win::DWORD size = sizeof media;
  win::DWORD type = 0;
  if (win::RegQueryValueExA(connection.get(), "MediaSubType", nullptr, &type,
                            reinterpret_cast<win::BYTE*>(&media), &size) != win::ERROR_SUCCESS) {
    return kWorstRank;
  }
  char pnp[260] = {};
  // 259 rather than 260: pnp[259] stays zero, so the text ends in NUL even if the stored value has
  // no terminator.
  size = 259;
  if (win::RegQueryValueExA(connection.get(), "PnpInstanceID", nullptr, &type,
                            reinterpret_cast<win::BYTE*>(pnp), &size) != win::ERROR_SUCCESS) {
    return kWorstRank;
  }
  if (media == 1) return std::strncmp(pnp, "PCI", 3) == 0 ? 0 : 2;
  return media == 2 ? 1 : kWorstRank;
}

bool GetMacFromAdapters(std::uint8_t mac[6]) {
  char16_t system[261] = {};
  const win::UINT n = win::GetSystemDirectoryW(system, 260);
  const std::u16string path = (n > 0 && n < 260 ? std::u16string(system, n) : std::u16string()) +
                              u"\\iphlpapi.dll";
  win::HMODULE library = win::LoadLibraryW(path);
  if (library == nullptr) return false;
  using GetAdaptersInfoFn = win::ULONG (*)(win::IP_ADAPTER_INFO*, win::ULONG*);
  // If the export is missing, mac stays as it came in and the result is false.
  auto get_adapters = reinterpret_cast<GetAdaptersInfoFn>(win::GetProcAddress(library, "GetAdaptersInfo"));
  if (get_adapters != nullptr) {
    // Room for 16 records; a machine with more answers "buffer too small" and no adapter
    // is considered.
    auto adapters = std::make_unique<std::array<win::IP_ADAPTER_INFO, 16>>();
    win::ULONG size = sizeof(*adapters);
    // Pins the buffer to 16 records of 704 bytes, the size handed to GetAdaptersInfo.
    static_assert(sizeof(std::array<win::IP_ADAPTER_INFO, 16>) == 11264);
    if (get_adapters(adapters->data(), &size) == win::ERROR_SUCCESS) {
      int best = kWorstRank;
      for (const win::IP_ADAPTER_INFO* a = adapters->data(); a != nullptr; a = a->Next) {
        const int rank = AdapterRank(a->AdapterName);
        const bool wired = a->Type == win::MIB_IF_TYPE_ETHERNET || a->Type == win::MIB_IF_TYPE_PPP;
        // The first adapter is taken whatever its type, because mac is still zero, and best
        // becomes its rank. Example: a first adapter of rank 3 is taken; a later Ethernet adapter
        // of rank 0 replaces it; a third Ethernet adapter of rank 0 does not, since the test is
        // strictly lower.
        if (AllZero(mac) || (wired && rank < best)) {
          std::memcpy(mac, a->Address, 6);
          best = rank;
        }
      }
    }
  }
  // Freed only after the last use of get_adapters and the adapter records.
  win::FreeLibrary(library);
  return !AllZero(mac);
}

bool GetMacAddress(std::uint8_t mac[6]) {
  if (GetMacFromAdapters(mac)) return true;
  if (FromNetbios(mac)) return true;
  std::memcpy(mac, kFixedMac, 6);
  return true;
}

std::string MacToHex(const std::uint8_t mac[6]) {
  // 12 digits plus the terminating NUL.
  char text[13];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

}  // namespace VKMacID
