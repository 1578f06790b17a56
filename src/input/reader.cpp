// Character reader and pushback: delivers the input one character at a time
// from the top of the source stack, with comments removed (or copied to the
// output), backslash-newline joined and lines counted.
//
// The reader's contract:
// - read_ptr is the read position of the current source while the inline
//   fast path may run. It points at reader_stop (a zero byte) instead when
//   the fast path must not run: no source is left, characters wait on the
//   pushback stack, or the character delivered last was an orphan (below).
//   While it points there, the current source's own read_pos holds its
//   position; otherwise read_pos of the current source is stale and
//   read_ptr counts. Every other source keeps its position in read_pos.
// - A step back (unread_char) after a character undoes exactly that
//   character: the position and the line count. One step back is allowed
//   after each character read, also across a refill of a file's line piece
//   (two bytes of the old piece are kept before the text area) and across
//   the release of a source by a look-ahead.
// - A character whose source a look-ahead released, or that a comment
//   stood after, no longer stands before the read position: it is an
//   orphan, and stepping back over it puts it on the reader's own pushback
//   stack, which read_char empties first.
// - At the end of a source the reader releases it and goes on with the
//   source below, one character late: the source is released when the
//   character after its last one is fetched, so stepping back over its last
//   character stays within it.
// - After END_OF_INPUT every further read returns END_OF_INPUT again, and a
//   step back over END_OF_INPUT does nothing.
//
// The reader's record (Reader, in input.h) is written here and by the
// inline code of input.h only. Other files move the read position through
// the operations below; each does exactly what the read_char calls it
// stands for would do, and each checks its contract with assert:
// - reader_take_run(end): every byte from read_ptr to end is one that
//   read_char delivers as it stands (is_plain_char): no zero byte (a text
//   area's end, which releases a source or fetches a piece), no newline
//   (counted), no no-expand mark (dropped from a file), and no '/', '\',
//   form feed or vertical tab (comments, joins, blank conversions). end
//   lies in the current text area.
// - reader_take_tokens(end): the same, but literals taken whole may hold
//   '/', form feed and vertical tab, which read_char delivers as they stand
//   in raw mode: between two equal quotes there is no zero byte, newline,
//   backslash, no-expand mark or other quote.
// - reader_take_raw_run(end): only while raw_mode is set; no zero byte,
//   newline or no-expand mark in the run.
// - reader_take_plain(): one plain character at read_ptr.
// - reader_take_line_end(): the newline at read_ptr, counted.
// - reader_step_back_plain(): read_ptr stands right after a plain
//   character of the current source's text area that was read last.
// - reader_release_ended_text(): read_ptr is at the terminating zero of a
//   pooled text source with a source below it and nothing pushed back; the
//   caller steps back over nothing of it afterwards.
// - reader_set_line(n), reader_set_raw(on), reader_enter_source(s),
//   reader_leave_source(): the line count of #line, raw_mode, and the push
//   and release steps of the source stack, which is what saves and
//   restores read positions and counts.
// - reader_copy_comments(out): comments read from then on are copied
//   through out, or dropped when it is null; the reader knows nothing else
//   of the output.
// - reader_open_piece_end() and reader_take_lines(n, last, end): the
//   current source is a file whose piece is read in place; between the two
//   nothing is read, the bytes passed over hold no zero byte, and their
//   newlines are the n counted and the one left unread at end - 1.
// Text that a fast path reads straight from a text area may look up to
// PAD_BLOCK - 1 bytes past a terminating zero; what it finds there
// decides nothing.

#include "input/input.h"
#include "driver/driver.h"
#include "macros/macros.h"

#include <cstring>

const unsigned char reader_stop[PAD_BLOCK] = {0};
static unsigned char *const stop_pos = (unsigned char *)reader_stop;

unsigned char *reader_own::read_ptr = stop_pos;
Reader reader_own::state = {nullptr, 0, 0, END_OF_INPUT, 0, {}, {}, 0, nullptr, false};
// The record and the read position under short names.
static Reader &rd = reader_own::state;
static unsigned char *&pos = reader_own::read_ptr;

// READ_ORPHAN is added to last_read when the character returned last no
// longer stands just before the read position of the current source: its
// source was released by a look-ahead (a macro text ending in '/' or a
// backslash, the end of the input), or a comment stood between. Stepping
// back over such a character puts it on the reader's own stack, which
// read_char empties first.
constexpr int READ_ORPHAN = 0x100;

// True when the character delivered last is an orphan.
static bool last_was_orphan() { return pos == reader_stop && (rd.last_read & READ_ORPHAN); }

int last_char_level() {
  if (last_was_orphan()) return rd.orphan_level;
  return rd.current_source ? rd.current_source->level : 0;
}

// Stores the read position into the current source before another becomes
// current.
static void save_read_position() {
  if (rd.current_source && pos != reader_stop) rd.current_source->read_pos = pos;
}

void flush_pushback() {
  if (rd.pushed_count == 0) return;
  char text[PUSHBACK_MAX + 1];
  int n = 0;
  int16_t level = 0;
  while (rd.pushed_count > 0) {
    int c = rd.pushed[--rd.pushed_count];
    if (rd.pushed_level[rd.pushed_count] > level) level = rd.pushed_level[rd.pushed_count];
    // The line counts again in the text's own count, not in its source's.
    if (c == '\n') rd.line_number = line_plus(rd.line_number, 1);
    text[n++] = (char)c;
  }
  text[n] = '\0';
  rd.last_read = END_OF_INPUT;
  InputSource *s = new_source((size_t)n + 1, "");
  memcpy(s->text, text, (size_t)n + 1);
  s->level = level;
}

bool reader_text_exhausted() {
  InputSource *s = rd.current_source;
  if (!s || s->file) return false;
  return *(pos == reader_stop ? s->read_pos : pos) == END_OF_INPUT;
}

// c, marked as an orphan unless it stands just before the read position of
// the current source. An orphan stops the fast path until the next read.
static int mark_orphan(int c) {
  InputSource *s = rd.current_source;
  if (s && pos != reader_stop && pos > s->text - s->slack && pos[-1] == c) return c;
  save_read_position();
  pos = stop_pos;
  return c | READ_ORPHAN;
}

void note_short_read(InputSource *s) {
  if (ferror(s->file)) {
    // Standard input read as the primary file has no name of its own.
    report_system_error(s->name[0] ? s->name : "tolm: input");
    rd.read_failed = true;
    s->at_eof = true;
  } else if (feof(s->file)) {
    s->at_eof = true;
  }
}

// Reads the next block of a file source's file into its block. Returns 0
// at the end of the file or after a failed read, when the block is left as
// it was. A block cut short is the last: the file is not read again, so
// that on a terminal one end-of-file key ends the input.
static int read_block(InputSource *s) {
  if (s->at_eof) return 0;
  unsigned char *block = s->area + LINE_PIECE_SIZE;
  size_t n = fread(block, 1, s->block_size, s->file);
  if (n < s->block_size) note_short_read(s);
  if (n == 0) {
    s->at_eof = true;
    return 0;
  }
  s->block_pos = block;
  s->block_end = block + n;
  end_block(s);
  note_block_bytes(s);
  return 1;
}

// Makes the next line piece of a file source current: at most
// LINE_PIECE_SIZE - 1 characters, ending after a newline. Zero bytes are
// dropped, so that they can neither end a piece early nor lose a line end,
// and a carriage return before the newline is dropped too. A piece that
// stands whole in the file block is read where it stands, ended by a zero
// byte put in place of the byte after it for as long as it is current; any
// other piece is copied into the text area.
// The last bytes of the old piece (before terminator) are kept just before
// the new one, so that the characters read before the refill can still be
// stepped back over. s is the current source; read_ptr moves to the new
// piece. Returns 0, with the text untouched, at the end of the file.
static int refill_general(InputSource *s, unsigned char *terminator);

// The first newline among the n bytes at p in a file source's block, or
// null. With SSE2 it looks at 16 bytes at a time, reading up to 15 bytes
// past them, which the padding after the text area allows.
static inline unsigned char *find_newline(unsigned char *p, size_t n) {
#if TOLM_SSE2 && defined(__SSE2__)
  for (size_t i = 0; i < n; i += 16) {
    __m128i x = _mm_loadu_si128((const __m128i *)(p + i));
    if (unsigned bits = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')))) {
      size_t at = i + (size_t)__builtin_ctz(bits);
      return at < n ? p + at : nullptr;
    }
  }
  return nullptr;
#else
  return (unsigned char *)memchr(p, '\n', n);
#endif
}

// find_newline for the n bytes at the sentinel p, which holds a zero in
// place of the byte first, and puts that byte back. The first block is
// loaded before the byte is stored: a wide load of bytes just stored one by
// one would wait until the store is done.
static inline unsigned char *find_newline_at_sentinel(unsigned char *p, size_t n, unsigned char first) {
#if TOLM_SSE2 && defined(__SSE2__)
  __m128i x = _mm_loadu_si128((const __m128i *)p);
  *p = first;
  unsigned bits = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))) | (first == '\n');
  if (bits) {
    size_t at = (size_t)__builtin_ctz(bits);
    return at < n ? p + at : nullptr;
  }
  return n > 16 ? find_newline(p + 16, n - 16) : nullptr;
#else
  *p = first;
  return find_newline(p, n);
#endif
}

// The common case of refill: the piece ended by its sentinel in the block,
// and the next one, ending in a newline, stands right after it. The bytes
// before the new piece are the old piece's own, so nothing is copied.
// Returns 0, with nothing changed, when it is another case. A sentinel, when
// a piece has one, stands where the block is read on (block_pos).
static inline int refill_in_place(InputSource *s, unsigned char *terminator) {
  if (terminator != s->sentinel || terminator >= s->block_end || s->block_special)
    return 0;
  size_t avail = (size_t)(s->block_end - terminator);
  size_t limit = avail < LINE_PIECE_SIZE - 1 ? avail : LINE_PIECE_SIZE - 1;
  unsigned char *newline = find_newline_at_sentinel(terminator, limit, s->sentinel_byte);
  if (!newline) {
    *terminator = 0;
    return 0;
  }
  // The old piece stands in the block before its sentinel, so at least one
  // of its bytes is kept.
  ptrdiff_t kept = terminator - s->text;
  s->slack = (unsigned char)(kept < SOURCE_SLACK ? kept : SOURCE_SLACK);
  s->text = terminator;
  unsigned char *end = newline + 1;
  s->sentinel = end;
  s->sentinel_byte = *end;
  *end = 0;
  s->block_pos = end;
  pos = terminator;
  return 1;
}

static int refill(InputSource *s, unsigned char *terminator) {
  return refill_in_place(s, terminator) || refill_general(s, terminator);
}

#if TOLM_SHORTCUTS
bool next_piece_in_place() {
  InputSource *s = rd.current_source;
  return s && pos == s->sentinel && *pos == 0 && refill_in_place(s, pos);
}
#endif

// Warns of a zero byte in the line piece just made current in file source
// s, once for each line, however many pieces hold one.
static void warn_zero_byte(const InputSource *s) {
  static uint64_t warned_file = 0;  // serial of the file warned of last
  static int32_t warned_line = 0;
  if (s->serial == warned_file && line_number == warned_line) return;
  warned_file = s->serial;
  warned_line = line_number;
  warning_str("Zero byte taken as a blank", nullptr);
}

// refill for every other case.
[[gnu::noinline]] static int refill_general(InputSource *s, unsigned char *terminator) {
  int kept = (int)(terminator - s->text);
  if (kept > SOURCE_SLACK) kept = SOURCE_SLACK;
  if (kept < 0) kept = 0;
  unsigned char tail[SOURCE_SLACK];
  memcpy(tail, terminator - kept, (size_t)kept);
  // The byte that ended the current piece in the block is put back.
  if (s->sentinel && s->sentinel < s->block_end) *s->sentinel = s->sentinel_byte;
  s->sentinel = nullptr;
  if (s->block_pos == s->block_end && !read_block(s)) return 0;

  size_t avail = (size_t)(s->block_end - s->block_pos);
  if (!s->block_special) {
    size_t limit = avail < LINE_PIECE_SIZE - 1 ? avail : LINE_PIECE_SIZE - 1;
    unsigned char *newline = (unsigned char *)memchr(s->block_pos, '\n', limit);
    if (newline || limit == LINE_PIECE_SIZE - 1 || s->at_eof) {
      unsigned char *end = newline ? newline + 1 : s->block_pos + limit;
      memcpy(s->block_pos - kept, tail, (size_t)kept);
      s->slack = (unsigned char)kept;
      s->text = s->block_pos;
      s->sentinel = end;
      s->sentinel_byte = *end;
      *end = 0;
      s->block_pos = end;
      pos = s->text;
      return 1;
    }
  }

  unsigned char *area = s->area;
  memcpy(area - kept, tail, (size_t)kept);
  s->slack = (unsigned char)kept;
  unsigned char *block = area + LINE_PIECE_SIZE;
  unsigned char *p = area, *end = area + LINE_PIECE_SIZE - 1;
  bool held_zero = false;
  while (p < end) {
    if (s->block_pos == s->block_end && !read_block(s)) break;
    size_t take = (size_t)(s->block_end - s->block_pos);
    if (take > (size_t)(end - p)) take = (size_t)(end - p);
    unsigned char *newline = (unsigned char *)memchr(s->block_pos, '\n', take);
    if (newline) take = (size_t)(newline - s->block_pos) + 1;
    if (!s->block_special || !memchr(s->block_pos, 0, take)) {
      memcpy(p, s->block_pos, take);
    } else {
      // A zero byte separates what stands on either side of it, as a blank.
      for (size_t i = 0; i < take; ++i) p[i] = s->block_pos[i] ? s->block_pos[i] : ' ';
      held_zero = true;
    }
    p += take;
    s->block_pos += take;
    if (newline) break;
  }
  if (p == area) return 0;
  // A carriage return on the last place of a full piece waits for the next
  // piece, where a newline after it can drop it.
  if (p == end && p[-1] == '\r' && s->block_pos > block && s->block_pos[-1] == '\r') {
    --p;
    --s->block_pos;
  }
  // A line ending in carriage return and newline ends in a newline only.
  if (p - area >= 2 && p[-1] == '\n' && p[-2] == '\r') {
    p[-2] = '\n';
    --p;
  }
  *p = 0;
  s->text = area;
  pos = area;
  if (held_zero) warn_zero_byte(s);
  return 1;
}

static int read_comment();

// c, read from a source of the given level that a look-ahead may have
// released since, marked as an orphan unless it stands just before the read
// position of the current source.
static int orphan_from(int16_t level, int c) {
  rd.orphan_level = level;
  return mark_orphan(c);
}

// read_char without the record of the character returned.
static int fetch_char() {
  for (;;) {
    if (rd.pushed_count > 0) {
      int c = rd.pushed[--rd.pushed_count];
      rd.orphan_level = rd.pushed_level[rd.pushed_count];
      if (c == '\n') rd.line_number = line_plus(rd.line_number, 1);
      return c | READ_ORPHAN;
    }
    InputSource *s = rd.current_source;
    if (!s) return END_OF_INPUT;
    if (pos == reader_stop) pos = s->read_pos;
    int c = *pos++;
    if (c == 0) {
      --pos;
      if (s->file && refill(s, pos)) continue;
      pop_source();
      if (!rd.current_source) return END_OF_INPUT;
      continue;
    }
    if (c == NO_EXPAND_MARK && s->file) continue;
    if (c == '\n') rd.line_number = line_plus(rd.line_number, 1);
    if (raw_mode) return c;
    if (c == '/') {
      // Only a '*' next starts a comment; any other plain character next
      // leaves the slash as it stands.
      if (*pos != '*' && reader_plain_char[*pos]) return c;
      int16_t level = s->level;  // read_comment may release s
      c = read_comment();
      if (c == '/') return orphan_from(level, c);
      if (c >= 0) return c;
      continue;  // the comment vanished before a blank or newline
    }
    if (c == '\\' && !in_define) {
      // A backslash right behind is no newline; looking through it would
      // nest one read per backslash of a run. At the end of a line piece the
      // next piece is fetched to look. A backslash that ends its macro text
      // or file joins nothing: the newline of another source is not its own.
      if (*pos == 0 && s->file) refill(s, pos);
      if (*pos == '\\' || *pos == 0 || reader_plain_char[*pos]) return c;
      int16_t level = s->level;  // the look-ahead may release s
      int d = read_char();
      if (d == '\n') {
        line_marker_wanted = 1;
        continue;
      }
      unread_char();
      return orphan_from(level, c);
    }
    if (c == '\f' || c == '\v') return ' ';
    return c;
  }
}

static constexpr struct PlainTable {
  bool v[256];
  constexpr PlainTable() : v() {
    for (int c = 0; c < 256; ++c) v[c] = is_plain_char(c);
  }
} plain_table;
const bool (&reader_plain_char)[256] = plain_table.v;

// Characters of a comment that the reader delivers as they stand and that
// the comment loop only passes over or writes.
static constexpr struct CommentRunTable {
  bool v[256];
  constexpr CommentRunTable() : v() {
    for (int c = 0; c < 256; ++c) v[c] = plain_table.v[c] && c != '*' && c != TOKEN_SEP;
  }
} comment_run;

// read_char_slow for every character the cases below leave: kept out of
// line, so that those cases need no frame of their own.
[[gnu::noinline]] static int read_char_general() {
  rd.last_read = fetch_char();
  return rd.last_read & 0xFF;
}

// At the end of a macro or other text source with nothing pushed back:
// releases the source and delivers a plain character that the source below
// has next as the general path would deliver it, or leaves the rest to
// that path.
[[gnu::noinline]] static int read_after_text_end() {
  pop_source();
  int c = *pos;
  if (rd.current_source && pos != reader_stop && reader_plain_char[c]) {
    ++pos;
    rd.last_read = c;
    return c;
  }
  return read_char_general();
}

int read_char_slow() {
  // A line end is only counted; it needs nothing else.
  if (*pos == '\n') {
    ++pos;
    rd.line_number = line_plus(rd.line_number, 1);
    return '\n';
  }
  // At the end of a line piece read in place, with the next line right
  // after it, that line becomes the piece, and a plain character or line
  // end at its start is delivered as above.
  InputSource *s = rd.current_source;
  if (*pos == 0 && s && pos == s->sentinel && refill_in_place(s, pos)) {
    int c = *pos;
    if (reader_plain_char[c] || c == '\n') {
      ++pos;
      if (c == '\n') rd.line_number = line_plus(rd.line_number, 1);
      return c;
    }
  }
  if (*pos == 0 && s && !s->file && pos != reader_stop && rd.pushed_count == 0)
    return read_after_text_end();
  return read_char_general();
}

// Called after a '/' outside raw mode. Returns '/' when no comment starts,
// a blank when a comment ends before a token, or -1 when the comment ends
// before a blank or newline, which the caller then reads normally.
// At end of input inside the comment returns END_OF_INPUT.
static int read_comment() {
  rd.raw_mode = 1;
  int c = read_char();
  if (c != '*') {
    rd.raw_mode = 0;
    unread_char();
    return '/';
  }
  void (*out)(const void *, size_t) = rd.comment_out;
  if (out) out("/*", 2);
  c = read_char();
  for (;;) {
    // The markers mean something only while text is read: neither is copied.
    if (out && c != END_OF_INPUT && c != TOKEN_SEP && c != NO_EXPAND_MARK) {
      unsigned char b = (unsigned char)c;
      out(&b, 1);
    }
    if (c == END_OF_INPUT) {
      rd.raw_mode = 0;
      error_str("EOF in comment", nullptr);
      return END_OF_INPUT;
    }
    if (c == '\n' && !out) line_marker_wanted = 1;
    if (c == '*') {
      c = read_char();
      if (c == '/') break;
      continue;  // the character after '*' gets its own output test
    }
    // The bytes up to the next '*', line end or byte that needs the reader
    // are passed over, or written, at once: the loop would only take them.
    const unsigned char *run = next_run_stop(pos, '*', '/', '\\');
    while (comment_run.v[*run]) ++run;
    if (out && run > pos) out(pos, (size_t)(run - pos));
    pos = (unsigned char *)run;
    c = read_char();
  }
  rd.raw_mode = 0;
  if (out) out("/", 1);
  InputSource *s = rd.current_source;
  // A comment that closes on the last place of a line piece looks at the
  // start of the next piece, as if the line had not been cut.
  if (*pos == 0 && s->file) refill(s, pos);
  int next = *pos;
  if (next == '\n' || CharClass[next] == CC_BLANK) return -1;
  // The comment's closing '/' becomes a blank, so that stepping back over
  // the blank returned here lands on a real blank.
  pos[-1] = ' ';
  return ' ';
}

void unread_char() {
  InputSource *s = rd.current_source;
  if (pos == reader_stop) {
    // The character no source can give again goes on the stack; the end
    // of the input itself needs no pushback.
    int c = rd.last_read & 0xFF;
    rd.last_read = END_OF_INPUT;
    if (c == END_OF_INPUT) return;
    if (rd.pushed_count == PUSHBACK_MAX) fatal_error("Too much pushback", nullptr);
    rd.pushed_level[rd.pushed_count] = rd.orphan_level;
    rd.pushed[rd.pushed_count++] = c;
    if (c == '\n') rd.line_number = line_plus(rd.line_number, -1);
    return;
  }
  unsigned char *start = s->text - s->slack;
  if (pos <= start) fatal_error("Too much pushback", nullptr);
  --pos;
  if (*pos == '\n') rd.line_number = line_plus(rd.line_number, -1);
}

void push_text(const char *text) {
  size_t n = strlen(text) + 1;
  InputSource *s = new_source(n, "");
  memcpy(s->text, text, n);
}

int read_char_skip_sep() {
  int c;
  do {
    c = read_char();
  } while (c == TOKEN_SEP);
  return c;
}

// ---------------------------------------------------------------------------
// The reader operations; their contracts are at the head of this file.
// ---------------------------------------------------------------------------

bool reader_run_is_plain(const unsigned char *p, const unsigned char *end) {
  for (; p < end; ++p)
    if (!reader_plain_char[*p]) return false;
  return true;
}

#if TOLM_SHORTCUTS
bool reader_run_is_tokens(const unsigned char *p, const unsigned char *end) {
  while (p < end) {
    unsigned char c = *p++;
    if (c == '"' || c == '\'') {
      while (p < end && *p != c) {
        if (*p == 0 || *p == '\n' || *p == '\\' || *p == NO_EXPAND_MARK || *p == '"' || *p == '\'') return false;
        ++p;
      }
      if (p == end) return false;
      ++p;
    } else if (!reader_plain_char[c]) {
      return false;
    }
  }
  return true;
}
#endif

bool reader_run_in_text(const unsigned char *end) {
  if (pos == stop_pos) return end == stop_pos;
  const InputSource *s = rd.current_source;
  return s && end >= pos && end >= s->text - s->slack;
}

void reader_take_raw_run(const unsigned char *end) {
  assert(raw_mode && reader_run_in_text(end));
#ifndef NDEBUG
  for (const unsigned char *p = pos; p < end; ++p) assert(*p != 0 && *p != '\n' && *p != NO_EXPAND_MARK);
#endif
  pos = (unsigned char *)end;
}

void reader_step_back_plain() {
  assert(pos != stop_pos && rd.current_source && pos > rd.current_source->text - rd.current_source->slack &&
         reader_plain_char[pos[-1]]);
  --pos;
}

void reader_release_ended_text() {
  assert(*pos == 0 && text_ends_above_source(pos) && rd.pushed_count == 0);
  pop_source();
}

void reader_set_line(int32_t n) { rd.line_number = n; }

void reader_set_raw(bool on) { rd.raw_mode = on; }

void reader_enter_source(InputSource *s) {
  InputSource *top = rd.current_source;
  unsigned char *text = s->text;
  assert(s->parent == top);
  if (top) {
    if (pos != stop_pos) top->read_pos = pos;
    top->saved_line = rd.line_number;
  }
  s->read_pos = text;
  rd.current_source = s;
  pos = text;
  rd.line_number = 1;
  text[0] = 0;
}

void reader_leave_source() {
  InputSource *top = rd.current_source->parent;
  rd.current_source = top;
  if (top) {
    pos = top->read_pos;
    rd.line_number = top->saved_line;
  } else {
    pos = stop_pos;
  }
}

void reader_copy_comments(void (*out)(const void *p, size_t n)) { rd.comment_out = out; }

unsigned char *reader_open_piece_end() {
  InputSource *s = rd.current_source;
  if (!s || !s->file || pos == stop_pos || !s->sentinel || s->sentinel >= s->block_end) return nullptr;
  *s->sentinel = s->sentinel_byte;
  return s->sentinel;
}

void reader_take_lines(uint32_t n, unsigned char *last, unsigned char *end) {
  InputSource *s = rd.current_source;
  assert(s && s->file && pos != stop_pos && end > pos && end[-1] == '\n');
#ifndef NDEBUG
  {
    uint32_t lines = 0;
    for (const unsigned char *p = pos; p < end - 1; ++p) {
      assert(*p != 0);
      lines += *p == '\n';
    }
    assert(lines == n && (n == 0 ? end <= s->sentinel || !s->sentinel : end <= s->block_end));
  }
#endif
  if (n > 0) {
    rd.line_number = line_plus(rd.line_number, (int32_t)n);
    // The bytes before the new piece are the line before it, in the block.
    const unsigned char *prev = last - 1;
    while (prev > s->text && prev[-1] != '\n') --prev;
    size_t before = (size_t)(last - prev);
    s->slack = (unsigned char)(before < SOURCE_SLACK ? before : SOURCE_SLACK);
    s->text = last;
    s->sentinel = end;
    s->sentinel_byte = *end;
    s->block_pos = end;
  }
  if (s->sentinel) *s->sentinel = 0;
  pos = end - 1;
}
