// A shape table typed as whole sentences: the session's sentence index and
// lexicons, the index that answers a typed code, the sentence candidates,
// the per-character code groups and persisted user entries. Small tables
// spell characters with Wubi-like codes; the last tests use Wubi 86.
#include <gtest/gtest.h>

#include <algorithm>

#include "../../search/tests/default_data.hpp"
#include "../../shape/tests/shape_real_data.hpp"
#include "session_fixture.hpp"
#include "velto/engine/shape/shape_mixed.hpp"
#include "velto/engine/shape/shape_mixed_query.hpp"

using namespace session_fixture;
using index_fixture::Row;
using Strings = std::vector<std::string>;

namespace {

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";

// The main table holds the complete codes. The first two letters of khk, lgyi, wqiy and vbg are
// the codes that the sentence rows give the same characters, so a word can be typed either way: 中国
// as khlg or as khklgyi.
IndexPtr main_table() {
  return table(kLetters, {{"khk", "中"}, {"lgyi", "国"}, {"wqiy", "你"}, {"vbg", "好"}, {"tfj", "矢"}});
}

// Two letters of each character's code; 中华 under khl only.
IndexPtr sentence_rows(std::vector<Row> extra = {}) {
  // The lengths of the codes matter to the tests. From khl, 中华 is an exact row and 中国 is one
  // letter away; from wqv, 你好 is one letter away under wqvb and three under wqvbzz.
  std::vector<Row> rows{{"kh", "中", 900, 100},        {"lg", "国", 800, 100},      {"wq", "你", 700, 100},
                        {"vb", "好", 600, 100},        {"khlg", "中国", 50000, 100}, {"wqvb", "你好", 40000, 100},
                        {"wqvbzz", "你好", 10, 100},   {"khl", "中华", 5, 100},      {"wqvbkhlg", "你好中国", 30000, 100}};
  rows.insert(rows.end(), extra.begin(), extra.end());
  return table(kLetters, rows);
}

Session shape_session(bool mixed, vl_user_data::UserData data = {}) {
  Session s = session(main_table(), std::move(data));
  // The index has to be installed before the configuring call, because installing one drops the
  // lexicons that this call builds. In the other order a mixed session would have no mixed
  // lexicon.
  s.set_shape_sentence_index(sentence_rows());
  s.configure_shape_sentence_full_recognition(mixed, std::nullopt);
  return s;
}

bool lists(const vl_engine::index::Index& index, std::string_view code, std::string_view word) {
  // Walks all rows and compares code and word together, so the result does not depend on the
  // index's own lookup or ranking. The cost grows with the table, which is fine for the small ones
  // here.
  for (std::uint32_t r = 0; r < index.row_count(); ++r) {
    if (index.entry(r).code == code && index.entry(r).word == word) return true;
  }
  return false;
}

Strings first(const std::vector<Candidate>& list, std::size_t n) {
  Strings out = texts(list);
  // The check keeps resize from padding a shorter list with empty strings.
  if (out.size() > n) out.resize(n);
  return out;
}

}  // namespace

// ---- the lexicons and the query index --------------------------------------------

TEST(SessionShapeQueryIndex, NoneWithoutASentenceIndex) {
  Session s = session(main_table());
  // The switch is on, yet with no sentence index there is nothing to build a lexicon from, so the
  // queries below yield null or empty results instead of failing.
  s.configure_shape_sentence_full_recognition(true, std::nullopt);
  EXPECT_EQ(s.shape_query_index("khlg"), nullptr);
  EXPECT_EQ(s.shape_mixed_lexicon(), nullptr);
  EXPECT_EQ(s.self_segmenting_lexicon(), nullptr);
  EXPECT_TRUE(s.shape_sentence_candidates_with_arcs("khlg", false, 60, 12, std::nullopt).empty());
}

TEST(SessionShapeQueryIndex, WithoutTheSwitchTheSentenceIndexAnswers) {
  Session s = shape_session(false);
  EXPECT_EQ(s.shape_mixed_lexicon(), nullptr);
  // The very same object is returned for each length, even for khklgyi, which no row carries. No
  // query is made for it, so the count stays at zero.
  for (const char* code : {"k", "kh", "khlg", "khklgyi"}) EXPECT_EQ(s.shape_query_index(code), s.shape_sentence_index());
  EXPECT_EQ(s.shape_query_count(), 0U);
  EXPECT_EQ(s.shape_mixed_longest_code(), 0U);
  EXPECT_TRUE(s.shape_exact_prefix_characters().empty()) << "no single-character row carries a two-letter code";
}

TEST(SessionShapeQueryIndex, MixedLexiconAnswersCodesOfTwoBytesOnceEach) {
  Session s = shape_session(true);
  ASSERT_NE(s.shape_mixed_lexicon(), nullptr);
  // Four is the length of lgyi and wqiy, the longest codes in the main table.
  EXPECT_EQ(s.shape_mixed_longest_code(), 4U);
  // A single letter is still answered by the sentence index itself and does not count as a query;
  // the lexicon takes over from two letters on.
  EXPECT_EQ(s.shape_query_index("k"), s.shape_sentence_index());
  const IndexPtr kh = s.shape_query_index("kh");
  EXPECT_NE(kh, s.shape_sentence_index());
  EXPECT_EQ(s.shape_query_count(), 1U);
  EXPECT_EQ(s.shape_query_index("kh"), kh) << "the same code: the same object, no second query";
  EXPECT_EQ(s.shape_query_count(), 1U);
  // No stored row has this code. The lexicon spells 中国 with the complete codes of its characters,
  // khk and lgyi.
  EXPECT_TRUE(lists(*s.shape_query_index("khklgyi"), "khklgyi", "中国"));
  EXPECT_EQ(s.shape_query_count(), 2U);
  // Only the latest answer is kept. Asking for khklgyi pushed out the one for kh, so going back to
  // kh is a third query and makes a new object.
  EXPECT_NE(s.shape_query_index("kh"), kh) << "another code replaced the answer";
  EXPECT_EQ(s.shape_query_count(), 3U);
}

TEST(SessionShapeQueryIndex, InstallingAnIndexDropsTheLexicons) {
  Session s = shape_session(true);
  const IndexPtr other = sentence_rows({{"tf", "矢", 1, 100}});
  s.set_shape_sentence_index(other);
  EXPECT_EQ(s.shape_mixed_lexicon(), nullptr);
  EXPECT_EQ(s.self_segmenting_lexicon(), nullptr);
  // The switch was on before, but the lexicons are not rebuilt on installation. Queries fall back
  // to the new sentence index until the configuring call is made again.
  EXPECT_EQ(s.shape_query_index("khlg"), other);
  s.set_shape_sentence_index(nullptr);
  EXPECT_EQ(s.shape_query_index("khlg"), nullptr);
}

TEST(SessionShapeQueryIndex, ChangesOfTheUserDataReachTheNextAnswer) {
  Session s = shape_session(true);
  // Asking first leaves an answer for lgkh in the session. The entry added next must drop it, or
  // the same code would still be answered without 国中.
  EXPECT_FALSE(lists(*s.shape_query_index("lgkh"), "lgkh", "国中"));
  ASSERT_TRUE(s.add_user_entry("lgkh", "国中"));
  EXPECT_TRUE(lists(*s.shape_query_index("lgkh"), "lgkh", "国中")) << "the user's word, typed by its characters' codes";

  // The old answer is held on to while the new one is made, so the two cannot share an address and
  // the pointer comparison is meaningful.
  const IndexPtr before = s.shape_query_index("khlg");
  ASSERT_TRUE(s.suppress_candidate_with_visible_evidence("khlg", Candidate{"中国", CandidateSource::MainIndex}, true));
  EXPECT_NE(s.shape_query_index("khlg"), before);
  const Strings after = texts(s.shape_sentence_candidates_with_arcs("khlg", false, 60, 12, std::nullopt));
  EXPECT_EQ(std::find(after.begin(), after.end(), "中国"), after.end());

  const IndexPtr again = s.shape_query_index("khlg");
  // Changing the common mark of a main table character alters no sentence row, but the kept answer
  // has to go all the same.
  ASSERT_TRUE(s.toggle_table_candidate_common("khk", "中"));
  EXPECT_NE(s.shape_query_index("khlg"), again);
}

// ---- sentence candidates ------------------------------------------------------------

TEST(SessionShapeCandidates, TwoLettersGetExactRowsAndTheLatticeOnly) {
  Session s = shape_session(false);
  // 中国 under khlg begins with kh and would turn up if longer codes were scanned. At two letters
  // they are not, and so the arc cache, which the scans fill, stays unset as well.
  const Strings list = texts(s.shape_sentence_candidates_with_arcs("kh", false, 60, 12, std::nullopt));
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front(), "中");
  EXPECT_EQ(std::find(list.begin(), list.end(), "中国"), list.end()) << "no prefix scan";
  EXPECT_FALSE(s.shape_sentence_arc_cache());
}

TEST(SessionShapeCandidates, FullExactRowsStopTheScansWithoutAMixedLexicon) {
  Session s = shape_session(false);
  // With a limit of one, the exact row 中华 fills the list and the scans for longer codes are
  // skipped. The same code with room for 20 runs them and brings in 中国.
  EXPECT_EQ(first(s.shape_sentence_candidates_with_arcs("khl", false, 1, 12, std::nullopt), 1), Strings{"中华"});
  EXPECT_FALSE(s.shape_sentence_arc_cache()) << "the list was full";
  const Strings longer = texts(s.shape_sentence_candidates_with_arcs("khl", false, 20, 12, std::nullopt));
  ASSERT_TRUE(s.shape_sentence_arc_cache());
  EXPECT_EQ(s.shape_sentence_arc_cache()->code, "khl");
  ASSERT_TRUE(s.shape_sentence_arc_cache()->arcs.contains("中国"));
  // The number kept for a word is how many letters its code has beyond the typed ones: khlg is one
  // longer than khl.
  EXPECT_EQ(*s.shape_sentence_arc_cache()->arcs.find("中国"), 1U);
  EXPECT_NE(std::find(longer.begin(), longer.end(), "中国"), longer.end());
}

TEST(SessionShapeCandidates, TheMixedScanRunsPastTheLimit) {
  // The lattice alone fills a list of one for wqv.
  Session plain = shape_session(false);
  // No row has the code wqv, so this one candidate is no exact row. It shows that the list is full
  // before any scan, which makes the missing cache below a result of the limit.
  ASSERT_EQ(plain.shape_sentence_candidates_with_arcs("wqv", false, 1, 12, std::nullopt).size(), 1U);
  EXPECT_FALSE(plain.shape_sentence_arc_cache());
  Session mixed = shape_session(true);
  (void)mixed.shape_sentence_candidates_with_arcs("wqv", false, 1, 12, std::nullopt);
  // With the mixed lexicon a full list does not end the work: the scans run first and the limit is
  // applied to what they found.
  ASSERT_TRUE(mixed.shape_sentence_arc_cache()) << "the scans ran although the list was full";
  ASSERT_TRUE(mixed.shape_sentence_arc_cache()->arcs.contains("你好"));
  EXPECT_EQ(*mixed.shape_sentence_arc_cache()->arcs.find("你好"), 1U) << "wqvb and wqvbzz: the smaller extra";
  const Strings two = texts(mixed.shape_sentence_candidates_with_arcs("wqv", false, 2, 12, std::nullopt));
  EXPECT_NE(std::find(two.begin(), two.end(), "你好中国"), two.end()) << "a prefix row";
}

TEST(SessionShapeCandidates, RowsSuppressedUnderTheirOwnCodeLeaveTheScans) {
  // The suppression is stored under the row's complete code while only wqv is typed, so the scans
  // must check each row under its own code and not under the input. 你好 still being cached shows
  // that the scan did run.
  Session s = shape_session(false, user_data({vl_user_data::SuppressCandidate{"wqvbkhlg", "你好中国"}}));
  const Strings list = texts(s.shape_sentence_candidates_with_arcs("wqv", false, 60, 12, std::nullopt));
  ASSERT_TRUE(s.shape_sentence_arc_cache());
  EXPECT_FALSE(s.shape_sentence_arc_cache()->arcs.contains("你好中国"));
  EXPECT_TRUE(s.shape_sentence_arc_cache()->arcs.contains("你好"));
  EXPECT_EQ(std::find(list.begin(), list.end(), "你好中国"), list.end());
}

TEST(SessionShapeCandidates, AUserAbbreviationComesFirstOnlyWithoutAMixedLexicon) {
  const auto data = user_data({vl_user_data::AddUserEntry{"lgkh", "国中"}});
  Session plain = shape_session(false, data);
  // The user's entry is placed in front here and keeps its own source. With the mixed lexicon the
  // same word is already a row of the query index, so it arrives as a main index candidate and no
  // place in the list is promised.
  const auto list = plain.shape_sentence_candidates_with_arcs("lgkh", false, 60, 12, std::nullopt);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().text, "国中");
  EXPECT_EQ(list.front().source, CandidateSource::UserEntry);

  Session mixed = shape_session(true, data);
  const auto from_rows = mixed.shape_sentence_candidates_with_arcs("lgkh", false, 60, 12, std::nullopt);
  const auto at = std::find_if(from_rows.begin(), from_rows.end(), [](const Candidate& c) { return c.text == "国中"; });
  ASSERT_NE(at, from_rows.end());
  EXPECT_EQ(at->source, CandidateSource::MainIndex) << "a row of the query index";
}

// ---- code groups, identities and persisted entries --------------------------------------

TEST(SessionShapeCodes, CharacterCodesAndGroups) {
  Session plain = shape_session(false);
  // Without the mixed lexicon the code is cut into two letters for each character, by length
  // alone: kg is accepted for 国 although its code is lg. Three letters cannot be shared out that
  // way, so khk yields nothing.
  EXPECT_EQ(plain.shape_sentence_character_codes("khkg", "中国"), (Strings{"kh", "kg"}));
  EXPECT_EQ(plain.shape_sentence_character_codes("khk", "中国"), std::nullopt);
  EXPECT_EQ(plain.grouped_shape_sentence_input("khkg", "中国"), std::nullopt);

  Session mixed = shape_session(true);
  // With the mixed lexicon the cut follows the codes of the characters, three letters and then
  // four. Letters left over form a group of their own in the grouped input, as x does below.
  EXPECT_EQ(mixed.shape_sentence_character_codes("khklgyi", "中国"), (Strings{"khk", "lgyi"}));
  EXPECT_EQ(mixed.grouped_shape_sentence_input("khklgyix", "中国"), "khk lgyi x");
  EXPECT_EQ(mixed.shape_sentence_character_codes("khklgyix", "中国"), std::nullopt) << "three groups, two characters";
  // The even cut accepted this input above. Here it fails, since neither kg nor g begins a code of
  // 国, which has lg and lgyi.
  EXPECT_EQ(mixed.shape_sentence_character_codes("khkg", "中国"), std::nullopt);
}

TEST(SessionShapeCodes, PersonalIdentity) {
  Session s = shape_session(true, user_data({vl_user_data::AddUserEntry{"lgkh", "国中"}}));
  EXPECT_EQ(s.shape_sentence_personal_identity("lgkh", "国中"), std::nullopt) << "itself a user entry";
  // The word is typed by the complete codes lgyi and khk, but the user's entry is stored under
  // lgkh. The stored code is returned, so that a change reaches the existing entry.
  EXPECT_EQ(s.shape_sentence_personal_identity("lgyikhk", "国中"), "lgkh");
  EXPECT_EQ(s.shape_sentence_personal_identity("khlg", "中国"), std::nullopt);
}

TEST(SessionShapeCodes, PersistedEntriesReachThePersonalWordsAndTheNextQuery) {
  Session bare = session(main_table());
  bare.sync_persisted_shape_user_entry("lgkh", "国中", true);
  EXPECT_TRUE(bare.user_data().user_entries.empty()) << "no sentence index: nothing changes";

  Session s = shape_session(true);
  // This query leaves a kept answer behind, so the checks after each sync also show that the sync
  // drops it, both when the entry is added and when it is taken away.
  EXPECT_FALSE(lists(*s.shape_query_index("lgkh"), "lgkh", "国中"));
  s.sync_persisted_shape_user_entry("lgkh", "国中", true);
  EXPECT_TRUE(s.user_data().has_user_entry("lgkh", "国中"));
  EXPECT_TRUE(s.pending_operations().empty()) << "already persisted";
  EXPECT_TRUE(lists(*s.shape_query_index("lgkh"), "lgkh", "国中"));
  s.sync_persisted_shape_user_entry("lgkh", "国中", false);
  EXPECT_FALSE(s.user_data().has_user_entry("lgkh", "国中"));
  EXPECT_FALSE(lists(*s.shape_query_index("lgkh"), "lgkh", "国中"));
}

// ---- Wubi 86 -------------------------------------------------------------------------------

TEST(SessionShapeWubi86, WholeSentencesWithTheMixedLexicon) {
  const auto sentence = shape_real_data::sentence_index();
  if (!sentence) GTEST_SKIP() << "rime-data-wubi is not installed";
  Session s = session(shape_real_data::wubi86());
  // The grammar is optional test data that the session must not delete. Built from an empty owner,
  // the shared pointer only points at it, so the grammar has to outlive the session.
  if (const auto* grammar = default_data::grammar()) {
    s.set_grammar(std::shared_ptr<const vl_engine::grammar::Grammar>(std::shared_ptr<void>(), grammar));
  }
  s.set_shape_sentence_index(sentence);
  s.configure_shape_sentence_full_recognition(true, std::nullopt);
  ASSERT_NE(s.shape_mixed_lexicon(), nullptr);
  // The phrase code takes the first two letters of each character's code: khk and lgyi give khlg.
  EXPECT_EQ(s.shape_sentence_phrase_code("khklgyi", "中国"), "khlg");
  EXPECT_EQ(s.grouped_shape_sentence_input("khklgyi", "中国"), "khk lgyi");
  EXPECT_FALSE(s.shape_exact_prefix_characters().empty());
  const auto list = s.shape_sentence_candidates_with_arcs("wqvbkhlg", false, 60, 12, std::nullopt);
  const Strings top = first(list, 5);
  EXPECT_NE(std::find(top.begin(), top.end(), "你好中国"), top.end()) << ::testing::PrintToString(top);
}

namespace {

// The inputs met typing `code` key by key: now and then a slip taken back
// with Backspace, and a letter typed where the caret was moved back to and
// taken back there; at the end, Backspace down to a few letters.
std::vector<std::string> typing_steps(std::string_view code) {
  std::vector<std::string> out;
  std::string in;
  for (std::size_t i = 0; i < code.size(); ++i) {
    in.push_back(code[i]);
    out.push_back(in);
    // Happens after the 4th, 11th and 18th letter and so on. For ggll the inputs are ggll, ggllz
    // and ggll again, so a return to an earlier input is covered as well as growth.
    if (i % 7 == 3) {
      in.push_back('z');
      out.push_back(in);
      in.pop_back();
      out.push_back(in);
    }
    if (i % 11 == 9) {
      // First reached with ten letters typed, so the subtraction cannot go below zero. The y lands
      // before the last five letters, which changes the middle of the input and leaves only the
      // letters before it in common with the last step.
      const std::size_t at = in.size() - 5;
      in.insert(at, 1, 'y');
      out.push_back(in);
      in.erase(at, 1);
      out.push_back(in);
    }
  }
  // The last input pushed has three letters; a code of three letters or fewer adds nothing here.
  while (in.size() > 3) {
    in.pop_back();
    out.push_back(in);
  }
  return out;
}

}  // namespace

// The session carries the query's states and the sentence lattice from key
// to key; whatever the keys, its sentences are those of a fresh search: the
// lexicon's answer found without a memo, searched with a workspace of its
// own. Real sentences in complete codes and in word codes, two arc limits
// on each key, and a personal word learnt halfway through one of them.
TEST(SessionShapeWubi86, KeyByKeySentencesAreThoseOfAFreshSearch) {
  const auto sentence = shape_real_data::sentence_index();
  if (!sentence) GTEST_SKIP() << "rime-data-wubi is not installed";
  Session s = session(shape_real_data::wubi86());
  if (const auto* grammar = default_data::grammar()) {
    s.set_grammar(std::shared_ptr<const vl_engine::grammar::Grammar>(std::shared_ptr<void>(), grammar));
  }
  s.set_shape_sentence_index(sentence);
  s.configure_shape_sentence_full_recognition(true, std::nullopt);
  const auto lexicon = s.shape_mixed_lexicon();
  // The fresh searches below use this same lexicon, so a difference can only come from what the
  // session carries from key to key.
  ASSERT_NE(lexicon, nullptr);
  // 一个有用的截图应该包含至少一个图片或视频, 一个事物中拥有最多不能超过,
  // 三联体信息获取更多信息和有效域: complete codes, then word codes.
  const Strings codes = {"ggllwhjdefetnhrqyyfawyltuiyidyynwqnvwynkgcffitrggllwhjltuithgnakgdpymqhidm",
                         "ggllwhjgkvhtrqrkhkrehdefjbcuqqugiicexxfhvkfpi",
                         "dgggbuwswythaqbcgjqqwythtkgdeuqfakg",
                         "ggwhdeetrqyyfaltyiyyqnwygcitggwhltthakgdpyhi"};
  std::size_t compared = 0;
  std::size_t sentences = 0;
  for (std::size_t c = 0; c < codes.size(); ++c) {
    const std::vector<std::string> steps = typing_steps(codes[c]);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      // The word arrives while states for the current input are being kept, so stale personal
      // words would show at once. The fresh side reads the session's list at each step and sees
      // the change at the same key.
      if (c == 1 && k == steps.size() / 3) {
        // 中拥 becomes a word of the user's: a new list of personal words.
        ASSERT_TRUE(s.add_user_entry("kheh", "中拥"));
        ASSERT_FALSE(s.shape_personal_words().empty());
      }
      const std::string& input = steps[k];
      // Each input is searched without an arc limit and then with a limit of two, so the session's
      // lattice is asked under a different limit each time and must not reuse paths that belong to
      // the other.
      for (const auto arcs : {std::optional<std::size_t>{}, std::optional<std::size_t>{2}}) {
        const auto kept = s.decoded_sentence_paths_for_query_with_arcs(input, false, 12, false, nullptr, arcs);
        // The null last argument means no memo, so this answer is computed from the input alone.
        const auto answer = lexicon->query(input, s.shape_personal_words(), nullptr);
        const auto fresh = answer->sentence_candidates_with_personal_for_query_and_arcs(
            input, false, 12, s.grammar(), false, nullptr, nullptr, arcs);
        ASSERT_EQ(kept, fresh) << "sentence " << c << ", key " << k << ": " << input;
        ++compared;
        sentences += fresh.empty() ? 0 : 1;
      }
    }
  }
  // The two floors keep the test from passing on nothing: enough inputs have to be compared, and
  // more than nine in ten must give a non-empty list, since two empty lists would also be equal.
  EXPECT_GT(compared, 300u);
  EXPECT_GT(sentences, compared * 9 / 10) << "nearly every input makes sentences";
}

// The candidate passes keep what they computed from pieces of the input and
// from texts from key to key; whatever the keys, they order and keep what a
// session without that memo does.
TEST(SessionShapeWubi86, KeyByKeyCandidateOrderIsThatOfAFreshSession) {
  const auto sentence = shape_real_data::sentence_index();
  if (!sentence) GTEST_SKIP() << "rime-data-wubi is not installed";
  const auto set_grammar = [](Session& s) {
    if (const auto* grammar = default_data::grammar()) {
      s.set_grammar(std::shared_ptr<const vl_engine::grammar::Grammar>(std::shared_ptr<void>(), grammar));
    }
  };
  // Both sessions are built by the same steps, so they differ only in what they have kept when a
  // key is compared.
  const auto open = [&] {
    Session s = session(shape_real_data::wubi86());
    set_grammar(s);
    s.set_shape_sentence_index(sentence);
    s.configure_shape_sentence_full_recognition(true, std::nullopt);
    return s;
  };
  Session kept = open();
  Session fresh = open();
  ASSERT_NE(kept.shape_mixed_lexicon(), nullptr);
  const auto ordered = [](const Session& s, const std::string& input) {
    std::vector<vl_engine::session::Candidate> list = s.shape_sentence_candidates_with_arcs(input, false, 60, 12,
                                                                                            std::nullopt);
    // The three passes work on the list in place, each on the result of the one before, and both
    // sessions run them in the same order. Only the texts are compared in the end, so order and
    // dropped entries count but sources do not.
    s.promote_complete_shape_candidates(input, list);
    s.apply_shape_sentence_word_order(input, list, 0);
    s.drop_guessed_shape_readings(input, list);
    return texts(list);
  };
  // 一个有用的截图应该包含至少一个图片或视频, in complete codes and in word codes.
  const Strings codes = {"ggllwhjdefetnhrqyyfawyltuiyidyynwqnvwynkgcffitrgg", "ggwhdeetrqyyfaltyiyyqnwygcitggwhltthakgdpyhi"};
  std::size_t compared = 0;
  for (std::size_t c = 0; c < codes.size(); ++c) {
    const std::vector<std::string> steps = typing_steps(codes[c]);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      // A grammar set again drops every cache the fresh session keeps.
      set_grammar(fresh);
      ASSERT_EQ(ordered(kept, steps[k]), ordered(fresh, steps[k])) << "code " << c << ", key " << k << ": " << steps[k];
      ++compared;
    }
  }
  EXPECT_GT(compared, 100u);
}

// The answers of one memo searched through one workspace kept from key to
// key (a session searches each afresh) are searched as fresh ones: under
// one arc limit on every key, each search goes on from the last one's
// lattice and passes over the spans it kept; under another, on every fifth
// key only, a search goes on from an older lattice and needs spans the last
// search passed over. The answers are all kept, so that none lies where an
// earlier one did.
TEST(SessionShapeWubi86, OneFamilysAnswersThroughOneWorkspaceAreSearchedAsFresh) {
  const auto sentence = shape_real_data::sentence_index();
  if (!sentence) GTEST_SKIP() << "rime-data-wubi is not installed";
  Session s = session(shape_real_data::wubi86());
  if (const auto* grammar = default_data::grammar()) {
    s.set_grammar(std::shared_ptr<const vl_engine::grammar::Grammar>(std::shared_ptr<void>(), grammar));
  }
  s.set_shape_sentence_index(sentence);
  s.configure_shape_sentence_full_recognition(true, std::nullopt);
  const auto lexicon = s.shape_mixed_lexicon();
  ASSERT_NE(lexicon, nullptr);
  // 一个有用的截图应该包含至少一个图片或视频, in complete codes.
  const std::string code = "ggllwhjdefetnhrqyyfawyltuiyidyynwqnvwynkgcffitrgg";
  // Memo and workspace live outside the loop, because carrying them over from one input to the
  // next is what is being tested. The session itself only lends its lexicon and grammar.
  vl_engine::shape_mixed::SearchMemo memo;
  vl_engine::index::SentenceSearchWorkspace workspace;
  std::vector<std::shared_ptr<const vl_engine::index::Index>> answers;
  std::size_t sentences = 0;
  for (std::size_t n = 3; n <= code.size(); ++n) {
    const std::string input = code.substr(0, n);
    // The answer made with the memo goes into the vector, its counterpart below is made without
    // one. Both are for the same input, so the searches must agree.
    answers.push_back(lexicon->query(input, {}, &memo));
    const auto answer = lexicon->query(input, {}, nullptr);
    std::vector<std::optional<std::size_t>> limits{3};
    // The limit of two is used at 5, 10, 15 letters and so on. At 10 its last search was at 5,
    // while the limit of three has moved on through each length in between.
    if (n % 5 == 0) limits.push_back(2);
    for (const auto arcs : limits) {
      const auto kept = answers.back()->sentence_candidates_with_personal_for_query_and_arcs(
          workspace, input, false, 12, s.grammar(), false, nullptr, nullptr, arcs);
      const auto fresh = answer->sentence_candidates_with_personal_for_query_and_arcs(
          input, false, 12, s.grammar(), false, nullptr, nullptr, arcs);
      ASSERT_EQ(kept, fresh) << "key " << n << " under " << *arcs << " arcs: " << input;
      sentences += fresh.empty() ? 0 : 1;
    }
  }
  // Equal empty lists would satisfy the comparison above, so a fair number of searches must have
  // found something.
  EXPECT_GT(sentences, code.size() / 2);
}

// ---- self-segmenting tables -------------------------------------------------------------

namespace {

// Ming cuts after each vowel: kameki is ka | me | ki.
const std::string kMing = "a table\n[velto-input-profile:kessa-ming-v1]\n";

Session ming_session(vl_user_data::UserData data = {}) {
  Session s = session(table(kLetters,
                            {{"ka", "中", 0, 100},
                             {"ka", "仲", 0, 100},
                             {"ka", "㐀", 0, 16},
                             {"ki", "国", 0, 100},
                             {"me", "间", 0, 100},
                             {"me", "中间", 0, 100}},
                            kMing),
                      std::move(data));
  // The codes a to d have nothing to do with the main table's. The lexicon takes the words from
  // here and spells them with the main table's codes, so 中国 is typed kaki, from ka and ki, and not
  // d.
  s.set_shape_sentence_index(
      table(kLetters, {{"a", "中", 9, 100}, {"b", "国", 8, 100}, {"c", "间", 7, 100}, {"d", "中国", 50, 100}}));
  s.configure_shape_sentence_full_recognition(false, std::nullopt);
  return s;
}

}  // namespace

TEST(SessionShapeSelfSegmenting, AProfileTableBuildsItsLexiconWithTheSwitchOff) {
  Session s = ming_session();
  ASSERT_NE(s.self_segmenting_lexicon(), nullptr);
  EXPECT_EQ(s.shape_mixed_lexicon(), nullptr);
  // Even a single letter goes to the lexicon here, whereas the mixed lexicon leaves it to the
  // sentence index. The answer is kept in the same way: the repeated call returns the same object
  // and the count stays at one.
  const IndexPtr k = s.shape_query_index("k");
  EXPECT_NE(k, s.shape_sentence_index()) << "the lexicon answers codes of any length";
  EXPECT_EQ(s.shape_query_index("k"), k);
  EXPECT_EQ(s.shape_query_count(), 1U);
  EXPECT_TRUE(lists(*s.shape_query_index("kaki"), "kaki", "中国"));
  EXPECT_EQ(s.grouped_shape_sentence_input("kaki", "随便"), "ka ki") << "the profile's grouping, whatever the word";
  // Codes per character and phrase codes are not offered for such a table, even where the grouping
  // above has one part for each character.
  EXPECT_EQ(s.shape_sentence_character_codes("kaki", "中国"), std::nullopt);
  EXPECT_EQ(s.shape_sentence_phrase_code("kaki", "中国"), std::nullopt);
}

TEST(SessionShapeSelfSegmenting, StrictListsOneCharacterAPart) {
  // The entry gives 中国 a code of three parts, ka, me and ki. The last argument decides whether
  // such a word is listed: false demands one character for each part, which 中间国 meets and 中国 does
  // not.
  Session s = ming_session(user_data({vl_user_data::AddUserEntry{"kameki", "中国"}}));
  const Strings strict = texts(s.self_segmenting_sentence_candidates("kameki", false, 60, false));
  const Strings loose = texts(s.self_segmenting_sentence_candidates("kameki", false, 60, true));
  EXPECT_EQ(std::find(strict.begin(), strict.end(), "中国"), strict.end()) << "two characters over three parts";
  EXPECT_NE(std::find(loose.begin(), loose.end(), "中国"), loose.end());
  EXPECT_NE(std::find(strict.begin(), strict.end(), "中间国"), strict.end());
  EXPECT_TRUE(s.self_segmenting_sentence_candidates("9ka", false, 60, true).empty()) << "a code the profile refuses";
}

TEST(SessionShapeSelfSegmenting, CommonOverridesAndSuppressionDecide) {
  // The two marks turn the characters around: 仲 is hidden and 㐀 is shown when only common
  // characters are wanted. The suppression is stored under the same code that is typed further
  // down.
  Session s = ming_session(user_data({vl_user_data::SetCommonOverride{"ka", "仲", false},
                                      vl_user_data::SetCommonOverride{"ka", "㐀", true},
                                      vl_user_data::SuppressCandidate{"kaki", "中国"}}));
  const Strings common = texts(s.self_segmenting_sentence_candidates("ka", false, 60, true));
  EXPECT_EQ(std::find(common.begin(), common.end(), "仲"), common.end()) << "marked not common";
  EXPECT_NE(std::find(common.begin(), common.end(), "㐀"), common.end()) << "marked common";
  // With the second argument true the common marks no longer filter, so 仲 is back although the
  // override still stands.
  const Strings all = texts(s.self_segmenting_sentence_candidates("ka", true, 60, true));
  EXPECT_NE(std::find(all.begin(), all.end(), "仲"), all.end()) << "all characters";
  const Strings kaki = texts(s.self_segmenting_sentence_candidates("kaki", false, 60, true));
  EXPECT_EQ(std::find(kaki.begin(), kaki.end(), "中国"), kaki.end()) << "suppressed under the typed code";
}

TEST(SessionShapeSelfSegmenting, OfferedWordsCanBeToggledAndSuppressed) {
  Session s = ming_session();
  // 中国 is no row of the main table, only a word the lexicon offers.
  EXPECT_EQ(s.toggle_table_candidate_common("kaki", "中国"), false);
  // Being offered by the lexicon for the typed code is enough for a word to be suppressed; it
  // needs no row in the main table.
  EXPECT_TRUE(s.suppress_candidate_with_visible_evidence("kaki", Candidate{"中国", CandidateSource::MainIndex}, false));
  // 间国 would be typed meki, so it is not among the words offered for kaki and the request is
  // refused.
  EXPECT_FALSE(
      s.suppress_candidate_with_visible_evidence("kaki", Candidate{"间国", CandidateSource::MainIndex}, false));
}
