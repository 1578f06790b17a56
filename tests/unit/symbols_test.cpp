// Unit tests of the symbol table's index, which no output shows: names
// that a weak hash would put together, replacement and removal at every
// fill of the table and while it grows, and lookup of identifiers read from
// pushed text.

#include "input/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Looks up the identifier at the start of text, read through the reader.
MacroDef *lookup(const std::string &text) {
  push_text(text.c_str());
  MacroDef *m = find_symbol(read_char());
  while (read_char() != END_OF_INPUT) {
  }
  return m;
}

// Looks the name up in all three ways: as read from the input, as a name
// given whole, and as bytes in a text area (padded as one). All must agree.
MacroDef *found(const std::string &name) {
  MacroDef *whole = lookup_symbol(name.c_str());
  if (name.size() <= IDENT_MAX) {
    char area[IDENT_MAX + 1 + PAD_BLOCK] = {};
    std::memcpy(area, name.data(), name.size());
    area[name.size()] = '+';  // the name ends before a byte that is no part of it
    EXPECT_EQ(lookup_symbol_text(area, name.size()), whole) << name;
    EXPECT_EQ(lookup(name + " "), whole) << name;
  }
  return whole;
}

class SymbolTableTest : public ::testing::Test {
 protected:
  std::vector<std::string> defined;
  uint32_t lengths_before[256];

  void SetUp() override { std::memcpy(lengths_before, symbols.name_lengths, sizeof lengths_before); }

  MacroDef *define(const std::string &name, int16_t count = OBJECT_LIKE) {
    MacroDef *m = define_symbol(name.c_str(), SYMBOL_INSERT);
    m->param_count = count;
    if (std::find(defined.begin(), defined.end(), name) == defined.end()) defined.push_back(name);
    return m;
  }
  void TearDown() override {
    for (const std::string &name : defined) define_symbol(name.c_str(), SYMBOL_REMOVE);
    for (const std::string &name : defined) EXPECT_EQ(lookup_symbol(name.c_str()), nullptr) << name;
    EXPECT_EQ(std::memcmp(lengths_before, symbols.name_lengths, sizeof lengths_before), 0);
  }
};

TEST_F(SymbolTableTest, AFreshEntryHasNoTextAndNoParameters) {
  MacroDef *m = define_symbol("A", SYMBOL_INSERT);
  defined.push_back("A");
  EXPECT_STREQ(m->name, "A");
  EXPECT_EQ(m->text, nullptr);
  EXPECT_EQ(m->param_count, 0);
  EXPECT_EQ(found("A"), m);
  EXPECT_EQ(symbols.name_lengths[(unsigned char)'A'], 1u << 1);
}

// Names whose bytes add up to the same sum at the same length: anagrams,
// and register names whose digits have one sum. Each is its own entry.
TEST_F(SymbolTableTest, NamesOfOneByteSumAreAllTold) {
  std::vector<std::string> names;
  std::string letters = "abcdef";
  do names.push_back(letters);
  while (std::next_permutation(letters.begin(), letters.end()));
  for (int i = 0; i < 10000; ++i) {
    int sum = 0;
    for (int j = i; j; j /= 10) sum += j % 10;
    if (sum == 18) names.push_back("REG_" + std::to_string(i) + "_OFFSET");
  }
  ASSERT_GT(names.size(), 1000u);
  for (size_t i = 0; i < names.size(); ++i) define(names[i], (int16_t)(i % 32));
  for (size_t i = 0; i < names.size(); ++i) {
    MacroDef *m = found(names[i]);
    ASSERT_NE(m, nullptr) << names[i];
    EXPECT_EQ(m->name, names[i]);
    EXPECT_EQ(m->param_count, i % 32) << names[i];
  }
  EXPECT_EQ(found("abcdfe_"), nullptr);
  EXPECT_EQ(found("REG_9_OFFSET"), nullptr);
  EXPECT_EQ(found("REG_18_OFFSE"), nullptr);
}

// At every number of names from 1 on, through every growth of the index:
// the name just defined is found, replacing a name keeps one entry of it,
// and removing one and defining it again leaves the rest as they were.
TEST_F(SymbolTableTest, ReplacingAndRemovingAtEveryFill) {
  auto name = [](int i) { return "m" + std::to_string(i * 7919) + "_x"; };
  const int total = 3000;
  for (int n = 1; n <= total; ++n) {
    MacroDef *m = define(name(n), (int16_t)(n % 31));
    ASSERT_EQ(found(name(n)), m) << n;
    // Replace an older name: the fresh entry is the one found.
    MacroDef *again = define(name(n / 2 + 1), 5);
    ASSERT_EQ(found(name(n / 2 + 1)), again) << n;
    again->param_count = (int16_t)((n / 2 + 1) % 31);
    // Remove one and check it is gone, then put it back.
    std::string gone = name(n / 3 + 1);
    ASSERT_NE(define_symbol(gone.c_str(), SYMBOL_REMOVE), nullptr) << n;
    ASSERT_EQ(define_symbol(gone.c_str(), SYMBOL_REMOVE), nullptr) << n;
    ASSERT_EQ(found(gone), nullptr) << n;
    define(gone, (int16_t)((n / 3 + 1) % 31));
    ASSERT_EQ(found(name(n + 1)), nullptr) << n;
    if ((n & (n - 1)) == 0 || n == total) {
      for (int i = 1; i <= n; ++i) {
        MacroDef *e = found(name(i));
        ASSERT_NE(e, nullptr) << i << " of " << n;
        ASSERT_EQ(e->param_count, i % 31) << i << " of " << n;
      }
    }
  }
  // Removing them all, in another order, leaves nothing behind.
  for (int i = total; i >= 1; i -= 2) ASSERT_NE(define_symbol(name(i).c_str(), SYMBOL_REMOVE), nullptr);
  for (int i = 1; i <= total; ++i) ASSERT_EQ(found(name(i)) == nullptr, (total - i) % 2 == 0) << i;
}

// Removing names one at a time, in an order unlike that of definition,
// from a full index down to an empty one: after each removal every other
// name is still found and the removed ones are not.
TEST_F(SymbolTableTest, RemovingEveryNameInTurn) {
  const int total = 400;
  auto name = [](int i) { return "r" + std::to_string(i) + "_" + std::to_string(i % 7); };
  for (int i = 0; i < total; ++i) define(name(i), (int16_t)(i % 31));
  std::vector<bool> gone(total, false);
  for (int step = 0; step < total; ++step) {
    int victim = (step * 163) % total;  // 163 and 400 share no factor: each name once
    ASSERT_NE(define_symbol(name(victim).c_str(), SYMBOL_REMOVE), nullptr) << victim;
    gone[victim] = true;
    for (int i = 0; i < total; ++i) {
      MacroDef *m = lookup_symbol(name(i).c_str());
      ASSERT_EQ(m == nullptr, gone[i]) << i << " after " << step + 1 << " removals";
      if (m) {
        ASSERT_EQ(m->param_count, i % 31) << i;
      }
    }
  }
  EXPECT_EQ(found(name(0)), nullptr);
}

TEST_F(SymbolTableTest, NoExpandMarkHidesADefinedName) {
  define("X");
  push_text("X+");
  EXPECT_NE(find_symbol(read_char()), nullptr);
  EXPECT_EQ(read_char(), '+');
  push_text("\x1dX+");
  EXPECT_EQ(find_symbol(read_char()), nullptr);
  EXPECT_TRUE(ident.no_expand);
  EXPECT_STREQ(ident.buffer, "X");
  EXPECT_EQ(read_char(), '+');
  EXPECT_EQ(read_char(), END_OF_INPUT);
}

TEST_F(SymbolTableTest, LongIdentifiersCountByTheirFirst31Characters) {
  MacroDef *m = define("abcdefghijklmnopqrstuvwxyz01234");
  push_text("abcdefghijklmnopqrstuvwxyz0123456789 ");
  EXPECT_EQ(find_symbol(read_char()), m);
  EXPECT_STREQ(ident.buffer, "abcdefghijklmnopqrstuvwxyz01234");
  EXPECT_STREQ(ident.text, "abcdefghijklmnopqrstuvwxyz0123456789");
  EXPECT_EQ(read_char(), ' ');
  EXPECT_EQ(read_char(), END_OF_INPUT);
}

// A name longer than 31 characters given whole is stored whole: it is found
// and removed by its whole name only, and never by what the input reads.
TEST_F(SymbolTableTest, ALongerNameIsStoredWhole) {
  std::string longer = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  MacroDef *m = define(longer);
  EXPECT_EQ(lookup_symbol(longer.c_str()), m);
  EXPECT_EQ(found(longer.substr(0, IDENT_MAX)), nullptr);
  EXPECT_EQ(lookup(longer + " "), nullptr);
  EXPECT_EQ(lookup_symbol((longer + "x").c_str()), nullptr);
  EXPECT_EQ(lookup_symbol(longer.substr(0, 40).c_str()), nullptr);
}

}  // namespace
