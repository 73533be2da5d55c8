// Mapped grammar: any bytes must open or be refused cleanly, and on a file
// that opens, lookups of the keys its own sections name (and of keys near
// them) must stay inside the mapping whatever the directories and rows say.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "velto/base/cursor.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/grammar_mapped.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace mapped = vl_engine::grammar::mapped;
  auto tables = mapped::MappedTables::from_bytes(std::vector<std::uint8_t>(data, data + size));
  if (!tables) return 0;
  const mapped::MappedTables& t = **tables;
  const mapped::Layout& l = t.layout();
  const std::uint8_t* p = t.bytes().data();
  std::int64_t sink = 0;
  for (std::uint64_t i = 0; i < l.bigram_count && i < 4096; ++i) {
    const std::uint64_t key = vl_base::load_le<std::uint64_t>(p + l.bigram_keys_at + 8 * i);
    sink += t.bigram(static_cast<char32_t>(key >> 32), static_cast<char32_t>(key)).value_or(0);
    sink += t.bigram(static_cast<char32_t>(key >> 32), static_cast<char32_t>(key) + 1).value_or(0);
  }
  for (std::uint64_t i = 0; i < l.trigram_count && i < 4096; ++i) {
    const std::uint64_t key = vl_base::load_le<std::uint64_t>(p + l.trigram_keys_at + 8 * i);
    const auto c1 = static_cast<char32_t>(key >> 42);
    const auto c2 = static_cast<char32_t>((key >> 21) & 0x1FFFFF);
    const auto c3 = static_cast<char32_t>(key & 0x1FFFFF);
    sink += t.trigram(c1, c2, c3).value_or(0) + t.trigram(c1, c2, c3 + 1).value_or(0);
  }
  // Words named by the directory and the rows, read only where they lie
  // inside the string area.
  const std::string_view strings(reinterpret_cast<const char*>(p + l.string_area_at), l.string_bytes);
  auto word_at = [&](std::uint64_t entry) -> std::string_view {
    const std::uint64_t offset = vl_base::load_le<std::uint32_t>(p + entry);
    const std::uint64_t length = vl_base::load_le<std::uint32_t>(p + entry + 4);
    if (offset > strings.size() || length > strings.size() - offset) return std::string_view("x");
    return strings.substr(offset, length);
  };
  for (std::uint64_t s = 0; s < l.word_slots && s < 4096; ++s) {
    const std::string_view previous = word_at(l.word_directory_at + 16 * s);
    sink += t.word_pairs(previous).has_value();
    for (std::uint64_t r = 0; r < l.word_rows && r < 64; ++r) {
      sink += t.word_score(previous, word_at(l.word_rows_at + 12 * r)).value_or(0);
      sink += t.next_word_score({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(s)}, previous).value_or(0);
    }
  }
  auto grammar = vl_engine::grammar::Grammar::with_mapped(*tables, l.entry_count);
  sink += grammar.segment_score_with_text(std::string_view("x"), "中国", "人民");
  (void)grammar.mapped_info();
  // Keeps the lookups from being optimised away.
  volatile std::int64_t keep = sink;
  (void)keep;
  return 0;
}
