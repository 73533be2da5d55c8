// Learning operations: what each action applies and queues, refusals that
// change nothing, and the queue through real SQLite.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "session_fixture.hpp"
#include "velto/user_data/store.hpp"

namespace {

using namespace session_fixture;
using vl_user_data::AddUserEntry;
using vl_user_data::RecordCandidateUse;
using vl_user_data::RemoveUserEntry;
using vl_user_data::SetCandidateOrder;
using vl_user_data::SetCommonOverride;
using vl_user_data::SuppressCandidate;
using vl_user_data::UserDataOperation;

// Kinds of the queued operations, for compact comparisons.
std::vector<std::string> queued(const Session& s) {
  // Leaves out positions, flags and times, so tests that care about those compare the operation
  // itself. The queue order is kept.
  std::vector<std::string> out;
  for (const auto& op : s.pending_operations()) {
    out.push_back(std::string(vl_user_data::operation_kind_name(op.kind())) + " " + op.code() + " " + op.word());
  }
  return out;
}

// 一 is filed under a alone, which makes it the word that does not belong to ab in the refusals
// below. 㐀 is the rare row.
IndexPtr words() { return table("abc", {{"ab", "甲"}, {"ab", "乙"}, {"ab", "丙"}, {"a", "一"}, {"ab", "㐀", 0, 16}}); }

TEST(RecordUse, WhichUsesAreLearned) {
  const Candidate one{"一", CandidateSource::MainIndex};
  const Candidate two{"一二", CandidateSource::UserEntry};
  Session s = session(words());
  // Both switches are walked through in turn: with neither on, nothing is learned; phrase
  // frequency alone accepts the two-character word only; persistent frequency accepts the single
  // character as well.
  s.set_persistent_frequency(false);
  EXPECT_EQ(s.record_candidate_use("a", one), std::nullopt);
  EXPECT_EQ(s.record_candidate_use("a", two), std::nullopt);
  s.set_phrase_frequency(true);
  EXPECT_EQ(s.record_candidate_use("a", one), std::nullopt);
  EXPECT_EQ(s.record_candidate_use("a", two), 1u);
  s.set_persistent_frequency(true);
  // The returned number counts uses of this code and word, so it starts at 1 although 一二 was
  // already learned under the same code.
  EXPECT_EQ(s.record_candidate_use("a", one), 1u);
  EXPECT_EQ(s.record_candidate_use("a", one), 2u);
  // Punctuation made by the session is refused even with both switches on.
  EXPECT_EQ(s.record_candidate_use("a", Candidate{"，", CandidateSource::Synthetic}), std::nullopt);
  // One use of 一二 and two of 一. The refused calls must not leave anything in the queue.
  ASSERT_EQ(s.pending_operations().size(), 3u);
  const auto* use = s.pending_operations().back().get_if<RecordCandidateUse>();
  ASSERT_TRUE(use);
  // The same clock the session reads: std::time may run on a coarser clock
  // that lags it across a second's turn.
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  // now is read after the use was recorded, so the stamp cannot lie ahead of it. The 60 seconds
  // below leave room for a slow run.
  EXPECT_LE(use->used_at_unix_seconds, now);
  EXPECT_GE(use->used_at_unix_seconds + 60, now);
}

TEST(CandidateOrder, StoredOnlyForTheCodesCandidates) {
  Session s = session(words());
  EXPECT_FALSE(s.set_candidate_order("ab", Candidate{"一", CandidateSource::MainIndex}, 1));
  // 甲 is a row of ab, so here the synthetic source alone causes the refusal.
  EXPECT_FALSE(s.set_candidate_order("ab", Candidate{"甲", CandidateSource::Synthetic}, 1));
  EXPECT_TRUE(s.pending_operations().empty());
  // The position is wider than 32 bits and is held at the largest value, 4294967295. Plain
  // truncation would have stored 705032704 and moved the word to an unrelated place.
  EXPECT_TRUE(s.set_candidate_order("ab", Candidate{"丙", CandidateSource::MainIndex}, 5'000'000'000u));
  EXPECT_EQ(s.pending_operations().back(), (UserDataOperation{SetCandidateOrder{"ab", "丙", 4294967295u}}));
  EXPECT_EQ(s.user_data().candidate_order("ab", "丙"), 4294967295u);
  // Rare characters count: the check allows every character.
  EXPECT_TRUE(s.set_candidate_order("ab", Candidate{"㐀", CandidateSource::MainIndex}, 0));
}

TEST(CandidateOrder, SequencesAllOrNothing) {
  Session s = session(words());
  // The first word is valid and the second is not. Since nothing at all is stored, the whole list
  // has to be checked before the first position is applied.
  const auto foreign = main_candidates({"丙", "一", "甲"});
  EXPECT_FALSE(s.set_candidate_order_sequence("ab", foreign));
  EXPECT_TRUE(s.pending_operations().empty());
  EXPECT_TRUE(s.user_data().candidate_orders.empty());

  EXPECT_TRUE(s.set_candidate_order_sequence("ab", main_candidates({"丙", "甲", "乙"})));
  EXPECT_EQ(queued(s), (std::vector<std::string>{"SetCandidateOrder ab 丙", "SetCandidateOrder ab 甲",
                                                 "SetCandidateOrder ab 乙"}));
  // A word's position is its index in the list, counted from 0.
  EXPECT_EQ(s.pending_operations()[2], (UserDataOperation{SetCandidateOrder{"ab", "乙", 2}}));
  EXPECT_EQ(texts(s.candidates_for_query_with_order_and_plan("ab", "ab", false, vl_config::ShapeSortOrder::fixed,
                                                             nullptr)),
            (std::vector<std::string>{"丙", "甲", "乙"}));

  // The visible variant trusts what was on screen: it wants a code and at least one word but does
  // not look for rows. zz has none, and z is not even in the table's alphabet.
  EXPECT_FALSE(s.set_visible_candidate_order_sequence("", main_candidates({"x"})));
  EXPECT_FALSE(s.set_visible_candidate_order_sequence("zz", {}));
  EXPECT_TRUE(s.set_visible_candidate_order_sequence("zz", main_candidates({"x", "y"})));
  EXPECT_EQ(s.user_data().candidate_order("zz", "y"), 1u);
}

TEST(CommonFlag, TogglingTwiceRestoresTheState) {
  Session s = session(words());
  // The return value is the new state: 甲 starts common, so the first toggle gives false.
  EXPECT_EQ(s.toggle_table_candidate_common("ab", "甲"), false);
  EXPECT_EQ(s.toggle_table_candidate_common("ab", "甲"), true);
  EXPECT_EQ(s.pending_operations()[0], (UserDataOperation{SetCommonOverride{"ab", "甲", false}}));
  // Going back queues an explicit true instead of removing the override, so replaying the queue
  // ends in the same state.
  EXPECT_EQ(s.pending_operations()[1], (UserDataOperation{SetCommonOverride{"ab", "甲", true}}));
  // A rare row starts uncommon.
  EXPECT_EQ(s.toggle_table_candidate_common("ab", "㐀"), true);
  // No value means the word is not a row of the code, which differs from false, a valid new state.
  // Nothing is queued for it, hence three operations.
  EXPECT_EQ(s.toggle_table_candidate_common("ab", "一"), std::nullopt);
  EXPECT_EQ(s.pending_operations().size(), 3u);
  EXPECT_TRUE(s.promote_table_candidate("ab", "乙"));
  EXPECT_FALSE(s.promote_table_candidate("ab", "一"));
  EXPECT_EQ(s.user_data().manual_promotion("ab"), "乙");
}

TEST(UserEntries, AddingAndDeleting) {
  Session s = session(words());
  s.set_pinyin_user_entries(true);
  EXPECT_FALSE(s.add_user_entry("ad", "甲丁"));  // d is not in the alphabet
  EXPECT_FALSE(s.add_user_entry("", "甲"));
  EXPECT_TRUE(s.pending_operations().empty());
  EXPECT_TRUE(s.add_user_entry("abc", "甲乙"));
  // Asking with a finds the entry stored under abc, so the personal list is updated at once and
  // does not need the full code.
  EXPECT_EQ(s.personal_pinyin_entries_for("a").size(), 1u);

  // A visible candidate that is a user entry: removed, then suppressed,
  // whatever its source.
  EXPECT_TRUE(s.suppress_candidate_with_visible_evidence("abc", Candidate{"甲乙", CandidateSource::MainIndex}, true));
  EXPECT_EQ(queued(s), (std::vector<std::string>{"AddUserEntry abc 甲乙", "RemoveUserEntry abc 甲乙",
                                                 "SuppressCandidate abc 甲乙"}));
  EXPECT_TRUE(s.personal_pinyin_entries().empty());

  // A table word is suppressed; unseen, it must be a row of the code.
  EXPECT_TRUE(s.suppress_candidate_with_visible_evidence("ab", Candidate{"甲", CandidateSource::MainIndex}, false));
  EXPECT_FALSE(s.suppress_candidate_with_visible_evidence("ab", Candidate{"一", CandidateSource::MainIndex}, false));
  // 一 is still no row of ab, but having been visible is accepted as evidence in place of a row.
  EXPECT_TRUE(s.suppress_candidate_with_visible_evidence("ab", Candidate{"一", CandidateSource::MainIndex}, true));
  // Visibility does not help a candidate that says it is a user entry when no such entry exists,
  // nor a synthetic one.
  EXPECT_FALSE(s.suppress_candidate_with_visible_evidence("ab", Candidate{"丁", CandidateSource::UserEntry}, true));
  EXPECT_FALSE(s.suppress_candidate_with_visible_evidence("ab", Candidate{"乙", CandidateSource::Synthetic}, true));
  // Three operations from the entry above, then one each for 甲 and 一.
  EXPECT_EQ(s.pending_operations().size(), 5u);
}

TEST(UserEntries, ADeletedProvisionalPhraseStaysAwayForTheContext) {
  Session s = session(table("abcx", {{"axxx", "一"}, {"bxxx", "二"}}));
  // Two commits in a row coin 一二 under axbx, as no table row does, so the list below holds the
  // phrase alone.
  s.coiner().on_segment_commit_with_code_and_existing(s.index(), "一", "a", false);
  s.coiner().on_segment_commit_with_code_and_existing(s.index(), "二", "b", false);
  auto listed = [&] {
    return texts(s.candidates_for_query_with_order_and_plan("axbx", "axbx", true, vl_config::ShapeSortOrder::fixed,
                                                            nullptr));
  };
  ASSERT_EQ(listed(), std::vector<std::string>{"一二"});
  // The reversed text was never coined, so even a visible claim is refused.
  EXPECT_FALSE(s.suppress_candidate_with_visible_evidence("axbx", Candidate{"二一", CandidateSource::ProvisionalPhrase}, true));
  EXPECT_TRUE(s.suppress_candidate_with_visible_evidence("axbx", Candidate{"一二", CandidateSource::ProvisionalPhrase}, true));
  // A coined phrase is hidden in the session only. Nothing goes to the queue, and so nothing
  // reaches stored user data.
  EXPECT_TRUE(s.pending_operations().empty());
  EXPECT_TRUE(listed().empty());
  // The phrase itself was kept all along; clearing the suppressions is enough to list it again.
  s.clear_temporary_suppressions();
  EXPECT_EQ(listed(), std::vector<std::string>{"一二"});
}

TEST(Queue, RestoredOperationsGoInFront) {
  Session s = session(words());
  s.add_user_entry("ab", "A");
  s.add_user_entry("ab", "B");
  // Taking empties the queue, so the caller now holds the only copy of A and B and must hand them
  // back if they could not be saved.
  auto taken = s.take_pending_operations();
  EXPECT_TRUE(s.pending_operations().empty());
  s.add_user_entry("ab", "C");
  // Restoring nothing must leave newer operations untouched.
  s.restore_user_data_operations({});
  EXPECT_EQ(queued(s), (std::vector<std::string>{"AddUserEntry ab C"}));
  // A and B were made before C, and going in front keeps the queue in the order the changes
  // happened.
  s.restore_user_data_operations(std::move(taken));
  EXPECT_EQ(queued(s), (std::vector<std::string>{"AddUserEntry ab A", "AddUserEntry ab B", "AddUserEntry ab C"}));
}

std::filesystem::path scratch_directory(const std::string& name) {
  const char* base = std::getenv("VELTO_TEST_TMP");
  // The process id keeps parallel runs apart, and the removal below clears what an earlier process
  // with the same id may have left behind.
  auto dir = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
             ("session-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(Queue, OperationsTheStoreRefusesAreNeverQueued) {
  const auto dir = scratch_directory("refused");
  const vl_user_data::UserDataStore store(dir, "session-refused");
  Session s = session(table("abcdefghijklmnopqrstuvwxyz", {{"ab", "甲"}}), *store.load());
  // Every letter is in the alphabet and the same word is accepted under abc below, so the length
  // is what gets refused.
  const std::string long_code(513, 'a');
  EXPECT_FALSE(s.add_user_entry(long_code, "甲乙"));
  EXPECT_FALSE(s.record_candidate_use(long_code, Candidate{"甲", CandidateSource::MainIndex}));
  EXPECT_FALSE(s.set_visible_candidate_order_sequence(long_code, main_candidates({"甲"})));
  EXPECT_FALSE(s.suppress_candidate_with_visible_evidence(long_code, Candidate{"甲", CandidateSource::MainIndex}, true));
  // A refusal has to leave the live data as it was too; otherwise the session would show words
  // that are lost on the next load.
  EXPECT_TRUE(s.user_data().user_entries.empty());
  EXPECT_TRUE(s.user_data().candidate_frequencies.empty());
  EXPECT_TRUE(s.user_data().candidate_orders.empty());
  EXPECT_TRUE(s.pending_operations().empty());
  // Later learning still reaches the database.
  EXPECT_TRUE(s.add_user_entry("abc", "甲乙"));
  // A refused operation still in the queue would travel to the store in the same batch as this
  // entry.
  EXPECT_TRUE(store.persist_operations(s.take_pending_operations()).has_value());
  EXPECT_TRUE(store.load()->has_user_entry("abc", "甲乙"));
  std::filesystem::remove_all(dir);
}

TEST(Queue, ALearnedWordSurvivesFlushAndReopen) {
  const auto dir = scratch_directory("reopen");
  const auto index = table("ab", {{"ab", "甲"}, {"ab", "乙"}, {"ab", "丙"}});
  const vl_user_data::UserDataStore store(dir, "session-reopen");
  {
    // The block ends the first session before the store is read again, so nothing can be carried
    // over in memory.
    Session s = session(index, *store.load());
    s.record_candidate_use("ab", Candidate{"丙", CandidateSource::MainIndex});
    s.record_candidate_use("ab", Candidate{"丙", CandidateSource::MainIndex});
    s.add_user_entry("ab", "丁");
    ASSERT_TRUE(store.persist_operations(s.take_pending_operations()).has_value());
  }
  // The index is the same and knows nothing of the learning, so any change in the list comes from
  // the database.
  const Session reopened = session(index, *store.load());
  // 丙 moves from last row to first through its two uses. 丁 stays at the end, where user entries go
  // while the pinyin setting is off.
  EXPECT_EQ(texts(reopened.candidates_for_query_with_order_and_plan("ab", "ab", true, vl_config::ShapeSortOrder::fixed,
                                                                    nullptr)),
            (std::vector<std::string>{"丙", "甲", "乙", "丁"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
