// File: tests/support/openssl_config.h
//
// An OpenSSL configuration such as a user may name with OPENSSL_CONF: it activates the
// default provider and one more, by its name alone (found in OPENSSL_MODULES or OpenSSL's own
// folder) or from the module file given. A copy of the marking shared object
// (tests/support/load_marker.c) as that module tells whether a program loaded it.
//
//   PlantedProvider planted = PlantOpenSslProvider(dir, KORVANE_LOAD_MARKER);
//   ... OPENSSL_CONF=planted.config, run ...
//   EXPECT_FALSE(std::filesystem::exists(planted.loaded));
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace korvane::testing {

inline std::string OpenSslConfigWithProvider(const std::string& name, const std::string& module = "") {
  return "openssl_conf = user_init\n"
         "[user_init]\nproviders = user_providers\n"
         "[user_providers]\ndefault = user_default\n" + name + " = user_provider\n"
         "[user_default]\nactivate = 1\n"
         "[user_provider]\n" + (module.empty() ? std::string() : "module = " + module + "\n") + "activate = 1\n";
}

struct PlantedProvider {
  std::string config;  // <dir>/openssl.cnf, for OPENSSL_CONF
  std::string loaded;  // the file the module writes once a program loads it
};

// <dir>/provider.so, a copy of the marking object `marker`, and <dir>/openssl.cnf, which
// loads it by its path. `dir` is made when missing.
inline PlantedProvider PlantOpenSslProvider(const std::string& dir, const std::string& marker) {
  std::filesystem::create_directories(dir);
  const std::string module = dir + "/provider.so";
  std::filesystem::copy_file(marker, module, std::filesystem::copy_options::overwrite_existing);
  std::ofstream(dir + "/openssl.cnf") << OpenSslConfigWithProvider("theirs", module);
  return {dir + "/openssl.cnf", module + ".loaded"};
}

}  // namespace korvane::testing
