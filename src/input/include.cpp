// Include files: the #include control line in its quoted and angle forms,
// and the search for the named file in the includer's directory and the
// -I directories.

#include "input/input.h"
#include "driver/driver.h"
#include "directives/directives.h"

#include <bit>
#if TOLM_SSE2 && defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdlib>
#include <cstring>

constexpr int PATH_BUFFER_SIZE = 512;
// Files in one chain of nesting, the primary input among them: the
// #include that would open the 201st is refused, as C compilers commonly
// do. Only a file that includes itself gets near it, and every report there
// carries the whole chain, so a deeper limit would only make the flood of
// diagnostics larger. A file whose last line includes it without a newline
// ends before the new file is opened, so neither open files nor memory
// pile up to stop it otherwise.
constexpr int MAX_INCLUDE_LEVEL = 200;

size_t directory_length(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? (size_t)(slash - path) + 1 : 0;
}

int open_include(const char *name, int quoted, const char *includer) {
  char path[PATH_BUFFER_SIZE];
  size_t name_len = strlen(name);
  if (quoted) {
    const char *candidate = name;
    size_t dir_len;
    if (name[0] != '/' && (dir_len = directory_length(includer)) > 0) {
      // The includer's directory and the name, with its zero byte, must fit
      // the path buffer; tested so that neither length can wrap the other.
      if (dir_len >= PATH_BUFFER_SIZE || name_len >= PATH_BUFFER_SIZE - dir_len)
        fatal_error("Filename work buffer overflow", nullptr);
      memcpy(path, includer, dir_len);
      path[dir_len] = '\0';
      strcat(path, name);
      candidate = path;
    }
    if (open_and_push(candidate)) {
      if (dependencies_wanted) note_dependency(includer, directory_length(includer), name, false);
      return 1;
    }
  }
  for (const char **dir = options.include_dirs; dir < options.include_dirs_end; ++dir) {
    if (strlen(*dir) + name_len >= PATH_BUFFER_SIZE - 1) fatal_error("Filename work buffer overflow", nullptr);
    const char *candidate = name;
    if (name[0] != '/') {
      size_t n = strlen(*dir);
      memcpy(path, *dir, n);
      path[n] = '/';
      memcpy(path + n + 1, name, name_len + 1);
      candidate = path;
    }
    if (open_and_push(candidate)) {
      if (dependencies_wanted) note_dependency(*dir, strlen(*dir), name, true);
      return 1;
    }
  }
  return 0;
}

// The path of the file being read, below any macro text, or "".
static const char *includer_path() {
  InputSource *s = nearest_file_source();
  return s ? s->name : "";
}

// The directory part of the includer's path, which is all the search needs
// of it, kept in buffer when it fits, else in an allocated copy.
static const char *includer_directory(char *buffer, char **allocated) {
  const char *path = includer_path();
  size_t n = directory_length(path);
  *allocated = nullptr;
  if (n >= PATH_BUFFER_SIZE) return *allocated = copy_string(path);
  memcpy(buffer, path, n);
  buffer[n] = '\0';
  return buffer;
}

// Reads the rest of the line raw into the work buffer; the newline or the
// end of the input that ends it is left unread.
static void collect_operand() {
  work.ptr = work.buffer;
  reader_set_raw(true);
  for (;;) {
    // What stands in the text area up to the line end is taken as one run.
    unsigned char *p = read_ptr;
    while (*p && *p != '\n' && *p != NO_EXPAND_MARK && work.ptr + (p - read_ptr) < work.buffer + WORK_BUFFER_SIZE) ++p;
    memcpy(work.ptr, read_ptr, (size_t)(p - read_ptr));
    work.ptr += p - read_ptr;
    reader_take_raw_run(p);
    int c = read_char();
    if (c == '\n' || c == END_OF_INPUT) break;
    save_char(c);
  }
  unread_char();
  reader_set_raw(false);
}

// The closing delimiter of the operand [start, end), once trailing spaces
// (code 32 only) are passed over; null when the operand does not end with
// close, which makes the line a syntax error.
static const unsigned char *operand_closing(const unsigned char *start, const unsigned char *end, int close) {
  while (end > start && end[-1] == ' ') --end;
  return end > start && end[-1] == close ? end - 1 : nullptr;
}

#if TOLM_SHORTCUTS
// Bytes that end the operand of a remembered include line: its line end,
// and what the reader would drop or fetch more for.
static constexpr struct OperandStop {
  bool v[256];
  constexpr OperandStop() : v() {
    v[0] = v[(unsigned char)'\n'] = v[NO_EXPAND_MARK] = true;
  }
} operand_stop;

// The parse of one remembered include line: the name and the line end.
struct IncludeLine {
  const unsigned char *name;  // the name between the delimiters
  size_t name_len;
  const unsigned char *newline;
};

// The line after a '#' at p, when it is a plain #include of a remembered
// header whose reading would do nothing: fills *line and returns the line
// ends it owes, as handle_include would; otherwise -1. The line must end
// before a zero byte, with nothing on it that the reader would treat
// specially outside the operand.
static int parse_include_line(InputSource *s, const unsigned char *p, IncludeLine *line, IncludeMemo **found) {
  while (CharClass[*p] == CC_BLANK) ++p;
  // Compared byte by byte: the text may end anywhere after the '#'.
  if (!(p[0] == 'i' && p[1] == 'n' && p[2] == 'c' && p[3] == 'l' && p[4] == 'u' && p[5] == 'd' && p[6] == 'e'))
    return -1;
  p += 7;
  if (CharClass[*p] != CC_BLANK && *p != '"' && *p != '<') return -1;
  while (CharClass[*p] == CC_BLANK) ++p;
  if (*p != '"' && *p != '<') return -1;
  int quoted = *p == '"';
  int close = quoted ? '"' : '>';
  const unsigned char *operand = ++p;
  while (!operand_stop.v[*p]) ++p;
  if (*p != '\n') return -1;
  if (p - operand >= WORK_BUFFER_SIZE) return -1;
  const unsigned char *closing = operand_closing(operand, p, close);
  if (!closing) return -1;
  size_t name_len = (size_t)(closing - operand);
  const char *name = (const char *)operand;
  uint32_t hash = include_name_hash(name, name_len, quoted);
  if (s->dir_len < 0) s->dir_len = (int)directory_length(s->name);
  IncludeMemo *memo = find_include_memo_n(name, name_len, hash, quoted, s->name, (size_t)s->dir_len);
  int owed = memo ? include_memo_skips(memo) : -1;
  if (owed < 0) return -1;
  *found = memo;
  line->name = operand;
  line->name_len = name_len;
  line->newline = p;
  return owed;
}

// Eight bytes of text as one word.
static inline uint64_t load_word(const unsigned char *p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}

// Include lines answered before, kept by their text: a file includes the
// same headers again and again, and a line that is byte for byte one seen
// before in the same file is answered without parsing it or searching the
// memo. Only lines of at most LINE_BYTES bytes through the newline, read
// from a file block, are kept. Whether the header's reading would do
// nothing is known again only when the symbol table or the nesting of
// conditionals has changed since it was last found.
constexpr int LINE_WORDS = 4;
constexpr int LINE_BYTES = 8 * LINE_WORDS;
constexpr int REMEMBERED_LINES = 256;
struct alignas(64) RememberedLine {
  unsigned char text[LINE_BYTES];  // the text after '#' through the newline, zero after it
  uint64_t serial;                 // the file the line was read from (0: none)
  IncludeMemo *memo;
  uint64_t stamp;                  // skip_stamp() when owed was found
  int owed;                        // line ends the line owes then, or -1
  unsigned char len;               // bytes of the text
  unsigned char name_off;          // the name's offset and length in the text
  unsigned char name_len;
};
static_assert(sizeof(RememberedLine) == 64, "a slot fills one cache line");
static RememberedLine remembered_lines[REMEMBERED_LINES];

// What whether a remembered header is skipped depends on besides the line:
// the symbol table and the conditionals open.
static inline uint64_t skip_stamp() {
  static_assert(MAX_IF_DEPTH < 64, "the depth takes six bits");
  return symbols.version << 6 | (uint64_t)(if_stack.top - if_stack.entries);
}

// True when slot holds the text at p, whose LINE_BYTES bytes may all be
// read, from the file numbered serial. The bytes are compared under the
// mask of the slot's length all at once, without a branch per word; a slot
// never filled has serial 0, which no file has.
static inline bool slot_holds(const RememberedLine *slot, const unsigned char *p, uint64_t serial) {
  static_assert(LINE_BYTES <= 32, "first_bytes_mask covers a line");
  const unsigned char *mask = first_bytes_mask(slot->len);
#if TOLM_SSE2 && defined(__SSE2__)
  static_assert(LINE_BYTES == 32, "two vectors hold a line");
  auto part = [&](int at) {
    __m128i text = _mm_loadu_si128((const __m128i *)(p + at));
    __m128i keep = _mm_loadu_si128((const __m128i *)(mask + at));
    return _mm_xor_si128(_mm_and_si128(text, keep), _mm_load_si128((const __m128i *)(slot->text + at)));
  };
  __m128i diff = _mm_or_si128(part(0), part(16));
  return slot->serial == serial && _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
#else
  uint64_t diff = slot->serial ^ serial;
  for (int i = 0; i < LINE_WORDS; ++i)
    diff |= (load_word(p + 8 * i) & load_word(mask + 8 * i)) ^ load_word(slot->text + 8 * i);
  return diff == 0;
#endif
}

// The two slots the text at p, whose LINE_WORDS words may all be read, may
// stand in, the one used last first: they are chosen by its first two
// words. What stands after a short line's newline counts in the choice, so
// such a line may take more than one pair, but a slot holds a line only
// when the bytes through its newline are the same.
static inline RememberedLine *line_pair(const unsigned char *p) {
  uint64_t h = (load_word(p) ^ std::rotl(load_word(p + 8), 29)) * 0x9E3779B97F4A7C15u;
  return &remembered_lines[(h >> 57) * 2];
}

// The slot that holds the text at p of the file numbered serial, or null.
static inline const RememberedLine *held_line(const RememberedLine *pair, const unsigned char *p, uint64_t serial) {
  if (slot_holds(&pair[0], p, serial)) return &pair[0];
  if (slot_holds(&pair[1], p, serial)) return &pair[1];
  return nullptr;
}

// The remembered include line at p, read from file source s, or parsed and
// remembered; same result as parse_include_line.
static int remembered_include_line(InputSource *s, const unsigned char *p, IncludeLine *line) {
  RememberedLine *pair = nullptr, *slot = nullptr;
  // Only a line in the file block, with all its words before the block's
  // last byte, is looked up and kept.
  if (p >= s->area + LINE_PIECE_SIZE && s->block_end + 1 - p >= 8 * LINE_WORDS) {
    pair = line_pair(p);
    slot = (RememberedLine *)held_line(pair, p, s->serial);
  }
  if (slot) {
    if (slot->stamp != skip_stamp()) {
      slot->owed = include_memo_skips(slot->memo);
      slot->stamp = skip_stamp();
    }
    line->name = p + slot->name_off;
    line->name_len = slot->name_len;
    line->newline = p + slot->len - 1;
    return slot->owed;
  }
  IncludeMemo *memo;
  int owed = parse_include_line(s, p, line, &memo);
  // The line's newline is the first one after the '#': nothing before the
  // operand is one, and the operand ends at it.
  size_t len = owed >= 0 ? (size_t)(line->newline + 1 - p) : 0;
  if (owed >= 0 && pair && len <= LINE_BYTES) {
    // The new line goes first, the one used last before it second.
    pair[1] = pair[0];
    slot = &pair[0];
    memset(slot->text, 0, LINE_BYTES);
    memcpy(slot->text, p, len);
    slot->serial = s->serial;
    slot->memo = memo;
    slot->stamp = skip_stamp();
    slot->owed = owed;
    slot->len = (unsigned char)len;
    slot->name_off = (unsigned char)(line->name - p);
    slot->name_len = (unsigned char)line->name_len;
  }
  return owed;
}

// A run of include lines taken one after another from a file block.
struct LineRun {
  unsigned char *next;               // the start of the line to look at next
  unsigned char *last;               // the start of the line taken last
  const RememberedLine *last_slot;   // the slot of the last line, when it came from one
  uint32_t taken;                    // lines taken
  int owed;                          // line ends owed for them
};

// Takes the lines from run->next on that are remembered, with a known
// answer, from the file numbered serial while the skip stamp is stamp, as
// long as all their words lie before words_limit. Kept out of line, so that
// the loop has the registers to itself.
[[gnu::noinline]] static void take_known_lines(LineRun *run, const unsigned char *words_limit, uint64_t serial,
                                               uint64_t stamp) {
  unsigned char *next = run->next, *last = run->last;
  const RememberedLine *last_slot = run->last_slot;
  uint32_t taken = run->taken;
  int owed = run->owed;
  while (next < words_limit && *next == '#') {
    const unsigned char *p = next + 1;
    const RememberedLine *slot = held_line(line_pair(p), p, serial);
    if (!slot || slot->stamp != stamp || slot->owed < 0) break;
    last_slot = slot;
    owed += slot->owed + 1;
    last = next;
    next = (unsigned char *)p + slot->len;
    ++taken;
  }
  *run = {next, last, last_slot, taken, owed};
}

int skip_remembered_include() {
  InputSource *s = current_source;
  if (!s || !s->file || read_ptr == reader_stop || !if_active) return -1;
  if (s->include_level + 1 >= MAX_INCLUDE_LEVEL) return -1;
  // Any other directive is told at its first letters.
  const unsigned char *word = read_ptr;
  while (CharClass[*word] == CC_BLANK) ++word;
  if (word[0] != 'i' || word[1] != 'n') return -1;
  IncludeLine line;
  int owed = remembered_include_line(s, read_ptr, &line);
  if (owed < 0) return -1;
  // Lines of the same kind that follow in the file block are taken too, as
  // the main loop would take them: the line end, counted and owed, then the
  // line as its own piece, read in place. Only the last one's state is left.
  unsigned char *piece_end;
  if (s->sentinel == line.newline + 1 && s->sentinel_byte == '#' && (piece_end = reader_open_piece_end())) {
    LineRun run = {piece_end, s->text, nullptr, 0, owed};
    // Nothing that a skipped line does changes these.
    const uint64_t stamp = skip_stamp(), serial = s->serial;
    const unsigned char *block_end = s->block_end;
    // The last line start whose words after the '#' may all be read.
    const unsigned char *words_limit = block_end - 8 * LINE_WORDS;
    for (;;) {
      // A line seen before whose answer is known needs nothing more; a short
      // line is always a piece the reader would take whole.
      take_known_lines(&run, words_limit, serial, stamp);
      unsigned char *next = run.next;
      if (next >= block_end || *next != '#') break;
      IncludeLine more_line;
      int more = remembered_include_line(s, next + 1, &more_line);
      if (more < 0 || more_line.newline - next >= LINE_PIECE_SIZE - 1) break;
      line = more_line;
      run = {(unsigned char *)line.newline + 1, next, nullptr, run.taken + 1, run.owed + more + 1};
    }
    owed = run.owed;
    if (run.last_slot) {
      line.name = run.last + 1 + run.last_slot->name_off;
      line.name_len = run.last_slot->name_len;
      line.newline = run.next - 1;
    }
    reader_take_lines(run.taken, run.last, run.next);
  } else {
    reader_take_lines(0, s->text, (unsigned char *)line.newline + 1);
  }
  // What the full reading leaves behind: the keyword read last and the name
  // in the work buffer.
  memcpy(ident.buffer, "include", 8);
  // The name was read within the work buffer's size, as collect_operand
  // would read it; tested here too, where the copy can see it.
  if (line.name_len >= sizeof work.buffer) fatal_error("Work buffer overflow", nullptr);
  memcpy(work.buffer, line.name, line.name_len);
  work.buffer[line.name_len] = '\0';
  work.ptr = work.buffer + line.name_len + 1;
  // The includer's next line gets a marker, as after any included file.
  line_marker_wanted = 1;
  return owed;
}

#endif

int handle_include() {
  // The includer is taken now: a last line without a newline ends its file
  // while the operand is read.
  char includer_buffer[PATH_BUFFER_SIZE], *includer_copy;
  const char *includer = includer_directory(includer_buffer, &includer_copy);
  // The nesting is counted from the source that holds the line, a macro
  // text among them, which counts at least as deep as the file its macro's
  // name was read from. A chain of expansions that reads an #include again
  // and again must read a name from a file each round (else the expansion
  // depth limit ends it), and that file was included from the text of the
  // round before: so each round nests deeper and meets the limit.
  int level = (current_source ? current_source->include_level : 0) + 1;
  [[maybe_unused]] InputSource *includer_source = nearest_file_source();
  [[maybe_unused]] bool from_file = current_source && current_source->file;
  int c = skip_blanks();
  c = is_macro_call(c);
  if (c != '<' && c != '"') {
    // Only an identifier at the start has been read; any other character,
    // the line end among them, stays to be read again.
    if (CharClass[c] != CC_LETTER) unread_char();
    error_str("#include syntax error", nullptr);
    free(includer_copy);
    return 0;
  }
  int close = (c == '<') ? '>' : '"';
  collect_operand();
  char *closing = (char *)operand_closing((unsigned char *)work.buffer, (unsigned char *)work.ptr, close);
  int pushed = 0;
  if (!closing) {
    error_str("#include syntax error", nullptr);
  } else {
    *closing = '\0';
    // level counts the #include lines that lead to the new file; with the
    // primary input that makes level + 1 files in the chain.
    int quoted = close == '"';
    if (level >= MAX_INCLUDE_LEVEL) fatal_error("Cannot open include file \"%s\"", work.buffer);
#if TOLM_SHORTCUTS
    // Only a line read from the includer itself, newline and all, is
    // answered from the memo, and only the reading it starts is watched.
    bool answerable = from_file && current_source == includer_source;
    IncludeMemo *memo = find_include_memo(work.buffer, quoted, includer);
    // A header whose reading would do nothing is not read again: the line
    // ends it would count are owed all the same, and the includer's next
    // line gets a marker as after any included file.
    if (memo && answerable) {
      int owed = include_memo_skips(memo);
      if (owed >= 0) {
        line_marker_wanted = 1;
        free(includer_copy);
        return owed;
      }
    }
    pushed = (memo && push_remembered(memo)) || open_include(work.buffer, quoted, includer);
#else
    pushed = open_include(work.buffer, quoted, includer);
#endif
    if (!pushed) fatal_error("Cannot open include file \"%s\"", work.buffer);
    current_source->include_level = level;
#if TOLM_SHORTCUTS
    remember_include(memo, work.buffer, quoted, includer, current_source, answerable);
#endif
  }
  free(includer_copy);
  return pushed;
}
