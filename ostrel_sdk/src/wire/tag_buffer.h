// File: ostrel_sdk/src/wire/tag_buffer.h
//
// TagBuffer: the growable byte string that carries all encoded data of the wire layer. Its
// bytes are always followed by one zero byte that the length does not count, so a text can
// be read in place.
//
// Create returns null when memory runs out; the other operations return kTagOk, or
// kTagNoMemory on allocation failure or an invalid argument (null record, negative length).
// Free takes the address of the handle and nulls it; a null handle is ignored.
#pragma once

#include <cstdint>

namespace ostrel {

struct TagBuffer {
  std::uint8_t* data;
  std::uint32_t length;
  std::uint32_t capacity;  // at least length + 1
};

TagBuffer* TagBuffer_create();
// Makes room for n bytes (capacity n + 1) when the capacity is smaller.
int TagBuffer_reserve(TagBuffer* buffer, std::int64_t n);
// Replaces the contents.
int TagBuffer_assign(TagBuffer* buffer, const void* bytes, std::int64_t n);
// An append that does not fit first reserves room for twice the new length.
int TagBuffer_append(TagBuffer* buffer, const void* bytes, std::int64_t n);
void TagBuffer_free(TagBuffer** buffer);

}  // namespace ostrel
