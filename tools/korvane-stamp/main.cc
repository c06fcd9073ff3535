// korvane-stamp IN OUT --json TEXT [--pad N]   (N from 1 to 1048576)
//
// The publisher's packaging step: copies the installer IN to OUT and appends the distribution
// payload (the JSON text, NUL-padded to a multiple of N bytes when asked) and the 40-byte
// trailer: magic F4 0E, the payload length (32-bit little-endian), the payload's MD5 as 32
// lower-case hexadecimal digits and a NUL, then one zero byte. IN and OUT are host paths.
// TEXT must be a JSON object (the installer reads nothing else); on success prints OUT, the
// payload and trailer sizes and the payload's MD5. Exit 0, 1 on a file error, 2 on a usage
// error or a TEXT that is not a JSON object. IN must be a regular file (a device or a pipe
// has no end to copy), small enough that the stamped copy stays under 4 GiB, the most that
// Windows runs. Reads and writes no machine folder.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/install_trailer.h"
#include "installer/sysutil/md5.h"
#include "platform/text.h"
#include "tools/arg_number.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: korvane-stamp IN OUT --json TEXT [--pad N]\n"
               "  copies the installer IN (a host path) to OUT with TEXT, a JSON object, as its payload,\n"
               "  NUL-padded to a multiple of N bytes (1 to 1048576); touches no machine folder\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string in_path, out_path, json;
  bool have_json = false;
  unsigned long pad = 0;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--json" && i + 1 < argc) {
      json = argv[++i];
      have_json = true;
    } else if (arg == "--pad" && i + 1 < argc) {
      auto n = tools::ParseArgNumber(argv[++i], 1, 1 << 20);
      if (!n) return Usage();
      pad = static_cast<unsigned long>(*n);
    } else if (positional == 0) {
      in_path = arg;
      ++positional;
    } else if (positional == 1) {
      out_path = arg;
      ++positional;
    } else {
      return Usage();
    }
  }
  if (positional != 2 || !have_json) return Usage();
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    std::fprintf(stderr, "korvane-stamp: --json is not a JSON object\n");
    return Usage();
  }

  std::string payload = json;
  if (pad > 0 && payload.size() % pad != 0) payload.append(pad - payload.size() % pad, '\0');
  if (payload.size() > InstallTrailer::kMaxPayload) {
    std::fprintf(stderr, "korvane-stamp: payload of %zu bytes is longer than the installer reads\n", payload.size());
    return 1;
  }

  // Only a regular file has an end to copy: a device, a pipe or a folder is refused before
  // it is opened. The copy is the size seen then; a file that grows meanwhile is refused.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(in_path, ec);
  if (!ec && !std::filesystem::is_regular_file(status)) {
    std::fprintf(stderr, "korvane-stamp: %s is not a regular file\n", in_path.c_str());
    return 1;
  }
  const std::uintmax_t size = ec ? 0 : std::filesystem::file_size(in_path, ec);
  std::ifstream in(in_path, std::ios::binary);
  if (ec || !in) {
    std::fprintf(stderr, "korvane-stamp: cannot read %s\n", in_path.c_str());
    return 1;
  }
  // Windows runs no executable file of 4 GiB or more (the image's sizes and offsets are
  // 32-bit), so a larger stamped copy could never be an installer.
  constexpr std::uintmax_t kMaxStamped = 0xFFFFFFFFu;
  if (size > kMaxStamped - InstallTrailer::kSize - payload.size()) {
    std::fprintf(stderr,
                 "korvane-stamp: %s is %ju bytes, too large for an installer: stamped, it would reach 4 GiB, "
                 "more than Windows runs\n",
                 in_path.c_str(), size);
    return 1;
  }
  const std::string digest = platform::AsciiLower(sysutil::Md5Hex(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())));

  std::string trailer(InstallTrailer::kSize, '\0');
  trailer[0] = static_cast<char>(InstallTrailer::kMagic & 0xFF);
  trailer[1] = static_cast<char>(InstallTrailer::kMagic >> 8);
  std::uint32_t length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) trailer[2 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  trailer.replace(InstallTrailer::kDigestOffset, digest.size(), digest);

  // Copied in pieces: no memory in proportion to the installer.
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  std::vector<char> piece(1 << 20);
  std::uintmax_t copied = 0;
  bool short_read = false;
  while (out && copied < size && !short_read) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uintmax_t>(piece.size(), size - copied));
    in.read(piece.data(), static_cast<std::streamsize>(want));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    out.write(piece.data(), static_cast<std::streamsize>(got));
    copied += got;
    short_read = got < want;
  }
  const bool changed = out && (copied != size || in.peek() != std::ifstream::traits_type::eof());
  if (out && !changed) out << payload << trailer;
  out.close();
  if (changed || !out) {
    std::filesystem::remove(out_path, ec);
    if (changed) {
      std::fprintf(stderr, "korvane-stamp: %s changed while it was read\n", in_path.c_str());
    } else {
      std::fprintf(stderr, "korvane-stamp: cannot write %s\n", out_path.c_str());
    }
    return 1;
  }
  // The stamped copy stays runnable.
  struct stat st;
  if (::stat(in_path.c_str(), &st) == 0) ::chmod(out_path.c_str(), st.st_mode & 07777);
  std::printf("%s: %ju bytes of installer, %zu bytes of payload (md5 %s), %zu bytes of trailer\n",
              out_path.c_str(), size, payload.size(), digest.c_str(), trailer.size());
  return 0;
}
