/*
 * Collects a short typed code and looks up its symbols in the configured dictionary, one page at a
 * time. start() opens an empty code, letters and Backspace edit it, and both the lookup and the
 * preedit read the same code_; while it is unset, lookups give nothing and edits are ignored. Each
 * edit goes back to the first page, because the page index counts into the previous code's list.
 */
#include "velto/engine/router/quick_symbols.hpp"

#include <algorithm>

#include "velto/base/utf8.hpp"
#include "velto/config/config_error.hpp"

namespace vl_engine::router {

QuickSymbols::QuickSymbols(const vl_config::QuickSymbolsConfig& config) {
  if (!config.enabled) return;
  // The dictionary is parsed whether or not validate() succeeds; an unset trigger_ falls back to
  // kDefaultTrigger in preedit().
  if (config.validate()) {
    std::size_t pos = 0;
    if (auto first = vl_base::next_scalar(config.trigger, pos)) trigger_ = *first;
  }
  if (auto parsed = vl_config::quick_symbols::parse_quick_symbols(config.dictionary)) {
    dictionary_ = std::move(*parsed);
  }
}

void QuickSymbols::start() {
  code_.emplace();
  page_ = 0;
}

void QuickSymbols::push_letter(char32_t letter) {
  if (!code_) return;
  if (code_->size() < kMaxCodeBytes) {
    const char32_t lower = letter >= U'A' && letter <= U'Z' ? letter + (U'a' - U'A') : letter;
    code_->push_back(static_cast<char>(lower));
  }
  page_ = 0;
}

void QuickSymbols::backspace() {
  if (!code_) return;
  // An empty code and an unset one differ: Backspace on the empty code closes the entry.
  if (code_->empty()) {
    code_.reset();
  } else {
    code_->pop_back();
  }
  page_ = 0;
}

std::span<const std::string> QuickSymbols::texts() const {
  if (!code_) return {};
  const auto it = dictionary_.find(*code_);
  if (it == dictionary_.end()) return {};
  return it->second;
}

bool QuickSymbols::unique_without_longer_code() const {
  // With symbols under both "a" and "ab", the code "a" gives false, so typing can go on to "ab".
  if (!code_ || texts().size() != 1) return false;
  // Codes extending this one sort right after it.
  auto it = dictionary_.upper_bound(*code_);
  return it == dictionary_.end() || !it->first.starts_with(*code_);
}

std::size_t QuickSymbols::page_count(std::size_t page_size) const {
  page_size = std::max<std::size_t>(page_size, 1);
  const std::size_t total = texts().size();
  return (total + page_size - 1) / page_size;
}

void QuickSymbols::page_back() noexcept {
  if (page_ > 0) --page_;
}

void QuickSymbols::page_forward(std::size_t page_size) {
  // The floor of one page keeps the subtraction from wrapping below zero when nothing matches.
  page_ = std::min(page_ + 1, std::max<std::size_t>(page_count(page_size), 1) - 1);
}

void QuickSymbols::last_page(std::size_t page_size) {
  page_ = std::max<std::size_t>(page_count(page_size), 1) - 1;
}

ListPage QuickSymbols::candidates(std::size_t page_size) const {
  page_size = std::max<std::size_t>(page_size, 1);
  const auto all = texts();
  ListPage out;
  out.total = all.size();
  out.page_count = page_count(page_size);
  // page_ may have been set with a smaller page size, so it is clamped again: index 2 with 12
  // texts at size 10 shows index 1.
  const std::size_t shown = std::min(page_, std::max<std::size_t>(out.page_count, 1) - 1);
  const std::size_t start = std::min(shown * page_size, all.size());
  const std::size_t end = std::min(start + page_size, all.size());
  for (std::size_t i = start; i < end; ++i) {
    out.candidates.push_back(session::Candidate{all[i], session::CandidateSource::Synthetic});
  }
  out.page_number = all.empty() ? 0 : shown + 1;
  return out;
}

std::string QuickSymbols::preedit() const {
  std::string out = vl_base::to_utf8(trigger_.value_or(kDefaultTrigger));
  if (code_) out += *code_;
  return out;
}

}  // namespace vl_engine::router
