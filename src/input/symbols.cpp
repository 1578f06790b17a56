// Symbol table: every macro is one record in a chain of an array of chains
// whose size grows with the number of macros, a power of two with at most
// MAX_CHAIN_LOAD names per chain on average. The chain of a name is picked
// by a hash that mixes every byte of it, so names of one pattern spread over
// all chains, and a lookup looks at about two records whatever the number of
// macros. Each record keeps 16 other bits of the hash, compared before the
// name.

#include "input/input.h"
#include "driver/driver.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

constexpr size_t FIRST_CHAINS = 64;
constexpr size_t MAX_CHAIN_LOAD = 2;
static MacroDef *first_chains[FIRST_CHAINS];

SymbolTable symbols = {first_chains, FIRST_CHAINS - 1, 0, {}, 0};

// The macros of each first byte and length that symbols.name_lengths marks.
static uint32_t macro_name_count[256][32];

// Counts a macro name in or out of symbols.name_lengths (delta 1 or -1).
static void count_macro_name(const char *name, size_t len, int delta) {
  if (len >= 32) return;  // no name read from a text area is that long
  unsigned char first = (unsigned char)name[0];
  uint32_t &count = macro_name_count[first][len];
  count += (uint32_t)delta;
  if (count) symbols.name_lengths[first] |= 1u << len;
  else symbols.name_lengths[first] &= ~(1u << len);
}

// ---------------------------------------------------------------------------
// The hash of a name
// ---------------------------------------------------------------------------

static inline uint64_t word_at(const unsigned char *p) {
  uint64_t w;
  memcpy(&w, p, sizeof w);
  return w;
}

// One word into the hash: the multiplication carries every bit of it into
// the bits above, and the shift brings those back down for the next step.
static inline uint64_t hash_step(uint64_t h, uint64_t word) {
  h = (h ^ word) * 0x9E3779B97F4A7C15u;
  return h ^ (h >> 29);
}

static inline uint64_t hash_end(uint64_t h) {
  h *= 0xBF58476D1CE4E5B9u;
  return h ^ (h >> 32);
}

// The len bytes at p (len at most IDENT_MAX) as four words, zero past the
// name: the 16 bytes from p on, and when len is above 16 the 16 after them,
// are read, and what lies past the name is masked off: the 8 bytes from
// first_bytes_mask(len) + i keep those of the word at byte i that belong to
// the name.
struct NameWords {
  uint64_t w[4];
};
static inline NameWords name_words(const unsigned char *p, size_t len) {
  const unsigned char *mask = first_bytes_mask(len);
  NameWords n = {{word_at(p) & word_at(mask), word_at(p + 8) & word_at(mask + 8), 0, 0}};
  if (len > 16) {
    n.w[2] = word_at(p + 16) & word_at(mask + 16);
    n.w[3] = word_at(p + 24) & word_at(mask + 24);
  }
  return n;
}

// The hash of a name of len bytes (at most IDENT_MAX) in words: two words,
// or four when it is longer than 16 bytes.
static inline uint64_t words_hash(const NameWords &n, size_t len) {
  uint64_t h = hash_step(hash_step(len, n.w[0]), n.w[1]);
  if (len > 16) h = hash_step(hash_step(h, n.w[2]), n.w[3]);
  return hash_end(h);
}

static inline uint64_t short_name_hash(const unsigned char *p, size_t len) { return words_hash(name_words(p, len), len); }

// The same hash for a name of any length that may be read no further than
// its end: a short one is hashed from a copy, a longer one (only ever given
// to define_symbol) word by word.
static uint64_t name_hash(const char *name, size_t len) {
  if (len <= IDENT_MAX) {
    unsigned char copy[IDENT_MAX + 1] = {};
    memcpy(copy, name, len);
    return short_name_hash(copy, len);
  }
  uint64_t h = len;
  for (size_t at = 0; at < len; at += 8) {
    unsigned char word[8] = {};
    memcpy(word, name + at, len - at < 8 ? len - at : 8);
    h = hash_step(h, word_at(word));
  }
  return hash_end(h);
}

// The bits of a hash that a record keeps; the chain takes the low bits.
static inline uint16_t hash_tag(uint64_t h) { return (uint16_t)(h >> 48); }

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// A record whose name fits MACRO_NAME_ROOM (every name read from the input)
// has one size. Such records are cut from blocks and a removed one is used
// again, which spares the allocator's rounding and its header on each.
// Under AddressSanitizer every record is allocated on its own, so that a
// use of a removed one is still caught.
constexpr size_t RECORD_SIZE = offsetof(MacroDef, name) + MACRO_NAME_ROOM;
static_assert(RECORD_SIZE % alignof(MacroDef) == 0, "records follow each other in a block");
constexpr size_t RECORDS_PER_BLOCK = 64;

#if defined(__SANITIZE_ADDRESS__)
#define TOLM_RECORDS_ALONE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLM_RECORDS_ALONE 1
#endif
#endif

#ifndef TOLM_RECORDS_ALONE
static MacroDef *free_records;  // removed records of RECORD_SIZE, linked by next
static unsigned char *block_next, *block_end;
#endif

// A record with room bytes for the name.
static MacroDef *new_record(size_t room) {
#ifndef TOLM_RECORDS_ALONE
  if (room == MACRO_NAME_ROOM) {
    if (MacroDef *m = free_records) {
      free_records = m->next;
      return m;
    }
    if (block_next == block_end) {
      block_next = (unsigned char *)alloc_or_die(RECORD_SIZE * RECORDS_PER_BLOCK);
      block_end = block_next + RECORD_SIZE * RECORDS_PER_BLOCK;
    }
    MacroDef *m = (MacroDef *)block_next;
    block_next += RECORD_SIZE;
    return m;
  }
#endif
  return (MacroDef *)alloc_or_die(offsetof(MacroDef, name) + room);
}

static void free_record(MacroDef *m, size_t room) {
#ifndef TOLM_RECORDS_ALONE
  if (room == MACRO_NAME_ROOM) {
    m->next = free_records;
    free_records = m;
    return;
  }
#endif
  (void)room;
  free(m);
}

static inline size_t name_room(size_t len) { return len + 1 > MACRO_NAME_ROOM ? len + 1 : MACRO_NAME_ROOM; }

// ---------------------------------------------------------------------------
// The chains
// ---------------------------------------------------------------------------

// The hash of a record's name. A short name has zeros after it in its room,
// so it can be read in whole words.
static uint64_t record_hash(const MacroDef *m) {
  size_t len = strlen(m->name);
  return len <= IDENT_MAX ? short_name_hash((const unsigned char *)m->name, len) : name_hash(m->name, len);
}

// Doubles the chains while they hold more than MAX_CHAIN_LOAD names each on
// average, moving every record to its chain among the new ones.
static void grow_chains() {
  size_t size = symbols.chain_mask + 1;
  while (symbols.count > size * MAX_CHAIN_LOAD) size *= 2;
  MacroDef **grown = (MacroDef **)alloc_or_die(size * sizeof *grown);
  memset(grown, 0, size * sizeof *grown);
  for (size_t i = 0; i <= symbols.chain_mask; ++i) {
    for (MacroDef *m = symbols.chains[i], *next; m; m = next) {
      next = m->next;
      MacroDef **head = &grown[record_hash(m) & (size - 1)];
      m->next = *head;
      *head = m;
    }
  }
  if (symbols.chains != first_chains) free(symbols.chains);
  symbols.chains = grown;
  symbols.chain_mask = size - 1;
}

// A record's name has at least MACRO_NAME_ROOM bytes, zero after a name
// that fits them: its four words equal those of the text exactly when the
// names are the same.
MacroDef *lookup_symbol_text(const char *text, size_t len) {
  NameWords n = name_words((const unsigned char *)text, len);
  uint64_t h = words_hash(n, len);
  uint16_t tag = hash_tag(h);
  for (MacroDef *m = symbols.chains[h & symbols.chain_mask]; m; m = m->next) {
    if (m->hash != tag) continue;
    const unsigned char *r = (const unsigned char *)m->name;
    if (((word_at(r) ^ n.w[0]) | (word_at(r + 8) ^ n.w[1]) | (word_at(r + 16) ^ n.w[2]) | (word_at(r + 24) ^ n.w[3])) == 0)
      return m;
  }
  return nullptr;
}

MacroDef *find_symbol(int c) {
  bool no_expand = false;
  if (c == NO_EXPAND_MARK) {
    no_expand = true;
    c = read_char();
  }
  int kept = read_identifier(c);
  ident.no_expand = no_expand;
  // Only a name whose first byte and length some macro has can be one.
  if (no_expand || !((symbols.name_lengths[(unsigned char)ident.buffer[0]] >> kept) & 1)) return nullptr;
  return lookup_symbol_text(ident.buffer, (size_t)kept);
}

// The place (a chain head or a record's next) that points to the record of
// name, whose hash is h, or to the null that ends its chain.
static MacroDef **place_of(const char *name, uint64_t h) {
  uint16_t tag = hash_tag(h);
  MacroDef **place = &symbols.chains[h & symbols.chain_mask];
  while (MacroDef *m = *place) {
    if (m->hash == tag && strcmp(m->name, name) == 0) break;
    place = &m->next;
  }
  return place;
}

MacroDef *lookup_symbol(const char *name) {
  return *place_of(name, name_hash(name, strlen(name)));
}

// What a removal that found its name returns: the record itself is gone, so
// callers only ever test the result against null.
static MacroDef removed_entry;

MacroDef *define_symbol(const char *name, SymbolMode mode) {
  size_t len = strlen(name);
  uint64_t h = name_hash(name, len);
  ++symbols.version;
  MacroDef **place = place_of(name, h);
  bool removed = false;
  if (MacroDef *m = *place) {
    count_macro_name(name, len, -1);
    *place = m->next;
    if (m->text == date_text_pending) date_text_pending = nullptr;
    free(m->text);
    free_record(m, name_room(len));
    --symbols.count;
    removed = true;
  }
  if (mode == SYMBOL_REMOVE) return removed ? &removed_entry : nullptr;

  size_t room = name_room(len);
  MacroDef *m = new_record(room);
  memset(m->name + len, 0, room - len);
  memcpy(m->name, name, len + 1);
  m->hash = hash_tag(h);
  m->text = nullptr;
  m->plan_offset = 0;
  m->verbatim_len = 0;
  m->param_count = 0;
  if (++symbols.count > (symbols.chain_mask + 1) * MAX_CHAIN_LOAD) grow_chains();
  MacroDef **head = &symbols.chains[h & symbols.chain_mask];
  m->next = *head;
  *head = m;
  count_macro_name(name, len, 1);
  return m;
}

MacroDef *define_object_like(const char *name, const char *text) {
  MacroDef *m = define_symbol(name, SYMBOL_INSERT);
  m->text = copy_string(text);
  m->param_count = OBJECT_LIKE;
  return m;
}
