// The token copy: the main loop's fast way through a line. It takes, straight
// from the current text area, every token the loop would write unchanged
// after reading it through the scanners (punctuation, names that are no
// macro and not pasted, plain numbers, literals without escapes, single
// blanks), writes them through the routine its caller gives, and moves the
// read position with the reader's operations. The first token that needs
// the reader's look-ahead, or a macro, is left to the scanners. It uses the
// scanners' classes (is_letter, is_blank, name_byte and the rest of
// input.h): there is one definition of each.
//
// Also here: the scans over a name and a run of blanks in a text area,
// with their SSE2 forms.
#pragma once

#include "input/input.h"

#if TOLM_SSE2 && defined(__SSE2__)
#include <emmintrin.h>
#endif

// The end of the name that starts at p, in a text area: the first byte from
// p on that is no name_byte. A name that goes on beyond 32 bytes from p may
// be taken to end anywhere after them. With SSE2 it takes 16 bytes at a
// time: the padding after every text area lets a load reach up to 15 bytes
// past its terminating zero, which is no part of a name.
inline const unsigned char *name_end(const unsigned char *p) {
#if TOLM_SSE2 && defined(__SSE2__)
  for (int block = 0; block < 2; ++block, p += 16) {
    __m128i x = _mm_loadu_si128((const __m128i *)p);
    // name_byte as a vector test: a letter of either case is one in [a, z]
    // with the 0x20 bit set, and an unsigned range test is a signed one
    // after adding 0x80; then digits, '_' and '$'.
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
  while (name_byte[*p]) ++p;
  return p;
#endif
}

// The first byte from p on, in a text area, that is no blank. With SSE2 it
// takes 16 bytes at a time, as name_end does.
inline const unsigned char *blanks_end(const unsigned char *p) {
#if TOLM_SSE2 && defined(__SSE2__)
  for (;; p += 16) {
    __m128i x = _mm_loadu_si128((const __m128i *)p);
    __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\t')));
    blank = _mm_or_si128(blank, _mm_cmpeq_epi8(x, _mm_set1_epi8(EXTRA_BLANK)));
    unsigned other = ~(unsigned)_mm_movemask_epi8(blank) & 0xFFFF;
    if (other) return p + __builtin_ctz(other);
  }
#else
  while (is_blank(*p)) ++p;
  return p;
#endif
}

// What the token copy does with a byte that starts a token. The kinds of
// the tokens it copies come first and the blanks last, so that one range
// test tells each group from the rest; a space has a kind of its own.
enum : unsigned char { TOKEN_NO, TOKEN_PUNCT, TOKEN_LETTER, TOKEN_DIGIT, TOKEN_QUOTE, TOKEN_BLANK, TOKEN_SPACE };

// True when a byte of kind k starts a token the token copy takes.
constexpr bool starts_copied_token(unsigned char k) { return k >= TOKEN_PUNCT && k < TOKEN_BLANK; }
// True when a byte of kind k is a blank.
constexpr bool is_blank_kind(unsigned char k) { return k >= TOKEN_BLANK; }

// Punctuation: a printable character that is no letter, digit, quote,
// dot, backslash or '/', so that it is one token of its own and the reader
// delivers it as it stands.
constexpr bool is_punctuation(int c) {
  return c > ' ' && c < 0x7F && !is_letter(c) && !is_digit(c) && c != '"' && c != '\'' && c != '.' && c != '\\' &&
         c != '/';
}

struct TokenKinds {
  unsigned char start[256];  // TOKEN_ kind of a byte that starts a token
  bool literal[256];         // bytes of a literal that stand for themselves
  bool after_name[256];      // bytes before which a name may be taken from the text area
  bool after_number[256];    // the same for a plain number
  bool token_start[256];     // bytes that start a token the token copy takes
  bool line_copy[256];       // bytes from which a live line is copied without being read
  constexpr TokenKinds() : start(), literal(), after_name(), after_number(), token_start(), line_copy() {
    for (int c = 0; c < 256; ++c) {
      unsigned char k = TOKEN_NO;
      if (c == ' ') k = TOKEN_SPACE;
      else if (is_blank(c)) k = TOKEN_BLANK;
      else if (is_letter(c) && c != NO_EXPAND_MARK) k = TOKEN_LETTER;
      else if (is_digit(c)) k = TOKEN_DIGIT;
      else if (c == '"' || c == '\'') k = TOKEN_QUOTE;
      else if (is_punctuation(c)) k = TOKEN_PUNCT;
      start[c] = k;
      literal[c] = c != 0 && c != '\n' && c != '\\' && c != '"' && c != '\'' && c != NO_EXPAND_MARK && c != TOKEN_SEP;
      // A token ends cleanly before a byte that the reader would deliver
      // with no look-ahead of its own; a name must not stand before a paste
      // point either, and a number not before what could make it another
      // number.
      bool clean = is_plain_char(c) || c == '\n';
      after_name[c] = clean && c != TOKEN_SEP;
      after_number[c] = clean && !is_name_byte(c) && c != '.';
      token_start[c] = starts_copied_token(k);
      // The reader delivers it as it stands, and it is no blank and no '#'.
      line_copy[c] = is_plain_char(c) && !is_blank_kind(k) && c != '#';
    }
  }
};
inline constexpr TokenKinds token_kinds;

// True for a digit of a hexadecimal number: 0 to 9, a to f, A to F.
constexpr bool is_hex_digit(int c) {
  return (unsigned)(c - '0') < 10 || (unsigned)((c | 0x20) - 'a') < 6;
}

// The end of the hexadecimal digits from p on: each byte is tested before
// the next is read, so the scan stops at the zero byte that ends a text.
inline const unsigned char *hex_digits_end(const unsigned char *p) {
  while (is_hex_digit(*p)) ++p;
  return p;
}

// The end of the rest, at p, of a number whose first digit is first, when
// the number scanner would take it as it stands and say nothing: decimal,
// octal after a leading 0 with no point, exponent or 8 or 9 after the 0,
// or hexadecimal after a leading 0x or 0X (digits 0 to 9, a to f and A to
// F, none at all being "0x" as the scanner writes it), at most one u and
// one l after it, and ending cleanly before a byte that can be no part of
// it. Otherwise null, and the scanner decides.
[[gnu::always_inline]] inline const unsigned char *plain_number_end(int first, const unsigned char *p) {
  if (first == '0' && (*p | 0x20) == 'x') {
    p = hex_digits_end(p + 1);
  } else {
    unsigned char high = first == '0' ? '7' : '9';
    while (*p >= '0' && *p <= high) ++p;
  }
  // Most numbers have no suffix: u and l are no bytes a number ends before.
  if (token_kinds.after_number[*p]) return p;
  bool u = false, l = false;
  for (;; ++p) {
    if ((*p == 'u' || *p == 'U') && !u) u = true;
    else if ((*p == 'l' || *p == 'L') && !l) l = true;
    else break;
  }
  if (!token_kinds.after_number[*p]) return nullptr;
  return p;
}

#if TOLM_SHORTCUTS
// Moves p past a single space that stands before a token the token copy
// takes; the space stays in the span. Taken right after a name or
// punctuation, it spares the copy a round for the space. A branch, not a
// computed step: the position would then wait for the loads of both bytes.
inline const unsigned char *past_single_space(const unsigned char *p) {
  if (*p == ' ' && token_kinds.token_start[p[1]]) ++p;
  return p;
}

// The length of a stored body that the main loop, reading its expansion,
// writes exactly as it stands: punctuation, plain decimal, octal or
// hexadecimal numbers without a suffix, literals of printable characters
// and single blanks between them, with no name and no paste. 0 for any
// other body, and for an empty one.
size_t verbatim_body_length(const char *body);

// A macro name the token copy stopped at, standing whole at the read
// position: its macro and the name's end.
struct FoundMacro {
  MacroDef *macro;
  const unsigned char *end;
};

// Copies tokens straight from the text area of the current source for as
// long as each is one the main loop would write unchanged, writing them
// with out.bytes(p, n) and out.byte(c): punctuation, names that are no
// macro and are not pasted, plain numbers (plain_number_end), literals
// without escapes, and single blanks or runs of them before such tokens (written
// as one space). Leaves the read position at the first byte that needs the
// reader. When that byte starts a macro name shorter than IDENT_MAX, the
// macro is returned with the name's end. At the end of a pooled macro text
// between two tokens the text is released and the copy goes on with the
// source below.
template <typename Out>
inline FoundMacro copy_plain_tokens(Out out) {
  FoundMacro found{nullptr, nullptr};
  const unsigned char *p = read_ptr;
  // Tokens are written in spans of the text area: a single blank between
  // two tokens stays in the span, and other blank runs end it.
  const unsigned char *span = p;
  // The kinds are tested one by one, the most frequent first: in C text
  // that is faster than a jump through a table.
  for (;;) {
    const unsigned char *start = p;
    unsigned char k = token_kinds.start[*p];
    if (k == TOKEN_LETTER) {
      p = name_end(p);
      size_t len = (size_t)(p - start);
      if (len > IDENT_MAX || !token_kinds.after_name[*p]) {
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
    if (k == TOKEN_PUNCT) {
      do ++p;
      while (token_kinds.start[*p] == TOKEN_PUNCT);
      p = past_single_space(p);
      continue;
    }
    if (is_blank_kind(k)) {
      // A single space before a token stays in the span.
      if (k == TOKEN_SPACE && token_kinds.token_start[p[1]]) {
        ++p;
        continue;
      }
      do ++p;
      while (is_blank_kind(token_kinds.start[*p]));
      if (!token_kinds.token_start[*p]) {
        p = start;  // the reader decides what the blanks come before
        break;
      }
      out.bytes(span, (size_t)(start - span));
      out.byte(' ');
      span = p;
      continue;
    }
    if (k == TOKEN_DIGIT) {
      if (const unsigned char *end = plain_number_end(*p, p + 1)) {
        p = end;
        continue;
      }
      break;
    }
    if (k == TOKEN_QUOTE) {
      do ++p;
      while (token_kinds.literal[*p]);
      if (*p != *start) {
        p = start;
        break;
      }
      ++p;
      continue;
    }
    // At the end of a macro text the copy goes on with the source below,
    // the text released as reading on would release it. A pooled text
    // stays as it is until the next text is pushed, so that the span
    // copied from it can still be written after the release.
    if (*p == 0 && text_ends_above_source(p)) {
      reader_take_tokens(p);
      reader_release_ended_text();
      out.bytes(span, (size_t)(p - span));
      p = span = read_ptr;
      continue;
    }
    break;
  }
  out.bytes(span, (size_t)(p - span));
  reader_take_tokens(p);
  return found;
}
#endif
