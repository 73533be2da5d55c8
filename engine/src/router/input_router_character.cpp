// Printable keys: code input and the commits it triggers, full-width and
// digit commits, punctuation, smart pairs, sentence symbols, quick-symbol
// starts, and the temporary modes.
#include <limits>
#include <utility>

#include "velto/base/utf8.hpp"
#include "velto/engine/router/input_router.hpp"

namespace vl_engine::router {

namespace {

bool has_modifier(const KeyEvent& e) noexcept { return e.ctrl || e.shift; }
bool is_digit(char32_t c) noexcept { return c >= U'0' && c <= U'9'; }
bool is_lower_letter(char32_t c) noexcept { return c >= U'a' && c <= U'z'; }
bool is_ascii_letter(char32_t c) noexcept { return is_lower_letter(c) || (c >= U'A' && c <= U'Z'); }
bool is_thirty_key_punctuation(char32_t c) noexcept { return c == U',' || c == U'.' || c == U'/' || c == U';'; }

// Compared by > with code().size(), which counts bytes, so the limit bites from 128 bytes upward.
// Past it, a lower-case letter or backquote that a self-segmenting lexicon refuses is swallowed;
// at 127 bytes or fewer the refused key still goes to route_symbol.
constexpr std::size_t kSelfSegmentingCodeLimit = 127;

}  // namespace

// ---- punctuation ---------------------------------------------------------------------

RouteOutcome InputRouter::route_symbol(char32_t c) {
  if (!switches_.chinese || mode_ != RouterMode::Normal || !composition_.is_empty()) return outcome::NotHandled{};
  auto symbol = chinese_symbol(c, punctuation_map_, quotes_);
  if (!symbol) return outcome::NotHandled{};
  composition_.clear_composition();
  composition_.session().break_run();
  return commit_symbol(std::move(*symbol));
}

// Commits both halves of a pair as one text and reports lengths in UTF-16 units. For a pair of （
// and ）, the text is two units long, pair_step_ becomes 1 for the closing half and the outcome
// carries 1 for the opening half. With longer halves the two numbers can differ, so they must not
// be swapped.
RouteOutcome InputRouter::route_smart_pair(const KeyEvent& event) {
  if (event.ctrl || mode_ != RouterMode::Normal || !composition_.is_empty() || is_special(event.key)) {
    return outcome::NotHandled{};
  }
  const auto pair = active_pair(event.key, switches_);
  if (!pair) return outcome::NotHandled{};
  composition_.clear_composition();
  composition_.session().break_run();
  english_probe_.clear();
  after_digit_ = false;
  // Unlike the other commits, a pair leaves no recent commit behind, so the previous one is
  // dropped instead of being replaced.
  recent_commit_.reset();
  std::string text(pair->first);
  text += pair->second;
  record_online_word_text(text);
  pair_step_ = vl_base::utf16_length(pair->second);
  return outcome::CommitPair{std::move(text), vl_base::utf16_length(pair->first)};
}

// Tells whether commit_punctuation may run for this key. A true answer guarantees what that method
// relies on: the key is mapped or is a quote, and the page has a first candidate. Shift is allowed
// here, Ctrl is not.
bool InputRouter::can_commit_punctuation(char32_t c, const KeyEvent& event) const {
  const bool smzm = smzm_keys_available_ && smzm_table();
  if (!punctuation_commit_ && !smzm) return false;
  // With code punctuation on, this test answers just for smzm tables, and
  // can_commit_thirty_key_punctuation refuses exactly those, so in that setting at most one of the
  // two can be true.
  if (thirty_key_code_punctuation_) {
    if (!smzm || event.ctrl) return false;
  } else if (event.ctrl) {
    return false;
  }
  if (mode_ != RouterMode::Normal || composition_.is_empty()) return false;
  // A key that can still extend the code keeps that meaning and must not end the composition.
  if (allows_main_code_char(c)) return false;
  if (!punctuation_map_.contains(c) && !AlternatingQuotes::is_quote(c)) return false;
  return !composition_.candidate_page().candidates.empty();
}

// Counterpart of can_commit_punctuation for the keys , . / and ; when they may serve as code. It
// is stricter: Shift is refused too, and punctuation_commit_ must be on. As none of the four is a
// quote, the map alone decides whether a symbol exists.
bool InputRouter::can_commit_thirty_key_punctuation(char32_t c, const KeyEvent& event) const {
  if (!thirty_key_code_punctuation_) return false;
  if (smzm_keys_available_ && smzm_table()) return false;
  if (has_modifier(event) || !punctuation_commit_) return false;
  if (mode_ != RouterMode::Normal || composition_.is_empty()) return false;
  if (!is_thirty_key_punctuation(c) || allows_main_code_char(c)) return false;
  return punctuation_map_.contains(c) && !composition_.candidate_page().candidates.empty();
}

// Commits the first candidate and the symbol together. Call it after one of the two can_commit
// tests has returned true; otherwise a missing symbol or candidate throws. The symbol is looked up
// before select_number, so a missing mapping throws while the composition is still as it was.
RouteOutcome InputRouter::commit_punctuation(char32_t c) {
  auto symbol = topping_symbol(c, switches_.chinese, punctuation_map_, quotes_);
  if (!symbol) throw index::InvariantFailure("punctuation topping without a mapped symbol");
  auto committed = composition_.select_number(1);
  if (!committed) throw index::InvariantFailure("punctuation topping without a first candidate");
  end_lookup_switch();
  english_probe_.clear();
  after_digit_ = false;
  // The joined copy has to be made before the return statement moves the two parts out. The recent
  // commit holds the joined text, while the outcome keeps candidate and symbol apart.
  std::string text = committed->text + *symbol;
  keep_recent_commit(recent::Direct{text});
  record_online_word_text(text);
  return outcome::CommitPunctuation{std::move(committed->text), committed->source, std::move(*symbol)};
}

// Handles a key that is bound to the n-th candidate but may also be punctuation. If the page holds
// at least n candidates, selection comes first. With n = 2 and a single candidate the first block
// is skipped, so the key can commit candidate 1 followed by its symbol. Smart pairs and plain
// symbols are the last resorts.
RouteOutcome InputRouter::route_selection_or_punctuation_key(const KeyEvent& event, std::size_t n) {
  if (candidate_page().candidates.size() >= n) {
    RouteOutcome selected = select(n);
    if (std::holds_alternative<outcome::NotHandled>(selected)) selected = route_smart_pair(event);
    if (!std::holds_alternative<outcome::NotHandled>(selected)) return selected;
  }
  // The key may be a special one here, and the punctuation tests and route_symbol are meant for
  // characters.
  const bool character = is_character(event.key);
  if (character && (can_commit_thirty_key_punctuation(event.key, event) || can_commit_punctuation(event.key, event))) {
    return commit_punctuation(event.key);
  }
  RouteOutcome result = select(n);
  if (std::holds_alternative<outcome::NotHandled>(result)) result = route_smart_pair(event);
  if (std::holds_alternative<outcome::NotHandled>(result) && character) result = route_symbol(event.key);
  return result;
}

// Tells whether a symbol can join an open sentence instead of ending it. An unshifted character
// that could extend the code is refused, whereas the same key with Shift counts as a symbol. A
// true answer also means that sentence_symbol has a value, which route_character dereferences
// without a further test.
bool InputRouter::can_buffer_sentence_symbol(char32_t c, const KeyEvent& event) const {
  return !event.ctrl && mode_ == RouterMode::Normal && !composition_.is_empty() &&
         (is_special(event.key) || event.shift || !allows_main_code_char(c)) &&
         sentence_symbol(c, switches_.chinese, punctuation_map_).has_value();
}

// ---- quick symbols ----------------------------------------------------------------------

bool InputRouter::can_start_quick_symbol(const KeyEvent& event) const {
  if (event.ctrl || english_mode_ || is_special(event.key) || quick_symbols_.active()) return false;
  if (quick_symbols_.trigger() != event.key) return false;
  if (mode_ != RouterMode::Normal && mode_ != RouterMode::TemporaryPinyin) return false;
  const bool pinyin_mode = mode_ == RouterMode::TemporaryPinyin;
  // In TemporaryPinyin the pinyin composition has to be empty as well, since that is where the
  // typed code is held.
  if (composition_.is_empty() &&
      (!pinyin_mode || !pinyin_composition_ || pinyin_composition_->is_empty())) {
    return true;
  }
  const Composition& in_use = active_composition();
  const char32_t c = event.key;
  // Shift takes the key out of the code, so these two checks apply to the bare key alone.
  if (!event.shift) {
    if (in_use.accepts_pinyin_auxiliary_key(c)) return false;
    if (allows_main_code_char(c)) return false;
  }
  // While something is composed, keys bound to selection, paging or the auxiliary mode keep those
  // jobs even if they equal the trigger.
  const auto& keys = bindings_.keys;
  if (matches(event, keys.second_key) || matches(event, keys.third_key) ||
      matches(event, keys.next_page_key, keys.next_page_aliases) ||
      matches(event, keys.previous_page_key, keys.previous_page_aliases) || matches(event, keys.rare_or_pinyin_key)) {
    return false;
  }
  return !in_use.is_empty() && !can_commit_punctuation(c, event) && !can_commit_thirty_key_punctuation(c, event);
}

// ---- automatic English ------------------------------------------------------------------

void InputRouter::record_auto_english_character(char32_t c) {
  vl_base::append_utf8(english_probe_, c);
  trim_auto_english_probe(auto_english_prefixes_, english_probe_);
}

// Compares the whole probe with each prefix, not just its end. With the prefix "www", a probe of
// "awww" does not match, which is why the probe is trimmed as it grows and cleared by commits. A
// code that is still viable also holds English back.
bool InputRouter::can_start_automatic_english() const {
  if (auto_english_prefixes_.empty() || mode_ != RouterMode::Normal) return false;
  if (!composition_.is_empty() && composition_.code_is_viable()) return false;
  for (const auto& prefix : auto_english_prefixes_) {
    if (english_probe_ == prefix) return true;
  }
  return false;
}

// The probe already holds every character of the prefix, including those that also went into the
// code. The composition is therefore discarded, not committed, or the same letters would appear
// twice.
RouteOutcome InputRouter::start_automatic_english() {
  std::string text = std::exchange(english_probe_, std::string());
  composition_.clear_composition();
  composition_.session().break_run();
  mode_ = RouterMode::AutomaticEnglish;
  return outcome::CommitEnglish{std::move(text)};
}

// ---- committing on a new code -------------------------------------------------------------

std::optional<RouteOutcome> InputRouter::commit_on_new_code(char32_t ch) {
  const session::Session& session = composition_.session();
  const auto& profile = session.index().self_segmenting_profile;
  const std::string& code = composition_.code();
  // A code containing the free wildcard is left open, so that its first candidate is not committed
  // merely because of length or segmentation.
  const auto wildcard_in_code = [&] {
    const auto& w = composition_.free_wildcard();
    return w && code.find(vl_base::to_utf8(*w)) != std::string::npos;
  };
  if (profile) {
    if (session.self_segmenting_lexicon() || mode_ != RouterMode::Normal) return std::nullopt;
    if (wildcard_in_code()) return std::nullopt;
    if (!is_lower_letter(ch) || !allows_main_code_char(ch)) return std::nullopt;
    // The code must split into exactly one complete part. An unfinished part, or two parts, lets
    // the next letter continue the code.
    const auto split = self_segmenting::parts(*profile, code);
    if (!split || split->size() != 1 || !split->front().complete) return std::nullopt;
    // Taken before select_number, so that the commit is stored with the code that was typed and
    // not with what the composition holds afterwards.
    std::string full = composition_.full_code();
    auto first = composition_.select_number(1);
    if (!first) return std::nullopt;
    // Entering ch may itself cause a commit. The key can return just one outcome, so the texts are
    // joined: "A" from code "ab" and "B" from the key "c" become "AB" with code "abc", under the
    // source of the first candidate.
    const auto second = composition_.input_code(ch);
    if (second.status == composition::InputCodeStatus::Committed && second.committed) {
      first->text += second.committed->text;
      vl_base::append_utf8(full, ch);
    }
    return commit_with_code_kind(std::move(*first), std::move(full), composition_.is_pinyin());
  }
  const std::size_t n = vl_base::scalar_count(code);
  // The length counts the new key. With a setting of 5, four characters are held and the fifth key
  // commits them and starts the next code. Zero turns the rule off. The full-code rule compares
  // the held length itself, so a full length of 4 also acts on the fifth key.
  const bool length_rule = first_candidate_commit_code_length_ != 0 && n + 1 == first_candidate_commit_code_length_;
  const bool full_rule = new_code_commit_ && n == full_code_length_;
  if (!length_rule && !full_rule) {
    // For smzm tables there is a third reason to commit: the table has no use for the code
    // extended by ch. If it has one, typing goes on.
    if (!(smzm_keys_available_ && n > 0 && smzm_table())) return std::nullopt;
    std::string extended = code;
    vl_base::append_utf8(extended, ch);
    if (composition_.table_uses_code_prefix(extended)) return std::nullopt;
  }
  if (mode_ != RouterMode::Normal || wildcard_in_code() || !allows_main_code_char(ch)) return std::nullopt;
  std::string full = composition_.full_code();
  auto first = composition_.select_number(1);
  if (!first) return std::nullopt;
  composition_.push_code(ch);
  return commit_with_code_kind(std::move(*first), std::move(full), composition_.is_pinyin());
}

// ---- a printable key -----------------------------------------------------------------------

RouteOutcome InputRouter::route_character(const KeyEvent& event) {
  using namespace outcome;
  const char32_t ch = event.key;
  session::Session& session = composition_.session();
  // 1, 2. Ctrl with a digit promotes or toggles the common mark.
  if (event.ctrl && event.shift && bindings_.toggle_common_candidate) {
    english_probe_.clear();
    if (ch >= U'1' && ch <= U'9') {
      if (auto toggled = composition_.toggle_candidate_common(ch - U'0')) {
        return CommonToggled{std::move(toggled->first), toggled->second != 0};
      }
    }
    return NotHandled{};
  }
  if (event.ctrl) {
    english_probe_.clear();
    if (!event.shift && bindings_.promote_candidate && ch >= U'1' && ch <= U'9') {
      if (auto promoted = composition_.promote_candidate(ch - U'0')) return CandidatePromoted{std::move(promoted->first)};
    }
    return NotHandled{};
  }
  // 3. The backquote in self-segmenting tables.
  if (ch == U'`' && !event.shift && mode_ == RouterMode::Normal && session.index().self_segmenting_profile) {
    if (session.self_segmenting_lexicon()) {
      if (composition_.push_code(ch)) return Consumed{};
      if (composition_.code().size() > kSelfSegmentingCodeLimit) return Consumed{};
      return route_symbol(ch);
    }
    // Without a lexicon the backquote ends the code by committing the first candidate, and it is
    // not entered itself. With no candidate the key is not handled.
    std::string full = composition_.full_code();
    auto first = composition_.select_number(1);
    if (!first) return NotHandled{};
    return commit_with_code_kind(std::move(*first), std::move(full), composition_.is_pinyin());
  }
  if (mode_ == RouterMode::Normal) {
    // 5. Smart pairs.
    if (composition_.code().empty() && composition_.locked_segments().empty() && composition_.symbol_tail().empty() &&
        active_pair(ch, switches_) && !allows_main_code_char(ch)) {
      return route_smart_pair(event);
    }
    // 6. Full width.
    if (switches_.full_width && composition_.is_empty()) {
      if (auto wide = full_width_form(ch)) return commit_direct(vl_base::to_utf8(*wide), false);
    }
  }
  // 7. Digit selection.
  if (!event.shift && ch >= U'1' && ch <= U'9') {
    english_probe_.clear();
    RouteOutcome selected = select(ch - U'0');
    if (!std::holds_alternative<NotHandled>(selected)) return selected;
  }
  const bool plain_chinese =
      !switches_.full_width && switches_.chinese && mode_ == RouterMode::Normal && composition_.is_empty();
  // 8. A digit with nothing composed, so that the next full stop is half width.
  if (!event.shift && plain_chinese && !half_width_after_number_.empty() && is_digit(ch)) {
    return commit_direct(vl_base::to_utf8(ch), true);
  }
  // 9.
  if (plain_chinese && after_digit_ && half_width_after_number_.find(vl_base::to_utf8(ch)) != std::string::npos) {
    return commit_direct(vl_base::to_utf8(ch), false);
  }
  // 10. Punctuation tops the first candidate.
  if (can_commit_thirty_key_punctuation(ch, event) || can_commit_punctuation(ch, event)) return commit_punctuation(ch);
  // 11. A symbol joins the sentence.
  if (can_buffer_sentence_symbol(ch, event)) {
    const auto symbol = sentence_symbol(ch, switches_.chinese, punctuation_map_);
    const auto pair = active_pair(ch, switches_);
    composition_.buffer_sentence_symbol(*symbol, pair);
    english_probe_.clear();
    after_digit_ = false;
    return Consumed{};
  }
  // 12.
  after_digit_ = false;
  record_auto_english_character(ch);
  // This check sees the composition as it was before ch. Step 16 repeats it, because entering ch
  // may be what makes the code unviable: with the prefix "www", "ww" may still be viable and "www"
  // not.
  if (can_start_automatic_english()) return start_automatic_english();

  // Wrapped in a lambda so that each of its returns still passes through step 16, which either
  // checks for English or clears the probe.
  RouteOutcome result = [&]() -> RouteOutcome {
    // 13.
    if (event.shift) return route_symbol(ch);
    // 14.
    if (smzm_keys_available_ && smzm_table()) {
      if (!is_ascii_letter(ch) && !allows_main_code_char(ch)) return route_symbol(ch);
    } else if (is_thirty_key_punctuation(ch) && !allows_main_code_char(ch)) {
      return route_symbol(ch);
    }
    // 15.
    if (auto committed = commit_on_new_code(ch)) return std::move(*committed);
    // Built before input_code, because a commit there needs the code including ch, and the
    // composition may no longer hold it.
    std::string extended = composition_.code();
    vl_base::append_utf8(extended, ch);
    auto input = composition_.input_code(ch);
    switch (input.status) {
      case composition::InputCodeStatus::Rejected:
        if (session.self_segmenting_lexicon() && is_lower_letter(ch) &&
            composition_.code().size() > kSelfSegmentingCodeLimit) {
          return Consumed{};
        }
        return route_symbol(ch);
      case composition::InputCodeStatus::Accepted:
        // Drops a dead code once it is long enough. With a setting of 4, a fourth character that
        // leaves no viable code empties the composition, and the key still counts as consumed.
        // Zero turns this off.
        if (clear_code_length_ != 0 && vl_base::scalar_count(composition_.code()) >= clear_code_length_ &&
            !composition_.code_is_viable()) {
          composition_.cancel();
        }
        return Consumed{};
      case composition::InputCodeStatus::Committed:
        break;
    }
    return commit_with_code_kind(std::move(*input.committed), std::move(extended), composition_.is_pinyin());
  }();
  // 16.
  if (std::holds_alternative<Consumed>(result)) {
    if (can_start_automatic_english()) return start_automatic_english();
  } else {
    english_probe_.clear();
  }
  return result;
}

// ---- the auxiliary key and the temporary modes ------------------------------------------------

bool InputRouter::auxiliary_key_has_a_use() const noexcept {
  return mode_ != RouterMode::Normal || !composition_.is_empty() || pinyin_composition_.has_value();
}

// Toggles between Normal and an auxiliary mode. An open composition leads to SwitchedLookup, an
// empty one to TemporaryPinyin, and a second press goes back. It must not be called in either
// English mode, which throws.
RouteOutcome InputRouter::route_auxiliary_key() {
  switch (mode_) {
    case RouterMode::Normal:
      if (!composition_.is_empty()) {
        if (!temporary_rare_after_code_) return outcome::NotHandled{};
        saved_lookup_set_ = composition_.all_characters();
        // The page goes back to the first just when the character set really changes, since the
        // old page number belonged to another list.
        if (!composition_.all_characters()) {
          composition_.set_all_characters(true);
          composition_.set_page(0);
        }
        mode_ = RouterMode::SwitchedLookup;
      } else {
        if (pinyin_composition_) pinyin_composition_->cancel();
        pinyin_commit_count_ = 0;
        mode_ = RouterMode::TemporaryPinyin;
      }
      return outcome::ModeChanged{mode_};
    case RouterMode::SwitchedLookup:
      end_lookup_switch();
      return outcome::ModeChanged{RouterMode::Normal};
    case RouterMode::TemporaryPinyin:
      if (pinyin_composition_ && !pinyin_composition_->is_empty()) pinyin_composition_->clear_composition();
      pinyin_commit_count_ = 0;
      mode_ = RouterMode::Normal;
      english_probe_.clear();
      return outcome::ModeChanged{RouterMode::Normal};
    case RouterMode::TemporaryEnglish:
    case RouterMode::AutomaticEnglish:
      break;
  }
  throw index::InvariantFailure("auxiliary key routed in an English mode");
}

// Collects raw text in english_text_ without consulting the tables, until Enter commits it or
// Escape abandons it. Enter on an empty buffer leaves the mode without a commit, while Backspace
// on an empty buffer stays in it and reports the key as not handled.
RouteOutcome InputRouter::route_temporary_english(const KeyEvent& event) {
  using namespace outcome;
  const Key key = event.key;
  if (is_character(key) && !event.ctrl) {
    vl_base::append_utf8(english_text_, key);
    return Consumed{};
  }
  if (is(key, SpecialKey::Space) && !has_modifier(event)) {
    english_text_.push_back(' ');
    return Consumed{};
  }
  if (is(key, SpecialKey::Enter) && !has_modifier(event)) {
    if (!english_text_.empty()) {
      std::string text = english_text_;
      composition_.clear_composition();
      composition_.session().break_run();
      return commit_english(std::move(text));
    }
    leave_auxiliary_mode();
    return ModeChanged{RouterMode::Normal};
  }
  if (is(key, SpecialKey::Backspace) && !event.ctrl) {
    if (english_text_.empty()) return NotHandled{};
    // Removes a whole UTF-8 character. Continuation bytes have the form 10xxxxxx, so for é, stored
    // as C3 A9, the loop steps back from A9 to C3 and both bytes go.
    std::size_t start = english_text_.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(english_text_[start]) & 0xC0) == 0x80) --start;
    english_text_.erase(start);
    return Consumed{};
  }
  if (is(key, SpecialKey::Escape) && !has_modifier(event)) {
    leave_auxiliary_mode();
    return ModeChanged{RouterMode::Normal};
  }
  return NotHandled{};
}

RouteOutcome InputRouter::finish_temporary_pinyin_commit(CommittedCandidate candidate, std::optional<std::string> code) {
  composition_.clear_composition();
  composition_.session().break_run();
  // The counter stops at its maximum, as wrapping to zero would restart the count towards the
  // automatic return.
  if (pinyin_commit_count_ != std::numeric_limits<std::uint32_t>::max()) ++pinyin_commit_count_;
  // The mode is settled before the commit, because begin_associations looks at mode_. With a limit
  // of 1, the first commit already returns to Normal.
  if (pinyin_auto_return_ && pinyin_commit_count_ >= pinyin_auto_return_after_) {
    mode_ = RouterMode::Normal;
    pinyin_commit_count_ = 0;
  }
  return commit_with_code_kind(std::move(candidate), std::move(code), true);
}

// Routes keys to the separate pinyin composition, which may be absent, hence the tests of p. Bound
// keys are matched before characters, so a comma bound to paging turns the page and never becomes
// a symbol.
RouteOutcome InputRouter::route_temporary_pinyin(const KeyEvent& event) {
  using namespace outcome;
  const Key key = event.key;
  const auto& keys = bindings_.keys;
  Composition* p = pinyin_composition_ ? &*pinyin_composition_ : nullptr;
  if (matches(event, keys.rare_or_pinyin_key)) {
    if (p && !p->is_empty()) p->clear_composition();
    pinyin_commit_count_ = 0;
    mode_ = RouterMode::Normal;
    english_probe_.clear();
    return ModeChanged{RouterMode::Normal};
  }
  // An apostrophe after a complete syllable separates syllables before it
  // can select.
  if (key == U'\'' && !has_modifier(event) && p && p->allows_code_char(key) && p->push_code(key)) return Consumed{};
  if (matches(event, keys.second_key)) return select(2);
  if (matches(event, keys.third_key)) return select(3);
  if (matches(event, keys.next_page_key, keys.next_page_aliases)) return page(true);
  if (matches(event, keys.previous_page_key, keys.previous_page_aliases)) return page(false);
  if (is_character(key)) {
    if (event.ctrl) return NotHandled{};
    if (!event.shift && key >= U'1' && key <= U'9') return select(key - U'0');
    const auto symbol = sentence_symbol(key, switches_.chinese, punctuation_map_);
    const auto pair = active_pair(key, switches_);
    if (!p) return NotHandled{};
    // Code has priority over symbols: a key is buffered as a symbol only after push_code has
    // refused it and if there is already something to attach it to.
    if (p->push_code(key)) return Consumed{};
    if (!symbol || p->is_empty()) return NotHandled{};
    p->buffer_sentence_symbol(*symbol, pair);
    return Consumed{};
  }
  switch (static_cast<SpecialKey>(key)) {
    case SpecialKey::Space:
      if (has_modifier(event) || !p) return NotHandled{};
      // Text that can be finalized from locked segments is committed first; otherwise Space
      // selects the candidate that the composition names for it.
      if (auto committed = p->finalize_locked_text()) return finish_temporary_pinyin_commit(std::move(*committed), {});
      return select(p->space_candidate());
    case SpecialKey::Enter: {
      if (has_modifier(event) || !p) return NotHandled{};
      // Enter finalizes the sentence instead of selecting a candidate. The counting below matches
      // finish_temporary_pinyin_commit, so a change to the automatic return has to be made in both
      // places.
      auto committed = p->finalize_sentence();
      if (!committed) return NotHandled{};
      composition_.clear_composition();
      composition_.session().break_run();
      if (pinyin_commit_count_ != std::numeric_limits<std::uint32_t>::max()) ++pinyin_commit_count_;
      if (pinyin_auto_return_ && pinyin_commit_count_ >= pinyin_auto_return_after_) {
        mode_ = RouterMode::Normal;
        pinyin_commit_count_ = 0;
      }
      return commit_with_code_kind(std::move(*committed), std::nullopt, true);
    }
    case SpecialKey::Backspace:
      if (event.ctrl || !p) return NotHandled{};
      return p->backspace() ? RouteOutcome{Consumed{}} : RouteOutcome{NotHandled{}};
    case SpecialKey::Escape:
      if (has_modifier(event)) return NotHandled{};
      if (p) p->cancel();
      pinyin_commit_count_ = 0;
      mode_ = RouterMode::Normal;
      english_probe_.clear();
      return ModeChanged{RouterMode::Normal};
    default:
      return NotHandled{};
  }
}

}  // namespace vl_engine::router
