// Tables built on first use: single-character readings, association words
// and the punctuation letters of thirty-key codes.
#include <algorithm>
#include <limits>
#include <tuple>

#include "lazy_tables.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/character_scope.hpp"

namespace vl_engine::index {
namespace {

// The single scalar of a one-character text.
std::optional<char32_t> only_scalar(std::string_view text) {
  std::size_t pos = 0;
  auto c = vl_base::next_scalar(text, pos);
  // A second scalar leaves pos short of the end, so a longer word yields nullopt and its row gets
  // no key in the single-character table.
  if (!c || pos != text.size()) return std::nullopt;
  return c;
}

bool starts_with_scalar(std::string_view text, std::optional<char32_t> c) {
  // An unset c matches nothing, so a table without a wildcard drops no row through this test.
  if (!c) return false;
  std::size_t pos = 0;
  auto first = vl_base::next_scalar(text, pos);
  return first && *first == *c;
}

// 2 to 32 characters, all Han.
bool is_association_word(std::string_view word) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < word.size()) {
    auto c = vl_base::next_scalar(word, pos);
    // Scalars are counted, not bytes, and the scan stops with false at the 33rd one, at the first
    // that is not Han or at text that does not decode.
    if (!c || !character_scope::is_han(*c) || ++count > 32) return false;
  }
  return count >= 2;
}

// Each of these must stay ASCII, because its byte value indexes the 128-slot tables in
// thirty_key_punctuation_code_chars.
constexpr std::string_view kThirtyKeyPunctuation = "&,./;";

}  // namespace

const std::unordered_map<char32_t, std::vector<RowId>>& Index::single_reading_indexes() const {
  std::call_once(lazy_->single_readings_once, [this] {
    auto& table = lazy_->single_readings;
    for (RowId row : singles) {
      const IndexEntry e = entry(row);
      if (e.class_byte == kClassHidden || starts_with_scalar(e.code, wildcard)) continue;
      if (auto c = only_scalar(e.word)) table[*c].push_back(row);
    }
    for (auto& [c, rows] : table) {
      // Ties end at the row number, so the order does not depend on how singles was arranged. With
      // row 9 at weight 5, row 12 at weight 5 and common, and row 3 at weight 8, the list becomes
      // 3, 12, 9.
      std::stable_sort(rows.begin(), rows.end(), [this](RowId a, RowId b) {
        const IndexEntry ea = entry(a);
        const IndexEntry eb = entry(b);
        if (ea.weight != eb.weight) return ea.weight > eb.weight;
        const bool ca = ea.common();
        const bool cb = eb.common();
        if (ca != cb) return ca;
        return a < b;
      });
    }
  });
  return lazy_->single_readings;
}

std::span<const RowId> Index::association_word_positions() const {
  std::call_once(lazy_->association_once, [this] {
    struct Item {
      std::string_view word;
      std::uint32_t weight;
      RowId row;
    };
    std::vector<Item> items;
    // The cap keeps each r within RowId, so the cast below cannot cut off high bits.
    const std::size_t n = std::min<std::size_t>(row_count(), std::numeric_limits<RowId>::max());
    for (std::size_t r = 0; r < n; ++r) {
      const IndexEntry e = entry(r);
      if (e.class_byte == kClassHidden || starts_with_scalar(e.code, wildcard)) continue;
      if (!is_association_word(e.word)) continue;
      items.push_back({e.word, e.weight, static_cast<RowId>(r)});
    }
    // Equal words become neighbours with their best row in front, which is what lets the loop
    // below keep one row per word by looking only at the previous item. The result is therefore in
    // byte order of the words, not in order of weight.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      if (a.word != b.word) return a.word < b.word;
      if (a.weight != b.weight) return a.weight > b.weight;
      return a.row < b.row;
    });
    auto& out = lazy_->association_words;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i == 0 || items[i].word != items[i - 1].word) out.push_back(items[i].row);
    }
  });
  return lazy_->association_words;
}

std::span<const char32_t> Index::thirty_key_punctuation_code_chars() const {
  std::call_once(lazy_->punctuation_once, [this] {
    std::vector<bool> wanted(128, false);
    bool any = false;
    for (char p : kThirtyKeyPunctuation) {
      if (allows_code_char(static_cast<unsigned char>(p))) {
        wanted[static_cast<unsigned char>(p)] = true;
        any = true;
      }
    }
    // With none of these letters allowed in codes, the pass over the rows is skipped and the list
    // stays empty.
    if (!any) return;
    std::vector<bool> seen(128, false);
    for (std::size_t r = 0; r < row_count(); ++r) {
      const std::string_view code = entry(r).code;
      if (code.empty() || code[0] < 'a' || code[0] > 'z') continue;
      // The first byte is left out, and the row must begin with a to z: "a;" marks the semicolon,
      // ";a" marks nothing.
      for (char c : code.substr(1)) {
        const auto b = static_cast<unsigned char>(c);
        // The range test has to come first, since bytes of multi-byte characters are 128 or more
        // and would index past the table.
        if (b < 128 && wanted[b]) seen[b] = true;
      }
    }
    for (char32_t c = 0; c < 128; ++c) {
      if (seen[c]) lazy_->punctuation_chars.push_back(c);
    }
  });
  return lazy_->punctuation_chars;
}

}  // namespace vl_engine::index
