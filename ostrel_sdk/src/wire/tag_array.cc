/*
 * Implements TagArray, a growable list of byte strings kept as one packed store plus an Int32
 * offset table. TagMap pairs two such arrays, keys and values, that match by index. Element i
 * spans the store from offsets[i] up to offsets[i+1], so the table holds count+1 entries, the
 * first of which is 0. Both buffers grow by doubling and are kept within 2147483647 bytes, so
 * every offset fits in int32_t.
 */
#include "ostrel_sdk/src/wire/tag_array.h"

#include <cstdlib>
#include <cstring>

#include "ostrel_sdk/src/wire/tag_codes.h"

namespace ostrel {
namespace {

constexpr std::int64_t kMaxBytes = 2147483647;

// A null label is stored as an empty text, so label is never null after creation.
char* CopyText(const char* text) {
  const char* from = text != nullptr ? text : "";
  const std::size_t n = std::strlen(from);
  auto* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy != nullptr) std::memcpy(copy, from, n + 1);
  return copy;
}

}  // namespace

TagArray* TagArray_create(const char* label) {
  auto* array = static_cast<TagArray*>(std::calloc(1, sizeof(TagArray)));
  if (array == nullptr) return nullptr;
  array->label = CopyText(label);
  if (array->label == nullptr) {
    std::free(array);
    return nullptr;
  }
  return array;
}

int TagArray_push_back(TagArray* array, const void* bytes, std::int64_t n) {
  if (array == nullptr || n < 0 || (bytes == nullptr && n > 0)) return kTagNoMemory;
  // The end entry of the new element must fit in the offset table.
  const std::int64_t table_needed = (static_cast<std::int64_t>(array->count) + 2) * 4;
  if (table_needed > array->offsets_capacity) {
    const std::int64_t grown = 2 * static_cast<std::int64_t>(array->offsets_capacity) + 8;
    if (grown > kMaxBytes || grown < table_needed) return kTagNoMemory;
    auto* table = static_cast<std::int32_t*>(std::realloc(array->offsets, static_cast<std::size_t>(grown)));
    if (table == nullptr) return kTagNoMemory;
    // offsets[0] is set to 0 only on the first allocation; realloc preserves it after that.
    if (array->offsets == nullptr) table[0] = 0;
    array->offsets = table;
    array->offsets_capacity = static_cast<std::uint32_t>(grown);
  }
  const std::int64_t store_needed = static_cast<std::int64_t>(array->store_length) + n;
  if (store_needed > kMaxBytes) return kTagNoMemory;
  if (store_needed > array->store_capacity) {
    // Adding 2*n guarantees the new size covers store_length+n, because store_capacity is at least
    // store_length. For example, capacity 10, length 10 and n 5 give 30.
    const std::int64_t grown = 2 * static_cast<std::int64_t>(array->store_capacity) + 2 * n;
    if (grown > kMaxBytes) return kTagNoMemory;
    auto* store = static_cast<std::uint8_t*>(std::realloc(array->store, static_cast<std::size_t>(grown)));
    if (store == nullptr) return kTagNoMemory;
    array->store = store;
    array->store_capacity = static_cast<std::uint32_t>(grown);
  }
  // The copy is skipped for empty elements, so bytes may be null when n is 0; the element still
  // gets a zero-length entry.
  if (n > 0) std::memcpy(array->store + array->store_length, bytes, static_cast<std::size_t>(n));
  array->offsets[array->count] = static_cast<std::int32_t>(array->store_length);
  array->store_length = static_cast<std::uint32_t>(store_needed);
  array->offsets[array->count + 1] = static_cast<std::int32_t>(store_needed);
  ++array->count;
  return kTagOk;
}

int TagArray_element(const TagArray* array, std::uint32_t i, const std::uint8_t** bytes,
                     std::uint32_t* n) {
  // An out-of-range index or a null output gives kTagNoMemory. The returned pointer aims into the
  // store and can move after the next push that reallocates it.
  if (array == nullptr || bytes == nullptr || n == nullptr || i >= array->count) return kTagNoMemory;
  *bytes = array->store + array->offsets[i];
  *n = static_cast<std::uint32_t>(array->offsets[i + 1] - array->offsets[i]);
  return kTagOk;
}

void TagArray_free(TagArray** array) {
  if (array == nullptr || *array == nullptr) return;
  std::free((*array)->label);
  std::free((*array)->offsets);
  std::free((*array)->store);
  std::free(*array);
  *array = nullptr;
}

// Keys always carry the label "string". If only one array was created, TagMap_free releases it.
TagMap* TagMap_create(const char* value_label) {
  auto* map = static_cast<TagMap*>(std::calloc(1, sizeof(TagMap)));
  if (map == nullptr) return nullptr;
  map->keys = TagArray_create("string");
  map->values = TagArray_create(value_label);
  if (map->keys == nullptr || map->values == nullptr) {
    TagMap_free(&map);
    return nullptr;
  }
  return map;
}

std::uint32_t TagMap_size(const TagMap* map) {
  return map == nullptr || map->keys == nullptr ? 0 : map->keys->count;
}

int TagMap_add(TagMap* map, const void* key, std::int64_t key_length, const void* value,
               std::int64_t value_length) {
  if (map == nullptr) return kTagNoMemory;
  int rc = TagArray_push_back(map->keys, key, key_length);
  if (rc != kTagOk) return rc;
  rc = TagArray_push_back(map->values, value, value_length);
  if (rc != kTagOk) {
    // Take the key back so that the two lists stay the same length.
    --map->keys->count;
    // store_length goes back to the key's start offset, so the next push overwrites the abandoned
    // key's bytes.
    map->keys->store_length = static_cast<std::uint32_t>(map->keys->offsets[map->keys->count]);
  }
  return rc;
}

void TagMap_free(TagMap** map) {
  if (map == nullptr || *map == nullptr) return;
  TagArray_free(&(*map)->keys);
  TagArray_free(&(*map)->values);
  std::free(*map);
  *map = nullptr;
}

}  // namespace ostrel
