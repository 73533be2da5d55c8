#include "velto/engine/router/typed_text.hpp"

#include <algorithm>

#include "velto/base/utf8.hpp"

namespace vl_engine::router {

namespace {

// Drops whole characters from the start until at most `keep` remain.
void keep_last_characters(std::string& text, std::size_t keep) {
  std::size_t count = vl_base::scalar_count(text);
  if (count <= keep) return;
  std::size_t pos = 0;
  while (count > keep && pos < text.size()) {
    const std::size_t before = pos;
    if (!vl_base::next_scalar(text, pos)) pos = before + 1;  // a malformed byte counts as one
    --count;
  }
  text.erase(0, pos);
}

}  // namespace

void trim_auto_english_probe(std::span<const std::string> prefixes, std::string& probe) {
  if (prefixes.empty()) {
    probe.clear();
    return;
  }
  std::size_t longest = 0;
  for (const auto& prefix : prefixes) longest = std::max(longest, vl_base::scalar_count(prefix));
  keep_last_characters(probe, longest);
}

void CommittedText::append(std::string_view text) {
  if (text.empty()) return;
  text_.append(text);
  keep_last_characters(text_, kMaxCharacters);
}

}  // namespace vl_engine::router
