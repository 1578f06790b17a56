// Symbol table: every macro is one record in one of 64 hash chains. Within
// a chain, entries with equal hash values stand in ascending name order, so
// that a lookup can stop early.

#include "input/input.h"
#include "driver/driver.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

SymbolTable symbols = {};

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

static uint16_t hash_of(const char *name) {
  unsigned sum = 0;
  size_t n = 0;
  for (const unsigned char *p = (const unsigned char *)name; *p; ++p, ++n) sum += *p;
  return name_hash(sum, n);
}

// The entry of name, whose hash is hash, or null.
static MacroDef *find_entry(const char *name, uint16_t hash) {
  for (MacroDef *m = symbols.chains[hash % SYMBOL_CHAINS]; m; m = m->next) {
    if (m->hash != hash) continue;
    int cmp = strcmp(m->name, name);
    if (cmp == 0) return m;
    if (cmp > 0) return nullptr;
  }
  return nullptr;
}

// True when the n bytes at a and b are equal; a word at each end of them
// is compared for up to 16 bytes, reading nothing outside them.
template <typename W>
static inline bool ends_equal(const char *a, const char *b, size_t n) {
  W a0, a1, b0, b1;
  memcpy(&a0, a, sizeof(W));
  memcpy(&b0, b, sizeof(W));
  memcpy(&a1, a + n - sizeof(W), sizeof(W));
  memcpy(&b1, b + n - sizeof(W), sizeof(W));
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}
static inline bool bytes_equal(const char *a, const char *b, size_t n) {
  if (n > 16) return memcmp(a, b, n) == 0;
  if (n >= 8) return ends_equal<uint64_t>(a, b, n);
  if (n >= 4) return ends_equal<uint32_t>(a, b, n);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Every entry of the chain with the hash is tried: a name of len bytes is
// the one whose byte len ends it.
MacroDef *lookup_symbol_text(const char *text, size_t len, uint16_t hash) {
  for (MacroDef *m = symbols.chains[hash % SYMBOL_CHAINS]; m; m = m->next)
    if (m->hash == hash && m->name[len] == '\0' && bytes_equal(m->name, text, len)) return m;
  return nullptr;
}

MacroDef *find_symbol(int c) {
  bool no_expand = false;
  if (c == NO_EXPAND_MARK) {
    no_expand = true;
    c = read_char();
  }
  read_identifier(c);
  ident.no_expand = no_expand;
  if (no_expand) return nullptr;
  return find_entry(ident.buffer, ident.hash);
}

MacroDef *lookup_symbol(const char *name) {
  return find_entry(name, hash_of(name));
}

// What a removal that found its name returns: the record itself is gone, so
// callers only ever test the result against null.
static MacroDef removed_entry;

MacroDef *define_symbol(const char *name, SymbolMode mode) {
  uint16_t hash = hash_of(name);
  ++symbols.version;
  MacroDef **place = &symbols.chains[hash % SYMBOL_CHAINS];
  bool removed = false;
  while (MacroDef *m = *place) {
    if (m->hash == hash) {
      int cmp = strcmp(m->name, name);
      if (cmp > 0) break;
      if (cmp == 0) {
        count_macro_name(name, strlen(name), -1);
        *place = m->next;
        if (m->text == date_text_pending) date_text_pending = nullptr;
        free(m->text);
        free(m);
        removed = true;
        break;
      }
    }
    place = &m->next;
  }
  if (mode == SYMBOL_REMOVE) return removed ? &removed_entry : nullptr;

  size_t len = strlen(name);
  size_t room = len + 1 > MACRO_NAME_ROOM ? len + 1 : MACRO_NAME_ROOM;
  MacroDef *m = (MacroDef *)alloc_or_die(offsetof(MacroDef, name) + room);
  memset(m->name + len, 0, room - len);
  m->next = *place;
  *place = m;
  m->hash = hash;
  m->text = nullptr;
  m->plan_offset = 0;
  m->verbatim_len = 0;
  m->param_count = 0;
  memcpy(m->name, name, len + 1);
  count_macro_name(name, len, 1);
  return m;
}

MacroDef *define_object_like(const char *name, const char *text) {
  MacroDef *m = define_symbol(name, SYMBOL_INSERT);
  m->text = copy_string(text);
  m->param_count = OBJECT_LIKE;
  return m;
}
