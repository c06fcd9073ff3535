// GetAdaptersInfo and Netbios over the machine's adapters.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/internal/net_adapters_host.h"
#include "platform/internal/machine_description.h"
#include "platform/machine.h"

namespace platform::internal {

// Skips every '-' or ':' wherever it stands and pairs the remaining hex digits: "00-1A:2B" gives
// the digits "001A2B" and the bytes {0x00, 0x1A, 0x2B}. An odd digit count or more than 16 digits
// gives nullopt, and empty text gives zero bytes.
std::optional<std::vector<std::uint8_t>> ParseMac(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == '-' || c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0 || digits.size() > 2 * win::MAX_ADAPTER_ADDRESS_LENGTH) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace platform::internal

namespace win {
namespace {

using platform::internal::AdapterFacts;

// A described list wins even when it is empty, which makes GetAdaptersInfo answer ERROR_NO_DATA;
// only an absent list falls back to the host's interfaces.
std::vector<AdapterFacts> MachineAdapters() {
  const auto& described = platform::Machine::Get().description().network_adapters;
  return described ? *described : platform::internal::HostAdapters();
}

// Copies at most N - 1 bytes, cutting the rest, and always ends the text with a null.
template <std::size_t N>
void CopyText(char (&dst)[N], const std::string& src) {
  std::size_t n = std::min(src.size(), N - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

void ZeroAddress(IP_ADDR_STRING& s) {
  CopyText(s.IpAddress.String, "0.0.0.0");
  CopyText(s.IpMask.String, "0.0.0.0");
}

// Stores the code in both ncb_retcode and ncb_cmd_cplt and returns it, so every answer after the
// null check agrees in all three places.
UCHAR Done(NCB* ncb, UCHAR code) {
  ncb->ncb_retcode = code;
  ncb->ncb_cmd_cplt = code;
  return code;
}

}  // namespace

ULONG GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<AdapterFacts> adapters = MachineAdapters();
  if (adapters.empty()) return ERROR_NO_DATA;
  // Records sit back to back in the caller's buffer, each linked by Next to the one after it:
  // three adapters need 3 * 704 = 2112 bytes. A null buffer also gets the size back.
  std::size_t needed = adapters.size() * sizeof(IP_ADAPTER_INFO);
  if (info == nullptr || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const AdapterFacts& a = adapters[i];
    IP_ADAPTER_INFO& r = info[i];
    r = IP_ADAPTER_INFO{};
    r.Next = i + 1 < adapters.size() ? &info[i + 1] : nullptr;
    r.ComboIndex = a.index;
    CopyText(r.AdapterName, a.name);
    CopyText(r.Description, a.description);
    r.AddressLength = static_cast<UINT>(a.mac.size());
    std::copy(a.mac.begin(), a.mac.end(), r.Address);
    r.Index = a.index;
    r.Type = a.type;
    ZeroAddress(r.IpAddressList);
    ZeroAddress(r.GatewayList);
    ZeroAddress(r.DhcpServer);
  }
  return ERROR_SUCCESS;
}

UCHAR Netbios(NCB* ncb) {
  if (ncb == nullptr) return NRC_ILLCMD;
  const auto& lanas = platform::Machine::Get().description().netbios;
  if (!lanas) return Done(ncb, NRC_ENVNOTDEF);

  if (ncb->ncb_command == NCBENUM) {
    if (ncb->ncb_buffer == nullptr || ncb->ncb_length < 1) return Done(ncb, NRC_BUFLEN);
    // LANA numbers are list positions. The count is capped at 255 and by the room left after the
    // count byte: ncb_length 3 with five LANAs gives {2, 0, 1}.
    std::size_t count = std::min<std::size_t>({lanas->size(), MAX_LANA + 1, ncb->ncb_length - 1u});
    ncb->ncb_buffer[0] = static_cast<UCHAR>(count);
    for (std::size_t i = 0; i < count; ++i) ncb->ncb_buffer[1 + i] = static_cast<UCHAR>(i);
    return Done(ncb, NRC_GOODRET);
  }
  if (ncb->ncb_command != NCBRESET && ncb->ncb_command != NCBASTAT) return Done(ncb, NRC_ILLCMD);
  if (ncb->ncb_lana_num >= lanas->size()) return Done(ncb, NRC_BRIDGE);
  const std::optional<std::vector<std::uint8_t>>& mac = (*lanas)[ncb->ncb_lana_num];
  // An entry without an address fails both the reset and the status with NRC_SYSERR.
  if (!mac) return Done(ncb, NRC_SYSERR);
  if (ncb->ncb_command == NCBRESET) return Done(ncb, NRC_GOODRET);

  // Only the local adapter's status ("*" name) is answered.
  if (ncb->ncb_callname[0] != '*') return Done(ncb, NRC_ILLCMD);
  // Only the 60-byte status record is written, with no name records. An address shorter than 6
  // bytes leaves the rest zero, and a longer one is cut to 6.
  if (ncb->ncb_buffer == nullptr || ncb->ncb_length < sizeof(ADAPTER_STATUS)) return Done(ncb, NRC_BUFLEN);
  ADAPTER_STATUS status{};
  std::copy_n(mac->begin(), std::min<std::size_t>(mac->size(), 6), status.adapter_address);
  status.rev_major = 3;
  status.adapter_type = 0xFE;  // Ethernet
  std::memcpy(ncb->ncb_buffer, &status, sizeof status);
  ncb->ncb_length = sizeof status;
  return Done(ncb, NRC_GOODRET);
}

}  // namespace win
