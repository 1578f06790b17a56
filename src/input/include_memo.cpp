// Remembered includes: the file that each search found, and for a header
// whose whole text is one #ifndef group, the guard's name, so that an
// #include of it while the guard is defined is answered without touching
// the file system: reading it again would write, report and change nothing.

#include "input/input.h"
#include "directives/directives.h"
#include "driver/driver.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

struct IncludeMemo {
  IncludeMemo *next;      // next entry of the same chain
  uint32_t hash;          // hash of the name and the form
  bool quoted;            // the quoted form, which depends on the includer's directory
  size_t name_len;        // bytes of name
  size_t dir_len;         // bytes of dir
  char *name;             // the name searched for
  char *dir;              // the includer's directory (quoted form only)
  char *path;             // the path under which the search opened the file
  bool analysed;          // the fields below are known
  char *guard;            // the guard's name, or null when the file must be read
  int nesting;            // conditionals its reading opens at once, the guard's own included
  int lines;              // line ends its reading counts
  uint64_t seen_version;  // symbol table version when guard_defined was found
  bool guard_defined;     // whether the guard was defined then
};

constexpr int MEMO_CHAINS = 256;
static IncludeMemo *memo_table[MEMO_CHAINS];

uint32_t include_name_hash(const char *name, size_t n, int quoted) {
  uint32_t h = quoted ? 2166136261u : 84696351u;
  for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)name[i]) * 16777619u;
  return h;
}

static bool same_bytes(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Length of the part of includer that the search depends on: its
// directory for the quoted form, nothing for the angle form.
static size_t dir_part(const char *includer, int quoted) { return quoted ? directory_length(includer) : 0; }

// ---------------------------------------------------------------------------
// The guard of a header, found from its text alone. The text is read as the
// reader would read it in a false group: comments removed, backslash-newline
// joined. Anything that such a reading could write, report or leave behind
// makes the file one that is always read.
// ---------------------------------------------------------------------------

static constexpr int GIVE_UP = -1;

struct GuardScan {
  const unsigned char *p, *end;
  int lines;     // line ends delivered so far
  bool outside;  // comments read now would be written with -C
};

// The next character the reader would deliver, END_OF_INPUT at the end of
// the text, or GIVE_UP where the reading is not one this check follows.
static int scan_char(GuardScan &g) {
  for (;;) {
    if (g.p == g.end) return END_OF_INPUT;
    int c = *g.p++;
    switch (c) {
      case '\n':
        ++g.lines;
        return c;
      case '\f':
      case '\v':
        return ' ';
      case '\\':
        if (g.p == g.end) return c;
        if (*g.p == '\n') {
          ++g.p;
          continue;
        }
        // A comment right after a backslash could join the line too.
        if (*g.p == '/') return GIVE_UP;
        return c;
      case '/': {
        if (g.p == g.end || *g.p != '*') return c;
        if (g.outside && options.keep_comments) return GIVE_UP;
        const unsigned char *close = g.p + 1;
        for (;;) {
          close = (const unsigned char *)memchr(close, '*', (size_t)(g.end - close));
          if (!close || close + 1 >= g.end) return GIVE_UP;  // the comment never ends
          if (close[1] == '/') break;
          ++close;
        }
        g.p = close + 2;
        return ' ';
      }
      default:
        return c;
    }
  }
}

static int skip_scan_blanks(GuardScan &g, int c) {
  while (c >= 0 && CharClass[c] == CC_BLANK) c = scan_char(g);
  return c;
}

// Bytes that scan_char delivers as they stand and that the rest of a line
// only passes over.
static constexpr struct PlainScanTable {
  bool v[256];
  constexpr PlainScanTable() : v() {
    for (int c = 0; c < 256; ++c) v[c] = c != '\n' && c != '\f' && c != '\v' && c != '\\' && c != '/';
  }
} plain_scan;

// Reads the rest of a line whose character c has been read; 1 when it ends
// with a line end.
static int scan_rest_of_line(GuardScan &g, int c) {
  while (c != '\n') {
    if (c == END_OF_INPUT || c == GIVE_UP) return 0;
    while (g.p != g.end && plain_scan.v[*g.p]) ++g.p;
    c = scan_char(g);
  }
  return 1;
}

// Reads the word starting with c into word (cut as identifiers are) and
// returns the character after it.
static int scan_word(GuardScan &g, int c, char *word) {
  int n = 0;
  while (c >= 0 && (CharClass[c] == CC_LETTER || CharClass[c] == CC_DIGIT)) {
    if (n < IDENT_MAX) word[n++] = (char)c;
    c = scan_char(g);
  }
  word[n] = '\0';
  return c;
}

static bool is_word(const char *word, std::initializer_list<const char *> names) {
  for (const char *n : names)
    if (strcmp(word, n) == 0) return true;
  return false;
}

// Finds the guard of the text [p, end): returns 1 and fills memo's guard,
// nesting and lines, or 0 when the file must always be read.
static int find_guard(const unsigned char *p, const unsigned char *end, IncludeMemo *memo) {
  size_t n = (size_t)(end - p);
  // Bytes that the reader drops or turns into something else.
  if (memchr(p, 0, n) || memchr(p, '\r', n) || memchr(p, NO_EXPAND_MARK, n)) return 0;
  GuardScan g{p, end, 0, true};
  enum { BEFORE, INSIDE, AFTER } phase = BEFORE;
  int depth = 0, deepest = 0;                 // conditionals open inside the guard
  bool else_seen[MAX_IF_DEPTH + 1] = {};
  char word[IDENT_MAX + 1], guard[IDENT_MAX + 1];
  for (;;) {
    g.outside = phase != INSIDE;
    int c = skip_scan_blanks(g, scan_char(g));
    if (c == END_OF_INPUT) break;
    if (c == GIVE_UP) return 0;
    if (c == '\n') continue;
    if (c != '#') {
      // Text outside the group would be written.
      if (phase != INSIDE || !scan_rest_of_line(g, c)) return 0;
      continue;
    }
    g.outside = false;
    c = skip_scan_blanks(g, scan_char(g));
    if (c == '\n') continue;  // a line holding only '#'
    if (c < 0 || c == END_OF_INPUT || phase == AFTER) return 0;
    if (CharClass[c] == CC_DIGIT) {
      if (phase != INSIDE || !scan_rest_of_line(g, c)) return 0;
      continue;
    }
    if (CharClass[c] != CC_LETTER) return 0;
    c = scan_word(g, c, word);
    if (phase == BEFORE) {
      if (strcmp(word, "ifndef") != 0) return 0;
      c = skip_scan_blanks(g, c);
      if (c < 0 || CharClass[c] != CC_LETTER) return 0;
      c = skip_scan_blanks(g, scan_word(g, c, guard));
      if (c != '\n') return 0;
      phase = INSIDE;
      continue;
    }
    if (is_word(word, {"if", "ifdef", "ifndef"})) {
      if (++depth + 1 > MAX_IF_DEPTH) return 0;
      if (depth > deepest) deepest = depth;
      else_seen[depth] = false;
    } else if (is_word(word, {"define", "undef", "include", "line", "pragma", "assert"})) {
    } else if (strcmp(word, "elif") == 0) {
      // At the guard's own level #elif and #else would be taken.
      if (depth == 0 || else_seen[depth]) return 0;
    } else if (strcmp(word, "else") == 0) {
      if (depth == 0 || else_seen[depth]) return 0;
      else_seen[depth] = true;
      if (skip_scan_blanks(g, c) != '\n') return 0;  // text after it draws a warning
      continue;
    } else if (strcmp(word, "endif") == 0) {
      if (depth-- == 0) phase = AFTER;
      if (skip_scan_blanks(g, c) != '\n') return 0;  // text after it draws a warning
      continue;
    } else {
      return 0;
    }
    if (!scan_rest_of_line(g, c)) return 0;
  }
  if (phase != AFTER) return 0;
  memo->guard = copy_string(guard);
  memo->nesting = deepest + 1;
  memo->lines = g.lines;
  return 1;
}

IncludeMemo *find_include_memo(const char *name, int quoted, const char *includer) {
  size_t name_len = strlen(name);
  return find_include_memo_n(name, name_len, include_name_hash(name, name_len, quoted), quoted, includer,
                             dir_part(includer, quoted));
}

IncludeMemo *find_include_memo_n(const char *name, size_t name_len, uint32_t hash, int quoted, const char *dir,
                                 size_t dir_len) {
  if (!quoted) dir_len = 0;
  for (IncludeMemo *m = memo_table[hash % MEMO_CHAINS]; m; m = m->next)
    if (m->hash == hash && m->quoted == (quoted != 0) && m->name_len == name_len && m->dir_len == dir_len &&
        same_bytes(m->name, name, name_len) && same_bytes(m->dir, dir, dir_len))
      return m;
  return nullptr;
}

const char *include_memo_path(const IncludeMemo *memo) { return memo->path; }

int include_memo_skips(IncludeMemo *memo) {
  if (!memo->guard) return -1;
  // The guard is looked up again only when the symbol table has changed.
  if (memo->seen_version != symbols.version) {
    memo->seen_version = symbols.version;
    memo->guard_defined = lookup_symbol(memo->guard) != nullptr;
  }
  if (!memo->guard_defined) return -1;
  // Its conditionals must not reach the nesting limit here.
  if ((if_stack.top - if_stack.entries) + memo->nesting > MAX_IF_DEPTH) return -1;
  return memo->lines;
}

IncludeMemo *remember_include(IncludeMemo *memo, const char *name, int quoted, const char *includer,
                              InputSource *file) {
  if (!memo) {
    size_t name_len = strlen(name), dir_len = dir_part(includer, quoted);
    memo = (IncludeMemo *)alloc_or_die(sizeof(IncludeMemo) + name_len + dir_len + 2);
    memo->hash = include_name_hash(name, name_len, quoted);
    memo->quoted = quoted != 0;
    memo->name_len = name_len;
    memo->dir_len = dir_len;
    memo->name = (char *)(memo + 1);
    memcpy(memo->name, name, name_len + 1);
    memo->dir = memo->name + name_len + 1;
    memcpy(memo->dir, includer, dir_len);
    memo->dir[dir_len] = '\0';
    memo->path = copy_string(file->name);
    memo->analysed = false;
    memo->guard = nullptr;
    memo->nesting = memo->lines = 0;
    memo->seen_version = symbols.version - 1;
    memo->guard_defined = false;
    memo->next = memo_table[memo->hash % MEMO_CHAINS];
    memo_table[memo->hash % MEMO_CHAINS] = memo;
  }
  // Only a file read whole at its opening has all its text at hand now.
  if (!memo->analysed && strcmp(memo->path, file->name) == 0) {
    memo->analysed = true;
    if (file->at_eof) find_guard(file->block_pos, file->block_end, memo);
  }
  return memo;
}
