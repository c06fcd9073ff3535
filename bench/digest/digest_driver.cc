// korvane-digest-bench: one digest of one host file with the product's own code.
//
//   korvane-digest-bench installer-md5|md5|sha1|sha256|crc32 FILE
//
// installer-md5 is the installer's MD5 (upper-case text, read in 64 KiB pieces); the others
// are the downloader's digests by path. FILE is a host path, reached through its Windows
// name on the machine in $KORVANE_MACHINE. Prints the digest text; exit 1 when it failed.
#include <cstdio>
#include <cstring>
#include <string>

#include "installer/sysutil/md5.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tessel/file_hash.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvane-digest-bench installer-md5|md5|sha1|sha256|crc32 FILE\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::u16string windows_path = platform::ToWindowsPath(argv[2]);
  if (windows_path.empty()) {
    std::fprintf(stderr, "korvane-digest-bench: no drive of the machine holds %s\n", argv[2]);
    return 2;
  }
  const std::string path = platform::Utf16ToUtf8(windows_path);
  std::string digest;
  tessel::Result result = tessel::SUCCESSED;
  if (kind == "installer-md5") {
    digest = sysutil::FileMd5Hex(windows_path);
  } else if (kind == "md5") {
    result = tessel::FileMd5(path, nullptr, digest);
  } else if (kind == "sha1") {
    result = tessel::FileSha1(path, nullptr, digest);
  } else if (kind == "sha256") {
    result = tessel::FileSha256(path, nullptr, digest);
  } else if (kind == "crc32") {
    result = tessel::FileCrc32(path, nullptr, digest);
  } else {
    std::fprintf(stderr, "korvane-digest-bench: unknown digest %s\n", kind.c_str());
    return 2;
  }
  if (result != tessel::SUCCESSED || digest == "null") return 1;
  std::printf("%s\n", digest.c_str());
  return 0;
}
