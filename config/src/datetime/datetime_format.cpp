/*
 * Cuts a date-time format into literal runs, brace placeholders and three kinds of malformed
 * piece. The scanner keeps no state: the caller passes a position, gets one token, and resumes at
 * that token's end. Names match by exact bytes, and the index of the match becomes the enum value,
 * so the name table and the enum must keep the same order.
 */
#include "velto/config/datetime_format.hpp"

namespace vl_config::datetime_format {

std::optional<Placeholder> placeholder_named(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kPlaceholderNames.size(); ++i) {
    if (kPlaceholderNames[i] == name) return static_cast<Placeholder>(i);
  }
  return std::nullopt;
}

// Needs pos below format.size(), as the first character is read unchecked. The token ends past
// pos, so a loop over the format finishes.
Token next_token(std::string_view format, std::size_t pos) noexcept {
  Token token;
  token.begin = pos;
  const char first = format[pos];
  if (first == '}') {
    token.kind = Token::Kind::StrayClose;
    token.text = format.substr(pos, 1);
    token.end = pos + 1;
    return token;
  }
  if (first != '{') {
    const std::size_t brace = format.find_first_of("{}", pos);
    token.end = brace == std::string_view::npos ? format.size() : brace;
    token.text = format.substr(pos, token.end - pos);
    return token;
  }
  const std::size_t close = format.find('}', pos + 1);
  if (close == std::string_view::npos) {
    token.kind = Token::Kind::Unclosed;
    token.text = format.substr(pos);
    token.end = format.size();
    return token;
  }
  token.text = format.substr(pos + 1, close - pos - 1);
  token.end = close + 1;
  if (auto placeholder = placeholder_named(token.text)) {
    token.kind = Token::Kind::Placeholder;
    token.placeholder = *placeholder;
  } else {
    token.kind = Token::Kind::UnknownName;
  }
  return token;
}

}  // namespace vl_config::datetime_format
