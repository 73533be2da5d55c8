// Decoding text tables, rows to a Varive table, and the report of skipped
// rows.
#include "velto/table/text_import.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <numeric>
#include <unordered_map>

#include "velto/base/quoted.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/table/mb_writer.hpp"

namespace vl_table::import {

namespace {

// Where UTF-8 first goes wrong: the byte index and the length of its
// maximal ill-formed subpart, or `incomplete` when the input ends inside a
// sequence that was well-formed so far.
struct Utf8Fault {
  std::size_t index = 0;
  std::size_t length = 0;
  bool incomplete = false;
};

// Returns the first fault, or nothing for well-formed text. The lead byte fixes how many bytes
// follow and narrows the range of the second one; later bytes take the plain 80 to BF.
std::optional<Utf8Fault> first_utf8_fault(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      // These second-byte limits shut out overlong forms after E0 and F0, surrogates after ED, and
      // values above U+10FFFF after F4.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Stray continuation bytes, C0, C1 and F5 upwards cannot start a sequence.
      return Utf8Fault{i, 1, false};
    }
    std::size_t good = 1;  // the lead byte
    for (std::size_t k = 1; k <= need; ++k) {
      // Running out of input is told apart from a wrong byte: E4 BD at the end is incomplete,
      // while E4 BD 41 is a fault of length 2.
      if (i + k >= n) return Utf8Fault{i, good, true};
      const unsigned char b = bytes[i + k];
      const unsigned char lo = k == 1 ? low : 0x80;
      const unsigned char hi = k == 1 ? high : 0xBF;
      if (b < lo || b > hi) return Utf8Fault{i, good, false};
      ++good;
    }
    i += need + 1;
  }
  return std::nullopt;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

// Expects the bytes after the byte-order mark. It is strict, unlike utf16_at: an odd length or an
// unpaired surrogate fails the whole text.
std::expected<std::string, ImportError> decode_utf16(std::string_view bytes, bool little_endian) {
  if (bytes.size() % 2 != 0) return std::unexpected(ImportError::text_encoding("UTF-16 字节数不是偶数"));
  std::string out;
  // One two-byte unit becomes at most three UTF-8 bytes, and a four-byte pair becomes four.
  out.reserve(bytes.size() * 3 / 2);
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return little_endian ? (a | (b << 8)) : ((a << 8) | b);
  };
  const std::size_t count = bytes.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDFFF) {
      // Zero stands for a missing next unit and fails the low-surrogate test below.
      const char32_t next = i + 1 < count ? unit(i + 1) : 0;
      if (c > 0xDBFF || next < 0xDC00 || next > 0xDFFF) {
        return std::unexpected(ImportError::text_encoding("invalid utf-16: lone surrogate found"));
      }
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i passes over the
      // second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    }
    vl_base::append_utf8(out, c);
  }
  return out;
}

// A UTF-16 byte-order mark selects that decoder; anything else must be well-formed UTF-8. FF and
// FE cannot occur in UTF-8, so the marks are not ambiguous.
std::expected<std::string, ImportError> decode_text_table(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return decode_utf16(bytes.substr(2), true);
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return decode_utf16(bytes.substr(2), false);
  if (auto fault = first_utf8_fault(bytes)) {
    if (fault->incomplete) {
      return std::unexpected(
          ImportError::text_encoding(vl_base::fill("incomplete utf-8 byte sequence from index {}", fault->index)));
    }
    return std::unexpected(ImportError::text_encoding(
        vl_base::fill("invalid utf-8 sequence of {} bytes from index {}", fault->length, fault->index)));
  }
  // Editors on Windows, where many tables come from, start UTF-8 files with
  // a byte-order mark; left in place it would hide the first line's "---" or
  // section header.
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  return std::string(bytes);
}

// Takes decimal digits with one optional leading '+'. Empty text, other characters and values
// beyond 64 bits give nullopt, so callers choose their own fallback.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value * 10 + digit cannot wrap. With value 1844674407370955161
    // a final 5 still passes and a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Empty lines are kept, so positions in the result match line numbers. A final newline adds no
// extra line. The views point into text, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // A last line without '\n' is passed on as it is, including a trailing '\r'.
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string_view trim_spaces_and_tabs(std::string_view text) noexcept {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Counts every skipped row but stores only the first kMaxSamples, which bounds the report while
// the total stays exact.
void ShapeImportReport::skip(std::size_t line, std::string_view code, std::string reason) {
  ++skipped;
  if (samples.size() >= kMaxSamples) return;
  std::string shown;
  std::size_t characters = 0;
  std::size_t pos = 0;
  // Shows at most 48 characters, counted as code points and not bytes, so a long code is not cut
  // inside a sequence.
  while (pos < code.size() && characters < 48) {
    const std::size_t at = pos;
    if (!vl_base::next_scalar(code, pos)) pos = at + 1;
    const std::string_view piece = code.substr(at, pos - at);
    // Tabs and line breaks are left out and do not count towards the 48, which keeps the sample on
    // one line.
    if (piece == "\t" || piece == "\n" || piece == "\r") continue;
    shown.append(piece);
    ++characters;
  }
  if (shown.empty()) shown = "<缺少编码>";
  samples.push_back({line, std::move(shown), std::move(reason)});
}

std::string ShapeImportReport::display_summary() const {
  std::string out;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i) out += "；";
    out += vl_base::fill("第 {} 行编码 {}：{}", samples[i].line, vl_base::quoted(samples[i].code), samples[i].reason);
  }
  return out;
}

// Checks alphabet and codes, groups rows by code, merges repeated texts, orders each group and
// turns weights into flags. One code outside the alphabet fails the whole call, so importers that
// want to skip such rows must do it beforehand.
std::expected<mb::Table, ImportError> table_from_ranked_rows(std::string description, std::vector<RankedRow> rows,
                                                             std::string_view alphabet,
                                                             std::vector<std::string> phrase_rules,
                                                             bool rank_by_weight) {
  if (auto valid = validate_alphabet(alphabet); !valid) return std::unexpected(valid.error());
  std::array<bool, 256> in_alphabet{};
  for (char c : alphabet) in_alphabet[static_cast<unsigned char>(c)] = true;
  for (const auto& row : rows) {
    if (!std::all_of(row.code.begin(), row.code.end(), [&](char c) { return in_alphabet[static_cast<unsigned char>(c)]; })) {
      return std::unexpected(ImportError::invalid_code(row.code, "编码包含字母表未声明的字符"));
    }
  }
  if (rows.empty()) return std::unexpected(ImportError::no_entries());

  // Group by code in byte order; within a code, rows keep file order.
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Indices are sorted, not rows. The stable sort preserves file order within a code, which is the
  // final order when ranking is off and breaks ties when it is on.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rows[a].code < rows[b].code; });

  // Each group's distinct texts, in first appearance; a repeated text only
  // raises the stored weight (and takes its mark) when ranking.
  std::vector<std::size_t> kept;
  kept.reserve(rows.size());
  // Positions in kept where each group begins; the closing entry added after the loop lets group g
  // end at group_starts[g + 1].
  std::vector<std::size_t> group_starts;
  // The keys are views into the rows' texts, so no row may be moved out before grouping is
  // finished.
  std::unordered_map<std::string_view, std::size_t> texts;
  std::uint64_t largest = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const RankedRow& row = rows[order[i]];
    if (i == 0 || row.code != rows[order[i - 1]].code) {
      group_starts.push_back(kept.size());
      texts.clear();
    }
    // Maps a text to its position in kept. When the text is already there, at refers to the
    // earlier one, whose place in the group stays the same.
    auto [at, fresh] = texts.try_emplace(row.text, kept.size());
    if (fresh) {
      kept.push_back(order[i]);
      continue;
    }
    RankedRow& stored = rows[kept[at->second]];
    if (rank_by_weight && row.weight > stored.weight) {
      stored.weight = row.weight;
      stored.marked = row.marked;
    }
  }
  // Taken after merging, since a repeated text can raise a stored weight. It covers all groups, so
  // flags compare across codes.
  for (std::size_t index : kept) largest = std::max(largest, rows[index].weight);
  group_starts.push_back(kept.size());

  mb::Table table;
  table.description = std::move(description);
  table.alphabet = std::string(alphabet);
  table.phrase_rules = std::move(phrase_rules);
  table.entries.reserve(kept.size());
  for (std::size_t g = 0; g + 1 < group_starts.size(); ++g) {
    const auto begin = kept.begin() + static_cast<std::ptrdiff_t>(group_starts[g]);
    const auto end = kept.begin() + static_cast<std::ptrdiff_t>(group_starts[g + 1]);
    if (rank_by_weight && end - begin >= 2) {
      // Rows of equal weight stay in order of first appearance.
      std::stable_sort(begin, end, [&](std::size_t a, std::size_t b) { return rows[a].weight > rows[b].weight; });
    }
    for (auto it = begin; it != end; ++it) {
      RankedRow& row = rows[*it];
      std::uint8_t flag = 0;
      // A mark takes precedence over weight. A ranked row with weight 0 and no mark keeps flag 0.
      if (row.marked) {
        flag = kMarkedFlag;
      } else if (!rank_by_weight) {
        flag = kUnrankedFlag;
      } else if (row.weight > 0) {
        // Scales weights into 17 to 253: with a largest weight of 1000, weight 1 gives 17, 500
        // gives 135 and 1000 gives 253. The 128-bit product cannot overflow, and largest is
        // nonzero because this row's own weight counts towards it.
        flag = static_cast<std::uint8_t>(17 + static_cast<unsigned __int128>(row.weight) * 236 / largest);
      }
      table.entries.push_back(mb::Entry{std::move(row.code), std::move(row.text), flag});
    }
  }
  return table;
}

}  // namespace vl_table::import
