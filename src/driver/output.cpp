// Main scanning loop and output: finds the start of every line, hands
// control lines to the dispatcher, skips false groups, expands macros and
// writes the rest with blanks normalised and line markers where the output
// falls out of step with the input.

#include "driver/driver.h"
#include "directives/directives.h"
#include "input/input.h"
#include "input/token_copy.h"
#include "macros/macros.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int line_marker_wanted = 0;
static char *last_marker_name = nullptr;  // name written by the last marker that had one

// Owed newlines up to this many are written as empty lines; beyond it a
// line marker is shorter.
constexpr int MAX_OWED_NEWLINES = 4;

unsigned char out_buffer[OUT_BUFFER_SIZE];
unsigned char *out_pos = out_buffer;

static uint64_t output_flushed = 0;  // bytes handed to stdout so far

void flush_output() {
  if (out_pos > out_buffer) fwrite(out_buffer, 1, (size_t)(out_pos - out_buffer), stdout);
  output_flushed += (uint64_t)(out_pos - out_buffer);
  out_pos = out_buffer;
}

uint64_t output_written() { return output_flushed + (uint64_t)(out_pos - out_buffer); }

void output_bytes_slow(const void *p, size_t n) {
  const unsigned char *b = (const unsigned char *)p;
  // The buffer is written out when it is full and more is to come, as a
  // stream buffer would be.
  while (n > (size_t)(out_buffer + OUT_BUFFER_SIZE - out_pos)) {
    size_t room = (size_t)(out_buffer + OUT_BUFFER_SIZE - out_pos);
    memcpy(out_pos, b, room);
    out_pos += room;
    b += room;
    n -= room;
    flush_output();
  }
  memcpy(out_pos, b, n);
  out_pos += n;
}

// The output has a buffer of its own, written out at the end and by the
// exit of a fatal error.
void start_output() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  atexit(flush_output);
}

int finish_output() {
  flush_output();
  return (ferror(stdout) | fclose(stdout)) == 0;
}

// The markers mean something only while text is read; neither is ever
// written, inside literals included.
void output_char(int c) {
  if (c != TOKEN_SEP && c != NO_EXPAND_MARK) output_byte(c);
}

void output_string(const char *s) { output_bytes(s, strlen(s)); }

// The routine through which the reader copies comments with -C.
static void write_comment(const void *p, size_t n) { output_bytes(p, n); }

// Writes v in decimal, with a sign when it is negative; the digits are
// made from the last one back and written at once.
static void output_decimal(int32_t v) {
  char digits[12];
  char *first = digits + sizeof digits;
  uint32_t magnitude = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
  do {
    *--first = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (v < 0) *--first = '-';
  output_bytes(first, (size_t)(digits + sizeof digits - first));
}

void emit_line_marker() {
  if (reader_copies_comments()) output_byte('\n');
  static constexpr char keyword[] = "#line ";
  output_bytes(keyword, sizeof keyword - 1);
  output_decimal(line_number);
  InputSource *s = current_source;
  if (s && s->file) {
    const char *name = shown_name(s);
    if (!last_marker_name || strcmp(last_marker_name, name) != 0) {
      free(last_marker_name);
      last_marker_name = copy_string(name);
      output_byte(' ');
      output_byte('"');
      output_string(name);
      output_byte('"');
    }
  }
  output_byte('\n');
  line_marker_wanted = 0;
}

// Brings the output in step with the input before a live line: the owed
// newlines, or a line marker when more are owed or one was asked for.
// Only a line read from a file gets a marker: inside macro text the line
// count is the text's own, and the request waits for the next file line.
static void keep_in_step(int pending) {
  // Most lines follow the line before them with nothing owed.
  if ((pending | line_marker_wanted) == 0) return;
  bool from_file = current_source && current_source->file;
  if (from_file && (line_marker_wanted || pending > MAX_OWED_NEWLINES)) {
    emit_line_marker();
  } else {
    for (int i = 0; i < pending; ++i) output_byte('\n');
  }
}

// Writes one token that starts with c (already offered to macro expansion).
static void write_token(int c) {
  switch (CharClass[c]) {
    case CC_DIGIT:
#if TOLM_SHORTCUTS
      // The rest of a plain number standing in the text area is copied.
      if (const unsigned char *end = plain_number_end(c, read_ptr)) {
        output_byte(c);
        output_bytes(read_ptr, (size_t)(end - read_ptr));
        reader_take_run(end);
        break;
      }
#endif
      scan_number(c, output_char);
      break;
    case CC_DOT:
      scan_number(c, output_char);
      break;
    case CC_LETTER:
      output_bytes(ident.text, ident.text_len);
      break;
    case CC_QUOTE:
      scan_string(c, output_char);
      break;
    default:
      output_char(c);
      break;
  }
}

#if TOLM_SHORTCUTS
// The routines through which the token copy writes.
struct TokenOutput {
  void bytes(const void *p, size_t n) const { output_bytes(p, n); }
  void byte(int c) const { output_byte(c); }
};

// Writes the expansion of the macro copy_plain_tokens found when it is one
// that comes out exactly as its body stands, before a byte that cannot join
// its last token, and moves past the name. Returns false, with nothing
// done, for any other, and for one that would reach the depth limit.
[[gnu::noinline]] static bool write_verbatim_expansion(MacroDef *m, const unsigned char *end) {
  unsigned char after = *end;
  if (m->param_count != OBJECT_LIKE ||
      (token_kinds.start[after] != TOKEN_PUNCT && !is_blank_kind(token_kinds.start[after]) && after != '\n') ||
      !note_verbatim_expansion(m, current_source->level))
    return false;
  output_bytes(m->text, m->verbatim_len);
  reader_take_run(end);
  return true;
}

// Passes over the rest of a line in a false group, whose first character
// has been read, and then over each following line of the file that the
// main loop would only pass over too: one that is no control line and
// holds only characters the reader delivers as they stand. Returns the
// number of line ends passed.
static int skip_false_lines() {
  skip_to_newline();
  int lines = 1;
  while (next_piece_in_place()) {
    const unsigned char *p = blanks_end(read_ptr);
    if (*p == '#') break;
    p = plain_run_end(p);
    if (*p != '\n') break;
    reader_take_run(p);
    reader_take_line_end();
    ++lines;
  }
  return lines;
}
#else
// Passes over the rest of a line in a false group, whose first character
// has been read. Returns the number of line ends passed.
static int skip_false_lines() {
  skip_to_newline();
  return 1;
}
#endif

// Copies the tokens of a live line up to its end and returns the newline or
// END_OF_INPUT that ended it. The token copy takes what it can; the rest
// goes the general way.
static int copy_line() {
  for (;;) {
    int c;
#if TOLM_SHORTCUTS
    FoundMacro found = copy_plain_tokens(TokenOutput());
    if (found.macro) {
      if (found.macro->verbatim_len && write_verbatim_expansion(found.macro, found.end)) continue;
      // The name stands at the read position, its first letter one the
      // reader delivers as it stands: that letter is taken as read.
      reader_take_plain();
      expand_found_macro(found.macro, found.end);
      // A first token that is no blank is taken as the loop would take it
      // after reading it: it is copied straight when it can be.
      unsigned char k = token_kinds.start[*read_ptr];
      if (k == TOKEN_PUNCT || k == TOKEN_DIGIT || k == TOKEN_QUOTE) continue;
      c = is_macro_call(read_char());
    } else
#endif
    {
#if TOLM_SHORTCUTS
      // The line end that the token copy stopped at is taken as read_char
      // would take it.
      if (*read_ptr == '\n') {
        reader_take_line_end();
        return '\n';
      }
#endif
      int blanks = 0;
      c = read_char();
      while (CharClass[c] == CC_BLANK) {
        ++blanks;
        c = read_char();
      }
      if (c == END_OF_INPUT || c == '\n') return c;
      if (blanks > 0) output_byte(' ');
      c = is_macro_call(c);
    }
    if (CharClass[c] == CC_LETTER && paste_tokens()) continue;
    if (c == END_OF_INPUT || c == '\n') return c;
    write_token(c);
  }
}

void process_input() {
  reader_copy_comments(options.keep_comments ? write_comment : nullptr);
  emit_line_marker();
  int pending = 0;
  for (;;) {
#if TOLM_SHORTCUTS
    int c = *read_ptr;
    // The next line piece of a file read in place is made current, and the
    // blanks that begin a line are passed over, as reading them would.
    if (c == 0 && next_piece_in_place()) c = *read_ptr;
    if (CharClass[c] == CC_BLANK) {
      reader_take_run(blanks_end(read_ptr));
      c = *read_ptr;
    }
    // A live line whose first character the reader would deliver as it
    // stands is copied from that character on, without reading it and
    // stepping back.
    bool live = token_kinds.line_copy[c] && if_active;
#else
    int c;
    bool live = false;
#endif
    if (live) {
      keep_in_step(pending);
    } else {
      c = read_char();
      if (CharClass[c] == CC_BLANK) {
#if TOLM_SHORTCUTS
        // The blanks that stand in the text area after it are passed over at once.
        reader_take_run(blanks_end(read_ptr));
#endif
        continue;
      }
      if (c == '\n') {
        ++pending;
        continue;
      }
      if (c == '#') {
        reader_copy_comments(nullptr);
        pending = handle_directive(pending);
        reader_copy_comments(options.keep_comments && if_active ? write_comment : nullptr);
        continue;
      }
      if (c == END_OF_INPUT) return;
      if (!if_active) {
        pending += skip_false_lines();
        continue;
      }
      keep_in_step(pending);
      unread_char();
    }
    if (copy_line() == '\n') {
      output_byte('\n');
      if (current_source && !current_source->file) line_marker_wanted = 1;
    }
    pending = 0;
  }
}
