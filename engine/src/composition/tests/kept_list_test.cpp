// The candidate list kept between requests: after each change between two
// requests, the composition must show what a composition that never saw the
// earlier state shows (one built afresh over the same table and the same
// learned data, with the same switches, typed the same input).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "composition_fixture.hpp"
#include "velto/engine/timing_probe.hpp"

using namespace composition_fixture;
using vl_engine::composition::CandidatePage;

namespace {

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";

const std::vector<Row> kRows = {
    {"ni", "你", 1000},       {"ni", "泥", 900},       {"ni", "尼", 800},     {"ni", "妮", 700},
    {"hao", "好", 1000},      {"hao", "号", 900},      {"hao", "浩", 800},    {"nihao", "你好", 5000},
    {"nihao", "拟好", 100},   {"ma", "吗", 100},       {"ma", "妈", 90},      {"ma", "马", 80},
    {"ma", "麻", 70},         {"ma", "嫲", 60, 16},    {"xian", "先", 900},   {"xian", "现", 800},
    {"xi", "西", 900},        {"xi", "系", 800},       {"an", "安", 900},     {"xian", "西安", 50},
    {"xian", "仙", 700},      {"me", "么", 80},
};

vl_config::RuntimeConfig config() {
  return pinyin_config([](vl_config::RuntimeConfig& r) { r.page_size = 3; });
}

Composition fresh_pinyin(vl_user_data::UserData data = {}) {
  return compose(session_fixture::session(session_fixture::table(kLetters, kRows, "Morla全拼"), std::move(data)),
                 config());
}

void push(Composition& c, std::string_view keys) {
  for (char k : keys) ASSERT_TRUE(c.push_code(static_cast<char32_t>(k))) << k;
}

// Everything a request reads from the list.
struct Shown {
  std::vector<Candidate> visible;
  std::vector<Candidate> exact;
  CandidatePage page;
  bool operator==(const Shown&) const = default;
};

Shown shown(const Composition& c) { return {c.visible_candidates(), c.exact_visible_candidates(), c.candidate_page()}; }

// The same table, the learned data of `c`, its switches and its page, the
// same typed input: a composition without anything kept.
Shown reference(Composition& c) {
  Composition fresh = fresh_pinyin(c.session().user_data());
  fresh.set_all_characters(c.all_characters());
  for (char k : c.typed_input()) EXPECT_TRUE(fresh.push_code(static_cast<char32_t>(k))) << k;
  fresh.set_page(c.page());
  return shown(fresh);
}

std::string describe(const Shown& s) {
  std::string out;
  for (const Candidate& c : s.visible) out += c.text + " ";
  out += "| page " + std::to_string(s.page.page_number) + "/" + std::to_string(s.page.page_count);
  return out;
}

struct Change {
  const char* name;
  const char* typed;  // before the first request
  std::function<void(Composition&)> apply;
  bool returns = false;  // back to the state of the first request
};

const Change kChanges[] = {
    {"a letter typed", "niha", [](Composition& c) { push(c, "o"); }},
    {"a wrong letter taken back", "nihao",
     [](Composition& c) {
       push(c, "m");
       (void)shown(c);  // the list of "nihaom" is now the latest one kept
       ASSERT_TRUE(c.backspace());
     },
     true},
    {"the same letters with a syllable separator", "xian",
     [](Composition& c) {
       for (int i = 0; i < 2; ++i) ASSERT_TRUE(c.backspace());
       push(c, "'an");
     }},
    {"rare characters switched on", "ma", [](Composition& c) { c.set_all_characters(true); }},
    {"a page turned", "ni", [](Composition& c) { c.set_page(1); }},
    {"uses learned", "ma",
     [](Composition& c) {
       const Candidate horse{"马", CandidateSource::MainIndex};
       for (int i = 0; i < 3; ++i) c.session().record_candidate_use("ma", horse);
     }},
    {"a user entry added", "nihao", [](Composition& c) { ASSERT_TRUE(c.session().add_user_entry("nihao", "你号")); }},
    {"a candidate deleted", "ma", [](Composition& c) { ASSERT_TRUE(c.delete_candidate(1)); }},
    {"a candidate promoted", "ma", [](Composition& c) { ASSERT_TRUE(c.promote_candidate(3)); }},
    {"a candidate moved", "ma", [](Composition& c) { ASSERT_TRUE(c.reorder_candidate(3, 1)); }},
    {"a character made common", "ma",
     [](Composition& c) {
       c.set_all_characters(true);
       c.set_page(1);
       const auto page = c.candidate_page();
       std::size_t number = 0;
       for (std::size_t i = 0; i < page.candidates.size(); ++i) {
         if (page.candidates[i].text == "嫲") number = i + 1;
       }
       ASSERT_NE(number, 0u);
       ASSERT_TRUE(c.toggle_candidate_common(number));
       c.set_all_characters(false);
       c.set_page(0);
     }},
    {"two commits, then the same letters again", "ma",
     [](Composition& c) {
       for (int i = 0; i < 2; ++i) {
         ASSERT_EQ(c.candidate_page().candidates.at(2).text, "马");
         ASSERT_TRUE(c.select_number(3));
         push(c, "ma");
       }
     }},
};

}  // namespace

TEST(KeptCandidateList, EachChangeGivesTheListOfAFreshComposition) {
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    Composition c = fresh_pinyin();
    push(c, change.typed);
    const Shown before = shown(c);
    ASSERT_FALSE(before.visible.empty());
    change.apply(c);
    if (HasFatalFailure()) return;
    const Shown after = shown(c);
    // Each change but a return alters what is shown, so a list kept from
    // before it would be caught.
    if (change.returns) {
      EXPECT_EQ(after, before) << describe(after);
    } else {
      EXPECT_NE(after, before) << describe(after);
    }
    EXPECT_EQ(after, reference(c)) << describe(after) << " against " << describe(reference(c));
  }
}

// A request asked again without a change gives the same list, and so does
// the state before the last one after a Backspace: neither is computed again.
TEST(KeptCandidateList, RepeatedRequestsReadTheKeptList) {
  namespace probe = vl_engine::probe;
  const auto computed = [] {
    for (const probe::Entry& e : probe::entries()) {
      if (e.label == probe::label::candidate_list_computed) return e.count;
    }
    return std::uint64_t{0};
  };
  Composition c = fresh_pinyin();
  push(c, "nihao");
  const std::uint64_t version = c.session().state_version();
  probe::ENABLED = true;
  const std::uint64_t start = computed();
  const Shown first = shown(c);
  EXPECT_EQ(shown(c), first);
  EXPECT_EQ(computed() - start, 1u);
  push(c, "m");
  const Shown longer = shown(c);
  ASSERT_TRUE(c.backspace());
  EXPECT_EQ(shown(c), first);
  push(c, "m");
  EXPECT_EQ(shown(c), longer);
  EXPECT_EQ(computed() - start, 2u);
  // Reading changed nothing the list is computed from.
  EXPECT_EQ(c.session().state_version(), version);
  // A selection reads the page it was shown.
  EXPECT_TRUE(c.select_number_or_lock(2).status != vl_engine::composition::SelectOrLockStatus::Missing);
  EXPECT_EQ(computed() - start, 2u);
  probe::ENABLED = false;
}
