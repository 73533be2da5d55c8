#pragma once
// The process-wide cache of built-in decoders: at most a fixed number of
// entries, the oldest insertion evicted first; a hit does not move its
// entry. The lock is held only to look up and to insert, never while a
// decoder is built.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/pinyin_learning/double_pinyin_decoder.hpp"

namespace vl_pinyin_learning {

class DecoderCache {
 public:
  // A layout and its rule text (absent for the fixed-table layouts). Rule
  // texts are the library's embedded constants.
  struct Key {
    std::string scheme_id;
    std::optional<std::string_view> schema_text;
    bool operator==(const Key&) const = default;
  };

  explicit DecoderCache(std::size_t capacity) : capacity_(capacity) {}

  std::optional<DoublePinyinDecoder> find(const Key& key) const;
  // Replaces an entry of an equal key (two threads may build the same
  // layout), then makes room by evicting the oldest insertion.
  void insert(Key key, DoublePinyinDecoder decoder);
  // The scheme ids of the entries, oldest first.
  std::vector<std::string> scheme_ids() const;

  // The one cache behind DoublePinyinDecoder::for_table: 12 entries, one
  // per built-in layout.
  static DecoderCache& builtin();

 private:
  struct Entry {
    Key key;
    DoublePinyinDecoder decoder;
  };
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
};

}  // namespace vl_pinyin_learning
