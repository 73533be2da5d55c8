// Session construction, the setters of lexicons, models and settings, the
// phrase-rule operations and small code queries. Every setter empties the
// caches computed from what it replaces.
#include <algorithm>
#include <atomic>

#include "shape_order.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/session/session.hpp"
#include "velto/pinyin_learning/tone_table.hpp"

namespace vl_engine::session {
namespace {

// Words sampled per length when phrase rules are checked.
constexpr std::uint64_t kRuleCheckSample = 2000;

// The gate in set_pinyin_auxiliary: with any other trigger character the call leaves the table and
// trigger as they were.
bool is_auxiliary_trigger(char32_t c) { return c == U',' || c == U'/' || c == U';'; }

// The last state version handed out in this process.
std::atomic<std::uint64_t> last_state_version{0};

// fetch_add returns the value before the addition, so adding one gives the number this call
// claimed; the first call returns 1. Relaxed order is enough, because callers need only distinct
// numbers, and the counter publishes no other data.
std::uint64_t next_state_version() noexcept { return last_state_version.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

// The session starts with an empty grammar rather than a null pointer, and set_grammar keeps to
// that rule, so grammar_ can be read without a null test as long as no new code stores null.
Session::Session(IndexPtr index, vl_user_data::UserData user_data, phrase::RuleSet rules)
    : index_(std::move(index)),
      grammar_(std::make_shared<const grammar::Grammar>()),
      user_data_(std::move(user_data)),
      coiner_(std::move(rules)),
      state_version_(next_state_version()) {
  // Both sentence searches run over the main index with the session's grammar.
  abbreviation_workspace_.share_with(sentence_workspace_);
}

Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

// Takes a fresh number from the process-wide counter instead of adding one to its own, so two
// sessions that change in turn do not arrive at the same version for different states.
void Session::changed() noexcept { state_version_ = next_state_version(); }

// The index must not be null, since it is read at once. A phrase rule that does not parse gives
// back the parse error, and no session is built.
std::expected<Session, phrase::ParseError> Session::load_with_index_and_user_data(IndexPtr index,
                                                                                  vl_user_data::UserData user_data) {
  // Stays empty when the index declares no rule, which RuleSet::create receives as "nothing
  // declared" rather than as an empty text. It is only a view of the index's own string, so the
  // index has to stay alive until the rules are made.
  std::optional<std::string_view> declared;
  if (index->phrase_rule) declared = *index->phrase_rule;
  auto rules = phrase::RuleSet::create(declared);
  if (!rules) return std::unexpected(rules.error());
  return Session(std::move(index), std::move(user_data), std::move(*rules));
}

void Session::set_grammar(std::shared_ptr<const grammar::Grammar> grammar) {
  changed();
  clear_direct_input_cache();
  // Null means "no grammar" and is turned into an empty one.
  grammar_ = grammar ? std::move(grammar) : std::make_shared<const grammar::Grammar>();
  drop_sentence_cache();
}

void Session::set_neural_reranker(std::shared_ptr<const neural_reranker::NeuralReranker> reranker) {
  changed();
  neural_reranker_ = std::move(reranker);
}

void Session::set_query_code_adapter(std::shared_ptr<const query::QueryCodeAdapter> adapter) {
  changed();
  // A toned layout checks tones on every key: parse the table now, so that
  // the first key does not pay for it.
  if (adapter && adapter->toned_keymap() != nullptr) vl_pinyin_learning::ToneTable::builtin();
  clear_direct_input_cache();
  // The sounds of typed keys belong to the layout.
  direct_decode_memo_.clear();
  // Null removes the adapter: auxiliary_query_plan then takes the raw code as a plain plan, and
  // has_direct_pinyin_auxiliary answers false.
  query_code_adapter_ = std::move(adapter);
}

void Session::set_pinyin_auxiliary(std::shared_ptr<const query::AuxiliaryCodeTable> table, char32_t trigger) {
  changed();
  // Returns before the caches are emptied, because the table and trigger they were computed with
  // remain in force.
  if (!is_auxiliary_trigger(trigger)) return;
  clear_direct_input_cache();
  pinyin_auxiliary_ = PinyinAuxiliary{std::move(table), trigger};
  drop_sentence_cache();
}

void Session::set_direct_pinyin_auxiliary(bool on) {
  changed();
  clear_direct_input_cache();
  settings_.direct_pinyin_auxiliary = on;
}

void Session::set_supplemental_indexes(std::vector<IndexPtr> indexes) { changed(); supplemental_indexes_ = std::move(indexes); }

void Session::set_standard_pinyin_supplemental_indexes(std::vector<IndexPtr> indexes) {
  changed();
  standard_pinyin_supplemental_indexes_ = std::move(indexes);
}

void Session::set_frequency_promote_after(std::uint32_t uses) noexcept {
  changed();
  // Zero is raised to 1, so the stored threshold is at least one use.
  settings_.frequency_promote_after = std::max<std::uint32_t>(uses, 1);
}

// Configured rules win over declared ones, but only if they are present and parse; otherwise the
// whole call falls back to the declared path. On the configured path the sample check only informs
// the report: even a Rejected verdict from it leaves the rules in use. The declared path differs,
// as there a Rejected verdict switches coining off.
phrase_rule_check::RuleCheckReport Session::apply_phrase_rules(std::span<const std::string> declared,
                                                               std::optional<std::span<const std::string>> configured,
                                                               phrase_rule_check::CheckMemo* memo) {
  changed();
  if (!configured) return apply_declared_phrase_rules(declared, memo);
  auto rules = phrase::RuleSet::from_declarations(*configured);
  if (!rules) return apply_declared_phrase_rules(declared, memo);
  auto report = phrase_rule_check::check_phrase_rules_remembered(*index_, *rules, kRuleCheckSample, memo);
  // An index marked this way overrules the configured rules. The check has already run, so the
  // report keeps its sample results and only the verdict is replaced. The coiner keeps its former
  // rules, but its recent input is dropped so that none of it is left when coining is enabled
  // again.
  if (index_->table_only_phrase_codes) {
    report.verdict = phrase_rule_check::RuleVerdict::Rejected;
    coiner_.enabled = false;
    coiner_.recent.clear();
    return report;
  }
  coiner_.enabled = true;
  coiner_.set_rules(std::move(*rules));
  rebuild_personal_abbreviation_entries();
  return report;
}

// Uses the declared rules if there are some and they parse, and otherwise checks the rules the
// coiner already holds. The verdict then decides whether coining is on.
phrase_rule_check::RuleCheckReport Session::apply_declared_phrase_rules(std::span<const std::string> declared,
                                                                        phrase_rule_check::CheckMemo* memo) {
  changed();
  std::optional<phrase::RuleSet> rules;
  if (!declared.empty()) {
    if (auto parsed = phrase::RuleSet::from_declarations(declared)) rules = std::move(*parsed);
  }
  // A copy, so the coiner's own rules stay whole during the check and can be set again from it
  // below.
  if (!rules) rules = coiner_.rules;
  auto report = phrase_rule_check::check_phrase_rules_remembered(*index_, *rules, kRuleCheckSample, memo);
  if (index_->table_only_phrase_codes) report.verdict = phrase_rule_check::RuleVerdict::Rejected;
  coiner_.enabled = report.verdict != phrase_rule_check::RuleVerdict::Rejected;
  if (coiner_.enabled) {
    coiner_.set_rules(std::move(*rules));
  } else {
    coiner_.recent.clear();
  }
  return report;
}

bool Session::allows_code_char(char32_t c) const {
  if (index_->allows_code_char(c)) return true;
  return query_code_adapter_ && query_code_adapter_->allows_raw_code_char(c);
}

// Recognises entries that show a further code instead of a word: lower-case ASCII letters followed
// by an ASCII or full-width opening bracket. For code "zz" and text "a(x)", the letters give
// "zza"; the entry is a menu line only if the index has rows under "zza" or a longer code that
// begins with it. Without such codes the text counts as an ordinary word.
bool Session::is_code_menu_line(std::string_view code, std::string_view text) const {
  std::size_t letters = 0;
  while (letters < text.size() && text[letters] >= 'a' && text[letters] <= 'z') ++letters;
  if (letters == 0) return false;
  const std::string_view rest = text.substr(letters);
  if (!rest.starts_with("(") && !rest.starts_with("\uFF08")) return false;
  std::string extended(code);
  extended.append(text.substr(0, letters));
  if (!index_->exact_indexes_with_prefix(extended).rows.empty()) return true;
  return index_->has_longer_code(extended, /*all_characters=*/true);
}

query::PinyinQueryPlan Session::auxiliary_query_plan(std::string_view raw_code, std::vector<std::string> codes) const {
  query::PinyinQueryPlan plan = query_code_adapter_ ? query_code_adapter_->query_plan(raw_code)
                                                    : query::PinyinQueryPlan::plain(std::string(raw_code));
  // Without an auxiliary table the given codes are dropped and the plan stays as the layout made
  // it.
  if (!pinyin_auxiliary_) return plan;
  return query::PinyinQueryPlan::with_auxiliary(std::move(plan), std::move(codes), pinyin_auxiliary_->table);
}

bool Session::has_direct_pinyin_auxiliary() const noexcept {
  if (!query_code_adapter_) return false;
  // A toned layout is enough by itself, whatever the setting says. Other layouts need both the
  // setting and an installed table.
  return query_code_adapter_->toned_keymap() != nullptr || (settings_.direct_pinyin_auxiliary && pinyin_auxiliary_);
}

bool Session::self_segmenting_table() const noexcept { return index_->self_segmenting_profile.has_value(); }

}  // namespace vl_engine::session
