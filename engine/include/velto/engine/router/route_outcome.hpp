/*
 * Defines the closed set of answers the router can give, as small value structs joined in one
 * std::variant. The routing, selection and mode methods of InputRouter return a RouteOutcome by
 * value, and the host reads which alternative it holds and then that alternative's fields. Several
 * structs have the same shape, so the alternative itself, not its contents, carries the meaning.
 * The numbers come from the order in the variant's list, not from the order of the struct
 * definitions.
 */
#pragma once
// What the input router made of one key or host request. The host turns each
// outcome into an action for the front end; the variant index of an outcome
// is its fixed number (0 Consumed … 23 NotHandled).
#include <cstdint>
#include <string>
#include <variant>

#include "velto/engine/search/candidate.hpp"

namespace vl_engine::router {

using session::CandidateSource;

// Values are written out and not contiguous: 3 and 4 have no enumerator, so a number cannot be
// cast to a mode without a check.
enum class RouterMode : std::uint8_t {
  Normal = 0,
  SwitchedLookup = 1,  // the lookup set of the current code was switched
  TemporaryPinyin = 2,
  TemporaryEnglish = 5,
  AutomaticEnglish = 6,
};

namespace outcome {
// Being the first alternative, this is also what a default-constructed RouteOutcome holds.
struct Consumed {  // state changed or the key was swallowed: refresh
  // Even the empty structs need an equality operator, because comparing two variants requires one
  // for every alternative.
  friend bool operator==(const Consumed&, const Consumed&) = default;
};
struct CommitCandidate {
  std::string text;
  CandidateSource source = CandidateSource::MainIndex;
  friend bool operator==(const CommitCandidate&, const CommitCandidate&) = default;
};
struct CommitCode {
  std::string text;
  friend bool operator==(const CommitCode&, const CommitCode&) = default;
};
struct CommitSymbol {
  std::string text;
  friend bool operator==(const CommitSymbol&, const CommitSymbol&) = default;
};
// One outcome carries both texts, so the host gets them from a single key; the source describes
// the candidate only.
struct CommitPunctuation {  // the candidate, then the symbol
  std::string candidate;
  CandidateSource source = CandidateSource::MainIndex;
  std::string symbol;
  friend bool operator==(const CommitPunctuation&, const CommitPunctuation&) = default;
};
struct CommitDirect {
  std::string text;
  friend bool operator==(const CommitDirect&, const CommitDirect&) = default;
};
// The caret is not a byte index: a pair of two full-width brackets takes 6 bytes in UTF-8 but 2
// UTF-16 units, so a caret between them is 1.
struct CommitPair {  // caret: UTF-16 units from the start of the text
  std::string text;
  std::uint64_t caret = 0;
  friend bool operator==(const CommitPair&, const CommitPair&) = default;
};
struct StepOverPair {  // UTF-16 units to move forward
  std::uint64_t step = 0;
  friend bool operator==(const StepOverPair&, const StepOverPair&) = default;
};
struct CommitEnglish {
  std::string text;
  friend bool operator==(const CommitEnglish&, const CommitEnglish&) = default;
};
struct LookupSetSwitched {
  bool all_characters = false;
  friend bool operator==(const LookupSetSwitched&, const LookupSetSwitched&) = default;
};
struct CommonToggled {
  std::string text;
  bool common = false;
  friend bool operator==(const CommonToggled&, const CommonToggled&) = default;
};
struct CandidatePromoted {
  std::string text;
  friend bool operator==(const CandidatePromoted&, const CandidatePromoted&) = default;
};
struct CandidateDeleted {
  std::string text;
  friend bool operator==(const CandidateDeleted&, const CandidateDeleted&) = default;
};
struct CandidateReordered {
  std::string text;
  std::uint64_t position = 0;
  friend bool operator==(const CandidateReordered&, const CandidateReordered&) = default;
};
struct EnglishModeChanged {
  bool on = false;
  friend bool operator==(const EnglishModeChanged&, const EnglishModeChanged&) = default;
};
struct SmartSymbolsChanged {
  bool on = false;
  friend bool operator==(const SmartSymbolsChanged&, const SmartSymbolsChanged&) = default;
};
struct FullWidthChanged {
  bool on = false;
  friend bool operator==(const FullWidthChanged&, const FullWidthChanged&) = default;
};
struct ChineseSymbolsChanged {
  bool on = false;
  friend bool operator==(const ChineseSymbolsChanged&, const ChineseSymbolsChanged&) = default;
};
struct RetractText {  // text this router committed just before, to remove
  std::string text;
  friend bool operator==(const RetractText&, const RetractText&) = default;
};
struct DeletionOffered {
  // These numbers run opposite to the PendingDeletion variant, where the candidate is index 0 and
  // the text index 1, so its index cannot be used as the kind.
  static constexpr std::uint8_t kText = 0;
  static constexpr std::uint8_t kCandidate = 1;
  std::string text;
  std::uint8_t kind = kText;
  friend bool operator==(const DeletionOffered&, const DeletionOffered&) = default;
};
struct DeletionDismissed {
  friend bool operator==(const DeletionDismissed&, const DeletionDismissed&) = default;
};
struct CandidateSuppressed {
  std::string text;
  friend bool operator==(const CandidateSuppressed&, const CandidateSuppressed&) = default;
};
struct ModeChanged {
  RouterMode mode = RouterMode::Normal;
  friend bool operator==(const ModeChanged&, const ModeChanged&) = default;
};
struct NotHandled {  // the host passes the key on
  friend bool operator==(const NotHandled&, const NotHandled&) = default;
};
}  // namespace outcome

using RouteOutcome =
    std::variant<outcome::Consumed, outcome::CommitCandidate, outcome::CommitCode, outcome::CommitSymbol,
                 outcome::CommitPunctuation, outcome::CommitDirect, outcome::CommitPair, outcome::StepOverPair,
                 outcome::CommitEnglish, outcome::LookupSetSwitched, outcome::CommonToggled,
                 outcome::CandidatePromoted, outcome::CandidateDeleted, outcome::CandidateReordered,
                 outcome::EnglishModeChanged, outcome::SmartSymbolsChanged, outcome::FullWidthChanged,
                 outcome::ChineseSymbolsChanged, outcome::RetractText, outcome::DeletionOffered,
                 outcome::DeletionDismissed, outcome::CandidateSuppressed, outcome::ModeChanged,
                 outcome::NotHandled>;

// Adding or removing an alternative stops the build here, a reminder that the host's numbering
// changes with it.
static_assert(std::variant_size_v<RouteOutcome> == 24);
// Pins the last number only. Swapping two alternatives in the middle, such as CommitPair (6) and
// StepOverPair (7), passes both checks yet renumbers them, so that order must be kept by hand.
static_assert(std::is_same_v<std::variant_alternative_t<23, RouteOutcome>, outcome::NotHandled>);

}  // namespace vl_engine::router
