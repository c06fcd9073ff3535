// File: platform/internal/machine_description.h
//
// machine.json read whole and checked whole, before any service reads a field of it: the
// text must be JSON (a number too large for a double is not), the top an object, and every
// field the layer knows of the type and range its service reads (README.md, "machine.json").
// Unknown fields are left alone. So a description that loads can never stop the program
// later, on whatever thread a service first reads it: a service that comes to read a new
// field gives it its rule here too.
//
// Pure functions of the text; the fuzz target machine_json drives ParseDescription.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace platform::internal {

// Where a description goes wrong: the field as a JSON pointer ("/" for the whole) and what
// is wrong with it.
struct DescriptionProblem {
  std::string field;
  std::string what;
};

// The parsed description, or the first problem found (field order, depth first).
struct CheckedDescription {
  nlohmann::json value;
  std::optional<DescriptionProblem> problem;
};

CheckedDescription ParseDescription(std::string_view text);

// A "hosts" target "address:port" (port 1 to 65535); nullopt when malformed.
std::optional<std::pair<std::string, std::uint16_t>> ParseHostTarget(const std::string& target);

// A drive's "type" word ("fixed", "removable", "remote", "cdrom", "ramdisk", "unknown") as
// its DRIVE_* number; nullopt for any other word.
std::optional<std::uint32_t> DriveTypeNamed(std::string_view name);

}  // namespace platform::internal
