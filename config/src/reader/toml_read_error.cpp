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

std::string TomlReadError::display() const {
  std::string out;
  if (!position_ || !document_) {
    out.append(message_).push_back('\n');
    if (!key_path_.empty()) {
      out.append("in `");
      for (std::size_t i = 0; i < key_path_.size(); ++i) {
        if (i) out.push_back('.');
        out.append(key_path_[i]);
      }
      out.append("`\n");
    }
    return out;
  }
  const Located where = locate(*document_, position_->start);
  const std::string line_number = std::to_string(where.at.line);
  const std::string gutter(digit_count(where.at.line) + 1, ' ');

  const std::size_t span = position_->end > position_->start ? position_->end - position_->start : 0;
  const std::size_t room = where.line.size() >= where.at.column - 1 ? where.line.size() - (where.at.column - 1) : 0;
  const std::size_t carets = std::max<std::size_t>(1, std::min(span, room));

  out.append("TOML parse error at line ")
      .append(line_number)
      .append(", column ")
      .append(std::to_string(where.at.column))
      .push_back('\n');
  out.append(gutter).append("|\n");
  out.append(line_number).append(" | ").append(where.line).push_back('\n');
  out.append(gutter).append("|").append(where.at.column, ' ').append(carets, '^').push_back('\n');
  out.append(message_).push_back('\n');
  return out;
}

}  // namespace vl_config
