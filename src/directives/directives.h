// Directives and conditionals: recognition and dispatch of control lines,
// the conditional stack, and the evaluation of #if expressions with their
// operands.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Directive dispatcher and conditional stack (dispatch.cpp)
// ---------------------------------------------------------------------------
enum : unsigned char {
  IF_OUTER_ACTIVE = 1,  // the surrounding text was active when it was opened
  IF_ELSE_SEEN = 2,     // #else has been seen
  IF_TAKEN = 4          // one group of this conditional has been taken
};

constexpr int MAX_IF_DEPTH = 31;

// The conditional stack.
struct IfStack {
  unsigned char entries[MAX_IF_DEPTH + 1];  // entry 0 is if_active; 1..31 the open conditionals
  unsigned char *top;                       // top entry; &entries[0] when none is open
};
extern IfStack if_stack;
inline unsigned char &if_active = if_stack.entries[0];

// The code of a directive word of at least two characters: its first
// character plus twice its third (the terminator of a two-letter word).
constexpr int directive_code_of(const char *word) {
  return (unsigned char)word[0] + 2 * (unsigned char)word[2];
}

// Directive codes, each computed from its word. The twelve codes differ.
enum : int {
  D_IF = directive_code_of("if"),
  D_ENDIF = directive_code_of("endif"),
  D_INCLUDE = directive_code_of("include"),
  D_DEFINE = directive_code_of("define"),
  D_IFDEF = directive_code_of("ifdef"),
  D_PRAGMA = directive_code_of("pragma"),
  D_ELIF = directive_code_of("elif"),
  D_UNDEF = directive_code_of("undef"),
  D_IFNDEF = directive_code_of("ifndef"),
  D_ASSERT = directive_code_of("assert"),
  D_LINE = directive_code_of("line"),
  D_ELSE = directive_code_of("else")
};
static_assert(D_IF == 0x069);
static_assert(D_ENDIF == 0x12D);
static_assert(D_INCLUDE == 0x12F);
static_assert(D_DEFINE == 0x130);
static_assert(D_IFDEF == 0x131);
static_assert(D_PRAGMA == 0x132);
static_assert(D_ELIF == 0x137);
static_assert(D_UNDEF == 0x13D);
static_assert(D_IFNDEF == 0x145);
static_assert(D_ASSERT == 0x147);
static_assert(D_LINE == 0x148);
static_assert(D_ELSE == 0x14B);

// Carries out a control line after its '#'. Returns the new number of
// newlines owed to the output.
int handle_directive(int pending);
// Set while a control line is read: its newline ends it, also for a macro
// name in it that waits for its arguments.
extern int in_control_line;

// ---------------------------------------------------------------------------
// Conditional expression evaluator (expression.cpp)
// ---------------------------------------------------------------------------

// Operator codes. ORDER OP: op_names follows this order.
enum : int {
  OP_END = 0x00,
  OP_VAL = 0x01,
  OP_ID = 0x02,
  OP_ADD = 0x03,
  OP_SUB = 0x04,
  OP_MUL = 0x05,
  OP_DIV = 0x06,
  OP_MOD = 0x07,
  OP_SHL = 0x08,
  OP_SHR = 0x09,
  OP_AND = 0x0A,
  OP_OR = 0x0B,
  OP_XOR = 0x0C,
  OP_EQ = 0x0D,
  OP_NE = 0x0E,
  OP_LT = 0x0F,
  OP_LE = 0x10,
  OP_GE = 0x11,
  OP_GT = 0x12,
  OP_ANDAND = 0x13,
  OP_OROR = 0x14,
  OP_QUEST = 0x15,
  OP_COLON = 0x16,
  OP_COMMA = 0x17,
  OP_PLUS = 0x18,
  OP_NEG = 0x19,
  OP_COMPL = 0x1A,
  OP_NOT = 0x1B,
  OP_LPAREN = 0x1C,
  OP_RPAREN = 0x1D,
  OP_BOTTOM = 0x1E,
  OP_FAIL = 0x1F
};

enum : unsigned char {
  OPI_AFTER_OPERAND = 1,  // the token must follow a complete operand
  OPI_ENDS_OPERAND = 2    // after the token an operand is complete
};

enum : unsigned char {
  SKIP_BRANCH = 1,  // inside a ?: branch that is not chosen
  SKIP_ANDOR = 2    // inside an operand of && or || that cannot matter
};


// Reads an expression up to the end of the line and returns its value;
// after an error reports it and returns 1.
int16_t eval_expression();

// ---------------------------------------------------------------------------
// Conditional expression operands (operands.cpp)
// ---------------------------------------------------------------------------
extern int16_t token_value;  // value of the last OP_VAL token

// Type bits of sizeof. ORDER TYPES: sizeof_types follows the first eight.
enum : int {
  T_CHAR = 0x01,
  T_INT = 0x02,
  T_FLOAT = 0x04,
  T_DOUBLE = 0x08,
  T_SHORT = 0x10,
  T_LONG = 0x20,
  T_SIGNED = 0x40,
  T_UNSIGNED = 0x80,
  T_PTR = 0x100,
  T_FUNCPTR = 0x200
};

struct SizeofRow {
  int16_t type_bits;  // the type, 0 ends the table
  int16_t size;       // size of the type
  int16_t ptr_size;   // size of a pointer to it
};

// Rows in the order char, short, int, long, float, double, pointer to
// function, then the end row. ORDER SIZES: -S fills them in this order.
constexpr int SIZEOF_ROWS = 7;
extern SizeofRow sizeof_sizes[SIZEOF_ROWS + 1];

// Returns the next token of an #if expression: an operator code, OP_VAL
// with token_value set, OP_END at the line end, OP_FAIL after an error, or
// a class value above OP_BOTTOM for a character with no place there.
int next_expr_token(int skip);
