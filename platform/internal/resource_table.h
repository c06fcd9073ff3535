// File: platform/internal/resource_table.h
//
// The table that korvane_add_resources (cmake/KorvaneHelpers.cmake) compiles into an
// executable. Programs without resources get an empty table.
#pragma once

#include <cstddef>

namespace platform::internal {

struct ResourceEntry {
  const char16_t* type;
  int id;
  const unsigned char* begin;
  const unsigned char* end;
};

struct ResourceTable {
  const ResourceEntry* entries;
  std::size_t count;
};

}  // namespace platform::internal

// Defined by the generated file of an executable with resources; weak elsewhere.
extern "C" const platform::internal::ResourceTable* korvane_resource_table();
