// Symbol table: every macro is one record, found through an open-addressing
// index of slots that hold 32 bits of the name's hash and the record's
// number. The hash mixes every byte of the name, so names of one pattern
// spread over the whole index, which doubles whenever it is more than four
// fifths full: a lookup reads about one line of slots and one record
// whatever the number of macros, and a record is read only when the 32 bits
// agree.

#include "input/input.h"
#include "driver/driver.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

constexpr size_t FIRST_SLOTS = 128;
static MacroSlot first_slots[FIRST_SLOTS];

SymbolTable symbols = {first_slots, FIRST_SLOTS - 1, 0, {}, 0};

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

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// The index knows a record by a 32-bit number. A record whose name fits
// MACRO_NAME_ROOM (every name read from the input) has one size, a cache
// line, and keeps a short body in its last bytes (macro_body_room): a macro
// found then has its name and its body in one line. Such records are cut
// from blocks of RECORDS_PER_BLOCK, numbered in order, and a removed one is
// used again, which spares the allocator's rounding and its header on each.
// A record with a longer name (only -D gives one) is allocated alone with
// no room for a body and numbered from ALONE up in a table of its own; under
// AddressSanitizer every record is, so that a use of a removed one is still
// caught.
constexpr size_t RECORD_SIZE = MACRO_RECORD_SIZE;
constexpr uint32_t RECORDS_PER_BLOCK = 64;
constexpr uint32_t ALONE = 0x80000000u;
static_assert(offsetof(MacroDef, name) + MACRO_NAME_ROOM + MACRO_BODY_ROOM == RECORD_SIZE);

#if defined(__SANITIZE_ADDRESS__)
#define TOLM_RECORDS_ALONE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLM_RECORDS_ALONE 1
#endif
#endif

// Makes room in table, which holds used of its room entries, for one more:
// it doubles when it is full.
template <typename T>
static void make_room(T *&table, uint32_t used, uint32_t &room) {
  if (used < room) return;
  uint32_t bigger = room ? room * 2 : 64;
  T *grown = (T *)alloc_or_die(bigger * sizeof(T));
  if (used) memcpy(grown, table, used * sizeof(T));
  free(table);
  table = grown;
  room = bigger;
}

static struct {
  unsigned char **blocks;  // the blocks records are cut from
  uint32_t blocks_room;
  uint32_t cut;            // records cut from the blocks so far
  uint32_t free_cut;       // number + 1 of a removed cut record, or 0
  MacroDef **alone;        // the records allocated alone
  uint32_t alone_used, alone_room;
  uint32_t *alone_free;    // numbers of the removed ones, to use again
  uint32_t alone_free_count, alone_free_room;
} records;

static inline MacroDef *record_at(uint32_t number) {
  if (number & ALONE) return records.alone[number & ~ALONE];
  return (MacroDef *)(records.blocks[number / RECORDS_PER_BLOCK] + number % RECORDS_PER_BLOCK * RECORD_SIZE);
}

#ifndef TOLM_RECORDS_ALONE
// A removed cut record keeps the number of the one removed before it at the
// start of its name.
static inline uint32_t next_free_cut(const MacroDef *m) {
  uint32_t next;
  memcpy(&next, m->name, sizeof next);
  return next;
}
#endif

// A new record with room bytes for the name; its number goes to *number.
static MacroDef *new_record(size_t room, uint32_t *number) {
#ifndef TOLM_RECORDS_ALONE
  if (room == MACRO_NAME_ROOM) {
    if (records.free_cut) {
      *number = records.free_cut - 1;
      MacroDef *m = record_at(*number);
      records.free_cut = next_free_cut(m);
      return m;
    }
    if (records.cut % RECORDS_PER_BLOCK == 0) {
      uint32_t block = records.cut / RECORDS_PER_BLOCK;
      make_room(records.blocks, block, records.blocks_room);
      void *cut = aligned_alloc(RECORD_SIZE, RECORD_SIZE * RECORDS_PER_BLOCK);
      if (!cut) fatal_error("Out of memory", nullptr);
      records.blocks[block] = (unsigned char *)cut;
    }
    *number = records.cut++;
    return record_at(*number);
  }
#endif
  MacroDef *m = (MacroDef *)alloc_or_die(room == MACRO_NAME_ROOM ? RECORD_SIZE : offsetof(MacroDef, name) + room);
  uint32_t k;
  if (records.alone_free_count) {
    k = records.alone_free[--records.alone_free_count];
  } else {
    make_room(records.alone, records.alone_used, records.alone_room);
    k = records.alone_used++;
  }
  records.alone[k] = m;
  *number = ALONE | k;
  return m;
}

static void free_record(uint32_t number) {
  MacroDef *m = record_at(number);
  if (!(number & ALONE)) {
    memcpy(m->name, &records.free_cut, sizeof records.free_cut);
    records.free_cut = number + 1;
    return;
  }
  free(m);
  uint32_t k = number & ~ALONE;
  records.alone[k] = nullptr;
  make_room(records.alone_free, records.alone_free_count, records.alone_free_room);
  records.alone_free[records.alone_free_count++] = k;
}

static inline size_t name_room(size_t len) { return len + 1 > MACRO_NAME_ROOM ? len + 1 : MACRO_NAME_ROOM; }

// ---------------------------------------------------------------------------
// The index
// ---------------------------------------------------------------------------

// The index doubles when more than MAX_LOAD_PARTS of MAX_LOAD_WHOLE of its
// slots are in use. Four fifths keeps 50,000 macros in 65,536 slots; runs
// of used slots stay short, and the 32 bits of hash in each slot spare
// reading the records of the other names in a run.
constexpr size_t MAX_LOAD_PARTS = 4, MAX_LOAD_WHOLE = 5;

// The 32 bits of a hash that a slot keeps; its low bits pick the first slot
// a name is looked for in.
static inline uint32_t slot_key(uint64_t h) { return (uint32_t)(h >> 32); }

// Doubles the slots, moving each to its place by the bits it keeps.
static void grow_index() {
  size_t size = (symbols.slot_mask + 1) * 2;
  MacroSlot *grown = (MacroSlot *)alloc_or_die(size * sizeof *grown);
  memset(grown, 0, size * sizeof *grown);
  for (size_t i = 0; i <= symbols.slot_mask; ++i) {
    MacroSlot s = symbols.slots[i];
    if (!s.record) continue;
    size_t j = s.key & (size - 1);
    while (grown[j].record) j = (j + 1) & (size - 1);
    grown[j] = s;
  }
  if (symbols.slots != first_slots) free(symbols.slots);
  symbols.slots = grown;
  symbols.slot_mask = size - 1;
}

// Empties slot i, moving later slots of its run back so that every name can
// still be reached from its first slot without crossing an empty one.
static void remove_slot(size_t i) {
  const size_t mask = symbols.slot_mask;
  for (size_t j = (i + 1) & mask; symbols.slots[j].record; j = (j + 1) & mask) {
    size_t home = symbols.slots[j].key & mask;
    // The slot at j may fill the gap at i when i lies between its first
    // slot and j.
    if (((j - home) & mask) >= ((j - i) & mask)) {
      symbols.slots[i] = symbols.slots[j];
      i = j;
    }
  }
  symbols.slots[i] = MacroSlot{0, 0};
}

// Where the search for a name ends: its slot and record, or the empty slot
// at which the search stops and null.
struct SlotFound {
  size_t slot;
  MacroDef *macro;
};

// A record's name has at least MACRO_NAME_ROOM bytes, zero after a name
// that fits them: its four words equal those of the text exactly when the
// names are the same. Searches for the name whose words are n and whose
// slot key is key.
static inline SlotFound slot_of_words(const NameWords &n, uint32_t key) {
  const size_t mask = symbols.slot_mask;
  for (size_t i = key & mask;; i = (i + 1) & mask) {
    MacroSlot s = symbols.slots[i];
    if (!s.record) return {i, nullptr};
    if (s.key != key) continue;
    MacroDef *m = record_at(s.record - 1);
    const unsigned char *r = (const unsigned char *)m->name;
    if (((word_at(r) ^ n.w[0]) | (word_at(r + 8) ^ n.w[1]) | (word_at(r + 16) ^ n.w[2]) | (word_at(r + 24) ^ n.w[3])) == 0)
      return {i, m};
  }
}

MacroDef *lookup_symbol_text(const char *text, size_t len) {
  NameWords n = name_words((const unsigned char *)text, len);
  return slot_of_words(n, slot_key(words_hash(n, len))).macro;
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

// The slot that holds the record of name, whose slot key is key, or the
// empty slot at which its search ends.
static size_t slot_of(const char *name, uint32_t key) {
  const size_t mask = symbols.slot_mask;
  size_t i = key & mask;
  for (; symbols.slots[i].record; i = (i + 1) & mask)
    if (symbols.slots[i].key == key && strcmp(record_at(symbols.slots[i].record - 1)->name, name) == 0) break;
  return i;
}

MacroDef *lookup_symbol(const char *name) {
  MacroSlot s = symbols.slots[slot_of(name, slot_key(name_hash(name, strlen(name))))];
  return s.record ? record_at(s.record - 1) : nullptr;
}

// What a removal that found its name returns: the record itself is gone, so
// callers only ever test the result against null.
static MacroDef removed_entry;

// A fresh record for name, of len bytes and slot key key, put in slot i:
// the slot of the record it replaces, or the empty one where the name's
// search ended (fresh). words, when given, are the name's four words, which
// fill a name room of MACRO_NAME_ROOM bytes exactly.
static MacroDef *new_entry(size_t i, uint32_t key, const char *name, size_t len, bool fresh,
                           const NameWords *words) {
  size_t room = name_room(len);
  uint32_t number;
  MacroDef *m = new_record(room, &number);
  if (words) {
    static_assert(sizeof words->w == MACRO_NAME_ROOM);
    memcpy(m->name, words->w, sizeof words->w);
  } else {
    memset(m->name + len, 0, room - len);
    memcpy(m->name, name, len);
  }
  m->text = nullptr;
  m->plan_offset = 0;
  m->verbatim_len = 0;
  m->param_count = 0;
  symbols.slots[i] = MacroSlot{key, number + 1};
  if (fresh && ++symbols.count > (symbols.slot_mask + 1) / MAX_LOAD_WHOLE * MAX_LOAD_PARTS) grow_index();
  count_macro_name(name, len, 1);
  return m;
}

MacroDef *define_symbol(const char *name, SymbolMode mode) {
  size_t len = strlen(name);
  uint32_t key = slot_key(name_hash(name, len));
  ++symbols.version;
  size_t i = slot_of(name, key);
  uint32_t old = symbols.slots[i].record;
  if (old) {
    MacroDef *m = record_at(old - 1);
    count_macro_name(name, len, -1);
    if (m->text == date_text_pending) date_text_pending = nullptr;
    free_macro_text(m, m->text);
    free_record(old - 1);
  }
  if (mode == SYMBOL_REMOVE) {
    if (!old) return nullptr;
    remove_slot(i);
    --symbols.count;
    return &removed_entry;
  }
  // A replaced name keeps its slot.
  return new_entry(i, key, name, len, !old, nullptr);
}

MacroDef *find_or_add_symbol_text(const char *text, size_t len, bool *was_defined) {
  NameWords n = name_words((const unsigned char *)text, len);
  uint32_t key = slot_key(words_hash(n, len));
  SlotFound found = slot_of_words(n, key);
  *was_defined = found.macro != nullptr;
  if (found.macro) return found.macro;
  ++symbols.version;
  return new_entry(found.slot, key, text, len, true, &n);
}

MacroDef *find_symbol_to_define(int c, bool *was_defined) {
  // After the mark the name is no macro to find, and is defined anew.
  if (c == NO_EXPAND_MARK) {
    *was_defined = false;
    find_symbol(c);
    return define_symbol(ident.buffer, SYMBOL_INSERT);
  }
  size_t len = (size_t)read_identifier(c);
  ident.no_expand = false;
  return find_or_add_symbol_text(ident.buffer, len, was_defined);
}

MacroDef *define_object_like(const char *name, const char *text) {
  MacroDef *m = define_symbol(name, SYMBOL_INSERT);
  m->text = copy_string(text);
  m->param_count = OBJECT_LIKE;
  return m;
}
