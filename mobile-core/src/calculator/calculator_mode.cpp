/*
 * Keeps the expression being typed and turns keys into host actions. The optional string carries
 * the whole state: absent means the mode is off, empty means it is on with nothing typed.
 * Candidates are computed afresh from the text whenever a snapshot or commit needs them, so there
 * is no cached list to keep in step.
 */
#include "calculator/calculator_mode.hpp"

#include "calculator/calculator.hpp"
#include "velto/base/utf8.hpp"

namespace vl_mobile::calculator {

namespace {

using vl_engine::router::Key;
using vl_engine::router::SpecialKey;

// Steps back over UTF-8 continuation bytes, so × (C3 97) goes as a whole rather than leaving a
// broken byte.
void pop_last_character(std::string& text) {
  if (text.empty()) return;
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  text.erase(start);
}

}  // namespace

void CalculatorMode::start() {
  if (!expression_) expression_.emplace();
}

std::optional<std::string> CalculatorMode::stop() {
  std::optional<std::string> taken = std::move(expression_);
  // A moved-from optional still holds a value, so without this reset the mode would stay on.
  expression_.reset();
  if (taken && taken->empty()) return std::nullopt;
  return taken;
}

bool CalculatorMode::clear() {
  if (!expression_) return false;
  const bool had_text = !expression_->empty();
  expression_->clear();
  return had_text;
}

PreeditSnapshot CalculatorMode::snapshot(const PreeditSnapshot& host_state) const {
  PreeditSnapshot state;
  state.preedit = expression_.value_or(std::string());
  for (auto& text : candidates(state.preedit)) {
    state.candidates.push_back(Candidate{std::move(text), CandidateSource::Synthetic});
  }
  const bool any = !state.candidates.empty();
  state.page_number = any ? 1 : 0;
  state.page_count = any ? 1 : 0;
  state.total_candidates = state.candidates.size();
  state.english_mode = host_state.english_mode;
  state.alternate_lookup_set = host_state.alternate_lookup_set;
  state.smart_symbols = host_state.smart_symbols;
  state.full_width = host_state.full_width;
  state.chinese_symbols = host_state.chinese_symbols;
  return state;
}

HostAction CalculatorMode::commit(std::size_t n, const PreeditSnapshot& host_state) {
  if (!expression_) return update(host_state);
  auto list = candidates(*expression_);
  if (n < 1 || n > list.size()) return update(host_state);
  // Emptied before the snapshot is taken, so the action shows a cleared calculator; the list owns
  // its strings and is unaffected.
  expression_->clear();
  return host_action::CommitWithKind{snapshot(host_state), std::move(list[n - 1]), CandidateSource::Synthetic};
}

CalculatorMode::KeyResult CalculatorMode::handle_key(Key key, const PreeditSnapshot& host_state) {
  if (!expression_) return ToHost{};
  std::string& text = *expression_;
  if (vl_engine::router::is_special(key)) {
    if (text.empty()) return ToHost{};
    if (is(key, SpecialKey::Space)) return commit(1, host_state);
    if (is(key, SpecialKey::Enter)) {
      std::string taken = std::move(text);
      text.clear();
      return HostAction{host_action::CommitCode{snapshot(host_state), std::move(taken)}};
    }
    if (is(key, SpecialKey::Backspace)) {
      pop_last_character(text);
    } else if (is(key, SpecialKey::Escape)) {
      text.clear();
    }
    // Special keys without a case above also end here: while text is present they change nothing
    // and do not reach the host.
    return update(host_state);
  }
  if (is_expression_character(key)) {
    // At the limit the character is dropped, but the key still counts as handled.
    if (vl_base::scalar_count(text) < kMaxExpressionCharacters) vl_base::append_utf8(text, key);
    return update(host_state);
  }
  if (text.empty()) return ToHost{};
  if (key == U'=') return commit(1, host_state);
  // Taken before the text is cleared. Nonempty text has at least one candidate, so front() is
  // valid; "1+2" gives "1+2=3".
  EndWithCharacter end{candidates(text).front()};
  text.clear();
  return end;
}

}  // namespace vl_mobile::calculator
