// The stamped trailer and its install JSON, read from an installer file on the machine.
// The first byte picks how the rest becomes that file:
//   0: a stub, the rest as the payload and a trailer that matches it (its length and MD5),
//      so that the JSON reader is reached;
//   1: the rest as the whole file, trailer included;
//   2: as 0, with the trailer's length taken from the payload's first 4 bytes (a lie).
// Bit 7 writes the digest in upper case.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "installer/global_config.h"
#include "installer/install_trailer.h"
#include "installer/sysutil/md5.h"
#include "tests/fuzz/support/fuzz_machine.h"

namespace {

constexpr char16_t kInstaller[] = u"C:\\fuzz\\korvane_setup.exe";

std::string Stamped(const std::uint8_t* payload, std::size_t size, std::uint8_t mode) {
  std::string file = "MZ stub of the installer";
  file.append(reinterpret_cast<const char*>(payload), size);
  std::uint32_t length = static_cast<std::uint32_t>(size);
  if ((mode & 3) == 2 && size >= 4) std::memcpy(&length, payload, 4);
  std::string digest = sysutil::Md5Hex(payload, static_cast<std::int32_t>(size));
  if (mode & 0x80) {
    for (char& c : digest) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
  }
  unsigned char trailer[InstallTrailer::kSize] = {0xF4, 0x0E};
  for (int i = 0; i < 4; ++i) trailer[2 + i] = static_cast<unsigned char>(length >> (8 * i));
  std::memcpy(trailer + InstallTrailer::kDigestOffset, digest.data(), InstallTrailer::kDigestText);
  file.append(reinterpret_cast<const char*>(trailer), sizeof trailer);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string host = korvane::fuzz::HostPath(kInstaller);
  if (size == 0) return 0;
  std::uint8_t mode = data[0];
  std::string file = (mode & 3) == 1 ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                     : Stamped(data + 1, size - 1, mode);
  korvane::fuzz::WriteHostFile(host, file.data(), file.size());
  GlobalConfig::Instance().ReadInstallConfigFrom(kInstaller);
  return 0;
}
