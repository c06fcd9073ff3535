/*
 * Fills and releases the header shared by message records: a heap copy of the name plus the write
 * and read callbacks.
 */
#include "ostrel_sdk/src/wire/tag_struct.h"

#include <cstdlib>
#include <cstring>

#include "ostrel_sdk/src/wire/tag_codes.h"

namespace ostrel {

int TagStruct_init(TagStruct* header, const char* name,
                   int (*write_to)(const TagStruct*, TagWriter*),
                   int (*read_from)(TagStruct*, TagReader*)) {
  // name must be non-null; the copy includes the terminator, hence n + 1.
  const std::size_t n = std::strlen(name);
  header->name = static_cast<char*>(std::malloc(n + 1));
  if (header->name == nullptr) return kTagNoMemory;
  std::memcpy(header->name, name, n + 1);
  header->writeTo = write_to;
  header->readFrom = read_from;
  return kTagOk;
}

void TagStruct_release(TagStruct* header) {
  std::free(header->name);
  // Nulling the name makes a second release free a null pointer, which does nothing.
  header->name = nullptr;
}

}  // namespace ostrel
