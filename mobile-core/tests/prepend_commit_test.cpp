// A calculation committed ahead of what the character that ended it did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/prepend_commit.hpp"
#include "snapshot/snapshot.hpp"

using namespace vl_mobile;
namespace ha = vl_mobile::host_action;

namespace {

// The page fields are fixed at 1 of 1, so two snapshots built here differ in nothing but the
// preedit text.
PreeditSnapshot state_with(std::string preedit) {
  PreeditSnapshot s;
  s.preedit = std::move(preedit);
  s.page_number = 1;
  s.page_count = 1;
  return s;
}

TEST(PrependCommit, EveryHostAction) {
  const std::string first = "1+2=3";  // five UTF-16 units
  // The fallback state and the action's own state carry different preedits, so the encoded record
  // shows which one was used; only the plain not-handled row expects the fallback.
  const PreeditSnapshot host = state_with("host");
  const PreeditSnapshot own = state_with("a");
  struct Case {
    const char* name;
    HostAction in;
    HostAction out;
  };
  const std::vector<Case> cases = {
      {"not handled", ha::NotHandled{}, ha::CommitWithKind{host, "1+2=3x", CandidateSource::Synthetic}},
      {"not handled with state", ha::NotHandledWithState{own},
       ha::CommitWithKind{own, "1+2=3x", CandidateSource::Synthetic}},
      {"update", ha::Update{own}, ha::CommitWithKind{own, "1+2=3", CandidateSource::Synthetic}},
      {"update with text", ha::UpdateWithText{own, "dropped"},
       ha::CommitWithKind{own, "1+2=3", CandidateSource::Synthetic}},
      {"commit with kind", ha::CommitWithKind{own, "你", CandidateSource::UserEntry},
       ha::CommitWithKind{own, "1+2=3你", CandidateSource::UserEntry}},
      {"commit code", ha::CommitCode{own, "ab"}, ha::CommitCode{own, "1+2=3ab"}},
      {"commit symbol", ha::CommitSymbol{own, "，"}, ha::CommitSymbol{own, "1+2=3，"}},
      {"commit direct", ha::CommitDirect{own, "Ａ"}, ha::CommitDirect{own, "1+2=3Ａ"}},
      {"smart pair", ha::SmartPair{own, "（）", 1}, ha::SmartPair{own, "1+2=3（）", 6}},
      {"caret step", ha::CaretStep{own, 1}, ha::CommitWithKind{own, "1+2=3", CandidateSource::Synthetic}},
      {"english commit", ha::EnglishCommit{own, "x "}, ha::EnglishCommit{own, "1+2=3x "}},
      {"retract", ha::Retract{own, "你好"}, ha::CommitWithKind{own, "1+2=3", CandidateSource::Synthetic}},
  };
  // The table needs as many rows as the variant has alternatives, so a new host action fails here
  // until its row is added.
  ASSERT_EQ(cases.size(), std::variant_size_v<HostAction>);
  for (const auto& c : cases) {
    // The key "x" goes in for every row, but only the two not-handled rows expect it after the
    // result.
    const HostAction got = runtime::prepend_commit(first, "x", c.in, host);
    EXPECT_EQ(got.index(), c.out.index()) << c.name;
    // The record carries the action's code, text, number, kind and state.
    EXPECT_EQ(snapshot::encode_action_with_code(got, std::nullopt),
              snapshot::encode_action_with_code(c.out, std::nullopt))
        << c.name;
  }
}

TEST(PrependCommit, SmartPairCaretCountsUtf16Units) {
  // 𝟙 is two UTF-16 units, × one: the text before the pair is six units.
  const HostAction got =
      runtime::prepend_commit("\U0001D7D9\u00D72=2", "(", ha::SmartPair{state_with(""), "（）", 1}, state_with(""));
  // std::get throws when the action came back as another alternative, so the test fails before it
  // reads any field.
  const auto& pair = std::get<ha::SmartPair>(got);
  EXPECT_EQ(pair.text, "\U0001D7D9\u00D72=2（）");
  // 𝟙 gives 2 units and ×, 2, = and 2 give 1 each, which makes 6, and the pair's own caret of 1
  // lands at 7. Counting code points would give 6, and counting UTF-8 bytes 10.
  EXPECT_EQ(pair.caret, 1u + 6u);
}

}  // namespace
