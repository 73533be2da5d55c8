/*
 * Reads and writes word lists as text in three layouts: tab-separated, CSV and Rime dictionaries,
 * of which Rime can only be read. For an import, detect_format picks the layout from the file name
 * or the first lines, and parse turns the lines into rows, noting refused lines with their number
 * and reason in a report. For an export, header_lines makes the text of the opening comment and
 * render writes it and the rows. The two directions share one row limit, and parse skips the
 * comment lines and CSV column titles that render writes.
 */
#include "velto/user_data/lexicon_text.hpp"

#include <array>
#include <charconv>

#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"

namespace vl_user_data::lexicon_text {

namespace {

// Views of string literals, which live as long as the program, so row_defect can return them
// without copying.
constexpr std::string_view kTooFewColumns = "列数不足，至少要有编码和词";
constexpr std::string_view kCodeTooLong = "编码过长";
constexpr std::string_view kIllegalCodeCharacter = "编码含非法字符（只允许字母、数字与 ; ' / -）";
constexpr std::string_view kWordTooLong = "词过长";
constexpr std::string_view kControlInWord = "词含控制字符";

// Counted in Unicode scalars, not bytes, for codes and words alike: 64 pass and 65 are refused.
constexpr std::size_t kMaxCharacters = 64;

// The lines of a text: split at "\n", a "\r" before it belonging to the
// break; no empty line after a final "\n".
class Lines {
 public:
  // Holds only a view, as do the lines it hands out, so the text must outlive both.
  explicit Lines(std::string_view text) : rest_(text) {}
  bool next(std::string_view& line) {
    if (rest_.empty()) return false;
    const auto end = rest_.find('\n');
    // A last line without a "\n" keeps its "\r", because no break follows it; parse strips that
    // one itself.
    if (end == std::string_view::npos) {
      line = rest_;
      rest_ = {};
    } else {
      line = rest_.substr(0, end);
      rest_.remove_prefix(end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return true;
  }

 private:
  // What has not been handed out yet. Being empty is the end signal: "a\r\n\nb" gives "a", "" and
  // "b", and then next returns false.
  std::string_view rest_;
};

// Drops white space at the end only. The trimmed view lies inside the text, so its offset plus its
// size is where the kept part ends: for "  ab " that is 2 + 2, which keeps "  ab". An empty result
// returns early, before any pointer arithmetic.
std::string_view trim_end(std::string_view text) {
  const auto trimmed = vl_base::trim_white_space(text);
  if (trimmed.empty()) return trimmed;
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

std::string_view trim_start(std::string_view text) {
  const auto trimmed = vl_base::trim_white_space(text);
  if (trimmed.empty()) return trimmed;
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// Only the text is folded to lower case, so the prefix must be given in lower case. Bytes outside
// A-Z are compared unchanged.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The fields of a CSV line, quotes resolved; nothing continues past the line.
std::vector<std::string> csv_fields(std::string_view line) {
  // Starting with one field keeps back() valid from the first byte, and each comma outside quotes
  // adds another. For example, a,"b,""c""" gives two fields: a and b,"c".
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        fields.back().push_back(c);
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        fields.back().push_back('"');
        // Steps over the second quote of the pair; otherwise it would be taken as the closing one.
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '"') {
      // A quote opens a quoted stretch anywhere in a field, so ab"c,d" is the single field abc,d.
      // If it is never closed, the stretch runs to the end of the line.
      quoted = true;
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

std::vector<std::string> tab_fields(std::string_view line) {
  std::vector<std::string> fields;
  while (true) {
    const auto tab = line.find('\t');
    // Without a tab, substr gets npos and takes the whole rest. Empty fields are kept, so two tabs
    // in a row do not shift the columns after them.
    fields.emplace_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

// An optional "+" and decimal digits within 32 bits. Anything else, and a
// count of 0 (a merged count must be positive), gives no count.
std::optional<std::uint32_t> parse_count(std::string_view text) {
  // from_chars does not accept a "+", so it is removed first: "+12" gives 12, while "+" alone is
  // left empty and gives no count.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // After the digit check, from_chars can only fail by overflow: 4294967295 is accepted and
  // 4294967296 gives no count.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

bool is_code_character(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ';' || c == '\'' ||
         c == '/' || c == '-';
}

// The first rule the row breaks, or none. Malformed UTF-8 counts as an
// illegal code character or, in a word, as a character that cannot be kept.
std::optional<std::string_view> row_defect(std::string_view code, std::string_view word) {
  if (code.empty() || word.empty()) return kTooFewColumns;
  std::size_t characters = 0;
  bool illegal = false;
  for (std::size_t pos = 0; pos < code.size();) {
    auto c = vl_base::next_scalar(code, pos);
    if (!c) {
      // Moves on after a failed decode so that the loop cannot stall, and the failure still counts
      // as one character.
      ++pos;
      illegal = true;
    } else if (!is_code_character(*c)) {
      illegal = true;
    }
    ++characters;
  }
  // Length is judged before content, which is why the loop above runs to the end instead of
  // stopping at the first illegal character. A code that breaks both rules is reported as too
  // long.
  if (characters > kMaxCharacters) return kCodeTooLong;
  if (illegal) return kIllegalCodeCharacter;
  characters = 0;
  bool control = false;
  for (std::size_t pos = 0; pos < word.size();) {
    auto c = vl_base::next_scalar(word, pos);
    if (!c) {
      ++pos;
      control = true;
    } else if (vl_base::is_control(*c)) {
      control = true;
    }
    ++characters;
  }
  if (characters > kMaxCharacters) return kWordTooLong;
  if (control) return kControlInWord;
  return std::nullopt;
}

// A missing column reads as an empty string. A short line therefore fails row_defect's first test,
// while a missing third column simply means no count.
std::string trimmed(const std::vector<std::string>& fields, std::size_t index) {
  if (index >= fields.size()) return {};
  return std::string(vl_base::trim_white_space(fields[index]));
}

}  // namespace

std::string TextImportReport::summary() const {
  if (skipped.empty()) return vl_base::fill("读到 {} 条词。", rows_read);
  std::string first;
  // Spells out at most the first three skipped lines; the total in the message still covers all of
  // them.
  for (std::size_t i = 0; i < skipped.size() && i < 3; ++i) {
    if (i) first.append("；");
    first.append(vl_base::fill("第 {} 行：{}", skipped[i].line, skipped[i].reason));
  }
  return vl_base::fill("读到 {} 条词，跳过 {} 行。{}", rows_read, skipped.size(), first);
}

std::optional<LexiconTextFormat> detect_format(std::string_view file_name, std::string_view text) {
  // A lower-case copy, because ends_with compares exact bytes. A known extension decides the
  // format and the text is not looked at.
  std::string name(file_name);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ends_with(name, ".yaml") || ends_with(name, ".yml")) return LexiconTextFormat::Rime;
  if (ends_with(name, ".csv")) return LexiconTextFormat::Csv;
  if (ends_with(name, ".txt") || ends_with(name, ".tsv")) return LexiconTextFormat::Tsv;

  Lines lines(text);
  std::string_view line;
  bool tab = false;
  bool comma = false;
  // Tabs and commas are looked for in the first 8 lines that can hold an
  // entry: an export's own 14 comment lines come before its first row.
  int content_lines = 0;
  for (int n = 0; n < 64 && lines.next(line); ++n) {
    // Tested on each of the up to 64 lines, even after the 8 content lines are used up, since a
    // Rime header can be long. One match decides at once, over tabs or commas already seen.
    if (trim_end(line) == "..." || trim_start(line).starts_with("name:")) return LexiconTextFormat::Rime;
    const std::string_view content = vl_base::trim_white_space(line);
    if (content_lines < 8 && !content.empty() && content.front() != '#') {
      ++content_lines;
      tab = tab || line.find('\t') != std::string_view::npos;
      comma = comma || line.find(',') != std::string_view::npos;
    }
  }
  // A tab outweighs a comma, so a tab-separated list whose words contain commas is still read as
  // tabs. With neither, the format stays undecided.
  if (tab) return LexiconTextFormat::Tsv;
  if (comma) return LexiconTextFormat::Csv;
  return std::nullopt;
}

std::expected<ParsedLexiconText, std::string> parse(std::string_view text, LexiconTextFormat format) {
  ParsedLexiconText out;
  Lines lines(text);
  std::string_view line;
  // Counts every line of the text, including header, blank and comment lines, so that reported
  // numbers match what a text editor shows.
  std::uint64_t number = 0;
  // In a Rime text everything up to and including the "..." line is header. If that line never
  // comes, no row is read and the import ends in the error for an empty result.
  bool in_header = format == LexiconTextFormat::Rime;
  bool header_tested = format != LexiconTextFormat::Csv;
  while (lines.next(line)) {
    ++number;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (in_header) {
      in_header = trim_end(line) != "...";
      continue;
    }
    const std::string_view content = vl_base::trim_white_space(line);
    if (content.empty() || content.front() == '#') continue;
    if (!header_tested) {
      // Set on the first content line whether or not it is a title, so at most one line is dropped
      // this way and a later row beginning with "code" is kept.
      header_tested = true;
      if (content.starts_with("编码") || starts_with_ascii_ci(content, "code")) continue;
    }
    // Splits the untrimmed line: trimming could remove a leading tab, and an empty first column
    // would then vanish and shift the word into its place.
    const auto fields = format == LexiconTextFormat::Csv ? csv_fields(line) : tab_fields(line);
    LexiconTextRow row;
    // Rime puts the word before the code and separates syllables, so "ni hao" in the second column
    // becomes the code "nihao".
    if (format == LexiconTextFormat::Rime) {
      row.word = trimmed(fields, 0);
      for (char c : trimmed(fields, 1)) {
        if (c != ' ' && c != '\'') row.code.push_back(c);
      }
    } else {
      row.code = trimmed(fields, 0);
      row.word = trimmed(fields, 1);
    }
    // An unreadable count does not refuse the row; it is kept without one.
    row.count = parse_count(trimmed(fields, 2));
    if (auto defect = row_defect(row.code, row.word)) {
      out.report.skipped.push_back({*defect, number});
      continue;
    }
    // Checked just before adding, so a list of exactly the limit passes and one more valid row
    // fails the whole import. Skipped lines do not count towards it.
    if (out.rows.size() == kMaxLexiconTextRows) return std::unexpected(std::string("词库超过 100 万条安全上限，拒绝导入"));
    out.rows.push_back(std::move(row));
  }
  if (out.rows.empty()) {
    return std::unexpected(vl_base::fill("没有读到任何词条（跳过 {} 行）。请确认文件格式与列顺序。",
                                         out.report.skipped.size()));
  }
  out.report.rows_read = out.rows.size();
  return out;
}

std::vector<std::string> header_lines(std::string_view scheme, std::string_view family, std::uint64_t count,
                                      LexiconTextFormat format) {
  // A line feed in the scheme name would end the comment and turn the rest
  // into a row the import reads back.
  std::string scheme_line = vl_base::fill("方案：{}（{}族）", scheme, family);
  // Works on bytes without harming UTF-8, whose multi-byte sequences use only bytes from 0x80 up.
  // The unsigned cast matters where char is signed: those bytes would be negative there and turn
  // into spaces.
  for (char& c : scheme_line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  // The lines carry no "#"; render adds it to each.
  return {
      "Mivora输入法 个人词库",
      "",
      std::move(scheme_line),
      vl_base::fill("条数：{}", count),
      "",
      vl_base::fill("列：{}", format == LexiconTextFormat::Csv ? "编码,词,使用次数" : "编码<TAB>词<TAB>使用次数"),
      "  编码 —— 该方案的标准编码。拼音族一律是**全拼**，不是双拼键位；",
      "         所以同一份文件在全拼和双拼之间可以直接搬。",
      "  词   —— 词条本身，不能含制表符或换行。",
      "  使用次数 —— 调频计数，**可以留空或整列不写**。缺了词照样导得进去，",
      "             只是这条不带调频记录。",
      "",
      "以 # 开头的行是注释，导入时会跳过。手工编辑请保持 UTF-8 编码。",
      "这份文件只有自造词与调频；手动词序、屏蔽项等完整状态请用 .vllex 导出。",
  };
}

std::expected<std::string, std::string> render(std::span<const LexiconTextRow> rows,
                                               std::span<const std::string> header_lines, LexiconTextFormat format) {
  if (format == LexiconTextFormat::Rime) return std::unexpected(vl_base::fill("{}不支持导出", "Rime 词库"));
  // The same limit as in parse, so an export never holds more rows than an import accepts.
  if (rows.size() > kMaxLexiconTextRows) return std::unexpected(std::string("个人词库超过 100 万条安全上限，拒绝导出"));
  std::string out;
  out.reserve(1024 + rows.size() * 24);
  for (const auto& line : header_lines) {
    out.push_back('#');
    // An empty header line becomes a bare "#" without a trailing space.
    if (!line.empty()) {
      out.push_back(' ');
      out.append(line);
    }
    out.push_back('\n');
  }
  const bool csv = format == LexiconTextFormat::Csv;
  // parse recognises this title by its first word and skips it. It looks for a title only in CSV,
  // so the tab layout gets none.
  if (csv) out.append("编码,词,使用次数\n");
  const char separator = csv ? ',' : '\t';
  for (const auto& row : rows) {
    out.append(csv ? csv_field(row.code) : row.code);
    out.push_back(separator);
    out.append(csv ? csv_field(row.word) : row.word);
    out.push_back(separator);
    // A row without a count still ends with its separator, and parse reads the empty third field
    // back as no count.
    if (row.count) out.append(std::to_string(*row.count));
    out.push_back('\n');
  }
  return out;
}

// Quotes only when a comma, quote or line break makes it necessary, and doubles inner quotes, as
// csv_fields expects: a"b becomes "a""b".
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace vl_user_data::lexicon_text
