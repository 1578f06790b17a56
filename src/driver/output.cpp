// Main scanning loop and output: finds the start of every line, hands
// control lines to the dispatcher, skips false groups, expands macros and
// writes the rest with blanks normalised and line markers where the output
// falls out of step with the input.

#include "driver/driver.h"
#include "directives/directives.h"
#include "input/input.h"
#include "macros/macros.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int line_marker_wanted = 0;
static char *last_marker_name = nullptr;  // name written by the last marker that had one

// Owed newlines up to this many are written as empty lines; beyond it a
// line marker is shorter.
constexpr int MAX_OWED_NEWLINES = 4;

unsigned char out_buffer[OUT_BUFFER_SIZE];
unsigned char *out_pos = out_buffer;

void flush_output() {
  if (out_pos > out_buffer) fwrite(out_buffer, 1, (size_t)(out_pos - out_buffer), stdout);
  out_pos = out_buffer;
}

void output_bytes_slow(const void *p, size_t n) {
  const unsigned char *b = (const unsigned char *)p;
  // The buffer is written out when it is full and more is to come, as a
  // stream buffer would be.
  while (n > (size_t)(out_buffer + OUT_BUFFER_SIZE - out_pos)) {
    size_t room = (size_t)(out_buffer + OUT_BUFFER_SIZE - out_pos);
    memcpy(out_pos, b, room);
    out_pos += room;
    b += room;
    n -= room;
    flush_output();
  }
  memcpy(out_pos, b, n);
  out_pos += n;
}

// The output has a buffer of its own, written out at the end and by the
// exit of a fatal error.
void start_output() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  atexit(flush_output);
}

int finish_output() {
  flush_output();
  return (ferror(stdout) | fclose(stdout)) == 0;
}

// The markers mean something only while text is read; neither is ever
// written, inside literals included.
void output_char(int c) {
  if (c != TOKEN_SEP && c != NO_EXPAND_MARK) output_byte(c);
}

void output_string(const char *s) { output_bytes(s, strlen(s)); }

// The routine through which the reader copies comments with -C.
static void write_comment(const void *p, size_t n) { output_bytes(p, n); }

// Writes v in decimal, with a sign when it is negative; the digits are
// made from the last one back and written at once.
static void output_decimal(int32_t v) {
  char digits[12];
  char *first = digits + sizeof digits;
  uint32_t magnitude = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
  do {
    *--first = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (v < 0) *--first = '-';
  output_bytes(first, (size_t)(digits + sizeof digits - first));
}

void emit_line_marker() {
  if (reader_copies_comments()) output_byte('\n');
  static constexpr char keyword[] = "#line ";
  output_bytes(keyword, sizeof keyword - 1);
  output_decimal(line_number);
  InputSource *s = current_source;
  if (s && s->file) {
    const char *name = shown_name(s);
    if (!last_marker_name || strcmp(last_marker_name, name) != 0) {
      free(last_marker_name);
      last_marker_name = copy_string(name);
      output_byte(' ');
      output_byte('"');
      output_string(name);
      output_byte('"');
    }
  }
  output_byte('\n');
  line_marker_wanted = 0;
}

// Brings the output in step with the input before a live line: the owed
// newlines, or a line marker when more are owed or one was asked for.
// Only a line read from a file gets a marker: inside macro text the line
// count is the text's own, and the request waits for the next file line.
static void keep_in_step(int pending) {
  // Most lines follow the line before them with nothing owed.
  if ((pending | line_marker_wanted) == 0) return;
  bool from_file = current_source && current_source->file;
  if (from_file && (line_marker_wanted || pending > MAX_OWED_NEWLINES)) {
    emit_line_marker();
  } else {
    for (int i = 0; i < pending; ++i) output_byte('\n');
  }
}

static inline const unsigned char *plain_number_end(int first, const unsigned char *p);

// Writes one token that starts with c (already offered to macro expansion).
static void write_token(int c) {
  switch (CharClass[c]) {
    case CC_DIGIT:
      // The rest of a plain number standing in the text area is copied.
      if (const unsigned char *end = plain_number_end(c, read_ptr)) {
        output_byte(c);
        output_bytes(read_ptr, (size_t)(end - read_ptr));
        reader_take_run(end);
        break;
      }
      scan_number(c, output_char);
      break;
    case CC_DOT:
      scan_number(c, output_char);
      break;
    case CC_LETTER:
      output_bytes(ident.text, ident.text_len);
      break;
    case CC_QUOTE:
      scan_string(c, output_char);
      break;
    default:
      output_char(c);
      break;
  }
}

// What the fast copy of a line does with a byte that starts a token. The
// kinds of the tokens it copies come first and the blanks last, so that one
// range test tells each group from the rest; a space has a kind of its own.
enum : unsigned char { FAST_NO, FAST_PUNCT, FAST_LETTER, FAST_DIGIT, FAST_QUOTE, FAST_BLANK, FAST_SPACE };

// True when a byte of kind k starts a token the fast copy takes.
static constexpr bool starts_copied_token(unsigned char k) { return k >= FAST_PUNCT && k < FAST_BLANK; }
// True when a byte of kind k is a blank: a space, a tab or 0x1F.
static constexpr bool is_fast_blank(unsigned char k) { return k >= FAST_BLANK; }

static constexpr struct FastTable {
  unsigned char start[256];  // FAST_ kind of a byte that starts a token
  bool name[256];            // letters and digits of a name in the text area
  bool literal[256];         // bytes of a literal that stand for themselves
  bool after_name[256];      // bytes before which a name may be taken from the text area
  bool after_number[256];    // the same for a plain number
  bool token_start[256];     // bytes that start a token the fast copy takes
  bool line_copy[256];       // bytes from which a live line is copied without being read
  constexpr FastTable()
      : start(), name(), literal(), after_name(), after_number(), token_start(), line_copy() {
    for (int c = 0; c < 256; ++c) {
      unsigned char k = FAST_NO;
      if (c == ' ') k = FAST_SPACE;
      else if (c == '\t' || c == 0x1F) k = FAST_BLANK;
      else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$') k = FAST_LETTER;
      else if (c >= '0' && c <= '9') k = FAST_DIGIT;
      else if (c == '"' || c == '\'') k = FAST_QUOTE;
      start[c] = k;
      name[c] = k == FAST_LETTER || k == FAST_DIGIT;
      literal[c] = c != 0 && c != '\n' && c != '\\' && c != '"' && c != '\'' && c != NO_EXPAND_MARK && c != TOKEN_SEP;
    }
    for (const char *p = "!#%&()*+,-:;<=>?@[]^`{|}~"; *p; ++p) start[(unsigned char)*p] = FAST_PUNCT;
    // A token ends cleanly before a byte that the reader would deliver with
    // no look-ahead of its own; a name must not stand before a paste point
    // either, and a number not before what could make it another number.
    for (int c = 0; c < 256; ++c) {
      bool clean = is_plain_char(c) || c == '\n';
      after_name[c] = clean && c != TOKEN_SEP;
      after_number[c] = clean && !name[c] && c != '.';
      token_start[c] = starts_copied_token(start[c]);
      // The reader delivers it as it stands, and it is no blank and no '#'.
      line_copy[c] = is_plain_char(c) && !is_fast_blank(start[c]) && c != '#';
    }
  }
} fast;

// The end of the rest, at p, of a number whose first digit is first, when
// the number scanner would take it as it stands and say nothing: decimal,
// or octal after a leading 0, with no point, exponent or 8 or 9 after the
// 0, at most one u and one l after it, and ending cleanly before a byte
// that can be no part of it. Otherwise null, and the scanner decides.
[[gnu::always_inline]] static inline const unsigned char *plain_number_end(int first, const unsigned char *p) {
  unsigned char high = first == '0' ? '7' : '9';
  while (*p >= '0' && *p <= high) ++p;
  // Most numbers have no suffix: u and l are no bytes a number ends before.
  if (fast.after_number[*p]) return p;
  bool u = false, l = false;
  for (;; ++p) {
    if ((*p == 'u' || *p == 'U') && !u) u = true;
    else if ((*p == 'l' || *p == 'L') && !l) l = true;
    else break;
  }
  if (!fast.after_number[*p]) return nullptr;
  return p;
}

// The end of the name that starts at p, in the text area of the current
// source; a name that goes on beyond IDENT_MAX characters ends anywhere
// after them. With SSE2 it takes 16 bytes at a time: the padding after
// every text area lets a load reach up to 15 bytes past its terminating
// zero, which is no part of a name.
static inline const unsigned char *name_end(const unsigned char *p) {
#if defined(__SSE2__)
  for (int block = 0; block < 2; ++block, p += 16) {
    __m128i x = _mm_loadu_si128((const __m128i *)p);
    // A letter of either case is one in [a, z] with the 0x20 bit set, and
    // an unsigned range test is a signed one after adding 0x80.
    __m128i lower = _mm_or_si128(x, _mm_set1_epi8(0x20));
    __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(lower, _mm_set1_epi8((char)(0x80 - 'a'))),
                                    _mm_set1_epi8((char)(-0x80 + 26)));
    __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8((char)(0x80 - '0'))),
                                   _mm_set1_epi8((char)(-0x80 + 10)));
    __m128i other = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('_')), _mm_cmpeq_epi8(x, _mm_set1_epi8('$')));
    unsigned name = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), other));
    if (unsigned rest = ~name & 0xFFFF) [[likely]]
      return p + __builtin_ctz(rest);
  }
  return p;
#else
  do ++p;
  while (fast.name[*p]);
  return p;
#endif
}

// The first byte from p on, in a text area, that is no blank of the fast
// copy: a space, a tab or 0x1F. With SSE2 it takes 16 bytes at a time, as
// name_end does.
static inline const unsigned char *blanks_end(const unsigned char *p) {
#if defined(__SSE2__)
  for (;; p += 16) {
    __m128i x = _mm_loadu_si128((const __m128i *)p);
    __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\t')));
    blank = _mm_or_si128(blank, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x1F)));
    unsigned other = ~(unsigned)_mm_movemask_epi8(blank) & 0xFFFF;
    if (other) return p + __builtin_ctz(other);
  }
#else
  while (is_fast_blank(fast.start[*p])) ++p;
  return p;
#endif
}

// Moves p past a single space that stands before a token the fast copy
// takes; the space stays in the span. Taken right after a name or
// punctuation, it spares the copy a round for the space. A branch, not a
// computed step: the position would then wait for the loads of both bytes.
static inline const unsigned char *past_single_space(const unsigned char *p) {
  if (*p == ' ' && fast.token_start[p[1]]) ++p;
  return p;
}

// Copies tokens straight from the text area of the current source for as
// long as each is one the main loop would write unchanged: punctuation,
// names that are no macro and are not pasted, plain decimal numbers,
// literals without escapes, and single blanks or runs of them before such
// tokens. Leaves read_ptr at the first byte that needs the reader.
// When that byte starts a macro name that can be taken as it stands, the
// macro is returned with the name's end.
struct FoundMacro {
  MacroDef *macro;
  const unsigned char *end;
};
static FoundMacro copy_plain_tokens() {
  FoundMacro found{nullptr, nullptr};
  const unsigned char *p = read_ptr;
  // Tokens are written in spans of the text area: a single blank between
  // two tokens stays in the span, and other blank runs end it.
  const unsigned char *span = p;
  // The kinds are tested one by one, the most frequent first: in C text
  // that is faster than a jump through a table.
  for (;;) {
    const unsigned char *start = p;
    unsigned char k = fast.start[*p];
    if (k == FAST_LETTER) {
      p = name_end(p);
      size_t len = (size_t)(p - start);
      if (len > IDENT_MAX || !fast.after_name[*p]) {
        p = start;
        break;
      }
      // Only a name whose first byte and length some macro has is looked up.
      if ((symbols.name_lengths[*start] >> len) & 1) {
        if (MacroDef *m = lookup_symbol_text((const char *)start, len)) {
          if (len < IDENT_MAX) found = {m, p};
          p = start;
          break;
        }
      }
      p = past_single_space(p);
      continue;
    }
    if (k == FAST_PUNCT) {
      do ++p;
      while (fast.start[*p] == FAST_PUNCT);
      p = past_single_space(p);
      continue;
    }
    if (is_fast_blank(k)) {
      // A single space before a token stays in the span.
      if (k == FAST_SPACE && fast.token_start[p[1]]) {
        ++p;
        continue;
      }
      do ++p;
      while (is_fast_blank(fast.start[*p]));
      if (!fast.token_start[*p]) {
        p = start;  // the reader decides what the blanks come before
        break;
      }
      output_bytes(span, (size_t)(start - span));
      output_byte(' ');
      span = p;
      continue;
    }
    if (k == FAST_DIGIT) {
      if (const unsigned char *end = plain_number_end(*p, p + 1)) {
        p = end;
        continue;
      }
      break;
    }
    if (k == FAST_QUOTE) {
      do ++p;
      while (fast.literal[*p]);
      if (*p != *start) {
        p = start;
        break;
      }
      ++p;
      continue;
    }
    // At the end of a macro text the copy goes on with the source below,
    // the text released as the reader would release it. A pooled text
    // stays as it is until the next text is pushed, so that the span
    // copied from it can still be written after the release.
    if (*p == 0 && text_ends_above_source(p)) {
      reader_take_tokens(p);
      reader_release_ended_text();
      output_bytes(span, (size_t)(p - span));
      p = span = read_ptr;
      continue;
    }
    break;
  }
  output_bytes(span, (size_t)(p - span));
  reader_take_tokens(p);
  return found;
}

size_t verbatim_body_length(const char *body) {
  const unsigned char *start = (const unsigned char *)body, *p = start;
  while (*p) {
    unsigned char k = fast.start[*p];
    if (k == FAST_PUNCT && *p != '#') {
      ++p;
    } else if (k == FAST_DIGIT) {
      // A decimal number, or an octal one after a leading 0, with nothing
      // after it that could make it another number.
      unsigned char high = *p == '0' ? '7' : '9';
      for (++p; fast.start[*p] == FAST_DIGIT; ++p)
        if (*p > high) return 0;
    } else if (k == FAST_QUOTE) {
      unsigned char quote = *p;
      // Printable characters only: bytes from 0x7F on mark parameters.
      for (++p; *p >= ' ' && *p < PARAM_MARK && fast.literal[*p] && reader_plain_char[*p]; ++p) {
      }
      if (*p != quote) return 0;
      ++p;
    } else if (*p == ' ' && p != start && p[1] != 0 && !is_fast_blank(fast.start[p[1]])) {
      ++p;
    } else {
      return 0;
    }
  }
  return (size_t)(p - start);
}

// Writes the expansion of the macro copy_plain_tokens found when it is one
// that comes out exactly as its body stands, before a byte that cannot join
// its last token, and moves past the name. Returns false, with nothing
// done, for any other, and for one that would reach the depth limit.
[[gnu::noinline]] static bool write_verbatim_expansion(MacroDef *m, const unsigned char *end) {
  unsigned char after = *end;
  if (m->param_count != OBJECT_LIKE ||
      (fast.start[after] != FAST_PUNCT && !is_fast_blank(fast.start[after]) && after != '\n') ||
      !note_verbatim_expansion(m, current_source->level))
    return false;
  output_bytes(m->text, m->verbatim_len);
  reader_take_run(end);
  return true;
}

// Copies the tokens of a live line up to its end and returns the newline or
// END_OF_INPUT that ended it.
static int copy_line() {
  for (;;) {
    FoundMacro found = copy_plain_tokens();
    int c;
    if (found.macro) {
      if (found.macro->verbatim_len && write_verbatim_expansion(found.macro, found.end)) continue;
      // The name stands at the read position, its first letter one the
      // reader delivers as it stands: that letter is taken as read.
      reader_take_plain();
      expand_found_macro(found.macro, found.end);
      // A first token that is no blank is taken as the loop would take it
      // after reading it: it is copied straight when it can be.
      unsigned char k = fast.start[*read_ptr];
      if (k == FAST_PUNCT || k == FAST_DIGIT || k == FAST_QUOTE) continue;
      c = is_macro_call(read_char());
    } else {
      // The line end that the fast copy stopped at is read as read_char would.
      if (*read_ptr == '\n') {
        reader_take_line_end();
        return '\n';
      }
      int blanks = 0;
      c = read_char();
      while (CharClass[c] == CC_BLANK) {
        ++blanks;
        c = read_char();
      }
      if (c == END_OF_INPUT || c == '\n') return c;
      if (blanks > 0) output_byte(' ');
      c = is_macro_call(c);
    }
    if (CharClass[c] == CC_LETTER && paste_tokens()) continue;
    if (c == END_OF_INPUT || c == '\n') return c;
    write_token(c);
  }
}

// Passes over the rest of a line in a false group, whose first character
// has been read, and then over each following line of the file that the
// main loop would only pass over too: one that is no control line and
// holds only characters the reader delivers as they stand. Returns the
// number of line ends passed.
static int skip_false_lines() {
  skip_to_newline();
  int lines = 1;
  while (next_piece_in_place()) {
    const unsigned char *p = blanks_end(read_ptr);
    if (*p == '#') break;
    p = plain_run_end(p);
    if (*p != '\n') break;
    reader_take_run(p);
    reader_take_line_end();
    ++lines;
  }
  return lines;
}

void process_input() {
  reader_copy_comments(options.keep_comments ? write_comment : nullptr);
  emit_line_marker();
  int pending = 0;
  for (;;) {
    int c = *read_ptr;
    // The next line piece of a file read in place is made current, and the
    // blanks that begin a line are passed over, as reading them would.
    if (c == 0 && next_piece_in_place()) c = *read_ptr;
    if (CharClass[c] == CC_BLANK) {
      reader_take_run(blanks_end(read_ptr));
      c = *read_ptr;
    }
    if (fast.line_copy[c] && if_active) {
      // A live line whose first character the reader would deliver as it
      // stands is copied from that character on, without reading it and
      // stepping back.
      keep_in_step(pending);
    } else {
      c = read_char();
      if (CharClass[c] == CC_BLANK) {
        // The blanks that stand in the text area after it are passed over at once.
        reader_take_run(blanks_end(read_ptr));
        continue;
      }
      if (c == '\n') {
        ++pending;
        continue;
      }
      if (c == '#') {
        reader_copy_comments(nullptr);
        pending = handle_directive(pending);
        reader_copy_comments(options.keep_comments && if_active ? write_comment : nullptr);
        continue;
      }
      if (c == END_OF_INPUT) return;
      if (!if_active) {
        pending += skip_false_lines();
        continue;
      }
      keep_in_step(pending);
      unread_char();
    }
    if (copy_line() == '\n') {
      output_byte('\n');
      if (current_source && !current_source->file) line_marker_wanted = 1;
    }
    pending = 0;
  }
}
