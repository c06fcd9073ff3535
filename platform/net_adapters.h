// File: platform/net_adapters.h
//
// Stands in for iphlpapi's GetAdaptersInfo and netapi32's Netbios (NCBENUM, NCBRESET and
// NCBASTAT of the local adapter), the sources of a machine's adapter addresses. Both are also
// reached through LoadLibraryW / GetProcAddress (platform/system.h).
//
// Machine (machine.json):
//   "network_adapters": [{"name": "{4D2A...}", "description": "...", "mac": "00-1A-2B-3C-4D-5E",
//                         "type": 6, "index": 7}, ...]
//     in list order; "mac" is 0 to 8 bytes of hex digits, with or without "-" or ":" between
//     bytes (AddressLength is their count); "type" is the IF_TYPE number (6 Ethernet, 23 PPP,
//     71 wireless, ...; default 6); "name" defaults to "{adapter-N}", "description" to the
//     name, "index" to the position + 1. Default: the host's /sys/class/net interfaces but
//     loopback, sorted by name (type 71 for wireless, 6 for Ethernet, 23 for PPP, else 1).
//   "netbios": ["00-1A-2B-3C-4D-5E", "fail", ...]   the LANAs 0, 1, ... with their adapter
//     address, or "fail" for a LANA whose reset fails (NRC_SYSERR). Absent: no NetBIOS, every
//     command gives NRC_ENVNOTDEF.
//
// Codes: GetAdaptersInfo returns ERROR_SUCCESS, ERROR_BUFFER_OVERFLOW (111, *size set to the
// size needed), ERROR_NO_DATA (232) with no adapter, ERROR_INVALID_PARAMETER for a null size.
// Netbios returns (and stores in ncb_retcode) NRC_GOODRET, NRC_BUFLEN for a small buffer,
// NRC_ILLCMD for other commands, NRC_BRIDGE for an unknown LANA, NRC_SYSERR, NRC_ENVNOTDEF.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/file.h"
#include "platform/storage.h"
#include "platform/win_error.h"

namespace win {

inline constexpr ULONG ERROR_BUFFER_OVERFLOW = 111;
inline constexpr ULONG ERROR_NO_DATA = 232;

inline constexpr std::size_t MAX_ADAPTER_NAME_LENGTH = 256;
inline constexpr std::size_t MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
inline constexpr std::size_t MAX_ADAPTER_ADDRESS_LENGTH = 8;

inline constexpr UINT MIB_IF_TYPE_OTHER = 1;
inline constexpr UINT MIB_IF_TYPE_ETHERNET = 6;
inline constexpr UINT MIB_IF_TYPE_PPP = 23;
inline constexpr UINT MIB_IF_TYPE_LOOPBACK = 24;
inline constexpr UINT IF_TYPE_IEEE80211 = 71;

struct IP_ADDRESS_STRING {
  char String[16];
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
};

struct IP_ADAPTER_INFO {
  IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  IP_ADDR_STRING* CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  std::int64_t LeaseObtained;
  std::int64_t LeaseExpires;
};
// 16 records fill 11264 bytes, as callers size their buffers.
static_assert(sizeof(IP_ADAPTER_INFO) == 704);

// The adapters as a list linked through Next inside the caller's buffer.
ULONG GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size);

inline constexpr std::size_t NCBNAMSZ = 16;
inline constexpr std::size_t MAX_LANA = 254;
inline constexpr UCHAR NCBRESET = 0x32;
inline constexpr UCHAR NCBASTAT = 0x33;
inline constexpr UCHAR NCBENUM = 0x37;
inline constexpr UCHAR NRC_GOODRET = 0x00;
inline constexpr UCHAR NRC_BUFLEN = 0x01;
inline constexpr UCHAR NRC_ILLCMD = 0x03;
inline constexpr UCHAR NRC_BRIDGE = 0x23;
inline constexpr UCHAR NRC_ENVNOTDEF = 0x34;
inline constexpr UCHAR NRC_SYSERR = 0x40;

struct NCB {
  UCHAR ncb_command;
  UCHAR ncb_retcode;
  UCHAR ncb_lsn;
  UCHAR ncb_num;
  UCHAR* ncb_buffer;
  WORD ncb_length;
  UCHAR ncb_callname[NCBNAMSZ];
  UCHAR ncb_name[NCBNAMSZ];
  UCHAR ncb_rto;
  UCHAR ncb_sto;
  void (*ncb_post)(NCB*);
  UCHAR ncb_lana_num;
  UCHAR ncb_cmd_cplt;
  UCHAR ncb_reserve[18];
  void* ncb_event;
};

struct LANA_ENUM {
  UCHAR length;
  UCHAR lana[MAX_LANA + 1];
};
static_assert(sizeof(LANA_ENUM) == 256);

// The adapter status record NCBASTAT writes first (name records follow it on Windows).
struct ADAPTER_STATUS {
  UCHAR adapter_address[6];
  UCHAR rev_major;
  UCHAR reserved0;
  UCHAR adapter_type;
  UCHAR rev_minor;
  WORD duration;
  UCHAR counters[46];  // frame and session counters and limits, all zero here
  WORD name_count;
};
static_assert(sizeof(ADAPTER_STATUS) == 60);

UCHAR Netbios(NCB* ncb);

}  // namespace win
