// Macro expansion: the special names __LINE__ and __FILE__, argument
// collection into the macro area, substitution into a new text source, and
// the depth limit that stops endless recursion.

#include "macros/macros.h"

#include "directives/directives.h"
#include "driver/driver.h"
#include "input/input.h"
#include "input/token_copy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int16_t expand_depth = 0;

// The name of the macro that raised expand_depth to 1, named in the
// recursion report. It is a copy: the record itself may be removed by an
// #undef read from an argument before the report needs it.
static char outermost_name[IDENT_MAX + 1];

// A macro's name storage holds at least MACRO_NAME_ROOM bytes, zero after
// the name, so that its first IDENT_MAX bytes are copied as one block.
static void note_outermost(MacroDef *macro) {
  static_assert(MACRO_NAME_ROOM == IDENT_MAX + 1, "the copy stays within the name storage");
  memcpy(outermost_name, macro->name, IDENT_MAX);
  outermost_name[IDENT_MAX] = '\0';
}

bool note_verbatim_expansion(MacroDef *macro, int level) {
  if (level + 1 >= MAX_EXPAND_DEPTH) return false;
  expand_depth = (int16_t)(level + 1);
  if (expand_depth == 1) note_outermost(macro);
  return true;
}

// Reports endless recursion, throws away the macro text still pending and
// goes on with the character of the file that follows it.
static void stop_recursion(MacroDef *macro) {
  error_str("Recursive macro definition of \"%s\"", macro->name);
  report_defined_by(outermost_name);
  do
    read_char();
  while (current_source && !current_source->file);
  unread_char();
  expand_depth = 0;
}

// Pushes the name of the file being read between double quotes. The text
// is sized to the name, so that a deep path has no limit of its own.
static void push_file_name() {
  const char *name = current_file_name();
  if (!name) return;
  size_t n = strlen(name);
  char *text = (char *)alloc_or_die(n + 3);
  text[0] = '"';
  memcpy(text + 1, name, n);
  text[n + 1] = '"';
  text[n + 2] = '\0';
  push_text(text);
  free(text);
}

// What skip_blank_lines passed over.
enum : int { PASSED_BLANK = 1, PASSED_NEWLINE = 2 };

// Passes blanks and newlines; returns the first other character (consumed)
// and sets *passed to what was passed over. With keep_line_end a newline is
// returned instead of passed over.
static int skip_blank_lines(int *passed, bool keep_line_end) {
  int c = read_char();
  *passed = 0;
  while (CharClass[c] == CC_BLANK || (c == '\n' && !keep_line_end)) {
    if (c == '\n') {
      line_marker_wanted = 1;
      *passed |= PASSED_NEWLINE;
    } else {
      *passed |= PASSED_BLANK;
    }
    c = read_char();
  }
  return c;
}

// The replacement just pushed counts as nested as the file the macro's name
// was read from, not as the source where the look for '(' or the arguments
// ended: they may have run on past the end of that file.
static void nest_as_call(int call_level) {
  if (current_source->include_level < call_level) current_source->include_level = call_level;
}

// Collects the arguments after '(' into the macro area. Returns 1 when the
// closing ')' was found, 0 when the input ended first.
static int collect_arguments();

// Looks for the '(' after the name of a function-like macro and collects
// the arguments. Without a '(' the name is written as it stood and false is
// returned.
static bool take_call_arguments(MacroDef *macro) {
  // A control line ends at its newline: a name there without arguments must
  // not take in the next line.
  int passed;
  int c = skip_blank_lines(&passed, in_control_line);
  if (c != '(') {
    unread_char();
    // The name is written as it stood.
    warning_str("Macro \"%s\" needs arguments", macro->name);
    output_string(ident.text);
    // The blanks passed over are dropped, unless the name would then run
    // into the identifier or number that follows it.
    if (passed && (CharClass[c] == CC_LETTER || CharClass[c] == CC_DIGIT)) output_char(' ');
    // A '#' that begins a line passed over still begins a control line:
    // a line end is read again before it.
    if ((passed & PASSED_NEWLINE) && c == '#') push_text("\n");
    return false;
  }
  if (collect_arguments() && macro_area.count != macro->param_count)
    warning_str("Wrong number of macro arguments for \"%s\"", macro->name);
  return true;
}

static inline void build_replacement(MacroDef *macro);

void expand_macro(MacroDef *macro) {
  int call_level = ident.include_level;
  ++expand_depth;
  if (expand_depth == 1) note_outermost(macro);
  if (expand_depth == MAX_EXPAND_DEPTH) {
    stop_recursion(macro);
    return;
  }
  macro_area.pos = macro_area.bytes;
  macro_area.count = 0;
  macro_area.longest = 0;

  switch (macro->param_count) {
    case SPECIAL_LINE:
      snprintf(work.buffer, WORK_BUFFER_SIZE, "%d", (int)line_number);
      push_text(work.buffer);
      return;
    case SPECIAL_FILE:
      push_file_name();
      return;
    case OBJECT_LIKE:
      break;
    default:
      if (macro->param_count < 0) fatal_error("Bug: Illegal __ macro \"%s\"", macro->name);
      if (!take_call_arguments(macro)) return;
      break;
  }
  build_replacement(macro);
  nest_as_call(call_level);
}

// What argument collection makes of each byte in a run taken straight from
// the text area: taken as it stands, a parenthesis or comma that it counts,
// or a byte that needs the reader or the argument loop (the end of the
// area, the no-expand mark, line ends, comment and backslash starts, blank
// conversions, quotes and paste points).
enum : unsigned char { ARG_TAKEN, ARG_OPEN, ARG_CLOSE, ARG_COMMA, ARG_STOP };
static constexpr struct ArgKindTable {
  unsigned char v[256];
  constexpr ArgKindTable() : v() {
    for (int c = 0; c < 256; ++c) {
      bool stop = c == 0 || c == NO_EXPAND_MARK || c == '\n' || c == '/' || c == '\\' || c == '\f' || c == '\v' ||
                  c == '"' || c == '\'' || c == TOKEN_SEP;
      v[c] = stop ? ARG_STOP : c == '(' ? ARG_OPEN : c == ')' ? ARG_CLOSE : c == ',' ? ARG_COMMA : ARG_TAKEN;
    }
  }
} arg_kind;

// How each byte moves the depth of a run of an argument, and how it ends
// the run: rank 0 never, 1 at depth 0 (a comma or a closing parenthesis),
// 2 at any depth (a byte that needs the reader or the argument loop).
static constexpr struct ArgStepTable {
  signed char delta[256];
  unsigned char rank[256];
  constexpr ArgStepTable() : delta(), rank() {
    for (int c = 0; c < 256; ++c) {
      unsigned char k = arg_kind.v[c];
      delta[c] = k == ARG_OPEN ? 1 : k == ARG_CLOSE ? -1 : 0;
      rank[c] = k == ARG_STOP ? 2 : (k == ARG_CLOSE || k == ARG_COMMA) ? 1 : 0;
    }
  }
} arg_step;

// The end of a run of an argument from p on, inside parentheses at depth
// *depth: the first byte that ends it, with *depth set to the depth before
// that byte. Nested parentheses and commas come thick and in no order that
// can be foretold, so four bytes are looked at in each step with no branch
// on each one: the depth before each byte and whether it ends the run are
// worked out from the tables, and the step is left only when one of the
// four ends it. The padding after every text area, and reader_stop's, lets
// the step read three bytes past a terminating zero; they hold zeros or
// text written before.
static inline unsigned char *nested_run_end(unsigned char *p, int *depth) {
  int d = *depth;
  for (;; p += 4) {
    int d1 = d + arg_step.delta[p[0]];
    int d2 = d1 + arg_step.delta[p[1]];
    int d3 = d2 + arg_step.delta[p[2]];
    bool e0 = arg_step.rank[p[0]] > (d != 0);
    bool e1 = arg_step.rank[p[1]] > (d1 != 0);
    bool e2 = arg_step.rank[p[2]] > (d2 != 0);
    bool e3 = arg_step.rank[p[3]] > (d3 != 0);
    if (e0 | e1 | e2 | e3) {
      if (e0) {
        *depth = d;
        return p;
      }
      if (e1) {
        *depth = d1;
        return p + 1;
      }
      if (e2) {
        *depth = d2;
        return p + 2;
      }
      *depth = d3;
      return p + 3;
    }
    d = d3 + arg_step.delta[p[3]];
  }
}

// Stores the run of characters at the read position that the reader would
// deliver as they stand, as one piece. Parentheses inside the argument and
// commas within them belong to the run, which tracks *depth as the
// argument loop does. Returns 1 when the run ends at the ',' or ')' that
// closes the argument (left unread), 0 when it ends at a byte for the loop.
// A run longer than the room left in the macro area stores what fits.
static int store_argument_run(int *depth) {
  unsigned char *start = read_ptr, *p = start;
  int d = *depth;
  if (d == 0) {
    // Four bytes are tested before the position moves: taken runs are
    // mostly a few bytes long. Outside parentheses every other byte but an
    // opening one ends the run.
    while (arg_kind.v[p[0]] == ARG_TAKEN) {
      if (arg_kind.v[p[1]] != ARG_TAKEN) {
        p += 1;
        break;
      }
      if (arg_kind.v[p[2]] != ARG_TAKEN) {
        p += 2;
        break;
      }
      if (arg_kind.v[p[3]] != ARG_TAKEN) {
        p += 3;
        break;
      }
      p += 4;
    }
    if (*p == '(') {
      d = 1;
      ++p;
    }
  }
  if (d > 0) p = nested_run_end(p, &d);
  unsigned char k = arg_kind.v[*p];
  size_t n = (size_t)(p - start);
  size_t room = (size_t)(macro_area.bytes + MACRO_AREA_SIZE - macro_area.pos);
  if (n > room) {
    // The loop reads the first character that does not fit and stores it,
    // or the terminator it brings, so that put_macro_char reports the full
    // area.
    n = room;
    p = start + room;
    k = ARG_STOP;
  }
  *depth = d;
  // A short run is copied as one block: the text area has padding after its
  // end, and so has the macro area, whose bytes past the write position hold
  // nothing yet.
  copy_padded(macro_area.pos, start, n);
  macro_area.pos += n;
  reader_take_run(p);
  return k != ARG_STOP;
}

// Stands for the first character of an argument that is left at the read
// position; no character has this value.
constexpr int AT_READ_POSITION = -1;

// Stores one argument into the macro area, starting with c (or at the read
// position), up to the comma or closing parenthesis at depth 0, which is
// read and not stored. Returns the character that ended it, or END_OF_INPUT.
static int collect_one_argument(int c) {
  int depth = 0;
  // A first character that stands just before the read position is taken
  // again by the run that follows it.
  bool in_run = c == AT_READ_POSITION;
  if (!in_run && arg_kind.v[c] != ARG_STOP && read_ptr != reader_stop && read_ptr[-1] == c) {
    reader_step_back_plain();
    in_run = true;
  }
  for (;; c = read_char_skip_sep()) {
    if (!in_run) {
      switch (c) {
        case END_OF_INPUT:
          put_macro_char('\0');
          return c;
        case '\\':
          // The escaped character is no comma, parenthesis or quote.
          put_macro_char(c);
          c = read_char_skip_sep();
          if (c == END_OF_INPUT) continue;
          put_macro_char(c);
          break;
        case '"':
        case '\'':
          scan_string(c, put_macro_char);
          break;
        case '(':
          ++depth;
          put_macro_char(c);
          break;
        case ')':
        case ',':
          if (depth == 0) {
            put_macro_char('\0');
            return c;
          }
          if (c == ')') --depth;
          put_macro_char(c);
          break;
        case '\n':
          line_marker_wanted = 1;
          put_macro_char(c);
          break;
        default:
          put_macro_char(c);
          break;
      }
    }
    in_run = false;
    if (store_argument_run(&depth)) {
      int end = reader_take_plain();
      put_macro_char('\0');
      return end;
    }
  }
}

// Passes the blanks and line ends before an argument. Returns the first
// other character, read, or AT_READ_POSITION when that character stands at
// the read position and can begin a run of the argument there.
static int argument_start() {
  // Blanks are passed over in the text area itself, as the reader would.
  unsigned char *p = read_ptr;
  while (CharClass[*p] == CC_BLANK) ++p;
  reader_take_run(p);
  if (arg_kind.v[*p] != ARG_STOP && *p != ')') return AT_READ_POSITION;
  int passed;
  return skip_blank_lines(&passed, false);
}

// A ')' where an argument would start ends the list: "f()" has no argument
// and "f(a,)" one.
static int collect_arguments() {
  for (;;) {
    int c = argument_start();
    if (c == ')') return 1;
    if (macro_area.count == MAX_MACRO_ARGS) fatal_error("Too many arguments in macro expansion", nullptr);
    char *arg = macro_area.args[macro_area.count] = macro_area.pos;
    int end = collect_one_argument(c);
    size_t len = (size_t)(macro_area.pos - arg) - 1;
    macro_area.lengths[macro_area.count++] = len;
    if (len > macro_area.longest) macro_area.longest = len;
    if (end == END_OF_INPUT) {
      error_str("end of file within macro argument", nullptr);
      return 0;
    }
    if (end == ')') return 1;
  }
}

// The bytes that end a run of a stored body copied as it stands: its end
// and the parameter markers.
static constexpr struct BodyStopTable {
  bool v[256];
  constexpr BodyStopTable() : v() {
    v[0] = true;
    for (int c = PARAM_MARK; c <= QUOTED_PARAM_MARK; ++c) v[c] = true;
  }
} body_stop;

// A stored body is substituted step by step: runs of its text copied as
// they stand, and parameter occurrences. The body of a #define keeps its
// plan (what its steps add up to, then the steps) after its text, made once
// when it is defined; any other text is cut into steps as it is
// substituted.
struct BodyStep {
  uint32_t at;   // run: offset of its first byte in the text; parameter: its number
  uint32_t len;  // run: its length; parameter: PARAM_STEP, or QUOTED_STEP when quoted
};
struct BodyPlan {
  uint32_t steps;       // steps that follow
  uint32_t run_bytes;   // bytes of all runs
  uint32_t params;      // parameter steps
  uint32_t quoted;      // of them quoted
};
constexpr uint32_t PARAM_STEP = 0xFFFFFFFE, QUOTED_STEP = 0xFFFFFFFF;

// Cuts the stored body text from *at on into at most max steps; moves *at
// past the text they cover. Returns the number of steps.
static size_t plan_body(const unsigned char *text, const unsigned char **at, BodyStep *steps, size_t max) {
  size_t n = 0;
  const unsigned char *p = *at;
  for (; *p && n < max; ++p) {
    int b = *p;
    if (!body_stop.v[b]) {
      const unsigned char *run = p;
      while (!body_stop.v[p[1]]) ++p;
      steps[n++] = {(uint32_t)(run - text), (uint32_t)(p - run) + 1};
      continue;
    }
    bool quoted = b == QUOTED_PARAM_MARK;
    if (quoted) {
      // A 0x9F not followed by a marker byte is no quoted occurrence: it is
      // dropped and the byte after it is taken as it stands.
      if (p[1] < PARAM_MARK || p[1] > QUOTED_PARAM_MARK) continue;
      b = *++p;
    }
    steps[n++] = {(uint32_t)(b - PARAM_MARK), quoted ? QUOTED_STEP : PARAM_STEP};
  }
  *at = p;
  return n;
}

// Pieces are copied in blocks of PAD_BLOCK bytes where the areas they are
// copied from and to have room for the whole blocks: a short piece then
// needs no library call.

// Copies the n bytes at src to dst in whole blocks, at least one, reading
// and writing up to PAD_BLOCK bytes past them.
static inline void copy_blocks(unsigned char *dst, const unsigned char *src, size_t n) {
  size_t i = 0;
  do {
    memcpy(dst + i, src + i, PAD_BLOCK);
    i += PAD_BLOCK;
  } while (i < n);
}

// The bytes that copy_blocks reads and writes for n bytes.
static inline size_t block_span(size_t n) {
  return n <= PAD_BLOCK ? PAD_BLOCK : (n + PAD_BLOCK - 1) & ~(PAD_BLOCK - 1);
}

// True when the stored body text holds no parameter marker.
static bool one_run(const char *text) {
  const unsigned char *p = (const unsigned char *)text;
  while (!body_stop.v[*p]) ++p;
  return *p == 0;
}

// A short body without parameters is one run, copied whole at each
// expansion: it needs no plan, and stands in the record itself.
void set_short_body(MacroDef *macro, const char *text, size_t len, size_t verbatim_len) {
  char *room = macro_body_room(macro);
  assert(room && len <= MACRO_SHORT_BODY && one_run(text));
  memcpy(room, text, len + 1);
  room[MACRO_BODY_ROOM - 1] = (char)len;
  macro->text = room;
  macro->plan_offset = 0;
  macro->verbatim_len = (uint16_t)verbatim_len;
}

// A body of at most WORK_BUFFER_SIZE - 1 bytes takes no more steps than it
// has bytes. The plan follows the text, aligned for it, and PAD_BLOCK bytes
// of padding end the block, so that every run of the text can be read in
// whole blocks.
void set_macro_body(MacroDef *macro, const char *text) {
  BodyStep steps[WORK_BUFFER_SIZE];
  size_t len = strlen(text);
#if TOLM_SHORTCUTS
  macro->verbatim_len = (uint16_t)verbatim_body_length(text);
#else
  macro->verbatim_len = 0;
#endif
  if (macro_body_room(macro) && len <= MACRO_SHORT_BODY && one_run(text)) {
    set_short_body(macro, text, len, macro->verbatim_len);
    return;
  }
  if (len >= WORK_BUFFER_SIZE) {
    macro->text = copy_string(text);
    macro->plan_offset = 0;
    macro->verbatim_len = 0;
    return;
  }
  const unsigned char *body = (const unsigned char *)text, *at = body;
  size_t count = plan_body(body, &at, steps, WORK_BUFFER_SIZE);
  BodyPlan head = {(uint32_t)count, 0, 0, 0};
  for (size_t i = 0; i < count; ++i) {
    if (steps[i].len < PARAM_STEP) {
      head.run_bytes += steps[i].len;
    } else {
      ++head.params;
      head.quoted += steps[i].len == QUOTED_STEP;
    }
  }
  size_t offset = (len + 1 + alignof(BodyPlan) - 1) / alignof(BodyPlan) * alignof(BodyPlan);
  size_t plan_end = offset + sizeof(BodyPlan) + sizeof(BodyStep) * count;
  char *block = (char *)alloc_or_die(plan_end + PAD_BLOCK);
  memcpy(block, text, len + 1);
  memset(block + len + 1, 0, plan_end + PAD_BLOCK - (len + 1));
  memcpy(block + offset, &head, sizeof head);
  memcpy(block + offset + sizeof head, steps, sizeof(BodyStep) * count);
  macro->text = block;
  macro->plan_offset = (uint16_t)offset;
}

// Substitutes a planned body whose replacement is known to fit with room
// for a block to spare: no step can run out of space, and every piece is
// copied in whole blocks. Returns the length of the replacement.
static size_t apply_fitting_steps(const unsigned char *text, const BodyStep *step, size_t count, unsigned char *out) {
  size_t pos = 0;
  for (const BodyStep *end = step + count; step < end; ++step) {
    const unsigned char *from;
    size_t len;
    if (step->len < PARAM_STEP) {
      from = text + step->at;
      len = step->len;
    } else {
      if (step->at >= (uint32_t)macro_area.count) continue;
      from = (const unsigned char *)macro_area.args[step->at];
      len = macro_area.lengths[step->at];
    }
    copy_blocks(out + pos, from, len);
    pos += len;
  }
  return pos;
}

// The replacement of macro does not fit its text area.
[[noreturn, gnu::cold]] static void out_of_space(const MacroDef *macro) {
  fatal_error("Out of space in macro \"%s\" arg expansion", macro->name);
}

// Appends the steps of macro's body to the expansion text out, which holds
// *pos bytes. padded: the text can be read in whole blocks.
static void apply_steps(const MacroDef *macro, const BodyStep *step, size_t count, bool padded, unsigned char *out,
                        size_t *pos_at) {
  const unsigned char *text = (const unsigned char *)macro->text;
  const size_t limit = EXPANSION_SIZE - 1;
  const unsigned char *area_end = (const unsigned char *)macro_area.bytes + MACRO_AREA_SIZE + PAD_BLOCK;
  size_t pos = *pos_at;
  for (const BodyStep *end = step + count; step < end; ++step) {
    if (step->len < PARAM_STEP) {
      size_t len = step->len;
      if (pos + len > limit) out_of_space(macro);
      if (padded && pos + block_span(len) <= EXPANSION_SIZE)
        copy_blocks(out + pos, text + step->at, len);
      else
        memcpy(out + pos, text + step->at, len);
      pos += len;
      continue;
    }
    size_t n = step->at;
    if (n >= (size_t)macro_area.count) continue;
    const unsigned char *arg = (const unsigned char *)macro_area.args[n];
    if (step->len == PARAM_STEP) {
      size_t len = macro_area.lengths[n];
      if (pos + len >= limit) out_of_space(macro);
      size_t span = block_span(len);
      if (pos + span <= EXPANSION_SIZE && span <= (size_t)(area_end - arg))
        copy_blocks(out + pos, arg, len);
      else
        memcpy(out + pos, arg, len);
      pos += len;
      continue;
    }
    // Inside a literal a no-expand mark means nothing and must not be
    // written: it is left out of a quoted argument.
    size_t len = 0;
    for (const unsigned char *a = arg; *a; ++a) len += *a != NO_EXPAND_MARK;
    if (pos + len >= limit) out_of_space(macro);
    size_t start = pos;
    for (const unsigned char *a = arg; *a; ++a)
      if (*a != NO_EXPAND_MARK) out[pos++] = *a;
    if (start > 0 && len >= 2 && out[start - 1] == out[start] && out[pos - 1] == out[start]) {
      // The argument is already a literal with these quotes: it replaces the
      // body's quotes instead of standing inside them. One that only starts
      // with the quote is no literal and stands inside them like any text.
      memmove(out + start - 1, out + start, len);
      pos = start - 1 + len - 1;
    }
  }
  *pos_at = pos;
}

// Builds the replacement of macro's body with the current arguments in a
// new text source, which becomes current. Made part of expand_macro, its
// one caller: an expansion then takes one call less.
[[gnu::always_inline]] static inline void build_replacement(MacroDef *macro) {
  InputSource *source = new_macro_source(macro);
  unsigned char *out = source->text;
  size_t pos = 0;
  if (macro->plan_offset) {
    const BodyPlan *plan = (const BodyPlan *)(macro->text + macro->plan_offset);
    const BodyStep *steps = (const BodyStep *)(plan + 1);
    // The replacement is at most the runs and the longest argument at
    // every parameter; a quoted one may take its quotes away again.
    size_t most = plan->run_bytes + plan->params * macro_area.longest;
    if (plan->quoted == 0 && most + PAD_BLOCK < EXPANSION_SIZE)
      pos = apply_fitting_steps((const unsigned char *)macro->text, steps, plan->steps, out);
    else
      apply_steps(macro, steps, plan->steps, true, out, &pos);
  } else if (macro->text && macro->text == macro_body_room(macro)) {
    // A short body of one run, in the record: the whole room is copied,
    // and the expansion area has room for it.
    static_assert(MACRO_BODY_ROOM <= EXPANSION_SIZE);
    memcpy(out, macro->text, MACRO_BODY_ROOM);
    pos = short_body_length(macro);
  } else if (macro->text) {
    // A text without a plan: a predefined one among them.
    if (macro->text == date_text_pending) write_pending_date();
    const unsigned char *text = (const unsigned char *)macro->text, *at = text;
    BodyStep steps[64];
    while (*at) apply_steps(macro, steps, plan_body(text, &at, steps, 64), false, out, &pos);
  }
  out[pos] = '\0';
}
