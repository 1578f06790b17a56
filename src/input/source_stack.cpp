// Input source stack: the records of files and pushed texts that the reader
// takes characters from, and the allocation routines of the whole program.

#include "input/input.h"
#include "driver/driver.h"
#include "macros/macros.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

InputSource *current_source = nullptr;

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

// The record and its text area share one block. SOURCE_SLACK bytes stand
// before the text area, so that a file source can step back over the last
// characters of the previous line piece after a refill.
InputSource *new_source(size_t size, const char *name) {
  flush_pushback();
  InputSource *s = (InputSource *)alloc_or_die(sizeof(InputSource) + SOURCE_SLACK + size);
  s->text = (unsigned char *)(s + 1) + SOURCE_SLACK;
  s->file = nullptr;
  s->parent = current_source;
  s->name = copy_string(name);
  s->line_name = nullptr;
  s->level = expand_depth;
  s->slack = 0;
  // Text read from the new source stands where the old top stands.
  s->include_level = current_source ? current_source->include_level : 0;
  s->block_pos = s->block_end = nullptr;
  s->read_pos = s->text;
  s->text[0] = 0;
  s->saved_line = 0;
  if (current_source) current_source->saved_line = line_number;
  current_source = s;
  line_number = 1;
  return s;
}

// Pushes an open stream as a file source and asks for a line marker.
static void push_file(FILE *stream, const char *name) {
  InputSource *s = new_source(LINE_PIECE_SIZE + FILE_BLOCK_SIZE, name);
  s->text[0] = 0;
  s->file = stream;
  // The source does its own buffering in its block.
  setvbuf(stream, nullptr, _IONBF, 0);
  s->block_pos = s->block_end = s->text + LINE_PIECE_SIZE;
  s->level = 0;
  line_number = 1;
  line_marker_wanted = 1;
}

void push_first_file(FILE *stream, const char *name) {
  push_file(stream, name);
}

// A directory opens as a stream on some systems but has no text to read, so
// it counts as a file that cannot be opened.
FILE *open_text_file(const char *path) {
  FILE *f = fopen(path, "r");
  if (f && is_directory(f)) {
    fclose(f);
    errno = EISDIR;
    return nullptr;
  }
  return f;
}

int is_directory(FILE *f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

int open_and_push(const char *path) {
  FILE *f = open_text_file(path);
  if (!f) return 0;
  push_file(f, path);
  return 1;
}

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

void pop_source() {
  InputSource *s = current_source;
  if (s->file) {
    fclose(s->file);
    current_source = s->parent;
    if (current_source) line_marker_wanted = 1;
    if (!nearest_file_source()) {
      free(ended_primary_name);
      ended_primary_name = copy_string(shown_name(s));
    }
  } else {
    current_source = s->parent;
  }
  free(s->name);
  free(s->line_name);
  free(s);
  if (current_source) line_number = current_source->saved_line;
}
