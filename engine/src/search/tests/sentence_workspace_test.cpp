// A workspace keeps the last lattice between searches; whatever it keeps,
// every result must equal that of a fresh search of the same query.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../../index/tests/index_fixture.hpp"
#include "../sentence_beam.hpp"
#include "default_data.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/index/index.hpp"

using namespace vl_engine::index;
using index_fixture::Row;
using vl_engine::grammar::Grammar;

namespace {

struct Config {
  bool all_characters;
  bool abbreviations;
  bool with_entries;
  std::size_t limit;
  bool plain_plan = false;  // as a session passes for full pinyin
};

// Types `keys` one at a time into `query`; a '<' deletes the last key.
// After each key, the workspace's answer must be the fresh answer.
void type_and_compare(const Index& index, const Grammar& grammar, const PersonalPinyinEntries* entries,
                      const Config& config, const std::string& keys, SentenceSearchWorkspace& workspace) {
  std::string query;
  for (char key : keys) {
    if (key == '<') {
      if (!query.empty()) query.pop_back();
    } else {
      query.push_back(key);
    }
    const auto plan = vl_engine::query::PinyinQueryPlan::plain(query);
    const auto* plan_or_none = config.plain_plan ? &plan : nullptr;
    auto kept = index.sentence_candidates_with_personal_for_query_and_arcs(
        workspace, query, config.all_characters, config.limit, grammar, config.abbreviations, entries, plan_or_none,
        std::nullopt);
    const auto fresh = index.sentence_candidates_with_personal_for_query_and_arcs(
        query, config.all_characters, config.limit, grammar, config.abbreviations, entries, plan_or_none,
        std::nullopt);
    ASSERT_EQ(kept, fresh) << "query '" << query << "' typed as '" << keys << "'";
    // As a session does: the next results are written over these.
    workspace.recycle(std::move(kept));
  }
}

// Key strokes that spell `words`, with deletions, retyping, stray keys and
// apostrophes mixed in.
std::string keystrokes(const std::vector<std::string>& codes, std::mt19937& random) {
  std::string keys;
  std::uniform_int_distribution<int> percent(0, 99);
  for (const auto& code : codes) {
    for (char c : code) {
      keys.push_back(c);
      const int roll = percent(random);
      if (roll < 8) {
        // Delete a few keys and type them again.
        const std::size_t back = 1 + static_cast<std::size_t>(percent(random) % 3);
        std::string retyped;
        for (std::size_t i = 0; i < back && i < keys.size(); ++i) retyped.insert(retyped.begin(), keys[keys.size() - 1 - i]);
        keys.append(back, '<');
        if (retyped.find('<') == std::string::npos) keys += retyped;
      } else if (roll < 11) {
        keys.push_back(static_cast<char>('a' + percent(random) % 26));
      } else if (roll < 13) {
        keys.push_back('\'');
      }
    }
  }
  return keys;
}

}  // namespace

TEST(SentenceSearchWorkspace, TypingOnTheDefaultData) {
  const auto* grammar = default_data::grammar();
  const Grammar empty;
  const auto& index = default_data::pinyin_index();
  std::mt19937 random(20240611);
  // Words of the table to build sentences from.
  std::vector<std::pair<std::string, std::string>> words;
  for (std::size_t row = 0; row < index.row_count(); row += 7) {
    const IndexEntry e = index.entry(row);
    if (e.code.size() < 2 || e.code.size() > 10 || e.weight < 1000) continue;
    words.emplace_back(std::string(e.code), std::string(e.word));
  }
  ASSERT_GT(words.size(), 1000u);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);

  PersonalPinyinEntries entries;
  for (int i = 0; i < 40; ++i) {
    const auto& [code, word] = words[pick(random)];
    if (vl_base::scalar_count(word) < 2 || vl_base::scalar_count(word) > 6) continue;
    entries[static_cast<std::uint8_t>(code[0])].push_back({code, word});
  }

  const Config configs[] = {
      {false, true, true, 64, true}, {false, false, false, 64, false}, {true, true, false, 16, false}};
  for (const auto& config : configs) {
    SentenceSearchWorkspace workspace;
    for (int sentence = 0; sentence < 6; ++sentence) {
      std::vector<std::string> codes;
      const int length = 2 + sentence % 4;
      for (int i = 0; i < length; ++i) codes.push_back(words[pick(random)].first);
      const std::string keys = keystrokes(codes, random);
      type_and_compare(index, grammar ? *grammar : empty, config.with_entries ? &entries : nullptr, config, keys,
                       workspace);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(SentenceSearchWorkspace, TrailingInitialsComingAndGoingInLongInputs) {
  // A trailing lone initial changes the input's allowance of initials, and
  // the lattices of the other allowances are brought up to prefixes of the
  // input that end at different bytes, each with the walks it keeps. Phrases
  // of real typing, one after another on one workspace, with initials typed
  // on, taken back and typed again: every key answers as a fresh search.
  const auto* grammar = default_data::grammar();
  const Grammar empty;
  const auto& index = default_data::pinyin_index();
  PersonalPinyinEntries entries;
  entries['x'] = {{"xiangshang", "向上"}, {"xiexie", "谢谢"}};
  const std::vector<std::string> phrases = {
      "qianjiawanhu<<<hu",  "zenmeyangq<",        "tiantianxiangshangq<<<<gsh<<h", "jieyixieshu<<<<<shu",
      "chengshihua<<<<hua", "tiantianxiangshang", "haohaoxuexitiantianxiangs<<sh",
  };
  const Config configs[] = {{false, true, false, 64, false}, {false, true, true, 64, true}, {true, true, false, 16, false}};
  for (const auto& config : configs) {
    SentenceSearchWorkspace workspace;
    for (const std::string& keys : phrases) {
      type_and_compare(index, grammar ? *grammar : empty, config.with_entries ? &entries : nullptr, config, keys,
                       workspace);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(SentenceSearchWorkspace, RealSentencesTakenBackAcrossTheMaskAndArcLimitChanges) {
  // Real sentences typed letter by letter on one workspace, each taken back
  // and typed again across the 7th letter (where the relaxed mask of
  // initials narrows) and across 16 bytes (where the arc limit falls and the
  // lattices of other allowances, brought up to prefixes of the input with
  // the arcs of the whole input's walks, are taken up): every key answers
  // as a fresh search.
  const auto* grammar = default_data::grammar();
  if (grammar == nullptr) GTEST_SKIP() << "no default grammar in this build";
  const auto& index = default_data::pinyin_index();
  std::ifstream in(std::filesystem::path(VELTO_SOURCE_DIR) / "mobile-core/tests/data/typed_sentences.txt");
  std::vector<std::string> sentences;
  for (std::string line; std::getline(in, line) && sentences.size() < 16;) {
    if (line.size() >= 22) sentences.push_back(line);
  }
  ASSERT_EQ(sentences.size(), 16u);
  // Every other sentence has initials of a phrase typed into its middle, so
  // that phrase arcs through the middle are among the best paths.
  const std::string initials[] = {"bjdx", "zgrm", "wmyq", "jtqx"};
  for (std::size_t i = 1; i < sentences.size(); i += 2) sentences[i].insert(9, initials[i / 2 % std::size(initials)]);
  // Lengths to type to in turn, each key typed or taken back on the way.
  const auto keys_of = [](const std::string& sentence) {
    const std::size_t stops[] = {7, 5, 8, 17, 14, 18, 21, 15, sentence.size(), sentence.size() - 3, sentence.size()};
    std::string keys;
    std::size_t length = 0;
    for (const std::size_t stop : stops) {
      for (; length < stop; ++length) keys.push_back(sentence[length]);
      for (; length > stop; --length) keys.push_back('<');
    }
    return keys + std::string(sentence.size(), '<');
  };
  const Config configs[] = {{false, true, false, 32, false}, {true, true, false, 16, false}};
  for (const auto& config : configs) {
    SentenceSearchWorkspace workspace;
    for (std::size_t i = 0; i < sentences.size(); i += config.all_characters ? 3 : 1) {
      type_and_compare(index, *grammar, nullptr, config, keys_of(sentences[i]), workspace);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(SentenceSearchWorkspace, ALongSessionStaysWithinItsBoundsAndAnswersAsFresh) {
  // Sentence after sentence on one workspace, as a session types for an
  // hour: its context numbers start again and its term cache replaces old
  // terms, and neither grows past its bound. Every sentence's whole input,
  // and every key around the moment the numbers started again, answers what
  // a fresh search answers.
  const auto* grammar = default_data::grammar();
  if (grammar == nullptr) GTEST_SKIP() << "no default grammar in this build";
  const auto& index = default_data::pinyin_index();
  std::vector<std::string> codes;
  for (std::size_t row = 0; row < index.row_count(); row += 13) {
    const IndexEntry e = index.entry(row);
    if (e.code.size() >= 4 && e.code.size() <= 10 && e.weight >= 1000) codes.emplace_back(e.code);
  }
  ASSERT_GT(codes.size(), 1000u);
  std::mt19937 random(20261214);
  std::uniform_int_distribution<std::size_t> pick(0, codes.size() - 1);

  SentenceSearchWorkspace workspace;
  const auto& terms = workspace.state().grammar_terms;
  std::uint64_t restarts = 0;
  std::size_t most_contexts = 0;
  for (int sentence = 0; sentence < 400 && restarts < 2; ++sentence) {
    std::string keys;
    for (int i = 0; i < 3; ++i) keys += codes[pick(random)];
    std::string query;
    std::size_t compare_until = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      query.push_back(keys[k]);
      const std::uint64_t generation = terms->generation;
      const auto kept = index.sentence_candidates_with_personal_for_query_and_arcs(
          workspace, query, false, 16, *grammar, true, nullptr, nullptr, std::nullopt);
      most_contexts = std::max(most_contexts, terms->contexts.size());
      ASSERT_LE(terms->cache.size(), beam::TermCache::kSlots);
      ASSERT_LE(terms->cache.bytes(), beam::TermCache::kSlots * 13);
      ASSERT_LE(workspace.state().group_rankings.size(), beam::GroupRankings::kSlots);
      if (terms->generation != generation && sentence > 0) {
        ++restarts;
        compare_until = k + 4;
      }
      if (k <= compare_until || k + 1 == keys.size()) {
        const auto fresh = index.sentence_candidates_with_personal_for_query_and_arcs(
            query, false, 16, *grammar, true, nullptr, nullptr, std::nullopt);
        ASSERT_EQ(kept, fresh) << "query '" << query << "' of sentence " << sentence;
      }
    }
  }
  EXPECT_GE(restarts, 1u);
  EXPECT_LE(most_contexts, beam::ContextTable::kBound + 64);
}

TEST(SentenceSearchWorkspace, TypingOnASmallDenseTable) {
  // Every short code over a, b, c is a word or a syllable, so that spans,
  // phrase arcs and completions overlap everywhere; user words whose codes
  // equal whole tails test the one rule that looks at the end of the input.
  std::vector<Row> rows;
  const std::string singles[] = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬"};
  int k = 0;
  for (std::string code : {"a", "b", "c", "ab", "ba", "ca", "ac", "bc", "cab"}) {
    rows.push_back({code, singles[k], static_cast<std::uint32_t>(100 + 37 * k)});
    ++k;
  }
  const std::string pairs[] = {"甲乙", "乙丙", "丙丁", "丁戊", "戊己", "己庚", "庚辛", "辛壬", "壬甲", "甲丙"};
  k = 0;
  for (std::string code : {"aba", "bca", "abca", "cabc", "abab", "baca", "acab", "bcab", "caba", "abcab"}) {
    rows.push_back({code, pairs[k], static_cast<std::uint32_t>(500 + 91 * k)});
    ++k;
  }
  const auto index = index_fixture::owned("abcdefghijklmnopqrstuvwxyz'", rows, "Morla全拼");
  const auto grammar = Grammar::parse("甲\t乙\t30\n乙\t丙\t-20\n甲乙\t丙丁\t400\n丙\t丁\t戊\t15\n").value();
  PersonalPinyinEntries entries;
  entries['a'] = {{"abc", "甲乙丙"}, {"ab", "甲乙"}, {"acab", "丁丁"}};
  entries['b'] = {{"bcab", "乙丙甲"}, {"ba", "乙甲"}};
  entries['c'] = {{"cabca", "丙甲乙"}};

  std::mt19937 random(7);
  std::uniform_int_distribution<int> key(0, 99);
  const Config configs[] = {{false, true, true, 64}, {false, false, true, 64}, {false, true, false, 5}};
  for (const auto& config : configs) {
    SentenceSearchWorkspace workspace;
    for (int round = 0; round < 12; ++round) {
      std::string keys;
      for (int i = 0; i < 24; ++i) {
        const int roll = key(random);
        keys.push_back(roll < 30 ? 'a' : roll < 60 ? 'b' : roll < 85 ? 'c' : roll < 93 ? '<' : roll < 97 ? '\'' : 'd');
      }
      type_and_compare(index, grammar, &entries, config, keys, workspace);
      if (HasFatalFailure()) return;
    }
    // A query longer than 16 bytes keeps fewer rows per span: crossing that
    // length must not reuse anything.
    type_and_compare(index, grammar, &entries, config, "abcabcabcabcabcabcab<<<cab", workspace);
    workspace.clear();
    type_and_compare(index, grammar, &entries, config, "cabca<abca", workspace);
  }
}

// Searches that start from nothing in one kept scratch answer as searches
// with a workspace of their own, on every key over a new index with sentence
// adjustments that may lie where the last one did (as the shape query
// indexes do), and over one index asked several queries in turn.
TEST(SentenceSearchWorkspace, FreshSearchesInAKeptScratchAnswerAsOwnWorkspaces) {
  const auto grammar = Grammar::parse("甲\t乙\t30\n乙\t丙\t-20\n甲乙\t丙丁\t400\n丙\t丁\t戊\t15\n").value();
  const std::string words[] = {"甲", "乙", "丙", "丁", "戊", "甲乙", "丙丁", "乙丙", "丁戊"};
  const std::string codes[] = {"a", "b", "c", "ab", "ba", "bc", "ca", "abc", "cab", "bca"};
  std::mt19937 random(5);
  SentenceSearchWorkspace scratch;
  std::string query;
  std::size_t answered = 0;
  for (int key = 0; key < 80; ++key) {
    const int roll = static_cast<int>(random() % 10);
    if (roll < 2 && !query.empty()) {
      query.pop_back();
    } else {
      query.push_back("abc"[random() % 3]);
    }
    std::vector<Row> rows;
    for (const std::string& code : codes) {
      for (const std::string& word : words) {
        if (random() % 3 == 0) rows.push_back({code, word, static_cast<std::uint32_t>(random() % 5000)});
      }
    }
    auto index = std::make_shared<Index>(index_fixture::owned("abc", rows));
    for (std::size_t r = 0; r < index->row_count(); ++r) {
      index->sentence_adjustments.push_back(static_cast<std::int64_t>(random() % 2048) - 1024);
    }
    const std::optional<std::size_t> arc_limits[] = {std::nullopt, 1, 3};
    for (const auto arc_limit : arc_limits) {
      for (const bool all_characters : {false, true}) {
        const auto kept = index->fresh_sentence_candidates_with_personal_for_query_and_arcs(
            scratch, query, all_characters, 8, grammar, false, nullptr, nullptr, arc_limit);
        const auto own = index->sentence_candidates_with_personal_for_query_and_arcs(
            query, all_characters, 8, grammar, false, nullptr, nullptr, arc_limit);
        ASSERT_EQ(kept, own) << "key " << key << ", query '" << query << "'";
        answered += own.size() > 1 ? 1 : 0;
      }
    }
    // Dropped before the next key's index is made, which may take its place.
    index.reset();
  }
  EXPECT_GT(answered, 200u) << "most searches find several sentences";
}

// Indexes whose rows carry keys of one owner (as the mixed shape query's
// answers do) share the grammar terms their words met across the kept
// scratch: searches answer as with a workspace of their own, key after key,
// each over a new index whose rows and row numbers change. Another owner, or
// an index keyed by its own rows, starts the terms afresh.
TEST(SentenceSearchWorkspace, FreshSearchesKeepTheTermsOfKeysOfOneOwner) {
  const auto grammar = Grammar::parse("甲\t乙\t30\n乙\t丙\t-20\n甲乙\t丙丁\t400\n丙\t丁\t戊\t15\n丁戊\t甲\t-70\n").value();
  const std::string words[] = {"甲", "乙", "丙", "丁", "戊", "甲乙", "丙丁", "乙丙", "丁戊"};
  const std::string codes[] = {"a", "b", "c", "ab", "ba", "bc", "ca", "abc", "cab", "bca"};
  const int owners[2] = {};
  std::mt19937 random(9);
  SentenceSearchWorkspace scratch;
  std::string query;
  std::size_t answered = 0;
  for (int key = 0; key < 120; ++key) {
    if (random() % 10 < 2 && !query.empty()) {
      query.pop_back();
    } else {
      query.push_back("abc"[random() % 3]);
    }
    std::vector<Row> rows;
    for (const std::string& code : codes) {
      for (const std::string& word : words) {
        if (random() % 3 == 0) rows.push_back({code, word, static_cast<std::uint32_t>(random() % 5000)});
      }
    }
    auto index = std::make_shared<Index>(index_fixture::owned("abc", rows));
    // A word's key is its place in `words`, the same on every key; now and
    // then the rows are keyed by another owner, or not at all.
    const int kind = key % 17 == 5 ? 2 : (key % 13 == 7 ? 1 : 0);
    if (kind < 2) {
      for (RowId r = 0; r < index->row_count(); ++r) {
        const auto word = index->entry(r).word;
        index->term_keys.push_back(static_cast<RowId>(std::find(std::begin(words), std::end(words), word) - words));
      }
      index->term_key_owner = &owners[kind];
    }
    for (std::size_t r = 0; r < index->row_count(); ++r) {
      index->sentence_adjustments.push_back(static_cast<std::int64_t>(random() % 2048) - 1024);
    }
    for (const auto arc_limit : {std::optional<std::size_t>{}, std::optional<std::size_t>{2}}) {
      const auto kept = index->fresh_sentence_candidates_with_personal_for_query_and_arcs(
          scratch, query, false, 8, grammar, false, nullptr, nullptr, arc_limit);
      const auto own = index->sentence_candidates_with_personal_for_query_and_arcs(query, false, 8, grammar, false,
                                                                                   nullptr, nullptr, arc_limit);
      ASSERT_EQ(kept, own) << "key " << key << ", query '" << query << "'";
      answered += own.size() > 1 ? 1 : 0;
    }
    index.reset();
  }
  EXPECT_GT(answered, 150u) << "most searches find several sentences";
}

TEST(SentenceSearchWorkspace, TypingWhereTailsOnlyComplete) {
  // Every code has three letters or more, so the last letters typed are
  // mostly the beginning of a code: the last cell takes completions, which
  // a longer query must not keep.
  const std::vector<Row> rows{{"abc", "甲", 310}, {"abd", "乙", 290}, {"bcd", "丙", 270}, {"cab", "丁", 250},
                              {"dab", "戊", 230}, {"acd", "己", 210}, {"bda", "庚", 190}, {"cdb", "辛", 170},
                              {"abcbcd", "甲丙", 600}, {"cabdab", "丁戊", 580}, {"bdacdb", "庚辛", 560}};
  const auto index = index_fixture::owned("abcdefghijklmnopqrstuvwxyz'", rows, "Morla全拼");
  const auto grammar = Grammar::parse("甲\t丙\t40\n丁\t戊\t-10\n甲丙\t丁\t90\n").value();
  PersonalPinyinEntries entries;
  entries['a'] = {{"abcab", "甲丁"}};
  std::mt19937 random(11);
  std::uniform_int_distribution<int> key(0, 99);
  const Config configs[] = {{false, true, true, 64}, {false, false, false, 64}, {true, true, false, 8}};
  for (const auto& config : configs) {
    SentenceSearchWorkspace workspace;
    for (int round = 0; round < 12; ++round) {
      std::string keys;
      for (int i = 0; i < 22; ++i) {
        const int roll = key(random);
        keys.push_back(roll < 25 ? 'a' : roll < 50 ? 'b' : roll < 70 ? 'c' : roll < 90 ? 'd' : '<');
      }
      type_and_compare(index, grammar, &entries, config, keys, workspace);
      if (HasFatalFailure()) return;
    }
    type_and_compare(index, grammar, &entries, config, "abcbcdcabdabbdacdbab<<dab", workspace);
  }
}

TEST(SentenceSearchWorkspace, WorkspacesSharingGrammarTerms) {
  // Two searches keep their terms together while they type different
  // inputs: after every key both answer what fresh searches answer, also
  // when one of them was just cleared (which renumbers the contexts of both).
  const auto* grammar = default_data::grammar();
  const Grammar empty;
  const auto& index = default_data::pinyin_index();
  SentenceSearchWorkspace plain;
  SentenceSearchWorkspace initials;
  initials.share_with(plain);
  const std::string typed[] = {"womenyiqiqugongyuansanbuzhongguorenmindaxue", "bjdxwmyqzhegewentibijiaofuza"};
  std::string queries[2];
  for (std::size_t i = 0; i < typed[0].size(); ++i) {
    if (i % 9 == 8) plain.clear();
    for (std::size_t w = 0; w < 2; ++w) {
      if (i >= typed[w].size()) continue;
      queries[w].push_back(typed[w][i]);
      const bool abbreviations = w == 1;
      auto& workspace = abbreviations ? initials : plain;
      const auto kept = index.sentence_candidates_with_personal_for_query_and_arcs(
          workspace, queries[w], false, 64, grammar ? *grammar : empty, abbreviations, nullptr, nullptr, std::nullopt);
      const auto fresh = index.sentence_candidates_with_personal_for_query_and_arcs(
          queries[w], false, 64, grammar ? *grammar : empty, abbreviations, nullptr, nullptr, std::nullopt);
      ASSERT_EQ(kept, fresh) << "query '" << queries[w] << "'";
    }
  }
}

TEST(SentenceSearchWorkspace, InitialsTypedUnderBothCharacterSettingsInTurn) {
  // Inputs of initials only, typed with keys taken back, on one workspace
  // whose character setting changes at every key: the rankings it keeps of
  // each initial's rows and of each start's phrase arcs under each context
  // serve only the setting, the letters and the arcs they were made for.
  const auto* grammar = default_data::grammar();
  const Grammar empty;
  const Grammar& scored = grammar ? *grammar : empty;
  const auto& index = default_data::pinyin_index();
  SentenceSearchWorkspace workspace;
  bool all_characters = false;
  for (const std::string keys : {"bjdx<<jdx", "zgrmyh<<myh", "wmyqqgy<q", "wmdgs<<<dgs", "nhmjsjzh<<", "jintianqbjdx"}) {
    std::string query;
    for (char key : keys) {
      if (key == '<') {
        query.pop_back();
      } else {
        query.push_back(key);
      }
      all_characters = !all_characters;
      const auto kept = index.sentence_candidates_with_personal_for_query_and_arcs(
          workspace, query, all_characters, 64, scored, true, nullptr, nullptr, std::nullopt);
      const auto fresh = index.sentence_candidates_with_personal_for_query_and_arcs(
          query, all_characters, 64, scored, true, nullptr, nullptr, std::nullopt);
      ASSERT_EQ(kept, fresh) << "query '" << query << "' typed as '" << keys << "', all characters "
                             << all_characters;
    }
  }
}

TEST(SentenceSearchWorkspace, OneQueryAskedAgainUnderOtherSettings) {
  // After each key a session asks for the list of the input from two
  // workspaces that share what they learn, then again for a code lookup
  // (a smaller limit) and under other settings. What one request kept (the
  // joins of the query, its finished lattice) must serve only requests that
  // would compute the same: every answer is the fresh one.
  const auto* grammar = default_data::grammar();
  const Grammar empty;
  const Grammar& scored = grammar ? *grammar : empty;
  const auto& index = default_data::pinyin_index();
  struct Ask {
    int workspace;
    bool abbreviations;
    bool all_characters;
    std::size_t limit;
    const Grammar* grammar;
  };
  const Ask asks[] = {
      {0, false, false, 64, &scored},  // the list
      {1, true, false, 64, &scored},   // the initials list of the same input
      {1, true, false, 16, &scored},   // a code lookup in it
      {1, true, false, 90, &scored},   // more than the first time
      {1, true, false, 64, &empty},    // another grammar
      {0, false, true, 64, &scored},   // every character
      {0, false, false, 2, &scored},   // the list again, cut short
  };
  SentenceSearchWorkspace workspaces[2];
  workspaces[1].share_with(workspaces[0]);
  for (const std::string typed : {"womenyiqiqugongyuansanbu", "bjdxwmyqzgr"}) {
    for (std::size_t n = 1; n <= typed.size(); ++n) {
      const std::string query = typed.substr(0, n);
      for (const Ask& ask : asks) {
        const auto kept = index.sentence_candidates_with_personal_for_query_and_arcs(
            workspaces[ask.workspace], query, ask.all_characters, ask.limit, *ask.grammar, ask.abbreviations, nullptr,
            nullptr, std::nullopt);
        const auto fresh = index.sentence_candidates_with_personal_for_query_and_arcs(
            query, ask.all_characters, ask.limit, *ask.grammar, ask.abbreviations, nullptr, nullptr, std::nullopt);
        ASSERT_EQ(kept, fresh) << "query '" << query << "', limit " << ask.limit;
      }
    }
  }
}

TEST(SentenceSearchWorkspace, ALongInputTypedKeyByKeyAnswersAsFreshSearches) {
  // Real sentences run together into one input of a few hundred letters,
  // typed into two workspaces as a session types (the plain search under
  // its syllable plan, then the one with initials), then taken back and
  // typed again: kept lattices, kept phrase arcs and the lattices of other
  // allowances of initials must give what a fresh search gives at every
  // length compared. In the second input, initials stand for whole phrases
  // between the sentences, so that paths through the input's middle count
  // abbreviations and their scores depend on the allowance.
  const auto* grammar = default_data::grammar();
  if (grammar == nullptr) GTEST_SKIP() << "no default grammar in this build";
  const auto& index = default_data::pinyin_index();
  std::ifstream in(std::filesystem::path(VELTO_SOURCE_DIR) / "mobile-core/tests/data/typed_sentences.txt");
  std::vector<std::string> sentences;
  for (std::string line; std::getline(in, line) && sentences.size() < 40;) sentences.push_back(line);
  const std::string initials[] = {"bjdx", "zgrm", "wmyq", "dzh", "jtqx"};
  std::string sentences_only;
  std::string with_initials;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    sentences_only += sentences[i];
    with_initials += sentences[i];
    with_initials += initials[i % std::size(initials)];
  }
  struct Case {
    std::string input;
    std::size_t size;
  };
  const Case cases[] = {{sentences_only, 420}, {with_initials, 260}};
  for (const Case& c : cases) {
    ASSERT_GE(c.input.size(), c.size);
    const std::string input = c.input.substr(0, c.size);
    SentenceSearchWorkspace plain;
    SentenceSearchWorkspace abbreviated;
    abbreviated.share_with(plain);
    // Lengths in typing order: up to the end, back over a sentence and a
    // half, a few letters again, back, and to the end again.
    const std::size_t size = c.size;
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= size; ++n) lengths.push_back(n);
    for (std::size_t n = size - 1; n >= size - 40; --n) lengths.push_back(n);
    for (std::size_t n = size - 39; n <= size - 30; ++n) lengths.push_back(n);
    for (std::size_t n = size - 31; n >= size - 120; --n) lengths.push_back(n);
    for (std::size_t n = size - 119; n <= size; ++n) lengths.push_back(n);

    std::size_t compared = 0;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      const std::string query = input.substr(0, lengths[k]);
      const auto plan = vl_engine::query::PinyinQueryPlan::plain(query);
      const auto kept_plain = index.sentence_candidates_with_personal_for_query_and_arcs(
          plain, query, false, 32, *grammar, false, nullptr, &plan, std::nullopt);
      const auto kept_abbreviated = index.sentence_candidates_with_personal_for_query_and_arcs(
          abbreviated, query, false, 32, *grammar, true, nullptr, nullptr, std::nullopt);
      // Every fifth key, the last twenty letters, and every turn.
      const bool turn =
          k + 1 == lengths.size() || (k > 0 && (lengths[k + 1] > lengths[k]) != (lengths[k] > lengths[k - 1]));
      if (query.size() + 20 <= size && k % 5 != 0 && !turn) continue;
      ++compared;
      const auto fresh_plain = index.sentence_candidates_with_personal_for_query_and_arcs(
          query, false, 32, *grammar, false, nullptr, &plan, std::nullopt);
      ASSERT_EQ(kept_plain, fresh_plain) << "plain search of the first " << query.size() << " letters, key " << k;
      const auto fresh_abbreviated = index.sentence_candidates_with_personal_for_query_and_arcs(
          query, false, 32, *grammar, true, nullptr, nullptr, std::nullopt);
      ASSERT_EQ(kept_abbreviated, fresh_abbreviated)
          << "search with initials of the first " << query.size() << " letters, key " << k;
      if (query.size() >= 2) {
        ASSERT_FALSE(kept_abbreviated.empty()) << query.size() << " letters";
      }
    }
    EXPECT_GT(compared, lengths.size() / 5);
  }
}

TEST(SentenceSearchWorkspace, AroundTheLengthWhereTheArcLimitFalls) {
  // Past 16 bytes a search keeps fewer arcs per span, and every cell depends
  // on that limit, so the workspace carries a lattice of the longer inputs'
  // limit along while the input is shorter. Whatever it carried, the keys
  // around that length answer as fresh searches do: typing on, back over the
  // length and on again, and when a setting the lattices depend on changes
  // between two keys. The user's word's code is a whole tail of the input.
  const auto* grammar = default_data::grammar();
  if (grammar == nullptr) GTEST_SKIP() << "no default grammar in this build";
  const Grammar empty;
  const auto& index = default_data::pinyin_index();
  PersonalPinyinEntries entries;
  entries['y'] = {{"yuansan", "园散"}, {"yiqi", "一齐"}};
  const PersonalPinyinEntries other = {{'g', {{"gongyuan", "公元"}}}};

  struct Setting {
    bool all_characters;
    const Grammar* grammar;
    const PersonalPinyinEntries* entries;
  };
  const Setting usual{false, grammar, &entries};
  const Setting every_character{true, grammar, &entries};
  const Setting no_grammar{false, &empty, &entries};
  const Setting other_words{false, grammar, &other};
  // Keys under a setting; '<' takes the last key back. Answers are compared
  // from the 14th key on.
  const std::vector<std::pair<std::string, Setting>> steps = {
      {"womenyiqiqugongy", usual}, {"uan", usual},          {"<<<", usual},     {"ua", usual},
      {"<", every_character},      {"ua", every_character}, {"<", usual},       {"<", no_grammar},
      {"uan", no_grammar},         {"<<", other_words},     {"u", other_words}, {"ansan", usual}};

  for (const bool abbreviations : {false, true}) {
    SentenceSearchWorkspace workspace;
    std::string query;
    bool checked_ready = false;
    for (const auto& [keys, setting] : steps) {
      for (char key : keys) {
        if (key == '<') {
          query.pop_back();
        } else {
          query.push_back(key);
        }
        const auto kept = index.sentence_candidates_with_personal_for_query_and_arcs(
            workspace, query, setting.all_characters, 64, *setting.grammar, abbreviations, setting.entries, nullptr,
            std::nullopt);
        if (query.size() < 14) continue;
        const auto fresh = index.sentence_candidates_with_personal_for_query_and_arcs(
            query, setting.all_characters, 64, *setting.grammar, abbreviations, setting.entries, nullptr, std::nullopt);
        ASSERT_EQ(kept, fresh) << "query '" << query << "', abbreviations " << abbreviations;
        if (!abbreviations && query.size() == 16 && !checked_ready) {
          // Ready before the 17th key: all 16 cells under the lower limit.
          checked_ready = true;
          const auto& longer = workspace.state().longer_lattices;
          EXPECT_TRUE(std::any_of(std::begin(longer), std::end(longer), [&](const beam::Lattice& lattice) {
            return lattice.valid && lattice.query == query && lattice.fingerprint.arcs == 2 &&
                   lattice.final_cells == 16;
          }));
        }
      }
    }
  }
}

// A family's answers, one new index per key (and perhaps where the last one
// lay), searched twice per key in one kept scratch as a long shape input
// is (the smaller arc limit, then the larger one): the second search finds
// the starts the first left without the rows it passed over, and both
// answer as searches with workspaces of their own.
TEST(SentenceSearchWorkspace, TwoArcLimitsPerKeyOverAFamilysAnswers) {
  const auto grammar = Grammar::parse("甲\t乙\t30\n乙\t丙\t-20\n甲乙\t丙丁\t400\n丙\t丁\t戊\t15\n丁戊\t甲\t-70\n").value();
  const std::string words[] = {"甲", "乙", "丙", "丁", "戊", "甲乙", "丙丁", "乙丙", "丁戊", "戊甲"};
  std::mt19937 random(11);
  std::vector<Row> rows;
  for (const char* code : {"a", "b", "c", "d", "ab", "bc", "cd", "da", "abc", "bcd", "cda", "abcd", "dcba", "bdca"}) {
    for (const std::string& word : words) {
      if (random() % 3 == 0) rows.push_back({code, word, static_cast<std::uint32_t>(random() % 5000)});
    }
  }
  SentenceSearchWorkspace scratch;
  std::string query;
  std::size_t answered = 0;
  for (int key = 0; key < 160; ++key) {
    if (random() % 8 == 0 && !query.empty()) {
      query.pop_back();
    } else if (query.size() < 30) {
      query.push_back("abcd"[random() % 4]);
    } else {
      query.clear();
    }
    auto index = std::make_shared<Index>(index_fixture::owned("abcd", rows));
    index->answer_family = 7;
    index->answer_input = query;
    // An answer may settle all its letters or all but the last.
    index->settled_bytes = query.size() - (!query.empty() && random() % 2 == 0 ? 1 : 0);
    // The first search under the default limit, which falls past 16 bytes.
    for (const std::optional<std::size_t> arc_limit : {std::optional<std::size_t>{}, std::optional<std::size_t>{4}}) {
      // The second search of some keys only, as when the first answers well.
      if (arc_limit == 4u && random() % 3 == 0) continue;
      const auto kept = index->fresh_sentence_candidates_with_personal_for_query_and_arcs(
          scratch, query, false, 8, grammar, false, nullptr, nullptr, arc_limit);
      const auto own = index->sentence_candidates_with_personal_for_query_and_arcs(query, false, 8, grammar, false,
                                                                                  nullptr, nullptr, arc_limit);
      ASSERT_EQ(kept, own) << "key " << key << ", query '" << query << "', arc limit "
                           << (arc_limit ? std::to_string(*arc_limit) : "default");
      answered += own.size() > 1 ? 1 : 0;
    }
    // The same answer asked for a shorter input, which is not the family's
    // input: nothing of the starts left without rows serves it, and the
    // spans the key's searches looked up (some only a few cells on, for the
    // longer inputs' limit) serve it as they are.
    if (query.size() > 2) {
      const std::string shorter = query.substr(0, query.size() - 1);
      const auto kept = index->fresh_sentence_candidates_with_personal_for_query_and_arcs(
          scratch, shorter, false, 8, grammar, false, nullptr, nullptr, 2);
      const auto own =
          index->sentence_candidates_with_personal_for_query_and_arcs(shorter, false, 8, grammar, false, nullptr, nullptr, 2);
      ASSERT_EQ(kept, own) << "key " << key << ", the answer to '" << query << "' asked for '" << shorter << "'";
    }
    index.reset();
  }
  EXPECT_GT(answered, 150u) << "most searches find several sentences";

  // Typed on from nothing, the 16th key leaves a lattice of the longer
  // inputs' limit over all the letters its answer settles, which the 17th
  // key continues rather than searching its whole input afresh.
  SentenceSearchWorkspace typing;
  const std::string sentence = "abcdbcadcbdabcdab";
  for (std::size_t n = 1; n <= sentence.size(); ++n) {
    const std::string typed = sentence.substr(0, n);
    auto index = std::make_shared<Index>(index_fixture::owned("abcd", rows));
    index->answer_family = 7;
    index->answer_input = typed;
    index->settled_bytes = n - 1;
    const auto kept = index->fresh_sentence_candidates_with_personal_for_query_and_arcs(
        typing, typed, false, 8, grammar, false, nullptr, nullptr, std::nullopt);
    ASSERT_EQ(kept, index->sentence_candidates_with_personal_for_query_and_arcs(typed, false, 8, grammar, false,
                                                                               nullptr, nullptr, std::nullopt))
        << "query '" << typed << "'";
    if (n != 16) continue;
    const auto& longer = typing.state().longer_lattices;
    EXPECT_TRUE(std::any_of(std::begin(longer), std::end(longer), [&](const beam::Lattice& lattice) {
      return lattice.valid && lattice.query == typed && lattice.fingerprint.arcs == 2 &&
             lattice.fingerprint.family == 7 && lattice.final_cells == 15;
    }));
  }
}
