// Conditional expression evaluator: an operator-precedence parser over the
// tokens of next_expr_token that computes as it parses, in 16-bit signed
// arithmetic that wraps around.

#include "directives/directives.h"
#include "driver/driver.h"

// Names of the operators in messages. ORDER OP
static const char *const op_names[OP_BOTTOM + 1] = {
    "end of expression", "val", "id", "+", "-", "*", "/", "%",
    "<<", ">>", "&", "|", "^", "==", "!=", "<",
    "<=", ">=", ">", "&&", "||", "?", ":", ",",
    "unary +", "unary -", "~", "!", "(", ")", "(none)"};

// Precedence levels, lowest first.
enum : unsigned {
  PREC_NONE,            // the end of the expression and operands
  PREC_RPAREN,          // ')', which applies everything back to its '('
  PREC_BOTTOM,          // the bottom entry of the operator stack
  PREC_COMMA,
  PREC_CONDITIONAL,     // '?' and ':'
  PREC_OROR,
  PREC_ANDAND,
  PREC_OR_XOR,          // '|' and '^' share a level
  PREC_AND,
  PREC_EQUALITY,
  PREC_RELATIONAL,
  PREC_SHIFT,
  PREC_ADDITIVE,
  PREC_MULTIPLICATIVE,
  PREC_UNARY,
  PREC_LPAREN
};

// An information byte: the precedence level in the upper five bits and the
// OPI_ flags below. Bytes are compared whole, flags included.
constexpr unsigned char info_byte(unsigned level, unsigned flags) { return (unsigned char)(level << 3 | flags); }

constexpr unsigned INFIX = OPI_AFTER_OPERAND;
constexpr unsigned CLOSING = OPI_AFTER_OPERAND | OPI_ENDS_OPERAND;

static constexpr unsigned char info_of(int op) {
  switch (op) {
    case OP_END: return info_byte(PREC_NONE, OPI_AFTER_OPERAND);
    case OP_VAL: return info_byte(PREC_NONE, OPI_ENDS_OPERAND);
    case OP_ADD: case OP_SUB: return info_byte(PREC_ADDITIVE, INFIX);
    case OP_MUL: case OP_DIV: case OP_MOD: return info_byte(PREC_MULTIPLICATIVE, INFIX);
    case OP_SHL: case OP_SHR: return info_byte(PREC_SHIFT, INFIX);
    case OP_AND: return info_byte(PREC_AND, INFIX);
    case OP_OR: case OP_XOR: return info_byte(PREC_OR_XOR, INFIX);
    case OP_EQ: case OP_NE: return info_byte(PREC_EQUALITY, INFIX);
    case OP_LT: case OP_LE: case OP_GE: case OP_GT: return info_byte(PREC_RELATIONAL, INFIX);
    case OP_ANDAND: return info_byte(PREC_ANDAND, INFIX);
    case OP_OROR: return info_byte(PREC_OROR, INFIX);
    case OP_QUEST: case OP_COLON: return info_byte(PREC_CONDITIONAL, INFIX);
    case OP_COMMA: return info_byte(PREC_COMMA, INFIX);
    case OP_PLUS: case OP_NEG: case OP_COMPL: case OP_NOT: return info_byte(PREC_UNARY, 0);
    case OP_LPAREN: return info_byte(PREC_LPAREN, 0);
    case OP_RPAREN: return info_byte(PREC_RPAREN, CLOSING);
    case OP_BOTTOM: return info_byte(PREC_BOTTOM, CLOSING);
    default: return info_byte(PREC_NONE, 0);  // OP_ID
  }
}

// The information byte of each operator, built from its code.
static constexpr struct InfoTable {
  unsigned char v[OP_BOTTOM + 1];
  constexpr InfoTable() : v() {
    for (int op = 0; op <= OP_BOTTOM; ++op) v[op] = info_of(op);
  }
} op_info;

constexpr int OP_STACK_SIZE = 128;
constexpr int VALUE_STACK_SIZE = 127;

// Stored precedences that differ from the information byte: a '(' must
// hold every operator pushed above it until its ')', and a '?' must swallow
// a ',' (its byte is above the comma's) but let a nested '?' or ':' be
// pushed above it (its byte is below theirs).
constexpr unsigned char LPAREN_PREC = info_byte(PREC_RPAREN, CLOSING);
constexpr unsigned char QUEST_PREC = info_byte(PREC_COMMA, CLOSING) + 1;
constexpr unsigned char BOTTOM_PREC = info_byte(PREC_BOTTOM, CLOSING);

struct OpEntry {
  unsigned char op;    // operator code
  unsigned char prec;  // stored precedence byte
  unsigned char skip;  // SKIP_ flags for the tokens read above this entry
};

struct ValueStack {
  int16_t values[VALUE_STACK_SIZE];  // operands, top last
  int count;                         // values held
};

// Number of operands that op takes from the value stack.
static int operand_count(int op) {
  if (op == OP_COLON) return 3;
  return (op >= OP_ADD && op <= OP_COMMA) ? 2 : 1;
}

// Quotient or remainder of a by b. Division by zero gives 0 with a warning
// unless the result cannot matter; -32768 / -1 wraps to -32768 and
// -32768 % -1 is 0, since both are computed in int and then cut to 16 bits.
static int divide(int op, int a, int b, int skip) {
  if (b == 0) {
    if (!skip) warning_str("%s by zero in #if, zero result assumed", op == OP_DIV ? "divide" : "mod");
    return 0;
  }
  return op == OP_DIV ? a / b : a % b;
}

// Result of a binary operator on a and b, before it is cut to 16 bits.
static int binary_result(int op, int a, int b, int skip) {
  int count = b & 31;  // shifts use only the low five bits of the count
  switch (op) {
    case OP_ADD: return a + b;
    case OP_SUB: return a - b;
    case OP_MUL: return a * b;
    case OP_DIV:
    case OP_MOD: return divide(op, a, b, skip);
    case OP_SHL: return count >= 16 ? 0 : (int)((unsigned)(uint16_t)a << count);
    case OP_SHR: return count >= 16 ? (a < 0 ? -1 : 0) : a >> count;
    case OP_AND: return a & b;
    case OP_OR: return a | b;
    case OP_XOR: return a ^ b;
    case OP_EQ: return a == b;
    case OP_NE: return a != b;
    case OP_LT: return a < b;
    case OP_LE: return a <= b;
    case OP_GE: return a >= b;
    case OP_GT: return a > b;
    case OP_ANDAND: return a != 0 && b != 0;
    case OP_OROR: return a != 0 || b != 0;
    default: error_int("#if bug, operand = %d.", op); return 0;
  }
}

// Result of a prefix operator (or the end) on a.
static int unary_result(int op, int a) {
  switch (op) {
    case OP_PLUS:
    case OP_END: return a;
    case OP_NEG: return -a;
    case OP_COMPL: return ~a;
    case OP_NOT: return a == 0;
    default: error_int("#if bug, operand = %d.", op); return 0;
  }
}

// Replaces the operands of op on top of vs by its result; skip holds the
// SKIP_ flags of the operator's entry. The parser's context checks make sure
// that the operands are there: every infix entry has its left operand below
// it and its right operand above it.
static void apply_operator(ValueStack &vs, int op, int skip) {
  int n = operand_count(op);
  int16_t *args = vs.values + vs.count - n;
  int result;
  if (op == OP_COLON)
    result = args[0] ? args[1] : args[2];
  else if (n == 2)
    result = binary_result(op, args[0], args[1], skip);
  else
    result = unary_result(op, args[0]);
  vs.count -= n - 1;
  args[0] = (int16_t)result;
}

// Skip flags of a new entry for token, pushed above an entry with flags s
// while v is the top value.
static int entry_skip(int token, int s, int v) {
  switch (token) {
    case OP_ANDAND:
      return v == 0 ? (int)SKIP_ANDOR : s;
    case OP_OROR:
      return v != 0 ? (int)SKIP_ANDOR : s;
    case OP_QUEST:
      return (s & SKIP_ANDOR) | (v == 0 ? SKIP_BRANCH : 0);
    case OP_COLON:
      return (s & SKIP_ANDOR) | ((s & SKIP_BRANCH) ? 0 : SKIP_BRANCH);
    default:
      return s;
  }
}

// Outcome of reducing the operator stack before an infix token.
enum Reduce { REDUCE_PUSH, REDUCE_DROP, REDUCE_DONE, REDUCE_FAIL };

// Applies the entries on top of the operator stack whose stored precedence is
// at least t, for the token that has that information byte. Returns whether
// the token is to be pushed, dropped, ends the expression, or failed.
static Reduce reduce(OpEntry *&top, ValueStack &vs, int token, unsigned char t) {
  while (top->prec >= t) {
    OpEntry entry = *top;
    switch (entry.op) {
      case OP_BOTTOM:
        // Only the end and a stray ')' come down to the bottom entry.
        return token == OP_END ? REDUCE_DONE : REDUCE_DROP;
      case OP_LPAREN:
        if (token == OP_RPAREN) {
          --top;
          return REDUCE_DROP;
        }
        error_str("unbalanced paren's, op is \"%s\"", op_names[token]);
        return REDUCE_FAIL;
      case OP_QUEST:
        // A '?' still waiting for its ':' swallows the token.
        return REDUCE_DROP;
      case OP_COLON:
        --top;
        if (top->op != OP_QUEST) {
          error_str("Misplaced '?' or ':', previous operator is %s", op_names[top->op]);
          return REDUCE_FAIL;
        }
        --top;
        apply_operator(vs, OP_COLON, entry.skip);
        break;
      default:
        --top;
        apply_operator(vs, entry.op, entry.skip);
        break;
    }
  }
  return REDUCE_PUSH;
}

int16_t eval_expression() {
  OpEntry ops[OP_STACK_SIZE];
  OpEntry *top = ops;
  *top = {(unsigned char)OP_BOTTOM, BOTTOM_PREC, 0};
  ValueStack vs;
  vs.count = 0;
  bool operand_done = false;

  for (;;) {
    int token = next_expr_token(top->skip);
    if (token == OP_SUB && !operand_done)
      token = OP_NEG;
    else if (token == OP_ADD && !operand_done)
      token = OP_PLUS;
    else if (token == OP_FAIL)
      return 1;

    if (token == OP_VAL) {
      if (operand_done) {
        error_str("misplaced constant in #if", nullptr);
        return 1;
      }
      if (vs.count == VALUE_STACK_SIZE) {
        error_str("#if value stack overflow", nullptr);
        return 1;
      }
      vs.values[vs.count++] = token_value;
      operand_done = true;
      continue;
    }
    if (token > OP_BOTTOM) {
      error_str("Illegal #if line", nullptr);
      return 1;
    }

    unsigned char t = op_info.v[token];
    if (((t & OPI_AFTER_OPERAND) != 0) != operand_done) {
      error_str("Operator %s in incorrect context", op_names[token]);
      return 1;
    }
    operand_done = (t & OPI_ENDS_OPERAND) != 0;

    if (t & OPI_AFTER_OPERAND) {
      Reduce r = reduce(top, vs, token, t);
      if (r == REDUCE_DONE) return vs.values[vs.count - 1];
      if (r == REDUCE_FAIL) return 1;
      if (r == REDUCE_DROP) continue;
    }

    if (top - ops + 1 == OP_STACK_SIZE) {
      error_str("expression stack overflow at op \"%s\"", op_names[token]);
      return 1;
    }
    unsigned char prec = token == OP_LPAREN ? LPAREN_PREC : token == OP_QUEST ? QUEST_PREC : t;
    int v = vs.count > 0 ? vs.values[vs.count - 1] : 0;
    unsigned char skip = (unsigned char)entry_skip(token, top->skip, v);
    *++top = {(unsigned char)token, prec, skip};
  }
}
