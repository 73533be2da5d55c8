#pragma once
// Small records of recently typed and committed text that the router keeps
// per input context. They live in memory only: never logged or persisted.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vl_engine::router {

// Keeps the automatic-English probe no longer than the longest prefix (in
// characters) by dropping characters from its start; with no prefixes the
// probe is emptied.
void trim_auto_english_probe(std::span<const std::string> prefixes, std::string& probe);

// The text committed since the input context began, at most its last 128
// characters.
class CommittedText {
 public:
  static constexpr std::size_t kMaxCharacters = 128;

  void append(std::string_view text);
  void clear() noexcept { text_.clear(); }
  bool empty() const noexcept { return text_.empty(); }
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

}  // namespace vl_engine::router
