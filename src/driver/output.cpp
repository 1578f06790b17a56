// Main scanning loop and output: finds the start of every line, hands
// control lines to the dispatcher, skips false groups, expands macros and
// writes the rest with blanks normalised and line markers where the output
// falls out of step with the input.

#include "driver/driver.h"
#include "directives/directives.h"
#include "input/input.h"
#include "macros/macros.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int line_marker_wanted = 0;
static char *last_marker_name = nullptr;  // name written by the last marker that had one

// Owed newlines up to this many are written as empty lines; beyond it a
// line marker is shorter.
constexpr int MAX_OWED_NEWLINES = 4;

void start_output() {
  static char buffer[1 << 16];
  setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

int finish_output() {
  return (ferror(stdout) | fclose(stdout)) == 0;
}

// The markers mean something only while text is read; neither is ever
// written, inside literals included.
void output_char(int c) {
  if (c != TOKEN_SEP && c != NO_EXPAND_MARK) putc_unlocked(c, stdout);
}

// Most strings written are short identifiers, for which the stream's own
// character path is cheaper than a string call.
void output_string(const char *s) {
  while (*s) putc_unlocked(*s++, stdout);
}

// Writes v in decimal, with a sign when it is negative.
static void output_decimal(int32_t v) {
  char digits[12];
  int n = 0;
  int64_t magnitude = v < 0 ? -(int64_t)v : v;
  do {
    digits[n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (v < 0) putc_unlocked('-', stdout);
  while (n > 0) putc_unlocked(digits[--n], stdout);
}

void emit_line_marker() {
  if (comments_to_output) putc_unlocked('\n', stdout);
  output_string("#line ");
  output_decimal(line_number);
  InputSource *s = current_source;
  if (s && s->file) {
    const char *name = shown_name(s);
    if (!last_marker_name || strcmp(last_marker_name, name) != 0) {
      free(last_marker_name);
      last_marker_name = copy_string(name);
      putc_unlocked(' ', stdout);
      putc_unlocked('"', stdout);
      fputs(name, stdout);
      putc_unlocked('"', stdout);
    }
  }
  putc_unlocked('\n', stdout);
  line_marker_wanted = 0;
}

// Brings the output in step with the input before a live line: the owed
// newlines, or a line marker when more are owed or one was asked for.
// Only a line read from a file gets a marker: inside macro text the line
// count is the text's own, and the request waits for the next file line.
static void keep_in_step(int pending) {
  bool from_file = current_source && current_source->file;
  if (from_file && (line_marker_wanted || pending > MAX_OWED_NEWLINES)) {
    emit_line_marker();
  } else {
    for (int i = 0; i < pending; ++i) putc_unlocked('\n', stdout);
  }
}

// Writes one token that starts with c (already offered to macro expansion).
static void write_token(int c) {
  switch (CharClass[c]) {
    case CC_DIGIT:
    case CC_DOT:
      scan_number(c, output_char);
      break;
    case CC_LETTER:
      output_string(ident_text);
      break;
    case CC_QUOTE:
      scan_string(c, output_char);
      break;
    default:
      output_char(c);
      break;
  }
}

// Copies the tokens of a live line up to its end and returns the newline or
// END_OF_INPUT that ended it.
static int copy_line() {
  for (;;) {
    int blanks = 0;
    int c = read_char();
    while (CharClass[c] == CC_BLANK) {
      ++blanks;
      c = read_char();
    }
    if (c == END_OF_INPUT || c == '\n') return c;
    if (blanks > 0) putc_unlocked(' ', stdout);
    c = is_macro_call(c);
    if (CharClass[c] == CC_LETTER && paste_tokens()) continue;
    if (c == END_OF_INPUT || c == '\n') return c;
    write_token(c);
  }
}

void process_input() {
  emit_line_marker();
  int pending = 0;
  for (;;) {
    int c = read_char();
    if (CharClass[c] == CC_BLANK) continue;
    if (c == '\n') {
      ++pending;
      continue;
    }
    if (c == '#') {
      comments_to_output = 0;
      pending = handle_directive(pending);
      comments_to_output = (keep_comments && if_active) ? 1 : 0;
      continue;
    }
    if (c == END_OF_INPUT) return;
    if (!if_active) {
      skip_to_newline();
      ++pending;
      continue;
    }
    keep_in_step(pending);
    unread_char();
    c = copy_line();
    if (c == '\n') {
      putc_unlocked('\n', stdout);
      if (current_source && !current_source->file) line_marker_wanted = 1;
    }
    pending = 0;
  }
}
