// The mixed lexicon's flat lookups against the maps they are built from,
// on codes that leave the packed fast path: fragments longer than seven
// bytes, codes with non-ASCII bytes, characters past the Basic Multilingual
// Plane and on pages of their own.
#include <gtest/gtest.h>

#include <memory>

#include "shape_fixture.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/shape/shape_mixed.hpp"

namespace sm = vl_engine::shape_mixed;
using shape_fixture::Row;

namespace {

// 𠀀 (U+20000) has a nine-letter code, 丁 a code with é, 中 two codes, a
// one-letter code for Z; the words 中丁 and 𠀀中.
sm::FullCodes odd_codes() {
  return {{U'中', {"khk", "kh"}}, {U'丁', {"sé", "sh"}}, {U'\U00020000', {"abcdefghi"}}, {U'Z', {"z"}}};
}

sm::ShapeMixedLexicon odd_lexicon() {
  auto sentence = std::make_shared<const vl_engine::index::Index>(
      shape_fixture::table({{"zz", "中丁", 9, 100}, {"zz", "𠀀中", 8, 100}}));
  return sm::ShapeMixedLexicon::from_full_codes(std::move(sentence), odd_codes());
}

std::vector<std::string> texts(const sm::FlatLookups& flat, char32_t c) {
  std::vector<std::string> out;
  for (const sm::CodeRef& ref : flat.codes(c)) out.emplace_back(flat.text(ref));
  return out;
}

}  // namespace

TEST(MixedLookup, FlatTablesAnswerAsTheMaps) {
  const sm::ShapeMixedLexicon lex = odd_lexicon();
  const sm::FlatLookups& flat = lex.flat;
  const sm::FullCodes full = odd_codes();
  EXPECT_EQ(flat.character_count(), full.size());
  for (const auto& [c, codes] : full) {
    EXPECT_TRUE(flat.known(c));
    EXPECT_EQ(texts(flat, c), codes) << static_cast<std::uint32_t>(c);
  }
  for (char32_t absent : {U'国', U'\U00020001', U'\U0010FFFF', U'a'}) {
    EXPECT_FALSE(flat.known(absent)) << static_cast<std::uint32_t>(absent);
    EXPECT_TRUE(flat.codes(absent).empty());
    EXPECT_EQ(flat.root(absent), sm::kNone);
  }
  // Only ASCII codes are flagged for the prefix walks.
  const auto ding = flat.codes(U'丁');
  ASSERT_EQ(ding.size(), 2U);
  EXPECT_FALSE(ding[0].ascii);
  EXPECT_TRUE(ding[1].ascii);

  std::size_t roots = 0;
  for (std::uint32_t c = lex.nodes[0].child; c != sm::kNone; c = lex.nodes[c].sibling, ++roots) {
    EXPECT_EQ(flat.root(lex.nodes[c].ch), c);
  }
  EXPECT_EQ(roots, 2U) << "中 and 𠀀 begin words";
  EXPECT_EQ(flat.root_count, roots);
  EXPECT_EQ(flat.root(U'丁'), sm::kNone) << "丁 begins no word";

  const sm::CodeTokens tokens = sm::code_tokens(full);
  for (const auto& [fragment, characters] : tokens) {
    const auto found = flat.tokens.find(fragment);
    EXPECT_EQ(std::vector<char32_t>(found.begin(), found.end()), characters) << fragment;
  }
  for (const auto& [fragment, characters] : sm::complete_code_tokens(full)) {
    const auto found = flat.complete.find(fragment);
    EXPECT_EQ(std::vector<char32_t>(found.begin(), found.end()), characters) << fragment;
  }
  ASSERT_TRUE(tokens.contains("abcdefghi")) << "a nine-byte fragment, kept by its text";
  EXPECT_EQ(flat.tokens.parts().other_ranges.size(), 2U) << "abcdefgh and abcdefghi by their texts";
  for (std::string_view absent : {"", "q", "abcdefghij", "abcdefgh0", "sé", "khkk", "abcdefgha", "zzzzzzzzz"}) {
    EXPECT_EQ(flat.tokens.find(absent).data(), nullptr) << absent;
  }
}

TEST(MixedLookup, FullCountOverTheFlatTablesMatchesTheMaps) {
  const sm::ShapeMixedLexicon lex = odd_lexicon();
  const struct {
    std::string_view input;
    std::string_view word;
  } cases[] = {{"khksh", "中丁"}, {"khsh", "中丁"}, {"abcdefghikh", "𠀀中"}, {"abkhk", "𠀀中"},
               {"z", "Z"},        {"khk", "中国"}, {"", ""},              {"kh", ""},   {"sé", "丁"}};
  for (const auto& c : cases) {
    EXPECT_EQ(lex.flat.full_count(c.input, c.word), sm::full_count(c.input, c.word, odd_codes()))
        << c.input << " " << c.word;
  }
}

// The direct walk over whole codes answers as counting every character
// does, on every leading part of a few typed inputs (one past the stack's
// room), including words typed by a long code's first four letters.
TEST(MixedLookup, TypesAllWholeIsFullCountOfEveryCharacter) {
  const sm::ShapeMixedLexicon lex = odd_lexicon();
  const struct {
    std::string_view input;
    std::string_view word;
    bool whole;
  } cases[] = {
      {"abcd", "𠀀", true},    {"abcdefghi", "𠀀", true}, {"abcde", "𠀀", false},   {"khkh", "中中", true},
      {"khk", "中", true},     {"kh", "中", true},        {"k", "中", false},       {"khksh", "中丁", true},
      {"khsé", "中丁", true},  {"khs", "中丁", false},    {"", "", true},           {"kh", "", false},
      {"kh", "国", false},     {"", "中", false},         {"khkz", "中Z", true},    {"abcdkh", "𠀀中", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lex.flat.types_all_whole(c.input, c.word), c.whole) << c.input << " " << c.word;
  }

  std::string long_input;
  std::string long_word;
  for (int i = 0; i < 150; ++i) {
    long_input += i % 2 ? "khk" : "kh";
    long_word += "中";
  }
  std::size_t whole = 0;
  std::size_t asked = 0;
  for (const std::string_view typed : {std::string_view("khkshabcdefghikh"), std::string_view("abcdkhsézkh"),
                                       std::string_view("shkhkabcdz"), std::string_view(long_input)}) {
    for (std::size_t n = 0; n <= typed.size(); ++n) {
      const std::string_view input = typed.substr(0, n);
      for (const std::string_view word : {std::string_view("中"), std::string_view("丁"), std::string_view("𠀀"),
                                          std::string_view("中丁"), std::string_view("𠀀中"), std::string_view("丁中"),
                                          std::string_view("中丁Z"), std::string_view("𠀀中丁"),
                                          std::string_view("中\xff"), std::string_view(long_word)}) {
        const auto full = lex.flat.full_count(input, word);
        const bool expected = full && *full == vl_base::scalar_count(word);
        EXPECT_EQ(lex.flat.types_all_whole(input, word), expected) << input << " " << word;
        whole += expected ? 1 : 0;
        ++asked;
      }
    }
  }
  EXPECT_GT(whole, 10U);
  EXPECT_GT(asked, 3000U);
}

// The shortcut never turns away a word whose every character full_count
// counts whole.
TEST(MixedLookup, MayEndWholeOnlyTurnsAwayWordsNotAllTypedWhole) {
  const sm::ShapeMixedLexicon lex = odd_lexicon();
  const struct {
    std::string_view input;
    std::string_view word;
    bool may;
  } cases[] = {
      {"khksh", "中丁", true},   {"khksé", "中丁", true},  {"khks", "中丁", false}, {"khk", "中", true},
      {"kh", "中", true},         {"abcd", "𠀀", true},     {"abcde", "𠀀", false},  {"abcdefghi", "𠀀", true},
      {"abc", "𠀀", false},       {"kh", "中国", true},     {"", "", true},          {"z", "Z", true},
      {"abcdkh", "𠀀中", true},   {"abcdk", "𠀀中", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lex.flat.may_end_whole(c.input, c.word), c.may) << c.input << " " << c.word;

  // Every leading part of a few typed sentences against the words.
  std::size_t turned_away = 0;
  for (const std::string_view typed : {"khkshabcdefghikh", "abcdkhsézkh", "shkhkabcd"}) {
    for (std::size_t n = 0; n <= typed.size(); ++n) {
      const std::string_view input = typed.substr(0, n);
      for (const std::string_view word : {"中", "丁", "𠀀", "Z", "中丁", "𠀀中", "丁中", "中丁Z", "𠀀中丁"}) {
        if (lex.flat.may_end_whole(input, word)) continue;
        ++turned_away;
        const auto full = lex.flat.full_count(input, word);
        EXPECT_NE(full, std::optional<std::uint64_t>(vl_base::scalar_count(word))) << input << " " << word;
      }
    }
  }
  EXPECT_GT(turned_away, 50U);
}
