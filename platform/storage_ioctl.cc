// The storage service's answers to DeviceIoControl, from the storage model alone.
#include <algorithm>
#include <cstring>

#include "platform/internal/storage_model.h"

namespace platform::internal {
namespace {

using win::DWORD;

// Fixed sizes the checks below compare the caller's buffers against; each matches a static_assert
// in platform/storage.h (12, 8 and 48 bytes).
constexpr DWORD kQuerySize = sizeof(win::STORAGE_PROPERTY_QUERY);
constexpr DWORD kHeaderSize = sizeof(win::STORAGE_DESCRIPTOR_HEADER);
constexpr DWORD kAtaHeaderSize = sizeof(win::ATA_PASS_THROUGH_EX);
// 32 bytes: the structure without its one-byte bBuffer, so an input that stops where the buffer
// would start is still accepted.
constexpr DWORD kSendCmdInSize = sizeof(win::SENDCMDINPARAMS) - 1;  // as callers pass it
// 16: the reply's header before the IDENTIFY data.
constexpr DWORD kSendCmdOutHeader = offsetof(win::SENDCMDOUTPARAMS, bBuffer);
constexpr DWORD kSrbSize = sizeof(win::SRB_IO_CONTROL);
// Written into the status register of every answered pass-through reply.
constexpr std::uint8_t kStatusReady = 0x50;  // DRDY | DSC

// ATA texts: blank-padded, two characters per little-endian word, the first in the high byte.
void PutAtaText(std::vector<std::uint8_t>& data, std::size_t first_word, std::size_t words,
                const std::string& text) {
  // The index i ^ 1 swaps each pair, so "AB" puts 'A' at byte 1 (the word's high byte) and 'B' at
  // byte 0. Text past words * 2 characters is cut; shorter text is padded with blanks.
  for (std::size_t i = 0; i < words * 2; ++i) {
    data[first_word * 2 + (i ^ 1)] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
  }
}

// Builds the descriptor followed by its texts. Offsets count from the reply's start: with vendor
// "AB" and model "X", the vendor sits at 40 and the model at 43 (two characters and a NUL). An
// empty text gets offset 0, which marks it absent.
std::vector<std::uint8_t> DeviceDescriptor(const DiskFacts& disk) {
  win::STORAGE_DEVICE_DESCRIPTOR d{};
  std::vector<std::uint8_t> texts;
  auto add = [&](const std::string& text) -> DWORD {
    if (text.empty()) return 0;
    DWORD offset = static_cast<DWORD>(sizeof d + texts.size());
    texts.insert(texts.end(), text.begin(), text.end());
    texts.push_back(0);
    return offset;
  };
  d.VendorIdOffset = add(disk.vendor);
  d.ProductIdOffset = add(disk.model);
  d.ProductRevisionOffset = add(disk.firmware);
  d.SerialNumberOffset = add(disk.descriptor_serial);
  d.Version = sizeof d;
  // Size covers the texts too, so a caller told only the header can size a second call.
  d.Size = static_cast<DWORD>(sizeof d + texts.size());
  d.RemovableMedia = disk.removable ? 1 : 0;
  d.BusType = disk.bus.value;
  std::vector<std::uint8_t> out(sizeof d);
  std::memcpy(out.data(), &d, sizeof d);
  out.insert(out.end(), texts.begin(), texts.end());
  return out;
}

// Builds the 12-byte trim or seek-penalty reply; both descriptors hold their flag at byte 8, right
// after Version and Size.
template <typename Descriptor>
std::vector<std::uint8_t> FlagDescriptor(bool value) {
  Descriptor d{};
  d.Version = sizeof d;
  d.Size = sizeof d;
  std::memcpy(reinterpret_cast<std::uint8_t*>(&d) + 8, &value, 1);
  std::vector<std::uint8_t> out(sizeof d);
  std::memcpy(out.data(), &d, sizeof d);
  return out;
}

// Answers one DeviceIoControl. Each method returns a Win32 code and sets *returned_ only on
// success; input is read from the copy made by AnswerIoControl, so writing out_ cannot disturb it.
class Answerer {
 public:
  Answerer(const std::vector<std::uint8_t>& in, void* out, DWORD out_size, DWORD* returned)
      : in_(in), out_(static_cast<std::uint8_t*>(out)), out_size_(out_size), returned_(returned) {}

  // Only a volume's facts can fail or shorten this reply; a physical disk always answers, with
  // partition 0. A short reply is 8 bytes: type and number without the partition. The 12-byte
  // buffer check applies to both.
  DWORD DeviceNumber(const DiskFacts& disk, const VolumeFacts* volume) {
    if (volume != nullptr && volume->device_number == Reply::kFail) return win::ERROR_INVALID_FUNCTION;
    if (out_size_ < sizeof(win::STORAGE_DEVICE_NUMBER)) return win::ERROR_INSUFFICIENT_BUFFER;
    win::STORAGE_DEVICE_NUMBER n{win::FILE_DEVICE_DISK, disk.number,
                                 volume != nullptr ? volume->partition : 0};
    bool short_reply = volume != nullptr && volume->device_number == Reply::kShort;
    return Write(&n, short_reply ? 8 : sizeof n);
  }

  // The property is chosen before the query type, so an unknown property fails even for an exists
  // query.
  DWORD Property(const DiskFacts& disk) {
    if (in_.size() < kQuerySize) return win::ERROR_INVALID_PARAMETER;
    win::STORAGE_PROPERTY_QUERY q;
    std::memcpy(&q, in_.data(), kQuerySize);
    Reply reply;
    std::vector<std::uint8_t> full;
    switch (q.PropertyId) {
      case win::StorageDeviceProperty:
        reply = disk.bus.reply;
        full = DeviceDescriptor(disk);
        break;
      case win::StorageDeviceSeekPenaltyProperty:
        reply = disk.seek_penalty.reply;
        full = FlagDescriptor<win::DEVICE_SEEK_PENALTY_DESCRIPTOR>(disk.seek_penalty.value);
        break;
      case win::StorageDeviceTrimProperty:
        reply = disk.trim.reply;
        full = FlagDescriptor<win::DEVICE_TRIM_DESCRIPTOR>(disk.trim.value);
        break;
      default:
        return win::ERROR_INVALID_FUNCTION;
    }
    // An exists query succeeds with no bytes written; "short" counts as existing.
    if (q.QueryType == win::PropertyExistsQuery) {
      return reply == Reply::kFail ? win::ERROR_INVALID_FUNCTION : Write(nullptr, 0);
    }
    if (q.QueryType != win::PropertyStandardQuery) return win::ERROR_INVALID_PARAMETER;
    if (reply == Reply::kFail) return win::ERROR_INVALID_FUNCTION;
    if (out_size_ < kHeaderSize) return win::ERROR_INSUFFICIENT_BUFFER;
    // A short reply is the header alone, as when the caller's buffer holds nothing more.
    std::size_t n = reply == Reply::kShort ? kHeaderSize : std::min<std::size_t>(out_size_, full.size());
    return Write(full.data(), n);
  }

  DWORD AtaPassThrough(const DiskFacts& disk) {
    if (in_.size() < kAtaHeaderSize) return win::ERROR_INVALID_PARAMETER;
    win::ATA_PASS_THROUGH_EX h;
    std::memcpy(&h, in_.data(), sizeof h);
    // Length must equal the 48-byte header the caller declares.
    if (h.Length != kAtaHeaderSize) return win::ERROR_INVALID_PARAMETER;
    if (disk.rotation_rate.reply == Reply::kFail) return win::ERROR_INVALID_FUNCTION;
    if (h.CurrentTaskFile[6] != win::ID_CMD) return win::ERROR_INVALID_FUNCTION;
    // The offset is compared with out_size_ before the subtraction, so a large offset cannot wrap
    // the unsigned difference. With offset 48 the output needs at least 560 bytes.
    if (!(h.AtaFlags & win::ATA_FLAGS_DATA_IN) || h.DataTransferLength < win::IDENTIFY_BUFFER_SIZE ||
        h.DataBufferOffset < kAtaHeaderSize || h.DataBufferOffset > out_size_ ||
        out_size_ - h.DataBufferOffset < win::IDENTIFY_BUFFER_SIZE) {
      return win::ERROR_INVALID_PARAMETER;
    }
    h.CurrentTaskFile[6] = kStatusReady;
    // "short" returns the header alone with DataTransferLength 0 and no data.
    if (disk.rotation_rate.reply == Reply::kShort) {
      h.DataTransferLength = 0;
      return Write(&h, sizeof h);
    }
    h.DataTransferLength = win::IDENTIFY_BUFFER_SIZE;
    std::vector<std::uint8_t> data = IdentifyData(disk);
    std::memcpy(out_, &h, sizeof h);
    std::memcpy(out_ + h.DataBufferOffset, data.data(), data.size());
    *returned_ = static_cast<DWORD>(h.DataBufferOffset + data.size());
    return win::ERROR_SUCCESS;
  }

  // Only "fail" refuses; a "short" disk still reports its version and both capabilities.
  DWORD SmartVersion(const DiskFacts& disk) {
    if (disk.smart == Reply::kFail) return win::ERROR_INVALID_FUNCTION;
    if (out_size_ < sizeof(win::GETVERSIONINPARAMS)) return win::ERROR_INSUFFICIENT_BUFFER;
    win::GETVERSIONINPARAMS v{};
    v.bVersion = 1;
    v.bRevision = 1;
    v.bIDEDeviceMap = disk.ide_device_map;
    v.fCapabilities = win::CAP_ATA_ID_CMD | win::CAP_SMART_CMD;
    return Write(&v, sizeof v);
  }

  // bDriveNumber is not looked at here; the handle already names the disk.
  DWORD SmartIdentify(const DiskFacts& disk) {
    if (in_.size() < kSendCmdInSize) return win::ERROR_INVALID_PARAMETER;
    win::SENDCMDINPARAMS c{};
    std::memcpy(&c, in_.data(), kSendCmdInSize);
    if (disk.smart == Reply::kFail || c.irDriveRegs.bCommandReg != win::ID_CMD) {
      return win::ERROR_INVALID_FUNCTION;
    }
    return IdentifyReply(disk, 0);
  }

  // The input is an SRB_IO_CONTROL (28 bytes) followed by the command (32), so at least 60 bytes.
  // bDriveNumber picks the port's target; a null entry or a number past the list finds no device.
  DWORD ScsiMiniport(const StorageModel& model, const std::vector<std::optional<std::uint32_t>>& targets) {
    if (in_.size() < kSrbSize + kSendCmdInSize) return win::ERROR_INVALID_PARAMETER;
    win::SRB_IO_CONTROL srb;
    std::memcpy(&srb, in_.data(), sizeof srb);
    if (std::memcmp(srb.Signature, "SCSIDISK", 8) != 0 ||
        srb.ControlCode != win::IOCTL_SCSI_MINIPORT_IDENTIFY) {
      return win::ERROR_INVALID_FUNCTION;
    }
    win::SENDCMDINPARAMS c{};
    std::memcpy(&c, in_.data() + kSrbSize, kSendCmdInSize);
    const DiskFacts* disk = nullptr;
    if (c.bDriveNumber < targets.size() && targets[c.bDriveNumber]) {
      disk = model.Disk(*targets[c.bDriveNumber]);
    }
    if (disk == nullptr || disk->smart == Reply::kFail || c.irDriveRegs.bCommandReg != win::ID_CMD) {
      return win::ERROR_INVALID_FUNCTION;
    }
    // The SENDCMDOUTPARAMS reply starts after the SRB header, at byte 28.
    DWORD code = IdentifyReply(*disk, kSrbSize);
    if (code != win::ERROR_SUCCESS) return code;
    srb.ReturnCode = 0;
    // Length counts what follows the SRB header: 16 + 512 = 528 for a full reply. The rest of the
    // SRB, signature included, is echoed from the input.
    srb.Length = *returned_ - kSrbSize;
    std::memcpy(out_, &srb, sizeof srb);
    return code;
  }

 private:
  // SENDCMDOUTPARAMS with the IDENTIFY data, at byte `at` of the output.
  DWORD IdentifyReply(const DiskFacts& disk, DWORD at) {
    // The header must always fit; the 512 data bytes only when the reply is not "short".
    if (out_size_ < at + kSendCmdOutHeader) return win::ERROR_INSUFFICIENT_BUFFER;
    bool short_reply = disk.smart == Reply::kShort;
    if (!short_reply && out_size_ < at + kSendCmdOutHeader + win::IDENTIFY_BUFFER_SIZE) {
      return win::ERROR_INSUFFICIENT_BUFFER;
    }
    win::SENDCMDOUTPARAMS o{};
    // A size of 0 tells the caller no IDENTIFY data follows.
    o.cBufferSize = short_reply ? 0 : win::IDENTIFY_BUFFER_SIZE;
    std::memcpy(out_ + at, &o, kSendCmdOutHeader);
    DWORD n = at + kSendCmdOutHeader;
    if (!short_reply) {
      std::vector<std::uint8_t> data = IdentifyData(disk);
      std::memcpy(out_ + n, data.data(), data.size());
      n += static_cast<DWORD>(data.size());
    }
    *returned_ = n;
    return win::ERROR_SUCCESS;
  }

  // Callers check out_size_ before calling; n 0 with null data is the exists-query reply.
  DWORD Write(const void* data, std::size_t n) {
    if (n > 0) std::memcpy(out_, data, n);
    *returned_ = static_cast<DWORD>(n);
    return win::ERROR_SUCCESS;
  }

  const std::vector<std::uint8_t>& in_;
  std::uint8_t* out_;
  DWORD out_size_;
  DWORD* returned_;
};

}  // namespace

// Words 10-19 hold the serial (20 characters), 23-26 the firmware (8), 27-46 the model (40).
std::vector<std::uint8_t> IdentifyData(const DiskFacts& disk) {
  std::vector<std::uint8_t> d(win::IDENTIFY_BUFFER_SIZE, 0);
  d[0] = 0x40;  // word 0: fixed device
  PutAtaText(d, 10, 10, disk.serial);
  PutAtaText(d, 23, 4, disk.firmware);
  PutAtaText(d, 27, 20, disk.model);
  // The rate is written only when "rotation_rate" answers; when SMART's IDENTIFY runs for a disk
  // whose rate is "fail" or "short", word 217 reads 0.
  std::uint16_t rate = disk.rotation_rate.reply == Reply::kAnswer ? disk.rotation_rate.value : 0;
  d[win::kIdentifyRotationRateByte] = static_cast<std::uint8_t>(rate & 0xFF);
  d[win::kIdentifyRotationRateByte + 1] = static_cast<std::uint8_t>(rate >> 8);
  // Word 255: signature and checksum, so that all 512 bytes sum to 0.
  d[510] = 0xA5;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + d[i]);
  // Makes the 512 bytes sum to 0 mod 256: if the first 511 sum to 0x37, byte 511 is 0xC9.
  d[511] = static_cast<std::uint8_t>(-sum);
  return d;
}

DWORD AnswerIoControl(const StorageModel& model, const DeviceRef& device, DWORD code, const void* in,
                      DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  *returned = 0;
  if ((in == nullptr && in_size > 0) || (out == nullptr && out_size > 0)) {
    return win::ERROR_INVALID_PARAMETER;
  }
  // Callers may pass one buffer for both directions.
  std::vector<std::uint8_t> input;
  // Copied before any output is written, since the caller may pass one buffer for both directions.
  if (in_size > 0) {
    const auto* p = static_cast<const std::uint8_t*>(in);
    input.assign(p, p + in_size);
  }
  Answerer answer(input, out, out_size, returned);

  const VolumeFacts* volume = nullptr;
  const DiskFacts* disk = nullptr;
  switch (device.kind) {
    case DeviceRef::Kind::kVolume:
      volume = model.Volume(static_cast<char>(device.id));
      // A handle for a volume or disk the model no longer has answers ERROR_NOT_READY.
      if (volume == nullptr) return win::ERROR_NOT_READY;
      if (volume->disk) disk = model.Disk(*volume->disk);
      break;
    case DeviceRef::Kind::kDisk:
      disk = model.Disk(device.id);
      if (disk == nullptr) return win::ERROR_NOT_READY;
      break;
    case DeviceRef::Kind::kScsiPort: {
      auto port = model.scsi_ports.find(device.id);
      if (port == model.scsi_ports.end()) return win::ERROR_NOT_READY;
      // A SCSI port answers only the miniport code; the disk queries below are never reached for
      // it.
      if (code == win::IOCTL_SCSI_MINIPORT) return answer.ScsiMiniport(model, port->second);
      return win::ERROR_INVALID_FUNCTION;
    }
  }
  // A volume whose drive has no disk (a drive type other than fixed or removable) refuses every
  // code.
  if (disk == nullptr) return win::ERROR_INVALID_FUNCTION;
  switch (code) {
    case win::IOCTL_STORAGE_GET_DEVICE_NUMBER:
      return answer.DeviceNumber(*disk, volume);
    case win::IOCTL_STORAGE_QUERY_PROPERTY:
      return answer.Property(*disk);
    case win::IOCTL_ATA_PASS_THROUGH:
      return answer.AtaPassThrough(*disk);
    case win::SMART_GET_VERSION:
      return answer.SmartVersion(*disk);
    case win::SMART_RCV_DRIVE_DATA:
      return answer.SmartIdentify(*disk);
    default:
      return win::ERROR_INVALID_FUNCTION;
  }
}

}  // namespace platform::internal
