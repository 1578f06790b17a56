// Unit test of the error count at its largest value, which no run of the
// program can reach.

#include "driver/driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The count stops at its largest value instead of wrapping to a negative
// number, which would hide the errors from the exit status.
TEST(ErrorCount, StopsAtItsLargestValue) {
  fflush(stderr);
  int saved = dup(2);
  int null_fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(null_fd, 0);
  dup2(null_fd, 2);
  error_count = INT64_MAX - 1;
  error_str("E", nullptr);
  EXPECT_EQ(error_count, INT64_MAX);
  error_int("E %d", 1);
  EXPECT_EQ(error_count, INT64_MAX);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(null_fd);
  error_count = 0;
}

}  // namespace
