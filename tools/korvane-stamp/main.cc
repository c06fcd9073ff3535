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
// Windows runs. OUT is written whole under a name of its own beside it and then renamed onto
// OUT: OUT may be IN (stamping in place), a link at OUT is replaced rather than written
// through, and a failed stamp leaves OUT as it was. OUT gets IN's permission bits under the
// umask, as a new file of cp's (no set-user-ID, set-group-ID or sticky bit). Reads and writes
// no machine folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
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

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool WriteAllAt(int fd, const char* data, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t wrote = ::pwrite(fd, data, n, at);
    if (wrote <= 0) return false;
    data += wrote;
    n -= static_cast<std::size_t>(wrote);
    at += wrote;
  }
  return true;
}

enum class CopyResult { kDone, kChanged, kWriteFailed };

// Copies the first `size` bytes of `in` to `out` and appends `tail`; kChanged when `in` turns
// out shorter or longer than `size`. Only the parts of `in`
// that hold data are read and written; its holes stay holes in the copy (a large installer
// padded with zeros costs no disk), and read as the same zeros. Copied in pieces: no memory
// in proportion to the installer.
CopyResult CopyStamped(int in, std::uintmax_t size, int out, const std::string& tail) {
  std::vector<char> piece(1 << 20);
  const off_t end = static_cast<off_t>(size);
  off_t at = 0;
  while (at < end) {
    off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole up to the end
    if (data < 0) return CopyResult::kChanged;
    if (data >= end) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) return CopyResult::kChanged;
    hole = std::min(hole, end);
    for (at = data; at < hole;) {
      const std::size_t want = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(piece.size()), hole - at));
      const ssize_t got = ::pread(in, piece.data(), want, at);
      if (got <= 0) return CopyResult::kChanged;
      if (!WriteAllAt(out, piece.data(), static_cast<std::size_t>(got), at)) return CopyResult::kWriteFailed;
      at += got;
    }
  }
  struct stat after {};
  if (::fstat(in, &after) != 0 || after.st_size != end) return CopyResult::kChanged;
  if (::ftruncate(out, end) != 0) return CopyResult::kWriteFailed;
  return WriteAllAt(out, tail.data(), tail.size(), end) ? CopyResult::kDone : CopyResult::kWriteFailed;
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
  // it is opened (and again on the opened file, which is what is read). The copy is the size
  // seen then; a file that grows or shrinks meanwhile is refused.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(in_path, ec);
  if (!ec && !std::filesystem::is_regular_file(status)) {
    std::fprintf(stderr, "korvane-stamp: %s is not a regular file\n", in_path.c_str());
    return 1;
  }
  const Fd in(ec ? -1 : ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat in_st {};
  if (in.get() < 0 || ::fstat(in.get(), &in_st) != 0) {
    std::fprintf(stderr, "korvane-stamp: cannot read %s\n", in_path.c_str());
    return 1;
  }
  if (!S_ISREG(in_st.st_mode)) {
    std::fprintf(stderr, "korvane-stamp: %s is not a regular file\n", in_path.c_str());
    return 1;
  }
  const std::uintmax_t size = static_cast<std::uintmax_t>(in_st.st_size);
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

  // The copy is written to a file of its own beside OUT and renamed onto OUT only when
  // whole: OUT may be IN itself (stamping in place) or another name of it, and IN is read to
  // its end before anything at OUT changes. A failed stamp leaves OUT as it was and removes
  // only that file of its own. A link at OUT is replaced, never written through.
  std::string temp_path = out_path + ".XXXXXX";
  const Fd out(::mkostemp(temp_path.data(), O_CLOEXEC));
  if (out.get() < 0) {
    std::fprintf(stderr, "korvane-stamp: cannot write %s\n", out_path.c_str());
    return 1;
  }
  const CopyResult copied = CopyStamped(in.get(), size, out.get(), payload + trailer);
  const bool changed = copied == CopyResult::kChanged;
  // The stamped copy stays runnable: IN's permission bits under the umask, as cp gives a new
  // file; no set-user-ID, set-group-ID or sticky bit is carried over.
  const mode_t umask_bits = ::umask(0);
  ::umask(umask_bits);
  const mode_t mode = in_st.st_mode & 0777 & ~umask_bits;
  const bool written = copied == CopyResult::kDone && ::fchmod(out.get(), mode) == 0 &&
                       ::fsync(out.get()) == 0 && ::rename(temp_path.c_str(), out_path.c_str()) == 0;
  if (!written) {
    ::unlink(temp_path.c_str());
    if (changed) {
      std::fprintf(stderr, "korvane-stamp: %s changed while it was read\n", in_path.c_str());
    } else {
      std::fprintf(stderr, "korvane-stamp: cannot write %s\n", out_path.c_str());
    }
    return 1;
  }
  std::printf("%s: %ju bytes of installer, %zu bytes of payload (md5 %s), %zu bytes of trailer\n",
              out_path.c_str(), size, payload.size(), digest.c_str(), trailer.size());
  return 0;
}
