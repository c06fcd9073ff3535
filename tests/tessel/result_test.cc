/*
 * Checks that every Result value has a printed name equal to its enumerator's spelling, through
 * both ResultName and the kResultNames table. It also checks that the values cover 0 to
 * kResultCount - 1 with no gap or repeat, and that any value outside that range prints as
 * "UNKNOWN". RESULT_ROW stringizes the enumerator, so an expected name cannot drift from the value
 * it names.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <set>

#include "tessel/result.h"

namespace {

// Every value with the name it is printed as; the names come from the enumerators themselves.
#define RESULT_ROW(name) \
  { tessel::name, #name }

// The size assert requires kResultCount to equal the 34 rows. With 34 distinct values whose least
// is 0 and greatest is 33, none can be missing. So kResultNames is indexed in range for each row.
TEST(ResultNames, EveryValueHasItsOwnName) {
  struct Row {
    tessel::Result value;
    const char* name;
  };
  const Row rows[] = {
      RESULT_ROW(SUCCESSED),
      RESULT_ROW(UNKNOWN_ERROR),
      RESULT_ROW(INVALID_URL),
      RESULT_ROW(INVALID_INDEX_FORMAT),
      RESULT_ROW(INVALID_TARGET_FILE_PATH),
      RESULT_ROW(INVALID_THREAD_NUM),
      RESULT_ROW(INVALID_HASH_POLICY),
      RESULT_ROW(INVALID_SLICE_POLICY),
      RESULT_ROW(INVALID_NETWORK_CONN_TIMEOUT),
      RESULT_ROW(INVALID_NETWORK_READ_TIMEOUT),
      RESULT_ROW(INVALID_FETCH_FILE_INFO_RETRY_TIMES),
      RESULT_ROW(ALREADY_DOWNLOADING),
      RESULT_ROW(CANCELED),
      RESULT_ROW(RENAME_TMP_FILE_FAILED),
      RESULT_ROW(OPEN_INDEX_FILE_FAILED),
      RESULT_ROW(TMP_FILE_EXPIRED),
      RESULT_ROW(INIT_CURL_FAILED),
      RESULT_ROW(INIT_CURL_MULTI_FAILED),
      RESULT_ROW(SET_CURL_OPTION_FAILED),
      RESULT_ROW(ADD_CURL_HANDLE_FAILED),
      RESULT_ROW(CREATE_TARGET_FILE_FAILED),
      RESULT_ROW(CREATE_TMP_FILE_FAILED),
      RESULT_ROW(OPEN_TMP_FILE_FAILED),
      RESULT_ROW(URL_DIFFERENT),
      RESULT_ROW(TMP_FILE_SIZE_ERROR),
      RESULT_ROW(TMP_FILE_CANNOT_RW),
      RESULT_ROW(FLUSH_TMP_FILE_FAILED),
      RESULT_ROW(UPDATE_INDEX_FILE_FAILED),
      RESULT_ROW(SLICE_DOWNLOAD_FAILED),
      RESULT_ROW(HASH_VERIFY_NOT_PASS),
      RESULT_ROW(CALCULATE_HASH_FAILED),
      RESULT_ROW(FETCH_FILE_INFO_FAILED),
      RESULT_ROW(REDIRECT_URL_DIFFERENT),
      RESULT_ROW(NOT_CLEARLY_RESULT),
  };
  // One row per value: the values run from 0 to the last without a gap.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(tessel::kResultCount));
  // insert returns false for a value already seen, so two enumerators sharing one value fail here.
  std::set<int> values;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(tessel::ResultName(row.value), row.name);
    EXPECT_STREQ(tessel::kResultNames[row.value], row.name);
    EXPECT_TRUE(values.insert(static_cast<int>(row.value)).second);
  }
  // Distinct values equal in number to kResultCount, from 0 up to kResultCount - 1, leave no gap.
  EXPECT_EQ(*values.begin(), 0);
  EXPECT_EQ(*values.rbegin(), tessel::kResultCount - 1);
}

#undef RESULT_ROW

// -1 lies just below the table and kResultCount just past its end. ResultName must check both
// bounds, not index kResultNames blindly.
TEST(ResultNames, ValuesOutsideTheTableAreUnknown) {
  for (int v : {-1, tessel::kResultCount, 1000}) {
    SCOPED_TRACE(v);
    EXPECT_STREQ(tessel::ResultName(static_cast<tessel::Result>(v)), "UNKNOWN");
  }
}

}  // namespace
