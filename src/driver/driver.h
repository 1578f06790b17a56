// Driver and diagnostics: program entry and options, the main scanning loop
// that writes the output, the predefined symbols, and the reporting of
// errors and warnings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "input/bytes.h"

// ---------------------------------------------------------------------------
// Program entry and command line (main.cpp, options.cpp)
// ---------------------------------------------------------------------------
constexpr int MAX_INCLUDE_DIRS = 7;

// What the command line asked for (-D and -U act on the symbol table at
// once and leave nothing here).
struct Options {
  int16_t keep_comments;                       // -C: comments wanted in the output
  int16_t no_error_status;                     // -E: errors do not make the status 1
  int16_t no_predefine_count;                  // number of -N options
  const char *include_dirs[MAX_INCLUDE_DIRS];  // -I directories, in order
  const char **include_dirs_end;               // first free entry of include_dirs
};
extern Options options;

// The letter of the option arg, folded to upper case, or 0 when arg is no
// option: an option is a '-' and at least one more character.
int option_letter(const char *arg);
// Applies every option in order and moves the file arguments to the front
// of argv. Returns 1 plus the number of file arguments.
int parse_options(int argc, char **argv);
// The output of the run, when it is a regular file: main takes note of it,
// and a file that the run reads must not be it.
struct stat;
void note_output_file(const struct stat *st);
bool is_output_file(const struct stat *st);

// ---------------------------------------------------------------------------
// Diagnostics (diagnostics.cpp)
// ---------------------------------------------------------------------------
// Errors reported so far. It is 64 bits wide, so that no run can make it
// wrap; it stops at its largest value all the same.
extern int64_t error_count;

// Sets standard error up for the reports; called before the first one.
void start_diagnostics();

// Each writes "tolm: line N, Kind: message" and the trail of sources to
// standard error. The format has at most one conversion (%s, or %d, %c, %x
// for the integer forms) and is always one of the program's own texts.
void error_str(const char *format, const char *arg);
void error_int(const char *format, int arg);
[[noreturn]] void fatal_error(const char *format, const char *arg);
void warning_str(const char *format, const char *arg);
void warning_int(const char *format, int arg);
// Writes the summary line "N error(s) in preprocessor" when errors were
// reported; nothing otherwise.
void report_error_summary();
// Writes the line (Defined by "name") that follows the report of endless
// recursion, naming the outermost macro.
void report_defined_by(const char *name);
// Writes the list of valid options, after the warning of an unknown one.
void report_help();
// Writes the system's description of the last failure after prefix and a
// colon (the standard perror form).
void report_system_error(const char *prefix);
// Writes "name: text" as a line: the same form for a failure that the
// system did not report.
void report_file_problem(const char *name, const char *text);
// The number of reports begun so far (messages and system errors).
uint64_t reports_made();

// ---------------------------------------------------------------------------
// Main scanning loop and output (output.cpp)
// ---------------------------------------------------------------------------
extern int line_marker_wanted;  // a line marker is due before the next output line

// Everything written to the output goes through this buffer.
constexpr int OUT_BUFFER_SIZE = 1 << 16;
extern unsigned char out_buffer[OUT_BUFFER_SIZE];
extern unsigned char *out_pos;  // next free byte of out_buffer
// Writes out what the buffer holds; also run at exit.
void flush_output();
// The number of bytes written to the output so far, buffered ones included.
uint64_t output_written();
// Writes one byte as it is.
inline void output_byte(int c) {
  if (out_pos == out_buffer + OUT_BUFFER_SIZE) flush_output();
  *out_pos++ = (unsigned char)c;
}
// Writes n bytes as they are: at once when they fit the buffer.
void output_bytes_slow(const void *p, size_t n);
inline void output_bytes(const void *p, size_t n) {
  if (n > (size_t)(out_buffer + OUT_BUFFER_SIZE - out_pos)) return output_bytes_slow(p, n);
  copy_bytes(out_pos, p, n);
  out_pos += n;
}


// Sets standard output up for the text; called once the files are open.
void start_output();
// Writes out and closes standard output. Returns 1, or 0 when any write
// failed (this one or an earlier one).
int finish_output();
// Preprocesses the input stack to standard output until END_OF_INPUT.
void process_input();
// Writes one line-marker line.
void emit_line_marker();
// Writes c to standard output, except TOKEN_SEP and NO_EXPAND_MARK, which
// mean something only while text is read.
void output_char(int c);
// Writes a zero-terminated string to standard output.
void output_string(const char *s);

// ---------------------------------------------------------------------------
// Dependency output (dependencies.cpp)
// ---------------------------------------------------------------------------
// Set while DEPENDENCIES_OUTPUT asks for a make rule of the files read.
extern bool dependencies_wanted;
// Reads DEPENDENCIES_OUTPUT; when it is set, starts the list of the rule
// with primary, the input's name ("" for standard input, which is left out).
void start_dependencies(const char *primary);
// Adds the file that the search for an #include of name opened: in the
// includer's directory dir (dir_len bytes, with its '/'), or in the -I
// directory dir when in_include_dirs. A file already listed is not added.
void note_dependency(const char *dir, size_t dir_len, const char *name, bool in_include_dirs);
// Appends the rule to the file the variable names. Returns 1, or 0 after
// reporting a file that cannot be written; 1 when no rule is wanted.
int write_dependencies(const char *primary);

// ---------------------------------------------------------------------------
// Predefined symbols (predefine.cpp)
// ---------------------------------------------------------------------------

// Installs unix, __LINE__, __FILE__ and __DATE__ as options.no_predefine_count allows.
void predefine_symbols();
// The stored text of __DATE__ while its time is not yet written in, else
// null. Whatever reads or frees a macro's text first sees to it.
extern char *date_text_pending;
// Writes the time into date_text_pending's text; clears date_text_pending.
void write_pending_date();
