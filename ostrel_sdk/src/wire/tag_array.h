// File: ostrel_sdk/src/wire/tag_array.h
//
// TagArray: an ordered list of byte-string elements kept back to back in one store with an
// offset table (no object per element). TagMap: an ordered map as two TagArrays, keys and
// values; entries keep their insertion order and duplicate keys are not detected.
//
// Create returns null when memory runs out; the other operations return kTagOk, or
// kTagNoMemory on allocation failure, an invalid argument or an index out of range. A store
// or table may not grow past 2,147,483,647 bytes. Free takes the address of the handle and
// nulls it; a null handle is ignored.
#pragma once

#include <cstdint>

namespace ostrel {

struct TagArray {
  char* label;  // what the elements are ("string", "char", a message name); nothing reads it
  std::uint32_t count;
  std::int32_t* offsets;  // count + 1 entries in use: element i is [offsets[i], offsets[i+1])
  std::uint32_t offsets_capacity;  // in bytes
  std::uint8_t* store;
  std::uint32_t store_length;
  std::uint32_t store_capacity;
};

TagArray* TagArray_create(const char* label);
int TagArray_push_back(TagArray* array, const void* bytes, std::int64_t n);
// Element i: its bytes stay owned by the array.
int TagArray_element(const TagArray* array, std::uint32_t i, const std::uint8_t** bytes,
                     std::uint32_t* n);
void TagArray_free(TagArray** array);

struct TagMap {
  TagArray* keys;    // label "string"
  TagArray* values;  // label naming the value type
};

TagMap* TagMap_create(const char* value_label);
std::uint32_t TagMap_size(const TagMap* map);
// Appends one entry (both elements, or neither).
int TagMap_add(TagMap* map, const void* key, std::int64_t key_length, const void* value,
               std::int64_t value_length);
void TagMap_free(TagMap** map);

}  // namespace ostrel
