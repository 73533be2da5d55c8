/*
 * Rebuilds a host action, by visiting its variant, so that a single commit carries the
 * calculation's text ahead of the action's own. Each branch returns a fresh action and takes over
 * the old one's state where there is one.
 */
#include "runtime/prepend_commit.hpp"

#include <type_traits>
#include <utility>

#include "velto/base/utf8.hpp"

namespace vl_mobile::runtime {

HostAction prepend_commit(std::string_view first, std::string_view character, HostAction action,
                          const PreeditSnapshot& host_state) {
  using namespace host_action;
  // Builds a new string on each call; first is only a view and stays unchanged.
  const auto joined = [&](std::string_view tail) {
    std::string text(first);
    text.append(tail);
    return text;
  };
  return std::visit(
      [&](auto&& a) -> HostAction {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, NotHandled>) {
          return CommitWithKind{host_state, joined(character), CandidateSource::Synthetic};
        } else if constexpr (std::is_same_v<A, NotHandledWithState>) {
          return CommitWithKind{std::move(a.state), joined(character), CandidateSource::Synthetic};
        } else if constexpr (std::is_same_v<A, Update> || std::is_same_v<A, UpdateWithText> ||
                             std::is_same_v<A, CaretStep> || std::is_same_v<A, Retract>) {
          // The host's own text or caret step concerned what it had before
          // the calculation was committed, so it is dropped.
          return CommitWithKind{std::move(a.state), std::string(first), CandidateSource::Synthetic};
        } else if constexpr (std::is_same_v<A, CommitWithKind>) {
          return CommitWithKind{std::move(a.state), joined(a.text), a.source};
        } else if constexpr (std::is_same_v<A, SmartPair>) {
          // The shift is in UTF-16 units, not bytes: with first "12" a caret of 1 becomes 3, and a
          // two-byte "é" would add only 1.
          return SmartPair{std::move(a.state), joined(a.text), a.caret + vl_base::utf16_length(first)};
        } else {
          // These four are rebuilt from state and text alone. A new alternative in the variant
          // stops the build here until it gets a branch.
          static_assert(std::is_same_v<A, CommitCode> || std::is_same_v<A, CommitSymbol> ||
                        std::is_same_v<A, CommitDirect> || std::is_same_v<A, EnglishCommit>);
          return A{std::move(a.state), joined(a.text)};
        }
      },
      std::move(action));
}

}  // namespace vl_mobile::runtime
