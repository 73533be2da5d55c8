#pragma once
// Quick symbols: a short letter code typed behind a trigger key (";" by
// default) picks a symbol from the user's quick-symbol dictionary. This is
// the state of one input context; the router decides which keys reach it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velto/config/quick_symbols.hpp"
#include "velto/config/records.hpp"
#include "velto/engine/router/list_page.hpp"

namespace vl_engine::router {

class QuickSymbols {
 public:
  // A code keeps at most this many bytes; further letters are not appended.
  static constexpr std::size_t kMaxCodeBytes = 16;
  // Shown in the preedit when no trigger is configured.
  static constexpr char32_t kDefaultTrigger = U';';

  // Off, or settings that fail validation, leave no trigger; a dictionary
  // that does not parse leaves no entries. Neither stops the input.
  explicit QuickSymbols(const vl_config::QuickSymbolsConfig& config);

  bool active() const noexcept { return code_.has_value(); }
  const std::optional<std::string>& code() const noexcept { return code_; }
  std::optional<char32_t> trigger() const noexcept { return trigger_; }
  std::size_t page() const noexcept { return page_; }

  // Active with an empty code on the first page.
  void start();
  void stop() noexcept { code_.reset(); }

  // Appends an ASCII letter in lower case while the code is shorter than 16
  // bytes, and returns to the first page. Only while active.
  void push_letter(char32_t letter);
  // Removes the last letter, or stops on an empty code; first page.
  void backspace();

  // The code names exactly one text and no longer code starts with it.
  bool unique_without_longer_code() const;
  // The texts of exactly the current code, in dictionary order.
  std::span<const std::string> texts() const;

  std::size_t page_count(std::size_t page_size) const;
  void page_back() noexcept;
  void page_forward(std::size_t page_size);
  void first_page() noexcept { page_ = 0; }
  void last_page(std::size_t page_size);

  // The shown page is the stored one, kept within the pages that exist.
  ListPage candidates(std::size_t page_size) const;
  // The trigger (";" without one) followed by the code.
  std::string preedit() const;

 private:
  vl_config::quick_symbols::QuickSymbolMap dictionary_;
  std::optional<char32_t> trigger_;
  std::optional<std::string> code_;
  std::size_t page_ = 0;
};

}  // namespace vl_engine::router
