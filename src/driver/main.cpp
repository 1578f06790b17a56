// Program entry: predefines the symbols, applies the options, opens the
// output and the input, runs the main loop and ends with the exit status.

#include "driver/driver.h"
#include "directives/directives.h"
#include "input/input.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The output file while the input is not yet open. It is opened without
// truncating it, so that an input that cannot be opened leaves an existing
// file as it was; one made for the run is removed again.
static const char *pending_output = nullptr;  // its name, or null
static char *made_output = nullptr;           // the path of the file made for it, or null

// Reports a file that cannot be opened in the standard form and ends.
[[noreturn]] static void cannot_open(const char *format, const char *name) {
  report_system_error(name);
  error_str(format, name);
  if (made_output) unlink(made_output);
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

[[noreturn]] static void output_is_input(const char *name) {
  report_file_problem(name, "Output file is the input file");
  error_str("Can't open output file \"%s\"", name);
  if (made_output) unlink(made_output);
  exit(1);
}

static void open_output(const char *name, const char *input) {
  if (strcmp(name, "-") == 0) return;
  // The output loses its text once the input is open, so it must not be
  // the input.
  if (same_file(input, name)) output_is_input(name);
  // Made here if it does not exist yet, else opened as it is. A link to a
  // file that does not exist makes that file, whose path is then the one to
  // remove again.
  struct stat st;
  bool existed = stat(name, &st) == 0;
  int fd = open(name, O_WRONLY | O_CREAT, 0666);
  if (fd < 0) cannot_open("Can't open output file \"%s\"", name);
  if (!existed) {
    made_output = realpath(name, nullptr);
    if (!made_output) made_output = copy_string(name);
  }
  if (fd != STDOUT_FILENO) {
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  pending_output = name;
}

// The input is open: the output file loses its old text now. A file that
// cannot be cut would keep old text after the new, so it counts as an
// output that cannot be opened.
static void truncate_output() {
  if (!pending_output) return;
  const char *name = pending_output;
  pending_output = nullptr;
  free(made_output);
  made_output = nullptr;
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(STDOUT_FILENO, 0) != 0)
    cannot_open("Can't open output file \"%s\"", name);
}

// Takes note of the output when it is a regular file, however it was named
// (standard output may be one by redirection, also for appending), and
// refuses an input that is that file, before anything is written or cut.
static void check_output_against_input(const char *output_name) {
  struct stat out, in;
  if (fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) return;
  note_output_file(&out);
  if (fstat(STDIN_FILENO, &in) == 0 && is_output_file(&in)) output_is_input(output_name);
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
  start_diagnostics();
  for (int i = 1; i < argc; ++i)
    if (option_letter(argv[i]) == 'N') ++options.no_predefine_count;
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
  check_output_against_input(n == 3 ? argv[2] : "-");
  truncate_output();

  start_output();
  start_dependencies(primary);
  push_first_file(stdin, primary);
  process_input();

  if (if_stack.top != if_stack.entries) error_int("Inside #ifdef block at end of input, depth = %d", (int)(if_stack.top - if_stack.entries));
  // A lost write or a failed read must not look like success, whatever -E
  // says.
  bool write_failed = !finish_output();
  if (write_failed) report_system_error("tolm: output");
  bool dependencies_failed = !write_dependencies(primary);
  report_error_summary();
  exit(write_failed || input_read_failed || dependencies_failed || (error_count > 0 && !options.no_error_status) ? 1 : 0);
}
