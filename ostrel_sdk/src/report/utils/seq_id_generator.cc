/*
 * Computes the device identifier and makes all processes of one executable agree on it.
 * ComputeSeqID gathers the MAC text, the disk identity (only on NT) and the CPU brand, and hashes
 * each one into f, g and h for GlobalMgr.db. When the file already existed and ReadGlobalMgrDb
 * accepts these hashes, it returns at once. Otherwise it hashes the joined source texts into the
 * shared block's identifier bytes and rewrites the file. GetSeqID guards a process-wide cache with
 * a mutex, and across processes it uses a compare-exchange on the shared state word.
 */
#include "ostrel_sdk/src/report/utils/seq_id_generator.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "ostrel_sdk/src/report/utils/global_mgr_db.h"
#include "ostrel_sdk/src/report/utils/hardware_sources.h"
#include "ostrel_sdk/src/report/utils/md5_context.h"
#include "ostrel_sdk/src/report/utils/shared_id_block.h"
#include "platform/kernel.h"
#include "platform/system.h"

namespace VKMacID {
namespace {

bool OnWindowsNt() {
  win::OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  return win::GetVersionExW(&version) && version.dwPlatformId == win::VER_PLATFORM_WIN32_NT;
}

bool FindDisk(std::string& text) {
  using Probe = bool (*)(std::string&, std::string&, std::string&);
  // The probes run in this order and the first that answers wins. Its serial, model and firmware
  // are joined with no separator.
  for (Probe probe : {DiskIdBySmart, DiskIdByScsi, DiskIdByStorageQuery, DiskIdBySmartShared}) {
    std::string serial, model, firmware;
    if (probe(serial, model, firmware)) {
      text = serial + model + firmware;
      return true;
    }
  }
  return false;
}

// Treats the mapped block's state word as atomic in place; the struct's alignas(4) meets
// atomic_ref's alignment requirement.
std::atomic_ref<std::uint32_t> StateOf(SharedIdBlock& block) {
  return std::atomic_ref<std::uint32_t>(block.state);
}

}  // namespace

bool ComputeSeqID() {
  std::uint8_t mac[6] = {};
  GetMacAddress(mac);
  const std::string mac_text = MacToHex(mac);
  std::string disk_text;
  // Short-circuit: FindDisk runs only when the system is NT.
  const bool disk_found = OnWindowsNt() && FindDisk(disk_text);
  std::string brand;
  const bool processor_found = GetCpuBrand(brand);

  std::uint8_t digest[16];
  // Hexadecimal digests of the three sources. g and h stay empty when their source was not found;
  // digest is simply overwritten by each call.
  std::string f, g, h;
  Md5Hex(mac_text, digest, f);
  if (disk_found) Md5Hex(disk_text, digest, g);
  if (processor_found) Md5Hex(brand, digest, h);

  std::string path;
  win::DWORD code = 0;
  win::HANDLE file = OpenGlobalMgrDb(path, code);
  const bool open = file != win::INVALID_HANDLE_VALUE;
  // Becomes true only through ReadGlobalMgrDb's output. When that call is not made (no file, or a
  // newly created one), the brand is left out of the new identifier.
  bool include_processor = false;
  if (open && code == kDbExisted &&
      ReadGlobalMgrDb(file, f, g, h, true, disk_found, processor_found, include_processor)) {
    win::CloseHandle(file);
    return true;
  }
  // The new identifier is the MD5 of the source texts joined in order (MAC hex, disk text, then
  // brand if included), not of the three digests above.
  Md5Context md5;
  md5.Update(mac_text.data(), mac_text.size());
  if (disk_found) md5.Update(disk_text.data(), disk_text.size());
  if (include_processor) md5.Update(brand.data(), brand.size());
  // Written straight into the shared block, where waiting processes copy it from.
  md5.Final(SharedBlock().id);
  // Without an open file, the identifier exists only in the shared block.
  if (open) {
    WriteGlobalMgrDb(file, f, g, h);
    win::CloseHandle(file);
  }
  return true;
}

const std::string& CSeqIDGenerator::GetSeqID() {
  static std::mutex cache_lock;
  static std::string cache;
  std::lock_guard<std::mutex> lock(cache_lock);
  // HexOf always yields 32 digits, so an empty cache means the identifier has not been filled in
  // yet.
  if (!cache.empty()) return cache;

  CSeqIDGenerator generator;
  SharedIdBlock& block = SharedBlock();
  std::atomic_ref<std::uint32_t> state = StateOf(block);
  std::uint32_t expected = kStateNotComputed;
  // Only one caller across all processes moves the state from 0 to 255. That caller computes, then
  // sets the state to 1 after the bytes are written, so a waiter that sees 1 reads finished bytes.
  if (state.compare_exchange_strong(expected, kStateComputing)) {
    ComputeSeqID();
    state.exchange(kStateComputed);
  } else {
    // Reached when the state was 255 or already 1. In the second case the loop below exits at
    // once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSeqIdWaitMs);
    while (state.load() == kStateComputing && std::chrono::steady_clock::now() < deadline) {
      win::SwitchToThread();
    }
    // The deadline passed with the state still 255. This process computes and marks the block done
    // itself.
    if (state.load() == kStateComputing) {
      // The computing process never finished: compute here and release the others.
      ComputeSeqID();
      state.exchange(kStateComputed);
    }
  }
  std::uint8_t id[16];
  std::memcpy(id, block.id, sizeof id);
  cache = HexOf(id);
  return cache;
}

}  // namespace VKMacID
