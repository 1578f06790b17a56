// Unit tests of the expansion depth count, whose effect on the output is
// hidden behind thousands of warnings, and of the two ways a stored body is
// substituted, of which the input reaches one only through -D.

#include "driver/driver.h"
#include "input/input.h"
#include "macros/macros.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <random>
#include <string>

namespace {

MacroDef *define(const char *name, const std::string &text, int params) {
  MacroDef *m = define_symbol(name, SYMBOL_INSERT);
  m->text = copy_string(text.c_str());
  m->param_count = (int16_t)params;
  return m;
}

// A function-like name without arguments is written out as it stands and
// pushes no text. Every name of a macro text is expanded one level deeper
// than that text, whatever the names before it did, so that a long text of
// such names is not taken for endless recursion.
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

// The text that expanding macro with the argument list args (from its
// '(') pushes; the sources are released again afterwards.
std::string expansion_of(MacroDef *macro, const std::string &args) {
  push_text(args.c_str());
  read_char();  // the '(' after the name
  unread_char();
  expand_macro(macro);
  std::string text = (const char *)current_source->text;
  while (current_source) pop_source();
  expand_depth = 0;
  return text;
}

// A body made by #define is substituted by the steps planned when it was
// defined, with the space checks left out where the result must fit; any
// other text, such as a -D value, is cut into steps as it is substituted,
// some dozens at a time. Both must give the same text for every body:
// parameter markers in and beyond the argument count, quoted ones, a quote
// marker before no parameter, arguments that are literals themselves or
// hold no-expand marks, and bodies of more steps than one cut takes.
TEST(Substitution, PlannedAndCutBodiesAgree) {
  // Near the end of the expansion area: 11 arguments of 45 bytes and a run
  // of 15 make 510 bytes, and the next byte would not fit.
  std::string near_end, long_arg = "(" + std::string(45, 'w') + ")";
  for (int i = 0; i < 11; ++i) near_end += (char)PARAM_MARK;
  near_end += std::string(15, 'r');
  MacroDef *full = define_symbol("F", SYMBOL_INSERT);
  full->param_count = 1;
  set_macro_body(full, near_end.c_str());
  EXPECT_EQ(expansion_of(full, long_arg), std::string(11 * 45, 'w') + std::string(15, 'r'));
  define_symbol("F", SYMBOL_REMOVE);

  const char *long_name = "PLANNED_BODY_OF_A_NAME_LONGER_THAN_KEPT";
  std::mt19937 rng(20261222);
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  const char *const arg_forms[] = {"x", "", "yy", "\"lit\"", "'c'", "\x1dname", "\"\"", "(1,2)", "zzzzzzzzzz"};
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    int refs = 0, length = 1 + pick(round % 10 == 0 ? 300 : 60);
    for (int i = 0; i < length; ++i) {
      int kind = pick(10);
      if (kind < 4) {
        body += "ab\" ',(["[pick(8)];
      } else if (kind < 6 && refs < 30) {
        body += (char)(PARAM_MARK + pick(3));
        ++refs;
      } else if (kind < 7) {
        body += (char)(PARAM_MARK + 3 + pick(29));  // beyond the three arguments
      } else if (kind < 8 && refs < 30) {
        body += "\"'"[pick(2)];
        body += (char)QUOTED_PARAM_MARK;
        body += (char)(PARAM_MARK + pick(4));
        body += "\"'"[pick(2)];
        ++refs;
      } else if (kind < 9) {
        body += (char)QUOTED_PARAM_MARK;  // before no parameter marker
      } else {
        body += 'q';
      }
    }
    std::string args = "(";
    for (int i = 0; i < 3; ++i) args += std::string(i ? "," : "") + arg_forms[pick(9)];
    args += ")";
    // A name longer than a record keeps leaves no room for a body in it,
    // so even a short body gets its plan.
    MacroDef *planned = define_symbol(long_name, SYMBOL_INSERT);
    planned->param_count = 3;
    set_macro_body(planned, body.c_str());
    MacroDef *cut = define("C", body, 3);
    ASSERT_EQ(cut->plan_offset, 0);
    ASSERT_NE(planned->plan_offset, 0);
    EXPECT_EQ(expansion_of(planned, args), expansion_of(cut, args)) << "round " << round;
  }
  define_symbol(long_name, SYMBOL_REMOVE);
  define_symbol("C", SYMBOL_REMOVE);

  // A short body without parameters, of a name read from the input, stands
  // in the record itself, without a plan; one with a parameter, or a longer
  // one, is planned.
  MacroDef *shorter = define_symbol("S", SYMBOL_INSERT);
  shorter->param_count = 1;
  set_macro_body(shorter, "(1)+1");
  EXPECT_EQ(shorter->text, macro_body_room(shorter));
  EXPECT_EQ(shorter->plan_offset, 0);
  EXPECT_EQ(expansion_of(shorter, "(y)"), "(1)+1");
  std::string with_param = std::string("(") + (char)PARAM_MARK + ")+1";
  set_macro_body(shorter, with_param.c_str());
  EXPECT_NE(shorter->plan_offset, 0);
  EXPECT_EQ(expansion_of(shorter, "(y)"), "(y)+1");
  define_symbol("S", SYMBOL_REMOVE);
  shorter = define_symbol("S", SYMBOL_INSERT);
  shorter->param_count = OBJECT_LIKE;
  std::string fits(MACRO_SHORT_BODY, 'f'), too_long(MACRO_SHORT_BODY + 1, 'b');
  set_macro_body(shorter, fits.c_str());
  EXPECT_EQ(shorter->text, macro_body_room(shorter));
  EXPECT_EQ(expansion_of(shorter, ""), fits);
  set_macro_body(shorter, too_long.c_str());
  EXPECT_NE(shorter->plan_offset, 0);
  EXPECT_EQ(expansion_of(shorter, ""), too_long);
  define_symbol("S", SYMBOL_REMOVE);
}

}  // namespace
