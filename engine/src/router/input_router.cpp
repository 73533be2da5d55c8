// The router's construction, the state the host reads, and abandoning an
// input context.
#include "velto/engine/router/input_router.hpp"

#include <algorithm>
#include <utility>

#include "velto/base/utf8.hpp"

namespace vl_engine::router {

namespace {

CandidatePage page_of(ListPage list) {
  CandidatePage page;
  page.candidates = std::move(list.candidates);
  page.page_number = list.page_number;
  page.page_count = list.page_count;
  page.total = list.total;
  return page;
}

// The byte position of a UTF-16 offset into valid UTF-8 text (its end when
// the offset lies beyond it).
std::size_t byte_of_utf16(std::string_view text, std::size_t units) {
  std::size_t pos = 0;
  std::size_t counted = 0;
  // Each round advances at least one byte, even on a failed decode, so the loop ends. An offset of
  // 1 into a three-byte Han character followed by a letter gives byte 3; an offset inside a
  // surrogate pair lands after the whole character.
  while (pos < text.size() && counted < units) {
    const std::size_t before = pos;
    const auto c = vl_base::next_scalar(text, pos);
    if (!c) {
      pos = before + 1;
      ++counted;
      continue;
    }
    counted += *c >= 0x10000 ? 2 : 1;
  }
  return pos;
}

}  // namespace

// The quick symbols start from a default configuration here; with_runtime_config_and_pinyin_config
// replaces them, and fills in the other settings, once the router exists.
InputRouter::InputRouter(Composition composition, std::optional<Composition> pinyin_composition)
    : composition_(std::move(composition)),
      pinyin_composition_(std::move(pinyin_composition)),
      quick_symbols_(vl_config::QuickSymbolsConfig{}) {}

InputRouter::InputRouter(InputRouter&&) noexcept = default;
InputRouter& InputRouter::operator=(InputRouter&&) noexcept = default;
InputRouter::~InputRouter() = default;

// Builds a router from one or two sessions. What is needed from the main index and configuration
// is read first, then the pinyin composition is built, then the main one, and last the settings
// are copied in. A failure in either composition returns its error and no router.
std::expected<InputRouter, CompositionError> InputRouter::with_runtime_config_and_pinyin_config(
    session::Session main_session, std::optional<session::Session> pinyin_session, vl_config::RuntimeConfig main_config,
    std::optional<vl_config::RuntimeConfig> pinyin_config) {
  RouterBindings bindings = RouterBindings::from_config(main_config);
  // This refers to the index of main_session, so what is read through it is read before the
  // session is moved into its composition.
  const index::Index& main_index = main_session.index();
  const std::size_t clear_code_length = main_index.self_segmenting_profile ? 0 : main_config.clear_code_length;
  bool thirty_key = false;
  if (!main_config.pinyin_mode) {
    thirty_key = adjust_for_thirty_key(bindings.keys, main_index.thirty_key_punctuation_code_chars(),
                                       main_index.smzm_profile);
  }
  // Built now so that the first commit does not pay for them.
  if (main_config.phrase_association) (void)main_index.association_word_positions();

  // Without its own configuration the pinyin side starts from a copy of the main one. The
  // overrides that follow apply in both cases, so automatic selection, code commits, prefix hints
  // and the like stay off there whatever the caller configured.
  vl_config::RuntimeConfig pinyin = pinyin_config ? std::move(*pinyin_config) : main_config;
  pinyin.auto_select.enabled = false;
  pinyin.lead_key_commit.enabled = false;
  pinyin.new_code_commit = false;
  pinyin.auto_adjust = false;
  pinyin.show_prefix_hints = false;
  pinyin.shape_completion_candidates = false;
  pinyin.first_candidate_commit_code_length = 0;
  // Read now because the configuration is moved into the pinyin composition below, while the
  // router needs this flag at the end.
  const bool pinyin_associations = pinyin.phrase_association;

  std::optional<Composition> pinyin_composition;
  if (pinyin_session) {
    if (pinyin_associations) (void)pinyin_session->index().association_word_positions();
    auto built = Composition::with_runtime_config(std::move(*pinyin_session), std::move(pinyin));
    if (!built) return std::unexpected(built.error());
    pinyin_composition.emplace(std::move(*built));
  }
  const vl_config::RuntimeConfig& c = main_config;
  const bool main_associations = c.phrase_association;
  auto main = Composition::with_runtime_config(std::move(main_session), c);
  if (!main) return std::unexpected(main.error());

  InputRouter router(std::move(*main), std::move(pinyin_composition));
  router.bindings_ = std::move(bindings);
  router.auto_english_prefixes_ = c.auto_english_prefixes;
  router.half_width_after_number_ = c.half_width_after_number;
  router.punctuation_map_ = c.punctuation;
  router.clear_code_length_ = clear_code_length;
  router.first_candidate_commit_code_length_ = c.first_candidate_commit_code_length;
  router.full_code_length_ = c.full_code_length;
  router.pinyin_auto_return_after_ = c.pinyin_switch_auto_return_after;
  router.pinyin_auto_return_ = c.pinyin_switch_auto_return;
  router.main_associations_ = main_associations;
  router.pinyin_associations_ = pinyin_associations;
  router.temporary_rare_after_code_ = c.temporary_rare_after_code;
  router.new_code_commit_ = c.new_code_commit;
  router.punctuation_commit_ = c.punctuation_commit;
  router.thirty_key_code_punctuation_ = thirty_key;
  router.repeat_input_ = c.repeat_input;
  router.enter_commits_code_ = c.enter_action == vl_config::EnterAction::commit_code;
  router.switch_to_english_commits_ = c.switch_to_english_commits;
  router.half_width_full_space_ = c.half_width_full_space;
  router.english_mode_ = c.english_on_open;
  router.switches_ = SymbolSwitches{c.symbols_smart, c.symbols_chinese, c.symbols_full_width};
  router.quick_symbols_ = QuickSymbols(c.quick_symbols);
  return router;
}

// The first source that applies wins: an association list hides quick symbols, and those hide both
// compositions. Quick symbols are paged by the main composition's page size even in temporary
// pinyin mode. Temporary pinyin without a pinyin composition falls through to the main one.
CandidatePage InputRouter::candidate_page() const {
  if (associations_) return page_of(associations_->candidates());
  if (quick_symbols_.active()) return page_of(quick_symbols_.candidates(composition_.page_size()));
  if (mode_ == RouterMode::TemporaryPinyin && pinyin_composition_) return pinyin_composition_->candidate_page();
  return composition_.candidate_page();
}

// Joins the text of the current mode with the quick symbol input, if active. That input goes in at
// the sentence caret, or at the end when there is none, as in temporary English, where in_use
// stays null. sentence_caret_utf16 repeats these choices and has to change together with this
// method.
std::string InputRouter::preedit_text() const {
  std::string base;
  const Composition* in_use = nullptr;
  if (mode_ == RouterMode::TemporaryPinyin) {
    if (pinyin_composition_) {
      base = pinyin_composition_->preedit_text();
      in_use = &*pinyin_composition_;
    }
  } else if (mode_ == RouterMode::TemporaryEnglish) {
    base = english_text_;
  } else {
    base = composition_.preedit_text();
    if (mode_ == RouterMode::Normal) in_use = &composition_;
  }
  if (!quick_symbols_.active()) return base;
  const std::string quick = quick_symbols_.preedit();
  const auto caret = in_use ? in_use->sentence_caret_utf16() : std::nullopt;
  if (!caret) return base + quick;
  // The caret counts UTF-16 units while the string holds UTF-8 bytes, so it is converted first.
  // With two three-byte Han characters and a caret of 1, the quick text goes in at byte 3.
  base.insert(byte_of_utf16(base, *caret), quick);
  return base;
}

// With quick symbols active the caret stands after their text, wherever preedit_text put it: a
// caret of 1 and a quick text of two units give 3. Without a sentence caret the whole base text is
// measured instead, since the quick text was appended to it.
std::optional<std::size_t> InputRouter::sentence_caret_utf16() const {
  const Composition* in_use = nullptr;
  if (mode_ == RouterMode::Normal) in_use = &composition_;
  if (mode_ == RouterMode::TemporaryPinyin && pinyin_composition_) in_use = &*pinyin_composition_;
  if (!quick_symbols_.active()) return in_use ? in_use->sentence_caret_utf16() : std::nullopt;
  std::size_t at = 0;
  if (auto caret = in_use ? in_use->sentence_caret_utf16() : std::nullopt) {
    at = *caret;
  } else {
    std::string base;
    if (mode_ == RouterMode::TemporaryPinyin) {
      if (pinyin_composition_) base = pinyin_composition_->preedit_text();
    } else if (mode_ == RouterMode::TemporaryEnglish) {
      base = english_text_;
    } else {
      base = composition_.preedit_text();
    }
    at = vl_base::utf16_length(base);
  }
  return at + vl_base::utf16_length(quick_symbols_.preedit());
}

// Gives evidence only while the ready flag is set and the recent commit is a candidate with a
// non-empty code. For a single character the whole code is its own; for a longer text the main
// session is asked to split the code. If it cannot, the evidence is still returned, without
// character codes.
std::optional<shape_input_evidence::ShapeInputEvidence> InputRouter::last_shape_input_evidence() const {
  if (!shape_evidence_ready_ || !recent_commit_) return std::nullopt;
  const auto* candidate = std::get_if<recent::Candidate>(&*recent_commit_);
  if (!candidate || !candidate->code || candidate->code->empty()) return std::nullopt;
  shape_input_evidence::ShapeInputEvidence evidence;
  evidence.word = candidate->text;
  evidence.code = *candidate->code;
  if (vl_base::scalar_count(candidate->text) == 1) {
    evidence.character_codes = {*candidate->code};
  } else if (auto codes =
                 composition_.session().shape_sentence_character_codes(*candidate->code, candidate->text)) {
    evidence.character_codes = std::move(*codes);
  }
  return evidence;
}

std::optional<std::string> InputRouter::pending_deletion_text() const {
  if (!pending_deletion_) return std::nullopt;
  if (const auto* text = std::get_if<pending::Text>(&*pending_deletion_)) return text->text;
  // Whatever is not pending::Text must be pending::Candidate, as std::get throws on any other
  // alternative.
  return std::get<pending::Candidate>(*pending_deletion_).candidate.text;
}

void InputRouter::restore_user_data_operations(std::vector<vl_user_data::UserDataOperation> operations) {
  composition_.session().restore_user_data_operations(std::move(operations));
}

void InputRouter::restore_pinyin_user_data_operations(std::vector<vl_user_data::UserDataOperation> operations) {
  if (pinyin_composition_) pinyin_composition_->session().restore_user_data_operations(std::move(operations));
}

// Setting the value already in force returns early and so keeps after_digit_. A real change
// forgets the digit but, unlike the two setters below, leaves pair_step_ alone.
void InputRouter::set_full_width(bool on) {
  if (switches_.full_width == on) return;
  switches_.full_width = on;
  after_digit_ = false;
}

void InputRouter::set_smart_symbols(bool on) {
  if (switches_.smart == on) return;
  switches_.smart = on;
  after_digit_ = false;
  pair_step_.reset();
}

void InputRouter::set_chinese_symbols(bool on) {
  if (switches_.chinese == on) return;
  switches_.chinese = on;
  after_digit_ = false;
  pair_step_.reset();
}

// The answer is taken before the reset, so it tells whether a list was there to dismiss.
bool InputRouter::dismiss_associations() {
  const bool shown = associations_.has_value();
  associations_.reset();
  return shown;
}

// Drops what belongs to the current input context and reports whether there was anything to drop.
// The width and symbol switches are not reset in this body, as they are settings rather than
// context.
bool InputRouter::abandon_context_state() {
  shape_evidence_ready_ = false;
  const bool had_associations = associations_.has_value();
  associations_.reset();
  session::Session& session = composition_.session();
  // Has to be worked out before the resets below, which would erase what it looks at.
  // after_digit_, recent_commit_at_caret_ and the shape evidence flag are cleared too but do not
  // count as a change on their own.
  const bool changed =
      had_associations || quick_symbols_.active() || !composition_.is_empty() ||
      (mode_ == RouterMode::TemporaryPinyin && pinyin_composition_ && !pinyin_composition_->is_empty()) ||
      pending_deletion_.has_value() || armed_delete_key_.has_value() || armed_switch_key_.has_value() ||
      pair_step_.has_value() || recent_commit_.has_value() || session.has_recent_auto_phrase() ||
      !committed_text_.empty() || !english_probe_.empty() || !english_text_.empty();
  if (!composition_.is_empty()) composition_.clear_composition();
  session.drop_recent_auto_phrase();
  leave_auxiliary_mode();
  pending_deletion_.reset();
  armed_delete_key_.reset();
  armed_switch_key_.reset();
  pair_step_.reset();
  after_digit_ = false;
  recent_commit_.reset();
  recent_commit_at_caret_ = false;
  committed_text_.clear();
  return changed;
}

}  // namespace vl_engine::router
