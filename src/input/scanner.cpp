// Lexical scanners and character classes: identifiers, numbers, string and
// character constants, and the fixed buffers in which tokens and texts are
// assembled.

#include "input/input.h"
#include "input/token_copy.h"
#include "directives/directives.h"
#include "driver/driver.h"
#include "macros/macros.h"

#include <cstdlib>
#include <cstring>

LastIdent ident = {{}, ident.buffer, 0, 0, 0, false, nullptr, 0};
WorkArea work = {{}, work.buffer};


// Makes room for size bytes in ident.long_text, keeping what it holds.
static void reserve_long(size_t size) {
  if (size <= ident.long_size) return;
  size_t bigger = ident.long_size ? ident.long_size : 256;
  while (bigger < size) bigger *= 2;
  char *p = (char *)alloc_or_die(bigger);
  if (ident.long_text) memcpy(p, ident.long_text, ident.long_size);
  free(ident.long_text);
  ident.long_text = p;
  ident.long_size = bigger;
}

// The class of every byte. Operator characters carry their #if operator
// codes. ORDER CHARCLASS: built from the operator codes, not by position.
static constexpr unsigned char class_of(int c) {
  if (c == 0) return CC_END;
  if (is_blank(c)) return CC_BLANK;
  if (is_digit(c)) return CC_DIGIT;
  if (is_letter(c)) return CC_LETTER;
  switch (c) {
    case '"': case '\'': return CC_QUOTE;
    case '.': return CC_DOT;
    case '\\': return CC_BACKSLASH;
    case '+': return OP_ADD;
    case '-': return OP_SUB;
    case '*': return OP_MUL;
    case '/': return OP_DIV;
    case '%': return OP_MOD;
    case '&': return OP_AND;
    case '|': return OP_OR;
    case '^': return OP_XOR;
    case '=': return OP_EQ;
    case '<': return OP_LT;
    case '>': return OP_GT;
    case '?': return OP_QUEST;
    case ':': return OP_COLON;
    case '~': return OP_COMPL;
    case '!': return OP_NOT;
    case '(': return OP_LPAREN;
    case ')': return OP_RPAREN;
    default: return CC_OTHER;
  }
}

struct ClassTable {
  unsigned char v[256];
  constexpr ClassTable() : v() {
    for (int c = 0; c < 256; ++c) v[c] = class_of(c);
  }
};
static constexpr ClassTable class_table;
const unsigned char (&CharClass)[256] = class_table.v;

int skip_to_newline() {
  int c;
  do {
    // Characters the reader delivers as they stand are passed over in one
    // run; the line end and everything else go through the reader.
    reader_take_run(plain_run_end(read_ptr));
    c = read_char();
  } while (c != '\n' && c != END_OF_INPUT);
  return c;
}

void keep_line_end(int c) {
  if (c == '\n') unread_char();
}

int skip_blanks() {
  int c;
  do {
    c = read_char();
  } while (CharClass[c] == CC_BLANK);
  return c;
}



// Ends a name of n bytes that stands whole in ident.buffer, the read
// position just after it.
static int name_in_buffer(size_t n) {
  ident.buffer[n] = '\0';
  ident.text = ident.buffer;
  ident.text_len = n;
  return (int)n;
}

// The rest of read_identifier through the reader: n characters are in
// ident.buffer, and c is the character read after them.
static int read_identifier_rest(size_t n, int c) {
  while (CharClass[c] == CC_LETTER || CharClass[c] == CC_DIGIT) {
    if (n < IDENT_MAX) {
      ident.buffer[n] = (char)c;
    } else {
      reserve_long(n + 2);
      if (n == IDENT_MAX) memcpy(ident.long_text, ident.buffer, IDENT_MAX);
      ident.long_text[n] = (char)c;
    }
    ++n;
    c = read_char();
  }
  unread_char();
  int kept = n < IDENT_MAX ? (int)n : IDENT_MAX;
  ident.buffer[kept] = '\0';
  ident.text = ident.buffer;
  ident.text_len = (size_t)kept;
  if (n > IDENT_MAX) {
    ident.long_text[n] = '\0';
    ident.text = ident.long_text;
    ident.text_len = n;
  }
  return kept;
}

// A run of n characters, taken from the text area, ends at a byte that
// needs the reader. Kept out of line, so that the common case of
// read_identifier needs no frame.
[[gnu::noinline]] static int read_identifier_after_run(size_t n) {
  const unsigned char *p = read_ptr;
  // A name that ends a pooled macro text: the reader would release the
  // text, and every text below that ends with it, to look at the next
  // character, and step back over it. When that character is a plain one
  // that cannot go on the name, the texts are released here as the reader
  // would release them.
  if (n < IDENT_MAX && *p == 0 && text_ends_above_source(p)) {
    int ended = 1;
    const InputSource *s = current_source->parent;
    const unsigned char *below = s->read_pos;
    while (*below == 0 && below != reader_stop && !s->file && s->parent && s->pooled) {
      s = s->parent;
      below = s->read_pos;
      ++ended;
    }
    if (below != reader_stop && reader_plain_char[*below] && !name_byte[*below] && *below != NO_EXPAND_MARK) {
      while (ended-- > 0) reader_release_ended_text();
      return name_in_buffer(n);
    }
  }
  return read_identifier_rest(n, read_char());
}

static_assert(PAD_BLOCK + 1 <= IDENT_MAX + 1, "the block fits in ident.buffer");

// The first character is stored whatever its class; the identifier goes on
// while letters and digits follow.
int read_identifier(int c) {
  // A letter is read from the current source itself, never from the
  // reader's own stack, so that source is the one the identifier began in.
  ident.include_level = current_source ? current_source->include_level : 0;
  ident.buffer[0] = (char)c;
  size_t n = 1;
  if (read_ptr == reader_stop || read_ptr[-1] != c) return read_identifier_rest(n, read_char());
  // The part of the name that stands in the text area after c is taken in
  // one run; the reader is asked only for what follows it.
  // A name of up to PAD_BLOCK characters is copied as one block, which
  // the padding after every text area lets run past its end.
  const unsigned char *start = read_ptr, *p = start;
  memcpy(ident.buffer + 1, start, PAD_BLOCK);
  while (name_byte[*p]) ++p;
  n += (size_t)(p - start);
  if (n > PAD_BLOCK) {
    p = start;
    n = 1;
    while (n < IDENT_MAX && name_byte[*p]) ident.buffer[n++] = (char)*p++;
  }
  reader_take_run(p);
  // The common case: the whole name, and nothing after it that needs a
  // look-ahead of the reader.
  if (n < IDENT_MAX && (reader_plain_char[*p] || *p == '\n')) return name_in_buffer(n);
  return read_identifier_after_run(n);
}

void scan_identifier(int c) {
  if (c == NO_EXPAND_MARK) c = read_char();
  read_identifier(c);
}

// The level of a name is that of the text it starts in, also when reading
// on past its end releases that text: so a chain of expansions that feeds
// itself, through a paste, an argument or a look-ahead, goes one level
// deeper at every round and meets the depth limit.
int is_macro_call(int c) {
  while (CharClass[c] == CC_LETTER) {
    int16_t level = (int16_t)last_char_level();
    MacroDef *m = find_symbol(c);
    if (!m) {
      ident.level = level;
      return c;
    }
    expand_depth = level;
    expand_macro(m);
    c = read_char();
  }
  return c;
}

#if TOLM_SHORTCUTS
void set_ident_from_text(const unsigned char *start, size_t n) {
  ident.include_level = current_source->include_level;
  // The name is copied as one block, as read_identifier copies it, or as
  // two: each starts within the text area, which its padding lets them
  // pass. Whole blocks keep every store within ident.buffer by their size
  // alone.
  static_assert(sizeof ident.buffer == 2 * PAD_BLOCK, "two blocks fill ident.buffer");
  memcpy(ident.buffer, start, PAD_BLOCK);
  if (n > PAD_BLOCK) memcpy(ident.buffer + PAD_BLOCK, start + PAD_BLOCK, PAD_BLOCK);
  ident.buffer[n] = '\0';
  ident.text = ident.buffer;
  ident.text_len = n;
  ident.no_expand = false;
}

// The name's first character was read from the current source's own text
// area, so it is no orphan: its level is that of the source.
void expand_found_macro(MacroDef *m, const unsigned char *end) {
  int16_t level = current_source->level;
  const unsigned char *start = read_ptr - 1;
  set_ident_from_text(start, (size_t)(end - start));
  reader_take_run(end);
  expand_depth = level;
  expand_macro(m);
}
#endif

int scan_string(int delim, OutputFn out) {
  reader_set_raw(true);
  out(delim);
  int c;
  for (;;) {
    c = read_char();
    if (c == delim || c == '\n' || c == END_OF_INPUT) break;
    out(c);
    if (c == '\\') {
      // The escaped character is passed on whatever it is, but the end of
      // the input is no character.
      c = read_char();
      if (c == END_OF_INPUT) break;
      out(c);
    }
  }
  reader_set_raw(false);
  if (c == delim) {
    out(c);
    return 1;
  }
  // The line end is stepped back over first, so that the report carries
  // the line of the literal.
  unread_char();
  error_str("Unterminated string", nullptr);
  return 0;
}

void scan_number(int c, OutputFn out) {
  int radix = 10;
  bool bad_digit = false, exponent = false, point = (c == '.');
  if (c == '.') {
    out(c);
    c = read_char();
    if (CharClass[c] != CC_DIGIT) {
      unread_char();
      return;
    }
  } else if (c == '0') {
    out(c);
    radix = 8;
    c = read_char();
    if (c == 'x' || c == 'X') {
      out(c);
      radix = 16;
      c = read_char();
    }
  }
  for (;; c = read_char()) {
    if (radix != 16 && (c == 'e' || c == 'E')) {
      if (exponent) break;
      exponent = true;
      radix = 10;
    } else if (radix != 16 && c == '.') {
      if (point) break;
      point = true;
      radix = 10;
    } else if (c >= '0' && c <= '7') {
    } else if (c == '8' || c == '9') {
      bad_digit = true;
    } else if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
      if (radix != 16) break;
    } else {
      break;  // signs and everything else end the body
    }
    out(c);
  }
  if (point || exponent) {
    if (c == 'l' || c == 'L') {
      out(c);
      c = read_char();
    }
  } else {
    bool u = false, l = false;
    for (;;) {
      if ((c == 'u' || c == 'U') && !u) {
        u = true;
      } else if ((c == 'l' || c == 'L') && !l) {
        l = true;
      } else {
        break;
      }
      out(c);
      c = read_char();
    }
  }
  unread_char();
  if (bad_digit && radix == 8) warning_str("Illegal digit in octal number", nullptr);
}

void save_char(int c) {
  if (work.ptr >= work.buffer + WORK_BUFFER_SIZE) fatal_error("Work buffer overflow", nullptr);
  *work.ptr++ = (char)c;
}

#if TOLM_SHORTCUTS
size_t verbatim_body_length(const char *body) {
  const unsigned char *start = (const unsigned char *)body, *p = start;
  while (*p) {
    unsigned char k = token_kinds.start[*p];
    if (k == TOKEN_PUNCT && *p != '#') {
      ++p;
    } else if (k == TOKEN_DIGIT) {
      // A decimal number, an octal one after a leading 0, or a hexadecimal
      // one after a leading 0x or 0X, with nothing after it that could make
      // it another number: a letter, '.' or anything else that is no
      // punctuation, quote or single space ends the body's plain form.
      if (*p == '0' && (p[1] | 0x20) == 'x') {
        p = hex_digits_end(p + 2);
      } else {
        unsigned char high = *p == '0' ? '7' : '9';
        for (++p; token_kinds.start[*p] == TOKEN_DIGIT; ++p)
          if (*p > high) return 0;
      }
    } else if (k == TOKEN_QUOTE) {
      unsigned char quote = *p;
      // Printable characters only: bytes from 0x7F on mark parameters.
      for (++p; *p >= ' ' && *p < PARAM_MARK && token_kinds.literal[*p] && reader_plain_char[*p]; ++p) {
      }
      if (*p != quote) return 0;
      ++p;
    } else if (*p == ' ' && p != start && p[1] != 0 && !is_blank_kind(token_kinds.start[p[1]])) {
      ++p;
    } else {
      return 0;
    }
  }
  return (size_t)(p - start);
}
#endif
