/*
 * Manages the growable, zero-terminated byte string of the wire layer on the C heap. Reserve is
 * the only place that reallocates. Assign and append check their arguments, grow through reserve,
 * copy, and then rewrite the terminator after the new length.
 */
#include "ostrel_sdk/src/wire/tag_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ostrel_sdk/src/wire/tag_codes.h"

namespace ostrel {
namespace {
// This is one below the uint32 maximum, so a capacity of n + 1 still fits the uint32 capacity
// field.
constexpr std::int64_t kMaxLength = std::numeric_limits<std::uint32_t>::max() - 1;
}  // namespace

TagBuffer* TagBuffer_create() {
  auto* buffer = static_cast<TagBuffer*>(std::malloc(sizeof(TagBuffer)));
  if (buffer == nullptr) return nullptr;
  // A one-byte store holding only the terminator keeps data non-null, so an empty buffer reads as
  // an empty text.
  buffer->data = static_cast<std::uint8_t*>(std::malloc(1));
  if (buffer->data == nullptr) {
    std::free(buffer);
    return nullptr;
  }
  buffer->data[0] = 0;
  buffer->length = 0;
  buffer->capacity = 1;
  return buffer;
}

int TagBuffer_reserve(TagBuffer* buffer, std::int64_t n) {
  if (buffer == nullptr || n < 0 || n > kMaxLength) return kTagNoMemory;
  // Capacity counts the terminator, so room for n bytes means n + 1. A buffer that already fits
  // keeps its store.
  if (static_cast<std::int64_t>(buffer->capacity) >= n + 1) return kTagOk;
  auto* grown = static_cast<std::uint8_t*>(std::realloc(buffer->data, static_cast<std::size_t>(n) + 1));
  // When realloc fails it leaves the old store in place, so the buffer stays as it was.
  if (grown == nullptr) return kTagNoMemory;
  buffer->data = grown;
  buffer->capacity = static_cast<std::uint32_t>(n + 1);
  buffer->data[buffer->length] = 0;
  return kTagOk;
}

int TagBuffer_assign(TagBuffer* buffer, const void* bytes, std::int64_t n) {
  if (buffer == nullptr || n < 0 || (bytes == nullptr && n > 0)) return kTagNoMemory;
  int rc = TagBuffer_reserve(buffer, n);
  if (rc != kTagOk) return rc;
  // memmove lets the source overlap the buffer's own bytes.
  if (n > 0) std::memmove(buffer->data, bytes, static_cast<std::size_t>(n));
  buffer->length = static_cast<std::uint32_t>(n);
  buffer->data[buffer->length] = 0;
  return kTagOk;
}

int TagBuffer_append(TagBuffer* buffer, const void* bytes, std::int64_t n) {
  if (buffer == nullptr || n < 0 || (bytes == nullptr && n > 0)) return kTagNoMemory;
  const std::int64_t needed = static_cast<std::int64_t>(buffer->length) + n;
  if (needed > kMaxLength) return kTagNoMemory;
  if (static_cast<std::int64_t>(buffer->capacity) < needed + 1) {
    // Doubling keeps repeated appends cheap. For example, length 10 plus 5 gives needed 15; with
    // capacity 11 the reserve is for 30 bytes, giving capacity 31.
    int rc = TagBuffer_reserve(buffer, std::min<std::int64_t>(2 * needed, kMaxLength));
    if (rc != kTagOk) return rc;
  }
  if (n > 0) std::memcpy(buffer->data + buffer->length, bytes, static_cast<std::size_t>(n));
  buffer->length = static_cast<std::uint32_t>(needed);
  buffer->data[buffer->length] = 0;
  return kTagOk;
}

void TagBuffer_free(TagBuffer** buffer) {
  if (buffer == nullptr || *buffer == nullptr) return;
  std::free((*buffer)->data);
  std::free(*buffer);
  *buffer = nullptr;
}

}  // namespace ostrel
