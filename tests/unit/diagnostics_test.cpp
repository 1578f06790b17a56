// Unit tests of the error count, whose summary line an end-to-end case can
// only reach behind tens of thousands of reports.

#include "driver/driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Runs body with standard error going to a temporary file and returns what
// was written there.
template <typename Body>
std::string capture_stderr(Body body) {
  fflush(stderr);
  FILE *file = tmpfile();
  EXPECT_NE(file, nullptr);
  int saved = dup(2);
  dup2(fileno(file), 2);
  body();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  rewind(file);
  for (int c; (c = fgetc(file)) != EOF;) text += (char)c;
  fclose(file);
  return text;
}

// The last line of text, newline included.
std::string last_line(const std::string &text) {
  size_t start = text.size() < 2 ? 0 : text.rfind('\n', text.size() - 2);
  return start == std::string::npos ? text : text.substr(start + 1);
}

// Past 32767, and past 65536 where a 16-bit count would have wrapped
// around to a small number, the summary gives the exact count.
TEST(ErrorCount, SummaryGivesTheExactCountPastSixteenBits) {
  error_count = 0;
  std::string err = capture_stderr([] {
    for (int i = 0; i < 65537 + 3; ++i) error_str("E", nullptr);
    report_error_summary();
  });
  EXPECT_EQ(error_count, 65540);
  EXPECT_EQ(last_line(err), "65540 errors in preprocessor\n");
  error_count = 0;
}

TEST(ErrorCount, OneErrorIsSingularAndNoneWritesNothing) {
  error_count = 0;
  EXPECT_EQ(capture_stderr([] { report_error_summary(); }), "");
  error_count = 1;
  EXPECT_EQ(capture_stderr([] { report_error_summary(); }), "1 error in preprocessor\n");
  error_count = 0;
}

// The count stops at its largest value instead of wrapping to a negative
// number, which would hide the errors from the exit status.
TEST(ErrorCount, StopsAtItsLargestValue) {
  error_count = INT64_MAX;
  capture_stderr([] { error_int("E %d", 1); });
  EXPECT_EQ(error_count, INT64_MAX);
  error_count = 0;
}

}  // namespace
