// Remembered includes: the file that each search found, and for a header
// whose reading was seen to do nothing while its guard was defined, that
// guard, so that a later #include of it while the guard is defined is
// answered without touching the file system.
//
// Whether a header may be skipped is learnt by watching one real reading
// of it, never by reading its text some other way. The reader, the
// dispatcher, the source stack, the output and the diagnostics tell the
// watch what happens (note_control_line, note_directive, note_guard_test,
// note_file_end, and the count of what was written); the watch accepts a
// reading only when all of it is one #ifndef group whose guard was
// defined, everything inside was skipped, nothing after the group did
// anything, and the reading wrote nothing, reported nothing and changed no
// macro. Such a reading depends on nothing but the guard, the conditionals
// open and the file's text: read again under the same guard and depth it
// would do exactly the same, which a skip replays (the line ends it owed,
// and the line marker due after any included file).

#include "input/input.h"
#include "directives/directives.h"
#include "driver/driver.h"

#if TOLM_SHORTCUTS

#include <cstdlib>
#include <cstring>

struct IncludeMemo {
  IncludeMemo *next;      // next entry of the same chain
  uint32_t hash;          // hash of the name and the form
  bool quoted;            // the quoted form, which depends on the includer's directory
  size_t name_len;        // bytes of name
  size_t dir_len;         // bytes of dir
  char *name;             // the name searched for
  char *dir;              // the includer's directory (quoted form only)
  char *path;             // the path under which the search opened the file
  char *guard;            // the guard's name, once a watched reading was accepted; else null
  int nesting;            // most conditionals that reading had open at once, the guard's own included
  int owed;               // line ends an #include of it owes, its own and the header's
  uint64_t seen_version;  // symbol table version when guard_defined was found
  bool guard_defined;     // whether the guard was defined then
  unsigned char *text;    // until the memo learns: the file's text, when kept; else null
  size_t text_len;        // bytes of text
};

// The text of a small header is kept from its first reading until a
// reading of it has been watched, so that the watched reading, usually the
// second, needs no file system. All texts kept at once take at most this.
constexpr size_t KEPT_TEXT_MAX = 64 * 1024;
static size_t kept_text_bytes = 0;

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
// The watch over one reading of a header.
// ---------------------------------------------------------------------------

enum WatchPhase : unsigned char {
  WATCH_NONE,    // nothing watched
  WATCH_BEFORE,  // the header is read; no control line of it carried out yet
  WATCH_GUARD,   // its first control line is an #ifndef, whose test comes next
  WATCH_INSIDE,  // the guard was defined: the group is being skipped
  WATCH_AFTER,   // the group's #endif has been read
  WATCH_ENDED    // the header ended; the includer's next control line decides
};

struct IncludeWatch {
  WatchPhase phase;
  IncludeMemo *memo;         // the memo that learns from the reading
  const InputSource *header; // the header being read (phases BEFORE to AFTER)
  uint64_t includer_serial;  // the file whose #include line pushed it
  int32_t includer_line;     // that line's number
  int pending;               // line ends owed when that line began
  long start_depth;          // conditionals open then
  int deepest;               // most of them opened by the reading at once
  uint64_t written;          // output bytes and reports made before the reading
  uint64_t version;          // the symbol table's version then
  char guard[IDENT_MAX + 1]; // the guard's name, once tested
  // Of the control line begun last, wherever it stands:
  int line_pending;          // the line ends owed before it
  int32_t line_number;       // its line number
};
static IncludeWatch watch;

// What can be seen from outside of a reading: bytes written to the output
// and reports made. The count only grows.
static uint64_t seen_from_outside() { return output_written() + reports_made(); }

static long if_depth() { return if_stack.top - if_stack.entries; }

static void stop_watch() { watch.phase = WATCH_NONE; }

// The header file (now current, nothing of it read yet) was pushed by an
// #include read from the file below it, in active text. Its reading is
// watched unless its memo has learnt already.
static void watch_reading(IncludeMemo *memo, const InputSource *file) {
  if (memo->guard) return;
  watch.phase = WATCH_BEFORE;
  watch.memo = memo;
  watch.header = file;
  watch.includer_serial = file->parent->serial;
  watch.includer_line = watch.line_number;
  watch.pending = watch.line_pending;
  watch.start_depth = if_depth();
  watch.deepest = 0;
  watch.written = seen_from_outside();
  watch.version = symbols.version;
}

// The header has ended and reading is back in the includer, which has
// begun another control line with pending line ends owed. The reading is
// accepted when that line is the one right after the #include, nothing was
// written or reported, no macro changed and the conditionals are as they
// were; the line ends owed from the #include line's start to here, less
// the includer's own newline, are what a skip owes.
static void close_watch(int pending) {
  watch.phase = WATCH_NONE;
  const InputSource *s = current_source;
  if (!s || !s->file || s->serial != watch.includer_serial) return;
  if (line_number != (int32_t)((uint32_t)watch.includer_line + 1)) return;
  if (seen_from_outside() != watch.written || symbols.version != watch.version) return;
  if (if_depth() != watch.start_depth || !if_active) return;
  IncludeMemo *memo = watch.memo;
  if (memo->text) {
    kept_text_bytes -= memo->text_len;
    free(memo->text);
    memo->text = nullptr;
  }
  memo->guard = copy_string(watch.guard);
  memo->nesting = watch.deepest;
  memo->owed = pending - watch.pending - 1;
  memo->seen_version = symbols.version - 1;
}

void note_control_line(int pending) {
  if (watch.phase == WATCH_ENDED) close_watch(pending);
  watch.line_pending = pending;
  watch.line_number = line_number;
}

void note_directive(int code) {
  if (watch.phase == WATCH_NONE || watch.phase == WATCH_ENDED) return;
  if (current_source != watch.header) return stop_watch();
  long depth = if_depth();
  switch (watch.phase) {
    case WATCH_BEFORE:
      // The first control line carried out must be the guard's #ifndef.
      if (code != D_IFNDEF || !if_active || depth != watch.start_depth) return stop_watch();
      watch.phase = WATCH_GUARD;
      return;
    case WATCH_INSIDE:
      if (code == D_IF || code == D_IFDEF || code == D_IFNDEF) {
        if (depth + 1 - watch.start_depth > watch.deepest) watch.deepest = (int)(depth + 1 - watch.start_depth);
      } else if (depth == watch.start_depth + 1) {
        // At the guard's own level #elif would be evaluated and #else taken.
        if (code == D_ELIF || code == D_ELSE) return stop_watch();
        if (code == D_ENDIF) watch.phase = WATCH_AFTER;
      }
      return;
    default:
      // A guard test that never came (no argument), or a control line
      // carried out after the group.
      return stop_watch();
  }
}

void note_guard_test(bool taken) {
  if (watch.phase != WATCH_GUARD) return;
  // Only a guard that is defined makes the reading skip the group.
  if (taken) return stop_watch();
  memcpy(watch.guard, ident.buffer, sizeof watch.guard);
  watch.deepest = 1;
  watch.phase = WATCH_INSIDE;
}

void note_file_end(const InputSource *s) {
  if (s != watch.header || watch.phase == WATCH_NONE || watch.phase == WATCH_ENDED) return;
  // The reading must end between lines or within a control line, not
  // inside a comment or literal that would go on in the includer.
  if (watch.phase != WATCH_AFTER || raw_mode) return stop_watch();
  watch.phase = WATCH_ENDED;
  watch.header = nullptr;
}

// ---------------------------------------------------------------------------
// The memo table.
// ---------------------------------------------------------------------------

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

int push_remembered(const IncludeMemo *memo) {
  if (memo->text && push_file_text(memo->path, memo->text, memo->text_len)) return 1;
  return open_and_push(memo->path);
}

int include_memo_skips(IncludeMemo *memo) {
  if (!memo->guard) return -1;
  // The guard is looked up again only when the symbol table has changed.
  if (memo->seen_version != symbols.version) {
    memo->seen_version = symbols.version;
    memo->guard_defined = lookup_symbol(memo->guard) != nullptr;
  }
  if (!memo->guard_defined) return -1;
  // Its conditionals must not reach the nesting limit here.
  if (if_depth() + memo->nesting > MAX_IF_DEPTH) return -1;
  return memo->owed;
}

IncludeMemo *remember_include(IncludeMemo *memo, const char *name, int quoted, const char *includer,
                              InputSource *file, bool watch) {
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
    memo->guard = nullptr;
    memo->nesting = memo->owed = 0;
    memo->seen_version = symbols.version - 1;
    memo->guard_defined = false;
    memo->text = nullptr;
    memo->text_len = 0;
    memo->next = memo_table[memo->hash % MEMO_CHAINS];
    memo_table[memo->hash % MEMO_CHAINS] = memo;
  }
  if (memo->guard || strcmp(memo->path, file->name) != 0) return memo;
  // A file read whole when it was opened (a small regular file) has its
  // whole text in its block now.
  size_t n = (size_t)(file->block_end - file->block_pos);
  if (!memo->text && file->at_eof && n > 0 && !input_read_failed && kept_text_bytes + n <= KEPT_TEXT_MAX) {
    memo->text = (unsigned char *)alloc_or_die(n);
    memcpy(memo->text, file->block_pos, n);
    memo->text_len = n;
    kept_text_bytes += n;
  }
  if (watch) watch_reading(memo, file);
  return memo;
}

#endif
