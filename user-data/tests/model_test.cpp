/*
 * Applies operations to UserData, then checks its lookups or reads its row tables directly. The
 * earlier tests each fix a rule with hand-written rows: replacement, duplicates, saturation, byte
 * order, reset markers, order sequences and code remapping. The last test feeds the same random
 * operations to UserData and to ReferenceModel and compares the two in full after each step. A
 * deliberate change to what an operation does therefore has to be made in both. Row order is part
 * of what is compared, because the tables are sequences.
 */
#include "velto/user_data/model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "velto/user_data/code_mapping.hpp"
#include "velto/user_data/reset_marker.hpp"

namespace vl_user_data {
namespace {

// Flattens the order rows to code/word and position in their stored sequence, so one comparison
// checks both contents and sorting.
std::vector<std::pair<std::string, std::uint32_t>> orders_of(const UserData& data) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (const auto& row : data.candidate_orders) out.emplace_back(row.code + "/" + row.word, row.position);
  return out;
}

// Absence has a different form per lookup: false, an empty optional, a null pointer or an empty
// range.
TEST(UserDataModel, EmptyModelAnswersNothing) {
  UserData data;
  EXPECT_FALSE(data.is_suppressed("a", "b"));
  EXPECT_FALSE(data.has_user_entry("a", "b"));
  EXPECT_FALSE(data.common_override("a", "b"));
  EXPECT_FALSE(data.manual_promotion("a"));
  EXPECT_EQ(data.candidate_frequency("a", "b"), nullptr);
  EXPECT_FALSE(data.candidate_order("a", "b"));
  EXPECT_TRUE(data.user_entries_for("a").empty());
}

// Repeated writes show what identifies a row. Overrides, suppressed candidates and user entries go
// by code and word together, so a repeat replaces the flag or adds nothing. A manual promotion
// goes by code alone, so 好 replaces 号 and one row remains.
TEST(UserDataModel, ApplyThenLookUp) {
  UserData data;
  data.apply(SetCommonOverride{"ni", "你", true});
  data.apply(SetCommonOverride{"ni", "泥", false});
  data.apply(SetCommonOverride{"ni", "泥", true});
  data.apply(SetManualPromotion{"hao", "号"});
  data.apply(SetManualPromotion{"hao", "好"});
  data.apply(SuppressCandidate{"ni", "妮"});
  data.apply(SuppressCandidate{"ni", "妮"});
  data.apply(AddUserEntry{"ci", "词语"});
  data.apply(AddUserEntry{"ci", "此"});
  data.apply(AddUserEntry{"cia", "x"});

  // Compared as an optional, because testing it as a condition would also pass for a stored false.
  EXPECT_EQ(data.common_override("ni", "你"), std::optional<bool>(true));
  EXPECT_EQ(data.common_override("ni", "泥"), std::optional<bool>(true));
  EXPECT_EQ(data.common_overrides.size(), 2u);
  EXPECT_EQ(data.manual_promotion("hao"), std::optional<std::string_view>("好"));
  EXPECT_EQ(data.manual_promotions.size(), 1u);
  EXPECT_TRUE(data.is_suppressed("ni", "妮"));
  EXPECT_EQ(data.suppressed_candidates.size(), 1u);
  // The code must match in full: cia begins with ci and sorts right behind it, yet its row must
  // stay out of this range.
  auto entries = data.user_entries_for("ci");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].word, "此");  // U+6B64 before U+8BCD by bytes
  EXPECT_EQ(entries[1].word, "词语");
  EXPECT_TRUE(data.has_user_entry("cia", "x"));
  EXPECT_FALSE(data.has_user_entry("ci", "x"));

  data.apply(RemoveUserEntry{"ci", "此"});
  EXPECT_EQ(data.user_entries_for("ci").size(), 1u);
  // Removing an absent entry changes nothing, so 词语 under ci and x under cia remain, two rows in
  // all.
  data.apply(RemoveUserEntry{"ci", "nothing"});
  EXPECT_EQ(data.user_entries.size(), 2u);
}

// A recorded use adds one to the count and keeps the later time, so uses at 100 and then 50 give
// count 2 and time 100. A merge takes the larger value of each field separately and does not add
// the counts.
TEST(UserDataModel, FrequenciesSaturateAndKeepTheLaterTime) {
  UserData data;
  data.apply(RecordCandidateUse{"a", "w", 100});
  data.apply(RecordCandidateUse{"a", "w", 50});  // older use still counts
  // Has to stop the test on null, since the next lines dereference the pointer.
  ASSERT_NE(data.candidate_frequency("a", "w"), nullptr);
  EXPECT_EQ(data.candidate_frequency("a", "w")->count, 2u);
  EXPECT_EQ(data.candidate_frequency("a", "w")->last_used_unix_seconds, 100u);

  data.apply(MergeCandidateFrequency{"a", "w", 1, 10});  // smaller and older: unchanged
  EXPECT_EQ(data.candidate_frequency("a", "w")->count, 2u);
  EXPECT_EQ(data.candidate_frequency("a", "w")->last_used_unix_seconds, 100u);

  // Lifts both fields to the maximum of their types. The use recorded next must leave the count
  // there, where a plain increment would wrap to 0.
  data.apply(MergeCandidateFrequency{"a", "w", 4294967295U, 18446744073709551615ULL});
  data.apply(RecordCandidateUse{"a", "w", 1});
  EXPECT_EQ(data.candidate_frequency("a", "w")->count, 4294967295u);
  EXPECT_EQ(data.candidate_frequency("a", "w")->last_used_unix_seconds, 18446744073709551615ULL);

  // The model applies what the store would refuse: a count of 0 adds a row.
  data.apply(MergeCandidateFrequency{"b", "w", 0, 5});
  ASSERT_NE(data.candidate_frequency("b", "w"), nullptr);
  EXPECT_EQ(data.candidate_frequency("b", "w")->count, 0u);
}

// Codes sort by raw bytes, without locale or case folding: @ is 0x40, A is 0x41 and a is 0x61, so
// Ab comes before aa, and ab comes before the longer abc. The lookups at the end confirm that each
// row can still be found in that order.
TEST(UserDataModel, RowsFollowByteOrder) {
  UserData data;
  for (const char* code : {"aa", "Ab", "abc", "ab", "@x"}) data.apply(RecordCandidateUse{code, "w", 1});
  std::vector<std::string> codes;
  for (const auto& row : data.candidate_frequencies) codes.push_back(row.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"@x", "Ab", "aa", "ab", "abc"}));
  for (const auto& code : codes) EXPECT_NE(data.candidate_frequency(code, "w"), nullptr) << code;
}

TEST(UserDataModel, FrequenciesOfOneCodeAreItsRowsInWordOrder) {
  UserData data;
  // The rows arrive out of order and mix codes that are prefixes of one another or differ in case.
  // The pair ab/y occurs twice, so it ends as one row with count 2, the last row of ab.
  for (const auto& [code, word] : std::vector<std::pair<const char*, const char*>>{
           {"ab", "y"}, {"abc", "x"}, {"a", "x"}, {"ab", "x"}, {"Ab", "x"}, {"ab", "y"}, {"b", "w"}}) {
    data.apply(RecordCandidateUse{code, word, 1});
  }
  const auto words_of = [&](std::string_view code) {
    std::vector<std::string> words;
    for (const auto& row : data.candidate_frequencies_for(code)) words.push_back(row.code + "/" + row.word);
    return words;
  };
  EXPECT_EQ(words_of("ab"), (std::vector<std::string>{"ab/x", "ab/y"}));
  EXPECT_EQ(words_of("a"), (std::vector<std::string>{"a/x"}));
  EXPECT_EQ(words_of("b"), (std::vector<std::string>{"b/w"}));
  EXPECT_TRUE(words_of("abcd").empty());
  EXPECT_TRUE(words_of("").empty());
  EXPECT_EQ(data.candidate_frequencies_for("ab").back().count, 2u);
}

// Within a code, rows sort by position and then by word. Here y at 0 first stands before x at 3;
// once x also has position 0, the tie is settled by word and x leads.
TEST(UserDataModel, CandidateOrderWalksOnlyItsCode) {
  UserData data;
  data.apply(SetCandidateOrder{"ab", "x", 3});
  data.apply(SetCandidateOrder{"ab", "y", 0});
  data.apply(SetCandidateOrder{"abc", "z", 0});
  EXPECT_EQ(data.candidate_order("ab", "x"), std::optional<std::uint32_t>(3));
  // Position 0 is a real value and must be distinguishable from having no row, hence the
  // comparison with a filled optional.
  EXPECT_EQ(data.candidate_order("ab", "y"), std::optional<std::uint32_t>(0));
  EXPECT_FALSE(data.candidate_order("ab", "z"));
  data.apply(SetCandidateOrder{"ab", "x", 0});  // moves among its code's rows
  EXPECT_EQ(orders_of(data),
            (std::vector<std::pair<std::string, std::uint32_t>>{{"ab/x", 0}, {"ab/y", 0}, {"abc/z", 0}}));
}

// Resets travel as RemoveUserEntry operations whose word is a marker, and each one removes from
// the table it names instead of from the user entries. One row is placed in each table so that a
// reset reaching the wrong one shows up.
TEST(UserDataModel, ResetMarkersRemoveFromTheirOwnSequence) {
  UserData data;
  data.apply(SetManualPromotion{"a", "p"});
  data.apply(SuppressCandidate{"a", "h"});
  data.apply(SetCandidateOrder{"a", "o", 1});
  // An ordinary word that is the promotion marker plus one more byte. The marker has to match as a
  // whole, so removing this word deletes the entry and leaves the promotion alone.
  data.apply(AddUserEntry{"a", "\x1fvelto:reset-promotion!"});

  data.apply(RemoveUserEntry{"a", "\x1fvelto:reset-promotion!"});  // not the marker: plain removal
  EXPECT_FALSE(data.has_user_entry("a", "\x1fvelto:reset-promotion!"));
  EXPECT_TRUE(data.manual_promotion("a"));

  data.apply(restore_candidate_operation("a", ""));  // empty target removes nothing
  EXPECT_TRUE(data.is_suppressed("a", "h"));
  data.apply(restore_candidate_operation("a", "h"));
  EXPECT_FALSE(data.is_suppressed("a", "h"));
  data.apply(reset_order_operation("a", "o"));
  EXPECT_FALSE(data.candidate_order("a", "o"));
  data.apply(reset_promotion_operation("a"));
  EXPECT_FALSE(data.manual_promotion("a"));
}

TEST(UserDataModel, SetCandidateOrderSequence) {
  {
    UserData data;
    // A repeated word takes the position of its last occurrence, and the others do not close up: b
    // gets 1, a gets 2, and 0 stays unused.
    const std::vector<std::string> words = {"a", "b", "a"};
    data.set_candidate_order_sequence("x", words);
    EXPECT_EQ(orders_of(data), (std::vector<std::pair<std::string, std::uint32_t>>{{"x/b", 1}, {"x/a", 2}}));
  }
  {
    UserData data;
    data.apply(SetCandidateOrder{"x", "r", 1});
    data.apply(SetCandidateOrder{"w", "q", 0});
    // Words in the sequence get their index as position, while rows not named keep theirs. So x/r
    // stays at 1 and ties with the new x/q, and w/q is untouched because it belongs to another
    // code.
    const std::vector<std::string> words = {"p", "q"};
    data.set_candidate_order_sequence("x", words);
    EXPECT_EQ(orders_of(data),
              (std::vector<std::pair<std::string, std::uint32_t>>{{"w/q", 0}, {"x/p", 0}, {"x/q", 1}, {"x/r", 1}}));
    // An empty sequence is not a request to clear the code's rows; the model has to stay equal to
    // this copy.
    const auto before = data;
    data.set_candidate_order_sequence("x", {});
    EXPECT_EQ(data, before);
  }
}

// Remapping builds a new model, passes code and word of each row to the callback, and must sort
// again because new codes can change the order: user entries b and c become b and a, so a has to
// move to the front.
TEST(UserDataModel, RemapMovesPrefixedRowsAndSortsAgain) {
  UserData data;
  data.table_fingerprint = "morla-pinyin-v1";
  data.apply(SetCandidateOrder{"@velto-pinyin-order-v1/s/zz", "w", 0});
  data.apply(SetCandidateOrder{"ab", "v", 0});
  data.apply(AddUserEntry{"b", "u"});
  data.apply(AddUserEntry{"c", "u"});
  const std::string prefix = "@velto-pinyin-order-v1/s/";
  std::vector<std::string> calls;
  auto mapped = data.remap_candidate_codes([&](std::string_view code, std::string_view word) {
    calls.push_back(std::string(code) + "|" + std::string(word));
    if (code.starts_with(prefix)) return std::string(code.substr(prefix.size()));
    return std::string(code == "c" ? "a" : code);
  });
  // Pins the order of the calls as well: user entries before candidate orders, each table in its
  // sorted order under the old codes.
  EXPECT_EQ(calls, (std::vector<std::string>{"b|u", "c|u", "@velto-pinyin-order-v1/s/zz|w", "ab|v"}));
  EXPECT_EQ(mapped.table_fingerprint, "morla-pinyin-v1");
  EXPECT_EQ(mapped.candidate_order("zz", "w"), std::optional<std::uint32_t>(0));
  EXPECT_EQ(mapped.candidate_order("ab", "v"), std::optional<std::uint32_t>(0));
  EXPECT_TRUE(mapped.has_user_entry("a", "u"));
  EXPECT_EQ(mapped.user_entries.front().code, "a");
  EXPECT_TRUE(data.candidate_order("@velto-pinyin-order-v1/s/zz", "w"));  // source unchanged
}

// A minimal mapping whose two directions undo each other: ni becomes kni at run time and ni again
// when stored.
class PrefixMapping : public CodeMapping {
 public:
  std::string runtime_code(std::string_view code, std::string_view) const override { return "k" + std::string(code); }
  // Drops the first byte without checking it, so the code must not be empty; substr(1) on an empty
  // view throws.
  std::string normalize_raw(std::string_view code) const override { return std::string(code.substr(1)); }
};

TEST(UserDataModel, CodeMappingSeamRoundTrips) {
  UserData data;
  data.apply(AddUserEntry{"ni", "你"});
  PrefixMapping mapping;
  auto runtime = remap_to_runtime(data, mapping);
  EXPECT_TRUE(runtime.has_user_entry("kni", "你"));
  EXPECT_EQ(remap_to_stored(AddUserEntry{"kni", "你"}, mapping), UserDataOperation(AddUserEntry{"ni", "你"}));
}

// A literal model: linear scans, append, stable re-sort after every change.
struct ReferenceModel {
  // The tables are edited directly and not through UserData::apply; sorting and comparison are the
  // parts borrowed from UserData.
  UserData rows;

  template <typename Rows, typename Pred>
  static auto find(Rows& v, Pred p) {
    return std::find_if(v.begin(), v.end(), p);
  }

  // Tries the operation kinds one after another; a table is searched from the start, then a row is
  // updated, appended or erased.
  void apply(const UserDataOperation& operation) {
    const std::string& code = operation.code();
    const std::string& word = operation.word();
    auto same = [&](const auto& row) { return row.code == code && row.word == word; };
    if (auto* op = operation.get_if<SetCommonOverride>()) {
      auto it = find(rows.common_overrides, same);
      if (it != rows.common_overrides.end())
        it->common = op->common;
      else
        rows.common_overrides.push_back({code, word, op->common});
    } else if (operation.get_if<SetManualPromotion>()) {
      // Matches on the code alone, unlike the same predicate, because a code has at most one
      // promotion.
      auto it = find(rows.manual_promotions, [&](const auto& r) { return r.code == code; });
      if (it != rows.manual_promotions.end())
        it->word = word;
      else
        rows.manual_promotions.push_back({code, word});
    } else if (operation.get_if<SuppressCandidate>()) {
      if (find(rows.suppressed_candidates, same) == rows.suppressed_candidates.end())
        rows.suppressed_candidates.push_back({code, word});
    } else if (operation.get_if<AddUserEntry>()) {
      if (find(rows.user_entries, same) == rows.user_entries.end()) rows.user_entries.push_back({code, word});
    } else if (operation.get_if<RemoveUserEntry>()) {
      auto erase = [](auto& v, auto p) { v.erase(std::remove_if(v.begin(), v.end(), p), v.end()); };
      // The markers are tested before the plain case, so a marker word never removes a user entry,
      // even if one with that exact word exists.
      if (word == kResetPromotionMarker) {
        erase(rows.manual_promotions, [&](const auto& r) { return r.code == code; });
      } else if (word.starts_with(kRestoreHiddenPrefix)) {
        // The offsets 22 here and 19 below have to equal the byte lengths of the two prefixes;
        // what follows is the target word.
        std::string h = word.substr(22);
        erase(rows.suppressed_candidates, [&](const auto& r) { return r.code == code && r.word == h; });
      } else if (word.starts_with(kResetOrderPrefix)) {
        std::string h = word.substr(19);
        erase(rows.candidate_orders, [&](const auto& r) { return r.code == code && r.word == h; });
      } else {
        erase(rows.user_entries, same);
      }
    } else if (auto* use = operation.get_if<RecordCandidateUse>()) {
      auto it = find(rows.candidate_frequencies, same);
      if (it != rows.candidate_frequencies.end()) {
        if (it->count != 4294967295U) ++it->count;
        it->last_used_unix_seconds = std::max(it->last_used_unix_seconds, use->used_at_unix_seconds);
      } else {
        rows.candidate_frequencies.push_back({code, word, 1, use->used_at_unix_seconds});
      }
    } else if (auto* merge = operation.get_if<MergeCandidateFrequency>()) {
      auto it = find(rows.candidate_frequencies, same);
      if (it != rows.candidate_frequencies.end()) {
        it->count = std::max(it->count, merge->count);
        it->last_used_unix_seconds = std::max(it->last_used_unix_seconds, merge->last_used_unix_seconds);
      } else {
        rows.candidate_frequencies.push_back({code, word, merge->count, merge->last_used_unix_seconds});
      }
    } else if (auto* order = operation.get_if<SetCandidateOrder>()) {
      auto it = find(rows.candidate_orders, same);
      if (it != rows.candidate_orders.end())
        it->position = order->position;
      else
        rows.candidate_orders.push_back({code, word, order->position});
    }
    // Appended rows and changed positions break the order, and the equality check compares row by
    // row.
    rows.sort_rows();
  }
};

TEST(UserDataModel, AgreesWithALiteralModelOnRandomOperations) {
  // A fixed seed together with plain modulo draws repeats the same run, so a reported step number
  // can be reproduced.
  std::mt19937 rng(20261213);
  // Six codes and seven words give just 42 pairs, so 4000 steps hit existing rows often. The codes
  // include prefixes of one another and both cases.
  const std::vector<std::string> codes = {"a", "ab", "abc", "B", "b", "@p"};
  // The last three words are markers. In a RemoveUserEntry they trigger a reset of x, y or the
  // promotion; in the other operations they are ordinary words.
  const std::vector<std::string> words = {"x",
                                          "y",
                                          "词",
                                          "Z",
                                          std::string(kResetOrderPrefix) + "x",
                                          std::string(kRestoreHiddenPrefix) + "y",
                                          std::string(kResetPromotionMarker)};
  auto pick = [&](const auto& v) { return v[rng() % v.size()]; };
  UserData model;
  ReferenceModel reference;
  for (int step = 0; step < 4000; ++step) {
    std::string code = pick(codes);
    std::string word = pick(words);
    UserDataOperation op;
    switch (rng() % 8) {
      case 0:
        op = SetCommonOverride{code, word, rng() % 2 == 0};
        break;
      case 1:
        op = SetManualPromotion{code, word};
        break;
      case 2:
        op = SuppressCandidate{code, word};
        break;
      case 3:
        op = AddUserEntry{code, word};
        break;
      case 4:
        op = RemoveUserEntry{code, word};
        break;
      case 5:
        op = RecordCandidateUse{code, word, rng() % 50};
        break;
      case 6:
        // The casts are needed because the generator's result type may be wider than 32 bits, and
        // braces reject narrowing.
        op = MergeCandidateFrequency{code, word, static_cast<std::uint32_t>(rng() % 5), rng() % 50};
        break;
      default:
        op = SetCandidateOrder{code, word, static_cast<std::uint32_t>(rng() % 4)};
        break;
    }
    model.apply(op);
    reference.apply(op);
    if (rng() % 50 == 0) {
      std::vector<std::string> sequence;
      // The length, 0 to 3, is drawn once in the initializer; drawing it in the condition would
      // change the limit on each pass.
      for (int k = 0, n = static_cast<int>(rng() % 4); k < n; ++k) sequence.push_back(pick(words));
      model.set_candidate_order_sequence(code, sequence);
      // Literal steps: positions from the last occurrence, then a stable sort.
      std::vector<std::pair<std::string, std::uint32_t>> wanted;
      // Keeps one pair per distinct word, so the sequence y, x, y gives y at 2 and x at 1.
      for (std::size_t i = 0; i < sequence.size(); ++i) {
        auto it = std::find_if(wanted.begin(), wanted.end(), [&](auto& w) { return w.first == sequence[i]; });
        if (it != wanted.end())
          it->second = static_cast<std::uint32_t>(i);
        else
          wanted.emplace_back(sequence[i], static_cast<std::uint32_t>(i));
      }
      // Existing rows are updated in place and their words struck from the list, so what is left
      // over are exactly the words that need a new row.
      for (auto& row : reference.rows.candidate_orders) {
        if (row.code != code) continue;
        auto it = std::find_if(wanted.begin(), wanted.end(), [&](auto& w) { return w.first == row.word; });
        if (it == wanted.end()) continue;
        row.position = it->second;
        wanted.erase(it);
      }
      for (auto& [w, p] : wanted) reference.rows.candidate_orders.push_back({code, w, p});
      reference.rows.sort_rows();
    }
    // Stops at the first difference, as later steps would build on it. A preceding sequence call
    // is covered too, though the message prints just the operation.
    ASSERT_EQ(model, reference.rows) << "step " << step << ": " << op.serialize();
  }
  // Lookups agree with scans over the final rows.
  for (const auto& code : codes) {
    for (const auto& word : words) {
      // All 42 pairs are looked up, so absent rows are checked as well as present ones.
      auto scan = std::find_if(model.candidate_frequencies.begin(), model.candidate_frequencies.end(),
                               [&](const auto& r) { return r.code == code && r.word == word; });
      const auto* found = model.candidate_frequency(code, word);
      EXPECT_EQ(found != nullptr, scan != model.candidate_frequencies.end());
      auto order = std::find_if(model.candidate_orders.begin(), model.candidate_orders.end(),
                                [&](const auto& r) { return r.code == code && r.word == word; });
      EXPECT_EQ(model.candidate_order(code, word),
                order == model.candidate_orders.end() ? std::nullopt : std::optional(order->position));
      auto entry = std::find_if(model.user_entries.begin(), model.user_entries.end(),
                                [&](const auto& r) { return r.code == code && r.word == word; });
      EXPECT_EQ(model.has_user_entry(code, word), entry != model.user_entries.end());
    }
  }
}

}  // namespace
}  // namespace vl_user_data
