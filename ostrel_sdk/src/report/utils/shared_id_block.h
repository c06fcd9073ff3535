// File: ostrel_sdk/src/report/utils/shared_id_block.h
//
// The 32-byte block through which all processes of one executable agree on the device
// identifier: a state word (0 not computed, 255 being computed, 1 computed), 12 reserved
// zero bytes and the 16 identifier bytes. It is the named section SharedIdBlockName()
// (platform/section.h), which exists while any process of the executable has it open and
// starts all zero.
//
// Thread-safety: the state word is only touched through std::atomic_ref, from any thread
// of any process; the identifier bytes are written only by the process that moved the
// state to 255 (or, after a bounded wait, took over from one that never finished).
#pragma once

#include <cstdint>
#include <string>

namespace VKMacID {

inline constexpr std::uint32_t kStateNotComputed = 0;
inline constexpr std::uint32_t kStateComputing = 255;
inline constexpr std::uint32_t kStateComputed = 1;

struct SharedIdBlock {
  alignas(4) std::uint32_t state;
  std::uint8_t reserved[12];
  std::uint8_t id[16];
};
static_assert(sizeof(SharedIdBlock) == 32);

// "VKGuid_" + the MD5 text of the executable's full path: one block per executable file.
std::u16string SharedIdBlockName();
// The process's view of the block, mapped on first use and kept for the process's life. A
// process that cannot map it gets a block of its own (all zero at first).
SharedIdBlock& SharedBlock();

}  // namespace VKMacID
