// The session's shape sentence index, the lexicons built over it, and the
// index that answers one typed code. Every change of what a lexicon query
// reads (the lexicons, the user entries, suppressions, common flags) drops
// the one cached answer.
#include "velto/engine/session/session.hpp"
#include "velto/engine/shape/self_segmenting_lexicon.hpp"
#include "velto/engine/shape/shape_mixed.hpp"
#include "velto/engine/shape/shape_mixed_query.hpp"
#include "velto/engine/shape/shape_sentence.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::session {
namespace {

// Letters of a character's main code in the sentence index.
constexpr std::uint64_t kMainCodeLetters = 2;
// Shorter codes are answered by the sentence index itself.
constexpr std::size_t kMixedQueryMinBytes = 2;

}  // namespace

shape_sentence::TableCodeMaps Session::shape_code_maps(const index::Index& table) {
  const shape_sentence::MainCodes main = shape_sentence::shape_prefix_map(table, kMainCodeLetters);
  shape_sentence::TableCodeMaps maps;
  maps.exact = shape_sentence::shape_exact_prefix_characters(table, main);
  maps.main = shape_sentence::MainCodeMap::from(main);
  return maps;
}

void Session::set_shape_sentence_index(IndexPtr index, std::optional<shape_sentence::TableCodeMaps> maps) {
  changed();
  shape_sentence_index_ = std::move(index);
  shape_mixed_lexicon_.reset();
  shape_mixed_memo_.reset();
  self_segmenting_lexicon_.reset();
  shape_mixed_longest_code_ = 0;
  if (shape_sentence_index_) {
    shape_sentence::TableCodeMaps own = maps ? std::move(*maps) : shape_code_maps(*index_);
    shape_prefix_map_ = std::move(own.main);
    shape_exact_prefix_characters_ = std::move(own.exact);
  } else {
    shape_prefix_map_ = {};
    shape_exact_prefix_characters_.clear();
  }
  rebuild_personal_abbreviation_entries();
  drop_sentence_cache();
}

void Session::configure_shape_sentence_full_recognition(bool on,
                                                        const std::optional<std::filesystem::path>& cache_path,
                                                        std::string_view table_key,
                                                        const std::filesystem::path& deployed_cache) {
  changed();
  if (!index_->self_segmenting_profile) {
    std::shared_ptr<const shape_mixed::ShapeMixedLexicon> mixed;
    if (on && shape_sentence_index_) {
      mixed = std::make_shared<const shape_mixed::ShapeMixedLexicon>(
          cache_path ? shape_mixed::ShapeMixedLexicon::load_or_build_cached(shape_sentence_index_, *index_,
                                                                            *cache_path, table_key, deployed_cache)
                     : shape_mixed::ShapeMixedLexicon::build(shape_sentence_index_, *index_));
    }
    shape_mixed_lexicon_ = std::move(mixed);
    shape_mixed_memo_ = shape_mixed_lexicon_ ? std::make_shared<shape_mixed::SearchMemo>() : nullptr;
    shape_mixed_longest_code_ = shape_mixed_lexicon_ ? shape_mixed_lexicon_->flat.longest_code : 0;
  } else {
    shape_mixed_lexicon_.reset();
    shape_mixed_memo_.reset();
    shape_mixed_longest_code_ = 0;
    // A self-segmenting table cuts its codes itself: the switch is not read.
    std::shared_ptr<const shape::SelfSegmentingLexicon> lexicon;
    if (shape_sentence_index_) {
      lexicon = std::make_shared<const shape::SelfSegmentingLexicon>(
          shape::SelfSegmentingLexicon::build(shape_sentence_index_, index_, cache_path));
    }
    self_segmenting_lexicon_ = std::move(lexicon);
  }
  drop_shape_query_cache();
  drop_sentence_cache();
}

IndexPtr Session::shape_query_index(std::string_view code) const {
  if (!shape_sentence_index_) return nullptr;
  if (!self_segmenting_lexicon_ && (code.size() < kMixedQueryMinBytes || !shape_mixed_lexicon_)) {
    return shape_sentence_index_;
  }
  if (shape_query_cache_ && shape_query_cache_->first == code) return shape_query_cache_->second;
  // The last answer goes first: while nothing else holds it, the memo's rows
  // it views are brought to the new input in place rather than copied.
  shape_query_cache_.reset();
  IndexPtr answer =
      self_segmenting_lexicon_
          ? probe::measure(probe::label::self_segmenting_query,
                           [&] { return self_segmenting_lexicon_->query(code, shape_personal_words_, user_data_); })
          : probe::measure(probe::label::mixed_shape_query_index,
                           [&] { return shape_mixed_lexicon_->query(code, shape_personal_words_, shape_mixed_memo_.get()); });
  ++shape_queries_;
  shape_query_cache_.emplace(std::string(code), answer);
  return answer;
}

void Session::sync_persisted_shape_user_entry(std::string_view code, std::string_view word, bool added) {
  changed();
  if (!shape_sentence_index_) return;
  if (added) {
    user_data_.apply(vl_user_data::AddUserEntry{std::string(code), std::string(word)});
  } else {
    user_data_.apply(vl_user_data::RemoveUserEntry{std::string(code), std::string(word)});
  }
  rebuild_personal_abbreviation_entries();
}

void Session::drop_shape_query_cache() const { shape_query_cache_.reset(); }

}  // namespace vl_engine::session
