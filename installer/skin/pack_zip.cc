// Build tool: packs skin files into a ZIP archive (deflated, fixed times, names in the
// order given), so the same skin always gives the same bytes.
//
//   korvane_pack_zip <out.zip> <base folder> <file relative to base>...
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

constexpr long kFixedTime = 1704067200;  // 2024-01-01 00:00:00 UTC

}  // namespace

int main(int argc, char** argv) {
  // Fewer than one input file prints the usage and exits with 2; every other failure exits with 1.
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <out.zip> <base folder> <file>...\n", argv[0]);
    return 2;
  }
  std::string out = argv[1];
  // The archive is written under a temporary name and renamed only after a complete close, so a
  // failed run never leaves a partial archive at out.
  std::string tmp = out + ".tmp";
  std::string base = argv[2];
  std::unique_ptr<archive, WriterFree> zip(archive_write_new());
  archive_write_set_format_zip(zip.get());
  archive_write_set_options(zip.get(), "zip:compression=deflate");
  if (archive_write_open_filename(zip.get(), tmp.c_str()) != ARCHIVE_OK) {
    std::fprintf(stderr, "%s: %s\n", tmp.c_str(), archive_error_string(zip.get()));
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    std::string name = argv[i];
    std::ifstream in(base + "/" + name, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s/%s\n", base.c_str(), name.c_str());
      return 1;
    }
    // Each file is read whole, because the entry's size has to be known before its header is
    // written.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // The ZIP header carries the size, so it is set before the header is written.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
    // A fixed time and fixed permissions keep the output bytes identical for identical inputs.
    archive_entry_set_mtime(entry.get(), kFixedTime, 0);
    if (archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK ||
        archive_write_data(zip.get(), bytes.data(), bytes.size()) !=
            static_cast<la_ssize_t>(bytes.size())) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), archive_error_string(zip.get()));
      return 1;
    }
  }
  if (archive_write_close(zip.get()) != ARCHIVE_OK) {
    std::fprintf(stderr, "%s: %s\n", tmp.c_str(), archive_error_string(zip.get()));
    return 1;
  }
  // Frees the writer before the rename, so it no longer holds the temporary file.
  zip.reset();
  if (std::rename(tmp.c_str(), out.c_str()) != 0) {
    std::perror(out.c_str());
    return 1;
  }
  return 0;
}
