// Parsing, writing and querying auxiliary-code tables. The parser reads a
// user's file, so every limit is checked before anything grows with it.
#include "velto/pinyin_learning/auxiliary_table.hpp"

#include <algorithm>
#include <utility>

#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"

namespace vl_pinyin_learning {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char32_t kByteOrderMarkScalar = 0xFEFF;
// Counted in characters, not bytes: 32 Chinese characters of three bytes each still pass.
constexpr std::size_t kMaxLookupCharacters = 32;

// Covers the C0 controls, DEL and the C1 controls. Tab and line feed are among them.
bool is_control(char32_t c) noexcept { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
bool is_code_letter(char c) noexcept { return c >= 'a' && c <= 'z'; }

// Spaces and CRs only: tabs separate the columns and stay.
std::string_view trim_spaces_and_returns(std::string_view line) noexcept {
  const auto first = line.find_first_not_of(" \r");
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(" \r");
  return line.substr(first, last - first + 1);
}

// True when nothing but White_Space scalars is left; a malformed byte counts
// as text, so the record checks report it.
bool is_blank(std::string_view line) noexcept {
  std::size_t pos = 0;
  while (pos < line.size()) {
    const auto c = vl_base::next_scalar(line, pos);
    if (!c || !vl_base::is_white_space(*c)) return false;
  }
  return true;
}

// One accepted line. The first letter of the code is in the high byte and the second in the low
// byte, which is zero for a one-letter code: "a" is 0x6100 and "ab" is 0x6162. Comparing the
// numbers therefore sorts codes alphabetically, with "a" before "ab".
struct Record {
  char32_t character;
  std::uint16_t code;
};

std::unexpected<AuxiliaryTableError> fail(std::string_view message, std::size_t line = 0) {
  return std::unexpected(AuxiliaryTableError{std::string(message), line});
}

}  // namespace

std::string AuxiliaryTableError::display() const {
  if (line == 0) return message;
  return vl_base::fill("第 {} 行：{}", line, message);
}

// Collects the valid records in file order, then groups them by character into three flat arrays.
// The first bad line ends the parse with its number, so no partial table is returned.
std::expected<AuxiliaryTable, AuxiliaryTableError> AuxiliaryTable::parse(std::string_view text) {
  if (text.size() > kMaxAuxiliaryTableBytes) return fail("辅助码文件不得超过 4 MiB");
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());

  std::vector<Record> records;
  std::size_t accepted = 0;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  // The bound is inclusive so that a position equal to the size still gives a last, empty line. It
  // is skipped as blank, and pos then becomes size + 1, which ends the loop.
  while (pos <= text.size()) {
    const auto end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = trim_spaces_and_returns(text.substr(pos, end - pos));
    pos = end + 1;
    // Counted before any skipping, so that error messages give the line number an editor shows.
    ++line_number;
    if (is_blank(line)) continue;
    const auto tab = line.find('\t');
    // A line starting with # is a comment only when it has no tab, so "#", tab, "ab" remains a
    // record for the character # itself. front() is valid because blank lines are already gone.
    if (line.front() == '#' && tab == std::string_view::npos) continue;

    // Tested before the record is added, so exactly the limit is accepted and the next record
    // fails. Blank lines and comments do not count.
    if (accepted == kMaxAuxiliaryRecords) return fail("辅助码记录过多（上限 250000）", line_number);
    if (line.size() > kMaxAuxiliaryRecordBytes) return fail("记录过长", line_number);
    if (tab == std::string_view::npos) return fail("请使用单字、Tab、辅码两列格式", line_number);
    if (line.find('\t', tab + 1) != std::string_view::npos) return fail("每条记录只能有两列", line_number);

    const std::string_view character_column = vl_base::trim_white_space(line.substr(0, tab));
    if (character_column.empty()) return fail("字符不能为空", line_number);
    std::size_t at = 0;
    const auto character = vl_base::next_scalar(character_column, at);
    // A byte-order mark as the character would begin the normalised text of
    // a table whose other characters all sort after it, and that text would
    // then lose it to the mark skipping and fail to load.
    if (!character || at != character_column.size() || is_control(*character) ||
        vl_base::is_white_space(*character) || *character == kByteOrderMarkScalar) {
      return fail("第一列必须是一个字符（支持 Unicode 扩展区）", line_number);
    }

    const std::string_view code = vl_base::trim_white_space(line.substr(tab + 1));
    if (code.empty() || code.size() > 2 || !std::all_of(code.begin(), code.end(), is_code_letter)) {
      return fail("辅码必须是 1-2 个小写 a-z，不接受拼音或词频列", line_number);
    }
    ++accepted;
    records.push_back({*character, pack(code[0], code.size() == 2 ? code[1] : '\0')});
  }
  if (records.empty()) return fail("辅助码表没有有效记录");

  // Group by character, keeping each character's codes in file order and
  // dropping repeats.
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.character < b.character; });
  // characters_ holds the distinct characters in ascending order, and the codes of characters_[i]
  // lie in codes_ from starts_[i] up to starts_[i + 1]. For 甲 ab, 乙 c, 甲 ab, 甲 d the result is
  // characters 乙 甲, starts 0 1 3 and codes c ab d.
  AuxiliaryTable table;
  for (std::size_t i = 0; i < records.size();) {
    const char32_t c = records[i].character;
    const std::size_t start = table.codes_.size();
    table.characters_.push_back(c);
    table.starts_.push_back(static_cast<std::uint32_t>(start));
    for (; i < records.size() && records[i].character == c; ++i) {
      // Taken afresh for each record, since a push_back may have moved the storage. Starting at
      // this character's first code keeps an equal code of an earlier character from counting as a
      // repeat.
      const auto begin = table.codes_.begin() + static_cast<std::ptrdiff_t>(start);
      if (std::find(begin, table.codes_.end(), records[i].code) == table.codes_.end()) {
        table.codes_.push_back(records[i].code);
      }
    }
  }
  // The closing entry lets find read starts_[i + 1] for the last character too.
  table.starts_.push_back(static_cast<std::uint32_t>(table.codes_.size()));
  table.characters_.shrink_to_fit();
  table.starts_.shrink_to_fit();
  table.codes_.shrink_to_fit();
  return table;
}

void AuxiliaryTable::append_code(std::string& out, Code code) {
  out.push_back(static_cast<char>(code >> 8));
  if ((code & 0xFF) != 0) out.push_back(static_cast<char>(code & 0xFF));
}

// Gives the character's codes as a half-open range by binary search, which relies on characters_
// being sorted. An unknown character gives two null pointers, an empty range that callers can loop
// over without a special case.
std::pair<const AuxiliaryTable::Code*, const AuxiliaryTable::Code*> AuxiliaryTable::find(
    char32_t character) const noexcept {
  const auto it = std::lower_bound(characters_.begin(), characters_.end(), character);
  if (it == characters_.end() || *it != character) return {nullptr, nullptr};
  const auto i = static_cast<std::size_t>(it - characters_.begin());
  return {codes_.data() + starts_[i], codes_.data() + starts_[i + 1]};
}

// Writes the normal form: characters ascending, and each character's codes sorted instead of in
// file order. A table parsed from this text can therefore have another first code: d then ab comes
// back as ab then d.
std::string AuxiliaryTable::to_tsv() const {
  std::string out;
  // Eight bytes is the most a line can take: four for the character, one tab, two letters and one
  // line feed.
  out.reserve(codes_.size() * 8);
  std::vector<Code> sorted;
  for (std::size_t i = 0; i < characters_.size(); ++i) {
    sorted.assign(codes_.begin() + starts_[i], codes_.begin() + starts_[i + 1]);
    std::sort(sorted.begin(), sorted.end());
    for (const Code code : sorted) {
      vl_base::append_utf8(out, characters_[i]);
      out.push_back('\t');
      append_code(out, code);
      out.push_back('\n');
    }
  }
  return out;
}

// Empty input matches every character, even one without codes. One letter matches any code that
// begins with it, while two letters must equal a whole code: "a" matches both a and ab, but "ab"
// does not match a.
bool AuxiliaryTable::matches(char32_t character, std::string_view typed) const noexcept {
  if (typed.empty()) return true;
  if (typed.size() > 2 || !std::all_of(typed.begin(), typed.end(), is_code_letter)) return false;
  const auto [begin, end] = find(character);
  if (typed.size() == 1) {
    return std::any_of(begin, end, [&](Code code) { return static_cast<char>(code >> 8) == typed[0]; });
  }
  const Code wanted = pack(typed[0], typed[1]);
  return std::find(begin, end, wanted) != end;
}

std::vector<std::string> AuxiliaryTable::codes_for(char32_t character) const {
  std::vector<std::string> out;
  const auto [begin, end] = find(character);
  for (auto it = begin; it != end; ++it) {
    out.emplace_back();
    append_code(out.back(), *it);
  }
  return out;
}

// One character gives all its codes, several give only the first code of each. With codes ab and d
// for 甲 and c for 乙, 甲 gives "ab/d" and 乙甲 gives "c ab". A single character without codes makes
// the whole answer empty.
std::optional<std::string> AuxiliaryTable::reverse_lookup_code(std::string_view text) const {
  text = vl_base::trim_white_space(text);
  // Validity is checked before the characters are counted and walked as scalars.
  if (text.empty() || !vl_base::is_valid_utf8(text) || vl_base::scalar_count(text) > kMaxLookupCharacters) {
    return std::nullopt;
  }
  std::vector<char32_t> characters;
  for (char32_t c : vl_base::Scalars(text)) {
    if (is_control(c)) return std::nullopt;
    characters.push_back(c);
  }
  std::string out;
  for (const char32_t c : characters) {
    const auto [begin, end] = find(c);
    if (begin == end) return std::nullopt;
    if (characters.size() == 1) {
      for (auto it = begin; it != end; ++it) {
        if (it != begin) out.push_back('/');
        append_code(out, *it);
      }
    } else {
      if (!out.empty()) out.push_back(' ');
      append_code(out, *begin);
    }
  }
  return out;
}

}  // namespace vl_pinyin_learning
