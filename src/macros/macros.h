// Macros: definition and removal with the stored form of their bodies,
// expansion with argument collection and substitution, and token pasting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/bytes.h"

struct MacroDef;

// ---------------------------------------------------------------------------
// Macro definition and removal (define.cpp)
// ---------------------------------------------------------------------------
constexpr int MACRO_AREA_SIZE = 1024;
constexpr int MAX_MACRO_ARGS = 31;

// The macro work area: parameter names while a #define is read, argument
// texts during an expansion.
struct MacroArea {
  char bytes[MACRO_AREA_SIZE + PAD_BLOCK];  // the names or texts, each ended by a zero byte
  char *pos;                                     // write position in bytes
  char *args[MAX_MACRO_ARGS];                    // start of each name or text in bytes
  size_t lengths[MAX_MACRO_ARGS];                // length of each argument collected, without its zero
  size_t longest;                                // the greatest of lengths (0 while there are none)
  int16_t count;                                 // parameters (OBJECT_LIKE: no list) or arguments
};
extern MacroArea macro_area;
extern int in_define;                    // a #define body is being read

// Carries out the rest of a #define line; leaves its newline unread.
void handle_define();
#if TOLM_SHORTCUTS
// After the '#' of a control line of a file, when the line is "#define"
// (with no blank after the '#') of a new object-like macro with a short
// body that stands in the text area as it is stored: defines it, takes the
// line through its newline and returns true, as carrying out the line in
// active text would (the line then owes its one line end). Otherwise reads
// nothing, defines nothing and returns false.
bool take_plain_define();
#endif
// Carries out the rest of an #undef line; leaves the rest of the line unread.
void handle_undef();
// Appends one byte to macro_area.bytes; "Macro work area overflow" when full.
void put_macro_char(int c);

// ---------------------------------------------------------------------------
// Macro expansion and argument collection (expand.cpp)
// ---------------------------------------------------------------------------
constexpr int MAX_EXPAND_DEPTH = 1000;
constexpr int EXPANSION_SIZE = 512;  // text area of one expansion

extern int16_t expand_depth;        // level of the expansion being made

// Expands the macro whose name has just been read; pushes its replacement.
void expand_macro(MacroDef *macro);
// Makes a copy of text, a body in its stored form, the text of macro: a
// short one in the macro's own record, any other with the plan of its
// substitution kept after it.
void set_macro_body(MacroDef *macro, const char *text);
// The short form of set_macro_body: text, of len bytes (at most
// MACRO_SHORT_BODY, with no parameter marker), goes into the record of
// macro, which has room for it; verbatim_len is verbatim_body_length of it.
void set_short_body(MacroDef *macro, const char *text, size_t len, size_t verbatim_len);
// Leaves the expansion state as expanding macro, an object-like macro whose
// body is written out as it stands, named in a text of the given expansion
// level, would leave it. Returns false, with nothing changed, when that
// expansion would reach the depth limit.
bool note_verbatim_expansion(MacroDef *macro, int level);

// ---------------------------------------------------------------------------
// Token pasting (paste.cpp)
// ---------------------------------------------------------------------------

// After an identifier that names no macro: if TOKEN_SEP follows, joins it
// with the next token, pushes the result and returns 1; else returns 0.
int paste_tokens();
