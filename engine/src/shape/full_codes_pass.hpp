#pragma once
// The pass behind mixed_full_codes, usable without building the map: a
// loaded cache compares its stored full codes with what the pass visits.
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shape/code_text.hpp"
#include "velto/engine/index/index.hpp"

namespace vl_engine::shape_sentence {

class FullCodesPass {
 public:
  FullCodesPass(const index::Index& table, const index::Index& sentence, std::uint64_t m);

  // Characters with a main code: the entries of the full-code map.
  std::size_t size() const noexcept { return main_.size(); }

  // Calls visit(character, codes) once per character; the views stay valid
  // during the call only.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    std::vector<std::string_view> codes;
    std::string word;
    for (std::uint32_t k = 0; k < main_.size(); ++k) {
      const char32_t c = numbers_.character(k);
      const std::string_view code = main_[k];
      codes.clear();
      if (heads_[k] != kEnd && leads_[heads_[k]].next != kEnd) {
        const std::string_view own_key = shape_text::prefix_chars(code, m_);
        word.clear();
        vl_base::append_utf8(word, c);
        for (std::uint32_t l = heads_[k]; l != kEnd; l = leads_[l].next) {
          if (leads_[l].key != own_key && sentence_.contains(leads_[l].key, word)) codes.push_back(leads_[l].code);
        }
        std::sort(codes.begin(), codes.end());
      }
      // A main code led by a dominant letter yields to the alternatives.
      if (code.empty() || !dominant(code[0]) || codes.empty()) codes.insert(codes.begin(), code);
      visit(c, std::span<const std::string_view>(codes));
    }
  }

 private:
  static constexpr std::uint32_t kEnd = 0xFFFFFFFF;
  // One lead key of a character and its longest code, chained per character
  // in order of first sight.
  struct Lead {
    std::string_view key;
    std::string_view code;
    std::uint32_t next = kEnd;
  };

  bool dominant(char letter) const noexcept {
    return letter >= 'a' && letter <= 'z' && 2 * letter_counts_[letter - 'a'] > with_leads_;
  }

  const index::Index& sentence_;
  std::uint64_t m_;
  shape_text::CharNumbers numbers_;
  std::vector<std::string_view> main_;
  std::vector<std::uint32_t> heads_;
  std::vector<Lead> leads_;
  std::array<std::size_t, 26> letter_counts_{};
  std::size_t with_leads_ = 0;
};

}  // namespace vl_engine::shape_sentence
