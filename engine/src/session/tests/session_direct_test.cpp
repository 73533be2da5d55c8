// Direct auxiliary input in the session: when the decoder applies, its one
// cached answer per input, candidates with learned order and suppression,
// and the answers about a chosen word.
#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "velto/engine/search/auxiliary_code_table.hpp"

namespace {

using namespace session_fixture;
using vl_user_data::AddUserEntry;
using vl_user_data::SuppressCandidate;

// Alphabet shared by the pinyin table's codes. Test inputs are typed keys, which the scheme
// adapter turns into these full-pinyin codes before any row is looked up.
const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";

// Natural double pinyin: ni = "ni", hao = "hk", zhong = "vs"; zrlong: ni3 =
// "ng", hao3 = "hx".
IndexPtr pinyin() {
  // 泥号 and 泥好 are not rows of nihao. The decoder has to join them from the ni and hao rows, which
  // is why the tests below can use them as composed words. 你好 at 5000 far outweighs 拟好 at 100, so
  // it leads until user data changes the order.
  return table(kLetters,
               {{"ni", "你", 1000},
                {"ni", "泥", 500},
                {"ni", "拟", 300},
                {"hao", "好", 900},
                {"hao", "号", 400},
                {"nihao", "你好", 5000},
                {"nihao", "拟好", 100},
                {"zhong", "中", 800}},
               "Morla全拼");
}

std::shared_ptr<const vl_engine::query::AuxiliaryCodeTable> shapes() {
  // Each line is a character, a tab and its shape code. The local variable hides the fixture's
  // table() inside this function.
  auto table = vl_pinyin_learning::AuxiliaryTable::parse("你\twq\n好\tvb\n中\tkh\n");
  return vl_engine::query::auxiliary_code_table(
      std::make_shared<const vl_pinyin_learning::AuxiliaryTable>(std::move(table.value())));
}

// A natural double-pinyin session typing shape letters directly.
Session natural(vl_user_data::UserData data = {}) {
  // Three settings make direct shape typing work here: the adapter that splits keys into
  // syllables, the shape table, and the direct flag. The tests below drop or change one of them at
  // a time.
  Session s = session(pinyin(), std::move(data));
  s.set_query_code_adapter(adapter("morla-double-natural.vlx"));
  s.set_pinyin_auxiliary(shapes(), U';');
  s.set_direct_pinyin_auxiliary(true);
  return s;
}

// Leaves the shape table and the direct flag alone, so the keys are read through the layout's own
// tones. User data uses full-pinyin codes here too, not the toned keys.
Session zrlong(vl_user_data::UserData data = {}) {
  Session s = session(pinyin(), std::move(data));
  s.set_query_code_adapter(adapter("morla-double-zrlong.vlx"));
  return s;
}

// Copies the texts out of the shared path list, so a later decode or cache reset cannot affect
// what a test compares.
std::vector<std::string> path_texts(const Session& s, std::string_view input, bool all = false) {
  std::vector<std::string> out;
  for (const auto& path : *s.direct_paths(input, all)) out.push_back(path.text);
  return out;
}

// Sets up everything natural() does except the adapter, so the adapter is the one thing that can
// explain the empty answers.
TEST(SessionDirect, WithoutAnAdapterNothingAnswers) {
  Session s = session(pinyin());
  s.set_pinyin_auxiliary(shapes(), U';');
  s.set_direct_pinyin_auxiliary(true);
  EXPECT_TRUE(s.direct_paths("nihk", false)->empty());
  EXPECT_TRUE(s.toned_prefixes("nihk", false)->empty());
  EXPECT_TRUE(s.direct_auxiliary_candidates("nihk", false).empty());
  EXPECT_EQ(s.direct_auxiliary_identity("nihk", "你好", false), std::nullopt);
  EXPECT_EQ(s.toned_prefix_identity("nihk", "你好", false), std::nullopt);
  EXPECT_FALSE(s.direct_auxiliary_was_typed("nihk", false));
  // Zero decodes shows the calls stopped before the decoder, rather than running it and finding
  // nothing.
  EXPECT_EQ(s.direct_decode_count(), 0u);
}

TEST(SessionDirect, WhichDecoderAnswers) {
  Session toned = zrlong();
  // nghx splits into ng and hx, that is ni3 and hao3, so the path spells nihao and its heaviest
  // word comes first.
  EXPECT_EQ(path_texts(toned, "nghx").front(), "你好");
  EXPECT_EQ(toned.toned_prefixes("nghx", false)->front().word, "你好");

  // A toned layout with the table style on: paths, no toned prefixes.
  toned.set_pinyin_auxiliary(shapes(), U';');
  // From here the same session answers from paths alone. The input is unchanged, so the difference
  // comes from the two settings, and the earlier cached answer must not leak through.
  toned.set_direct_pinyin_auxiliary(true);
  EXPECT_EQ(path_texts(toned, "nghx").front(), "你好");
  EXPECT_TRUE(toned.toned_prefixes("nghx", false)->empty());

  // Inputs outside the decoder's contract never reach it.
  Session s = natural();
  // An empty input, 129 letters, and ni followed by the two UTF-8 bytes of ä.
  for (const std::string& input : {std::string(), std::string(129, 'n'), std::string("ni\xC3\xA4")}) {
    EXPECT_TRUE(s.direct_paths(input, false)->empty());
  }
  EXPECT_EQ(s.direct_decode_count(), 0u);
}

TEST(SessionDirect, OneDecodePerInputAndFlag) {
  Session s = natural();
  const auto first = s.direct_paths("nihk", false);
  EXPECT_EQ(s.direct_decode_count(), 1u);
  EXPECT_EQ(s.direct_paths("nihk", false), first) << "the cached list itself";
  // The results are dropped on purpose, since only the decode counter matters. All four calls must
  // be served from the decode made for the paths above.
  s.direct_auxiliary_candidates("nihk", false);
  s.direct_auxiliary_identity("nihk", "你好", false);
  s.direct_auxiliary_was_typed("nihk", false);
  s.toned_prefix_identity("nihk", "你好", false);
  EXPECT_EQ(s.direct_decode_count(), 1u);
  s.direct_paths("nihk", true);
  EXPECT_EQ(s.direct_decode_count(), 2u) << "another all-characters flag decodes again";

  // Whatever the answer was computed from empties the cache.
  const std::vector<std::function<void(Session&)>> changes = {
      [](Session& x) { x.clear_direct_input_cache(); },
      [](Session& x) { x.set_grammar(nullptr); },
      [](Session& x) { x.set_direct_pinyin_auxiliary(true); },
      [](Session& x) { x.set_pinyin_auxiliary(shapes(), U';'); },
      [](Session& x) { x.set_query_code_adapter(adapter("morla-double-natural.vlx")); },
      [](Session& x) { x.rebuild_personal_abbreviation_entries(); },
  };
  // The first call in each round must hit the cache, filled either before the loop or by the round
  // before it. Only the call after the change may decode, so the count grows by exactly one; a
  // cold first call would make it two.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const std::uint64_t before = s.direct_decode_count();
    s.direct_paths("nihk", true);
    changes[i](s);
    s.direct_paths("nihk", true);
    EXPECT_EQ(s.direct_decode_count(), before + 1) << i;
    EXPECT_EQ(s.direct_workspace().counters.reused, 0u) << "the workspace was cleared too: " << i;
  }
}

TEST(SessionDirect, CandidatesAndIdentities) {
  // All three operations are keyed by full-pinyin code. nihk decodes to nihao, so the first two
  // apply to its words, while the entry under nihou must not claim the 泥好 composed from ni and
  // hao.
  Session s = natural(user_data({SuppressCandidate{"nihao", "你好"}, AddUserEntry{"nihao", "拟好"},
                                 AddUserEntry{"nihou", "泥好"}}));
  const auto list = s.direct_auxiliary_candidates("nihk", false);
  // Guards the fixed index below; an EXPECT would carry on and read past a short list.
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[0].text, "拟好") << "你好 is suppressed";
  EXPECT_EQ(list[0].source, CandidateSource::UserEntry) << "its code and text are a user entry";
  const auto other = std::find_if(list.begin(), list.end(), [](const Candidate& c) { return c.text == "泥好"; });
  ASSERT_NE(other, list.end());
  EXPECT_EQ(other->source, CandidateSource::MainIndex) << "the user entry has another code";
  // The answer pairs the full-pinyin code with the typed keys split by syllable: ni and hk give
  // nihao.
  EXPECT_EQ(s.direct_auxiliary_identity("nihk", "你好", false), (std::pair<std::string, std::string>{"nihao", "ni hk"}))
      << "a suppressed path still answers";
  EXPECT_EQ(s.direct_auxiliary_identity("nihk", "中", false), std::nullopt);

  // Two keys make a syllable, and shape letters may follow them. nihkvs is three plain syllables;
  // nihkvsk has one key left, the k that starts 中's code kh; niwqhk puts 你's whole code wq after
  // ni. The lone h in nih is an unfinished syllable, not a shape letter, so an odd length alone
  // proves nothing.
  const std::vector<std::pair<std::string, bool>> typed = {
      {"nihk", false}, {"nihkvs", false}, {"nihkvsk", true}, {"niwqhk", true}, {"nih", false}};
  for (const auto& [input, letters] : typed) {
    EXPECT_EQ(s.direct_auxiliary_was_typed(input, false), letters) << input;
  }
  // The shape letter stays with its syllable as vsk but does not enter the code, which is still
  // nihao plus zhong.
  EXPECT_EQ(s.direct_auxiliary_identity("nihkvsk", "你好中", false),
            (std::pair<std::string, std::string>{"nihaozhong", "ni hk vsk"}));
}

TEST(SessionDirect, TonedPrefixesJoinThePaths) {
  Session s = zrlong();
  const auto list = texts(s.direct_auxiliary_candidates("nghx", false));
  // 你好 is both a path and a toned prefix of nghx, so simply appending one list to the other would
  // show it twice.
  EXPECT_EQ(std::count(list.begin(), list.end(), "你好"), 1) << list.size();
  EXPECT_NE(std::find(list.begin(), list.end(), "你"), list.end());
  EXPECT_EQ(s.toned_prefix_identity("nghx", "你好", false), std::nullopt) << "a path's word";
  // 你 covers only ng, the first two of the four keys, so its answer is the code ni and the number
  // 2.
  EXPECT_EQ(s.toned_prefix_identity("nghx", "你", false), (std::pair<std::string, std::size_t>{"ni", 2}));

  // The suppression names ni, the code the prefix resolves to, and not the typed ng.
  Session hidden = zrlong(user_data({SuppressCandidate{"ni", "你"}}));
  const auto without = texts(hidden.direct_auxiliary_candidates("nghx", false));
  EXPECT_EQ(std::find(without.begin(), without.end(), "你"), without.end()) << "a suppressed prefix is left out";
}

TEST(SessionDirect, LearnedOrder) {
  // The list without user data is the baseline for the cases below and for the last one, where
  // learning is switched off.
  const std::vector<std::string> plain = texts(natural().direct_auxiliary_candidates("nihk", false));
  ASSERT_EQ(plain.front(), "你好");
  // Two recorded uses are enough to move 泥号 past the much heavier 你好; the single use further down
  // is not.
  Session twice = natural(user_data(uses("nihao", "泥号", 2)));
  // Makes sure the learned word was already offered, so learning is seen to reorder the list and
  // not to add a word to it.
  ASSERT_NE(std::find(plain.begin(), plain.end(), "泥号"), plain.end());
  EXPECT_EQ(texts(twice.direct_auxiliary_candidates("nihk", false)).front(), "泥号");
  Session once = natural(user_data(uses("nihao", "泥号", 1)));
  EXPECT_EQ(texts(once.direct_auxiliary_candidates("nihk", false)).front(), "你好") << "below the promotion count";

  // 泥号 is used at 99 and 100, 泥好 at 199 and 200. Both reach two uses, which leaves the time of
  // last use to decide.
  Session equal = natural(user_data(join({uses("nihao", "泥号", 2, 100), uses("nihao", "泥好", 2, 200)})));
  const auto order = texts(equal.direct_auxiliary_candidates("nihk", false));
  EXPECT_EQ(order[0], "泥好") << "equal counts: the later last use first";
  EXPECT_EQ(order[1], "泥号");
  EXPECT_EQ(order[2], "你好");

  Session off = natural(user_data(uses("nihao", "泥号", 2)));
  off.set_persistent_frequency(false);
  // The whole list is compared, not just its head, so recorded uses may not shift a later word
  // either.
  EXPECT_EQ(texts(off.direct_auxiliary_candidates("nihk", false)), plain);
}

}  // namespace
