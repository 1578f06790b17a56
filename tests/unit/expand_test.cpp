// Unit tests of the expansion depth count, whose effect on the output is
// hidden behind thousands of warnings.

#include "driver/driver.h"
#include "input/input.h"
#include "macros/macros.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <string>

namespace {

MacroDef *define(const char *name, const std::string &text, int params) {
  MacroDef *m = define_symbol(name, SYMBOL_INSERT);
  m->text = copy_string(text.c_str());
  m->param_count = (int16_t)params;
  return m;
}

// A function-like name without arguments is written out as it stands; the
// depth it took is given back, so that a long macro text of such names is
// not taken for endless recursion.
TEST(ExpansionDepth, NamesWithoutArgumentsGiveBackTheirDepth) {
  // The names and their warnings go nowhere while the text is read.
  fflush(stdout);
  fflush(stderr);
  int saved_out = dup(1), saved_err = dup(2);
  int null_fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(null_fd, 0);
  dup2(null_fd, 1);
  dup2(null_fd, 2);
  define("f", "x", 1);
  define("A", "f f f f f f f f f f", OBJECT_LIKE);
  std::string b;
  for (int i = 0; i < 110; ++i) b += "A ";
  define("B", b + "end", OBJECT_LIKE);

  // The text below the expansion stands for the file it is read from.
  push_text("B x");
  int64_t errors = error_count;
  int deepest = 0, words = 0;
  for (int c = read_char(); c != END_OF_INPUT; c = read_char()) {
    c = is_macro_call(c);
    if (expand_depth > deepest) deepest = expand_depth;
    if (CharClass[c] == CC_LETTER) ++words;
  }
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(null_fd);
  EXPECT_EQ(error_count, errors);
  EXPECT_LT(deepest, 10);
  EXPECT_EQ(words, 2);  // "end" and "x": every f was written by the expansion itself
}

}  // namespace
