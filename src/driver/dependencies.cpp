// Dependency output: with DEPENDENCIES_OUTPUT set to "FILE" or "FILE
// TARGET", the run also appends to FILE a make rule whose prerequisites are
// the input and every file that an #include found, each once, in the order
// they were first found, in the layout the C compilers write for the same
// variable. The list is taken from the include search itself, so a header
// named only in a comment or a skipped group is not in it, and one that a
// later #include is answered for without reading it is in it from its
// first search.

#include "driver/driver.h"
#include "input/input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// One file of the rule. Files are told apart as the C compilers tell them
// apart, by the name searched for and where it was found: a name found in
// the includer's directory is a file of its own for each directory, one
// found in the -I directories one file whatever the includer, and a name
// that begins with '/' (or the input) one file by that name. So a file
// reached under two names, or by both forms from the same directory, is
// listed under each, as the compilers list it.
struct DependencyFile {
  DependencyFile *next_in_chain;
  uint32_t hash;
  size_t key_len;
  char *key;       // the kind, the directory and the name
  char *written;   // the name as the rule writes it, before quoting
};

constexpr int DEPENDENCY_CHAINS = 256;
static DependencyFile *dependency_chains[DEPENDENCY_CHAINS];
static DependencyFile **dependency_list = nullptr;  // the files in the order first found
static size_t dependency_count = 0, dependency_room = 0;

static char *dependency_file = nullptr;    // FILE, or null when the variable is unset
static char *dependency_target = nullptr;  // TARGET, or null for the default one

bool dependencies_wanted = false;

// The path without the leading "./" (and the slashes after it) that a rule
// does not need, as the compilers drop it.
static const char *without_dot_slash(const char *path) {
  while (path[0] == '.' && path[1] == '/') {
    path += 2;
    while (*path == '/') ++path;
  }
  return path;
}

// Adds the file of the given kind ('N' a name used as it stands, 'D' found
// in the directory dir, 'C' found in the -I directories) unless it is
// listed; written is its path.
static void add_dependency(char kind, const char *dir, size_t dir_len, const char *name, const char *written) {
  size_t name_len = strlen(name);
  size_t key_len = 2 + dir_len + name_len;
  char *key = (char *)alloc_or_die(key_len + 1);
  key[0] = kind;
  memcpy(key + 1, dir, dir_len);
  key[1 + dir_len] = '\0';  // no directory or name holds a zero byte
  memcpy(key + 2 + dir_len, name, name_len + 1);
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < key_len; ++i) h = (h ^ (unsigned char)key[i]) * 16777619u;
  DependencyFile **chain = &dependency_chains[h % DEPENDENCY_CHAINS];
  for (DependencyFile *d = *chain; d; d = d->next_in_chain) {
    if (d->hash == h && d->key_len == key_len && memcmp(d->key, key, key_len) == 0) {
      free(key);
      return;
    }
  }
  DependencyFile *d = (DependencyFile *)alloc_or_die(sizeof *d);
  *d = {*chain, h, key_len, key, copy_string(without_dot_slash(written))};
  *chain = d;
  if (dependency_count == dependency_room) {
    size_t room = dependency_room ? 2 * dependency_room : 64;
    DependencyFile **list = (DependencyFile **)alloc_or_die(room * sizeof *list);
    if (dependency_count) memcpy(list, dependency_list, dependency_count * sizeof *list);
    free(dependency_list);
    dependency_list = list;
    dependency_room = room;
  }
  dependency_list[dependency_count++] = d;
}

// The length of the directory dir as the compilers spell it, written to
// out (room for dir_len bytes): an includer found in an -I directory that
// ends with '/' was opened under a path with the '/' that the search put
// after it, which the compilers do not put.
static size_t compilers_directory(const char *dir, size_t dir_len, char *out) {
  memcpy(out, dir, dir_len);
  for (const char **d = options.include_dirs; d < options.include_dirs_end; ++d) {
    size_t n = strlen(*d);
    if (n > 0 && (*d)[n - 1] == '/' && dir_len > n && dir[n] == '/' && memcmp(dir, *d, n) == 0) {
      memmove(out + n, out + n + 1, dir_len - n - 1);
      return dir_len - 1;
    }
  }
  return dir_len;
}

void note_dependency(const char *dir, size_t dir_len, const char *name, bool in_include_dirs) {
  if (name[0] == '/') return add_dependency('N', "", 0, name, name);
  char *spelt = nullptr;
  if (!in_include_dirs) {
    spelt = (char *)alloc_or_die(dir_len + 1);
    dir_len = compilers_directory(dir, dir_len, spelt);
    dir = spelt;
  }
  // The path as the compilers spell it: a directory that ends with '/'
  // gets no second one.
  bool slash = in_include_dirs && !(dir_len > 0 && dir[dir_len - 1] == '/');
  size_t name_len = strlen(name);
  char *path = (char *)alloc_or_die(dir_len + slash + name_len + 1);
  memcpy(path, dir, dir_len);
  if (slash) path[dir_len] = '/';
  memcpy(path + dir_len + slash, name, name_len + 1);
  add_dependency(in_include_dirs ? 'C' : 'D', in_include_dirs ? "" : dir, in_include_dirs ? 0 : dir_len, name, path);
  free(path);
  free(spelt);
}

void start_dependencies(const char *primary) {
  const char *value = getenv("DEPENDENCIES_OUTPUT");
  if (!value) return;
  // FILE ends at the first space; everything after that one space is the
  // target, as it stands.
  const char *space = strchr(value, ' ');
  size_t file_len = space ? (size_t)(space - value) : strlen(value);
  dependency_file = (char *)alloc_or_die(file_len + 1);
  memcpy(dependency_file, value, file_len);
  dependency_file[file_len] = '\0';
  if (space) dependency_target = copy_string(space + 1);
  dependencies_wanted = true;
  // Standard input is no file to depend on.
  if (*primary) add_dependency('N', "", 0, primary, primary);
}

// Appends name to out as make reads it: '$' doubled, a blank, '#' and the
// backslashes right before a blank escaped with a backslash. Returns the
// length written; out has room for three times the name.
static size_t make_quoted(const char *name, char *out) {
  size_t n = 0, backslashes = 0;
  for (const char *p = name; *p; ++p) {
    char c = *p;
    if (c == '$') {
      out[n++] = '$';
    } else if (c == ' ' || c == '\t') {
      for (; backslashes > 0; --backslashes) out[n++] = '\\';
      out[n++] = '\\';
    } else if (c == '#') {
      out[n++] = '\\';
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
    out[n++] = c;
  }
  out[n] = '\0';
  return n;
}

// The names of a rule are wrapped so that a line holds up to this many
// columns before its " \" (a name longer than that stands alone).
constexpr size_t RULE_COLUMNS = 72;

// The default target: the input's name without its directories, with the
// suffix from its last '.' replaced by ".o"; "-" for standard input.
static char *default_target(const char *primary) {
  if (!*primary) return copy_string("-");
  const char *base = strrchr(primary, '/');
  base = base ? base + 1 : primary;
  const char *dot = strrchr(base, '.');
  size_t stem = dot ? (size_t)(dot - base) : strlen(base);
  char *plain = (char *)alloc_or_die(stem + 3);
  memcpy(plain, base, stem);
  memcpy(plain + stem, ".o", 3);
  char *quoted = (char *)alloc_or_die(3 * (stem + 2) + 1);
  make_quoted(plain, quoted);
  free(plain);
  return quoted;
}

int write_dependencies(const char *primary) {
  if (!dependencies_wanted) return 1;
  FILE *f = fopen(dependency_file, "a");
  if (f) {
    char *target = dependency_target ? copy_string(dependency_target) : default_target(primary);
    fputs(target, f);
    fputc(':', f);
    size_t column = strlen(target) + 1;
    free(target);
    for (size_t i = 0; i < dependency_count; ++i) {
      const char *written = dependency_list[i]->written;
      char *quoted = (char *)alloc_or_die(3 * strlen(written) + 1);
      size_t len = make_quoted(written, quoted);
      if (column + len > RULE_COLUMNS) {
        fputs(" \\\n", f);
        column = 0;
      }
      fputc(' ', f);
      fputs(quoted, f);
      column += 1 + len;
      free(quoted);
    }
    fputc('\n', f);
    if ((ferror(f) | fclose(f)) == 0) return 1;
  }
  report_system_error(dependency_file);
  error_str("Can't write dependency file \"%s\"", dependency_file);
  return 0;
}
