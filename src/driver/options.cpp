// Command line: the option state and the reading of the options, which
// act on the symbol table and the size table as they are met.

#include "driver/driver.h"
#include "directives/directives.h"
#include "input/input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

Options options = {0, 0, 0, {}, options.include_dirs};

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
  define_object_like(name, eq ? eq + 1 : "1");
  free(name);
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

int option_letter(const char *arg) {
  if (arg[0] != '-' || arg[1] == '\0') return 0;
  int letter = (unsigned char)arg[1];
  if (letter >= 'a' && letter <= 'z') letter -= 'a' - 'A';
  return letter;
}

// Applies one option argument (it starts with '-' and has a letter).
static void apply_option(const char *arg) {
  const char *value = arg + 2;
  switch (option_letter(arg)) {
    case 'C':
      options.keep_comments = 1;
      break;
    case 'D':
      define_option(value);
      break;
    case 'E':
      options.no_error_status = 1;
      break;
    case 'I':
      if (options.include_dirs_end == options.include_dirs + MAX_INCLUDE_DIRS) fatal_error("Too many include directories", nullptr);
      *options.include_dirs_end++ = value;
      break;
    case 'N':
      break;  // counted before the symbols were predefined
    case 'S':
      sizes_option(arg);
      break;
    case 'U': {
      char name[IDENT_MAX + 1];
      snprintf(name, sizeof name, "%s", value);
      if (!define_symbol(name, SYMBOL_REMOVE)) warning_str("\"%s\" wasn't defined", value);
      break;
    }
    default:
      warning_str("Unknown option \"%s\"", arg);
      report_help();
      break;
  }
}

int parse_options(int argc, char **argv) {
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    if (option_letter(argv[i]))
      apply_option(argv[i]);
    else
      argv[1 + files++] = argv[i];
  }
  if (files > 2) error_str("Too many file arguments.  Usage: tolm [input [output]]", nullptr);
  return 1 + files;
}

// The output, when it is a regular file: a run that read it would read
// what it writes, and grow it without end.
static bool output_is_file = false;
static dev_t output_dev;
static ino_t output_ino;

void note_output_file(const struct stat *st) {
  output_is_file = true;
  output_dev = st->st_dev;
  output_ino = st->st_ino;
}

bool is_output_file(const struct stat *st) {
  return output_is_file && st->st_dev == output_dev && st->st_ino == output_ino;
}
