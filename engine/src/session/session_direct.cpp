// Direct auxiliary input in the session: double pinyin with shape letters
// after any syllable, and toned double pinyin. The session decides when the
// decoder applies, lends it the lexicons, the workspace and the sounds
// cache, keeps one decoded answer per input, and turns decoded paths into
// candidates with the learned order and suppression. The composition asks
// about the same input many times per key (candidates, identity, consumed
// length, typed letters); all of them read the one cached answer.
#include <algorithm>
#include <unordered_set>

#include "frequency_order.hpp"
#include "velto/engine/session/session.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::session {
namespace {

bool is_ascii(std::string_view input) {
  return std::all_of(input.begin(), input.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Inputs outside the decoder's contract answer nothing without it.
bool decodable(std::string_view input) {
  return !input.empty() && input.size() <= direct_auxiliary::kMaxInputBytes && is_ascii(input);
}

template <typename T>
const std::shared_ptr<const std::vector<T>>& empty_list() {
  static const std::shared_ptr<const std::vector<T>> empty = std::make_shared<const std::vector<T>>();
  return empty;
}

}  // namespace

direct_auxiliary::PersonalLexicon Session::direct_personal_lexicon() const {
  const auto& entries = user_data_.user_entries;
  // The order is kept until the personal entries are rebuilt; one that no
  // longer fits the entries would point past them.
  if (!direct_personal_order_ || direct_personal_order_->size() != entries.size()) {
    direct_personal_order_ = direct_auxiliary::personal_order(entries);
  }
  return direct_auxiliary::PersonalLexicon(entries, *direct_personal_order_);
}

bool Session::auxiliary_table_style() const noexcept {
  return settings_.direct_pinyin_auxiliary && pinyin_auxiliary_.has_value();
}

std::shared_ptr<const std::vector<direct_auxiliary::DirectPath>> Session::direct_paths(std::string_view input,
                                                                                    bool all_characters) const {
  if (!has_direct_pinyin_auxiliary() || !decodable(input)) return empty_list<direct_auxiliary::DirectPath>();
  if (direct_path_cache_ && direct_path_cache_->input == input && direct_path_cache_->all_characters == all_characters) {
    return direct_path_cache_->paths;
  }
  std::shared_ptr<const query::AuxiliaryMatcher> table;
  if (settings_.direct_pinyin_auxiliary && pinyin_auxiliary_) table = pinyin_auxiliary_->table;
  const direct_auxiliary::DecodeContext context{*index_,   *query_code_adapter_, std::move(table),
                                                direct_personal_lexicon(), *grammar_, all_characters,
                                                direct_decode_memo_,     &direct_code_rows_};
  ++direct_decodes_;
  auto paths = std::make_shared<const std::vector<direct_auxiliary::DirectPath>>(
      direct_auxiliary::decode(input, context, direct_workspace_));
  direct_path_cache_ = DirectPathCache{std::string(input), all_characters, paths};
  return paths;
}

std::shared_ptr<const std::vector<direct_auxiliary::TonedPrefix>> Session::toned_prefixes(std::string_view input,
                                                                                       bool all_characters) const {
  // The toned prefixes read only the first key pairs, so unlike the decoder
  // they answer inputs of any length.
  if (!query_code_adapter_ || query_code_adapter_->toned_keymap() == nullptr || auxiliary_table_style() ||
      input.empty() || !is_ascii(input)) {
    return empty_list<direct_auxiliary::TonedPrefix>();
  }
  // Only the first key pairs are read: a key that leaves them as they were
  // (an odd one, or any past the last pair read) has the same answer.
  const std::string_view pairs =
      input.substr(0, 2 * std::min(input.size() / 2, direct_auxiliary::kTonedPrefixSyllables));
  if (toned_prefix_cache_ && toned_prefix_cache_->input == pairs &&
      toned_prefix_cache_->all_characters == all_characters) {
    return toned_prefix_cache_->prefixes;
  }
  ++toned_searches_;
  auto prefixes = probe::measure(probe::label::toned_prefixes, [&] {
    return std::make_shared<const std::vector<direct_auxiliary::TonedPrefix>>(direct_auxiliary::toned_prefixes(
        pairs, *index_, *query_code_adapter_, all_characters, direct_decode_memo_, toned_workspace_));
  });
  toned_prefix_cache_ = TonedPrefixCache{std::string(pairs), all_characters, prefixes};
  return prefixes;
}

std::vector<Candidate> Session::direct_auxiliary_candidates(std::string_view code, bool all_characters) const {
  const auto decoded = direct_paths(code, all_characters);
  std::vector<const direct_auxiliary::DirectPath*> paths;
  paths.reserve(decoded->size());
  for (const auto& path : *decoded) paths.push_back(&path);
  if (settings_.persistent_frequency && !user_data_.candidate_frequencies.empty()) {
    std::vector<std::optional<FrequencyKey>> learned;
    learned.reserve(paths.size());
    for (const auto* path : paths) learned.push_back(frequency_key(path->code, path->text));
    std::vector<std::size_t> order(paths.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return learned_before(learned[a], learned[b]); });
    std::vector<const direct_auxiliary::DirectPath*> sorted;
    sorted.reserve(paths.size());
    for (std::size_t i : order) sorted.push_back(paths[i]);
    paths = std::move(sorted);
  }

  std::vector<Candidate> out;
  out.reserve(paths.size());
  const direct_auxiliary::PersonalLexicon personal = direct_personal_lexicon();
  for (const auto* path : paths) {
    if (user_data_.is_suppressed(path->code, path->text)) continue;
    const bool own = personal.contains(path->code, path->text);
    out.push_back(Candidate{path->text, own ? CandidateSource::UserEntry : CandidateSource::MainIndex});
  }

  const auto prefixes = toned_prefixes(code, all_characters);
  if (prefixes->empty()) return out;
  std::unordered_set<std::string> seen;
  for (const Candidate& c : out) seen.insert(c.text);
  for (const auto& prefix : *prefixes) {
    if (user_data_.is_suppressed(prefix.code, prefix.word)) continue;
    if (!seen.insert(prefix.word).second) continue;
    out.push_back(Candidate{prefix.word, CandidateSource::MainIndex});
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> Session::direct_auxiliary_identity(std::string_view code,
                                                                                      std::string_view word,
                                                                                      bool all_characters) const {
  const auto paths = direct_paths(code, all_characters);
  for (const auto& path : *paths) {
    if (path.text == word) return std::pair{path.code, path.grouped(code)};
  }
  return std::nullopt;
}

bool Session::direct_auxiliary_was_typed(std::string_view code, bool all_characters) const {
  const auto paths = direct_paths(code, all_characters);
  if (paths->empty()) return false;
  std::size_t previous = 0;
  for (std::size_t end : paths->front().input_ends) {
    const std::size_t segment = end > previous ? end - previous : 0;
    if (segment > 2) return true;
    previous = end;
  }
  return false;
}

std::optional<std::pair<std::string, std::size_t>> Session::toned_prefix_identity(std::string_view code,
                                                                                  std::string_view word,
                                                                                  bool all_characters) const {
  const auto paths = direct_paths(code, all_characters);
  for (const auto& path : *paths) {
    if (path.text == word) return std::nullopt;
  }
  const auto prefixes = toned_prefixes(code, all_characters);
  for (const auto& prefix : *prefixes) {
    if (prefix.word == word) return std::pair{prefix.code, prefix.consumed};
  }
  return std::nullopt;
}

void Session::clear_direct_input_cache() {
  changed();
  direct_path_cache_.reset();
  toned_prefix_cache_.reset();
  direct_workspace_.clear();
  toned_workspace_.clear();
}

}  // namespace vl_engine::session
