// File: tests/support/rows_left_out.h
//
// For a table test some of whose rows need what the account running it may lack (root for a
// chown, a mount): a row that cannot be set up here is left out alone, the other rows run, and
// the test then skips naming each row left out and why. A failure of any row still fails it.
//
//   korvane::testing::RowsLeftOut left_out;
//   for (const Row& row : rows) {
//     if (const int err = row.make(); err != 0) {
//       left_out.Add(row.name, std::string("chown: ") + std::strerror(err));
//       continue;
//     }
//     ...
//   }
//   left_out.SkipIfAny("run the tests as root to check them");  // the test's last statement
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace korvane::testing {

class RowsLeftOut {
 public:
  void Add(const std::string& row, const std::string& why) { rows_ += "\n  " + row + ": " + why; }
  bool empty() const { return rows_.empty(); }
  // Skips the current test naming the rows left out, and `what_would_run_them`; nothing when
  // every row ran. Returns at once either way, so it ends the test only as its last statement.
  void SkipIfAny(const std::string& what_would_run_them) const {
    if (rows_.empty()) return;
    GTEST_SKIP() << "rows left out, which this account may not set up (" << what_would_run_them
                 << "); every other row ran:" << rows_;
  }

 private:
  std::string rows_;
};

}  // namespace korvane::testing
