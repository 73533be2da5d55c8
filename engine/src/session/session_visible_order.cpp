// The last ordering pass of a visible list: for direct auxiliary and toned
// input, the decoded sentences the user has chosen before come back first;
// then the ordinary passes (persistent frequency, postposition, explicit
// order) on every path.
#include <algorithm>
#include <unordered_map>

#include "frequency_order.hpp"
#include "velto/engine/session/session.hpp"

namespace vl_engine::session {

void Session::apply_visible_candidate_order(std::string_view code, std::vector<Candidate>& candidates) const {
  const bool direct_input = query_code_adapter_ && has_direct_pinyin_auxiliary();
  if (direct_input && settings_.persistent_frequency && !user_data_.candidate_frequencies.empty() &&
      direct_path_cache_ && direct_path_cache_->input == code && candidates.size() >= 2) {
    // A later path with the same text replaces an earlier one's value.
    std::unordered_map<std::string_view, std::optional<FrequencyKey>> direct;
    for (const auto& path : *direct_path_cache_->paths) direct[path.text] = frequency_key(path.code, path.text);
    struct Keyed {
      bool after_user_entries;
      std::optional<FrequencyKey> learned;
      std::size_t position;
    };
    std::vector<Keyed> keys;
    keys.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const Candidate& c = candidates[i];
      Keyed key{true, std::nullopt, i};
      std::optional<FrequencyKey> own;
      bool has_own = false;
      if (c.source == CandidateSource::UserEntry) {
        if (user_data_.has_user_entry(code, c.text)) {
          key.after_user_entries = false;
          own = frequency_key(code, c.text);
          has_own = true;
        } else if (const auto abbreviated = personal_abbreviation_code(code, c.text)) {
          own = frequency_key(*abbreviated, c.text);
          has_own = true;
        }
      }
      if (has_own && own) {
        key.learned = own;
      } else if (const auto it = direct.find(c.text); it != direct.end()) {
        key.learned = it->second;
      }
      keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
      if (a.after_user_entries != b.after_user_entries) return !a.after_user_entries;
      if (learned_before(a.learned, b.learned)) return true;
      if (learned_before(b.learned, a.learned)) return false;
      return a.position < b.position;
    });
    std::vector<Candidate> sorted;
    sorted.reserve(candidates.size());
    for (const Keyed& key : keys) sorted.push_back(std::move(candidates[key.position]));
    candidates = std::move(sorted);
  }
  apply_persistent_frequency(code, candidates);
  apply_supplemental_postposition(candidates);
  apply_explicit_order(code, candidates);
}

}  // namespace vl_engine::session
