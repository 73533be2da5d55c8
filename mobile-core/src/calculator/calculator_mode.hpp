#pragma once
// Calculator mode of one session: the expression typed while the mode is on,
// what keys do to it, the state a front end shows for it and its commits.
// The session decides when a key reaches it (the mode is on and neither
// Ctrl nor Alt is held) and hands the host what it passes on.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "snapshot/snapshot.hpp"
#include "velto/engine/router/key_event.hpp"

namespace vl_mobile::calculator {

class CalculatorMode {
 public:
  // The host handles the key as if the calculator were off.
  struct ToHost {
    friend bool operator==(const ToHost&, const ToHost&) = default;
  };
  // The character ends the calculation: the expression is emptied, the host
  // handles the character, and `first` is committed ahead of what it did
  // (runtime::prepend_commit).
  struct EndWithCharacter {
    std::string first;
    friend bool operator==(const EndWithCharacter&, const EndWithCharacter&) = default;
  };
  using KeyResult = std::variant<ToHost, HostAction, EndWithCharacter>;

  bool on() const noexcept { return expression_.has_value(); }
  bool has_text() const noexcept { return expression_ && !expression_->empty(); }
  const std::optional<std::string>& expression() const noexcept { return expression_; }

  // On with an empty expression; an expression already typed stays.
  void start();
  // Off; the expression when it held text (it is committed as typed).
  std::optional<std::string> stop();
  // Empties the expression and keeps the mode on; true when it held text.
  bool clear();

  // The state shown while the mode is on: the expression as preedit and its
  // candidates on one page; the switches are the host's.
  PreeditSnapshot snapshot(const PreeditSnapshot& host_state) const;
  // Commits candidate n (1-based) and empties the expression; a number off
  // the list, or the mode off, answers an update.
  HostAction commit(std::size_t n, const PreeditSnapshot& host_state);
  // One key press without Ctrl or Alt (Shift does not matter).
  KeyResult handle_key(vl_engine::router::Key key, const PreeditSnapshot& host_state);

 private:
  HostAction update(const PreeditSnapshot& host_state) const {
    return host_action::Update{snapshot(host_state)};
  }

  std::optional<std::string> expression_;
};

}  // namespace vl_mobile::calculator
