// File: ostrel_sdk/src/report/utils/hardware_sources.h
//
// The three texts the device identifier (seq_id_generator.h) is made from, read through the
// platform layer: the preferred network adapter's MAC address, the identity of the first
// disk that answers an identify query, and the processor's brand string. Each reports
// whether its source was found; none fails the identifier: a missing disk or brand only
// leaves its text out, and the MAC address always yields six bytes (a fixed one at worst).
//
// Machine: "network_adapters" and "netbios" (platform/net_adapters.h) with the adapters'
// registry keys under HKLM\System\CurrentControlSet\Control\Network\{4D36E972-...}; the
// drives' disk facts and "scsi_ports" (platform/storage.h); "cpu_brand" (platform/system.h).
//
// Thread-safety: any thread; nothing is cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace VKMacID {

// Used when no adapter and no NetBIOS LANA yields an address.
inline constexpr std::uint8_t kFixedMac[6] = {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F};

// The adapters' address, else NetBIOS's, else kFixedMac; always true. mac must be zero on entry.
bool GetMacAddress(std::uint8_t mac[6]);
// The first adapter listed, replaced by a later Ethernet or PPP adapter of strictly better
// rank; true when mac is not all zero afterwards.
bool GetMacFromAdapters(std::uint8_t mac[6]);
// 0 (wired PCI) to 3 (unknown), from the adapter's registry Connection key.
int AdapterRank(const char* adapter_name);
// 12 lower-case hexadecimal digits.
std::string MacToHex(const std::uint8_t mac[6]);

// The processor brand (CPUID 0x80000002-4) up to its first NUL; false and empty when the
// first byte is 0.
bool GetCpuBrand(std::string& brand);

// Disk probes over physical drives 0-15 (SCSI ports 0-15 for DiskIdByScsi), first answer
// wins; the outputs are set only on true.
bool DiskIdBySmart(std::string& serial, std::string& model, std::string& firmware);
bool DiskIdByScsi(std::string& serial, std::string& model, std::string& firmware);
bool DiskIdByStorageQuery(std::string& serial, std::string& model, std::string& firmware);
bool DiskIdBySmartShared(std::string& serial, std::string& model, std::string& firmware);

// Words first..last of IDENTIFY data (512 bytes), high byte first, trailing blanks removed.
std::string IdentifyText(const std::uint8_t* identify, int first, int last);
// A storage-descriptor text at offset in the reply: hexadecimal pairs decoded when the whole
// text is hexadecimal and decodes to printable bytes, else taken as it stands (emptied by a
// non-printable character); pairs swapped when asked; white space trimmed. Reading stops at
// the text's NUL, at the end of the reply and after 255 characters.
std::string HexSerialText(const std::uint8_t* reply, std::size_t reply_size, std::int64_t offset,
                          bool swap);

}  // namespace VKMacID
