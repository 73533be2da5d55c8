#pragma once
// One open input session behind a C-interface handle: the input-method host
// with the engine sessions of its table (and of a mixed session's pinyin
// part), the user-data stores they learn into, and the pinyin mappers
// between stored and typed codes. `MobileSession::open` builds it on the
// caller's thread without any registry lock; a failure leaves nothing
// half-built behind. Every other method runs under the registry lock.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "abi/registry.hpp"
#include "calculator/calculator_mode.hpp"
#include "runtime/layout.hpp"
#include "runtime/pinyin_settings.hpp"
#include "runtime/runtime_error.hpp"
#include "snapshot/snapshot.hpp"
#include "tsf_core/input_method_host.hpp"
#include "velto/config/records.hpp"
#include "velto/config/runtime_config.hpp"
#include "velto/engine/session/session.hpp"
#include "velto/pinyin_display/pinyin_preedit_formatter.hpp"
#include "velto/pinyin_learning/auxiliary_table.hpp"
#include "velto/pinyin_learning/pinyin_learning_mapper.hpp"
#include "velto/user_data/operation.hpp"
#include "velto/user_data/store.hpp"

namespace vl_mobile::runtime {

// Values in declaration order are the C interface's open modes.
enum class OpenMode : std::uint8_t {
  Automatic,        // input.mode of the configuration
  Pinyin,
  Shape,
  ReverseLookup,    // standalone lookup session; user data in memory
  DesktopLookup,    // in-memory pinyin companion: exact-query index only
  ShapeAnnotation,  // in-memory shape session that annotates codes
};

struct SessionOptions {
  // Relative to tables/; absent: the configuration chooses.
  std::optional<std::string> table;
  // The pinyin companion profile; absent: the session's own layout.
  std::optional<RuntimeLayout> pinyin_layout;
  bool no_persistent_store = false;
  bool system_dictionary = false;
  OpenMode mode = OpenMode::Automatic;
};

inline constexpr std::string_view kSystemDictionaryNeedsStore = "系统词库管理必须独立选择拼音或形码持久词库";
// A shape table with whole sentences but no grammar to score them.
inline constexpr std::string_view kShapeGrammarMissing = "形码智能整句找不到语法模型，整句准确率会明显偏低";
inline constexpr std::string_view kNoPersistentStore = "当前会话没有持久用户库";

// The reverse-lookup projection of a configuration: the pinyin projection
// with English-on-open off and every switch that would learn, add, delete
// or change symbols turned off, so that looking a word up changes nothing.
vl_config::RuntimeConfig lookup_runtime(const vl_config::Config& config);

// Key kinds of the C interface: 0 a character, 1..17 the special keys.
inline constexpr std::uint32_t kLastKeyKind = 17;
// Modifier bits of the C interface.
inline constexpr std::uint32_t kModifierCtrl = 1;
inline constexpr std::uint32_t kModifierShift = 2;
inline constexpr std::uint32_t kModifierAlt = 4;

// Switches of the C interface's set_state, by id.
enum class StateId : std::uint32_t {
  EnglishMode = 0,
  ChineseSymbols = 1,
  FullWidth = 2,
  SmartSymbols = 3,
  SmzmKeysAvailable = 4,
  Calculator = 5,
};
inline constexpr std::uint32_t kLastStateId = 5;

class MobileSession final : public abi::SlotSession {
 public:
  static std::expected<std::unique_ptr<MobileSession>, RuntimeError> open(const RuntimeLayout& layout,
                                                                         const SessionOptions& options);

  // ---- what opening decided -------------------------------------------------
  const std::filesystem::path& config_path() const noexcept { return config_path_; }
  const std::optional<vl_user_data::UserDataStore>& store() const noexcept { return store_; }
  const std::optional<vl_user_data::UserDataStore>& pinyin_store() const noexcept { return pinyin_store_; }
  const std::optional<vl_pinyin_display::PinyinPreeditFormatter>& formatter() const noexcept { return formatter_; }
  const std::optional<vl_pinyin_learning::PinyinLearningMapper>& mapper() const noexcept { return mapper_; }
  const std::optional<vl_pinyin_learning::PinyinLearningMapper>& pinyin_mapper() const noexcept {
    return pinyin_mapper_;
  }
  bool is_pinyin() const noexcept { return is_pinyin_; }
  bool shape_evidence() const noexcept { return shape_evidence_; }
  bool uses_standard_index() const noexcept { return uses_standard_index_; }
  bool pinyin_uses_standard_index() const noexcept { return pinyin_uses_standard_index_; }
  bool system_dictionary() const noexcept { return system_dictionary_; }
  // A pinyin session's auxiliary-code table for reverse lookup, if any.
  const std::shared_ptr<const vl_pinyin_learning::AuxiliaryTable>& lookup_auxiliary() const noexcept {
    return lookup_auxiliary_;
  }
  // The table the session was opened on (its name, as chosen).
  const std::string& table_name() const noexcept { return table_name_; }

  tsf_core::InputMethodHost& host() noexcept { return host_; }
  const tsf_core::InputMethodHost& host() const noexcept { return host_; }

  // ---- typing ------------------------------------------------------------
  // A key press as the C interface gives it. Nothing when the key is
  // refused: a system-dictionary session, a kind above 17, a character
  // that is no Unicode scalar value, or modifier bits above 7. Alt keys
  // only reach the reverse-lookup hotkey.
  std::optional<HostAction> handle_key(std::uint32_t kind, std::uint32_t code_point, std::uint32_t modifiers);
  // A key release; refused like a press, but a system-dictionary session
  // still reaches the router.
  std::optional<HostAction> handle_key_up(std::uint32_t kind, std::uint32_t code_point, std::uint32_t modifiers);
  // The current value of a switch; nothing for an unknown id.
  std::optional<bool> state_value(std::uint32_t id) const;
  // Sets a switch; nothing for an unknown id. Turning calculator mode on
  // first commits a composition as typed (Enter in the host) and dismisses
  // the associations; turning it off commits an expression as typed.
  std::optional<HostAction> set_state(std::uint32_t id, bool on);
  // The state a front end shows: the calculator's while an expression is
  // typed, or while the mode is on and the host shows nothing; else the
  // host's.
  PreeditSnapshot snapshot() const;
  // Candidate n (1-based) of the visible page. While an expression is
  // typed, selecting commits a calculator candidate and deleting or moving
  // changes nothing.
  HostAction select_candidate(std::size_t n);
  HostAction delete_candidate(std::size_t n);
  HostAction reorder_candidate(std::size_t n, std::size_t target);
  // Calculator candidate n (1-based); an update off the list.
  HostAction commit_calculation(std::size_t n) { return calculator_.commit(n, host_.snapshot()); }
  // The application's input context went away: forget the provisional
  // suppressions and everything being typed (an expression too; calculator
  // mode stays on). True when anything changed.
  bool abandon_context();

  // The action record of an action for this session (the formatted pinyin
  // preedit, the thirty-key flag), and of the current state as a redraw.
  std::string encode_action(const HostAction& action) const;
  std::string encode_snapshot() const;

  // Installs the desktop reverse-lookup router when the configuration names
  // a hotkey: an in-memory pinyin session of the pinyin layout (else the
  // session's own) hands its router to this session's host. A failed open
  // is reported on one "[velto] " line; the session works as before.
  void enable_desktop_lookup(const RuntimeLayout& layout, const SessionOptions& options);

  // ---- the user's lexicon ---------------------------------------------------
  // Adding, removing and promoting write to the target store at once (a
  // mixed session's pinyin store, else the main one); failures are
  // UserDataUnavailable with the store's or the check's message.
  std::expected<void, RuntimeError> add_user_entry(std::string_view code, std::string_view word);
  std::expected<void, RuntimeError> remove_user_entry(std::string_view code, std::string_view word);
  std::expected<void, RuntimeError> promote_user_entry(std::string_view code, std::string_view word);

  // The target store's user entries, at most `limit` of them (0 counts as
  // 1) by code then word: "# E F O T\n" (the store's entry, use-count and
  // order rows, T = 1 when entries were left out), then "code\tword\n" each.
  std::expected<std::string, RuntimeError> user_entries(std::size_t limit) const;

  // The target store's user words as a file text, and a file text merged
  // into it (see runtime/lexicon_transfer.hpp); negative import formats are
  // detected. The family is pinyin for a pinyin or mixed session.
  std::expected<std::string, RuntimeError> export_lexicon_text(std::int32_t format, std::string_view scheme_name) const;
  std::expected<std::string, RuntimeError> import_lexicon_text(std::int32_t format, std::string_view text) const;

  // ---- the system dictionary (sessions opened for it only) -----------------
  // A page of the table for a query, or of the entries the user hid, as the
  // page JSON; each entry says whether it is hidden.
  std::expected<std::string, RuntimeError> system_dictionary_entries(std::string_view query, std::uint64_t cursor,
                                                                     std::uint64_t limit, bool hidden_only) const;
  // Hides an entry of the table, or shows a hidden one again. A change that
  // reaches the store touches velto.toml so that watching front ends notice.
  std::expected<void, RuntimeError> set_system_dictionary_hidden(std::string_view code, std::string_view word,
                                                                 bool hide) const;

  // The code a new user entry of the word gets in this table; none for an
  // empty word, one over 128 characters or one with a control character.
  std::optional<std::string> derive_user_entry_code(std::string_view word) const;
  // The same, following how a shape word was typed when the evidence
  // carries codes; none when the evidence does not describe the word.
  std::optional<std::string> derive_user_entry_code_with_input(std::string_view word,
                                                               std::span<const ShapeInputEvidence> segments) const;
  // How to type a text of 1 to 32 characters; a pinyin session answers only
  // through an auxiliary-code table.
  std::optional<std::string> reverse_lookup_code(std::string_view word) const;
  // How the last shape word was typed, for adding it with its codes; none
  // in pinyin and lookup sessions, in calculator mode, while reverse lookup
  // is active, or when the evidence does not describe its word.
  std::optional<ShapeInputEvidence> shape_input_evidence() const;

  // Writes what typing taught the engine sessions: the main queue in one
  // transaction, then the pinyin part's queue in a second one. A failed
  // write hands back every operation not written, in order and in front of
  // anything queued since, so nothing learned is lost. Queues without a
  // store are dropped uncounted. The count of operations written.
  std::expected<std::size_t, RuntimeError> flush_user_data();

  // The pending operations of the main engine session and of the pinyin
  // part (empty without one), moved out; and their way back.
  std::vector<vl_user_data::UserDataOperation> take_user_data_operations();
  std::vector<vl_user_data::UserDataOperation> take_pinyin_user_data_operations();
  void restore_user_data_operations(std::vector<vl_user_data::UserDataOperation> operations);
  void restore_pinyin_user_data_operations(std::vector<vl_user_data::UserDataOperation> operations);

 private:
  explicit MobileSession(tsf_core::InputMethodHost host) : host_(std::move(host)) {}

  // The engine session of the router answering keys: the reverse-lookup
  // session's while desktop reverse lookup is active.
  const vl_engine::session::Session& active_session() const noexcept {
    return host_.router().composition().session();
  }

  // The store the user-entry calls work on.
  std::expected<const vl_user_data::UserDataStore*, RuntimeError> target_store() const;

  // A host answer, with the calculator's state in place of the host's
  // while an expression is typed (the host's keys and switches leave the
  // expression on screen).
  HostAction shown(HostAction action) const;
  // A calculator answer that emptied the expression, with the state a
  // redraw would show now (the host's composition, if one waits there).
  HostAction settled(HostAction action) const;

  tsf_core::InputMethodHost host_;
  // Calculator mode: off at open.
  calculator::CalculatorMode calculator_;
  std::filesystem::path config_path_;
  std::optional<vl_user_data::UserDataStore> store_;
  std::optional<vl_user_data::UserDataStore> pinyin_store_;
  std::optional<vl_pinyin_display::PinyinPreeditFormatter> formatter_;
  std::optional<vl_pinyin_learning::PinyinLearningMapper> mapper_;
  std::optional<vl_pinyin_learning::PinyinLearningMapper> pinyin_mapper_;
  std::string table_name_;
  bool is_pinyin_ = false;
  bool shape_evidence_ = false;
  bool uses_standard_index_ = false;
  bool pinyin_uses_standard_index_ = false;
  bool system_dictionary_ = false;
  std::shared_ptr<const vl_pinyin_learning::AuxiliaryTable> lookup_auxiliary_;
};

}  // namespace vl_mobile::runtime
