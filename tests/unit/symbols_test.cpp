// Unit tests of the symbol table: hash chains and their order, which no
// output shows, and lookup of identifiers read from pushed text.

#include "input/input.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Names of the entries of chain i, in chain order, joined by blanks.
std::string chain(int i) {
  std::string names;
  for (MacroDef *m = symbols.chains[i]; m; m = m->next) {
    if (!names.empty()) names += ' ';
    names += m->name;
  }
  return names;
}

// Looks up the identifier at the start of text, read through the reader.
MacroDef *lookup(const char *text) {
  push_text(text);
  return find_symbol(read_char());
}

class SymbolTableTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto &head : symbols.chains)
      while (head) define_symbol(head->name, SYMBOL_REMOVE);
    while (read_char() != END_OF_INPUT) {
    }
  }
};

TEST_F(SymbolTableTest, HashIsSumOfCodesPlusLength) {
  MacroDef *m = define_symbol("A", SYMBOL_INSERT);
  EXPECT_EQ(m->hash, 66);
  EXPECT_EQ(chain(2), "A");
  EXPECT_EQ(m->text, nullptr);
  EXPECT_EQ(m->param_count, 0);
}

TEST_F(SymbolTableTest, EqualHashesStandInNameOrderWhateverTheInsertionOrder) {
  // ab, ba, Zi and iZ all have hash 197 and share chain 5.
  define_symbol("ba", SYMBOL_INSERT);
  define_symbol("iZ", SYMBOL_INSERT);
  define_symbol("ab", SYMBOL_INSERT);
  define_symbol("Zi", SYMBOL_INSERT);
  EXPECT_EQ(chain(197 % 64), "Zi ab ba iZ");
  for (const char *name : {"ab ", "ba ", "Zi ", "iZ "}) {
    MacroDef *m = lookup(name);
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(std::strncmp(m->name, name, 2), 0);
  }
}

TEST_F(SymbolTableTest, ReplacingKeepsThePlaceAndRemovingReportsOnce) {
  define_symbol("ab", SYMBOL_INSERT);
  define_symbol("ba", SYMBOL_INSERT)->param_count = 3;
  MacroDef *again = define_symbol("ab", SYMBOL_INSERT);
  EXPECT_EQ(chain(5), "ab ba");
  EXPECT_EQ(symbols.chains[5], again);
  EXPECT_NE(define_symbol("ab", SYMBOL_REMOVE), nullptr);
  EXPECT_EQ(define_symbol("ab", SYMBOL_REMOVE), nullptr);
  EXPECT_EQ(chain(5), "ba");
  EXPECT_EQ(symbols.chains[5]->param_count, 3);
}

TEST_F(SymbolTableTest, NoExpandMarkHidesADefinedName) {
  define_symbol("X", SYMBOL_INSERT);
  EXPECT_NE(lookup("X+"), nullptr);
  EXPECT_EQ(read_char(), '+');
  EXPECT_EQ(lookup("\x1dX+"), nullptr);
  EXPECT_STREQ(ident.buffer, "X");
  EXPECT_EQ(read_char(), '+');
}

TEST_F(SymbolTableTest, LongIdentifiersCountByTheirFirst31Characters) {
  define_symbol("abcdefghijklmnopqrstuvwxyz01234", SYMBOL_INSERT);
  MacroDef *m = lookup("abcdefghijklmnopqrstuvwxyz0123456789 ");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(ident.buffer, "abcdefghijklmnopqrstuvwxyz01234");
  EXPECT_STREQ(ident.text, "abcdefghijklmnopqrstuvwxyz0123456789");
  EXPECT_EQ(read_char(), ' ');
}

}  // namespace
