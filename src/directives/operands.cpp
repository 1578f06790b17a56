// Conditional expression operands: the lexer of #if expressions, which
// expands macros and turns numbers, character constants, defined and sizeof
// into 16-bit values.

#include "directives/directives.h"
#include "driver/driver.h"
#include "input/input.h"
#include "macros/macros.h"

#include <cstring>

int16_t token_value = 0;

struct TypeWord {
  const char *word;  // type word as written
  int bit;           // its T_ bit
};

// ORDER TYPES
static const TypeWord sizeof_types[] = {
    {"char", T_CHAR},     {"int", T_INT},     {"float", T_FLOAT},   {"double", T_DOUBLE},
    {"short", T_SHORT},   {"long", T_LONG},   {"signed", T_SIGNED}, {"unsigned", T_UNSIGNED},
    {nullptr, 0}};

// Sets of type bits of which a type may use at most one each.
static const int sizeof_groups[] = {
    T_FLOAT | T_DOUBLE | T_SHORT | T_LONG,
    T_CHAR | T_INT | T_FLOAT | T_DOUBLE,
    T_FLOAT | T_DOUBLE | T_SIGNED | T_UNSIGNED,
    T_CHAR | T_SHORT | T_LONG};

// ORDER SIZES: -S rewrites these rows in this order.
SizeofRow sizeof_sizes[SIZEOF_ROWS + 1] = {
    {T_CHAR, 1, 4},   {T_SHORT, 2, 4},  {T_INT, 2, 4}, {T_LONG, 4, 4},
    {T_FLOAT, 4, 4},  {T_DOUBLE, 8, 4}, {T_FUNCPTR, 0, 4},
    {0, 0, 0}};

// Two-character operators: first character, second character, code.
struct OpPair {
  char first, second;
  int code;
};

static const OpPair op_pairs[] = {
    {'!', '=', OP_NE},  {'=', '=', OP_EQ},     {'<', '<', OP_SHL},   {'>', '>', OP_SHR},
    {'<', '=', OP_LE},  {'>', '=', OP_GE},     {'&', '&', OP_ANDAND}, {'|', '|', OP_OROR}};

static int char_class(int c) {
  return CharClass[(unsigned char)c];
}

// Value of c as a digit of base, or -1.
static int digit_value(int c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9')
    d = c - '0';
  else if (c >= 'a' && c <= 'f')
    d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    d = c - 'A' + 10;
  return d < base ? d : -1;
}

// Returns the value of the number starting with digit c.
static int16_t eval_number(int c) {
  int base = 10;
  if (c == '0') {
    c = read_char_skip_sep();
    base = 8;
    if (c == 'x' || c == 'X') {
      base = 16;
      c = read_char_skip_sep();
    }
  }
  int16_t value = 0;
  for (int d; (d = digit_value(c, base)) >= 0; c = read_char_skip_sep())
    value = (int16_t)(value * base + d);
  if (c == 'u' || c == 'U') c = read_char_skip_sep();
  unread_char();
  return value;
}

// Reads up to max digits of base after first (already read and a digit)
// with read_char; pushes back the character that ends them.
static int escape_digits(int first, int base, int max) {
  int value = digit_value(first, base);
  for (int i = 1; i < max; ++i) {
    int c = read_char();
    int d = digit_value(c, base);
    if (d < 0) {
      unread_char();
      break;
    }
    value = value * base + d;
  }
  return value;
}

// Value of the escape whose backslash has been read. A newline after the
// backslash is left unread, so that the constant cannot run into the next
// line; the backslash then stands for itself.
static int eval_escape() {
  static const char letters[] = "abfnrtv";
  static const char codes[] = {7, 8, 12, 10, 13, 9, 11};
  int c = read_char_skip_sep();
  if (c == '\n' || c == END_OF_INPUT) {
    keep_line_end(c);
    return '\\';
  }
  if (c == 'x') {
    int next = read_char();
    if (digit_value(next, 16) >= 0) return escape_digits(next, 16, 3);
    unread_char();
    return 0;
  }
  if (c >= '0' && c <= '7') return escape_digits(c, 8, 3);
  const char *p = strchr(letters, c);
  return p ? codes[p - letters] : c;
}

// Returns the value of a character constant whose opening quote was read.
static int16_t eval_char_constant(int skip) {
  reader_set_raw(true);
  int c = read_char_skip_sep();
  if (c == '\n' || c == END_OF_INPUT || c == '\'') {
    // An empty constant is 0; a line end is left for the dispatcher.
    keep_line_end(c);
    reader_set_raw(false);
    return 0;
  }
  int value = c == '\\' ? eval_escape() : c;
  for (;;) {
    c = read_char();
    if (c == '\n' || c == '\'' || c == END_OF_INPUT) {
      keep_line_end(c);
      break;
    }
    if (!skip) warning_int("multi-byte constant '%c' isn't portable", c);
    value = (value & 0xFF) * 256 + c;
  }
  reader_set_raw(false);
  return (int16_t)value;
}

// Reports a sizeof syntax error at the character read last, which is
// pushed back.
static int sizeof_syntax_error() {
  unread_char();
  error_str("#if ... sizeof() syntax error", nullptr);
  return OP_FAIL;
}

// After the '(' of a pointer to function: reads "*)" and an optional "()".
// Returns 0 after a syntax error.
static int read_funcptr() {
  int c = skip_blanks();
  if (c == '*' && (c = skip_blanks()) == ')') {
    c = skip_blanks();
    if (c != '(') {
      unread_char();
      return 1;
    }
    c = skip_blanks();
    if (c == ')') return 1;
  }
  sizeof_syntax_error();
  return 0;
}

// Bit of the type word in ident.buffer, or 0.
static int type_bit() {
  for (const TypeWord *t = sizeof_types; t->word; ++t)
    if (strcmp(t->word, ident.buffer) == 0) return t->bit;
  return 0;
}

// Looks up the size of the collected type bits; sets token_value.
static int sizeof_result(int bits) {
  for (int mask : sizeof_groups) {
    int set = bits & mask;
    if (set & (set - 1)) {
      error_str("#if ... sizeof: illegal type combination", nullptr);
      return OP_FAIL;
    }
  }
  if (bits & T_FUNCPTR) {
    bits = T_FUNCPTR | T_PTR;
  } else {
    bits &= ~(T_SIGNED | T_UNSIGNED);
    if (bits & (T_SHORT | T_LONG)) bits &= ~T_INT;
  }
  int type = bits & ~T_PTR;
  if (type == 0) {
    error_str("#if sizeof() error, no type specified", nullptr);
    return OP_FAIL;
  }
  for (const SizeofRow *row = sizeof_sizes; row->type_bits; ++row) {
    if (row->type_bits == type) {
      token_value = (bits & T_PTR) ? row->ptr_size : row->size;
      return OP_VAL;
    }
  }
  error_int("#if ... sizeof: bug, unknown type code 0x%x", bits);
  return OP_FAIL;
}

// After the word sizeof: returns OP_VAL with token_value set, or OP_FAIL.
static int eval_sizeof() {
  int c = skip_blanks();
  if (c != '(') return sizeof_syntax_error();
  int bits = 0;
  for (;;) {
    c = is_macro_call(skip_blanks());
    if (c == '\n' || c == END_OF_INPUT) return sizeof_syntax_error();
    if (c == '(') {
      if (!read_funcptr()) return OP_FAIL;
      bits |= T_FUNCPTR;
    } else if (char_class(c) == CC_LETTER) {
      if (paste_tokens()) continue;
      int bit = type_bit();
      if (!bit) {
        error_str("#if sizeof, unknown type \"%s\"", ident.buffer);
        return OP_FAIL;
      }
      bits |= bit;
    } else {
      break;
    }
  }
  if (c == '*') {
    bits |= T_PTR;
    c = skip_blanks();
  }
  if (c != ')') return sizeof_syntax_error();
  return sizeof_result(bits);
}

// After the word defined: reads the name, optionally in parentheses, and
// sets token_value to whether it names a macro.
static int eval_defined() {
  int c = skip_blanks();
  bool paren = c == '(';
  if (paren) c = skip_blanks();
  if (char_class(c) != CC_LETTER) {
    keep_line_end(c);
    error_str("Bad #if ... defined() syntax", nullptr);
    return OP_FAIL;
  }
  token_value = find_symbol(c) != nullptr;
  if (paren) {
    c = skip_blanks();
    if (c != ')') {
      keep_line_end(c);
      error_str("Bad #if ... defined() syntax", nullptr);
      return OP_FAIL;
    }
  }
  return OP_VAL;
}

// An identifier that names no macro, waiting in ident.buffer.
static int eval_identifier(int skip) {
  if (strcmp(ident.buffer, "defined") == 0) return eval_defined();
  if (strcmp(ident.buffer, "sizeof") == 0) return eval_sizeof();
  if (!skip) warning_str("undefined symbol \"%s\" in #if, 0 used", ident.buffer);
  token_value = 0;
  return OP_VAL;
}

// An operator character that may begin a two-character operator. Returns
// the operator code, OP_FAIL after an error, or -1 for a backslash that
// continues the line.
static int eval_operator(int c) {
  int next = read_char_skip_sep();
  for (const OpPair &p : op_pairs)
    if (p.first == c && p.second == next) return p.code;
  if (c == '\\') {
    if (next == '\n') {
      // The expression goes on with the next line, which the output must
      // not lose count of: a backslash from the end of a macro text joins
      // a line the reader did not join.
      line_marker_wanted = 1;
      return -1;
    }
    error_str("Unexpected \\ in #if", nullptr);
    return OP_FAIL;
  }
  unread_char();
  if (c == '=') {
    error_str("= not allowed in #if", nullptr);
    return OP_FAIL;
  }
  return char_class(c);
}

// A character of class CC_OTHER.
static int illegal_character(int c, int skip) {
  if (!skip) {
    if (c >= 0x20 && c <= 0x7E)
      error_int("illegal character '%c' in #if", c);
    else
      error_int("illegal character (%d decimal) in #if", c);
  }
  return OP_FAIL;
}

int next_expr_token(int skip) {
  for (;;) {
    int c = is_macro_call(skip_blanks());
    if (c == '\n' || c == END_OF_INPUT) {
      keep_line_end(c);
      return OP_END;
    }
    int cls = char_class(c);
    if (cls == CC_LETTER) {
      if (paste_tokens()) continue;
      return eval_identifier(skip);
    }
    if (cls == CC_OTHER) return illegal_character(c, skip);
    if (cls == CC_DIGIT) {
      token_value = eval_number(c);
      return OP_VAL;
    }
    if (cls == CC_QUOTE) {
      if (c == '\'') {
        token_value = eval_char_constant(skip);
        return OP_VAL;
      }
      error_str("Can't use a string in an #if", nullptr);
      return OP_FAIL;
    }
    if (strchr("!=<>&|\\", c)) {
      int code = eval_operator(c);
      if (code < 0) continue;
      return code;
    }
    return cls;
  }
}
