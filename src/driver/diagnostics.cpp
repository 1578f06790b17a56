// Diagnostics: the five reporting entry points and the formatter they share.
// Every report is a message line on standard error followed by the trail of
// input sources that led to the problem.

#include "driver/driver.h"
#include "input/input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int64_t error_count = 0;

static const char PROGRAM_PREFIX[] = "tolm: ";

// TOLM_DIAGNOSTICS=gnu asks for the layout that editors and build tools
// read: "FILE:LINE: error: message".
static bool gnu_layout = false;

// Diagnostics go out a line at a time rather than a character at a time.
void start_diagnostics() {
  static char buffer[4096];
  setvbuf(stderr, buffer, _IOLBF, sizeof buffer);
  const char *layout = getenv("TOLM_DIAGNOSTICS");
  if (layout && strcmp(layout, "gnu") == 0) {
    gnu_layout = true;
  } else if (layout && *layout) {
    warning_str("Unknown TOLM_DIAGNOSTICS \"%s\", the default layout is used", layout);
  }
}

// Writes format with its single argument to standard error. The format is
// always one of the program's own texts; the argument is only ever data.
static void write_formatted(const char *format, bool is_string, const char *str_arg, int int_arg) {
  for (const char *p = format; *p; ++p) {
    if (*p != '%') {
      fputc(*p, stderr);
      continue;
    }
    char conv = *++p;
    if (conv == '\0') break;
    if (conv == 's' && is_string) {
      if (str_arg) fputs(str_arg, stderr);
    } else if (conv == 'd' && !is_string) {
      fprintf(stderr, "%d", int_arg);
    } else if (conv == 'c' && !is_string) {
      fputc((unsigned char)int_arg, stderr);
    } else if (conv == 'x' && !is_string) {
      fprintf(stderr, "%x", (unsigned)(uint16_t)int_arg);
    } else {
      fputc(conv, stderr);  // "%%" and anything unexpected stand for themselves
    }
  }
}

// Writes a line piece and a newline unless it already ends with one.
static void write_piece(const unsigned char *text) {
  size_t n = strlen((const char *)text);
  fwrite(text, 1, n, stderr);
  if (n == 0 || text[n - 1] != '\n') fputc('\n', stderr);
}

// Trail lines a run writes in full. A report at every level of a deep
// expansion or self-inclusion would otherwise write lines that grow with
// the square of the depth. A report that starts below the budget writes its
// whole trail, however long; every report after the budget is spent writes
// one line in place of its trail.
constexpr int64_t TRAIL_LINE_BUDGET = 100000;
static int64_t trail_lines_written = 0;

// Writes the trail of sources from s, the current source, down to the
// primary input: the text of s when it is a file, then a line or two for
// each source below it.
static void write_trail(const InputSource *s) {
  if (trail_lines_written >= TRAIL_LINE_BUDGET) {
    int named = 0;
    for (const InputSource *p = s->parent; p; p = p->parent) ++named;
    fprintf(stderr, "(trail of %d sources left out)\n", named);
    return;
  }
  int64_t lines = 0;
  if (s->file) {
    write_piece(s->text);
    ++lines;
  }
  for (s = s->parent; s; s = s->parent) {
    if (s->file) {
      fprintf(stderr, "from file %s, line %d:\n", shown_name(s), (int)s->saved_line);
      write_piece(s->text);
      lines += 2;
    } else {
      fprintf(stderr, "from macro %s\n", s->name);
      ++lines;
    }
  }
  trail_lines_written += lines;
}

// ---------------------------------------------------------------------------
// The gnu layout. The place of a report is the innermost file being read,
// under its #line name if it has one, and the line of it being read; the
// files that included it stand before the message, innermost first, and
// the macro expansions in progress after it, innermost first, each at the
// same place, as every expansion started from that line.
// ---------------------------------------------------------------------------

// The name of a file in the gnu layout: standard input has none of its own.
static const char *gnu_name(const char *name) { return name && *name ? name : "<stdin>"; }

static void write_gnu_report(const char *kind, const char *format, const char *str_arg, int int_arg) {
  const InputSource *file = current_source;
  while (file && !file->file) file = file->parent;
  bool whole = trail_lines_written < TRAIL_LINE_BUDGET;
  int64_t lines = 0;
  if (file && whole) {
    const char *lead = "In file included from ";
    for (const InputSource *s = file->parent; s; s = s->parent) {
      if (!s->file) continue;
      fprintf(stderr, "%s%s:%d", lead, gnu_name(shown_name(s)), (int)s->saved_line);
      lead = ",\n                 from ";
      ++lines;
    }
    if (lines) fputs(":\n", stderr);
  }
  // After the input has ended the place is its last line.
  const char *name = file ? shown_name(file) : current_file_name();
  int line = file == current_source || !file ? (int)line_number : (int)file->saved_line;
  if (name)
    fprintf(stderr, "%s:%d: ", gnu_name(name), line);
  else
    fputs(PROGRAM_PREFIX, stderr);  // while the command line is read
  // The kind word in lower case: error, fatal error, warning.
  for (const char *k = kind + 1; *k; ++k) fputc(*k >= 'A' && *k <= 'Z' ? *k - 'A' + 'a' : *k, stderr);
  fputs(": ", stderr);
  write_formatted(format, kind[0] == 'S', str_arg, int_arg);
  fputc('\n', stderr);
  if (!file) return;
  if (!whole) {
    int named = 0;
    for (const InputSource *p = current_source->parent; p; p = p->parent) ++named;
    fprintf(stderr, "(trail of %d sources left out)\n", named);
    return;
  }
  for (const InputSource *s = current_source; s != file; s = s->parent) {
    if (!*s->name) continue;  // pushed text that is no expansion
    fprintf(stderr, "%s:%d: note: in expansion of macro '%s'\n", gnu_name(name), line, s->name);
    ++lines;
  }
  trail_lines_written += lines;
}

static uint64_t report_count = 0;  // reports begun so far
uint64_t reports_made() { return report_count; }

// The common formatter; kind starts with 'S' (string) or 'I' (integer).
static void report_message(const char *kind, const char *format, const char *str_arg, int int_arg) {
  ++report_count;
  if (gnu_layout) return write_gnu_report(kind, format, str_arg, int_arg);
  fprintf(stderr, "%sline %d, %s: ", PROGRAM_PREFIX, (int)line_number, kind + 1);
  write_formatted(format, kind[0] == 'S', str_arg, int_arg);
  fputc('\n', stderr);
  if (current_source) write_trail(current_source);
}

// Counts one error. The count stops at its largest value instead of
// wrapping, so that a flood of errors can never end in exit status 0.
static void count_error() {
  if (error_count < INT64_MAX) ++error_count;
}

void report_defined_by(const char *name) {
  fputs("(Defined by \"", stderr);
  fputs(name, stderr);
  fputs("\")\n", stderr);
}

static const char HELP_TEXT[] =
    "The following options are valid:\n"
    "  -C\t\t\tWrite source file comments to output\n"
    "  -Dsymbol=value\tDefine a symbol with the given (optional) value\n"
    "  -Idirectory\t\tAdd a directory to the #include search list\n"
    "  -N\t\t\tDon't predefine target-specific names\n"
    "  -Stext\t\tSpecify sizes for #if sizeof\n"
    "  -Usymbol\t\tUndefine symbol\n";

void report_help() {
  fputs(HELP_TEXT, stderr);
}

void report_system_error(const char *prefix) {
  ++report_count;
  perror(prefix);
}

void report_file_problem(const char *name, const char *text) {
  fprintf(stderr, "%s: %s\n", name, text);
}

void report_error_summary() {
  if (error_count == 0) return;
  fprintf(stderr, error_count == 1 ? "%lld error in preprocessor\n" : "%lld errors in preprocessor\n",
          (long long)error_count);
}

void error_str(const char *format, const char *arg) {
  report_message("SError", format, arg, 0);
  count_error();
}

void error_int(const char *format, int arg) {
  report_message("IError", format, nullptr, (int16_t)arg);
  count_error();
}

void fatal_error(const char *format, const char *arg) {
  report_message("SFatal error", format, arg, 0);
  exit(1);
}

void warning_str(const char *format, const char *arg) {
  report_message("SWarning", format, arg, 0);
}

void warning_int(const char *format, int arg) {
  report_message("IWarning", format, nullptr, (int16_t)arg);
}
