#pragma once
// The action record ("VLMS", version 1): what a front end must do after one
// host operation, together with the complete visible state. Little-endian;
// texts are a 4-byte length followed by UTF-8 bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velto/engine/search/candidate.hpp"

namespace vl_mobile {

// Candidates are the engine's own: the record carries their source byte.
using vl_engine::session::Candidate;
using vl_engine::session::CandidateSource;

struct PrefixHint {
  std::string first;
  std::string second;
};

struct OnlineWordPrompt {
  std::string first;
  std::string second;
};

// The complete visible state of a session.
struct PreeditSnapshot {
  std::optional<std::uint64_t> sentence_caret;  // UTF-16 units
  std::optional<std::uint64_t> code_caret;      // UTF-16 units
  std::string preedit;                          // raw, as the router reports it
  std::vector<Candidate> candidates;            // the visible page
  std::vector<PrefixHint> hints;
  std::uint64_t page_number = 0;  // 1-based, 0 = no page
  std::uint64_t page_count = 0;
  std::uint64_t total_candidates = 0;
  std::optional<std::string> pending_deletion;
  std::optional<OnlineWordPrompt> prompt;
  bool reverse_lookup_active = false;
  bool alternate_lookup_set = false;
  bool english_mode = false;
  bool smart_symbols = false;
  bool full_width = false;
  bool chinese_symbols = false;
  std::uint8_t mode = 0;
};

// The result of one host operation. Every variant but NotHandled carries the
// state; the variant's index is its number in the record's documentation.
namespace host_action {
struct NotHandled {};
struct NotHandledWithState {
  PreeditSnapshot state;
};
struct Update {
  PreeditSnapshot state;
};
struct UpdateWithText {  // the text stays with the host; the record shows none
  PreeditSnapshot state;
  std::string text;
};
struct CommitWithKind {
  PreeditSnapshot state;
  std::string text;
  CandidateSource source = CandidateSource::MainIndex;
};
struct CommitCode {
  PreeditSnapshot state;
  std::string text;
};
struct CommitSymbol {
  PreeditSnapshot state;
  std::string text;
};
struct CommitDirect {
  PreeditSnapshot state;
  std::string text;
};
struct SmartPair {  // caret: UTF-16 units from the start of the text
  PreeditSnapshot state;
  std::string text;
  std::uint64_t caret = 0;
};
struct CaretStep {  // caret: UTF-16 units to move forward
  PreeditSnapshot state;
  std::uint64_t caret = 0;
};
struct EnglishCommit {
  PreeditSnapshot state;
  std::string text;
};
struct Retract {  // an automatically learned phrase undone by Backspace
  PreeditSnapshot state;
  std::string text;
};
}  // namespace host_action

using HostAction = std::variant<host_action::NotHandled, host_action::NotHandledWithState, host_action::Update,
                                host_action::UpdateWithText, host_action::CommitWithKind, host_action::CommitCode,
                                host_action::CommitSymbol, host_action::CommitDirect, host_action::SmartPair,
                                host_action::CaretStep, host_action::EnglishCommit, host_action::Retract>;

namespace snapshot {

inline constexpr std::uint16_t kFormatVersion = 1;
inline constexpr std::uint8_t kNoCommitKind = 255;
// Flag bit the session sets after encoding when the thirty-key layout is on.
inline constexpr std::uint8_t kThirtyKeyFlag = 0x40;
inline constexpr std::size_t kFlagsOffset = 10;

// The kind byte of a candidate source, as front ends see it.
std::uint8_t commit_kind(CandidateSource source);

// Writes one record. `formatted_preedit` replaces the raw preedit only when
// the state has no caret. Throws std::length_error if a text or the payload
// cannot be described by a 4-byte length (never for a real session state).
std::string encode(std::uint8_t action_code, std::string_view action_text, std::uint64_t argument,
                   std::uint8_t commit_kind, const PreeditSnapshot* state,
                   std::optional<std::string_view> formatted_preedit);

// Maps a host action to its action code, text, argument and commit kind and
// writes the record with the action's state.
std::string encode_action_with_code(const HostAction& action, std::optional<std::string_view> formatted_preedit);

}  // namespace snapshot

}  // namespace vl_mobile
