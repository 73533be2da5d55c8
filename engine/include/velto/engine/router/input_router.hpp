#pragma once
// The key router of one input context. The input-method host hands it every
// key press and release, candidate clicks and menu actions; the router
// decides what each means (code input, selection, paging, punctuation and
// smart pairs, quick symbols, English and temporary pinyin, deletion offers)
// and answers with a RouteOutcome. It owns the main composition and, with a
// pinyin companion session, a second composition for temporary pinyin.
//
// Used by one thread at a time; nothing here fails towards the host: a key
// the state cannot use is NotHandled. Broken invariants throw
// index::InvariantFailure, which the C interface reports as internal.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/config/runtime_config.hpp"
#include "velto/engine/composition/composition.hpp"
#include "velto/engine/router/associations.hpp"
#include "velto/engine/router/key_event.hpp"
#include "velto/engine/router/quick_symbols.hpp"
#include "velto/engine/router/recent_commit.hpp"
#include "velto/engine/router/route_outcome.hpp"
#include "velto/engine/router/router_bindings.hpp"
#include "velto/engine/router/symbols.hpp"
#include "velto/engine/router/typed_text.hpp"
#include "velto/engine/shape_input_evidence.hpp"

namespace vl_engine::router {

using composition::CandidatePage;
using composition::Composition;
using composition::CompositionError;
using composition::CommittedCandidate;

class InputRouter {
 public:
  // Takes ownership of the sessions and configurations. Fails only when a
  // composition cannot be built.
  static std::expected<InputRouter, CompositionError> with_runtime_config_and_pinyin_config(
      session::Session main_session, std::optional<session::Session> pinyin_session,
      vl_config::RuntimeConfig main_config, std::optional<vl_config::RuntimeConfig> pinyin_config);

  InputRouter(InputRouter&&) noexcept;
  InputRouter& operator=(InputRouter&&) noexcept;
  ~InputRouter();

  // ---- keys ---------------------------------------------------------------------
  RouteOutcome route(const KeyEvent& event);
  // Only the key is compared, not the modifier flags.
  RouteOutcome release_key(Key key);

  // ---- host requests --------------------------------------------------------------
  RouteOutcome select_candidate(std::size_t n);
  RouteOutcome delete_candidate_from_ui(std::size_t n);
  RouteOutcome reorder_candidate_from_ui(std::size_t from, std::size_t to);
  RouteOutcome set_global_english_mode(bool on);
  RouteOutcome set_smzm_keys_available(bool available);
  bool dismiss_associations();
  bool abandon_context_state();
  void restore_user_data_operations(std::vector<vl_user_data::UserDataOperation> operations);
  void restore_pinyin_user_data_operations(std::vector<vl_user_data::UserDataOperation> operations);

  // Toggles the host sets directly: a change forgets the after-digit mark,
  // and for smart and Chinese symbols the pending smart pair.
  void set_full_width(bool on);
  void set_smart_symbols(bool on);
  void set_chinese_symbols(bool on);
  // A key with Alt in between means the switch key was not tapped alone.
  void forget_switch_key_press() noexcept { armed_switch_key_.reset(); }

  // ---- what the host shows -----------------------------------------------------------
  CandidatePage candidate_page() const;
  std::string preedit_text() const;
  std::optional<std::size_t> sentence_caret_utf16() const;
  std::optional<std::size_t> code_caret_utf16() const { return std::nullopt; }
  // Editing inside the typed code with the caret keys: off after
  // construction; every session the core opens switches it on.
  void set_code_caret_editing(bool on) noexcept { code_caret_editing_ = on; }
  bool can_edit_code() const noexcept { return code_caret_editing_; }
  std::optional<shape_input_evidence::ShapeInputEvidence> last_shape_input_evidence() const;

  bool english_mode() const noexcept { return english_mode_; }
  bool smart_symbols() const noexcept { return switches_.smart; }
  bool full_width() const noexcept { return switches_.full_width; }
  bool chinese_symbols() const noexcept { return switches_.chinese; }
  bool smzm_keys_available() const noexcept { return smzm_keys_available_; }
  bool thirty_key_code_punctuation() const noexcept { return thirty_key_code_punctuation_; }
  RouterMode mode() const noexcept { return mode_; }
  bool associations_shown() const noexcept { return associations_.has_value(); }
  std::optional<std::string> pending_deletion_text() const;
  const Composition& composition() const noexcept { return composition_; }
  Composition& composition() noexcept { return composition_; }
  const std::optional<Composition>& pinyin_composition() const noexcept { return pinyin_composition_; }
  // The host moves the temporary-pinyin session's learning out for flushing.
  std::optional<Composition>& pinyin_composition() noexcept { return pinyin_composition_; }

 private:
  InputRouter(Composition composition, std::optional<Composition> pinyin_composition);

  // ---- routing steps (input_router_route.cpp) ----------------------------------
  RouteOutcome route_key(const KeyEvent& event);
  RouteOutcome release(Key key);
  // Once other text reaches the application, or a key is passed on to it,
  // what this router committed before no longer stands right before the
  // caret: a text retraction waiting for Enter is dropped and no new one
  // can be offered for that commit.
  RouteOutcome settle(RouteOutcome outcome, bool key_passed_on);
  RouteOutcome route_enter();
  RouteOutcome route_shift(const KeyEvent& event);
  RouteOutcome route_quick_symbol_key(const KeyEvent& event);
  RouteOutcome select_quick_symbol(std::size_t n);
  bool can_start_quick_symbol(const KeyEvent& event) const;
  bool is_pinyin_auxiliary_event(const KeyEvent& event) const;
  bool allows_main_code_char(char32_t c) const;
  RouteOutcome route_character(const KeyEvent& event);
  std::optional<RouteOutcome> commit_on_new_code(char32_t ch);
  RouteOutcome route_symbol(char32_t c);
  RouteOutcome route_smart_pair(const KeyEvent& event);
  bool can_commit_punctuation(char32_t c, const KeyEvent& event) const;
  bool can_commit_thirty_key_punctuation(char32_t c, const KeyEvent& event) const;
  RouteOutcome commit_punctuation(char32_t c);
  bool can_buffer_sentence_symbol(char32_t c, const KeyEvent& event) const;
  void record_auto_english_character(char32_t c);
  bool can_start_automatic_english() const;
  RouteOutcome start_automatic_english();
  RouteOutcome finish_temporary_pinyin_commit(CommittedCandidate candidate, std::optional<std::string> code);
  // The auxiliary key switches something: a mode to leave, a lookup set of
  // the typed code, or temporary pinyin in a pinyin companion.
  bool auxiliary_key_has_a_use() const noexcept;
  RouteOutcome route_auxiliary_key();
  RouteOutcome route_selection_or_punctuation_key(const KeyEvent& event, std::size_t n);
  RouteOutcome route_temporary_pinyin(const KeyEvent& event);
  RouteOutcome route_temporary_english(const KeyEvent& event);
  RouteOutcome route_association(const AssociationEvent& event);
  RouteOutcome repeat_or_select_space();
  bool can_input_smzm_space_code() const;
  RouteOutcome input_smzm_space_code();
  RouteOutcome finish_quick_symbol(std::string text);
  Composition& active_composition() noexcept;
  const Composition& active_composition() const noexcept;
  // The composition a symbol or quick symbol joins: the temporary-pinyin one
  // in that mode when present, else the main one.
  Composition& composition_in_use() noexcept { return active_composition(); }
  void end_lookup_switch();
  void leave_auxiliary_mode();

  // ---- selection, paging, deletion (input_router_select.cpp) ------------------------
  RouteOutcome select(std::size_t n);
  bool can_select(std::size_t n) const;
  bool can_repeat_last_input() const;
  bool smzm_table() const;
  // Ctrl (without Shift) and the binding, nothing composed, no offer yet,
  // and a recent candidate commit to offer.
  bool offer_possible(const KeyEvent& event, std::string_view binding) const;
  RouteOutcome page(bool forward);
  RouteOutcome page_edge(bool first);
  RouteOutcome delete_candidate();
  RouteOutcome request_delete_word();
  RouteOutcome request_smart_delete();
  bool can_arm_candidate_deletion(const KeyEvent& event) const;
  bool can_quick_delete_first_candidate(const KeyEvent& event) const;
  bool can_delete_word(const KeyEvent& event) const;
  bool can_smart_delete(const KeyEvent& event) const;
  bool can_toggle_full_width(const KeyEvent& event) const;
  bool can_toggle_chinese_symbols(const KeyEvent& event) const;
  bool can_toggle_smart_symbols(const KeyEvent& event) const;
  void record_online_word_text(std::string_view text) { committed_text_.append(text); }
  // Keeps a commit as the recent one, the last text the application got.
  void keep_recent_commit(RecentCommit commit);

  // ---- commits (input_router_commit.cpp) ----------------------------------------------
  RouteOutcome commit_with_code_kind(CommittedCandidate candidate, std::optional<std::string> code, bool pinyin);
  RouteOutcome select_or_lock(std::size_t n, std::string code);
  RouteOutcome commit_code(std::string text);
  RouteOutcome commit_symbol(std::string text);
  RouteOutcome commit_direct(std::string text, bool after_digit);
  RouteOutcome commit_english(std::string text);
  RouteOutcome toggle_english_mode();
  void begin_associations(std::string_view text, bool pinyin);
  RouteOutcome select_association(std::size_t n);

  Composition composition_;
  std::optional<Composition> pinyin_composition_;

  // Fixed at construction.
  RouterBindings bindings_;
  std::vector<std::string> auto_english_prefixes_;
  std::string half_width_after_number_;
  PunctuationMap punctuation_map_;
  std::size_t clear_code_length_ = 0;
  std::size_t first_candidate_commit_code_length_ = 0;
  std::size_t full_code_length_ = 0;
  std::uint32_t pinyin_auto_return_after_ = 0;
  bool pinyin_auto_return_ = false;
  bool main_associations_ = false;
  bool pinyin_associations_ = false;
  bool temporary_rare_after_code_ = false;
  bool new_code_commit_ = false;
  bool punctuation_commit_ = false;
  bool thirty_key_code_punctuation_ = false;
  bool repeat_input_ = false;
  bool enter_commits_code_ = false;
  bool switch_to_english_commits_ = false;
  bool half_width_full_space_ = false;

  // Toggles the host shows.
  bool english_mode_ = false;
  SymbolSwitches switches_;
  bool smzm_keys_available_ = true;
  bool code_caret_editing_ = false;

  // Modes.
  RouterMode mode_ = RouterMode::Normal;
  RouterMode english_saved_mode_ = RouterMode::Normal;
  std::optional<bool> saved_lookup_set_;
  std::uint32_t pinyin_commit_count_ = 0;

  // Per key and per context.
  std::optional<AssociationState> associations_;
  QuickSymbols quick_symbols_;
  std::optional<PendingDeletion> pending_deletion_;
  std::optional<RecentCommit> recent_commit_;
  // The recent commit is the last text the application received.
  bool recent_commit_at_caret_ = false;
  // A commit of this call kept its text as the recent commit.
  bool committed_in_call_ = false;
  std::optional<std::uint64_t> pair_step_;
  std::optional<Key> armed_delete_key_;
  std::optional<Key> armed_switch_key_;
  bool shape_evidence_ready_ = false;
  std::string english_text_;
  std::string english_probe_;
  bool after_digit_ = false;
  AlternatingQuotes quotes_;
  CommittedText committed_text_;
};

}  // namespace vl_engine::router
