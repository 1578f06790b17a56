// Input source stack: the records of files and pushed texts that the reader
// takes characters from, and the allocation routines of the whole program.

#include "input/input.h"
#include "driver/driver.h"
#include "macros/macros.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

void *alloc_or_die(size_t size) {
  void *p = malloc(size ? size : 1);
  if (!p) fatal_error("Out of memory", nullptr);
  return p;
}

char *copy_string(const char *s) {
  size_t n = strlen(s) + 1;
  char *p = (char *)alloc_or_die(n);
  memcpy(p, s, n);
  return p;
}

// Released records of text sources of POOLED_TEXT_SIZE bytes, kept for the
// next expansion; linked through parent. A released record still holds what
// every text source starts with (no file, no #line name, no slack, its text
// at the start of its area), so that only the fields that differ from one
// use to the next are set again.
static InputSource *free_texts = nullptr;

// Returns a record whose text area holds at least size bytes, set up as a
// text source without a name. The record and its text area share one
// block. SOURCE_SLACK bytes stand before the text area, so that a file
// source can step back over the last characters of the previous line piece
// after a refill, and PAD_BLOCK bytes after it. Text areas of up to
// POOLED_TEXT_SIZE bytes all get that size, so that their records can be
// used again.
static InputSource *new_record(size_t size);
static InputSource *take_record(size_t size) {
  if (size <= POOLED_TEXT_SIZE && free_texts) {
    InputSource *s = free_texts;
    free_texts = s->parent;
    return s;
  }
  return new_record(size);
}

// take_record when no released record serves: kept out of line, so that
// taking a released one stays short.
[[gnu::noinline]] static InputSource *new_record(size_t size) {
  bool pooled = size <= POOLED_TEXT_SIZE;
  size_t text_size = pooled ? POOLED_TEXT_SIZE : size;
  InputSource *s = (InputSource *)alloc_or_die(sizeof(InputSource) + SOURCE_SLACK + text_size + PAD_BLOCK);
  s->pooled = pooled;
  s->text = s->area = (unsigned char *)(s + 1) + SOURCE_SLACK;
  // Scans may look a few bytes past a text's terminating zero, into what
  // the area held before or into the padding, and must find bytes that
  // were written: a pooled text area, and the place where a file's line
  // pieces are copied, hold zeros from the start. A file block gets zeros
  // after the bytes read into it.
  memset(s->area, 0, text_size < (size_t)LINE_PIECE_SIZE ? text_size : (size_t)LINE_PIECE_SIZE);
  memset(s->area + text_size, 0, PAD_BLOCK);
  s->sentinel = nullptr;
  s->file = nullptr;
  s->line_name = nullptr;
  s->slack = 0;
  s->dir_len = -1;
  s->block_pos = s->block_end = nullptr;
  s->block_size = 0;
  s->at_eof = false;
  s->block_special = false;
  return s;
}

// Makes s, whose name is set, the current source with an empty text; saves
// line_number in the old top and restarts it at 1.
static void push_record(InputSource *s) {
  InputSource *top = current_source;
  s->parent = top;
  s->level = expand_depth;
  // Text read from the new source stands where the old top stands.
  s->include_level = top ? top->include_level : 0;
  s->saved_line = 0;
  reader_enter_source(s);
}

// A name that fits is kept in the record itself; the empty name of pushed
// text needs no measuring.
InputSource *new_source(size_t size, const char *name) {
  flush_pushback();
  InputSource *s = take_record(size);
  size_t name_len = name[0] ? strlen(name) : 0;
  if (name_len < sizeof s->name_space) {
    memcpy(s->name_space, name, name_len + 1);
    s->name = s->name_space;
  } else {
    s->name = copy_string(name);
  }
  push_record(s);
  return s;
}

static_assert(sizeof(InputSource::name_space) == MACRO_NAME_ROOM, "a macro's name storage fills name_space");

// The name storage of a macro holds at least MACRO_NAME_ROOM bytes, zero
// after the name, so that a short name is copied as one block; a longer one
// has no zero byte within the block.
InputSource *new_macro_source(const MacroDef *macro) {
  flush_pushback();
  InputSource *s = take_record(EXPANSION_SIZE);
  memcpy(s->name_space, macro->name, sizeof s->name_space);
  if (s->name_space[sizeof s->name_space - 1] == '\0') {
    s->name = s->name_space;
  } else {
    s->name = copy_string(macro->name);
  }
  push_record(s);
  return s;
}

// Pushes an open stream as a file source and asks for a line marker. A
// regular file of at most SMALL_FILE_MAX bytes is read whole at once, so
// that a small header costs one read; when text is given, it holds the
// file's bytes, which are copied instead.
static void push_file(FILE *stream, const char *name, const struct stat *st, const unsigned char *text = nullptr) {
  size_t whole = 0;
  bool read_whole = st && S_ISREG(st->st_mode) && st->st_size <= (off_t)SMALL_FILE_MAX;
  if (read_whole) whole = (size_t)st->st_size;
  // A file read whole is never read again, so its block needs no more room
  // than its text; a small header then takes a small record.
  size_t block = read_whole ? whole : FILE_BLOCK_SIZE;
  // One byte after the block ends the last piece read in place.
  InputSource *s = new_source(LINE_PIECE_SIZE + block + 1, name);
  s->text[0] = 0;
  s->file = stream;
  static uint64_t files_pushed = 0;
  s->serial = ++files_pushed;
  // The source does its own buffering in its block.
  setvbuf(stream, nullptr, _IONBF, 0);
  s->block_pos = s->block_end = s->text + LINE_PIECE_SIZE;
  s->block_size = block;
  s->at_eof = false;
  if (read_whole) {
    if (whole > 0) {
      size_t n = text ? (memcpy(s->block_pos, text, whole), whole) : fread(s->block_pos, 1, whole, stream);
      s->block_end += n;
      if (n < whole) note_short_read(s);
    }
    end_block(s);
    note_block_bytes(s);
    s->at_eof = true;
  }
  s->level = 0;
  line_marker_wanted = 1;
}

// block_end stands at most at the byte after the block, which the area
// has room for, so the zeros end within the padding that follows it.
void end_block(InputSource *s) { memset(s->block_end, 0, PAD_BLOCK); }

void note_block_bytes(InputSource *s) {
  size_t n = (size_t)(s->block_end - s->block_pos);
  s->block_special = memchr(s->block_pos, 0, n) != nullptr || memchr(s->block_pos, '\r', n) != nullptr;
}

void push_first_file(FILE *stream, const char *name) {
  struct stat st;
  push_file(stream, name, fstat(fileno(stream), &st) == 0 ? &st : nullptr);
}

int is_directory(FILE *f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory opens as a stream on some systems but has no text to read, so
// it counts as a file that cannot be opened.
int open_and_push(const char *path) {
  FILE *f = fopen(path, "r");
  if (!f) return 0;
  struct stat st;
  bool known = fstat(fileno(f), &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    fclose(f);
    errno = EISDIR;
    return 0;
  }
  // Reading the output would feed the run its own output.
  if (known && is_output_file(&st)) {
    fclose(f);
    fatal_error("Include file \"%s\" is the output file", path);
  }
  push_file(f, path, known ? &st : nullptr);
  return 1;
}

#if TOLM_SHORTCUTS
int push_file_text(const char *path, const unsigned char *text, size_t n) {
  FILE *f = n > 0 ? fmemopen((void *)text, n, "r") : nullptr;
  if (!f) return 0;
  struct stat st = {};
  st.st_mode = S_IFREG;
  st.st_size = (off_t)n;
  push_file(f, path, &st, text);
  return 1;
}
#endif

// The name of the primary file once it has ended: the look-ahead of the
// last token can release it before that token is expanded.
static char *ended_primary_name = nullptr;

InputSource *nearest_file_source() {
  InputSource *s = current_source;
  while (s && !s->file) s = s->parent;
  return s;
}

const char *current_file_name() {
  InputSource *s = nearest_file_source();
  return s ? shown_name(s) : ended_primary_name;
}

// pop_source for every source but a pooled text source that holds nothing
// of its own outside its record: kept out of line, so that the common case
// needs no frame.
[[gnu::noinline]] static void pop_other_source() {
  InputSource *s = current_source;
  reader_leave_source();
  if (s->file) {
    note_file_end(s);
    fclose(s->file);
    if (current_source) line_marker_wanted = 1;
    if (!nearest_file_source()) {
      free(ended_primary_name);
      ended_primary_name = copy_string(shown_name(s));
    }
  }
  if (s->name != s->name_space) free(s->name);
  if (s->line_name) {
    free(s->line_name);
    s->line_name = nullptr;
  }
  if (s->pooled) {
    s->parent = free_texts;
    free_texts = s;
  } else {
    free(s);
  }
}

void pop_source() {
  InputSource *s = current_source;
  if (s->file || !s->pooled || s->name != s->name_space || s->line_name) {
    pop_other_source();
    return;
  }
  reader_leave_source();
  s->parent = free_texts;
  free_texts = s;
}

// A read position other than reader_stop means that nothing waits on the
// reader's own pushback stack.
bool text_ends_above_source(const unsigned char *end) {
  InputSource *s = current_source;
  return end != reader_stop && s && !s->file && s->parent && s->pooled;
}
