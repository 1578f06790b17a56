// Program entry and command line: predefines the symbols, applies the
// options, opens the output and the input, runs the main loop and ends
// with the exit status.

#include "driver/driver.h"
#include "directives/directives.h"
#include "input/input.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

int16_t keep_comments = 0;
int16_t comments_to_output = 0;
int16_t no_error_status = 0;
int16_t no_predefine_count = 0;
const char *include_dirs[MAX_INCLUDE_DIRS];
const char **include_dirs_end = include_dirs;

static const char HELP_TEXT[] =
    "The following options are valid:\n"
    "  -C\t\t\tWrite source file comments to output\n"
    "  -Dsymbol=value\tDefine a symbol with the given (optional) value\n"
    "  -Idirectory\t\tAdd a directory to the #include search list\n"
    "  -N\t\t\tDon't predefine target-specific names\n"
    "  -Stext\t\tSpecify sizes for #if sizeof\n"
    "  -Usymbol\t\tUndefine symbol\n";

// -Dname=text, -Dname (text "1"): an object-like macro with the text
// stored verbatim.
static void define_option(const char *value) {
  const char *eq = strchr(value, '=');
  size_t name_len = eq ? (size_t)(eq - value) : strlen(value);
  // Only the first IDENT_MAX characters of a name count, as in the input.
  if (name_len > IDENT_MAX) name_len = IDENT_MAX;
  char *name = (char *)alloc_or_die(name_len + 1);
  memcpy(name, value, name_len);
  name[name_len] = '\0';
  MacroDef *m = define_symbol(name, 0);
  free(name);
  m->text = copy_string(eq ? eq + 1 : "1");
  m->param_count = -1;
}

// -S: fills the size column of the first six rows, or with a leading '*'
// the pointer-size column of all seven, from the numbers in the text.
static void sizes_option(const char *arg) {
  const char *p = arg + 2;
  bool pointers = (*p == '*');
  if (pointers) ++p;
  int rows = pointers ? SIZEOF_ROWS : SIZEOF_ROWS - 1;
  int row = 0;
  while (row < rows && *p) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    unsigned value = 0;
    while (*p >= '0' && *p <= '9') value = (uint16_t)(value * 10 + (unsigned)(*p++ - '0'));
    if (pointers)
      sizeof_sizes[row].ptr_size = (int16_t)value;
    else
      sizeof_sizes[row].size = (int16_t)value;
    ++row;
  }
  if (row < rows)
    warning_str("-S, too few values specified in %s", arg);
  else if (*p)
    warning_str("-S, too many values, \"%s\" unused", p);
}

// Applies one option argument (it starts with '-' and has a letter).
static void apply_option(const char *arg) {
  int letter = (unsigned char)arg[1];
  if (letter >= 'a' && letter <= 'z') letter -= 'a' - 'A';
  const char *value = arg + 2;
  switch (letter) {
    case 'C':
      keep_comments = 1;
      comments_to_output = 1;
      break;
    case 'D':
      define_option(value);
      break;
    case 'E':
      no_error_status = 1;
      break;
    case 'I':
      if (include_dirs_end == include_dirs + MAX_INCLUDE_DIRS) fatal_error("Too many include directories", nullptr);
      *include_dirs_end++ = value;
      break;
    case 'N':
      break;  // counted before the symbols were predefined
    case 'S':
      sizes_option(arg);
      break;
    case 'U': {
      char name[IDENT_MAX + 1];
      snprintf(name, sizeof name, "%s", value);
      if (!define_symbol(name, 1)) warning_str("\"%s\" wasn't defined", value);
      break;
    }
    default:
      warning_str("Unknown option \"%s\"", arg);
      fputs(HELP_TEXT, stderr);
      break;
  }
}

static bool is_option(const char *arg) {
  return arg[0] == '-' && arg[1] != '\0';
}

int parse_options(int argc, char **argv) {
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    if (is_option(argv[i]))
      apply_option(argv[i]);
    else
      argv[1 + files++] = argv[i];
  }
  if (files > 2) error_str("Too many file arguments.  Usage: tolm [input [output]]", nullptr);
  return 1 + files;
}

// Reports a file that cannot be opened in the standard form and ends.
[[noreturn]] static void cannot_open(const char *format, const char *name) {
  perror(name);
  error_str(format, name);
  exit(1);
}

// True when the output name refers to the very file that the input name
// (or standard input, for "-") reads.
static bool same_file(const char *input, const char *output) {
  struct stat in, out;
  if (stat(output, &out) != 0 || !S_ISREG(out.st_mode)) return false;
  int found = strcmp(input, "-") == 0 ? fstat(0, &in) : stat(input, &in);
  return found == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

static void open_output(const char *name, const char *input) {
  if (strcmp(name, "-") == 0) return;
  // Opening the output truncates it, so it must not be the input.
  if (same_file(input, name)) {
    fprintf(stderr, "%s: %s\n", name, "Output file is the input file");
    error_str("Can't open output file \"%s\"", name);
    exit(1);
  }
  if (!freopen(name, "w", stdout)) cannot_open("Can't open output file \"%s\"", name);
}

static const char *open_input(const char *name) {
  if (strcmp(name, "-") == 0) return "";
  if (!freopen(name, "r", stdin)) cannot_open("Can't open input file \"%s\"", name);
  if (is_directory(stdin)) {
    errno = EISDIR;
    cannot_open("Can't open input file \"%s\"", name);
  }
  return name;
}

int main(int argc, char **argv) {
  // Each report is written out whole when it is complete.
  static char err_buffer[4096];
  setvbuf(stderr, err_buffer, _IOFBF, sizeof err_buffer);
  for (int i = 1; i < argc; ++i)
    if (is_option(argv[i]) && (argv[i][1] == 'N' || argv[i][1] == 'n')) ++no_predefine_count;
  predefine_symbols();

  int n = parse_options(argc, argv);
  const char *primary = "";
  if (n > 3) exit(1);
  if (n == 3) open_output(argv[2], argv[1]);
  if (n >= 2) primary = open_input(argv[1]);

  static char out_buffer[1 << 16];
  setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  push_first_file(stdin, primary);
  process_input();

  if (if_top != IfStack) error_int("Inside #ifdef block at end of input, depth = %d", (int)(if_top - IfStack));
  if ((ferror(stdout) | fclose(stdout)) != 0) {
    // A lost write must not look like success.
    perror("tolm: output");
    exit(1);
  }
  if (error_count > 0) {
    fprintf(stderr, error_count == 1 ? "%d error in preprocessor\n" : "%d errors in preprocessor\n", (int)error_count);
    if (!no_error_status) exit(1);
  }
  exit(0);
}
