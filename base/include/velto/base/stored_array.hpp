#pragma once
// Read-mostly tables whose elements lie either in memory they own or in a
// mapped file they keep alive, so that a table checked in a derived cache
// file is used where it lies instead of being copied out entry by entry.
//   StoredArray<T>   a contiguous array; a mutating call first copies a
//                    mapped array into memory of its own
//   ListMap<K, T>    sorted keys, each with a run of values (three arrays)
//   TextMap          sorted texts, each with one text (a byte pool and the
//                    bounds of every key and value in it)
// The arrays read from a file are the caller's to check before they are
// wrapped: these types trust their own invariants (ListMap's starts, keys
// strictly increasing) once built.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vl_base {

template <typename T>
class StoredArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  using value_type = T;
  using const_iterator = const T*;
  using iterator = const T*;

  StoredArray() = default;
  StoredArray(std::vector<T> owned) noexcept : owned_(std::move(owned)) { refresh(); }  // NOLINT: implicit
  StoredArray(std::initializer_list<T> items) : owned_(items) { refresh(); }
  // Elements that lie in memory `keep` holds alive.
  StoredArray(std::span<const T> view, std::shared_ptr<const void> keep) noexcept
      : keep_(std::move(keep)), data_(view.data()), size_(view.size()) {}

  StoredArray(const StoredArray& other) : owned_(other.owned_), keep_(other.keep_) {
    if (keep_) {
      data_ = other.data_;
      size_ = other.size_;
    } else {
      refresh();
    }
  }
  StoredArray(StoredArray&& other) noexcept
      : owned_(std::move(other.owned_)), keep_(std::move(other.keep_)), data_(other.data_), size_(other.size_) {
    other.clear();
  }
  StoredArray& operator=(const StoredArray& other) {
    if (this != &other) *this = StoredArray(other);
    return *this;
  }
  StoredArray& operator=(StoredArray&& other) noexcept {
    owned_ = std::move(other.owned_);
    keep_ = std::move(other.keep_);
    data_ = other.data_;
    size_ = other.size_;
    other.clear();
    return *this;
  }

  // ---- reading --------------------------------------------------------------
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const T* data() const noexcept { return data_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  const T& front() const noexcept { return data_[0]; }
  const T& back() const noexcept { return data_[size_ - 1]; }
  std::span<const T> span() const noexcept { return {data_, size_}; }
  operator std::span<const T>() const noexcept { return span(); }  // NOLINT: implicit
  // Whether the elements lie in a mapped file.
  bool is_mapped() const noexcept { return keep_ != nullptr; }

  friend bool operator==(const StoredArray& a, const StoredArray& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const StoredArray& a, const std::vector<T>& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

  // ---- changing (copies mapped elements first) ------------------------------
  T& operator[](std::size_t i) { return owned()[i]; }
  T& front() { return owned().front(); }
  T& back() { return owned().back(); }
  void push_back(const T& item) { owned().push_back(item), refresh(); }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    T& out = owned().emplace_back(std::forward<Args>(args)...);
    refresh();
    return out;
  }
  template <typename It>
  void append(It first, It last) {
    auto& v = owned();
    v.insert(v.end(), first, last);
    refresh();
  }
  void resize(std::size_t n) { owned().resize(n), refresh(); }
  void reserve(std::size_t n) { owned().reserve(n), refresh(); }
  void clear() noexcept {
    owned_.clear();
    keep_.reset();
    refresh();
  }

 private:
  std::vector<T>& owned() {
    if (keep_) {
      owned_.assign(data_, data_ + size_);
      keep_.reset();
    }
    refresh();
    return owned_;
  }
  void refresh() noexcept {
    data_ = owned_.data();
    size_ = owned_.size();
  }

  std::vector<T> owned_;
  std::shared_ptr<const void> keep_;
  const T* data_ = nullptr;
  std::size_t size_ = 0;
};

namespace detail {

// Walks a map's entries by position; `Map::item(at)` builds the entry.
template <typename Map>
class PositionIterator {
 public:
  using value_type = typename Map::value_type;
  using difference_type = std::ptrdiff_t;
  PositionIterator() = default;
  PositionIterator(const Map* map, std::size_t at) noexcept : map_(map), at_(at) {}
  value_type operator*() const noexcept { return map_->item(at_); }
  // Points into the iterator, so that `it->second` outlives the
  // expression as long as `it` does.
  const value_type* operator->() const noexcept {
    item_ = map_->item(at_);
    return &item_;
  }
  PositionIterator& operator++() noexcept {
    ++at_;
    return *this;
  }
  PositionIterator operator++(int) noexcept {
    auto old = *this;
    ++at_;
    return old;
  }
  bool operator==(const PositionIterator& other) const noexcept { return at_ == other.at_; }

 private:
  const Map* map_ = nullptr;
  std::size_t at_ = 0;
  mutable value_type item_{};
};

}  // namespace detail

template <typename K, typename T>
class ListMap {
 public:
  using key_type = K;
  using value_type = std::pair<K, std::span<const T>>;

  using const_iterator = detail::PositionIterator<ListMap>;
  using iterator = const_iterator;

  ListMap() = default;
  // `starts` holds keys.size() + 1 nondecreasing positions into `values`,
  // the first 0 and the last values.size(); keys strictly increase.
  ListMap(StoredArray<K> keys, StoredArray<std::uint32_t> starts, StoredArray<T> values) noexcept
      : keys_(std::move(keys)), starts_(std::move(starts)), values_(std::move(values)) {}
  // From any map of key -> list, in key order.
  template <typename Map>
  static ListMap from(const Map& lists) {
    std::vector<std::pair<K, const std::vector<T>*>> order;
    order.reserve(lists.size());
    for (const auto& [key, list] : lists) order.emplace_back(key, &list);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<K> keys;
    std::vector<std::uint32_t> starts{0};
    std::vector<T> values;
    for (const auto& [key, list] : order) {
      keys.push_back(key);
      values.insert(values.end(), list->begin(), list->end());
      starts.push_back(static_cast<std::uint32_t>(values.size()));
    }
    return ListMap(std::move(keys), std::move(starts), std::move(values));
  }

  std::size_t size() const noexcept { return keys_.size(); }
  bool empty() const noexcept { return keys_.empty(); }
  const_iterator begin() const noexcept { return {this, 0}; }
  const_iterator end() const noexcept { return {this, keys_.size()}; }
  const_iterator find(const K& key) const noexcept {
    const auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (it == keys_.end() || *it != key) return end();
    return {this, static_cast<std::size_t>(it - keys_.begin())};
  }
  bool contains(const K& key) const noexcept { return find(key) != end(); }
  // The list of `key`; empty when it is absent.
  std::span<const T> list(const K& key) const noexcept {
    const auto it = find(key);
    return it == end() ? std::span<const T>() : (*it).second;
  }
  // For tests: a vector copy of the list of `key` (empty when absent).
  std::vector<T> at(const K& key) const {
    const auto l = list(key);
    return std::vector<T>(l.begin(), l.end());
  }

  const StoredArray<K>& keys() const noexcept { return keys_; }
  const StoredArray<std::uint32_t>& starts() const noexcept { return starts_; }
  const StoredArray<T>& values() const noexcept { return values_; }

  friend bool operator==(const ListMap& a, const ListMap& b) noexcept {
    return a.keys_ == b.keys_ && a.starts_ == b.starts_ && a.values_ == b.values_;
  }

 private:
  friend const_iterator;
  value_type item(std::size_t at) const noexcept {
    return {keys_[at], values_.span().subspan(starts_[at], starts_[at + 1] - starts_[at])};
  }

  StoredArray<K> keys_;
  StoredArray<std::uint32_t> starts_{std::vector<std::uint32_t>{0}};
  StoredArray<T> values_;
};

class TextMap {
 public:
  using key_type = std::string_view;
  using value_type = std::pair<std::string_view, std::string_view>;

  using const_iterator = detail::PositionIterator<TextMap>;
  using iterator = const_iterator;

  TextMap() = default;
  // `bounds` holds 2 × size + 1 nondecreasing offsets into `bytes`: key i
  // is [bounds[2i], bounds[2i+1]), its value [bounds[2i+1], bounds[2i+2]);
  // the first is 0, the last bytes.size(), keys strictly increase.
  TextMap(StoredArray<char> bytes, StoredArray<std::uint32_t> bounds) noexcept
      : bytes_(std::move(bytes)), bounds_(std::move(bounds)) {}
  // From any map of text -> text, in byte order of the keys.
  template <typename Map>
  static TextMap from(const Map& texts) {
    std::vector<std::pair<std::string_view, std::string_view>> order;
    order.reserve(texts.size());
    for (const auto& [key, value] : texts) order.emplace_back(key, value);
    std::sort(order.begin(), order.end());
    std::vector<char> bytes;
    std::vector<std::uint32_t> bounds{0};
    for (const auto& [key, value] : order) {
      bytes.insert(bytes.end(), key.begin(), key.end());
      bounds.push_back(static_cast<std::uint32_t>(bytes.size()));
      bytes.insert(bytes.end(), value.begin(), value.end());
      bounds.push_back(static_cast<std::uint32_t>(bytes.size()));
    }
    return TextMap(std::move(bytes), std::move(bounds));
  }

  std::size_t size() const noexcept { return bounds_.size() / 2; }
  bool empty() const noexcept { return size() == 0; }
  const_iterator begin() const noexcept { return {this, 0}; }
  const_iterator end() const noexcept { return {this, size()}; }
  const_iterator find(std::string_view text) const noexcept {
    std::size_t low = 0;
    std::size_t high = size();
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (key(mid) < text) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    if (low == size() || key(low) != text) return end();
    return {this, low};
  }
  bool contains(std::string_view text) const noexcept { return find(text) != end(); }
  // The value of `text`; empty when it is absent.
  std::string_view at(std::string_view text) const noexcept {
    const auto it = find(text);
    return it == end() ? std::string_view() : (*it).second;
  }

  const StoredArray<char>& bytes() const noexcept { return bytes_; }
  const StoredArray<std::uint32_t>& bounds() const noexcept { return bounds_; }

  friend bool operator==(const TextMap& a, const TextMap& b) noexcept {
    return a.bytes_ == b.bytes_ && a.bounds_ == b.bounds_;
  }

 private:
  friend const_iterator;
  value_type item(std::size_t at) const noexcept { return {key(at), value(at)}; }
  std::string_view piece(std::size_t i) const noexcept {
    return std::string_view(bytes_.data() + bounds_[i], bounds_[i + 1] - bounds_[i]);
  }
  std::string_view key(std::size_t at) const noexcept { return piece(2 * at); }
  std::string_view value(std::size_t at) const noexcept { return piece(2 * at + 1); }

  StoredArray<char> bytes_;
  StoredArray<std::uint32_t> bounds_{std::vector<std::uint32_t>{0}};
};

}  // namespace vl_base
