// Input layer: the stack of input sources, the character reader with
// comment removal and pushback, the lexical scanners and character classes,
// the symbol table and the search for include files.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "input/bytes.h"
#if TOLM_SSE2 && defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------
// Marker characters inside stored and pushed text.
// ---------------------------------------------------------------------------
enum : int {
  END_OF_INPUT = 0,         // ends every text area; returned when no input is left
  NO_EXPAND_MARK = 0x1D,    // the identifier that follows is never expanded
  TOKEN_SEP = 0x1E,         // a paste point; produces nothing of its own
  EXTRA_BLANK = 0x1F,       // a blank beside tab and space; nothing produces it
  PARAM_MARK = 0x7F,        // PARAM_MARK + i: parameter i in a stored body
  QUOTED_PARAM_MARK = 0x9F  // followed by PARAM_MARK + i: quoted parameter i
};

// ---------------------------------------------------------------------------
// Input source stack (source_stack.cpp)
// ---------------------------------------------------------------------------

// Bytes kept before every text area, so that the characters read last
// before a refill can still be stepped back over.
constexpr int SOURCE_SLACK = 2;
// Size of the line buffer of a file source: one piece of at most 511
// characters and its terminating zero byte.
constexpr int LINE_PIECE_SIZE = 512;
// A file source reads its file in blocks of this size, kept after the line
// buffer in its text area, and cuts the line pieces from them.
constexpr int FILE_BLOCK_SIZE = 32768;
// Text areas of at most this many bytes (every macro expansion) share one
// size, so that released records can be used again.
constexpr size_t POOLED_TEXT_SIZE = 512;
// A regular file no longer than this is read whole when it is opened.
constexpr size_t SMALL_FILE_MAX = 32768;

struct InputSource {
  unsigned char *read_pos;  // next character to deliver (see read_ptr for the current source)
  int32_t saved_line;       // line_number of this source while another is on top
  FILE *file;               // open stream of a file source; null for a text source
  InputSource *parent;      // the source that was current when this one was made
  char *name;               // opened path, macro name, or "" for pushed text
  char *line_name;          // file name given by #line while this was current
  int16_t level;            // expansions a name read from here is nested in (0 for a file)
  unsigned char slack;      // bytes before text still holding what was read there
  int include_level;        // #include lines that led to it, or to a macro text's call
  int dir_len;              // file source: length of the directory part of name, -1 until known
  uint64_t serial;          // file source: its number among the files of the run, from 1
  unsigned char *block_pos; // file source: next unread byte of the file block
  unsigned char *block_end; // file source: end of the bytes in the file block
  size_t block_size;        // file source: capacity of the file block
  bool at_eof;              // file source: the file has nothing more to read
  bool block_special;       // file source: the block holds a zero byte or a carriage return
  unsigned char *area;      // file source: its own text area, for pieces that are copied
  unsigned char *sentinel;  // file source: the zero byte that ends a piece read in the block
  unsigned char sentinel_byte;  // file source: the byte that the sentinel stands on
  bool pooled;              // text area of POOLED_TEXT_SIZE bytes: the record is used again
  char name_space[32];      // holds name when it is short
  unsigned char *text;      // text area, allocated in the same block as the record
};

// ---------------------------------------------------------------------------
// Where reading stands: one record, written only by the reader (reader.cpp
// and the inline read_char and operations below). Every other file reads it
// through the names read_ptr, current_source and line_number, which cannot
// be assigned to, and moves it through the reader operations, whose
// contracts are written at the head of reader.cpp.
// ---------------------------------------------------------------------------
constexpr int PUSHBACK_MAX = 8;  // characters stepped back at once onto the reader's own stack
struct Reader {
  InputSource *current_source;    // top of the source stack, or null
  // Line count of the current source. It is 32 bits wide: a count that
  // wrapped at 16 bits would write negative line markers for long files.
  int32_t line_number;
  // While set, read_char delivers each character unprocessed: no comment,
  // no backslash join, no blank conversion (literals and #include operands).
  int raw_mode;
  int last_read;                  // the character the slow path returned last, with READ_ORPHAN
  int pushed_count;               // characters on the reader's own pushback stack
  int pushed[PUSHBACK_MAX];       // that stack: characters no source can give again
  int16_t pushed_level[PUSHBACK_MAX];  // the expansion level each of them came from
  int16_t orphan_level;           // the expansion level of the orphan delivered last
  // Where a comment read is copied, or null while comments are dropped.
  void (*comment_out)(const void *p, size_t n);
  bool read_failed;               // a read of some input file failed: the run must not end as a success
};
// n + d for a line count, wrapping around in 32 bits as the count does.
constexpr int32_t line_plus(int32_t n, int32_t d) { return (int32_t)((uint32_t)n + (uint32_t)d); }
namespace reader_own {
extern Reader state;  // only reader.cpp and the inline reader code below name it
// The read position of the current source, or reader_stop (see reader.cpp).
// It belongs to the record but is a variable of its own: the hottest loops
// read and move it, and a field of a record would make the compiler keep
// the record's address in a register those loops need.
extern unsigned char *read_ptr;
}
inline constexpr unsigned char *const &read_ptr = reader_own::read_ptr;
inline constexpr InputSource *const &current_source = reader_own::state.current_source;
inline constexpr const int32_t &line_number = reader_own::state.line_number;
inline constexpr const int &raw_mode = reader_own::state.raw_mode;
inline constexpr const bool &input_read_failed = reader_own::state.read_failed;

// Returns a new block of at least size bytes; ends the run with
// "Out of memory" when none can be had.
void *alloc_or_die(size_t size);
// Returns an allocated copy of s.
char *copy_string(const char *s);
// Pushes a new source whose text area holds at least size bytes, named by a
// copy of name; saves line_number in the old top and restarts it at 1.
InputSource *new_source(size_t size, const char *name);
struct MacroDef;
// The same for the expansion of macro: a text area of EXPANSION_SIZE bytes,
// named by the macro.
InputSource *new_macro_source(const MacroDef *macro);
// Makes stream the bottom file source under name; requests a line marker.
void push_first_file(FILE *stream, const char *name);
// Opens path for reading and pushes it as a file source. Returns 1 on
// success, 0 (stack unchanged, nothing reported) when it cannot be opened.
int open_and_push(const char *path);
#if TOLM_SHORTCUTS
// Pushes the n bytes at text, at most SMALL_FILE_MAX and read before from
// the regular file at path, as open_and_push would push that file, without
// the file system. Returns 0 (nothing pushed) when no stream can be made.
int push_file_text(const char *path, const unsigned char *text, size_t n);
#endif
// Returns 1 when the open stream f is a directory.
int is_directory(FILE *f);
// Notes whether the bytes of a file source's block need the copying of
// line pieces: a zero byte or a carriage return among them.
void note_block_bytes(InputSource *s);
// Ends the bytes read into a file source's block with PAD_BLOCK zero
// bytes at block_end: the first stops the scans, and those that look past
// it find bytes that were written. The record has room for them.
void end_block(InputSource *s);
// After a read of a file source's file that gave fewer bytes than asked:
// at the end of the file, the file is not read again; after a failure, the
// failure is reported in the perror form with the file's name, the file is
// read no more, and input_read_failed is set. (reader.cpp)
void note_short_read(InputSource *s);
// Releases the exhausted top source, as the reader does when it reads on
// past its end.
void pop_source();
// True when end, the zero byte that the current source has next, ends a
// pooled text source with another source below it and nothing pushed back:
// pop_source then releases it as the reader would, and its text stays as it
// is until the next source is pushed.
bool text_ends_above_source(const unsigned char *end);
// The name a file source goes by: its #line name if it has one.
inline const char *shown_name(const InputSource *s) {
  return s->line_name ? s->line_name : s->name;
}
// Returns the file source nearest the top of the stack, below any macro
// text, or null when none is left.
InputSource *nearest_file_source();
// The name that __FILE__ gives for the file being read (its #line name if
// it has one); after the end of the input, that of the primary file.
const char *current_file_name();

// ---------------------------------------------------------------------------
// Character reader and pushback (reader.cpp)
// ---------------------------------------------------------------------------

// Returns the next character (1 to 255), or END_OF_INPUT when all input is
// read; removes or copies comments, joins backslash-newline, counts lines.
inline int read_char();
// Steps back one character in the current source.
void unread_char();
// Makes the characters stepped back onto the reader's own stack a text
// source of their own, so that text pushed now is read before them.
void flush_pushback();
// Pushes a copy of text as a nameless text source, read next.
void push_text(const char *text);
// Returns the next character that is not TOKEN_SEP.
int read_char_skip_sep();
// The expansion level of the source that delivered the character read
// last: a macro name that starts with it is expanded one level deeper.
int last_char_level();
// True when the current source is a text source with nothing left to read.
bool reader_text_exhausted();

// Reader internals, shared with the source stack and the inline fast path;
// the contract is written at the head of reader.cpp.
// Zero bytes, as many as a text area's padding, so that reader_stop can be
// read like a text area. read_ptr points here while the fast path must not
// run; nothing is ever written here.
extern const unsigned char reader_stop[PAD_BLOCK];
// True for a character read_char delivers as it stands in every mode: all
// but the end of a text area, the no-expand mark, the newline (counted),
// and the starts of comments, backslash joins and blank conversions.
constexpr bool is_plain_char(int c) {
  return c != 0 && c != NO_EXPAND_MARK && c != '\n' && c != '/' && c != '\\' && c != '\f' && c != '\v';
}
// Characters read_char delivers as they stand: is_plain_char as a table.
extern const bool (&reader_plain_char)[256];
// read_char for every character that needs more than a plain delivery.
int read_char_slow();
#if TOLM_SHORTCUTS
// At the end of a line piece of a file read in place, with the next line
// standing whole right after it: makes that line the current piece, as the
// reader would when it reads on, and returns true. Otherwise does nothing
// and returns false.
bool next_piece_in_place();
#endif

// The first place from p on, in a text area, whose byte may end a run of
// characters that a loop passes over: a byte below 0x20 or from 0x80 on,
// or a, b or c. It looks at 16 bytes at a time, which the padding after
// every text area allows, so that the caller's own byte test only has to
// decide from there. Without SSE2 it returns p itself.
inline const unsigned char *next_run_stop(const unsigned char *p, char a, char b, char c) {
#if TOLM_SSE2 && defined(__SSE2__)
  for (;; p += 16) {
    __m128i x = _mm_loadu_si128((const __m128i *)p);
    __m128i stop = _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(x, _mm_set1_epi8(a)));
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(b)), _mm_cmpeq_epi8(x, _mm_set1_epi8(c))));
    if (unsigned bits = (unsigned)_mm_movemask_epi8(stop)) return p + __builtin_ctz(bits);
  }
#else
  (void)a, (void)b, (void)c;
  return p;
#endif
}

// The end of the run from p on, in a text area, of characters that the
// reader delivers as they stand.
inline const unsigned char *plain_run_end(const unsigned char *p) {
  p = next_run_stop(p, '/', '\\', '/');
  while (reader_plain_char[*p]) ++p;
  return p;
}

// The common case inline: an ordinary character of the current source.
inline int read_char() {
  int c = *reader_own::read_ptr;
  if (reader_plain_char[c]) {
    ++reader_own::read_ptr;
    return c;
  }
  return read_char_slow();
}

// ---------------------------------------------------------------------------
// Reader operations: the only ways in which other files move the read
// position, each the same as a run of read_char calls would do. Each
// contract is written at the head of reader.cpp and checked by assert.
// ---------------------------------------------------------------------------
// True when the bytes [p, end) are all characters read_char delivers as
// they stand (is_plain_char).
bool reader_run_is_plain(const unsigned char *p, const unsigned char *end);
#if TOLM_SHORTCUTS
// True when [p, end) is a run of tokens as the token copy takes them: plain
// characters, and literals between two equal quotes whose bytes are no
// zero byte, newline, backslash or no-expand mark.
bool reader_run_is_tokens(const unsigned char *p, const unsigned char *end);
#endif
// True when end lies in the current source's text area at or after read_ptr.
bool reader_run_in_text(const unsigned char *end);

// Takes the plain characters from read_ptr up to end, as reading them would.
inline void reader_take_run(const unsigned char *end) {
  assert(reader_run_in_text(end) && reader_run_is_plain(read_ptr, end));
  reader_own::read_ptr = (unsigned char *)end;
}
#if TOLM_SHORTCUTS
// Takes the tokens from read_ptr up to end that the token copy has written.
inline void reader_take_tokens(const unsigned char *end) {
  assert(reader_run_in_text(end) && reader_run_is_tokens(read_ptr, end));
  reader_own::read_ptr = (unsigned char *)end;
}
#endif
// While raw_mode is set: takes the characters from read_ptr up to end,
// none of them a zero byte, a newline or the no-expand mark.
void reader_take_raw_run(const unsigned char *end);
// Takes the plain character at read_ptr and returns it.
inline int reader_take_plain() {
  assert(read_ptr != reader_stop && reader_plain_char[*read_ptr]);
  return *reader_own::read_ptr++;
}
// Takes the newline at read_ptr and counts it.
inline void reader_take_line_end() {
  assert(*read_ptr == '\n');
  ++reader_own::read_ptr;
  reader_own::state.line_number = line_plus(line_number, 1);
}
// Steps back over the plain character just read from the current source,
// which stands just before read_ptr: unread_char for that case.
void reader_step_back_plain();
// At the terminating zero of a pooled text source that has another source
// below it, with nothing pushed back (text_ends_above_source): releases it
// and goes on with the source below, as reading on would. The text stays as
// it is until the next source is pushed.
void reader_release_ended_text();
// Sets the line count of the current source (#line).
void reader_set_line(int32_t n);
// Sets or clears raw_mode.
void reader_set_raw(bool on);
// Makes s, just pushed with its text at the start of its area, the current
// source with an empty text: saves the read position and line count of the
// old one, and counts s from line 1.
void reader_enter_source(InputSource *s);
// Makes the parent of the current source current, with its read position
// and line count, or stops the reader when there is none.
void reader_leave_source();
// Copies every comment read from now on through out, or drops comments
// when out is null.
void reader_copy_comments(void (*out)(const void *p, size_t n));
// True while comments are copied.
inline bool reader_copies_comments() { return reader_own::state.comment_out != nullptr; }
// The place right after the current line piece when it is read in place in
// its file block and more of the block follows: the byte there is put back
// (it stood under the zero that ends the piece), so that the block can be
// looked at beyond the piece. Null, with nothing done, in any other case.
// Until reader_take_lines, nothing may be read.
unsigned char *reader_open_piece_end();
// After reader_open_piece_end: takes the rest of the current piece and n
// more whole lines standing right after it in the block, last being the
// start of the last of them and end the place after its newline (with n 0,
// last is the piece's start and end its end). Counts their line ends but
// the last, which is left unread at end - 1; the last line becomes the
// current piece.
void reader_take_lines(uint32_t n, unsigned char *last, unsigned char *end);

// ---------------------------------------------------------------------------
// Lexical scanners and character classes (scanner.cpp)
// ---------------------------------------------------------------------------

// Character class values; operator characters carry their #if operator
// codes instead (see the OP_ codes of the directives subsystem).
enum : unsigned char {
  CC_OTHER = 0,
  CC_DIGIT = 1,
  CC_LETTER = 2,
  CC_QUOTE = 0x41,
  CC_DOT = 0x42,
  CC_BLANK = 0x43,
  CC_BACKSLASH = 0x44,
  CC_END = 0x45
};

extern const unsigned char (&CharClass)[256];  // class of every byte

// The classes that no operator code stands for, one definition each; the
// table above, the scanners and the token copy all take them from here.
// CC_LETTER: letters, '_', '$' and the no-expand mark.
constexpr bool is_letter(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' || c == NO_EXPAND_MARK;
}
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }  // CC_DIGIT
// CC_BLANK: tab, space and EXTRA_BLANK. Form feed and vertical tab are
// made spaces by the reader; newline and carriage return are no blanks.
constexpr bool is_blank(int c) { return c == '\t' || c == ' ' || c == EXTRA_BLANK; }
// A byte that goes on a name standing in a text area: a letter or digit,
// but not the no-expand mark, which a file drops.
constexpr bool is_name_byte(int c) { return (is_letter(c) || is_digit(c)) && c != NO_EXPAND_MARK; }
// is_name_byte as a table.
inline constexpr struct NameByteTable {
  bool v[256];
  constexpr NameByteTable() : v() {
    for (int c = 0; c < 256; ++c) v[c] = is_name_byte(c);
  }
  constexpr bool operator[](unsigned char c) const { return v[c]; }
} name_byte;

constexpr int IDENT_MAX = 31;         // characters kept of an identifier
constexpr int WORK_BUFFER_SIZE = 512;

// The identifier read last, by the scanners or find_symbol.
struct LastIdent {
  char buffer[IDENT_MAX + 1];  // its first IDENT_MAX characters and a zero byte
  const char *text;            // the same identifier whole, for copying it
  size_t text_len;             // length of text
  int16_t level;               // expansion level of the text it came from (is_macro_call)
  int include_level;           // include level of the source it began in
  bool no_expand;              // it carried NO_EXPAND_MARK (find_symbol)
  // Holds an identifier longer than IDENT_MAX characters, which text then
  // points at: only the first IDENT_MAX take part in macro names, but the
  // text is copied whole. Kept for the next long one.
  char *long_text;
  size_t long_size;            // bytes allocated at long_text
};
extern LastIdent ident;

// The buffer in which bodies, operands, names and pasted tokens are
// assembled.
struct WorkArea {
  char buffer[WORK_BUFFER_SIZE];  // the text being assembled
  char *ptr;                      // next free byte of buffer
};
extern WorkArea work;

typedef void (*OutputFn)(int c);  // takes one character of a token

// Reads through the next newline or END_OF_INPUT and returns it.
int skip_to_newline();
// Steps back over c when it is the line end, so that the line is still
// ended for the dispatcher, also after a syntax error, and a report made
// now carries the line's own number.
void keep_line_end(int c);
// Reads past blanks and returns the first other character (consumed).
int skip_blanks();
// Reads the identifier starting with c into ident.buffer.
void scan_identifier(int c);
// Reads the identifier whose first character c (not NO_EXPAND_MARK) has
// been read: its first IDENT_MAX characters into ident.buffer and the whole
// of it into ident.text. Returns the number of characters kept.
int read_identifier(int c);
// Expands macro calls starting at c; returns the first character that
// starts no macro call (for a letter, its identifier is in ident.buffer and
// the level of the text it came from in ident.level). Each macro found is
// expanded one level deeper than the text its name starts in.
int is_macro_call(int c);
#if TOLM_SHORTCUTS
// Expands a macro call, as is_macro_call does, for a name whose macro m the
// caller found standing whole in the text area: its first character was
// read last, just before read_ptr, the name ends at end (fewer than
// IDENT_MAX characters, before a byte the reader delivers as it stands).
// Reads nothing after the call.
struct MacroDef;
void expand_found_macro(MacroDef *m, const unsigned char *end);
// Leaves the last identifier as reading the name of n bytes (fewer than
// IDENT_MAX) that stands at start, in the current source's text area,
// would leave it.
void set_ident_from_text(const unsigned char *start, size_t n);
#endif
// Passes a string or character constant opened by delim to out. Returns 1
// when the closing quote was found, 0 after "Unterminated string".
int scan_string(int delim, OutputFn out);
// Passes a number starting with c (a digit or '.') to out.
void scan_number(int c, OutputFn out);
// Appends c to work.buffer; "Work buffer overflow" when it is full.
void save_char(int c);

// ---------------------------------------------------------------------------
// Symbol table (symbols.cpp)
// ---------------------------------------------------------------------------
// The kinds of macro that param_count gives besides the number of
// parameters (0 to 31) of a function-like one.
enum : int16_t {
  OBJECT_LIKE = -1,   // no parameter list
  SPECIAL_LINE = -2,  // __LINE__: the line number at each use
  SPECIAL_FILE = -3   // __FILE__: the file name at each use
};

// Bytes of name storage a macro has at least; those after the name are zero.
constexpr size_t MACRO_NAME_ROOM = IDENT_MAX + 1;

struct MacroDef {
  char *text;           // stored replacement text, or null
  int16_t param_count;  // parameters of a function-like macro, or one of the kinds above
  uint16_t plan_offset; // where the plan of text's substitution starts after it, or 0 for none
  uint16_t verbatim_len; // length of a text that an expansion writes out exactly as it stands, or 0
  char name[1];         // the name, allocated to its length or MACRO_NAME_ROOM bytes
};

// Bytes of a record whose name fits MACRO_NAME_ROOM: one cache line, whose
// last MACRO_BODY_ROOM bytes can hold a short body of at most
// MACRO_SHORT_BODY bytes, its zero, and in the last byte its length.
constexpr size_t MACRO_RECORD_SIZE = 64;
constexpr size_t MACRO_BODY_ROOM = MACRO_RECORD_SIZE - offsetof(MacroDef, name) - MACRO_NAME_ROOM;
constexpr size_t MACRO_SHORT_BODY = MACRO_BODY_ROOM - 2;
// The room for a short body in m's own record, or null when its name is
// too long to leave one.
inline char *macro_body_room(MacroDef *m) { return m->name[IDENT_MAX] == 0 ? m->name + MACRO_NAME_ROOM : nullptr; }
// The length of the short body that stands in m's own record.
inline size_t short_body_length(const MacroDef *m) {
  return (unsigned char)m->name[MACRO_NAME_ROOM + MACRO_BODY_ROOM - 1];
}
// Frees text, a body that m had, unless it stood in m's own record.
inline void free_macro_text(MacroDef *m, char *text) {
  if (text != macro_body_room(m)) free(text);
}

// A slot of the index of macros: 32 bits of the name's hash and the number
// of its record plus one, or 0 for an empty slot.
struct MacroSlot {
  uint32_t key;
  uint32_t record;
};
struct SymbolTable {
  // The index, found by the low bits of the names' hashes: slot_mask + 1
  // slots, a power of two that grows with count.
  MacroSlot *slots;
  size_t slot_mask;
  size_t count;                     // the macros defined
  // Bit n of name_lengths[c] is set while a macro has a name of n
  // characters (below 32) that begins with the byte c: a name whose bit is
  // clear is no macro, and needs no lookup.
  uint32_t name_lengths[256];
  uint64_t version;                 // grows by one at every insertion or removal of a name
};
extern SymbolTable symbols;

// Reads the identifier starting with c into ident.buffer and returns its
// macro, or null (always null after NO_EXPAND_MARK).
MacroDef *find_symbol(int c);
// For #define: reads the identifier starting with c as find_symbol does and
// returns its macro, setting *was_defined; when it has none, a fresh one
// with no text, as define_symbol makes. A name after NO_EXPAND_MARK is
// defined anew, whatever it had.
MacroDef *find_symbol_to_define(int c, bool *was_defined);
// The same for the len bytes at text (below IDENT_MAX, no NUL among them,
// readable as lookup_symbol_text reads them) instead of an identifier read.
MacroDef *find_or_add_symbol_text(const char *text, size_t len, bool *was_defined);
// Returns the macro named name (not read from the input), or null.
MacroDef *lookup_symbol(const char *name);
// The same for the len bytes at text (at most IDENT_MAX, no NUL among them).
// The 16 bytes from text on, and when len is above 16 the 16 after them,
// are read, as the padding after a text area and ident.buffer allow.
MacroDef *lookup_symbol_text(const char *text, size_t len);
enum SymbolMode {
  SYMBOL_INSERT,  // replace any entry of the name by a fresh one
  SYMBOL_REMOVE   // delete the entry of the name
};
// SYMBOL_INSERT: replaces any entry of name by a fresh one and returns it.
// SYMBOL_REMOVE: deletes the entry of name; non-null exactly when one was
// removed.
MacroDef *define_symbol(const char *name, SymbolMode mode);
// Replaces any entry of name by an object-like macro whose text is a copy
// of text, taken as it stands (no markers are put into it); returns it.
MacroDef *define_object_like(const char *name, const char *text);

// ---------------------------------------------------------------------------
// Include files (include.cpp)
// ---------------------------------------------------------------------------

// Carries out the rest of an #include line. Returns the number of line
// ends owed for it: 1 when the included file has been pushed, those a
// remembered header whose reading would do nothing owes, 0 after a
// syntax error, when the newline of the line (and, for an operand without
// delimiters, its rest) is left unread.
int handle_include();
// Searches for name, quoted (1) or in angle brackets (0), and pushes the
// file found; includer is the path of the including file, whose directory
// the quoted form tries first. Returns 1, or 0 when no candidate opens.
int open_include(const char *name, int quoted, const char *includer);
// Length of the directory part of path (through its last '/'), 0 if none.
size_t directory_length(const char *path);

// The short cuts of #include (include.cpp, include_memo.cpp), built only
// with TOLM_SHORTCUTS; without them every #include searches and reads.
#if TOLM_SHORTCUTS
// After the '#' of a control line read from a file: when the line is a
// plain #include of a remembered header whose reading would do nothing,
// passes over it to its newline (left unread) and returns the line ends
// owed, as handle_include would; otherwise reads nothing and returns -1.
int skip_remembered_include();
// Remembered searches (include_memo.cpp). A search for the same name, form
// and includer directory finds the same file within one run.
struct IncludeMemo;
// The memo of an earlier search like this one, or null.
IncludeMemo *find_include_memo(const char *name, int quoted, const char *includer);
// The same with the lengths known: name_len bytes of name, and the first
// dir_len bytes of dir, the includer's directory with its last '/'.
// hash is include_name_hash of the name and form.
IncludeMemo *find_include_memo_n(const char *name, size_t name_len, uint32_t hash, int quoted, const char *dir,
                                 size_t dir_len);
uint32_t include_name_hash(const char *name, size_t n, int quoted);
// Pushes the file that search opened, as open_and_push would: from the
// text kept of it when there is one. Returns 1, or 0 when it cannot.
int push_remembered(const IncludeMemo *memo);
// When a watched reading of the file showed that reading it now would
// write, report and change nothing (its guard is defined, and its
// conditionals fit under the nesting limit here), returns the line ends an
// #include of it owes; otherwise -1.
int include_memo_skips(IncludeMemo *memo);
// Records that the search opened file (now current; nothing of it read
// yet). When watch is set (the #include line was read in active text
// straight from the file below) and the memo has not learnt yet, the
// reading now starting is watched. Returns the memo.
IncludeMemo *remember_include(IncludeMemo *memo, const char *name, int quoted, const char *includer,
                              InputSource *file, bool watch);

// What the watch over a header's reading is told, each where it happens:
// a control line begins, with the line ends owed before it (the
// dispatcher, before anything of the line is read); its keyword is known
// (the dispatcher, before it acts on the directive); an #ifdef or #ifndef
// has found whether its group is taken; a file source ends (the source
// stack, as it releases it).
void note_control_line(int pending);
void note_directive(int code);
void note_guard_test(bool taken);
void note_file_end(const InputSource *s);
#else
inline int skip_remembered_include() { return -1; }
inline void note_control_line(int) {}
inline void note_directive(int) {}
inline void note_guard_test(bool) {}
inline void note_file_end(const InputSource *) {}
#endif
