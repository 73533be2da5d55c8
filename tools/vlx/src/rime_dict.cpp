/*
 * Turns the text of a dictionary into rows in one pass over its lines. The header phase gathers
 * the name, the version and the column list, and the "..." line switches to the row phase, which
 * splits each line by those columns. A bad row is counted and skipped, while invalid UTF-8, a
 * column list without text or code, or an unclosed header fails the whole parse.
 */
#include "rime_dict.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "velto/base/io.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"

namespace vl_vlx_tool {
namespace {

// 512 MiB, used by read_rime_dict alone; table_from_rime passes its own limit, so a change here
// does not reach it.
constexpr std::uint64_t kMaxDictBytes = 512ull << 20;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Strips one pair of matching quotes and leaves escapes inside them as they are. The size check
// keeps a lone quote character from counting as both ends of a pair.
std::string_view unquote(std::string_view s) {
  s = trim(s);
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    s = s.substr(1, s.size() - 2);
  }
  return s;
}

// An empty field is a valid weight of 0; nullopt means the field is malformed and makes the caller
// skip the row.
std::optional<std::uint32_t> parse_weight(std::string_view field) {
  field = trim(field);
  if (field.empty()) return 0;
  if (field.back() == '%') {
    field.remove_suffix(1);
    double p = 0;
    auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), p);
    // Written as !(p >= 0) so that "nan", which from_chars accepts, is rejected along with
    // negative values. "12.5%" passes and becomes 1250.
    if (ec != std::errc() || ptr != field.data() + field.size() || !(p >= 0) || p > 100) return std::nullopt;
    return static_cast<std::uint32_t>(std::lround(p * 100));
  }
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  // A number too large even for 64 bits is clamped like one that only exceeds 32 bits. A minus
  // sign or a fraction such as "3.5" fails the next check instead.
  if (ec == std::errc::result_out_of_range) return UINT32_MAX;
  if (ec != std::errc() || ptr != field.data() + field.size()) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX));
}

// Column positions of text, code and weight, from the header's "columns:"
// list when there is one.
struct Columns {
  int text = 0;
  int code = 1;
  int weight = 2;
};

}  // namespace

std::expected<RimeDict, std::string> parse_rime_dict(std::string_view text, std::string_view alphabet) {
  if (!vl_base::is_valid_utf8(text)) return std::unexpected(std::string("dictionary is not valid UTF-8"));
  // Indexed through unsigned char, because a plain char may be signed and a byte above 127 would
  // then give a negative index.
  bool in_alphabet[256] = {};
  for (char c : alphabet) in_alphabet[static_cast<unsigned char>(c)] = true;

  RimeDict dict;
  Columns columns;
  std::vector<std::string> declared_columns;
  // Without a line that begins with "---" there is no header, so rows start at the first line and
  // the default columns apply.
  bool in_header = text.starts_with("---") || text.find("\n---") != std::string_view::npos;
  bool in_columns = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (in_header) {
      if (line == "...") {
        in_header = false;
        if (!declared_columns.empty()) {
          // A declared list replaces the defaults entirely. With "code" then "text", code is 0,
          // text is 1 and weight stays −1, so each row gets weight 0.
          columns = Columns{-1, -1, -1};
          for (std::size_t i = 0; i < declared_columns.size(); ++i) {
            if (declared_columns[i] == "text") columns.text = static_cast<int>(i);
            if (declared_columns[i] == "code") columns.code = static_cast<int>(i);
            if (declared_columns[i] == "weight") columns.weight = static_cast<int>(i);
          }
          if (columns.text < 0 || columns.code < 0) {
            return std::unexpected(std::string("dictionary columns lack text or code"));
          }
        }
        continue;
      }
      std::string_view body = trim(line);
      if (in_columns && body.starts_with("- ")) {
        declared_columns.emplace_back(unquote(body.substr(2)));
        continue;
      }
      in_columns = false;
      // The keys are matched against the untrimmed line, so an indented key of the same name is
      // ignored.
      if (line.starts_with("name:")) dict.name = std::string(unquote(line.substr(5)));
      if (line.starts_with("version:")) dict.version = std::string(unquote(line.substr(8)));
      if (line.starts_with("columns:")) in_columns = true;
      continue;
    }

    // The blank test must come first, since front() on an empty line is undefined. Blank and
    // comment lines are not counted as skipped.
    if (trim(line).empty() || line.front() == '#') continue;
    std::vector<std::string_view> fields;
    std::size_t fpos = 0;
    while (true) {
      std::size_t tab = line.find('\t', fpos);
      fields.push_back(line.substr(fpos, tab == std::string_view::npos ? std::string_view::npos : tab - fpos));
      if (tab == std::string_view::npos) break;
      fpos = tab + 1;
    }
    // Gives nullopt both for an undeclared column (−1) and for a line with too few fields.
    auto field = [&](int i) -> std::optional<std::string_view> {
      if (i < 0 || static_cast<std::size_t>(i) >= fields.size()) return std::nullopt;
      return fields[static_cast<std::size_t>(i)];
    };
    auto word = field(columns.text);
    auto syllables = field(columns.code);
    if (!word || !syllables || trim(*word).empty()) {
      ++dict.skipped_malformed;
      continue;
    }
    RimeRow row;
    row.text = std::string(trim(*word));
    for (std::size_t start = 0; start < syllables->size();) {
      // Without a further space, find gives npos and min turns it into the size, which ends the
      // loop after the last syllable. Repeated spaces yield empty pieces that are passed over, so
      // "ni  hao" becomes two syllables and the code "nihao".
      const std::size_t end = std::min(syllables->find(' ', start), syllables->size());
      if (end > start) {
        row.syllables.emplace_back(syllables->substr(start, end - start));
        row.code += row.syllables.back();
      }
      start = end + 1;
    }
    if (row.code.empty()) {
      ++dict.skipped_malformed;
      continue;
    }
    if (!std::all_of(row.code.begin(), row.code.end(),
                     [&](char c) { return in_alphabet[static_cast<unsigned char>(c)]; })) {
      ++dict.skipped_code;
      continue;
    }
    auto weight = parse_weight(field(columns.weight).value_or(std::string_view()));
    if (!weight) {
      ++dict.skipped_malformed;
      continue;
    }
    row.weight = *weight;
    dict.rows.push_back(std::move(row));
  }
  if (in_header) return std::unexpected(std::string("dictionary header has no closing \"...\" line"));
  return dict;
}

std::expected<RimeDict, std::string> read_rime_dict(const std::filesystem::path& path, std::string_view alphabet) {
  auto text = vl_base::read_file(path, kMaxDictBytes);
  if (!text) return std::unexpected(text.error().message());
  return parse_rime_dict(*text, alphabet);
}

}  // namespace vl_vlx_tool
