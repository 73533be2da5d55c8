// Sentence candidates through the decoded-path cache, their codes, and the
// abbreviation candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "../../search/tests/default_data.hpp"
#include "session_fixture.hpp"
#include "velto/engine/timing_probe.hpp"

namespace {

using namespace session_fixture;
using vl_engine::query::PinyinQueryPlan;
using vl_user_data::AddUserEntry;
using vl_user_data::SuppressCandidate;

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";

// The weights set the order the tests rely on: 吗 at 100 comes before 妈 at 90, so nihaoma decodes
// to 你好吗 and then 你好妈. Changing them can break tests that name the first two results.
IndexPtr pinyin_table() {
  return table(kLetters,
               {{"ni", "你", 1000}, {"hao", "好", 1000}, {"nihao", "你好", 5000}, {"ma", "吗", 100}, {"ma", "妈", 90},
                {"me", "么", 80}, {"zhong", "中", 9}, {"guo", "国", 9}, {"zhongguo", "中国", 50}},
               "Morla全拼");
}

Session pinyin_session(vl_user_data::UserData data = {}) {
  Session s = session(pinyin_table(), std::move(data));
  // The setting has to be on before the rebuild, which files no pinyin entries while it is off.
  s.set_pinyin_user_entries(true);
  s.rebuild_personal_abbreviation_entries();
  return s;
}

// Decodings so far, counted under their timing phase.
std::uint64_t decodes() {
  // A phase with no entry yet counts as zero. Tests compare the count before and after a call,
  // since it also holds earlier decodings.
  for (const auto& entry : vl_engine::probe::entries()) {
    if (entry.label == vl_engine::probe::label::lattice_decode) return entry.count;
  }
  return 0;
}

// The switch is shared by the whole process. Turning it off in TearDown also covers a test that
// stops early at a failed ASSERT, so recording does not carry over into later tests.
class DecodedPathCache : public ::testing::Test {
 protected:
  void SetUp() override { vl_engine::probe::ENABLED = true; }
  void TearDown() override { vl_engine::probe::ENABLED = false; }
};

// The cache serves one query at a time. An entry answers the same query and arc limit for a result
// limit up to its own by cutting its paths short, and a larger result limit replaces it.
TEST_F(DecodedPathCache, LimitsArcLimitsAndReplacement) {
  Session s = pinyin_session();
  auto decode = [&](std::string_view query, std::size_t limit, std::optional<std::size_t> arcs = std::nullopt) {
    return s.decoded_sentence_paths_for_query_with_arcs(query, false, limit, false, nullptr, arcs);
  };
  std::uint64_t before = decodes();
  const auto wide = decode("nihaoma", 64);
  const auto narrow = decode("nihaoma", 1);
  EXPECT_EQ(decodes() - before, 1u) << "a smaller limit is served from the entry";
  ASSERT_FALSE(wide.empty());
  EXPECT_EQ(narrow, std::vector(wide.begin(), wide.begin() + 1));

  before = decodes();
  decode("nihaome", 16);
  decode("nihaome", 64);
  EXPECT_EQ(decodes() - before, 2u) << "a larger limit decodes again";
  ASSERT_TRUE(s.sentence_cache());
  EXPECT_EQ(s.sentence_cache()->size(), 1u) << "and replaces the entry";
  EXPECT_EQ(s.sentence_cache()->front().limit, 64u);

  // The steps build on each other: this call drops the nihaome entry, the arc limit of 3 adds a
  // second entry for nihaoma, and the arc limit of 5 then finds two, drops both and leaves just
  // its own.
  decode("nihaoma", 64);
  decode("nihaoma", 64, 3);
  EXPECT_EQ(s.sentence_cache()->size(), 2u) << "same query, another arc limit";
  before = decodes();
  decode("nihaoma", 64, 5);
  EXPECT_EQ(decodes() - before, 1u);
  EXPECT_EQ(s.sentence_cache()->size(), 1u) << "two survivors are both dropped, then the new entry added";
  EXPECT_EQ(s.sentence_cache()->front().arc_limit, 5u);

  decode("nihao", 64);
  EXPECT_EQ(s.sentence_cache()->size(), 1u) << "another query leaves only its own entry";
}

TEST_F(DecodedPathCache, AuxiliaryTablesByIdentityAndNewUserEntries) {
  Session s = pinyin_session();
  // Syllable ends 2, 5 and 7 cut nihaoma into ni, hao and ma, with one auxiliary code per
  // syllable. The two plans below differ in nothing but the table object, so the second decoding
  // must come from comparing its identity.
  const auto plan_with = [](std::shared_ptr<const AnyAuxiliary> table) {
    return PinyinQueryPlan::with_auxiliary(PinyinQueryPlan::fixed_syllables("nihaoma", {2, 5, 7}, false),
                                           {"", "h", ""}, std::move(table));
  };
  const auto a = plan_with(std::make_shared<const AnyAuxiliary>());
  const auto b = plan_with(std::make_shared<const AnyAuxiliary>());
  std::uint64_t before = decodes();
  s.decoded_sentence_paths_for_query_with_arcs("nihaoma", false, 64, false, &a, std::nullopt);
  s.decoded_sentence_paths_for_query_with_arcs("nihaoma", false, 64, false, &b, std::nullopt);
  EXPECT_EQ(decodes() - before, 2u) << "equal codes, another table object";
  // The same plan again is a hit, so the extra decoding above is due to the table and not to plans
  // with auxiliary codes being left out of the cache.
  before = decodes();
  s.decoded_sentence_paths_for_query_with_arcs("nihaoma", false, 64, false, &b, std::nullopt);
  EXPECT_EQ(decodes() - before, 0u);

  const auto plain = [&] { return s.decoded_sentence_paths_for_query_with_arcs("nihaomema", false, 64, false, nullptr, std::nullopt); };
  // Run once before the entry is added, to fill the cache. Without the drop the later call would
  // return these paths, in which 魔妈 cannot appear because no table row holds 魔.
  const auto without = plain();
  ASSERT_TRUE(s.add_user_entry("mema", "魔妈"));
  before = decodes();
  const auto with = plain();
  EXPECT_EQ(decodes() - before, 1u) << "a new user entry drops the cache";
  EXPECT_TRUE(std::any_of(with.begin(), with.end(), [](const auto& p) { return p.text == "你好魔妈"; }));
  EXPECT_FALSE(std::any_of(without.begin(), without.end(), [](const auto& p) { return p.text == "你好魔妈"; }));
}

TEST_F(DecodedPathCache, LearnedOrderIsTakenFromACopy) {
  Session s = pinyin_session();
  s.set_persistent_frequency(true);
  // One use is enough here, so a single recorded choice of the second path puts it ahead of the
  // first.
  s.set_frequency_promote_after(1);
  const auto decoded = s.decoded_sentence_paths_for_query_with_arcs("nihaoma", false, 64, false, nullptr, std::nullopt);
  ASSERT_GE(decoded.size(), 2u);
  ASSERT_EQ(decoded[0].text, "你好吗");
  ASSERT_EQ(decoded[1].text, "你好妈");
  ASSERT_TRUE(s.record_candidate_use(decoded[1].code, Candidate{"你好妈", CandidateSource::MainIndex}).has_value());

  const auto shown = [&] {
    return texts(s.sentence_candidates_for_plan_with_arcs("nihaoma", false, 64, false, nullptr, std::nullopt));
  };
  const auto first = shown();
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0], "你好妈") << "the learned path leads";
  EXPECT_EQ(first[1], "你好吗");
  // Taken after the first listing, so zero decodings covers both the second listing and the direct
  // request. Sorting the cached paths in place would make that request differ from the order
  // decoded before the use.
  const std::uint64_t before = decodes();
  EXPECT_EQ(shown(), first) << "the same order from the cached paths";
  EXPECT_EQ(s.decoded_sentence_paths_for_query_with_arcs("nihaoma", false, 64, false, nullptr, std::nullopt), decoded)
      << "the cache keeps the decoded order";
  EXPECT_EQ(decodes() - before, 0u);
}

TEST(SessionSentences, SuppressionUnderQueryAndPathCode) {
  // nhma reads 你好 through two initials, then 吗: the path's code is nihaoma.
  const auto shown = pinyin_session().sentence_candidates_for_plan_with_arcs("nhma", false, 64, true, nullptr,
                                                                             std::nullopt);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "你好吗");
  EXPECT_EQ(shown[1].text, "你好妈");
  EXPECT_EQ(pinyin_session().sentence_candidate_code_for_plan("nhma", "你好吗", false, true, nullptr), "nihaoma")
      << "the path's code, not the query";

  // Both codes hide the sentence: the letters typed, nhma, and the full code of the path. A new
  // session per code keeps the two suppressions apart, so each has to work alone.
  for (const char* code : {"nhma", "nihaoma"}) {
    const auto after = pinyin_session(user_data({SuppressCandidate{code, "你好吗"}}))
                           .sentence_candidates_for_plan_with_arcs("nhma", false, 64, true, nullptr, std::nullopt);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0].text, "你好妈") << "suppressed under " << code;
  }
}

// The letters nhm are the initials of ni hao ma and ni hao me, so both entries lead as user
// entries. 你好吗 can also be put together from table rows, hence the check that it appears once.
TEST(SessionSentences, PersonalAbbreviationsFirstAndOnce) {
  Session s = pinyin_session(user_data({AddUserEntry{"nihaoma", "你好吗"}, AddUserEntry{"nihaome", "你好么"}}));
  const auto list = s.sentence_candidates_for_plan_with_arcs("nhm", false, 64, true, nullptr, std::nullopt);
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0], (Candidate{"你好吗", CandidateSource::UserEntry}));
  EXPECT_EQ(list[1], (Candidate{"你好么", CandidateSource::UserEntry}));
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const Candidate& c) { return c.text == "你好吗"; }), 1);
  EXPECT_EQ(s.sentence_candidate_code_for_plan("nhm", "你好么", false, true, nullptr), "nihaome")
      << "the personal entry's code";
  EXPECT_EQ(texts(s.sentence_candidates_for_plan_with_arcs("nhm", false, 2, true, nullptr, std::nullopt)),
            (std::vector<std::string>{"你好吗", "你好么"}))
      << "as many personal words as the limit: nothing else";
  EXPECT_TRUE(s.sentence_candidates_for_plan_with_arcs("nhm", false, 0, true, nullptr, std::nullopt).empty());
}

TEST(SessionAbbreviations, PersonalShortShortenedAndStatic) {
  Session s = pinyin_session(user_data({AddUserEntry{"nihao", "你好"}, AddUserEntry{"nh", "你好"},
                                        AddUserEntry{"zhongguo", "中国"}, SuppressCandidate{"zhongguo", "中国"}}));
  EXPECT_EQ(texts(s.personal_abbreviation_candidates("nh", 64)), (std::vector<std::string>{"你好"}))
      << "nh is the entry's own code for the second: no abbreviation of it";
  EXPECT_EQ(s.personal_abbreviation_code("nh", "你好"), "nihao");
  EXPECT_TRUE(s.personal_abbreviation_candidates("", 64).empty());
  EXPECT_TRUE(s.personal_abbreviation_candidates("nh", 0).empty());
  EXPECT_TRUE(s.personal_abbreviation_candidates("nhm", 64).empty()) << "initials of a proper prefix only";

  EXPECT_TRUE(s.short_abbreviation_candidates("zg", false, 64).empty()) << "suppressed under the row's own code";
  // The same lookup without user data does find 中国, so the empty result above comes from the
  // suppression and not from the abbreviation search.
  const auto other = session(pinyin_table());
  EXPECT_EQ(texts(other.short_abbreviation_candidates("zg", false, 64)), (std::vector<std::string>{"中国"}));

  const auto statics = other.static_abbreviation_candidates("nhma", false, 64);
  ASSERT_FALSE(statics.empty());
  EXPECT_EQ(statics[0], (Candidate{"你好吗", CandidateSource::MainIndex}));
  EXPECT_EQ(other.static_abbreviation_code("nhma", "你好吗", false), "nihaoma");
  // A text the abbreviation does not lead to gives no code.
  EXPECT_EQ(other.static_abbreviation_code("nhma", "不在", false), std::nullopt);
  EXPECT_TRUE(other.static_abbreviation_candidates("nhma", false, 0).empty());
}

TEST(SessionSentences, KeysAroundTheLongInputLengthAnswerAsAFreshSession) {
  // Past 16 letters a sentence search keeps fewer words per span, and both
  // sentence searches of a key prepare for that while the input is shorter.
  // A session typing on, taking keys back over that length and typing again,
  // and asking under another character scope at the 17th key, answers as a
  // session that never typed before.
  const auto* grammar = default_data::grammar();
  if (grammar == nullptr) GTEST_SKIP() << "no default grammar in this build";
  // A shared pointer with an empty owner points at the default data without owning it, so the data
  // is not freed when the sessions go. The grammar below is handed over the same way.
  const IndexPtr index(std::shared_ptr<void>(), &default_data::pinyin_index());
  const auto open = [&] {
    Session s = session(index, user_data({AddUserEntry{"gongyuansanbu", "公园散步"}}));
    s.set_grammar(std::shared_ptr<const vl_engine::grammar::Grammar>(std::shared_ptr<void>(), grammar));
    s.set_pinyin_user_entries(true);
    s.rebuild_personal_abbreviation_entries();
    return s;
  };
  struct Answers {
    std::vector<std::string> sentences;
    std::vector<std::string> initials;
    bool operator==(const Answers&) const = default;
  };
  const auto answers = [](const Session& s, const std::string& query, bool all_characters) {
    return Answers{texts(s.sentence_candidates_for_plan_with_arcs(query, all_characters, 64, true, nullptr,
                                                                  std::nullopt)),
                   texts(s.static_abbreviation_candidates(query, all_characters, 64))};
  };
  Session typing = open();
  const std::string typed = "womenyiqiqugongyuansanbu";
  // Lengths one after another; a negative length is asked for every character.
  const int lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 17, 16, 15, 16, -17,
                         18, 17, 18, 19};
  for (const int length : lengths) {
    const std::string query = typed.substr(0, static_cast<std::size_t>(std::abs(length)));
    const Answers kept = answers(typing, query, length < 0);
    // Short inputs are still asked of the typing session above, because its history is what is
    // tested; just the comparison is skipped.
    if (query.size() < 15) continue;
    const Answers fresh = answers(open(), query, length < 0);
    // Two empty lists would compare equal, so the kept sentences must also hold something.
    EXPECT_FALSE(kept.sentences.empty()) << query;
    ASSERT_EQ(kept, fresh) << "query '" << query << "', every character " << (length < 0);
  }
}

}  // namespace
