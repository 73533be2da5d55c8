// The error of the TOML readers, and how it is shown: its position as line
// and column with the line quoted (a long one only around the position).
#include "velto/config/toml_read_error.hpp"

#include <algorithm>

#include "velto/base/utf8.hpp"

namespace vl_config {

TomlReadError& TomlReadError::add_key(std::string_view key) {
  key_path_.insert(key_path_.begin(), std::string(key));
  return *this;
}

TomlReadError& TomlReadError::attach_document(std::string_view text) {
  document_.emplace(text);
  return *this;
}

namespace {

struct Located {
  LineColumn at;
  std::size_t line_start = 0;
  std::string_view line;  // without its line feed
};

Located locate(std::string_view text, std::size_t offset) noexcept {
  Located out;
  if (text.empty()) {
    out.at.column = 1 + offset;
    return out;
  }
  std::size_t moved = 0;
  if (offset >= text.size()) {
    moved = offset - (text.size() - 1);
    offset = text.size() - 1;
  }
  // A line feed at `offset` belongs to the line it ends.
  const std::size_t before = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  out.line_start = before == std::string_view::npos ? 0 : before + 1;
  out.at.line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + out.line_start, '\n'));
  out.at.column = 1 + vl_base::scalar_count(text.substr(out.line_start, offset - out.line_start)) + moved;
  const std::size_t line_end = text.find('\n', out.line_start);
  out.line = text.substr(out.line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                            : line_end - out.line_start);
  return out;
}

// A line is quoted whole up to this many characters; a longer one (a
// backup of millions of records may be one line) only around the position.
constexpr std::size_t kWholeLineChars = 120;
constexpr std::size_t kExcerptChars = 80;
constexpr std::string_view kCutMark = "…";

bool starts_scalar(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// What of a line is quoted, and where the position falls in it.
struct Quote {
  std::string text;
  std::size_t column = 1;  // of the position, in characters from 1
  std::size_t room = 0;    // characters quoted from the position on
};

// The line itself when it is short; else about kExcerptChars characters
// around byte `at` of it, cut between characters and marked where cut.
Quote quote_line(std::string_view line, std::size_t at, std::size_t column) {
  if (vl_base::scalar_count(line) <= kWholeLineChars) {
    // A column past the line counts its bytes as the line's own room.
    const std::size_t room = line.size() >= column - 1 ? line.size() - (column - 1) : 0;
    return Quote{std::string(line), column, room};
  }
  at = std::min(at, line.size());
  std::size_t start = at;
  std::size_t end = at;
  std::size_t taken = 0;
  // Half before the position, the rest after it, more before where the
  // line ends early.
  for (; taken < kExcerptChars / 2 && start > 0; ++taken) {
    do --start;
    while (start > 0 && !starts_scalar(line[start]));
  }
  for (; taken < kExcerptChars && end < line.size(); ++taken) {
    do ++end;
    while (end < line.size() && !starts_scalar(line[end]));
  }
  for (; taken < kExcerptChars && start > 0; ++taken) {
    do --start;
    while (start > 0 && !starts_scalar(line[start]));
  }
  Quote out;
  if (start > 0) out.text.append(kCutMark);
  out.text.append(line.substr(start, end - start));
  if (end < line.size()) out.text.append(kCutMark);
  // A position past the line's end keeps its distance from it.
  const std::size_t to_at = vl_base::scalar_count(line.substr(0, at));
  const std::size_t past_end = column - 1 > to_at ? column - 1 - to_at : 0;
  out.column = 1 + (start > 0 ? 1 : 0) + vl_base::scalar_count(line.substr(start, at - start)) + past_end;
  out.room = vl_base::scalar_count(line.substr(at, end - at));
  return out;
}

std::size_t digit_count(std::size_t n) noexcept {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

LineColumn line_column_of(std::string_view text, std::size_t offset) noexcept { return locate(text, offset).at; }

namespace {

// The form without a position: the message, then where it stood.
std::string message_and_key_path(const std::string& message, const std::vector<std::string>& key_path) {
  std::string out = message + "\n";
  if (!key_path.empty()) {
    out.append("in `");
    for (std::size_t i = 0; i < key_path.size(); ++i) {
      if (i) out.push_back('.');
      out.append(key_path[i]);
    }
    out.append("`\n");
  }
  return out;
}

}  // namespace

std::string TomlReadError::display() const {
  return document_ ? display(*document_) : message_and_key_path(message_, key_path_);
}

std::string TomlReadError::display(std::string_view document) const {
  if (!position_) return message_and_key_path(message_, key_path_);
  std::string out;
  const Located where = locate(document, position_->start);
  const std::string line_number = std::to_string(where.at.line);
  const std::string gutter(digit_count(where.at.line) + 1, ' ');

  const std::size_t span = position_->end > position_->start ? position_->end - position_->start : 0;
  const Quote quote = quote_line(where.line, position_->start - where.line_start, where.at.column);
  const std::size_t carets = std::max<std::size_t>(1, std::min(span, quote.room));

  out.append("TOML parse error at line ")
      .append(line_number)
      .append(", column ")
      .append(std::to_string(where.at.column))
      .push_back('\n');
  out.append(gutter).append("|\n");
  out.append(line_number).append(" | ").append(quote.text).push_back('\n');
  out.append(gutter).append("|").append(quote.column, ' ').append(carets, '^').push_back('\n');
  out.append(message_).push_back('\n');
  return out;
}

}  // namespace vl_config
