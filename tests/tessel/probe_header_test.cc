// The probe's header callback: what one response's header lines make of the file's size,
// digest and range support, whatever their line ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessel/entry_handler.h"

namespace {

// Each line is passed as one buffer of size 1 and count equal to its length. The callback must
// report the whole length as taken. The lines go into one FileInfo, so later lines see what
// earlier ones set.
tessel::FileInfo Feed(const std::vector<std::string>& lines) {
  tessel::FileInfo info;
  // The line is taken by value, so the callback gets a writable copy.
  for (std::string line : lines) {
    EXPECT_EQ(tessel::__WriteHeaderCallback(line.data(), 1, line.size(), &info), line.size());
  }
  return info;
}

TEST(ProbeHeaders, LinesWithAnyLineEnd) {
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    std::int64_t length;
    bool ranges;
    std::string md5;
  };
  // Rows that touch one field show the other defaults: length -1, ranges true and digest empty.
  // "NONE" matches "none" in any case. Only leading digits count, so "12abc" gives 12, while "-5",
  // "-" and empty leave -1. A status line clears earlier values, so the 302's 9 and "none" are
  // lost.
  const Row rows[] = {
      {"CR LF", {"HTTP/1.1 200 OK\r\n", "Content-Length: 100\r\n", "Accept-Ranges: none\r\n", "\r\n"}, 100, false, ""},
      {"bare LF", {"HTTP/1.1 200 OK\n", "Content-Length: 100\n", "Accept-Ranges: none\n", "\n"}, 100, false, ""},
      {"bare LF, one digit", {"HTTP/1.1 200 OK\n", "Content-Length: 5\n"}, 5, true, ""},
      {"no line end", {"Content-Length: 42", "Accept-Ranges: NONE"}, 42, false, ""},
      {"blanks after the value", {"Content-Length: 7 \t\r\n", "Accept-Ranges: none \r\n"}, 7, false, ""},
      {"digest with bare LF", {"Content-MD5: q83vEjRWeJA=\n"}, -1, true, "q83vEjRWeJA="},
      {"ranges in bytes", {"Accept-Ranges: bytes\n"}, -1, true, ""},
      {"length without digits", {"Content-Length: abc\r\n"}, -1, true, ""},
      {"empty length", {"Content-Length: \n"}, -1, true, ""},
      {"sign only", {"Content-Length: -\r\n"}, -1, true, ""},
      {"negative length", {"Content-Length: -5\r\n"}, -1, true, ""},
      {"digits then text", {"Content-Length:  12abc\r\n"}, 12, true, ""},
      {"zero", {"Content-Length: 0\n"}, 0, true, ""},
      {"blank before the colon is another key", {"Content-Length : 9\r\n"}, -1, true, ""},
      {"a later response starts afresh",
       {"HTTP/1.1 302 Found\n", "Content-Length: 9\n", "Accept-Ranges: none\n", "\n", "HTTP/1.1 200 OK\n",
        "Content-Length: 77\n"},
       77, true, ""},
  };
  // Each row starts from a fresh FileInfo made by Feed.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tessel::FileInfo info = Feed(row.lines);
    EXPECT_EQ(info.content_length, row.length);
    EXPECT_EQ(info.accept_ranges, row.ranges);
    EXPECT_EQ(info.content_md5, row.md5);
  }
}

}  // namespace
