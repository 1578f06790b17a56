// Unit tests of the reader's operations, through which the rest of the
// program moves the read position: each must leave the reader as the
// read_char calls it stands for would, and in a build with assertions each
// refuses a move its contract does not allow.

#include "input/input.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Releases every source pushed by a test.
void release_all() {
  while (current_source) pop_source();
}

TEST(ReaderOperations, MoveAsReadingWould) {
  push_text("ab cd\nxy\n");
  ASSERT_EQ(line_number, 1);
  reader_take_run(read_ptr + 5);  // "ab cd"
  EXPECT_EQ(read_char(), '\n');
  EXPECT_EQ(line_number, 2);
  unread_char();
  EXPECT_EQ(line_number, 1);
  reader_take_line_end();
  EXPECT_EQ(line_number, 2);
  EXPECT_EQ(reader_take_plain(), 'x');
  reader_step_back_plain();
  EXPECT_EQ(read_char(), 'x');
  EXPECT_EQ(read_char(), 'y');
  EXPECT_EQ(read_char(), '\n');
  EXPECT_EQ(line_number, 3);
  release_all();
}

// An ended text with a source below is released, and reading goes on where
// the source below stood, with its line count.
TEST(ReaderOperations, ReleaseAnEndedTextGoesOnBelow) {
  push_text("\nq");
  EXPECT_EQ(read_char(), '\n');
  EXPECT_EQ(line_number, 2);
  push_text("z");  // a pooled text above the first
  EXPECT_EQ(read_char(), 'z');
  ASSERT_TRUE(text_ends_above_source(read_ptr));
  reader_release_ended_text();
  EXPECT_EQ(line_number, 2);
  EXPECT_EQ(read_char(), 'q');
  release_all();
}

TEST(ReaderOperations, SetLineAndCommentRoutine) {
  push_text("a");
  reader_set_line(41);
  EXPECT_EQ(line_number, 41);
  EXPECT_FALSE(reader_copies_comments());
  reader_copy_comments([](const void *, size_t) {});
  EXPECT_TRUE(reader_copies_comments());
  reader_copy_comments(nullptr);
  EXPECT_FALSE(reader_copies_comments());
  release_all();
}

#ifndef NDEBUG
// Each of these moves would pass over a byte that reading must see: a line
// end that is counted, a '/' that may start a comment, a backslash that may
// join lines, or the end of a text.
TEST(ReaderOperationsDeathTest, RefuseMovesTheirContractForbids) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto at = [](const char *text, auto move) {
    push_text(text);
    move();
  };
  EXPECT_DEATH(at("a\nb", [] { reader_take_run(read_ptr + 3); }), "Assertion");
  EXPECT_DEATH(at("a/*b*/", [] { reader_take_run(read_ptr + 3); }), "Assertion");
  EXPECT_DEATH(at("a\\\nb", [] { reader_take_run(read_ptr + 2); }), "Assertion");
  EXPECT_DEATH(at("\n", [] { reader_take_plain(); }), "Assertion");
  EXPECT_DEATH(at("a", [] { reader_take_line_end(); }), "Assertion");
  EXPECT_DEATH(at("ab", [] { reader_release_ended_text(); }), "Assertion");
  EXPECT_DEATH(at("ab", [] { reader_take_raw_run(read_ptr + 1); }), "Assertion");  // raw_mode is clear
  release_all();
}
#endif

}  // namespace
