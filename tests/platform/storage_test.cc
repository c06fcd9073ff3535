/*
 * Tests the storage side of the machine: a JSON machine description shapes drives, disks and SCSI
 * ports, and each test opens volume, physical-drive or port names with CreateFileW and sends
 * DeviceIoControl requests, checking reply bytes, returned counts and last-error codes. The
 * StorageTest helpers build the request records and gather what a call gives back, so each test
 * holds only its expectations. Most tests write a description before opening anything, since the
 * description decides which names exist; the last test writes none and checks that the host's own
 * disk still answers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/storage.h"
#include "tests/support/machine_fixture.h"

namespace {

using win::DWORD;

// D: on disk 1 with every fact described; C: removed so the host says nothing.
constexpr const char* kDescribedDisk = R"({"drives": {"C": null, "D": {
    "disk": 1, "bus": "sata", "trim": true, "seek_penalty": false, "rotation_rate": 7200,
    "vendor": "ACME", "model": "ACME Disk 1TB", "serial": "SN123", "firmware": "FW01",
    "descriptor_serial": "534e313233", "free_bytes": 1000, "total_bytes": 5000}}})";

class StorageTest : public korvane::testing::MachineTest {
 protected:
  // Opens a device; the test fails when it does not open.
  win::HANDLE Open(std::u16string_view path, DWORD access = win::GENERIC_READ | win::GENERIC_WRITE) {
    // Uses EXPECT rather than ASSERT, so a failed open still returns INVALID_HANDLE_VALUE and the
    // test goes on; disk handles are opened with access 0 where only queries are sent.
    win::HANDLE h = win::CreateFileW(path, access, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                     win::OPEN_EXISTING, 0);
    EXPECT_NE(h, win::INVALID_HANDLE_VALUE) << "last error " << win::GetLastError();
    return h;
  }

  // Everything one request gives back: the result, the last error right after it, the count the
  // call reports and the output bytes.
  struct Reply {
    win::BOOL ok;
    DWORD error;
    DWORD returned;
    std::vector<unsigned char> out;
  };
  // Copies the input into a vector of its own so the call cannot write into the caller's record,
  // and fills the output with 0xCC so bytes the call leaves untouched stand out from written
  // zeros. The last error is cleared first so it reflects only this call. A size of 0 passes a
  // null pointer.
  static Reply Ioctl(win::HANDLE h, DWORD code, const void* in, DWORD in_size, DWORD out_size) {
    std::vector<unsigned char> input(static_cast<const unsigned char*>(in),
                                     static_cast<const unsigned char*>(in) + in_size);
    Reply r{};
    r.out.assign(out_size, 0xCC);
    win::SetLastError(0);
    r.ok = win::DeviceIoControl(h, code, in_size ? input.data() : nullptr, in_size,
                                out_size ? r.out.data() : nullptr, out_size, &r.returned);
    r.error = win::GetLastError();
    return r;
  }
  // Builds the standard property query; the type can be switched to an exists query or to a value
  // outside the enumeration to test refusals.
  static Reply Property(win::HANDLE h, win::STORAGE_PROPERTY_ID id, DWORD out_size,
                        win::STORAGE_QUERY_TYPE type = win::PropertyStandardQuery) {
    win::STORAGE_PROPERTY_QUERY q{};
    q.PropertyId = id;
    q.QueryType = type;
    return Ioctl(h, win::IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, out_size);
  }
  // ATA IDENTIFY through pass-through, input and output in one 560-byte buffer.
  static Reply AtaIdentify(win::HANDLE h) {
    // Header and data share one buffer: the pass-through header comes first and the 512-byte
    // IDENTIFY block follows at DataBufferOffset, which is where the described-disk test reads it,
    // at byte 48.
    std::vector<unsigned char> buf(560, 0);
    win::ATA_PASS_THROUGH_EX a{};
    a.Length = sizeof a;
    a.AtaFlags = win::ATA_FLAGS_DATA_IN;
    a.DataTransferLength = 512;
    a.TimeOutValue = 5;
    a.DataBufferOffset = sizeof a;
    // Index 6 of the ATA task file is the command register, so this sends IDENTIFY DEVICE.
    a.CurrentTaskFile[6] = win::ID_CMD;
    std::memcpy(buf.data(), &a, sizeof a);
    Reply r{};
    r.ok = win::DeviceIoControl(h, win::IOCTL_ATA_PASS_THROUGH, buf.data(), 560, buf.data(), 560, &r.returned);
    r.error = win::GetLastError();
    // The whole buffer is kept, header included, so callers index the data at the header's size.
    r.out = buf;
    return r;
  }
  // Reads a little-endian 16-bit word: bytes 0x20, 0x1C at word w give 0x1C20, which is 7200.
  static std::uint16_t Word(const unsigned char* data, std::size_t word) {
    return static_cast<std::uint16_t>(data[2 * word] | (data[2 * word + 1] << 8));
  }
  // An ATA text: words first..last, high byte first.
  static std::string AtaText(const unsigned char* data, std::size_t first, std::size_t last) {
    // ATA strings store two characters per word with the first character in the high byte, so each
    // word's bytes are swapped back; "SN" is stored as 'N', 'S'. Words 10 to 19 give 20
    // characters.
    std::string s;
    for (std::size_t w = first; w <= last; ++w) {
      s.push_back(static_cast<char>(data[2 * w + 1]));
      s.push_back(static_cast<char>(data[2 * w]));
    }
    return s;
  }
};

TEST_F(StorageTest, DescribedDiskAnswersEveryQuery) {
  WriteMachine(kDescribedDisk);
  win::HANDLE volume = Open(u"\\\\.\\D:");
  // 12 bytes is the room for a STORAGE_DEVICE_NUMBER's three DWORDs; the volume reports the disk
  // it sits on.
  Reply number = Ioctl(volume, win::IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, 12);
  ASSERT_TRUE(number.ok);
  EXPECT_EQ(number.returned, 12u);
  win::STORAGE_DEVICE_NUMBER n;
  std::memcpy(&n, number.out.data(), sizeof n);
  EXPECT_EQ(n.DeviceType, win::FILE_DEVICE_DISK);
  EXPECT_EQ(n.DeviceNumber, 1u);
  // D is the only drive on disk 1, so it is that disk's first partition.
  EXPECT_EQ(n.PartitionNumber, 1u);
  win::CloseHandle(volume);

  win::HANDLE disk = Open(u"\\\\?\\PhysicalDrive1", 0);
  // Trim and seek-penalty descriptors are 12 bytes, Version and Size followed by the flag at byte
  // 8.
  Reply trim = Property(disk, win::StorageDeviceTrimProperty, 12);
  ASSERT_TRUE(trim.ok);
  EXPECT_EQ(trim.returned, 12u);
  EXPECT_EQ(trim.out[8], 1);
  Reply seek = Property(disk, win::StorageDeviceSeekPenaltyProperty, 12);
  ASSERT_TRUE(seek.ok);
  EXPECT_EQ(seek.returned, 12u);
  EXPECT_EQ(seek.out[8], 0);

  Reply ata = AtaIdentify(disk);
  ASSERT_TRUE(ata.ok) << ata.error;
  EXPECT_EQ(ata.returned, 560u);
  const unsigned char* identify = ata.out.data() + 48;
  // Word 217 of IDENTIFY holds the rotation rate.
  EXPECT_EQ(Word(identify, 217), 7200);
  // ATA text fields are padded with spaces to their full width: serial 20 characters, firmware 8,
  // model 40.
  EXPECT_EQ(AtaText(identify, 10, 19), "SN123               ");
  EXPECT_EQ(AtaText(identify, 23, 26), "FW01    ");
  EXPECT_EQ(AtaText(identify, 27, 46), "ACME Disk 1TB                           ");
  // The layer must set the checksum byte so all 512 IDENTIFY bytes sum to 0 modulo 256.
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += identify[i];
  EXPECT_EQ(sum % 256, 0u) << "IDENTIFY checksum";

  // The reply must report exactly the descriptor's own Size, and each string offset must point at
  // a NUL-terminated text within the 552 bytes.
  Reply device = Property(disk, win::StorageDeviceProperty, 552);
  ASSERT_TRUE(device.ok);
  win::STORAGE_DEVICE_DESCRIPTOR d;
  std::memcpy(&d, device.out.data(), sizeof d);
  EXPECT_EQ(d.BusType, win::BusTypeSata);
  EXPECT_EQ(device.returned, d.Size);
  auto text = [&](DWORD offset) { return std::string(reinterpret_cast<const char*>(device.out.data() + offset)); };
  EXPECT_EQ(text(d.VendorIdOffset), "ACME");
  EXPECT_EQ(text(d.ProductIdOffset), "ACME Disk 1TB");
  EXPECT_EQ(text(d.ProductRevisionOffset), "FW01");
  // The descriptor's serial comes from descriptor_serial, not from the IDENTIFY serial.
  EXPECT_EQ(text(d.SerialNumberOffset), "534e313233");

  // Byte 3 of the SMART version reply is the IDE device map.
  Reply version = Ioctl(disk, win::SMART_GET_VERSION, nullptr, 0, 24);
  ASSERT_TRUE(version.ok);
  EXPECT_EQ(version.out[3], 1) << "IDE device map";
  win::SENDCMDINPARAMS cmd{};
  cmd.cBufferSize = 512;
  cmd.irDriveRegs.bCommandReg = win::ID_CMD;
  // The 32-byte input is the command record without its data; the 528-byte output is a 16-byte
  // header followed by the 512 IDENTIFY bytes, hence the offset of 16 below.
  Reply smart = Ioctl(disk, win::SMART_RCV_DRIVE_DATA, &cmd, 32, 528);
  ASSERT_TRUE(smart.ok);
  EXPECT_EQ(smart.returned, 528u);
  EXPECT_EQ(AtaText(smart.out.data() + 16, 27, 46).substr(0, 13), "ACME Disk 1TB");
  win::CloseHandle(disk);
}

// Each case sets one description key to "fail" or "short" on an otherwise plain disk 0 and sends
// the request that key governs.
TEST_F(StorageTest, QueriesToldToFailOrAnswerShort) {
  struct Case {
    const char* key_value;
    int property;  // -1: ATA pass-through, -2: device number, -3: SMART identify
    win::BOOL ok;
    DWORD error;
    DWORD returned;
  };
  const Case cases[] = {
      {R"("trim": "fail")", win::StorageDeviceTrimProperty, 0, win::ERROR_INVALID_FUNCTION, 0},
      {R"("trim": "short")", win::StorageDeviceTrimProperty, 1, 0, 8},
      {R"("seek_penalty": "fail")", win::StorageDeviceSeekPenaltyProperty, 0, win::ERROR_INVALID_FUNCTION, 0},
      {R"("seek_penalty": "short")", win::StorageDeviceSeekPenaltyProperty, 1, 0, 8},
      {R"("bus": "fail")", win::StorageDeviceProperty, 0, win::ERROR_INVALID_FUNCTION, 0},
      {R"("bus": "short")", win::StorageDeviceProperty, 1, 0, 8},
      {R"("rotation_rate": "fail")", -1, 0, win::ERROR_INVALID_FUNCTION, 0},
      {R"("rotation_rate": "short")", -1, 1, 0, 48},
      {R"("device_number": "fail")", -2, 0, win::ERROR_INVALID_FUNCTION, 0},
      {R"("device_number": "short")", -2, 1, 0, 8},
      {R"("smart": false)", -3, 0, win::ERROR_INVALID_FUNCTION, 0},
      {R"("smart": "short")", -3, 1, 0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_value);
    // For the first case this gives {"drives": {"C": null, "D": {"disk": 0, "trim": "fail"}}}.
    WriteMachine(std::string(R"({"drives": {"C": null, "D": {"disk": 0, )") + c.key_value + "}}}");
    win::HANDLE h = Open(u"\\\\.\\D:");
    Reply r;
    // A non-negative value is a property id; a negative one picks one of the other three requests.
    if (c.property >= 0) {
      // Every request goes to the volume handle, which answers disk queries for its disk.
      r = Property(h, static_cast<win::STORAGE_PROPERTY_ID>(c.property), 552);
    } else if (c.property == -1) {
      r = AtaIdentify(h);
    } else if (c.property == -2) {
      r = Ioctl(h, win::IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, 12);
    } else {
      win::SENDCMDINPARAMS cmd{};
      cmd.irDriveRegs.bCommandReg = win::ID_CMD;
      r = Ioctl(h, win::SMART_RCV_DRIVE_DATA, &cmd, 32, 528);
    }
    EXPECT_EQ(r.ok, c.ok);
    // The error is compared only on failure; a short answer still succeeds.
    if (!c.ok) {
      EXPECT_EQ(r.error, c.error);
    }
    // A short answer reports only the leading bytes: 8 for a property or device number, 48 for
    // pass-through, 16 for SMART.
    EXPECT_EQ(r.returned, c.returned);
    win::CloseHandle(h);
  }
}

TEST_F(StorageTest, BadCallsGiveWindowsCodes) {
  WriteMachine(kDescribedDisk);
  win::HANDLE disk = Open(u"\\\\.\\PhysicalDrive1");
  struct Case {
    const char* name;
    DWORD code;
    DWORD in_size;
    DWORD out_size;
    DWORD error;
  };
  // Every case sends this same trim query, cut to the case's input size.
  win::STORAGE_PROPERTY_QUERY q{};
  q.PropertyId = win::StorageDeviceTrimProperty;
  const Case cases[] = {
      {"unknown control code", 0x12345678, 0, 64, win::ERROR_INVALID_FUNCTION},
      {"query shorter than its record", win::IOCTL_STORAGE_QUERY_PROPERTY, 8, 12, win::ERROR_INVALID_PARAMETER},
      {"reply room below a header", win::IOCTL_STORAGE_QUERY_PROPERTY, 12, 4, win::ERROR_INSUFFICIENT_BUFFER},
      {"device number room too small", win::IOCTL_STORAGE_GET_DEVICE_NUMBER, 0, 11, win::ERROR_INSUFFICIENT_BUFFER},
      {"pass-through without header", win::IOCTL_ATA_PASS_THROUGH, 12, 560, win::ERROR_INVALID_PARAMETER},
      {"SMART version room too small", win::SMART_GET_VERSION, 0, 23, win::ERROR_INSUFFICIENT_BUFFER},
      {"miniport on a disk", win::IOCTL_SCSI_MINIPORT, 12, 600, win::ERROR_INVALID_FUNCTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each refusal must report 0 bytes returned along with its error.
    Reply r = Ioctl(disk, c.code, &q, c.in_size, c.out_size);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.returned, 0u);
  }
  // An exists query needs no output room and succeeds with none.
  Reply exists = Property(disk, win::StorageDeviceTrimProperty, 0, win::PropertyExistsQuery);
  EXPECT_TRUE(exists.ok);
  Reply odd_type = Property(disk, win::StorageDeviceTrimProperty, 12, static_cast<win::STORAGE_QUERY_TYPE>(7));
  EXPECT_EQ(odd_type.error, win::ERROR_INVALID_PARAMETER);
  DWORD returned = 7;
  int overlapped = 0;
  // An overlapped argument is refused with ERROR_INVALID_PARAMETER even for a request that is
  // otherwise known.
  EXPECT_FALSE(win::DeviceIoControl(disk, win::SMART_GET_VERSION, nullptr, 0, nullptr, 0, &returned, &overlapped));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(win::DeviceIoControl(win::INVALID_HANDLE_VALUE, win::SMART_GET_VERSION, nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  win::CloseHandle(disk);

  // A handle to an ordinary file answers no device request.
  WriteFile(HostPath(u"D:\\f.txt"), "x");
  win::HANDLE file = win::CreateFileW(u"D:\\f.txt", win::GENERIC_READ, 0, win::OPEN_EXISTING, 0);
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(win::DeviceIoControl(file, win::SMART_GET_VERSION, nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_FUNCTION);
  win::CloseHandle(file);
}

TEST_F(StorageTest, DevicesThatRefuseOrDoNotExist) {
  // D's volume refuses to open while its disk opens; E's disk refuses while its volume opens; R is
  // remote; SCSI port 2 maps target 0.
  WriteMachine(R"({"drives": {"C": null, "D": {"disk": 0, "open": "fail"}, "E": {"disk": 1, "disk_open": "fail"},
      "R": {"type": "remote"}}, "scsi_ports": {"2": [0]}})");
  struct Case {
    const char16_t* path;
    DWORD error;  // 0: opens
  };
  const Case cases[] = {
      {u"\\\\.\\D:", win::ERROR_ACCESS_DENIED},
      {u"\\\\?\\E:", 0},
      {u"\\\\.\\Q:", win::ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\PhysicalDrive0", 0},
      {u"\\\\?\\PhysicalDrive1", win::ERROR_ACCESS_DENIED},
      {u"\\\\.\\PhysicalDrive2", win::ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\PhysicalDrive0x", win::ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\Scsi2:", 0},
      {u"\\\\.\\Scsi0:", win::ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\R:", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    // Cleared so a refusal's code comes from this open alone.
    win::SetLastError(0);
    win::HANDLE h = win::CreateFileW(c.path, 0, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING, 0);
    if (c.error == 0) {
      EXPECT_NE(h, win::INVALID_HANDLE_VALUE);
      win::CloseHandle(h);
    } else {
      EXPECT_EQ(h, win::INVALID_HANDLE_VALUE);
      EXPECT_EQ(win::GetLastError(), c.error);
    }
  }
  // A drive without a disk answers no disk query.
  win::HANDLE remote = Open(u"\\\\.\\R:");
  // A remote drive has no disk, so even the device number is an unknown function.
  Reply r = Ioctl(remote, win::IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, 12);
  EXPECT_EQ(r.error, win::ERROR_INVALID_FUNCTION);
  win::CloseHandle(remote);
}

TEST_F(StorageTest, UndescribedDrivesShareTheNumberOfTheirHostDisk) {
  // D claims 0; C and E sit in the machine folder, on one host disk: the lowest free number.
  WriteMachine(R"({"drives": {"D": {"disk": 0}, "E": {}, "G": {"disk": 2}}})");
  auto number = [&](std::u16string_view path) {
    win::HANDLE h = Open(path);
    Reply r = Ioctl(h, win::IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, 12);
    win::CloseHandle(h);
    EXPECT_TRUE(r.ok);
    win::STORAGE_DEVICE_NUMBER n{};
    std::memcpy(&n, r.out.data(), sizeof n);
    return std::make_pair(n.DeviceNumber, n.PartitionNumber);
  };
  // D claims disk 0 and G disk 2, so the undescribed C and E share the host disk numbered 1, the
  // lowest free number, with C as partition 1 and E as partition 2.
  EXPECT_EQ(number(u"\\\\.\\C:"), std::make_pair(1u, 1u));
  EXPECT_EQ(number(u"\\\\.\\D:"), std::make_pair(0u, 1u));
  EXPECT_EQ(number(u"\\\\.\\E:"), std::make_pair(1u, 2u));
  EXPECT_EQ(number(u"\\\\.\\G:"), std::make_pair(2u, 1u));
}

TEST_F(StorageTest, ScsiMiniportIdentifiesMappedTargetsOnly) {
  WriteMachine(R"({"drives": {"C": null, "D": {"disk": 3, "bus": "ata", "model": "OLD IDE"}},
      "scsi_ports": {"1": [null, 3]}})");
  win::HANDLE port = Open(u"\\\\.\\Scsi1:");
  // Target 0 is null in the port's map and target 1 is disk 3.
  for (unsigned char target : {0, 1}) {
    SCOPED_TRACE(target);
    // Layout: a 28-byte SRB_IO_CONTROL, then the 32-byte command, 60 bytes of input; the reply is
    // the SRB header, a 16-byte output header and 512 IDENTIFY bytes, 556 in all, with IDENTIFY at
    // byte 44.
    std::vector<unsigned char> buf(557, 0);
    win::SRB_IO_CONTROL srb{};
    srb.HeaderLength = sizeof srb;
    std::memcpy(srb.Signature, "SCSIDISK", 8);
    srb.Timeout = 10000;
    srb.ControlCode = win::IOCTL_SCSI_MINIPORT_IDENTIFY;
    srb.Length = 529;
    std::memcpy(buf.data(), &srb, sizeof srb);
    win::SENDCMDINPARAMS cmd{};
    cmd.irDriveRegs.bCommandReg = win::ID_CMD;
    // The drive number picks the port's target.
    cmd.bDriveNumber = target;
    std::memcpy(buf.data() + 28, &cmd, 32);
    DWORD returned = 0;
    win::BOOL ok = win::DeviceIoControl(port, win::IOCTL_SCSI_MINIPORT, buf.data(), 60, buf.data(), 557, &returned);
    if (target == 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_FUNCTION);
    } else {
      ASSERT_TRUE(ok);
      EXPECT_EQ(returned, 556u);
      // Words 27 to 30 are the first 8 characters of the model.
      EXPECT_EQ(AtaText(buf.data() + 44, 27, 30), "OLD IDE ");
    }
  }
  win::CloseHandle(port);
}

TEST_F(StorageTest, FreeSpaceFromDescriptionOrHost) {
  WriteMachine(R"({"drives": {"D": {"free_bytes": 1000, "total_bytes": 5000}, "E": {"free_bytes": "fail"},
      "F": {"free_bytes": 7000, "total_bytes": 10}}})");
  WriteFile(HostPath(u"D:\\file.bin"), "x");
  struct Case {
    const char16_t* path;
    win::BOOL ok;
    DWORD error;
    std::uint64_t free, total;
  };
  const Case cases[] = {
      {u"D:", 1, 0, 1000, 5000},
      {u"D:\\", 1, 0, 1000, 5000},
      {u"F:\\", 1, 0, 7000, 7000},  // total never below free
      {u"E:\\", 0, win::ERROR_NOT_READY, 0, 0},
      {u"Q:\\", 0, win::ERROR_PATH_NOT_FOUND, 0, 0},
      {u"D:\\missing\\", 0, win::ERROR_PATH_NOT_FOUND, 0, 0},
      {u"D:\\file.bin", 0, win::ERROR_DIRECTORY, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    std::uint64_t free = 0, total = 0, total_free = 0;
    win::BOOL ok = win::GetDiskFreeSpaceExW(c.path, &free, &total, &total_free);
    EXPECT_EQ(ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(win::GetLastError(), c.error);
      continue;
    }
    EXPECT_EQ(free, c.free);
    EXPECT_EQ(total, c.total);
    // The free bytes for the caller and for the whole drive are the same.
    EXPECT_EQ(total_free, c.free);
  }
  // An undescribed drive reports the host's numbers, which need only be consistent.
  std::uint64_t free = 0, total = 0;
  ASSERT_TRUE(win::GetDiskFreeSpaceExW(u"C:\\", &free, &total, nullptr));
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, total);
}

TEST_F(StorageTest, LogicalDrivesAndTheirTypes) {
  WriteMachine(R"({"drives": {"d": {}, "E": {"type": "removable"}, "F": {"type": "cdrom"}}})");
  // Bits 2, 3, 4, 5 and 25 are C, D, E, F and Z; the lower-case key "d" still yields D, and Z is
  // present as a remote drive without being described.
  EXPECT_EQ(win::GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 25));
  struct Case {
    const char16_t* root;
    win::UINT type;
  };
  const Case cases[] = {
      {u"C:", win::DRIVE_FIXED},     {u"d:\\", win::DRIVE_FIXED},      {u"E:/", win::DRIVE_REMOVABLE},
      {u"F:", win::DRIVE_CDROM},     {u"Z:\\", win::DRIVE_REMOTE},     {u"Q:", win::DRIVE_NO_ROOT_DIR},
      {u"C:\\Windows", win::DRIVE_NO_ROOT_DIR}, {u"", win::DRIVE_FIXED},  // the current directory's drive
  };
  // The empty root takes the current directory's drive, so it must be set first.
  ASSERT_TRUE(win::SetCurrentDirectoryW(u"C:\\"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root, c.root + std::char_traits<char16_t>::length(c.root)));
    EXPECT_EQ(win::GetDriveTypeW(c.root), c.type);
  }
}

// EXPECT_EXIT runs the block in a child process; the malformed value must end it with code 2 and a
// message naming the field's path.
TEST_F(StorageTest, MalformedQueryValueStopsTheProgram) {
  // As the machine loads, before any query.
  EXPECT_EXIT(
      {
        WriteMachine(R"({"drives": {"D": {"trim": "maybe"}}})");
        win::HANDLE h = win::CreateFileW(u"\\\\.\\D:", 0, 0, win::OPEN_EXISTING, 0);
        (void)h;
      },
      ::testing::ExitedWithCode(2), "field /drives/D/trim: expected true, false");
}

// No description: the machine folder's own disk still answers, whatever the host has
// (a block device, or an overlay in a container).
TEST_F(StorageTest, RealHostDiskOfTheMachineFolderAnswers) {
  win::HANDLE volume = Open(u"\\\\.\\C:");
  Reply number = Ioctl(volume, win::IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, 12);
  ASSERT_TRUE(number.ok);
  EXPECT_EQ(number.returned, 12u);
  Reply device = Property(volume, win::StorageDeviceProperty, 552);
  ASSERT_TRUE(device.ok);
  // The descriptor must hold at least 40 bytes even with no description.
  EXPECT_GE(device.returned, 40u);
  win::CloseHandle(volume);
  win::STORAGE_DEVICE_NUMBER n;
  std::memcpy(&n, number.out.data(), sizeof n);
  std::u16string disk_path = u"\\\\.\\PhysicalDrive";
  // Builds \\.\PhysicalDriveN from the reported number, widening each ASCII digit.
  for (char c : std::to_string(n.DeviceNumber)) disk_path.push_back(static_cast<char16_t>(c));
  win::HANDLE disk = Open(disk_path, 0);
  for (int property : {win::StorageDeviceTrimProperty, win::StorageDeviceSeekPenaltyProperty}) {
    SCOPED_TRACE(property);
    Reply r = Property(disk, static_cast<win::STORAGE_PROPERTY_ID>(property), 12);
    // A host disk may not know these facts, so either a full 12-byte reply or
    // ERROR_INVALID_FUNCTION is accepted.
    EXPECT_TRUE(r.ok ? r.returned == 12 : r.error == win::ERROR_INVALID_FUNCTION);
  }
  win::CloseHandle(disk);
}

}  // namespace
