// File: platform/internal/elevation.h
//
// The two environments of the programs the layer starts (platform/elevation.h). Any thread,
// once SettleElevatedEnvironment has run (or when it never does: a tool).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::internal {

// A variable's value in an environment ("NAME=value" each); nullopt when absent or empty.
std::optional<std::string> EnvironmentValue(const std::vector<std::string>& env, std::string_view name);

// The environment as the installer was given it (after the cut), "NAME=value" each: what is
// started for the user who started the installer gets it. The process's own environment when
// the elevation changed nothing.
std::vector<std::string> GivenEnvironment();

// The environment of a program started as this process runs (elevated, as root): its own,
// less WAYLAND_SOCKET (a connection of this process's, whose descriptor its programs do not
// inherit).
std::vector<std::string> ProcessEnvironment();

}  // namespace platform::internal
