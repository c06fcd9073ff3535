// File: platform/storage.h
//
// Stands in for the Win32 volume and disk queries: GetLogicalDrives, GetDriveTypeW,
// GetDiskFreeSpaceExW, and DeviceIoControl on the device handles that CreateFileW
// (platform/file.h) opens: volumes ("\\.\C:", "\\?\C:"), physical disks
// ("\\.\PhysicalDrive0", "\\?\PhysicalDrive0") and SCSI ports ("\\.\Scsi0:").
//
// Control codes answered: IOCTL_STORAGE_GET_DEVICE_NUMBER, IOCTL_STORAGE_QUERY_PROPERTY
// (StorageDeviceProperty, StorageDeviceSeekPenaltyProperty, StorageDeviceTrimProperty; standard
// and exists queries), IOCTL_ATA_PASS_THROUGH (IDENTIFY DEVICE), SMART_GET_VERSION,
// SMART_RCV_DRIVE_DATA (IDENTIFY DEVICE) and, on SCSI ports, IOCTL_SCSI_MINIPORT
// (IOCTL_SCSI_MINIPORT_IDENTIFY). Volumes answer the disk queries for their disk. Access
// rights given at open are not checked against the codes.
//
// Machine (machine.json), next to the drive table of platform/path.h. Fixed and removable
// drives lie on a physical disk; other drive types have none. Per drive object
// ("drives": {"D": {...}}):
//   "disk"           physical disk number; default: one number per host disk behind the
//                    drive's folder, the lowest numbers no described drive uses, in letter order
//   "open"           "fail": the volume refuses to open (ERROR_ACCESS_DENIED)
//   "device_number"  "fail" | "short" (8 of the 12 bytes)
//   "free_bytes"     bytes free to the caller, or "fail" (ERROR_NOT_READY); default statvfs
//   "total_bytes"    default statvfs (never below free_bytes)
// Facts of the drive's disk, also given per drive; when several drives of one disk give a
// key, the lowest letter wins:
//   "disk_open"      "fail": the physical disk refuses to open (ERROR_ACCESS_DENIED)
//   "bus"            "scsi", "atapi", "ata", "1394", "ssa", "fibre", "usb", "raid", "iscsi",
//                    "sas", "sata", "sd", "mmc", "virtual", "file_backed_virtual", "spaces",
//                    "nvme", "scm", "ufs", "unknown", or "fail" | "short" (StorageDeviceProperty)
//   "trim"           true | false | "fail" | "short"
//   "seek_penalty"   true | false | "fail" | "short"
//   "rotation_rate"  IDENTIFY word 217 (0-65535) through ATA pass-through, or "fail" | "short"
//                    (the 48-byte header without data)
//   "smart"          true | false | "fail" | "short": SMART (and SCSI-miniport) IDENTIFY
//                    answered, refused (false and "fail" alike), or answered with a buffer
//                    size of 0
//   "ide_device_map" SMART_GET_VERSION's IDE device map, default 1
//   "vendor", "model", "serial", "firmware"   identity texts (IDENTIFY and the descriptor)
//   "descriptor_serial"  the serial text as the storage descriptor gives it (default "serial")
// "scsi_ports": {"0": [1, null]} makes "\\.\Scsi0:" exist; entry i is the disk number at
// target i (null: no device). Default: no SCSI ports.
//
// Host defaults for what the description leaves out: the disk behind a drive's folder is
// found through its st_dev (or its mount's source device) in /sys/dev/block; its bus from
// the sysfs path and name ("usb" component, nvme, ata), trim from queue/discard_max_bytes,
// seek penalty from queue/rotational, identity texts from device/. A folder without a block
// device (overlay, tmpfs) gets a "virtual" disk whose trim, seek-penalty and ATA queries fail.
// ATA pass-through and SMART answer by default only on ata, atapi and sata disks (rotation 0
// for a rotational disk, 1 otherwise).
//
// Codes (GetLastError): opening an unknown volume, disk or port gives ERROR_FILE_NOT_FOUND
// (2); a refused open ERROR_ACCESS_DENIED (5); DeviceIoControl gives ERROR_INVALID_HANDLE (6)
// for a null or invalid handle, ERROR_INVALID_FUNCTION (1) for a code, property or command the
// device does not answer (and for every query told to "fail"), ERROR_INVALID_PARAMETER (87)
// for a malformed or too short input, ERROR_INSUFFICIENT_BUFFER (122) for an output too
// small for even the reply's header. GetDiskFreeSpaceExW: ERROR_PATH_NOT_FOUND (3) for an
// unknown drive or missing folder, ERROR_DIRECTORY (267) for a file, ERROR_NOT_READY (21)
// when told to fail.
//
// Thread-safety: all functions may be called from any thread; a device handle is used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/win_error.h"

namespace win {

using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using BOOLEAN = std::uint8_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using ULONG_PTR = std::uintptr_t;

constexpr DWORD CTL_CODE(DWORD device_type, DWORD function, DWORD method, DWORD access) {
  return (device_type << 16) | (access << 14) | (function << 2) | method;
}
inline constexpr DWORD METHOD_BUFFERED = 0;
inline constexpr DWORD FILE_ANY_ACCESS = 0;
inline constexpr DWORD FILE_READ_ACCESS = 1;
inline constexpr DWORD FILE_WRITE_ACCESS = 2;
inline constexpr DWORD IOCTL_STORAGE_BASE = 0x2D;
inline constexpr DWORD IOCTL_SCSI_BASE = 0x04;
inline constexpr DWORD IOCTL_DISK_BASE = 0x07;

inline constexpr DWORD IOCTL_STORAGE_GET_DEVICE_NUMBER =
    CTL_CODE(IOCTL_STORAGE_BASE, 0x0420, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY =
    CTL_CODE(IOCTL_STORAGE_BASE, 0x0500, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_ATA_PASS_THROUGH =
    CTL_CODE(IOCTL_SCSI_BASE, 0x040B, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr DWORD IOCTL_SCSI_MINIPORT =
    CTL_CODE(IOCTL_SCSI_BASE, 0x0402, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr DWORD SMART_GET_VERSION =
    CTL_CODE(IOCTL_DISK_BASE, 0x0020, METHOD_BUFFERED, FILE_READ_ACCESS);
inline constexpr DWORD SMART_RCV_DRIVE_DATA =
    CTL_CODE(IOCTL_DISK_BASE, 0x0022, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr DWORD IOCTL_SCSI_MINIPORT_IDENTIFY = 0x1B0501;
static_assert(IOCTL_STORAGE_QUERY_PROPERTY == 0x2D1400);
static_assert(IOCTL_SCSI_MINIPORT == 0x4D008);
static_assert(SMART_GET_VERSION == 0x74080);
static_assert(SMART_RCV_DRIVE_DATA == 0x7C088);

inline constexpr DWORD FILE_DEVICE_DISK = 7;

enum STORAGE_PROPERTY_ID : std::int32_t {
  StorageDeviceProperty = 0,
  StorageDeviceSeekPenaltyProperty = 7,
  StorageDeviceTrimProperty = 8,
};
enum STORAGE_QUERY_TYPE : std::int32_t {
  PropertyStandardQuery = 0,
  PropertyExistsQuery = 1,
};
enum STORAGE_BUS_TYPE : std::int32_t {
  BusTypeUnknown = 0,
  BusTypeScsi = 1,
  BusTypeAtapi = 2,
  BusTypeAta = 3,
  BusType1394 = 4,
  BusTypeSsa = 5,
  BusTypeFibre = 6,
  BusTypeUsb = 7,
  BusTypeRAID = 8,
  BusTypeiScsi = 9,
  BusTypeSas = 10,
  BusTypeSata = 11,
  BusTypeSd = 12,
  BusTypeMmc = 13,
  BusTypeVirtual = 14,
  BusTypeFileBackedVirtual = 15,
  BusTypeSpaces = 16,
  BusTypeNvme = 17,
  BusTypeSCM = 18,
  BusTypeUfs = 19,
};

struct STORAGE_DEVICE_NUMBER {
  DWORD DeviceType;
  DWORD DeviceNumber;
  DWORD PartitionNumber;
};
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);

struct STORAGE_PROPERTY_QUERY {
  STORAGE_PROPERTY_ID PropertyId;
  STORAGE_QUERY_TYPE QueryType;
  BYTE AdditionalParameters[1];
};
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);

struct STORAGE_DESCRIPTOR_HEADER {
  DWORD Version;
  DWORD Size;
};
static_assert(sizeof(STORAGE_DESCRIPTOR_HEADER) == 8);

// Followed in the reply by the NUL-terminated texts its offsets point to (0: absent).
struct STORAGE_DEVICE_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BYTE DeviceType;
  BYTE DeviceTypeModifier;
  BOOLEAN RemovableMedia;
  BOOLEAN CommandQueueing;
  DWORD VendorIdOffset;
  DWORD ProductIdOffset;
  DWORD ProductRevisionOffset;
  DWORD SerialNumberOffset;
  STORAGE_BUS_TYPE BusType;
  DWORD RawPropertiesLength;
  BYTE RawDeviceProperties[1];
};
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset) == 16);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) == 24);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);

struct DEVICE_TRIM_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BOOLEAN TrimEnabled;
};
static_assert(sizeof(DEVICE_TRIM_DESCRIPTOR) == 12);

struct DEVICE_SEEK_PENALTY_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BOOLEAN IncursSeekPenalty;
};
static_assert(sizeof(DEVICE_SEEK_PENALTY_DESCRIPTOR) == 12);

inline constexpr USHORT ATA_FLAGS_DRDY_REQUIRED = 0x1;
inline constexpr USHORT ATA_FLAGS_DATA_IN = 0x2;
inline constexpr UCHAR ID_CMD = 0xEC;        // IDENTIFY DEVICE
inline constexpr UCHAR ATAPI_ID_CMD = 0xA1;  // IDENTIFY PACKET DEVICE

// The 48-byte header; the data follows at DataBufferOffset in the same buffer.
// CurrentTaskFile[6] is the command register (the status register in the reply).
struct ATA_PASS_THROUGH_EX {
  USHORT Length;
  USHORT AtaFlags;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR ReservedAsUchar;
  ULONG DataTransferLength;
  ULONG TimeOutValue;
  ULONG ReservedAsUlong;
  ULONG_PTR DataBufferOffset;
  UCHAR PreviousTaskFile[8];
  UCHAR CurrentTaskFile[8];
};
static_assert(sizeof(ATA_PASS_THROUGH_EX) == 48);
static_assert(offsetof(ATA_PASS_THROUGH_EX, DataBufferOffset) == 24);
static_assert(offsetof(ATA_PASS_THROUGH_EX, CurrentTaskFile) == 40);

// IDENTIFY DEVICE data: 256 little-endian words.
inline constexpr std::size_t IDENTIFY_BUFFER_SIZE = 512;
inline constexpr std::size_t kIdentifyRotationRateByte = 434;  // word 217

#pragma pack(push, 1)
struct GETVERSIONINPARAMS {
  BYTE bVersion;
  BYTE bRevision;
  BYTE bReserved;
  BYTE bIDEDeviceMap;
  DWORD fCapabilities;
  DWORD dwReserved[4];
};
struct IDEREGS {
  BYTE bFeaturesReg;
  BYTE bSectorCountReg;
  BYTE bSectorNumberReg;
  BYTE bCylLowReg;
  BYTE bCylHighReg;
  BYTE bDriveHeadReg;
  BYTE bCommandReg;
  BYTE bReserved;
};
struct SENDCMDINPARAMS {
  DWORD cBufferSize;
  IDEREGS irDriveRegs;
  BYTE bDriveNumber;
  BYTE bReserved[3];
  DWORD dwReserved[4];
  BYTE bBuffer[1];
};
struct DRIVERSTATUS {
  BYTE bDriverError;
  BYTE bIDEError;
  BYTE bReserved[2];
  DWORD dwReserved[2];
};
struct SENDCMDOUTPARAMS {
  DWORD cBufferSize;
  DRIVERSTATUS DriverStatus;
  BYTE bBuffer[1];
};
struct SRB_IO_CONTROL {
  ULONG HeaderLength;
  UCHAR Signature[8];
  ULONG Timeout;
  ULONG ControlCode;
  ULONG ReturnCode;
  ULONG Length;
};
#pragma pack(pop)
static_assert(sizeof(GETVERSIONINPARAMS) == 24);
static_assert(sizeof(SENDCMDINPARAMS) == 33);
static_assert(offsetof(SENDCMDINPARAMS, bDriveNumber) == 12);
static_assert(sizeof(SENDCMDOUTPARAMS) == 17);
static_assert(offsetof(SENDCMDOUTPARAMS, bBuffer) == 16);
static_assert(sizeof(SRB_IO_CONTROL) == 28);

inline constexpr DWORD CAP_ATA_ID_CMD = 0x1;
inline constexpr DWORD CAP_SMART_CMD = 0x4;

// Bit n set for each drive letter the machine has (A = bit 0).
DWORD GetLogicalDrives();
// Type of the drive named by "X:", "X:\" or "X:/"; the current directory's drive for an
// empty text. DRIVE_NO_ROOT_DIR (1) for a drive the machine lacks or any other text.
UINT GetDriveTypeW(std::u16string_view root);
// Free and total bytes of the volume holding the folder; any out-pointer may be null.
BOOL GetDiskFreeSpaceExW(std::u16string_view directory, std::uint64_t* free_bytes_available,
                         std::uint64_t* total_bytes, std::uint64_t* total_free_bytes);
// The input is read whole before the output is written, so both may be one buffer.
// bytes_returned may be null; overlapped must be null (synchronous handles only).
BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD in_size, void* out,
                     DWORD out_size, DWORD* bytes_returned, void* overlapped = nullptr);

}  // namespace win
