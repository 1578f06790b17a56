// Input layer: the stack of input sources, the character reader with
// comment removal and pushback, the lexical scanners and character classes,
// the symbol table and the search for include files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// Marker characters inside stored and pushed text.
// ---------------------------------------------------------------------------
enum : int {
  END_OF_INPUT = 0,         // ends every text area; returned when no input is left
  NO_EXPAND_MARK = 0x1D,    // the identifier that follows is never expanded
  TOKEN_SEP = 0x1E,         // a paste point; produces nothing of its own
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
constexpr int FILE_BLOCK_SIZE = 4096;

struct InputSource {
  unsigned char *read_pos;  // next character to deliver
  int32_t saved_line;       // line_number of this source while another is on top
  FILE *file;               // open stream of a file source; null for a text source
  InputSource *parent;      // the source that was current when this one was made
  char *name;               // opened path, macro name, or "" for pushed text
  char *line_name;          // file name given by #line while this was current
  int16_t level;            // expansions a name read from here is nested in (0 for a file)
  unsigned char slack;      // bytes before text still holding what was read there
  int include_level;        // #include lines that led to it, or to a macro text's call
  unsigned char *block_pos; // file source: next unread byte of the file block
  unsigned char *block_end; // file source: end of the bytes in the file block
  unsigned char *text;      // text area, allocated in the same block as the record
};

extern InputSource *current_source;  // top of the stack, or null

// Returns a new block of at least size bytes; ends the run with
// "Out of memory" when none can be had.
void *alloc_or_die(size_t size);
// Returns an allocated copy of s.
char *copy_string(const char *s);
// Pushes a new source whose text area holds at least size bytes, named by a
// copy of name; saves line_number in the old top and restarts it at 1.
InputSource *new_source(size_t size, const char *name);
// Makes stream the bottom file source under name; requests a line marker.
void push_first_file(FILE *stream, const char *name);
// Opens path for reading and pushes it as a file source. Returns 1 on
// success, 0 (stack unchanged, nothing reported) when it cannot be opened.
int open_and_push(const char *path);
// Opens path for reading; a directory fails with errno EISDIR.
FILE *open_text_file(const char *path);
// Returns 1 when the open stream f is a directory.
int is_directory(FILE *f);
// Releases the exhausted top source (used only by the reader).
void pop_source();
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
// Line counter of the current source. It is 32 bits wide: a count that
// wrapped at 16 bits would write negative line markers for long files.
extern int32_t line_number;
extern int raw_mode;         // deliver characters unprocessed while set

// Returns the next character (1 to 255), or END_OF_INPUT when all input is
// read; removes or copies comments, joins backslash-newline, counts lines.
inline int read_char();
// read_char for every character that needs more than a plain delivery.
int read_char_slow();
// Characters read_char delivers as they stand, and the last one delivered
// (kept for a step back after the end of the input).
extern const bool (&reader_plain_char)[256];
extern int reader_last_read;
extern int reader_pushed_count;  // characters stepped back onto the reader's own stack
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

// The common case inline: an ordinary character of the current source.
inline int read_char() {
  InputSource *s = current_source;
  if (s && reader_pushed_count == 0) {
    int c = *s->read_pos;
    if (reader_plain_char[c]) {
      ++s->read_pos;
      return reader_last_read = c;
    }
  }
  return read_char_slow();
}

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

constexpr int IDENT_MAX = 31;         // characters kept of an identifier
constexpr int WORK_BUFFER_SIZE = 512;

extern char ident_buffer[IDENT_MAX + 1];  // the identifier read last, cut to IDENT_MAX
extern const char *ident_text;            // the same identifier whole, for copying it
extern char WorkBuffer[WORK_BUFFER_SIZE]; // text being assembled
extern char *work_ptr;                     // next free byte of WorkBuffer

typedef void (*OutputFn)(int c);  // takes one character of a token

// Reads through the next newline or END_OF_INPUT and returns it.
int skip_to_newline();
// Reads past blanks and returns the first other character (consumed).
int skip_blanks();
// Reads the identifier starting with c into ident_buffer.
void scan_identifier(int c);
// Reads the identifier whose first character c (not NO_EXPAND_MARK) has
// been read: its first IDENT_MAX characters into ident_buffer, the whole
// of it into ident_text. Returns the number of characters kept.
int read_identifier(int c);
// The include level of the source the identifier read last began in.
extern int ident_include_level;
// Expands macro calls starting at c; returns the first character that
// starts no macro call (for a letter, its identifier is in ident_buffer and
// the level of the text it came from in ident_level). Each macro found is
// expanded one level deeper than the text its name starts in.
int is_macro_call(int c);
extern int16_t ident_level;
// Passes a string or character constant opened by delim to out. Returns 1
// when the closing quote was found, 0 after "Unterminated string".
int scan_string(int delim, OutputFn out);
// Passes a number starting with c (a digit or '.') to out.
void scan_number(int c, OutputFn out);
// Appends c to WorkBuffer; "Work buffer overflow" when it is full.
void save_char(int c);

// ---------------------------------------------------------------------------
// Symbol table (symbols.cpp)
// ---------------------------------------------------------------------------
struct MacroDef {
  MacroDef *next;       // next entry of the same chain
  char *text;           // stored replacement text, or null
  uint16_t hash;        // hash value of the name
  int16_t param_count;  // -1 object-like, 0..31 function-like, -2 __LINE__, -3 __FILE__
  char name[1];         // the name, allocated to its length
};

constexpr int SYMBOL_CHAINS = 64;
extern MacroDef *SymbolTable[SYMBOL_CHAINS];

// Reads the identifier starting with c into ident_buffer and returns its
// macro, or null (always null after NO_EXPAND_MARK).
MacroDef *find_symbol(int c);
// Set by find_symbol when the identifier it read carried NO_EXPAND_MARK.
extern bool ident_no_expand;
// remove clear: replaces any entry of name by a fresh one and returns it.
// remove set: deletes the entry of name; non-null exactly when one was removed.
MacroDef *define_symbol(const char *name, int remove);

// ---------------------------------------------------------------------------
// Include files (include.cpp)
// ---------------------------------------------------------------------------

// Carries out the rest of an #include line. Returns 1 when the included
// file has been pushed, 0 after a syntax error, when the newline of the
// line (and, for an operand without delimiters, its rest) is left unread.
int handle_include();
// Searches for name, quoted (1) or in angle brackets (0), and pushes the
// file found; includer is the path of the including file, whose directory
// the quoted form tries first. Returns 1, or 0 when no candidate opens.
int open_include(const char *name, int quoted, const char *includer);
// Copies the directory part of path (through its last '/') into out, which
// must have room for it. Returns 1, or 0 (out untouched) when path has no '/'.
int directory_of(const char *path, char *out);
