// Nine-key resolutions of the session: index readings, decoded sentences for
// longer inputs, the bonus of chosen texts, and the final order.
#include <gtest/gtest.h>

#include <set>

#include "../../search/tests/default_data.hpp"
#include "session_fixture.hpp"
#include "velto/engine/timing_probe.hpp"

namespace {

using namespace session_fixture;
using vl_engine::session::T9Resolution;

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";

// Syllables ni and hao (both level 10, the lexicon's base), and the word 你好.
IndexPtr nihao_table() { return table(kLetters, {{"ni", "你", 1024}, {"hao", "好", 1024}, {"nihao", "你好", 4096}}, "Morla全拼"); }

std::uint64_t decodes() {
  for (const auto& entry : vl_engine::probe::entries()) {
    if (entry.label == vl_engine::probe::label::lattice_decode) return entry.count;
  }
  return 0;
}

}  // namespace

TEST(T9Resolutions, ShortInputScoresTheWordWithBonus) {
  // 6442: ni, then ha cut from hao (−96 − 320 = −416); niha has no row, so
  // its word 你好 is a completion of weight 4096. Score 4096 − 416/16.
  const Session plain = session(nihao_table());
  EXPECT_TRUE(plain.t9_resolutions("6442", 0).empty());
  EXPECT_EQ(plain.t9_resolutions("6442", 5), (std::vector<T9Resolution>{{"niha", "ni ha", "你好", 4070}}));
  EXPECT_FALSE(plain.sentence_cache()) << "up to four digits no sentence is decoded";

  struct Case {
    int uses;
    std::int64_t bonus;
  };
  for (const Case& c : {Case{1, 0}, Case{2, 512}, Case{3, 768}, Case{1000, 256000}, Case{1001, 256000}}) {
    const Session s = session(nihao_table(), user_data(uses("niha", "你好", c.uses)));
    const auto found = s.t9_resolutions("6442", 5);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].score, 4070 + c.bonus) << c.uses << " uses, threshold 2";
  }
}

TEST(T9Resolutions, LongInputOffersTheDecodedSentence) {
  const Session s = session(nihao_table());
  const auto found = s.t9_resolutions("64426", 5);
  ASSERT_EQ(found.size(), 1u);
  const auto sentence = s.decoded_sentence_paths_for_query_with_arcs("nihao", false, 1, false, nullptr, std::nullopt);
  // An exact word keeps its text unless the sentence scores higher; the base
  // is the greater of the two (the word alone without a sentence); the path
  // ni hao scores −192.
  const bool sentence_wins = !sentence.empty() && sentence[0].score > 4096;
  const std::int64_t base = sentence.empty() ? 4096 : std::max<std::int64_t>(4096, sentence[0].score);
  EXPECT_EQ(found[0], (T9Resolution{"nihao", "ni hao", sentence_wins ? sentence[0].text : "你好", base - 12}));
  ASSERT_TRUE(s.sentence_cache());
  EXPECT_EQ(s.sentence_cache()->front().limit, 1u) << "decoded once, for one path";
}

TEST(T9Resolutions, DefaultTable) {
  IndexPtr index(std::shared_ptr<void>{}, &default_data::pinyin_index());
  const Session s = session(index);
  const auto nihao = s.t9_resolutions("64426", 8);
  ASSERT_FALSE(nihao.empty());
  EXPECT_EQ(nihao[0].code, "nihao");
  EXPECT_EQ(nihao[0].text, "你好");

  vl_engine::probe::ENABLED = true;
  for (const char* digits : {"9464", "94642", "746744", "74674494664", "2222222222"}) {
    const Session fresh = session(index);
    const std::uint64_t before = decodes();
    const auto found = fresh.t9_resolutions(digits, 100);
    EXPECT_LE(found.size(), 16u) << digits;
    const bool long_input = std::string_view(digits).size() > 4;
    EXPECT_EQ(decodes() - before, long_input ? std::min<std::size_t>(found.size(), 4) : 0u)
        << "only the first four index readings of a longer input are decoded: " << digits;
    std::set<std::string> codes;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_TRUE(codes.insert(found[i].code).second) << "repeated code " << found[i].code;
      if (i > 0 && !found[i].text.empty()) {
        EXPECT_FALSE(found[i - 1].text.empty()) << "texts first";
        EXPECT_GE(found[i - 1].score, found[i].score) << digits << " at " << i;
      }
    }
  }
  vl_engine::probe::ENABLED = false;
}
