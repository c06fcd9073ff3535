/*
 * Reads a disk's serial number, model and firmware revision in four separate ways, each trying
 * drives or SCSI ports numbered 0 to 15 and stopping at the first that answers. Three ways send an
 * identify command and take the texts from fixed words of the 512-byte reply through IdentifyText;
 * the fourth asks the storage property query and cleans its texts with HexSerialText. Each way
 * writes its three outputs only on success, and otherwise returns false with them unchanged.
 * Device closes each opened handle when it goes out of scope, whichever path returns.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ostrel_sdk/src/report/utils/hardware_sources.h"
#include "platform/file.h"
#include "platform/storage.h"
#include "platform/text.h"

namespace VKMacID {
namespace {

// Numbers 0 to 15 are tried on every path; a number that cannot be opened is skipped, not an end.
constexpr int kMaxDevices = 16;
constexpr std::size_t kIdentifySize = 512;
// SENDCMDOUTPARAMS up to its data, then the data.
constexpr std::size_t kCmdOutHeader = 16;
// The input size given to the SMART and miniport calls: the structure without its one-byte
// trailing buffer.
constexpr std::size_t kSendCmdInUsed = sizeof(win::SENDCMDINPARAMS) - 1;  // 32
// Room for the descriptor and the texts its offsets point at; HexSerialText never reads past it.
constexpr std::size_t kDescriptorReply = 2048;
constexpr std::size_t kTextMax = 255;

// A device handle, closed on every path.
class Device {
 public:
  // snprintf cuts any path longer than 31 characters; widening byte by byte holds because the
  // formats are ASCII.
  Device(const char* format, int n, win::DWORD access, win::DWORD share) {
    char path[32];
    std::snprintf(path, sizeof path, format, n);
    std::u16string wide(path, path + std::strlen(path));
    handle_ = win::CreateFileW(wide, access, share, win::OPEN_EXISTING, 0);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device() {
    if (ok()) win::CloseHandle(handle_);
  }
  // Both an invalid handle and null count as failure, so the destructor closes only a real handle.
  bool ok() const { return handle_ != win::INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Only the call's success is reported; the returned byte count is dropped, so callers check the
  // reply's own fields.
  bool Control(win::DWORD code, void* in, std::size_t in_size, void* out, std::size_t out_size) {
    win::DWORD returned = 0;
    return win::DeviceIoControl(handle_, code, in, static_cast<win::DWORD>(in_size), out,
                                static_cast<win::DWORD>(out_size), &returned) != 0;
  }

 private:
  win::HANDLE handle_;
};

constexpr win::DWORD kReadWrite = win::GENERIC_READ | win::GENERIC_WRITE;
constexpr win::DWORD kShareReadWrite = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;

// Reads the reply's leading 32-bit size with memcpy, which needs no alignment of the byte buffer.
std::uint32_t BufferSizeOf(const std::uint8_t* cmd_out) {
  std::uint32_t size;
  std::memcpy(&size, cmd_out, sizeof size);
  return size;
}

// Word ranges of the identify data: serial 10 to 19 (20 characters), firmware 23 to 26 (8), model
// 27 to 46 (40).
void TextsOfIdentify(const std::uint8_t* identify, std::string& serial, std::string& model,
                     std::string& firmware) {
  serial = IdentifyText(identify, 10, 19);
  model = IdentifyText(identify, 27, 46);
  firmware = IdentifyText(identify, 23, 26);
}

// Printable ASCII only: space (0x20) up to 0x7E.
bool Printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

// Each 16-bit word holds its first character in the odd byte: bytes 'B','A' at a word give "AB".
// Only trailing spaces are cut.
std::string IdentifyText(const std::uint8_t* identify, int first, int last) {
  std::string text;
  for (int word = first; word <= last; ++word) {
    text.push_back(static_cast<char>(identify[2 * word + 1]));
    text.push_back(static_cast<char>(identify[2 * word]));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string HexSerialText(const std::uint8_t* reply, std::size_t reply_size, std::int64_t offset,
                          bool swap) {
  // An offset of 0 means the descriptor has no such text; one at or past the reply's end has
  // nothing to read.
  if (offset <= 0 || static_cast<std::uint64_t>(offset) >= reply_size) return {};
  // The text up to its NUL, cut at the end of the reply: the reply is all there is to read.
  std::string in;
  for (std::size_t i = static_cast<std::size_t>(offset); i < reply_size && reply[i] != 0; ++i) {
    in.push_back(static_cast<char>(reply[i]));
  }
  std::string out;
  bool hex_ok = true;
  int half = 0;
  int byte = 0;
  // Tries the text as hexadecimal pairs: "3132" gives "12", and a blank counts as digit 0, so "2 "
  // gives a space.
  for (char raw : in) {
    unsigned char c = static_cast<unsigned char>(platform::AsciiLower(raw));
    int digit;
    if (std::isspace(c)) {
      digit = 0;
    } else if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      hex_ok = false;
      break;
    }
    byte = byte * 16 + digit;
    if (++half == 2) {
      // A decoded byte that is neither zero nor printable means the text was not hex after all.
      if (byte != 0 && !Printable(static_cast<unsigned char>(byte))) {
        hex_ok = false;
        break;
      }
      out.push_back(static_cast<char>(byte));
      half = 0;
      byte = 0;
    }
  }
  // Fallback: the raw text as it stands, but only when every character is printable; otherwise
  // nothing.
  if (!hex_ok) {
    out.clear();
    for (char c : in) {
      if (!Printable(static_cast<unsigned char>(c))) return {};
      out.push_back(c);
    }
  }
  // The output is a C text: a decoded zero byte ends it.
  out = std::string(out.c_str());
  if (out.size() > kTextMax) out.resize(kTextMax);
  // Swaps each character pair: "123" becomes "213", then the odd last character is dropped,
  // leaving "21".
  if (swap) {
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    // The odd last character changes places with the terminating NUL.
    if (out.size() % 2 == 1) out.pop_back();
  }
  // Blanks around the text are cut; an all-blank text yields an empty result.
  const std::size_t begin = out.find_first_not_of(" \t\n\v\f\r");
  if (begin == std::string::npos) return {};
  const std::size_t end = out.find_last_not_of(" \t\n\v\f\r");
  return out.substr(begin, end - begin + 1);
}

// Needs read and write access and a drive that SMART_GET_VERSION lists in its IDE device map.
bool DiskIdBySmart(std::string& serial, std::string& model, std::string& firmware) {
  for (int n = 0; n < kMaxDevices; ++n) {
    Device device("\\\\.\\PhysicalDrive%d", n, kReadWrite, kShareReadWrite);
    if (!device.ok()) continue;
    win::GETVERSIONINPARAMS version{};
    // A failed call leaves version zeroed, so the map check below skips the drive.
    device.Control(win::SMART_GET_VERSION, nullptr, 0, &version, sizeof version);
    if (version.bIDEDeviceMap == 0) continue;
    win::SENDCMDINPARAMS command{};
    command.cBufferSize = kIdentifySize;
    command.irDriveRegs.bSectorCountReg = 1;
    // Master or slave by the number's parity: 0xA0 for even n, 0xB0 for odd.
    command.irDriveRegs.bDriveHeadReg = static_cast<win::BYTE>(0xA0 | ((n & 1) << 4));
    // Bits 4 to 7 of the map mark packet devices for drives 0 to 3, which take ATAPI_ID_CMD; n of
    // 4 or more is never a packet device.
    const bool packet = n + 4 < 8 && ((version.bIDEDeviceMap >> (n + 4)) & 1) != 0;
    command.irDriveRegs.bCommandReg = packet ? win::ATAPI_ID_CMD : win::ID_CMD;
    command.bDriveNumber = static_cast<win::BYTE>(n);
    std::vector<std::uint8_t> out(kCmdOutHeader + kIdentifySize, 0);
    // Accepted only when the call succeeds and the reply's own size exceeds 46; otherwise the next
    // drive is tried.
    if (device.Control(win::SMART_RCV_DRIVE_DATA, &command, kSendCmdInUsed, out.data(), out.size()) &&
        BufferSizeOf(out.data()) > 46) {
      TextsOfIdentify(out.data() + kCmdOutHeader, serial, model, firmware);
      return true;
    }
  }
  return false;
}

// One buffer carries the SRB_IO_CONTROL header, then the command, and receives the reply in place;
// the identify data starts at 28 + 16 = 44 and ends at 556, inside the 557 bytes.
bool DiskIdByScsi(std::string& serial, std::string& model, std::string& firmware) {
  constexpr std::size_t kSrb = sizeof(win::SRB_IO_CONTROL);  // 28
  constexpr std::size_t kBuffer = kSrb + kSendCmdInUsed + 1 + kIdentifySize - 16;  // 557
  static_assert(kBuffer == 557);
  for (int n = 0; n < kMaxDevices; ++n) {
    Device port("\\\\.\\Scsi%d:", n, kReadWrite, kShareReadWrite);
    if (!port.ok()) continue;
    bool answered = false;
    // Both targets are asked even after one answers; when both answer, target 1's texts overwrite
    // target 0's.
    for (int target = 0; target < 2; ++target) {
      std::vector<std::uint8_t> buffer(kBuffer, 0);
      win::SRB_IO_CONTROL srb{};
      srb.HeaderLength = kSrb;
      std::memcpy(srb.Signature, "SCSIDISK", 8);
      srb.Timeout = 10000;
      srb.ControlCode = win::IOCTL_SCSI_MINIPORT_IDENTIFY;
      srb.Length = kBuffer - kSrb;
      std::memcpy(buffer.data(), &srb, sizeof srb);
      win::SENDCMDINPARAMS command{};
      command.irDriveRegs.bCommandReg = win::ID_CMD;
      command.bDriveNumber = static_cast<win::BYTE>(target);
      std::memcpy(buffer.data() + kSrb, &command, kSendCmdInUsed);
      const std::uint8_t* identify = buffer.data() + kSrb + kCmdOutHeader;
      // Byte 54 lies in word 27, the model's first word; zero there counts as no answer.
      if (port.Control(win::IOCTL_SCSI_MINIPORT, buffer.data(), kSrb + kSendCmdInUsed, buffer.data(),
                       buffer.size()) &&
          identify[54] != 0) {
        TextsOfIdentify(identify, serial, model, firmware);
        answered = true;
      }
    }
    // A port where no target answered moves on to the next port.
    if (answered) return true;
  }
  return false;
}

bool DiskIdByStorageQuery(std::string& serial, std::string& model, std::string& firmware) {
  for (int n = 0; n < kMaxDevices; ++n) {
    // Opened with access 0, only sharing reading and writing, unlike the SMART paths.
    Device device("\\\\.\\PhysicalDrive%d", n, 0, kShareReadWrite);
    if (!device.ok()) continue;
    win::STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = win::StorageDeviceProperty;
    query.QueryType = win::PropertyStandardQuery;
    std::vector<std::uint8_t> reply(kDescriptorReply, 0);
    if (!device.Control(win::IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, reply.data(),
                        reply.size())) {
      continue;
    }
    // Copied out of the byte buffer rather than cast, so no alignment is assumed.
    win::STORAGE_DEVICE_DESCRIPTOR descriptor;
    std::memcpy(&descriptor, reply.data(), sizeof descriptor);
    std::string m = HexSerialText(reply.data(), reply.size(), descriptor.ProductIdOffset, false);
    std::string f = HexSerialText(reply.data(), reply.size(), descriptor.ProductRevisionOffset, false);
    // Only the serial is pair-swapped.
    std::string s = HexSerialText(reply.data(), reply.size(), descriptor.SerialNumberOffset, true);
    auto alnum = [&s](std::size_t i) {
      return i < s.size() && std::isalnum(static_cast<unsigned char>(s[i])) != 0;
    };
    // Accepted when the serial's first or twentieth character is a letter or digit; an empty or
    // blank serial moves on to the next drive.
    if (alnum(0) || alnum(19)) {
      serial = std::move(s);
      model = std::move(m);
      firmware = std::move(f);
      return true;
    }
  }
  return false;
}

// Also allows delete sharing, needs only that SMART_GET_VERSION succeeds (no map check), and sends
// drive number 0 with a zero head register whatever n is.
bool DiskIdBySmartShared(std::string& serial, std::string& model, std::string& firmware) {
  constexpr std::size_t kRecord = 545;
  for (int n = 0; n < kMaxDevices; ++n) {
    Device device("\\\\.\\PhysicalDrive%d", n, kReadWrite,
                  kShareReadWrite | win::FILE_SHARE_DELETE);
    if (!device.ok()) continue;
    win::GETVERSIONINPARAMS version{};
    if (!device.Control(win::SMART_GET_VERSION, nullptr, 0, &version, sizeof version)) continue;
    auto record = std::make_unique<std::uint8_t[]>(kRecord);
    std::memset(record.get(), 0, kRecord);
    // Only the command register is set in the zeroed record, found by offsetof through
    // SENDCMDINPARAMS and IDEREGS.
    record[offsetof(win::SENDCMDINPARAMS, irDriveRegs) + offsetof(win::IDEREGS, bCommandReg)] = win::ID_CMD;
    // The record is both input (the whole structure) and output (a 16-byte header and 512 data
    // bytes, within 545).
    if (device.Control(win::SMART_RCV_DRIVE_DATA, record.get(), sizeof(win::SENDCMDINPARAMS),
                       record.get(), kRecord) &&
        BufferSizeOf(record.get()) > 46) {
      TextsOfIdentify(record.get() + kCmdOutHeader, serial, model, firmware);
      return true;
    }
  }
  return false;
}

}  // namespace VKMacID
