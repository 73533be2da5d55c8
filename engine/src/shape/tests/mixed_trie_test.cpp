// The mixed trie: word keys, building in groups, wide-node lists and the
// lexicon that holds them.
#include <gtest/gtest.h>

#include <random>

#include "mixed_trie_walk.hpp"
#include "shape_fixture.hpp"
#include "velto/engine/shape/parallel.hpp"
#include "velto/engine/shape/shape_mixed.hpp"

namespace sm = vl_engine::shape_mixed;
using shape_fixture::Row;
using shape_fixture::table;
using vl_engine::parallel::testing::ParallelismOverride;

namespace {


// The lexicon keeps its sentence index reachable as lexicon.index, so build takes it by shared
// pointer; the shape table is handed over as a plain value.
std::shared_ptr<const vl_engine::index::Index> shared(const std::vector<Row>& rows) {
  return std::make_shared<const vl_engine::index::Index>(table(rows));
}

// The node reached from the root along the word's characters.
std::uint32_t node_of(const sm::ShapeMixedLexicon& lexicon, std::u32string_view word) {
  // Node 0 is the root, so an empty word answers 0 and not kNone.
  std::uint32_t node = 0;
  for (char32_t c : word) {
    std::uint32_t next = sm::kNone;
    for (std::uint32_t child = lexicon.nodes[node].child; child != sm::kNone; child = lexicon.nodes[child].sibling) {
      // The scan runs on to the end of the chain after a match; that is harmless because siblings
      // strictly descend by character, so at most one of them can match.
      if (lexicon.nodes[child].ch == c) next = child;
    }
    // A missing step ends the search. Callers that index nodes with the result must use words
    // known to be in the trie, or test for kNone first.
    if (next == sm::kNone) return sm::kNone;
    node = next;
  }
  return node;
}

// The single-character codes of the characters used below.
std::vector<Row> shape_rows(std::u32string_view characters) {
  std::vector<Row> rows;
  int i = 0;
  for (char32_t c : characters) {
    // The first two letters count in base 26 with the low digit first: 0 gives aaxy, 1 gives baxy
    // and 26 gives abxy. Codes stay distinct for up to 676 characters.
    rows.push_back({std::string{char('a' + i % 26), char('a' + i / 26 % 26), 'x', 'y'}, shape_fixture::u8(c)});
    ++i;
  }
  return rows;
}

}  // namespace

TEST(MixedTrie, WordKeysOrderByBytesThenRow) {
  const auto sentence = table({{"a", "中国人民共和国"},  // 0: 21 bytes
                               {"a", "中国人民共国"},    // 1: shares the first 16 bytes with row 0
                               {"a", "中国"},            // 2
                               {"a", "中国"},            // 3
                               {"a", std::string("x\0", 2)},
                               {"a", "x"}});
  auto key = [&](std::uint32_t row) { return sm::WordKey::of(sentence.entry(row).word, row); };
  auto less = [&](std::uint32_t a, std::uint32_t b) { return sm::WordKey::order(key(a), key(b), sentence) < 0; };
  // Five shared characters make 15 bytes and the sixth begins with E5 in both words, so all 16
  // prefix bytes agree.
  EXPECT_EQ(key(0).prefix_high, key(1).prefix_high);
  EXPECT_EQ(key(0).prefix_low, key(1).prefix_low);
  // The prefixes tie, so the order has to come from the words in the index; they part at byte 17,
  // 92 against 9B.
  EXPECT_TRUE(less(0, 1));  // 和 E5 92 8C before 国 E5 9B BD
  EXPECT_TRUE(less(2, 3));  // equal words by row
  EXPECT_TRUE(less(2, 1));
  // Row 4 is x and a NUL byte. Its length puts it after row 5 although its row number is lower, so
  // length counts before row.
  EXPECT_TRUE(less(5, 4));  // equal prefixes of up to 16 bytes: shorter first
  EXPECT_EQ(key(2).first_char(), U'中');
  EXPECT_EQ(key(5).first_char(), U'x');
  // Two bytes of a three-byte UTF-8 sequence form no character, and the answer is NUL.
  EXPECT_EQ(sm::WordKey::of("\xE4\xB8", 0).first_char(), U'\0');
}

TEST(MixedTrie, EqualWordsEndAtOneNodeHoldingTheHeaviestLowestRow) {
  std::vector<Row> rows;
  // These rows add no nodes, but they hold their row numbers, so the entry checked below must be a
  // row of the index and not a count of usable words.
  for (int i = 0; i < 13; ++i) rows.push_back({"zz", "甲"});  // a character without full codes
  rows[5] = {"khlg", "中国", 10};
  rows[9] = {"khlg", "中国", 30};
  rows[12] = {"khlg", "中国", 30};
  const auto lexicon = sm::ShapeMixedLexicon::build(shared(rows), table(shape_rows(U"中国")));
  // The root, 中 and 国 below it; three equal words share the one path.
  ASSERT_EQ(lexicon.nodes.size(), 3U);
  // Weights 10, 30 and 30 stand in rows 5, 9 and 12: 30 beats 10, then row 9 beats row 12.
  EXPECT_EQ(lexicon.nodes[node_of(lexicon, U"中国")].entry, 9U);
  // 中 is only a step towards 中国 here; no row spells it alone.
  EXPECT_EQ(lexicon.nodes[node_of(lexicon, U"中")].entry, sm::kNone);
}

TEST(MixedTrie, ChildrenChainInDescendingCharacterOrder) {
  const auto lexicon = sm::ShapeMixedLexicon::build(
      shared({{"kh", "中", 5}, {"khlg", "中国", 5}, {"khuj", "中间", 5}, {"lg", "国"}}), table(shape_rows(U"中国间")));
  const std::uint32_t zhong = node_of(lexicon, U"中");
  ASSERT_NE(zhong, sm::kNone);
  // An inner node can hold an entry as well: 中 is a word in row 0 and also the parent of 国 and 间.
  EXPECT_EQ(lexicon.nodes[zhong].entry, 0U);
  const sm::Node& first = lexicon.nodes[lexicon.nodes[zhong].child];
  EXPECT_EQ(first.ch, U'间');  // U+95F4 before U+56FD
  EXPECT_EQ(lexicon.nodes[first.sibling].ch, U'国');
  EXPECT_EQ(lexicon.nodes[first.sibling].sibling, sm::kNone);
  EXPECT_EQ(lexicon.flat.root(U'中'), zhong);
  EXPECT_EQ(lexicon.flat.root(U'国'), node_of(lexicon, U"国"));
  EXPECT_EQ(lexicon.flat.root(U'间'), sm::kNone) << "间 begins no word";
  // Three characters have codes, but only 中 and 国 begin a word.
  EXPECT_EQ(lexicon.flat.root_count, 2U);
  // The root's chain runs from the greatest first character down too.
  EXPECT_EQ(lexicon.nodes[lexicon.nodes[0].child].ch, U'国');
  EXPECT_TRUE(mixed_trie_walk::invariants_hold(lexicon.nodes, lexicon.index->row_count()));
}

TEST(MixedTrie, SixteenChildrenGetASortedWideList) {
  const std::u32string tails = U"一二三四五六七八九十百千万亿兆京";
  // The two counts stand on either side of the limit: 15 children are left to the sibling chain
  // alone, 16 also get a list.
  for (std::size_t children : {15, 16}) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < children; ++i) rows.push_back({"aaaa", "中" + shape_fixture::u8(tails[i])});
    const auto lexicon = sm::ShapeMixedLexicon::build(shared(rows), table(shape_rows(U"中" + tails)));
    const std::uint32_t zhong = node_of(lexicon, U"中");
    if (children == 15) {
      EXPECT_TRUE(lexicon.flat.wide_lists.empty());
      EXPECT_FALSE(lexicon.flat.wide(zhong));
      continue;
    }
    // Only 中 is wide; the root has a single child.
    ASSERT_EQ(lexicon.flat.wide_lists.size(), 1U);
    EXPECT_TRUE(lexicon.flat.wide(zhong));
    const auto list = lexicon.flat.wide_children(zhong);
    ASSERT_EQ(list.size(), 16U);
    // The list ascends by character, opposite to the sibling chain, so the two orders must not be
    // mixed up.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const sm::ChildRef& a, const sm::ChildRef& b) {
      return a.ch < b.ch;
    }));
    for (const sm::ChildRef& c : list) EXPECT_EQ(lexicon.nodes[c.node].ch, c.ch);
  }
}

TEST(MixedTrie, NothingUsableGivesTheRootAlone) {
  struct Case {
    std::vector<Row> sentence;
    std::vector<Row> table;
  };
  const std::vector<Case> cases = {
      {{}, shape_rows(U"中")},
      {{{"khlg", "中甲"}, {"", ""}}, shape_rows(U"中")},  // 甲 has no full codes; an empty word
      {{{"khlg", "中国"}}, {}},                         // no full codes at all
  };
  for (const auto& c : cases) {
    const auto lexicon = sm::ShapeMixedLexicon::build(shared(c.sentence), table(c.table));
    // A word with one uncoded character is dropped whole: 中 has codes in the second case, yet 中甲
    // leaves no node for it.
    EXPECT_EQ(lexicon.nodes, (std::vector<sm::Node>{sm::Node{}}));
    EXPECT_EQ(lexicon.flat.root_count, 0U);
    EXPECT_TRUE(lexicon.flat.wide_lists.empty());
  }
  // The length is 4 even when there is no code to measure.
  EXPECT_EQ(sm::ShapeMixedLexicon::build(shared({}), table({})).flat.longest_code, 4U);
}

TEST(MixedTrie, AnyGroupCountBuildsTheSameTrie) {
  // Many words over a few first characters, so that cut points must move.
  const std::u32string characters = U"中国人民大小上下左右天地日月山水火土木金";
  // The fixed seed gives the same words in each run, so a failure can be repeated.
  std::mt19937 random(77);
  std::vector<Row> rows;
  for (int i = 0; i < 3000; ++i) {
    std::string word;
    const int length = 1 + static_cast<int>(random() % 4);
    for (int j = 0; j < length; ++j) {
      // Skew the first character so that one of them fills several groups.
      const std::size_t pick = j == 0 && random() % 2 ? 0 : random() % characters.size();
      word += shape_fixture::u8(characters[pick]);
    }
    // Few weights and many short words make duplicates with equal weight common, which puts the
    // lowest-row rule to work across groups.
    rows.push_back({"aaaa", word, static_cast<std::uint32_t>(random() % 5)});
  }
  const auto sentence = shared(rows);
  const auto shape = table(shape_rows(characters));
  // Holds the trie built with one thread, the reference for the other thread counts.
  std::optional<sm::ShapeMixedLexicon> one;
  for (std::size_t threads : {1, 2, 3, 8}) {
    ParallelismOverride count(threads);
    auto built = sm::ShapeMixedLexicon::build(sentence, shape);
    EXPECT_TRUE(mixed_trie_walk::invariants_hold(built.nodes, sentence->row_count())) << threads;
    if (!one) {
      one = std::move(built);
      continue;
    }
    // Equality covers node numbers too, so joining the groups must give the numbering of a single
    // group.
    EXPECT_EQ(built.nodes, one->nodes) << threads;
    EXPECT_EQ(built.flat.root_child, one->flat.root_child) << threads;
    EXPECT_EQ(built.flat.wide_lists, one->flat.wide_lists) << threads;
  }
  // Without a wide node, comparing the wide lists above would prove nothing.
  EXPECT_GT(one->flat.wide_lists.size(), 0U);
}

TEST(MixedTrie, LexiconKeepsItsTables) {
  const auto lexicon = sm::ShapeMixedLexicon::build(shared({{"khlg", "中国", 3}}),
                                                    table({{"khkg", "中"}, {"lgyi", "国"}, {"lgy", "国"}}));
  const sm::FlatLookups& flat = lexicon.flat;
  EXPECT_EQ(flat.character_count(), 2U);
  EXPECT_EQ(flat.code_texts(U'中'), (std::vector<std::string_view>{"khkg"}));
  // 国 also has the three-letter code lgy, which does not count as a full code.
  EXPECT_EQ(flat.code_texts(U'国'), (std::vector<std::string_view>{"lgyi"}));
  const auto chars = [](std::span<const char32_t> list) { return std::u32string(list.begin(), list.end()); };
  // Leading parts of two letters or more, and the whole codes apart.
  for (const auto& [fragment, expected] : std::vector<std::pair<std::string_view, std::u32string>>{
           {"kh", U"中"}, {"khk", U"中"}, {"khkg", U"中"}, {"lg", U"国"}, {"lgyi", U"国"}}) {
    EXPECT_EQ(chars(flat.tokens.find(fragment)), expected) << fragment;
  }
  // A null data pointer marks a fragment that is not in the table; one letter is too short to be
  // listed.
  EXPECT_EQ(flat.tokens.find("k").data(), nullptr);
  EXPECT_EQ(chars(flat.complete.find("lgyi")), U"国");
  // lgy is a leading part of lgyi, not a whole code, so it is missing here.
  EXPECT_EQ(flat.complete.find("lgy").data(), nullptr);
  EXPECT_EQ(flat.two_letters('k').size(), 1U);
  EXPECT_EQ(flat.two_letters('l').size(), 1U);
  EXPECT_TRUE(flat.two_letters('a').empty());
  EXPECT_EQ(flat.partial_cost['k'], 1U);
  EXPECT_EQ(flat.partial_cost['l'], 1U);
  EXPECT_EQ(flat.partial_cost['a'], sm::FlatLookups::kNoCost);
  EXPECT_EQ(flat.longest_code, 4U);
  EXPECT_EQ(lexicon.nodes[node_of(lexicon, U"中国")].entry, 0U);
}
