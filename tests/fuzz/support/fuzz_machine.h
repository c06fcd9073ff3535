// File: tests/fuzz/support/fuzz_machine.h
//
// The machine a fuzz target runs on: one scratch machine folder per process, made on first
// use under $TMPDIR, with $KORVANE_MACHINE pointing at it, and removed at exit. Targets put
// each input where the product reads it (a file on drive C:, machine.json) and call the
// real parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::fuzz {

// Host path of the scratch machine folder; the layer is loaded on it with `description` as
// machine.json (first call only).
const std::string& ScratchMachine(std::string_view description = R"({"open_urls": false})");
// Host path of a Windows path on the scratch machine.
std::string HostPath(std::u16string_view windows_path);
// Writes a host file whole, creating its folders.
void WriteHostFile(const std::string& host_path, const void* data, std::size_t size);

}  // namespace korvane::fuzz
