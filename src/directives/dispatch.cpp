// Directive dispatcher and conditional stack: recognises a control line by
// its keyword code, obeys the skipping rules of false groups, and carries
// out the conditionals, #line, #pragma and #assert itself.

#include "directives/directives.h"
#include "driver/driver.h"
#include "input/input.h"
#include "macros/macros.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

IfStack if_stack = {{1}, if_stack.entries};

struct Keyword {
  char name[8];       // the word, padded with zero bytes
  int code;           // its directive code
  unsigned char size; // bytes of the word and its terminator
  constexpr Keyword(const char *word, int c) : name(), code(c), size(1) {
    for (int i = 0; word[i]; ++i, ++size) name[i] = word[i];
  }
};

// The twelve directives; each has a code of its own.
static constexpr Keyword keywords[] = {
    {"if", D_IF},         {"endif", D_ENDIF}, {"include", D_INCLUDE}, {"define", D_DEFINE},
    {"ifdef", D_IFDEF},   {"pragma", D_PRAGMA}, {"elif", D_ELIF},     {"undef", D_UNDEF},
    {"ifndef", D_IFNDEF}, {"assert", D_ASSERT}, {"line", D_LINE},     {"else", D_ELSE},
};

// Returns the directive code of name, a copy of ident.buffer with all its
// IDENT_MAX + 1 bytes, or 0 when it is no directive: the code is the first
// character plus twice the third, and the name must then be exactly that
// keyword. The keyword and its terminator, at most 8 bytes, are compared
// with the first 8 bytes of name as one word, kept to their length.
static int directive_code(const char *name) {
  if (name[0] == 0 || name[1] == 0) return 0;
  int code = directive_code_of(name);
  for (const Keyword &k : keywords) {
    if (k.code != code) continue;
    uint64_t want, have, mask;
    memcpy(&want, k.name, 8);
    memcpy(&have, name, 8);
    memcpy(&mask, first_bytes_mask(k.size), 8);
    return ((want ^ have) & mask) == 0 ? code : 0;
  }
  return 0;
}

// Opens a conditional with the given flags.
static void open_conditional(unsigned char flags, const char *name) {
  if (if_stack.top == if_stack.entries + MAX_IF_DEPTH) fatal_error("Too many nested #%s statements", name);
  *++if_stack.top = flags;
}

// Reads the rest of a line into work.buffer, without its newline, which is
// left unread; returns the text.
static char *collect_line(int c) {
  work.ptr = work.buffer;
  while (c != '\n' && c != END_OF_INPUT) {
    save_char(c);
    c = read_char();
  }
  unread_char();
  save_char('\0');
  return work.buffer;
}

// #line number "name": the next line gets the number; a name, if given,
// stands for the file's own in markers, diagnostics and __FILE__.
static void do_line() {
  InputSource *where = current_source;
  bool in_file = where && where->file;
  char *text = collect_line(skip_blanks());
  // A #line on the last line of a file without a newline ends with that
  // file: it must not renumber or rename the includer.
  // Nor does one whose text runs to the end of the input.
  if ((in_file && current_source != where) || !current_source) return;

  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = (*p == '-');
  if (*p == '+' || *p == '-') ++p;
  uint32_t value = 0;  // wraps around like the line counter itself
  while (*p >= '0' && *p <= '9') value = value * 10 + (uint32_t)(*p++ - '0');
  if (negative) value = 0u - value;
  reader_set_line((int32_t)(value - 1));

  char *rest = text;
  while ((*rest >= '0' && *rest <= '9') || CharClass[(unsigned char)*rest] == CC_BLANK) ++rest;
  if (*rest) {
    if (rest[0] == '"') {
      char *last = strrchr(rest + 1, '"');
      if (last) {
        *last = '\0';
        ++rest;
      }
    }
    free(current_source->line_name);
    current_source->line_name = copy_string(rest);
  }
  line_marker_wanted = 1;
}

// #pragma: the line is copied to the output as it is read.
static void do_pragma() {
  output_string("#pragma ");
  int c;
  while ((c = read_char()) != '\n' && c != END_OF_INPUT) output_char(c);
  unread_char();
  output_byte('\n');
}

// An #if, #ifdef or #ifndef without a usable argument: the rest of the line
// is discarded but its newline left for the check of the line's end.
static void missing_argument() {
  error_str("#if, #ifdef, or #ifndef without an argument", nullptr);
  skip_to_newline();
  unread_char();
}

// Evaluates the condition of #if/#elif (D_IF), #ifdef or #ifndef and sets
// if_active and the top entry.
static void test_condition(int code) {
  int c = skip_blanks();
  if (c == '\n' || c == END_OF_INPUT) {
    unread_char();
    missing_argument();
    return;
  }
  bool taken;
  if (code == D_IF) {
    unread_char();
    taken = eval_expression() != 0;
  } else if (CharClass[c] != CC_LETTER) {
    missing_argument();
    return;
  } else {
    taken = (code == D_IFDEF) == (find_symbol(c) != nullptr);
    note_guard_test(taken);
  }
  if (taken) {
    if_active = 1;
    *if_stack.top |= IF_TAKEN;
  } else {
    if_active = 0;
  }
}

// Checks #else and #elif against the open conditional. Returns 1 when the
// directive may go on, 0 after reporting an error.
static int check_else_place(const char *name) {
  if (if_stack.top == if_stack.entries) {
    error_str("#%s must be in an #if", name);
    return 0;
  }
  if (*if_stack.top & IF_ELSE_SEEN) {
    error_str("#%s may not follow #else", name);
    return 0;
  }
  return 1;
}

// Carries out a recognised directive in active text, or #elif, #else,
// #endif and an unknown name in any text. Returns 1 when the rest of the
// line is to be checked, 0 when it has been discarded already.
static int carry_out(int code, const char *name) {
  switch (code) {
    case D_IF:
    case D_IFDEF:
    case D_IFNDEF:
      open_conditional(IF_OUTER_ACTIVE, name);
      test_condition(code);
      return 1;
    case D_ELIF:
      if (!check_else_place(name)) return 0;
      if (!(*if_stack.top & IF_OUTER_ACTIVE) || (*if_stack.top & IF_TAKEN)) {
        if_active = 0;
        return 0;
      }
      test_condition(D_IF);
      return 1;
    case D_ELSE:
      if (!check_else_place(name)) return 0;
      *if_stack.top |= IF_ELSE_SEEN;
      if (*if_stack.top & IF_OUTER_ACTIVE) if_active = (if_active == 1 || (*if_stack.top & IF_TAKEN)) ? 0 : 1;
      return 1;
    case D_ENDIF:
      if (if_stack.top == if_stack.entries) {
        error_str("#%s must be in an #if", name);
        return 0;
      }
      if (!if_active && (*if_stack.top & IF_OUTER_ACTIVE)) line_marker_wanted = 1;
      if_active = (*if_stack.top & IF_OUTER_ACTIVE) ? 1 : 0;
      --if_stack.top;
      return 1;
    case D_DEFINE:
      handle_define();
      return 1;
    case D_UNDEF:
      handle_undef();
      return 1;
    case D_LINE:
      do_line();
      return 1;
    case D_PRAGMA:
      do_pragma();
      return 1;
    case D_ASSERT:
      if (eval_expression() == 0) error_str("Preprocessor assertion failure", nullptr);
      return 1;
    default:
      error_str("Illegal # command \"%s\"", name);
      return 1;
  }
}

int in_control_line = 0;

// handle_directive without the marking of the control line.
static int read_directive(int pending) {
  int c = skip_blanks();
  if (c == '\n' || c == END_OF_INPUT) return pending + 1;
  if (CharClass[c] == CC_DIGIT) {
    unread_char();
    strcpy(ident.buffer, "line");
  } else {
    scan_identifier(c);
  }
  // The name is kept apart: the directive's own reading reuses ident.buffer.
  char name[IDENT_MAX + 1];
  memcpy(name, ident.buffer, sizeof name);
  int code = directive_code(name);
  note_directive(code);

  if (current_source && !current_source->file) warning_str("Control line \"%s\" within macro expansion", name);

  if (!if_active) {
    switch (code) {
      case D_IF:
      case D_IFDEF:
      case D_IFNDEF:
        open_conditional(0, name);
        skip_to_newline();
        return pending + 1;
      case D_DEFINE:
      case D_UNDEF:
      case D_INCLUDE:
      case D_LINE:
      case D_PRAGMA:
      case D_ASSERT:
        skip_to_newline();
        return pending + 1;
      default:
        break;
    }
  }

  if (code == D_PRAGMA && line_marker_wanted && current_source && current_source->file) {
    // A #pragma line is a line of the file like any other: the marker that
    // is due goes before it, or the compiler would see it at the wrong
    // place (a header's first line at the includer's line). With -C the
    // marker starts on a line of its own, as before a text line.
    // Comments are not copied inside a control line, so the marker does
    // not write that newline itself.
    if (options.keep_comments) output_byte('\n');
    emit_line_marker();
    pending = 0;
  } else if (pending > 0 && (code == D_LINE || code == D_PRAGMA)) {
    output_byte('\n');
    --pending;
  }
  if (code == D_INCLUDE) {
    // After a syntax error the line's newline is still to be read and is
    // counted then.
    return pending + handle_include();
  }
  if (!carry_out(code, name)) {
    skip_to_newline();
    return pending + 1;
  }

  // Nothing but blanks may follow a complete directive. The end of the
  // input counts as the end of the line.
  c = skip_blanks();
  if (c != '\n' && c != END_OF_INPUT) {
    warning_str("Unexpected text in #control line ignored", nullptr);
    skip_to_newline();
  }
  return code == D_PRAGMA ? pending : pending + 1;
}

int handle_directive(int pending) {
  note_control_line(pending);
  // The common #include of a header read before needs none of the rest.
  int owed = skip_remembered_include();
  if (owed >= 0) return pending + owed;
#if TOLM_SHORTCUTS
  // Tried only where "define" follows the '#' at once in active text, which
  // costs the other control lines one test. The watch is told of the
  // #define as reading it would tell it; what it looks at the definition
  // does not change.
  if (*read_ptr == 'd' && if_active && take_plain_define()) {
    note_directive(D_DEFINE);
    return pending + 1;
  }
#endif
  in_control_line = 1;
  pending = read_directive(pending);
  in_control_line = 0;
  return pending;
}
