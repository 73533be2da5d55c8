// The Bingling text-table importer.
#include "velto/table/bingling_import.hpp"

#include <algorithm>
#include <optional>

#include "velto/base/quoted.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/table/rime_import.hpp"
#include "velto/table/text_import.hpp"

namespace vl_table::import {

namespace {

using vl_base::trim_white_space;

// Turns a sectioned text table into an mb::Table plus metadata. A Reader takes the text line by
// line, and its current section decides whether a line becomes a header key or a RankedRow. Once
// the last line is read, the header is looked up by lower-case key to fill the metadata, and
// table_from_ranked_rows builds the table from the collected rows. Phrase rules travel two ways:
// numbered keys become declarations in the metadata, while the phraserule text is filtered into
// the table's own rule lines.
constexpr std::string_view kDefaultAlphabet = "abcdefghijklmnopqrstuvwxyz/";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A trailing annotation such as "[ci]" (1-8 ASCII letters in brackets) is
// not part of the text. Returns nothing when no text is left before it.
std::optional<std::string_view> without_annotation(std::string_view text) {
  if (!text.ends_with(']')) return text;
  // For "ab[ci]" the size is 6 and the bracket is at 2, so the inside is substr(3, 2) = "ci" and
  // "ab" remains.
  const std::size_t open = text.rfind('[', text.size() - 1);
  if (open == std::string_view::npos) return text;
  const std::string_view inside = text.substr(open + 1, text.size() - open - 2);
  if (inside.empty() || inside.size() > 8 || !std::all_of(inside.begin(), inside.end(), is_ascii_letter)) return text;
  const std::string_view before = text.substr(0, open);
  // A text that is nothing but an annotation, such as "[ci]", gives nothing, and row() then drops
  // the line.
  if (before.empty()) return std::nullopt;
  const std::string_view trimmed = trim_spaces_and_tabs(before);
  // White space standing alone before the annotation is itself the text, so it is returned
  // untrimmed instead of as an empty string.
  return trimmed.empty() ? before : trimmed;
}

// State carried from line to line. Lines before the first section header, or under a section with
// another name, are ignored. After `failure` is set the caller must stop, since line() itself does
// not check it.
struct Reader {
  std::string section;
  bool header_seen = false;
  bool table_seen = false;
  BinglingHeader header;
  std::vector<RankedRow> rows;
  std::optional<ImportError> failure;

  void line(std::string_view raw) {
    const std::string_view t = trim_white_space(raw);
    // Tested ahead of the section, so a table row whose code begins with "#" or ";" counts as a
    // comment too.
    if (t.starts_with('#') || t.starts_with(';')) return;
    if (t.starts_with('[') && t.ends_with(']')) {
      section = ascii_lower(t);
      header_seen = header_seen || section == "[codetableheader]";
      table_seen = table_seen || section == "[codetable]";
      return;
    }
    if (section == "[codetableheader]") {
      key_line(t);
    } else if (section == "[codetable]") {
      // The untrimmed line is passed on because a text may consist of white space, which trimming
      // here would remove.
      row(raw);
    }
  }

  void key_line(std::string_view t) {
    const std::size_t equals = t.find('=');
    if (equals == std::string_view::npos) return;
    // Keys are folded to lower case, which the later lookups rely on; values keep their case. A
    // repeated key overwrites the earlier value.
    header.insert_or_assign(ascii_lower(trim_white_space(t.substr(0, equals))),
                            std::string(trim_white_space(t.substr(equals + 1))));
  }

  // Splits a row into code, text and optional weight. Incomplete rows are dropped silently,
  // whereas a code with a foreign character fails the import. Line ends are stripped again because
  // split_lines leaves a CR on a last line that has no LF.
  void row(std::string_view raw) {
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
      const std::size_t tab = raw.find('\t', start);
      // Without a further tab, the huge count is clamped by substr, so the last field runs to the
      // end of the line.
      fields.push_back(raw.substr(start, tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    const std::string_view written_code = trim_white_space(fields[0]);
    if (written_code.empty() || fields.size() < 2) return;
    std::string_view text = trim_spaces_and_tabs(fields[1]);
    // A text made only of spaces stays as written instead of becoming empty.
    if (text.empty()) text = fields[1];
    if (text.empty()) return;
    const auto shown = without_annotation(text);
    if (!shown) return;
    text = *shown;
    // Texts beginning with "$" are left out before the code is checked, so such a row cannot fail
    // the import.
    if (trim_white_space(text).starts_with('$')) return;
    // A missing, malformed or overflowing weight counts as 0 and the row is still kept.
    const std::uint64_t weight =
        fields.size() > 2 ? parse_unsigned(trim_white_space(fields[2])).value_or(0) : std::uint64_t{0};
    std::string code = ascii_lower(written_code);
    // "AB*" becomes the code "ab" with the mark set; just one star is removed, so "ab**" fails the
    // check below.
    const bool marked = code.ends_with('*');
    if (marked) code.pop_back();
    if (!std::all_of(code.begin(), code.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '/'; })) {
      failure = ImportError::invalid_code(std::string(written_code), "只支持小写 ASCII 编码");
      return;
    }
    rows.push_back(RankedRow{std::move(code), std::string(text), weight, marked});
  }
};

const std::string* header_value(const BinglingHeader& header, const std::string& key) {
  auto it = header.find(key);
  return it == header.end() ? nullptr : &it->second;
}

// The .mb header's phrase rule lines: the pieces of the rule made of p,
// digits and ( ) * + -.
std::vector<std::string> rule_lines(const std::string* rule) {
  std::vector<std::string> lines;
  if (rule) {
    std::size_t start = 0;
    while (start <= rule->size()) {
      std::size_t slash = rule->find('/', start);
      if (slash == std::string::npos) slash = rule->size();
      const std::string_view piece = trim_white_space(std::string_view(*rule).substr(start, slash - start));
      const bool shaped = piece.starts_with('p') && std::all_of(piece.begin(), piece.end(), [](char c) {
        return c == 'p' || (c >= '0' && c <= '9') || c == '(' || c == ')' || c == '*' || c == '+' || c == '-';
      });
      // Pieces of another shape are dropped singly: "p11+p21/R11" keeps just "p11+p21". If none is
      // left, the default line is used.
      if (shaped) lines.emplace_back(piece);
      start = slash + 1;
    }
  }
  if (lines.empty()) lines.emplace_back(kDefaultPhraseRuleLine);
  return lines;
}

}  // namespace

// Accepts triples of R or W, a digit 1-9 and a digit 0-9, ignoring "+" and white space. "R11+W21"
// packs to "R11W21", 6 bytes or two triples; "R01" fails on its zero.
bool looks_like_bingling_phrase_rule(std::string_view rule) {
  std::string packed;
  for (char32_t c : vl_base::Scalars(rule)) {
    if (c != U'+' && !vl_base::is_white_space(c)) vl_base::append_utf8(packed, c);
  }
  if (packed.empty() || packed.size() % 3 != 0) return false;
  for (std::size_t i = 0; i < packed.size(); i += 3) {
    const char kind = packed[i];
    if (kind != 'R' && kind != 'r' && kind != 'W' && kind != 'w') return false;
    if (packed[i + 1] < '1' || packed[i + 1] > '9' || packed[i + 2] < '0' || packed[i + 2] > '9') return false;
  }
  return true;
}

// Reads keys such as "pa2" (exactly 2) and "pe3" (3 or more). With pa2 = "R11+R21" the result is
// "2=R11R21". Keys with a bad number or an unfitting rule are skipped without an error.
std::vector<std::string> bingling_phrase_rules(const BinglingHeader& header) {
  std::vector<std::pair<std::uint64_t, std::string>> exact;
  std::vector<std::pair<std::uint64_t, std::string>> open;
  for (const auto& [key, value] : header) {
    if (key.size() < 2 || key[0] != 'p' || static_cast<unsigned char>(key[1]) >= 0x80) continue;
    const auto n = parse_unsigned(std::string_view(key).substr(2));
    if (!n || *n < 2 || !looks_like_bingling_phrase_rule(value)) continue;
    std::string rule(trim_white_space(value));
    std::erase(rule, '+');
    if (key[1] == 'a') {
      exact.emplace_back(*n, std::move(rule));
    } else if (key[1] == 'e') {
      open.emplace_back(*n, std::move(rule));
    }
  }
  RimeEncoder declarations{std::move(exact), std::move(open)};
  return std::move(declarations).into_declarations();
}

std::expected<BinglingImport, ImportError> import_bingling_with_metadata(std::string_view text) {
  Reader reader;
  for (const std::string_view line : split_lines(text)) {
    reader.line(line);
    if (reader.failure) return std::unexpected(std::move(*reader.failure));
  }
  // Both sections must have appeared, in either order; a bad code met earlier is reported in
  // preference to this error.
  if (!reader.header_seen || !reader.table_seen) return std::unexpected(ImportError::not_bingling_table());

  // The pointers below refer into this header, so it must stay unchanged until the table is built.
  const BinglingHeader& header = reader.header;
  const std::string* name = header_value(header, "name");
  const std::string* alphabet = header_value(header, "codecharacters");
  const std::string* phrase_rule = header_value(header, "phraserule");

  BinglingImport result;
  ShapeTableMetadata& metadata = result.metadata;
  if (phrase_rule && !phrase_rule->empty()) metadata.source_phrase_rule = *phrase_rule;
  metadata.phrase_rules = bingling_phrase_rules(header);
  if (const std::string* length = header_value(header, "codelength")) {
    // An absent key leaves the length unset, but a present one must be an integer, so an empty
    // value fails the import.
    const auto n = parse_unsigned(*length);
    if (!n) {
      return std::unexpected(
          ImportError::invalid_metadata(vl_base::fill("CodeLength={} 不是整数", vl_base::quoted(*length))));
    }
    if (*n < 1 || *n > 16) {
      return std::unexpected(ImportError::invalid_metadata(vl_base::fill("CodeLength={} 超出 1 到 16", *n)));
    }
    metadata.full_code_length = *n;
  }
  if (const std::string* wild = header_value(header, "wildchar"); wild && !wild->empty()) metadata.wild_char = *wild;
  if (const std::string* prefix = header_value(header, "specialprefix"); prefix && !prefix->empty()) {
    metadata.special_prefix = *prefix;
  }

  // The default alphabet replaces only an absent key. Ranking is on: weights 10 and 5 under one
  // code, with 10 the largest, give flags 17 + 236 = 253 and 17 + 118 = 135. Scaling thus tops out
  // at 253, below the 254 of marked rows.
  auto table = table_from_ranked_rows("冰凌码表：" + (name ? *name : std::string("未命名冰凌码表")),
                                      std::move(reader.rows), alphabet ? std::string_view(*alphabet) : kDefaultAlphabet,
                                      rule_lines(phrase_rule), true);
  if (!table) return std::unexpected(table.error());
  result.table = std::move(*table);
  return result;
}

}  // namespace vl_table::import
