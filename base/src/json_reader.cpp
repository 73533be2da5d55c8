/*
 * Reads JSON straight from text into values chosen by the caller, with one cursor, `i_`, moving
 * forward over the input `s_` and no tree built. The typed readers skip blanks, check the first
 * byte and hand over to the string or number scanner. The record, array and object readers step
 * through a container with has_next and call back for the values, which the callback must consume;
 * skip_value passes over those of unknown record fields. The first failure ends the read and comes
 * back as a JsonError with line, column and message.
 */
#include "velto/base/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"

namespace vl_base {

namespace {

// The position is not part of these texts: error_at appends the line and column to whichever one
// it is given.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
// Used both for a low half with no high half before it and for a high half followed by an escape
// that is not a low half.
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";

// A lone '-' passes this test; read_number then reports the missing digit.
bool starts_number(char c) { return c == '-' || (c >= '0' && c <= '9'); }

// Shortest round-trip digits, laid out as plain decimal for moderate
// magnitudes and as d.ddde<exp> otherwise.
std::string format_float(double value) {
  // The shortest form of a double needs at most 17 digits plus sign, point and exponent, so 64
  // bytes are enough. The value must be finite, because the split below relies on an 'e';
  // read_number reports overflow instead of storing an infinity.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  // to_chars writes "1e+16", but from_chars does not accept a leading '+'.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // position of the decimal point
  // For 1.5 the digits are 15 and the exponent is 0, so kk = 1 and k = -1: the point falls after
  // the first digit.
  const int k = kk - length;    // exponent of the last digit
  // 1e15 has kk = 16 and k = 15, so fifteen zeros and ".0" follow the 1. 1e16 has kk = 17 and
  // takes the exponent form.
  if (k >= 0 && kk <= 16) {
    out.append(digits);
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits.substr(0, static_cast<std::size_t>(kk)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(kk)));
  } else if (kk > -5 && kk <= 0) {
    // 0.00001 has kk = -4 and gets four zeros before its digit; 0.000001 has kk = -5 and is
    // written 1e-6.
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    out.append(std::to_string(kk - 1));
  }
  return out;
}

// A quoted text with the escapes of a debug rendering.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto scalar = vl_base::next_scalar(text, pos);
    if (!scalar) {
      out.append("\\u{fffd}");
      ++pos;
      continue;
    }
    char32_t c = *scalar;
    // The `continue` in each case goes on with the while loop, past the generic output below the
    // switch.
    switch (c) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case 0:
        out.append("\\0");
        continue;
      default:
        break;
    }
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
      char hex[16];
      auto res = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
      out.append("\\u{");
      out.append(hex, res.ptr);
      out.push_back('}');
    } else {
      vl_base::append_utf8(out, c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

// `type` tells which of u, i and f holds the value; the other two stay zero. Signed is used for
// negative integers only, so a positive one is found in u.
struct JsonReader::Number {
  enum class Type { Unsigned, Signed, Float } type = Type::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  std::string unexpected_text() const {
    switch (type) {
      case Type::Unsigned:
        return fill("integer `{}`", u);
      case Type::Signed:
        return fill("integer `{}`", i);
      case Type::Float:
        return fill("floating point `{}`", format_float(f));
    }
    return {};
  }
};

void JsonReader::skip_white_space() noexcept {
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++i_;
  }
}

// Reports the byte under the cursor, which is not consumed yet. Positions count bytes up to and
// including the offending one, hence i_ + 1; at the end of input there is no such byte and the
// index is held at the size.
std::unexpected<JsonError> JsonReader::peek_error(std::string_view message) const {
  return error_at(message, std::min(s_.size(), i_ + 1));
}

std::unexpected<JsonError> JsonReader::error_at(std::string_view message, std::size_t index) const {
  std::size_t line_start = 0;
  std::size_t line = 1;
  for (std::size_t k = 0; k < index; ++k) {
    if (s_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  JsonError e;
  e.line = line;
  e.column = index - line_start;
  e.message = fill("{} at line {} column {}", message, e.line, e.column);
  return std::unexpected(std::move(e));
}

JsonResult<void> JsonReader::expect_end() {
  skip_white_space();
  if (!at_end()) return peek_error(kTrailingCharacters);
  return {};
}

// Needs a byte under the cursor; callers test starts_number first. The sign is consumed here and
// passed on as a flag, so the digit scanner does not see it.
JsonResult<JsonReader::Number> JsonReader::read_signed_number() {
  const bool positive = peek() != '-';
  if (!positive) ++i_;
  return read_number(positive);
}

// The caller has already consumed the first letter, so `rest` is "ull" for null. What follows the
// word is not looked at: in "nullx" the x is left for the next structural check to refuse.
JsonResult<void> JsonReader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return error(kEofValue);
    char c = s_[i_++];
    if (c != expected) return error(kExpectedIdent);
  }
  return {};
}

JsonResult<std::uint32_t> JsonReader::read_hex4() {
  if (i_ + 4 > s_.size()) {
    // A cut-off escape uses up the rest of the input before failing, so the cursor is left at the
    // end.
    i_ = s_.size();
    return error(kEofString);
  }
  std::uint32_t n = 0;
  for (int k = 0; k < 4; ++k) {
    char c = s_[i_++];
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      return error(kInvalidEscape);
    }
    n = n * 16 + static_cast<std::uint32_t>(v);
  }
  return n;
}


// Called just after the opening quote.
JsonResult<std::string> JsonReader::read_string_body() {
  std::string out;
  bool non_ascii = false;
  // Start of the literal bytes not yet copied. They go out in one piece at the next escape or at
  // the closing quote.
  std::size_t run = i_;
  while (true) {
    if (at_end()) return error_at(kEofString, s_.size());
    const auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      out.append(s_.substr(run, i_ - run));
      ++i_;
      break;
    }
    if (c == '\\') {
      out.append(s_.substr(run, i_ - run));
      ++i_;
      if (at_end()) return error(kEofString);
      char e = s_[i_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto first = read_hex4();
          if (!first) return std::unexpected(first.error());
          std::uint32_t n = *first;
          if (n >= 0xDC00 && n <= 0xDFFF) return error(kLoneSurrogate);
          if (n >= 0xD800 && n <= 0xDBFF) {
            if (at_end()) return error(kEofString);
            if (s_[i_] != '\\') {
              ++i_;
              return error(kEndOfHexEscape);
            }
            ++i_;
            if (at_end()) return error(kEofString);
            if (s_[i_] != 'u') {
              ++i_;
              return error(kEndOfHexEscape);
            }
            ++i_;
            auto second = read_hex4();
            if (!second) return std::unexpected(second.error());
            if (*second < 0xDC00 || *second > 0xDFFF) return error(kLoneSurrogate);
            n = 0x10000 + ((n - 0xD800) << 10) + (*second - 0xDC00);
          }
          append_utf8(out, n);
          break;
        }
        default:
          return error(kInvalidEscape);
      }
      // Literal copying resumes after the escape; otherwise the escape's own source text would be
      // copied as well.
      run = i_;
      continue;
    }
    // Raw control bytes, line breaks included, have to be written as escapes inside a JSON string.
    if (c < 0x20) {
      ++i_;
      return error(kControlInString);
    }
    if (c >= 0x80) non_ascii = true;
    ++i_;
  }
  // Checked once over the finished text, and only if a raw byte above ASCII was seen, since the
  // escapes append complete scalars.
  if (non_ascii && !is_valid_utf8(out)) return error(kInvalidCodePoint);
  return out;
}


// Called at the first digit, after a '-' for negative numbers.
JsonResult<JsonReader::Number> JsonReader::read_number(bool positive) {
  const std::size_t digits_start = i_;
  if (at_end()) return error(kEofValue);
  char first = s_[i_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    // A leading zero must stand alone: 0 and 0.5 pass, 01 does not.
    if (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') return peek_error(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') {
      auto digit = static_cast<std::uint64_t>(s_[i_] - '0');
      // Tests whether significand * 10 + digit would pass the maximum, without computing it. At
      // 1844674407370955161 a further 5 still fits, as the limit is 18446744073709551615, while a
      // 6 sets overflow.
      if (!overflow && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + digit;
      ++i_;
    }
  } else {
    return error(kInvalidNumber);
  }
  // An integer too large for 64 bits is still accepted, as a float; its digits are parsed again
  // from the text below.
  bool is_float = overflow;
  if (!at_end() && s_[i_] == '.') {
    is_float = true;
    ++i_;
    std::size_t fraction_start = i_;
    while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    if (i_ == fraction_start) return at_end() ? peek_error(kEofValue) : peek_error(kInvalidNumber);
  }
  if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    is_float = true;
    ++i_;
    if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (at_end()) return error(kEofValue);
    char c = s_[i_++];
    if (c < '0' || c > '9') return error(kInvalidNumber);
    while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  }
  Number n;
  if (!is_float) {
    if (positive) {
      n.type = Number::Type::Unsigned;
      n.u = significand;
      return n;
    }
    // Magnitudes from 1 to 2^63 fit a negative int64. 2^63 itself has no positive counterpart in
    // that type, so it is mapped to the minimum directly instead of being cast and negated.
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      n.type = Number::Type::Signed;
      n.i = significand == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(significand);
      return n;
    }
    // -0 and negatives beyond the signed range are floats.
  }
  // The text starts after the sign, so `value` is a magnitude. The sign is put back at the end,
  // which turns -0 into a negative zero.
  std::string_view text = s_.substr(digits_start, i_ - digits_start);
  double value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars gives the same code for too large and too small, so the direction has to be worked
  // out from the text.
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow is an error; underflow reads as zero.
    std::size_t e_at = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, e_at);
    long long exponent = 0;
    if (e_at != std::string_view::npos) {
      std::string_view exp_text = text.substr(e_at + 1);
      bool negative = !exp_text.empty() && exp_text.front() == '-';
      if (!exp_text.empty() && (exp_text.front() == '+' || exp_text.front() == '-')) exp_text.remove_prefix(1);
      for (char c : exp_text) {
        // The cap keeps a long run of exponent digits from overflowing the arithmetic.
        exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
      }
      if (negative) exponent = -exponent;
    }
    // Decimal exponent of the first non-zero digit decides which way it went.
    std::size_t point = mantissa.find('.');
    if (point == std::string_view::npos) point = mantissa.size();
    std::size_t lead = mantissa.find_first_of("123456789");
    long long magnitude = exponent;
    // 1e400 has point 1 and lead 0, so the magnitude is 400 + 1 - 0 - 1 = 400: too large.
    // 0.001e-400 has point 1 and lead 4, so it is -400 - 3 = -403: too small.
    if (lead != std::string_view::npos) {
      magnitude += lead < point ? static_cast<long long>(point - lead) - 1 : -static_cast<long long>(lead - point);
    }
    // A mantissa of zeros has no leading digit and reads as zero whatever its exponent.
    // Out-of-range values lie far from 1, so comparing the magnitude with 0 is enough.
    if (lead != std::string_view::npos && magnitude >= 0) return error(kNumberOutOfRange);
    value = 0;
  }
  n.type = Number::Type::Float;
  n.f = positive ? value : -value;
  return n;
}


// Checks the same grammar as read_number, with any '-' already consumed, but computes no value:
// 1e999 is skipped without a range error.
JsonResult<void> JsonReader::skip_number() {
  if (at_end()) return error(kInvalidNumber);
  char first = s_[i_++];
  if (first == '0') {
    if (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') return peek_error(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  } else {
    return error(kInvalidNumber);
  }
  if (!at_end() && s_[i_] == '.') {
    ++i_;
    std::size_t fraction_start = i_;
    while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    if (i_ == fraction_start) return peek_error(kInvalidNumber);
  }
  if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (at_end()) return error(kInvalidNumber);
    char c = s_[i_++];
    if (c < '0' || c > '9') return error(kInvalidNumber);
    while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  }
  return {};
}


// Skips one well-formed value of any depth without recursion.
JsonResult<void> JsonReader::skip_value() {
  std::vector<char> open;  // enclosing '[' and '{'
  // Each round reads the start of one value, then closes containers and takes a comma until
  // another value is due. For [1,{"a":2}] the rounds start at the [, the 1, the { and the 2; after
  // the 2 the inner loop pops both containers and returns.
  while (true) {
    skip_white_space();
    if (at_end()) return peek_error(kEofValue);
    char c = peek();
    bool opened = false;
    switch (c) {
      case 'n':
        ++i_;
        if (auto r = read_ident("ull"); !r) return r;
        break;
      case 't':
        ++i_;
        if (auto r = read_ident("rue"); !r) return r;
        break;
      case 'f':
        ++i_;
        if (auto r = read_ident("alse"); !r) return r;
        break;
      case '-':
        ++i_;
        if (auto r = skip_number(); !r) return r;
        break;
      case '"': {
        ++i_;
        // The text is decoded and dropped, so a skipped string is still checked for bad escapes,
        // raw control bytes and invalid UTF-8.
        if (auto r = read_string_body(); !r) return std::unexpected(r.error());
        break;
      }
      case '[':
      case '{':
        ++i_;
        open.push_back(c);
        opened = true;
        break;
      default:
        if (c >= '0' && c <= '9') {
          if (auto r = skip_number(); !r) return r;
          break;
        }
        return peek_error(kExpectedValue);
    }
    // After a scalar or a closed container, close what ends here; after an
    // opened container, look at its first element.
    bool accept_comma = !opened;
    if (open.empty()) return {};
    while (true) {
      skip_white_space();
      if (at_end()) return peek_error(open.back() == '[' ? kEofList : kEofObject);
      char next = peek();
      // No comma may follow an opening bracket: [,1] leaves this loop and fails in the next round,
      // where ',' starts no value. [1,] fails there too, at the ']'.
      if (next == ',' && accept_comma) {
        ++i_;
        break;
      }
      if ((next == ']' && open.back() == '[') || (next == '}' && open.back() == '{')) {
        ++i_;
        open.pop_back();
        if (open.empty()) return {};
        // A closed container is a finished value of its parent, so a comma may follow it.
        accept_comma = true;
        continue;
      }
      if (accept_comma) return peek_error(open.back() == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
      break;
    }
    // In an object the key and colon come before the value, so both are consumed ahead of the next
    // round. This also refuses {"a":1,} because '}' is not a quote.
    if (open.back() == '{') {
      skip_white_space();
      if (at_end()) return peek_error(kEofObject);
      if (peek() != '"') return peek_error(kKeyMustBeString);
      ++i_;
      if (auto r = read_string_body(); !r) return std::unexpected(r.error());
      if (auto r = read_colon(); !r) return r;
    }
  }
}


// Words a type mismatch by reading the value that is there: 12 in place of a boolean gives
// "invalid type: integer `12`, expected a boolean". Scalars are consumed, and a malformed one
// returns its own error instead. Arrays and objects are named but not entered. Blanks must be
// skipped beforehand.
std::unexpected<JsonError> JsonReader::invalid_type(std::string_view expecting) {
  std::string found;
  // The end of input stands in as NUL, which reaches the default branch and yields "expected
  // value".
  char c = at_end() ? '\0' : peek();
  switch (c) {
    case 'n':
      ++i_;
      if (auto r = read_ident("ull"); !r) return std::unexpected(r.error());
      found = "null";
      break;
    case 't':
      ++i_;
      if (auto r = read_ident("rue"); !r) return std::unexpected(r.error());
      found = "boolean `true`";
      break;
    case 'f':
      ++i_;
      if (auto r = read_ident("alse"); !r) return std::unexpected(r.error());
      found = "boolean `false`";
      break;
    case '"': {
      ++i_;
      auto text = read_string_body();
      if (!text) return std::unexpected(text.error());
      found = "string " + debug_quoted(*text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (!starts_number(c)) return peek_error(kExpectedValue);
      auto n = read_signed_number();
      if (!n) return std::unexpected(n.error());
      found = n->unexpected_text();
    }
  }
  return error(fill("invalid type: {}, expected {}", found, expecting));
}


JsonResult<void> JsonReader::read_colon() {
  skip_white_space();
  if (at_end()) return peek_error(kEofObject);
  if (peek() != ':') return peek_error(kExpectedColon);
  ++i_;
  return {};
}


JsonResult<std::string> JsonReader::read_string() {
  skip_white_space();
  if (at_end()) return peek_error(kEofValue);
  if (peek() != '"') return invalid_type("a string");
  ++i_;
  return read_string_body();
}

JsonResult<bool> JsonReader::read_bool() {
  skip_white_space();
  if (at_end()) return peek_error(kEofValue);
  const char c = peek();
  if (c != 't' && c != 'f') return invalid_type("a boolean");
  ++i_;
  // The first letter alone picks the word; the rest must then match it in full.
  if (auto r = read_ident(c == 't' ? "rue" : "alse"); !r) return std::unexpected(std::move(r.error()));
  return c == 't';
}

// Accepts integers from 0 to `max`. With a max of 255, 300 and -1 are invalid values, while 1.0,
// 1e2 and -0 are invalid types because read_number makes them floats. An integer beyond 64 bits is
// a float too.
JsonResult<std::uint64_t> JsonReader::read_unsigned(std::uint64_t max, std::string_view expecting) {
  skip_white_space();
  if (at_end()) return peek_error(kEofValue);
  if (!starts_number(peek())) return invalid_type(expecting);
  auto n = read_signed_number();
  if (!n) return std::unexpected(std::move(n.error()));
  if (n->type == Number::Type::Float) {
    return error(fill("invalid type: {}, expected {}", n->unexpected_text(), expecting));
  }
  if (n->type == Number::Type::Signed || n->u > max) {
    return error(fill("invalid value: {}, expected {}", n->unexpected_text(), expecting));
  }
  return n->u;
}

// Moves to the next item of a container. True leaves the cursor on the item's first byte with the
// comma consumed; false leaves it on the closing bracket, which the caller must step over. `first`
// is true on the opening call alone, where no comma is expected.
JsonResult<bool> JsonReader::has_next(bool first, char close) {
  const bool list = close == ']';
  skip_white_space();
  if (at_end()) return peek_error(list ? kEofList : kEofObject);
  char next = peek();
  if (next == close) return false;
  if (!first) {
    if (next != ',') return peek_error(list ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
    ++i_;
    skip_white_space();
    if (at_end()) return peek_error(kEofValue);
    if (peek() == close) return peek_error(kTrailingComma);
  }
  return true;
}

// Runs once an array has supplied all the fields of a record, so nothing but ']' is accepted. A
// comma directly before the bracket gets its own message; further elements count as trailing
// characters.
JsonResult<void> JsonReader::end_array() {
  skip_white_space();
  if (at_end()) return peek_error(kEofList);
  if (peek() == ']') {
    ++i_;
    return {};
  }
  if (peek() == ',') {
    ++i_;
    skip_white_space();
    if (!at_end() && peek() == ']') return peek_error(kTrailingComma);
  }
  return peek_error(kTrailingCharacters);
}

// Accepts a record as an array, matched by position, or as an object, matched by name. read_field
// gets an index into shape.fields and must consume that one value; it is not called for absent
// optional fields. Each field index is a bit in a 64-bit mask, so a shape can have at most 64
// fields.
JsonResult<void> JsonReader::read_record_with(const JsonRecordShape& shape, JsonCallback<std::size_t> read_field) {
  const std::size_t count = shape.fields.size();
  skip_white_space();
  if (at_end()) return peek_error(kEofValue);
  const char c = peek();
  if (c == '[') {
    ++i_;
    for (std::size_t index = 0; index < count; ++index) {
      auto more = has_next(index == 0, ']');
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        ++i_;  // the closing bracket
        // The array may stop early if the fields left are all optional. With three fields, the
        // last one optional, [1] fails at k = 1 with "invalid length 1".
        for (std::size_t k = index; k < count; ++k) {
          if (!(shape.optional_fields >> k & 1)) {
            return error(fill("invalid length {}, expected {} with {} element{}", k, shape.expecting, count,
                              count == 1 ? "" : "s"));
          }
        }
        return {};
      }
      if (auto r = read_field(index); !r) return r;
    }
    return end_array();
  }
  if (c != '{') return invalid_type(shape.expecting);
  ++i_;
  std::uint64_t seen = 0;
  for (bool first = true;; first = false) {
    auto more = has_next(first, '}');
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (peek() != '"') return peek_error(kKeyMustBeString);
    ++i_;
    auto key = read_string_body();
    if (!key) return std::unexpected(std::move(key.error()));
    // Keys are compared after their escapes are decoded. A name that is not found gives index ==
    // count.
    const auto at = std::find(shape.fields.begin(), shape.fields.end(), *key);
    const auto index = static_cast<std::size_t>(at - shape.fields.begin());
    // Tested before the value is read, so a repeated field cannot replace the first one.
    if (index < count && (seen >> index & 1)) {
      skip_white_space();
      return error(fill("duplicate field `{}`", shape.fields[index]));
    }
    if (index == count && shape.refuse_unknown) {
      skip_white_space();
      return error(fill("unknown field `{}`, {}", *key,
                        count == 0 ? std::string("there are no fields")
                                   : "expected " + json_expected_names(shape.fields)));
    }
    if (auto r = read_colon(); !r) return r;
    if (index < count) {
      if (auto r = read_field(index); !r) return r;
      seen |= std::uint64_t{1} << index;
    } else {
      // An ignored value must still be well formed. Repeated unknown names are not detected.
      if (auto r = skip_value(); !r) return r;
    }
  }
  ++i_;  // the closing brace
  // Goes in shape order, so the first missing field in that order is the one named, wherever the
  // others stood in the input.
  for (std::size_t k = 0; k < count; ++k) {
    if (!(seen >> k & 1) && !(shape.optional_fields >> k & 1)) {
      return error(fill("missing field `{}`", shape.fields[k]));
    }
  }
  return {};
}

// read_element starts with the cursor on the element and must consume exactly that, since has_next
// looks for a comma or the bracket right after it.
JsonResult<void> JsonReader::read_array_with(JsonCallback<> read_element) {
  skip_white_space();
  if (at_end()) return peek_error(kEofValue);
  if (peek() != '[') return invalid_type("a sequence");
  ++i_;
  for (bool first = true;; first = false) {
    auto more = has_next(first, ']');
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (auto r = read_element(); !r) return r;
  }
  ++i_;
  return {};
}

// Members are handed over in input order, repeated keys included, so a caller that cares about
// duplicates has to detect them. read_member must consume the value, as the cursor is already past
// the colon.
JsonResult<void> JsonReader::read_object_with(JsonCallback<std::string&&> read_member) {
  skip_white_space();
  if (at_end()) return peek_error(kEofValue);
  if (peek() != '{') return invalid_type("a map");
  ++i_;
  for (bool first = true;; first = false) {
    auto more = has_next(first, '}');
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (peek() != '"') return peek_error(kKeyMustBeString);
    ++i_;
    auto key = read_string_body();
    if (!key) return std::unexpected(std::move(key.error()));
    if (auto r = read_colon(); !r) return r;
    if (auto r = read_member(std::move(*key)); !r) return r;
  }
  ++i_;
  return {};
}

// One name gives `a`, two give `a` or `b`, three give one of `a`, `b`, `c`. No names give an empty
// text, which is why read_record_with words that case itself.
std::string json_expected_names(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() > 2) out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.append(names.size() == 2 ? " or " : ", ");
    out.push_back('`');
    out.append(names[i]);
    out.push_back('`');
  }
  return out;
}

}  // namespace vl_base
