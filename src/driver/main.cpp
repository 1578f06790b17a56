// Program entry: predefines the symbols, applies the options, opens the
// output and the input, runs the main loop and ends with the exit status.

#include "driver/driver.h"
#include "directives/directives.h"
#include "input/input.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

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

// Opens the input (standard input for "-") and returns its primary name.
// A directory, also one given as standard input, has no text to read.
static const char *open_input(const char *name) {
  bool is_stdin = strcmp(name, "-") == 0;
  if (!is_stdin && !freopen(name, "r", stdin)) cannot_open("Can't open input file \"%s\"", name);
  if (is_directory(stdin)) {
    errno = EISDIR;
    cannot_open("Can't open input file \"%s\"", name);
  }
  return is_stdin ? "" : name;
}

int main(int argc, char **argv) {
  // Diagnostics go out a line at a time rather than a character at a time.
  static char err_buffer[4096];
  setvbuf(stderr, err_buffer, _IOLBF, sizeof err_buffer);
  for (int i = 1; i < argc; ++i)
    if (is_option(argv[i]) && (argv[i][1] == 'N' || argv[i][1] == 'n')) ++no_predefine_count;
  predefine_symbols();

  int n = parse_options(argc, argv);
  if (n > 3) exit(1);
  const char *input = n >= 2 ? argv[1] : "-";
  // An input that is missing now must not be found once the output is
  // created: the two may be one name.
  struct stat st;
  bool input_missing = strcmp(input, "-") != 0 && stat(input, &st) != 0 && errno == ENOENT;
  if (n == 3) open_output(argv[2], input);
  if (input_missing) {
    errno = ENOENT;
    cannot_open("Can't open input file \"%s\"", input);
  }
  const char *primary = open_input(input);

  // The output has a buffer of its own, written out at the end and by the
  // exit of a fatal error.
  setvbuf(stdout, nullptr, _IONBF, 0);
  atexit(flush_output);
  push_first_file(stdin, primary);
  process_input();

  if (if_top != IfStack) error_int("Inside #ifdef block at end of input, depth = %d", (int)(if_top - IfStack));
  // A lost write must not look like success, whatever -E says.
  flush_output();
  bool write_failed = (ferror(stdout) | fclose(stdout)) != 0;
  if (write_failed) perror("tolm: output");
  if (error_count > 0)
    fprintf(stderr, error_count == 1 ? "%d error in preprocessor\n" : "%d errors in preprocessor\n", (int)error_count);
  exit(write_failed || (error_count > 0 && !no_error_status) ? 1 : 0);
}
