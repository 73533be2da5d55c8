// The Rime dictionary importer: a line-oriented reading of the header and
// the tab-separated rows.
#include "velto/table/rime_import.hpp"

#include <algorithm>
#include <optional>

#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"

namespace vl_table::import {

namespace {

using vl_base::trim_white_space;

// Stands in the report for a row whose code is absent.
constexpr std::string_view kNoCode = "<缺少编码>";

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Removes any run of the given characters from both ends, without requiring that they pair up.
std::string_view strip_ends(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// The same characters validate_alphabet accepts, so a row that passes can be covered by the
// alphabet built from the rows.
bool is_code_byte(char c) { return (c >= 'a' && c <= 'z') || c == ',' || c == '.' || c == '/' || c == ';'; }

// Exact applies to one phrase length, Open to a length and everything above it.
enum class RuleKind { Exact, Open };

// Takes the dictionary line by line and keeps the parsing state between calls, so lines must
// arrive in file order. Header lines fill columns, name, encoder and the two switches; body rows
// then use columns to find their fields and end up in rows or in report.
struct Reader {
  bool in_header = false;
  bool header_done = false;
  bool column_list_open = false;
  bool encoder_open = false;
  bool rule_list_open = false;
  // A length waiting for its formula, which normally stands on a later line.
  std::optional<std::pair<RuleKind, std::uint64_t>> pending_rule;
  // Lowercase column names in file order; the index of a name is its field index in a row. Empty
  // means the default layout of text, code, weight.
  std::vector<std::string> columns;
  std::optional<std::string> name;
  bool table_only = false;
  bool rank_by_weight = true;
  RimeEncoder encoder;
  std::vector<RankedRow> rows;
  ShapeImportReport report;

  // Lines before the first "---" are ignored, and "..." switches from header to body for good. In
  // the body, blank lines and lines starting with '#' are passed over without being counted as
  // skipped.
  void line(std::string_view raw, std::size_t number) {
    const std::string_view t = trim_white_space(raw);
    if (t == "---" && !in_header && !header_done) {
      in_header = true;
    } else if (t == "..." && in_header) {
      in_header = false;
      header_done = true;
    } else if (in_header) {
      header_line(raw, t);
    } else if (header_done && !t.empty() && !t.starts_with('#')) {
      body_row(raw, number);
    }
  }

  // Needs raw as well as the trimmed t, because indentation decides whether a line belongs to the
  // encoder section.
  void header_line(std::string_view raw, std::string_view t) {
    // Cuts a trailing comment; without a '#', find gives npos and substr keeps the whole line.
    const std::string_view c = trim_white_space(t.substr(0, t.find('#')));
    const bool indented = !raw.empty() && (raw.front() == ' ' || raw.front() == '\t');
    // Indented lines inside the encoder section end here, so nested keys cannot be mistaken for
    // top-level ones such as name or sort.
    if (indented && encoder_open) {
      if (c == "rules:") {
        rule_list_open = true;
      } else if (rule_list_open) {
        rule_line(c);
      }
      column_list_open = false;
      return;
    }
    if (!indented) {
      encoder_open = false;
      rule_list_open = false;
      // A length left without its formula must not attach to a rule of a later encoder section.
      pending_rule.reset();
      if (c == "encoder:") {
        encoder_open = true;
        column_list_open = false;
        return;
      }
    }
    if (c == "columns:") {
      column_list_open = true;
    } else if (column_list_open && c.starts_with('-')) {
      column_item(c);
    } else {
      key_line(c);
    }
  }

  void column_item(std::string_view c) {
    while (c.starts_with('-')) c.remove_prefix(1);
    std::string column(trim_white_space(c));
    for (char& ch : column) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    }
    columns.push_back(std::move(column));
  }

  // Handles one line of a rule. "- length_equal: 2" followed by "formula: AaBb" first sets
  // pending_rule to Exact 2, and the second line then moves the pair into exact_rules.
  void rule_line(std::string_view c) {
    if (c.starts_with("- ")) c.remove_prefix(2);
    const std::string_view r = trim_white_space(c);
    auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
      // A key with nothing after it counts as no match, so the callers have a nonempty rest.
      if (!r.starts_with(prefix) || r.size() == prefix.size()) return std::nullopt;
      return r.substr(prefix.size());
    };
    if (auto rest = after("length_equal:")) {
      if (auto n = parse_unsigned(trim_white_space(*rest))) pending_rule.emplace(RuleKind::Exact, *n);
    } else if (auto rest = after("length_in_range:")) {
      // Only the lower bound is read: "[4, 10]" becomes an open rule from 4, and the 10 is
      // dropped.
      std::string_view bound = trim_white_space(*rest);
      while (bound.starts_with('[')) bound.remove_prefix(1);
      bound = trim_white_space(bound.substr(0, bound.find(',')));
      if (auto n = parse_unsigned(bound)) pending_rule.emplace(RuleKind::Open, *n);
    }
    if (auto rest = after("formula:")) {
      const std::string_view formula = strip_ends(trim_white_space(*rest), "\"'");
      const bool letters = !formula.empty() && std::all_of(formula.begin(), formula.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
      });
      // A formula is kept only when it is all ASCII letters and a length came before it. Clearing
      // pending_rule stops a second formula from reusing the same length.
      if (letters && pending_rule) {
        auto& list = pending_rule->first == RuleKind::Exact ? encoder.exact_rules : encoder.open_rules;
        list.emplace_back(pending_rule->second, std::string(formula));
        pending_rule.reset();
      }
    }
  }

  // Picks out three keys and ignores the rest. The column list is closed first, so a later "-
  // item" is not taken as a column.
  void key_line(std::string_view c) {
    column_list_open = false;
    const std::size_t colon = c.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = trim_white_space(c.substr(0, colon));
    const std::string_view value = c.substr(colon + 1);
    if (key == "name") {
      name = std::string(strip_ends(strip_ends(trim_white_space(value), "\""), "'"));
    } else if (key == "velto_phrase_codes") {
      table_only = strip_ends(trim_white_space(value), "\"") == "table_only";
    } else if (key == "sort") {
      // Ranking by weight is the default; only "original", in any letter case, turns it off and
      // keeps file order.
      rank_by_weight = !iequals_ascii(trim_white_space(value), "original");
    }
  }

  // Turns one line into a RankedRow or records why it was skipped. A bad row does not stop the
  // import; import_rime_dictionary_with_report judges the total afterwards.
  void body_row(std::string_view raw, std::size_t number) {
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
      const std::size_t tab = raw.find('\t', start);
      // On the last field tab is npos, and substr clamps the huge length to the end of the line.
      fields.push_back(raw.substr(start, tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    std::size_t text_at = 0;
    std::size_t code_at = 1;
    // Without a columns list the weight is the third field. With a list that lacks weight, this
    // becomes empty and the rows get weight 0.
    std::optional<std::size_t> weight_at = 2;
    if (!columns.empty()) {
      auto position = [&](std::string_view column) -> std::optional<std::size_t> {
        auto it = std::find(columns.begin(), columns.end(), column);
        if (it == columns.end()) return std::nullopt;
        return static_cast<std::size_t>(it - columns.begin());
      };
      // A list that leaves out code or text falls back to the default position for that column.
      code_at = position("code").value_or(1);
      text_at = position("text").value_or(0);
      weight_at = position("weight");
    }
    auto field = [&](std::size_t at) -> std::optional<std::string_view> {
      if (at >= fields.size()) return std::nullopt;
      return fields[at];
    };

    std::string_view text;
    if (auto f = field(text_at)) {
      text = trim_spaces_and_tabs(*f);
      // A field made up only of spaces is kept as it is, so blanks can themselves be the text of
      // an entry.
      if (text.empty()) text = *f;
    }
    if (text.empty()) {
      const auto code_field = field(code_at);
      report.skip(number, code_field ? trim_white_space(*code_field) : kNoCode, "缺少 text 文字列");
      return;
    }
    const auto code_field = field(code_at);
    const std::string_view code = code_field ? trim_white_space(*code_field) : std::string_view();
    if (code.empty()) {
      report.skip(number, kNoCode, "缺少 code 编码列");
      return;
    }
    std::uint64_t weight = 0;
    if (weight_at) {
      if (auto f = field(*weight_at)) {
        const std::string_view w = trim_white_space(*f);
        // A percentage or an unreadable number counts as 0; it does not cost the row its place.
        if (!w.ends_with('%')) weight = parse_unsigned(w).value_or(0);
      }
    }
    // Joins the syllables, so "ni hao" becomes "nihao". The checks below must see this form, since
    // it is the one stored.
    std::string normalized = normalize_rime_code(code);
    if (!std::all_of(normalized.begin(), normalized.end(), is_code_byte)) {
      report.skip(number, normalized, "只支持小写字母、空格分隔的音节和 , . ; /");
      return;
    }
    // The same limits as write_varive_mb, applied here so that one long row is reported with its
    // line number and the rest can still be written.
    if (normalized.size() > 255) {
      report.skip(number, normalized, "编码长度超过 255");
      return;
    }
    const std::size_t units = vl_base::utf16_length(text);
    if (units < 1 || units > 127) {
      report.skip(number, normalized, "词条 UTF-16 长度必须为 1–255 字节");
      return;
    }
    rows.push_back(RankedRow{std::move(normalized), std::string(text), weight, false});
  }
};

}  // namespace

// Writes exact rules as "2=AaBb" and open ones as "4+=AaBb", each group by rising length and in
// file order for equal lengths. Lengths below 2 are left out. Exact rules come first, so the cut
// at kMaxDeclarations takes open rules away before exact ones.
std::vector<std::string> RimeEncoder::into_declarations() && {
  auto by_length = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(exact_rules.begin(), exact_rules.end(), by_length);
  std::stable_sort(open_rules.begin(), open_rules.end(), by_length);
  std::vector<std::string> declarations;
  for (const auto& [n, formula] : exact_rules) {
    if (n >= 2) declarations.push_back(std::to_string(n) + "=" + formula);
  }
  for (const auto& [n, formula] : open_rules) {
    if (n >= 2) declarations.push_back(std::to_string(n) + "+=" + formula);
  }
  if (declarations.size() > kMaxDeclarations) declarations.resize(kMaxDeclarations);
  return declarations;
}

// Drops Unicode white space and copies the rest byte for byte.
std::string normalize_rime_code(std::string_view code) {
  std::string out;
  out.reserve(code.size());
  std::size_t pos = 0;
  while (pos < code.size()) {
    const std::size_t at = pos;
    const auto c = vl_base::next_scalar(code, pos);
    // A byte that does not decode is stepped over singly and kept, so the loop advances and
    // is_code_byte can refuse the code later.
    if (!c) pos = at + 1;
    if (!c || !vl_base::is_white_space(*c)) out.append(code.substr(at, pos - at));
  }
  return out;
}

// Runs the reader over the lines, rejects input that is mostly unusable, and hands the rows to
// table_from_ranked_rows. Encoder rules go into the metadata, while the table itself gets the
// default phrase rule line.
std::expected<RimeImport, ImportError> import_rime_dictionary_with_report(std::string_view text) {
  Reader reader;
  std::size_t number = 0;
  for (const std::string_view line : split_lines(text)) reader.line(line, ++number);

  // Without the closing "..." no row was read, so this reports a broken header and not an empty
  // table.
  if (!reader.header_done) return std::unexpected(ImportError::incomplete_rime_dictionary());
  // Both counts are taken before the rows are moved out below.
  const std::uint64_t accepted = reader.rows.size();
  const std::uint64_t skipped = reader.report.skipped;
  const std::uint64_t tenfold = skipped > UINT64_MAX / 10 ? UINT64_MAX : skipped * 10;
  // Up to 100 skipped rows are tolerated whatever the size. Beyond that they may be at most a
  // tenth of the accepted ones: 101 skipped pass with 1010 accepted but fail with 1000.
  if (skipped > 100 && tenfold > std::max<std::uint64_t>(accepted, 1)) {
    return std::unexpected(ImportError::too_many_invalid_rows(accepted, skipped));
  }

  std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  // The marks are added only when some code uses them; the letters are declared regardless.
  for (char extra : {',', '.', ';', '/'}) {
    if (std::any_of(reader.rows.begin(), reader.rows.end(),
                    [&](const RankedRow& row) { return row.code.find(extra) != std::string::npos; })) {
      alphabet.push_back(extra);
    }
  }
  std::string description = "Rime 词典：" + reader.name.value_or("未命名词典");
  if (reader.table_only) description += "\n" + std::string(kTableOnlyPhraseCodesMarker);

  auto table = table_from_ranked_rows(std::move(description), std::move(reader.rows), alphabet,
                                      {std::string(kDefaultPhraseRuleLine)}, reader.rank_by_weight);
  if (!table) return std::unexpected(table.error());
  RimeImport result;
  result.metadata.phrase_rules = std::move(reader.encoder).into_declarations();
  result.table = std::move(*table);
  result.report = std::move(reader.report);
  return result;
}

}  // namespace vl_table::import
