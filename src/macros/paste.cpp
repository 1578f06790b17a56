// Token pasting: an identifier followed by TOKEN_SEP is joined with the
// identifier or number after the separator, and the result is pushed back
// to be read again, so that it may itself be a macro name or paste further.

#include "macros/macros.h"

#include "driver/driver.h"
#include "input/input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Appends the number starting with digit c to the work buffer. The run ends
// at a TOKEN_SEP (consumed; it closes every run of literal digits after a
// '#' in a body), at the first character that is neither digit nor letter
// (left unread), or where the text it comes from ends.
static void append_number_run(int c) {
  save_char(c);
  for (;;) {
    // A number taken from a macro text must not run on into the text below.
    if (reader_text_exhausted()) return;
    c = read_char();
    if (c == TOKEN_SEP) return;
    bool part = CharClass[c] == CC_DIGIT || (CharClass[c] == CC_LETTER && c != NO_EXPAND_MARK);
    if (!part) {
      unread_char();
      return;
    }
    save_char(c);
  }
}

static void report_strange_character(int c) {
  if (c >= 32 && c <= 126)
    error_int("Strange character '%c' after #", c);
  else
    error_int("Strange character (%d.) after #", c);
}

int paste_tokens() {
  // Most identifiers are followed by a character that can be looked at
  // without reading it.
  int next = *read_ptr;
  if (next != TOKEN_SEP && (reader_plain_char[next] || next == '\n')) return 0;
  int c = read_char();
  if (c != TOKEN_SEP) {
    unread_char();
    return 0;
  }
  // The left operand is copied whole: reading on reuses the identifier
  // buffers. Room for the operand, a no-expand mark and the terminator.
  size_t left_len = ident.text_len;
  if (left_len + 1 >= WORK_BUFFER_SIZE) fatal_error("work buffer overflow doing %s #", ident.text);
  char left[WORK_BUFFER_SIZE];
  copy_bytes(left, ident.text, left_len + 1);
  bool left_marked = ident.no_expand;
  int16_t level = ident.level;
  int include_level = ident.include_level;

  // A macro name after the separator is expanded first; the join takes the
  // first token of its replacement.
  c = is_macro_call(read_char());
  // The joined token is read at the deeper level of its two parts, so that
  // a name formed again by a paste expands one level deeper each round.
  int16_t right_level = CharClass[c] == CC_LETTER ? ident.level : (int16_t)last_char_level();
  // It also counts as nested as the deeper of the files its parts came from.
  int right_include = CharClass[c] == CC_LETTER ? ident.include_level : current_source ? current_source->include_level : 0;
  if (right_include > include_level) include_level = right_include;

  copy_bytes(work.buffer, left, left_len + 1);
  // The length of the text pushed, its terminator included.
  size_t joined = left_len + 1;
  switch (CharClass[c]) {
    case CC_LETTER:
      if (left_len + ident.text_len >= WORK_BUFFER_SIZE) fatal_error("work buffer overflow doing %s #", left);
      copy_bytes(work.buffer + left_len, ident.text, ident.text_len + 1);
      joined += ident.text_len;
      if (right_level > level) level = right_level;
      break;
    case CC_DIGIT:
      if (right_level > level) level = right_level;
      work.ptr = work.buffer + left_len;
      append_number_run(c);
      save_char('\0');
      joined = (size_t)(work.ptr - work.buffer);
      break;
    default:
      // Stepped back first, so that a line end counts as this line.
      unread_char();
      report_strange_character(c);
      // The left operand is read back as it stood: a macro's own name keeps
      // its mark, or reading it back would expand the macro again without
      // end («#define M M#»).
      if (left_marked) {
        work.buffer[0] = (char)NO_EXPAND_MARK;
        memcpy(work.buffer + 1, left, left_len + 1);
        ++joined;
      }
      break;
  }
  // As push_text, with the length known.
  memcpy(new_source(joined, "")->text, work.buffer, joined);
  current_source->level = level;
  if (current_source->include_level < include_level) current_source->include_level = include_level;
  return 1;
}
