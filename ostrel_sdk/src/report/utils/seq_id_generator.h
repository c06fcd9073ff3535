// File: ostrel_sdk/src/report/utils/seq_id_generator.h
//
// The device identifier: 16 bytes written as 32 lower-case hexadecimal digits, derived by
// MD5 from the hardware sources (hardware_sources.h) and kept stable across runs through
// GlobalMgr.db (global_mgr_db.h). All processes of one executable agree on one value
// through the shared block (shared_id_block.h): the first to move its state from 0 to 255
// computes, the others wait for state 1 and copy the bytes.
//
// The wait for another process is bounded (kSeqIdWaitMs): a process that ended or hangs
// while the state is 255 would otherwise stop every later one for as long as the block
// lives. After the bound the waiter computes the identifier itself (from the same sources
// and profile, so the same value) and marks the block computed.
//
//   const std::string& id = VKMacID::CSeqIDGenerator::GetSeqID();
//
// Thread-safety: GetSeqID may be called from any thread; the process cache is filled once
// under a lock and never changed afterwards.
#pragma once

#include <string>

namespace VKMacID {

inline constexpr int kSeqIdWaitMs = 3000;

class CSeqIDGenerator {
 public:
  virtual ~CSeqIDGenerator() = default;
  // The identifier text; computed at most once per process and then returned from the cache.
  static const std::string& GetSeqID();
};

// Gathers the sources, reuses GlobalMgr.db's identifier when it still fits, otherwise makes a
// new one and rewrites the file; the result is in the shared block's identifier bytes.
// Always true.
bool ComputeSeqID();

}  // namespace VKMacID
