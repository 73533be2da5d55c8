// The grammar context numbers of the sentence search: a left side (last two
// characters, whether there is a last word, and that word) is one entry,
// prepared as the grammar prepares it, and equal prepared contexts share a
// number given in the order they first appear, also after the table has
// grown or been cleared and filled again.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "../sentence_beam.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"

using vl_engine::grammar::Grammar;
using vl_engine::index::beam::ContextTable;

namespace {

struct Ask {
  std::optional<std::string> word;
  std::string text;
};

// What a context is told apart by, written out independently of the table.
using Identity = std::tuple<std::optional<char32_t>, std::optional<char32_t>, std::optional<std::string>>;

Identity identity_of(const vl_engine::grammar::PreparedGrammarContext& c) {
  return {c.previous_character, c.last_character,
          c.previous_word ? std::optional<std::string>(std::string(*c.previous_word)) : std::nullopt};
}

// A side as the table should key it: the text's last two characters, then
// the word when there is one.
using SideKey = std::tuple<std::u32string, bool, std::string>;

SideKey side_of(const Ask& ask) {
  std::u32string scalars;
  for (char32_t c : vl_base::Scalars(ask.text)) scalars.push_back(c);
  if (scalars.size() > 2) scalars.erase(0, scalars.size() - 2);
  return {scalars, ask.word.has_value(), ask.word.value_or("")};
}

// Asks `table` for every side in turn and checks each answer against the
// grammar's own preparation, the numbering by first appearance, and the
// count of distinct sides; the numbers given.
std::vector<std::uint32_t> expect_numbered(ContextTable& table, const Grammar& grammar, const std::vector<Ask>& asks) {
  std::vector<std::uint32_t> given;
  std::map<Identity, std::uint32_t> ids;
  std::map<SideKey, std::uint32_t> sides;
  for (const Ask& ask : asks) {
    SCOPED_TRACE(ask.text + " / " + ask.word.value_or("(no word)"));
    const auto word = ask.word ? std::optional<std::string_view>(*ask.word) : std::nullopt;
    const ContextTable::Entry* entry = table.of(grammar, word, ask.text, true);
    if (entry == nullptr) {
      ADD_FAILURE() << "no entry";
      return given;
    }
    given.push_back(entry->id);
    const auto want = grammar.prepare_context(word, ask.text);
    EXPECT_EQ(identity_of(entry->context), identity_of(want));
    const auto id = ids.try_emplace(identity_of(want), static_cast<std::uint32_t>(ids.size())).first->second;
    EXPECT_EQ(entry->id, id);
    sides.try_emplace(side_of(ask), 0);
    EXPECT_EQ(table.size(), sides.size());
  }
  return given;
}

Grammar small_grammar() {
  auto grammar = Grammar::parse("中国\t人民\t5\n中\t国\t3\n国\t人\t2\n人民\t中国\t4\n");
  EXPECT_TRUE(grammar.has_value());
  return grammar ? std::move(*grammar) : Grammar{};
}

TEST(ContextTable, OneEntryPerSideAndOneNumberPerContext) {
  const Grammar grammar = small_grammar();
  // Sides that differ in one part only; words the grammar knows keep their
  // contexts apart, words it does not know share the context without one.
  const std::vector<Ask> asks = {
      {"中国", "我们中国"},
      {"中国", "我们中国"},     // the same side again
      {"中国", "他们中国"},     // same last two characters: the same side
      {"中", "我们中国"},       // a word that begins the other
      {"中国人", "我们中国"},   // a word that the other begins
      {std::nullopt, "我们中国"},
      {"", "我们中国"},         // an empty word is not the absence of one
      {"人民", "我们中国"},     // another known word
      {"未知", "我们中国"},     // unknown: the same context as no word
      {"未知词", "我们中国"},
      {std::nullopt, "中国"},
      {std::nullopt, "国"},     // one character
      {std::nullopt, ""},       // none
      {"中国", "人民国"},       // other characters before the same last one
      {"中国", "国人民"},
  };
  ContextTable table;
  expect_numbered(table, grammar, asks);
}

TEST(ContextTable, TextsThatAreNotPlainUtf8AreToldApartByAllOfThem) {
  const Grammar grammar = small_grammar();
  ContextTable table;
  const std::string broken_a = std::string("中国") + "\xff" + "\xfe";
  const std::string broken_b = std::string("人民") + "\xff" + "\xfe";
  // Only the tail is at hand: the whole text is needed.
  EXPECT_EQ(table.of(grammar, std::nullopt, broken_a, false), nullptr);
  EXPECT_EQ(table.size(), 0u);
  const ContextTable::Entry* a = table.of(grammar, std::string_view("中国"), broken_a, true);
  ASSERT_NE(a, nullptr);
  const std::uint32_t a_id = a->id;
  const ContextTable::Entry* b = table.of(grammar, std::string_view("中国"), broken_b, true);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(identity_of(b->context), identity_of(grammar.prepare_context(std::string_view("中国"), broken_b)));
  EXPECT_EQ(table.of(grammar, std::string_view("中国"), broken_a, true)->id, a_id);
  EXPECT_EQ(table.size(), 2u);
}

// Whether the last two characters of a tail are read, or the whole text is
// asked for, follows UTF-8 validity exactly.
TEST(ContextTable, TailsAreReadOnlyWhenTheirLastTwoCharactersArePlainUtf8) {
  const Grammar grammar = small_grammar();
  struct Case {
    std::string tail;
    bool plain;
  };
  const Case cases[] = {
      {"ab", true},
      {"中国", true},
      {"a\xe4\xb8\xad", true},          // 中 after ASCII
      {"\xc3\xa9中", true},              // a two-byte character
      {"\xf0\xa0\x80\x80中", true},      // a four-byte character
      {"\xe4\xb8" "a中", true},          // cut short before the last two
      {"\xe4\xb8中", false},             // cut short as the one before the last
      {"中\xe4\xb8", false},             // cut short at the end
      {"中\xed\xa0\x80", false},         // a surrogate
      {"中\xef\xbf\xbf", true},          // the last three-byte scalar
      {"\xe0\x80\x80中", false},         // an overlong form
      {"\xe0\xa0\x80中", true},          // the first three-byte scalar
      {"中\x80", false},                 // a stray continuation byte
      {"\x80\x80\x80\x80中", false},     // continuation bytes only before it
      {"\xc3", false},
      {"\xff中", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    ContextTable table;
    const ContextTable::Entry* entry = table.of(grammar, std::nullopt, c.tail, false);
    EXPECT_EQ(entry != nullptr, c.plain);
    if (entry != nullptr) {
      EXPECT_EQ(identity_of(entry->context), identity_of(grammar.prepare_context(std::nullopt, c.tail)));
    }
  }
  // Plain tails of the same last two characters are one side.
  ContextTable table;
  for (const char* tail : {"中国", "a中国", "\xc3\xa9中国", "中国"}) {
    ASSERT_NE(table.of(grammar, std::nullopt, tail, false), nullptr);
  }
  EXPECT_EQ(table.size(), 1u);
}

// Many sides: the table grows several times past its bound, every side is
// found again with its number, and after clearing, a fill in another order
// numbers the contexts afresh.
TEST(ContextTable, GrowsPastItsBoundAndNumbersAfreshAfterClearing) {
  const Grammar grammar = small_grammar();
  std::vector<Ask> asks;
  const std::vector<std::string> words = {"中国", "人民", "中", "未知"};
  for (char32_t c = 0x4E00; asks.size() < ContextTable::kBound + 500; ++c) {
    const std::string text = vl_base::to_utf8(c) + vl_base::to_utf8(c + 7);
    for (const std::string& word : words) asks.push_back({word, text});
    asks.push_back({std::nullopt, text});
  }
  ContextTable table;
  const std::vector<std::uint32_t> first = expect_numbered(table, grammar, asks);
  ASSERT_EQ(table.size(), asks.size());
  // Each side again, now all known: the same numbers and no new entries.
  for (std::size_t i = 0; i < asks.size(); ++i) {
    const auto word = asks[i].word ? std::optional<std::string_view>(*asks[i].word) : std::nullopt;
    EXPECT_EQ(table.of(grammar, word, asks[i].text, true)->id, first[i]) << i;
  }
  EXPECT_EQ(table.size(), asks.size());

  table.clear();
  EXPECT_EQ(table.size(), 0u);
  std::vector<Ask> reversed(asks.rbegin(), asks.rend());
  reversed.resize(reversed.size() / 2);
  expect_numbered(table, grammar, reversed);
}

}  // namespace
