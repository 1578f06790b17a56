// Macro definition and removal: #define turns a body into its stored form
// (parameters as one-byte markers, the paste operator as TOKEN_SEP, the
// macro's own name marked so it is not expanded again); #undef removes it.

#include "macros/macros.h"

#include "driver/driver.h"
#include "input/input.h"
#include "input/token_copy.h"

#include <cstdlib>
#include <cstring>

MacroArea macro_area = {{}, macro_area.bytes, {}, {}, 0, 0};
int in_define = 0;

// Appends text and its NUL to macro_area.bytes; "Macro work area overflow" when full.
static void put_macro_string(const char *text) {
  size_t used = (size_t)(macro_area.pos - macro_area.bytes);
  size_t len = strlen(text);
  if (used + len + 1 >= MACRO_AREA_SIZE) fatal_error("Macro work area overflow", nullptr);
  memcpy(macro_area.pos, text, len + 1);
  macro_area.pos += len + 1;
}

void put_macro_char(int c) {
  if (macro_area.pos - macro_area.bytes >= MACRO_AREA_SIZE) fatal_error("Macro work area overflow", nullptr);
  *macro_area.pos++ = (char)c;
}

// Returns the number of the parameter whose name is the len bytes at text,
// or -1. The first parameter of a name wins.
static int find_param(const char *text, size_t len) {
  for (int i = 0; i < macro_area.count; ++i)
    if (strlen(macro_area.args[i]) == len && memcmp(macro_area.args[i], text, len) == 0) return i;
  return -1;
}

static int last_stored() { return work.ptr > work.buffer ? (unsigned char)work.ptr[-1] : -1; }

// Reports a malformed #define whose offending character is c; the rest of
// the line is left unread for the dispatcher.
static void define_syntax_error(int c) {
  keep_line_end(c);
  in_define = 0;
  error_str("#define syntax error", nullptr);
}

// Reads the parameter list after '(' into the macro area and macro_area.args.
// Returns 1, or 0 after a syntax error (reported).
static int read_parameters() {
  macro_area.count = 0;
  for (;;) {
    if (macro_area.count == MAX_MACRO_ARGS) fatal_error("Too many arguments for macro", nullptr);
    int c = skip_blanks();
    if (c == ')') return 1;
    if (!is_letter(c)) {
      define_syntax_error(c);
      return 0;
    }
    scan_identifier(c);
    macro_area.args[macro_area.count++] = macro_area.pos;
    put_macro_string(ident.buffer);
    c = skip_blanks();
    if (c == ')') return 1;
    if (c != ',') {
      define_syntax_error(c);
      return 0;
    }
  }
}

// Body rule for '#': stores the paste point without the blanks around it.
// A run of digits after it is stored whole and closed by a second TOKEN_SEP.
// Returns the character the body loop goes on with.
static int store_paste_point() {
  while (work.ptr > work.buffer && CharClass[(unsigned char)work.ptr[-1]] == CC_BLANK) --work.ptr;
  save_char(TOKEN_SEP);
  int c = skip_blanks();
  if (is_letter(c)) return c;
  if (CharClass[c] == CC_DIGIT) {
    for (; CharClass[c] == CC_DIGIT; c = read_char()) save_char(c);
    save_char(TOKEN_SEP);
    return c;
  }
  // Stepped back for the report, so that a line end counts as this line.
  unread_char();
  warning_int("Strange character after # (%d.)", c);
  return read_char();
}

// Body rule for an identifier: a parameter becomes its marker; the macro's
// own name is marked so that rescanning leaves it alone.
static void store_identifier(int c, const char *own_name) {
  scan_identifier(c);
  int i = find_param(ident.buffer, strlen(ident.buffer));
  if (i >= 0) {
    save_char(PARAM_MARK + i);
    return;
  }
  if (strcmp(ident.buffer, own_name) == 0) save_char(NO_EXPAND_MARK);
  for (const char *p = ident.text; *p; ++p) save_char(*p);
}

// Body rule for a literal: one whose whole content is a parameter name
// becomes quote, QUOTED_PARAM_MARK, the parameter's marker, quote.
static void store_literal(int quote) {
  char *start = work.ptr;
  if (!scan_string(quote, save_char)) return;
  int i = find_param(start + 1, (size_t)(work.ptr - start - 2));
  if (i < 0) return;
  work.ptr = start + 1;
  save_char(QUOTED_PARAM_MARK);
  save_char(PARAM_MARK + i);
  save_char(quote);
}

// Reads the body starting with c into work.buffer in its stored form, up to
// the newline or end of input, which is left unread. Terminates the text.
static void read_body(int c, const char *own_name) {
  in_define = 1;
  work.ptr = work.buffer;
  while (c != END_OF_INPUT && c != '\n') {
    switch (CharClass[c]) {
      case CC_LETTER:
        store_identifier(c, own_name);
        break;
      case CC_DIGIT:
#if TOLM_SHORTCUTS
        // A number the scanner would store as it stands in the text area
        // is stored from there.
        if (const unsigned char *end = plain_number_end(c, read_ptr)) {
          save_char(c);
          for (const unsigned char *p = read_ptr; p < end; ++p) save_char(*p);
          reader_take_run(end);
          break;
        }
#endif
        scan_number(c, save_char);
        break;
      case CC_DOT:
        scan_number(c, save_char);
        break;
      case CC_QUOTE:
        store_literal(c);
        break;
      case CC_BLANK:
        if (last_stored() != ' ') save_char(c == '\t' ? ' ' : c);
        break;
      case CC_BACKSLASH:
        // The escaped character is kept as it is and means nothing here.
        save_char(c);
        c = read_char();
        if (c == END_OF_INPUT) continue;
        if (c == '\n') line_marker_wanted = 1;
        save_char(c);
        break;
      default:
        if (c == '#') {
          c = store_paste_point();
          continue;
        }
        save_char(c);
        break;
    }
    c = read_char();
  }
  in_define = 0;
  unread_char();
  if (last_stored() == ' ') --work.ptr;
  save_char('\0');
}

void handle_define() {
  int c = skip_blanks();
  if (!is_letter(c)) {
    define_syntax_error(c);
    return;
  }
  bool was_defined;
  MacroDef *macro = find_symbol_to_define(c, &was_defined);
  char *old_text = nullptr;
  if (was_defined) {
    old_text = macro->text;
    // The old text is compared with the new one below.
    if (old_text && old_text == date_text_pending) write_pending_date();
    macro->text = nullptr;
    macro->plan_offset = 0;
    macro->verbatim_len = 0;
  }

  macro_area.pos = macro_area.bytes;
  macro_area.count = OBJECT_LIKE;
  c = read_char();
  if (c == '(') {
    if (!read_parameters()) {
      free_macro_text(macro, old_text);
      return;
    }
    c = ' ';
  }
  if (CharClass[c] == CC_BLANK) c = skip_blanks();

  read_body(c, macro->name);
  // The old text is compared before the new one is stored: both may stand
  // in the record's own room.
  bool changed = was_defined && (old_text == nullptr || strcmp(old_text, work.buffer) != 0);
  free_macro_text(macro, old_text);
  set_macro_body(macro, work.buffer);
  macro->param_count = macro_area.count;

  if (changed) error_str("Redefining defined variable \"%s\"", macro->name);
}

#if TOLM_SHORTCUTS
// The #define of a new object-like macro whose body is short and stands in
// the file as its stored form does: a name, and either nothing or blanks
// and a body that verbatim_body_length takes whole, the reader delivering
// every byte as it stands, up to the newline. Most lines of a generated
// configuration header or register map are such lines, and so is an include
// guard's; this does for them, straight from the text area, what
// handle_directive would do through the reader.
[[gnu::noinline]] bool take_plain_define() {
  if (!current_source || !current_source->file) return false;
  const unsigned char *p = read_ptr;
  uint64_t word, keyword;
  memcpy(&word, p, 8);
  memcpy(&keyword, "define\0\0", 8);
  if (((word ^ keyword) & 0xFFFFFFFFFFFFu) != 0 || !is_blank(p[6])) return false;
  const unsigned char *name = blanks_end(p + 7);
  if (token_kinds.start[*name] != TOKEN_LETTER) return false;
  const unsigned char *name_stop = name_end(name);
  size_t len = (size_t)(name_stop - name);
  if (len >= IDENT_MAX || (!is_blank(*name_stop) && *name_stop != '\n')) return false;
  const unsigned char *body = blanks_end(name_stop);
  const unsigned char *line_end = plain_run_end(body);
  if (*line_end != '\n') return false;
  const unsigned char *body_end = line_end;
  // Spaces and tabs that end the line are no part of the body; an
  // EXTRA_BLANK among them is stored, and such a body goes the general way.
  while (body_end > body && (body_end[-1] == ' ' || body_end[-1] == '\t')) --body_end;
  size_t body_len = (size_t)(body_end - body);
  if (body_len > MACRO_SHORT_BODY) return false;
  // The body is copied as one block of PAD_BLOCK bytes: a text area may be
  // read up to PAD_BLOCK - 1 bytes past its terminating zero, and the zero
  // stands after the newline.
  static_assert(MACRO_SHORT_BODY <= PAD_BLOCK);
  memcpy(work.buffer, body, PAD_BLOCK);
  work.buffer[body_len] = '\0';
  // An empty body (an include guard's) passes too: its length is 0.
  if (verbatim_body_length(work.buffer) != body_len) return false;

  // The name is looked up where it stands, as the token copy looks names
  // up. A redefinition is compared and reported the general way.
  bool was_defined;
  MacroDef *macro = find_or_add_symbol_text((const char *)name, len, &was_defined);
  if (was_defined) return false;
  set_ident_from_text(name, len);
  work.ptr = work.buffer + body_len + 1;
  macro_area.pos = macro_area.bytes;
  macro_area.count = OBJECT_LIKE;
  set_short_body(macro, work.buffer, body_len, body_len);
  macro->param_count = OBJECT_LIKE;
  reader_take_run(line_end);
  reader_take_line_end();
  return true;
}
#endif

void handle_undef() {
  int c = skip_blanks();
  if (!is_letter(c)) {
    keep_line_end(c);
    error_str("Illegal #undef argument", nullptr);
    return;
  }
  scan_identifier(c);
  define_symbol(ident.buffer, SYMBOL_REMOVE);
}
