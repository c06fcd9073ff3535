// File: platform/internal/storage_model.h
//
// The storage service's picture of the machine: volumes, physical disks and SCSI ports with
// the answer each query gives. Built from the description and, for what it leaves out,
// from facts the host side probes (storage_linux.cc). The answers to DeviceIoControl are
// pure functions of this model.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/internal/machine_description.h"
#include "platform/path.h"
#include "platform/storage.h"

namespace platform::internal {

// What the host tells about the disk behind a folder.
struct HostDisk {
  std::string key;        // identity of the host disk ("sda", "dev:64768")
  bool block = false;     // a block device was found
  std::string bus = "virtual";
  bool rotational = false;
  bool discard = false;
  std::string vendor, model, serial, firmware;
};
using HostProbe = std::function<HostDisk(const std::string& host_folder)>;

// The description's bus words ("sata", "nvme", "usb", ...) and the bus each names.
const std::map<std::string, win::STORAGE_BUS_TYPE>& BusNames();

struct DiskFacts {
  std::uint32_t number = 0;
  bool open_fails = false;
  bool removable = false;
  Query<win::STORAGE_BUS_TYPE> bus;
  Query<bool> trim;
  Query<bool> seek_penalty;
  Query<std::uint16_t> rotation_rate;
  Reply smart = Reply::kFail;
  std::uint8_t ide_device_map = 1;
  std::string vendor, model, serial, firmware, descriptor_serial;
};

struct VolumeFacts {
  char letter = 'C';
  std::string host_path;
  bool open_fails = false;
  std::optional<std::uint32_t> disk;  // fixed and removable drives only
  std::uint32_t partition = 0;        // 1-based among the letters of its disk
  Reply device_number = Reply::kAnswer;
  std::optional<Query<std::uint64_t>> free_bytes;  // nullopt: from the host
  std::optional<std::uint64_t> total_bytes;
};

struct StorageModel {
  std::vector<VolumeFacts> volumes;  // every drive, by letter
  std::map<std::uint32_t, DiskFacts> disks;
  std::map<std::uint32_t, std::vector<std::optional<std::uint32_t>>> scsi_ports;

  const VolumeFacts* Volume(char letter) const;
  const DiskFacts* Disk(std::uint32_t number) const;
};

StorageModel BuildStorageModel(const MachineDescription& described, const std::vector<Drive>& drives,
                               const HostProbe& probe);

// A device handle's target.
struct DeviceRef {
  enum class Kind { kVolume, kDisk, kScsiPort } kind = Kind::kVolume;
  std::uint32_t id = 0;  // drive letter, disk number or port number
};

// Answers one control code; returns the Win32 code (ERROR_SUCCESS on success) and sets
// *returned. The input is copied before the output is written.
win::DWORD AnswerIoControl(const StorageModel& model, const DeviceRef& device, win::DWORD code,
                           const void* in, win::DWORD in_size, void* out, win::DWORD out_size,
                           win::DWORD* returned);

// The 512 bytes of IDENTIFY DEVICE data for a disk.
std::vector<std::uint8_t> IdentifyData(const DiskFacts& disk);

}  // namespace platform::internal
