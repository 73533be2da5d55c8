/*
 * Builds compositions in steps: an alphabet and rows make a table, the table a session, and the
 * session with a runtime config the composition. The config makers start from the defaults and let
 * a test change single settings through a callback. A refused build throws, so the test stops
 * there with the engine's message.
 */
#pragma once
// Compositions over small owned tables with the default shape or pinyin
// settings, and helpers that type keys and read pages.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../../session/tests/session_fixture.hpp"
#include "velto/base/utf8.hpp"
#include "velto/config/records.hpp"
#include "velto/engine/composition/composition.hpp"

namespace composition_fixture {

using index_fixture::Row;
using session_fixture::Candidate;
using session_fixture::CandidateSource;
using vl_engine::composition::Composition;
using vl_engine::composition::InputCodeStatus;
using vl_engine::session::Session;

inline vl_config::RuntimeConfig shape_config(const std::function<void(vl_config::RuntimeConfig&)>& edit = {}) {
  vl_config::RuntimeConfig config = vl_config::Config{}.runtime();
  if (edit) edit(config);
  return config;
}

inline vl_config::RuntimeConfig pinyin_config(const std::function<void(vl_config::RuntimeConfig&)>& edit = {}) {
  vl_config::RuntimeConfig config = vl_config::Config{}.pinyin_runtime_with_english_on_open(false);
  if (edit) edit(config);
  return config;
}

inline Composition compose(Session session, vl_config::RuntimeConfig config) {
  auto built = Composition::with_runtime_config(std::move(session), std::move(config));
  if (!built) throw std::runtime_error(built.error().message());
  return std::move(*built);
}

inline Composition compose(const std::string& alphabet, const std::vector<Row>& rows,
                           vl_config::RuntimeConfig config = shape_config(), const std::string& description = "") {
  return compose(session_fixture::session(session_fixture::table(alphabet, rows, description)), std::move(config));
}

// Types each character of `keys` through input_code; stops at the first
// refused key. Returns the results in order.
inline std::vector<vl_engine::composition::InputCodeResult> type(Composition& c, std::string_view keys) {
  std::vector<vl_engine::composition::InputCodeResult> out;
  std::size_t pos = 0;
  while (pos < keys.size()) {
    // next_scalar moves `pos` past one whole character, so non-ASCII keys can be typed as well;
    // bytes that do not decode go in as a question mark.
    const char32_t key = vl_base::next_scalar(keys, pos).value_or(U'?');
    out.push_back(c.input_code(key));
    // The refused result is stored before the break, so it is the last entry and shows where
    // typing stopped.
    if (out.back().status == InputCodeStatus::Rejected) break;
  }
  return out;
}

inline std::vector<std::string> texts(const std::vector<Candidate>& candidates) {
  return session_fixture::texts(candidates);
}

}  // namespace composition_fixture
