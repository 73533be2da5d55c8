/*
 * Turns short literals into the parts of a session and its answers back into values a test can
 * compare. Rows pass through table() into a shared index, and operations, written out or made by
 * uses() and joined by join(), pass through user_data(); session() takes both, after which the
 * test switches settings on the session itself. The helpers keep no state between calls, so tests
 * do not affect each other through them. They are inline because several test files include this
 * header.
 */
#pragma once
// Sessions over small owned tables, user data filled through operations, and
// a scheme adapter whose answers a test sets.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../index/tests/index_fixture.hpp"
#include "velto/engine/session/session.hpp"

namespace session_fixture {

using vl_engine::session::Candidate;
using vl_engine::session::CandidateSource;
using vl_engine::session::IndexPtr;
using vl_engine::session::Session;

inline IndexPtr table(const std::string& alphabet, const std::vector<index_fixture::Row>& rows,
                      const std::string& description = "") {
  return std::make_shared<const vl_engine::index::Index>(index_fixture::owned(alphabet, rows, description));
}

inline vl_user_data::UserData user_data(const std::vector<vl_user_data::UserDataOperation>& operations) {
  vl_user_data::UserData data;
  // Applied in the order given, and that order can show in results: of two unused pinyin entries,
  // the one added later is listed first.
  for (const auto& op : operations) data.apply(op);
  return data;
}

inline Session session(IndexPtr index, vl_user_data::UserData data = {}) {
  auto built = Session::load_with_index_and_user_data(std::move(index), std::move(data));
  // Throwing makes the running test fail with the load error, and spares each caller a check of
  // its own.
  if (!built) throw std::runtime_error(built.error().message());
  return std::move(*built);
}

// `uses` recorded uses of (code, word), the last at `last_used`.
inline std::vector<vl_user_data::UserDataOperation> uses(const std::string& code, const std::string& word, int count,
                                                         std::uint64_t last_used = 100) {
  std::vector<vl_user_data::UserDataOperation> out;
  for (int i = 0; i < count; ++i) {
    // Times count up one second per use and end at last_used: three uses ending at 100 fall at 98,
    // 99 and 100. last_used must be at least count - 1, or the unsigned subtraction wraps to a
    // huge time.
    out.push_back(vl_user_data::RecordCandidateUse{code, word, last_used - static_cast<std::uint64_t>(count - 1 - i)});
  }
  return out;
}

// Each part is a list, so a single operation needs its own braces when it is mixed with uses().
inline std::vector<vl_user_data::UserDataOperation> join(
    std::initializer_list<std::vector<vl_user_data::UserDataOperation>> parts) {
  std::vector<vl_user_data::UserDataOperation> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline std::vector<std::string> texts(const std::vector<Candidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(c.text);
  return out;
}

// One source is given to every word, enough for the ordering calls, which take a list of
// candidates.
inline std::vector<Candidate> main_candidates(std::initializer_list<const char*> words,
                                              CandidateSource source = CandidateSource::MainIndex) {
  std::vector<Candidate> out;
  for (const char* w : words) out.push_back(Candidate{w, source});
  return out;
}

// The query-code adapter of a built-in layout, by its table name.
inline std::shared_ptr<const vl_engine::query::QueryCodeAdapter> adapter(std::string_view table_name) {
  // Mapper and adapter are both shared and const, so a session can hold the adapter after the
  // test's own pointer is gone.
  return std::make_shared<const vl_engine::query::QueryCodeAdapter>(
      std::make_shared<const vl_pinyin_learning::PinyinLearningMapper>(
          vl_pinyin_learning::PinyinLearningMapper::for_scheme(table_name)));
}

// Accepts every character for every code and answers no reverse lookup.
class AnyAuxiliary : public vl_engine::query::AuxiliaryCodeTable {
 public:
  bool matches(char32_t, std::string_view) const override { return true; }
  std::optional<std::string> reverse_lookup_code(std::string_view) const override { return std::nullopt; }
};

}  // namespace session_fixture
