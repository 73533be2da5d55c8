#include "velto/user_data/operation_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"

namespace vl_user_data {

// ---------------------------------------------------------------- writing

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain_from, i - plain_from));
    plain_from = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(text.substr(plain_from));
  out.push_back('"');
}

namespace {

template <typename T>
void append_number(std::string& out, T value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_key(std::string& out, std::string_view key) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

}  // namespace

void append_operation_json(std::string& out, const UserDataOperation& operation) {
  out.append("{\"");
  out.append(operation_kind_name(operation.kind()));
  out.append("\":{");
  append_key(out, "code");
  append_json_string(out, operation.code());
  out.push_back(',');
  append_key(out, "word");
  append_json_string(out, operation.word());
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, SetCommonOverride>) {
          out.push_back(',');
          append_key(out, "common");
          out.append(op.common ? "true" : "false");
        } else if constexpr (std::is_same_v<T, RecordCandidateUse>) {
          out.push_back(',');
          append_key(out, "used_at_unix_seconds");
          append_number(out, op.used_at_unix_seconds);
        } else if constexpr (std::is_same_v<T, MergeCandidateFrequency>) {
          out.push_back(',');
          append_key(out, "count");
          append_number(out, op.count);
          out.push_back(',');
          append_key(out, "last_used_unix_seconds");
          append_number(out, op.last_used_unix_seconds);
        } else if constexpr (std::is_same_v<T, SetCandidateOrder>) {
          out.push_back(',');
          append_key(out, "position");
          append_number(out, op.position);
        }
      },
      operation.value());
  out.append("}}");
}

std::string serialize_operation(const UserDataOperation& operation) {
  std::string out;
  out.reserve(64 + operation.code().size() + operation.word().size());
  append_operation_json(out, operation);
  return out;
}

std::string UserDataOperation::serialize() const { return serialize_operation(*this); }

// ---------------------------------------------------------------- reading

namespace {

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
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";

enum class FieldType : std::uint8_t { String, Bool, U32, U64 };

struct FieldSpec {
  std::string_view name;
  FieldType type;
};

struct KindSpec {
  OperationKind kind;
  std::string_view name;
  std::array<FieldSpec, 4> fields;
  std::size_t field_count;
  std::string_view expecting;
  std::string_view length_text;
};

constexpr FieldSpec kCode{"code", FieldType::String};
constexpr FieldSpec kWord{"word", FieldType::String};
constexpr FieldSpec kNone{"", FieldType::String};

constexpr std::array<KindSpec, 8> kKinds = {{
    {OperationKind::SetCommonOverride,
     "SetCommonOverride",
     {kCode, kWord, {"common", FieldType::Bool}, kNone},
     3,
     "struct variant UserDataOperation::SetCommonOverride",
     "struct variant UserDataOperation::SetCommonOverride with 3 elements"},
    {OperationKind::SetManualPromotion,
     "SetManualPromotion",
     {kCode, kWord, kNone, kNone},
     2,
     "struct variant UserDataOperation::SetManualPromotion",
     "struct variant UserDataOperation::SetManualPromotion with 2 elements"},
    {OperationKind::SuppressCandidate,
     "SuppressCandidate",
     {kCode, kWord, kNone, kNone},
     2,
     "struct variant UserDataOperation::SuppressCandidate",
     "struct variant UserDataOperation::SuppressCandidate with 2 elements"},
    {OperationKind::AddUserEntry,
     "AddUserEntry",
     {kCode, kWord, kNone, kNone},
     2,
     "struct variant UserDataOperation::AddUserEntry",
     "struct variant UserDataOperation::AddUserEntry with 2 elements"},
    {OperationKind::RemoveUserEntry,
     "RemoveUserEntry",
     {kCode, kWord, kNone, kNone},
     2,
     "struct variant UserDataOperation::RemoveUserEntry",
     "struct variant UserDataOperation::RemoveUserEntry with 2 elements"},
    {OperationKind::RecordCandidateUse,
     "RecordCandidateUse",
     {kCode, kWord, {"used_at_unix_seconds", FieldType::U64}, kNone},
     3,
     "struct variant UserDataOperation::RecordCandidateUse",
     "struct variant UserDataOperation::RecordCandidateUse with 3 elements"},
    {OperationKind::MergeCandidateFrequency,
     "MergeCandidateFrequency",
     {kCode, kWord, {"count", FieldType::U32}, {"last_used_unix_seconds", FieldType::U64}},
     4,
     "struct variant UserDataOperation::MergeCandidateFrequency",
     "struct variant UserDataOperation::MergeCandidateFrequency with 4 elements"},
    {OperationKind::SetCandidateOrder,
     "SetCandidateOrder",
     {kCode, kWord, {"position", FieldType::U32}, kNone},
     3,
     "struct variant UserDataOperation::SetCandidateOrder",
     "struct variant UserDataOperation::SetCandidateOrder with 3 elements"},
}};

const KindSpec* find_kind(std::string_view name) {
  for (const auto& spec : kKinds) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

std::string unknown_variant_message(std::string_view name) {
  std::string out = "unknown variant `";
  out.append(name);
  out.append("`, expected one of ");
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (i) out.append(", ");
    out.push_back('`');
    out.append(kKinds[i].name);
    out.push_back('`');
  }
  return out;
}

// Shortest round-trip digits, laid out as plain decimal for moderate
// magnitudes and as d.ddde<exp> otherwise.
std::string format_float(double value) {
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
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // position of the decimal point
  const int k = kk - length;    // exponent of the last digit
  if (k >= 0 && kk <= 16) {
    out.append(digits);
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits.substr(0, static_cast<std::size_t>(kk)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(kk)));
  } else if (kk > -5 && kk <= 0) {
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

struct Number {
  enum class Type { Unsigned, Signed, Float } type = Type::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  std::string unexpected_text() const {
    switch (type) {
      case Type::Unsigned:
        return vl_base::fill("integer `{}`", u);
      case Type::Signed:
        return vl_base::fill("integer `{}`", i);
      case Type::Float:
        return vl_base::fill("floating point `{}`", format_float(f));
    }
    return {};
  }
};

struct FieldValues {
  std::string strings[2];
  bool flag = false;
  std::uint64_t numbers[2] = {0, 0};
};

using Error = OperationJsonError;

class Parser {
 public:
  Parser(std::string_view text, std::size_t pos) : s_(text), i_(pos) {}

  std::size_t pos() const { return i_; }

  std::unexpected<Error> error_at(std::string_view message, std::size_t index) const {
    std::size_t line_start = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < index; ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    Error e;
    e.line = line;
    e.column = index - line_start;
    e.message = vl_base::fill("{} at line {} column {}", message, e.line, e.column);
    return std::unexpected(std::move(e));
  }
  // Position after what has been consumed.
  std::unexpected<Error> error(std::string_view message) const { return error_at(message, i_); }
  // Position counting the next, offending, byte.
  std::unexpected<Error> peek_error(std::string_view message) const {
    return error_at(message, std::min(s_.size(), i_ + 1));
  }

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  void skip_white_space() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++i_;
    }
  }

  std::expected<UserDataOperation, Error> read_operation();
  std::expected<void, Error> expect_end() {
    skip_white_space();
    if (!at_end()) return peek_error(kTrailingCharacters);
    return {};
  }

 private:
  std::expected<const KindSpec*, Error> read_variant_name();
  std::expected<void, Error> read_colon();
  std::expected<UserDataOperation, Error> read_fields(const KindSpec& spec);
  std::expected<void, Error> read_field(const KindSpec& spec, std::size_t index, FieldValues& values);
  std::expected<std::string, Error> read_string_body();
  std::expected<std::uint32_t, Error> read_hex4();
  std::expected<void, Error> read_ident(std::string_view rest);
  std::expected<Number, Error> read_number(bool positive);
  static bool starts_number(char c) { return c == '-' || (c >= '0' && c <= '9'); }
  // At a '-' or a digit.
  std::expected<Number, Error> read_signed_number() {
    const bool positive = peek() != '-';
    if (!positive) ++i_;
    return read_number(positive);
  }
  std::expected<void, Error> skip_number();
  std::expected<void, Error> skip_value();
  // An error for a value of the wrong type; consumes a scalar value so that
  // the position falls after it.
  std::unexpected<Error> invalid_type(std::string_view expecting);

  std::string_view s_;
  std::size_t i_;
};

std::expected<void, Error> Parser::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return error(kEofValue);
    char c = s_[i_++];
    if (c != expected) return error(kExpectedIdent);
  }
  return {};
}

std::expected<std::uint32_t, Error> Parser::read_hex4() {
  if (i_ + 4 > s_.size()) {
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
std::expected<std::string, Error> Parser::read_string_body() {
  std::string out;
  bool non_ascii = false;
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
          vl_base::append_utf8(out, n);
          break;
        }
        default:
          return error(kInvalidEscape);
      }
      run = i_;
      continue;
    }
    if (c < 0x20) {
      ++i_;
      return error(kControlInString);
    }
    if (c >= 0x80) non_ascii = true;
    ++i_;
  }
  if (non_ascii && !vl_base::is_valid_utf8(out)) return error(kInvalidCodePoint);
  return out;
}

// Called at the first digit, after a '-' for negative numbers.
std::expected<Number, Error> Parser::read_number(bool positive) {
  const std::size_t digits_start = i_;
  if (at_end()) return error(kEofValue);
  char first = s_[i_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    if (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') return peek_error(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') {
      auto digit = static_cast<std::uint64_t>(s_[i_] - '0');
      if (!overflow && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + digit;
      ++i_;
    }
  } else {
    return error(kInvalidNumber);
  }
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
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      n.type = Number::Type::Signed;
      n.i = significand == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(significand);
      return n;
    }
    // -0 and negatives beyond the signed range are floats.
  }
  std::string_view text = s_.substr(digits_start, i_ - digits_start);
  double value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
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
        exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
      }
      if (negative) exponent = -exponent;
    }
    // Decimal exponent of the first non-zero digit decides which way it went.
    std::size_t point = mantissa.find('.');
    if (point == std::string_view::npos) point = mantissa.size();
    std::size_t lead = mantissa.find_first_of("123456789");
    long long magnitude = exponent;
    if (lead != std::string_view::npos) {
      magnitude += lead < point ? static_cast<long long>(point - lead) - 1 : -static_cast<long long>(lead - point);
    }
    if (lead != std::string_view::npos && magnitude >= 0) return error(kNumberOutOfRange);
    value = 0;
  }
  n.type = Number::Type::Float;
  n.f = positive ? value : -value;
  return n;
}

std::expected<void, Error> Parser::skip_number() {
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
std::expected<void, Error> Parser::skip_value() {
  std::vector<char> open;  // enclosing '[' and '{'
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
      if (next == ',' && accept_comma) {
        ++i_;
        break;
      }
      if ((next == ']' && open.back() == '[') || (next == '}' && open.back() == '{')) {
        ++i_;
        open.pop_back();
        if (open.empty()) return {};
        accept_comma = true;
        continue;
      }
      if (accept_comma) return peek_error(open.back() == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
      break;
    }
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

std::unexpected<Error> Parser::invalid_type(std::string_view expecting) {
  std::string found;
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
  return error(vl_base::fill("invalid type: {}, expected {}", found, expecting));
}

std::expected<void, Error> Parser::read_colon() {
  skip_white_space();
  if (at_end()) return peek_error(kEofObject);
  if (peek() != ':') return peek_error(kExpectedColon);
  ++i_;
  return {};
}

std::expected<void, Error> Parser::read_field(const KindSpec& spec, std::size_t index, FieldValues& values) {
  const FieldSpec& field = spec.fields[index];
  skip_white_space();
  if (at_end()) return peek_error(kEofValue);
  char c = peek();
  switch (field.type) {
    case FieldType::String: {
      if (c != '"') return invalid_type("a string");
      ++i_;
      auto text = read_string_body();
      if (!text) return std::unexpected(text.error());
      values.strings[index] = std::move(*text);
      return {};
    }
    case FieldType::Bool: {
      if (c == 't' || c == 'f') {
        ++i_;
        if (auto r = read_ident(c == 't' ? "rue" : "alse"); !r) return r;
        values.flag = c == 't';
        return {};
      }
      return invalid_type("a boolean");
    }
    case FieldType::U32:
    case FieldType::U64: {
      const bool wide = field.type == FieldType::U64;
      const std::string_view expecting = wide ? "u64" : "u32";
      if (!starts_number(c)) return invalid_type(expecting);
      auto n = read_signed_number();
      if (!n) return std::unexpected(n.error());
      if (n->type == Number::Type::Float) {
        return error(vl_base::fill("invalid type: {}, expected {}", n->unexpected_text(), expecting));
      }
      if (n->type == Number::Type::Signed || (!wide && n->u > std::numeric_limits<std::uint32_t>::max())) {
        return error(vl_base::fill("invalid value: {}, expected {}", n->unexpected_text(), expecting));
      }
      values.numbers[index - 2] = n->u;
      return {};
    }
  }
  return {};
}

std::expected<UserDataOperation, Error> build(const KindSpec& spec, FieldValues&& v) {
  std::string& code = v.strings[0];
  std::string& word = v.strings[1];
  switch (spec.kind) {
    case OperationKind::SetCommonOverride:
      return SetCommonOverride{std::move(code), std::move(word), v.flag};
    case OperationKind::SetManualPromotion:
      return SetManualPromotion{std::move(code), std::move(word)};
    case OperationKind::SuppressCandidate:
      return SuppressCandidate{std::move(code), std::move(word)};
    case OperationKind::AddUserEntry:
      return AddUserEntry{std::move(code), std::move(word)};
    case OperationKind::RemoveUserEntry:
      return RemoveUserEntry{std::move(code), std::move(word)};
    case OperationKind::RecordCandidateUse:
      return RecordCandidateUse{std::move(code), std::move(word), v.numbers[0]};
    case OperationKind::MergeCandidateFrequency:
      return MergeCandidateFrequency{std::move(code), std::move(word), static_cast<std::uint32_t>(v.numbers[0]),
                                     v.numbers[1]};
    case OperationKind::SetCandidateOrder:
      return SetCandidateOrder{std::move(code), std::move(word), static_cast<std::uint32_t>(v.numbers[0])};
  }
  return AddUserEntry{};
}

std::expected<UserDataOperation, Error> Parser::read_fields(const KindSpec& spec) {
  skip_white_space();
  if (at_end()) return peek_error(kEofValue);
  FieldValues values;
  const char c = peek();
  if (c == '[') {
    ++i_;
    for (std::size_t index = 0; index < spec.field_count; ++index) {
      skip_white_space();
      if (at_end()) return peek_error(kEofList);
      char next = peek();
      if (index > 0) {
        if (next == ',') {
          ++i_;
          skip_white_space();
          if (at_end()) return peek_error(kEofValue);
          if (peek() == ']') return peek_error(kTrailingComma);
        } else if (next != ']') {
          return peek_error(kExpectedListCommaOrEnd);
        }
      }
      if (peek() == ']') {
        ++i_;
        return error(vl_base::fill("invalid length {}, expected {}", index, spec.length_text));
      }
      if (auto r = read_field(spec, index, values); !r) return std::unexpected(r.error());
    }
    skip_white_space();
    if (at_end()) return peek_error(kEofList);
    if (peek() == ']') {
      ++i_;
      return build(spec, std::move(values));
    }
    if (peek() == ',') {
      ++i_;
      skip_white_space();
      if (!at_end() && peek() == ']') return peek_error(kTrailingComma);
    }
    return peek_error(kTrailingCharacters);
  }
  if (c == '{') {
    ++i_;
    bool seen[4] = {false, false, false, false};
    bool first = true;
    while (true) {
      skip_white_space();
      if (at_end()) return peek_error(kEofObject);
      char next = peek();
      if (next == '}') break;
      if (!first) {
        if (next != ',') return peek_error(kExpectedObjectCommaOrEnd);
        ++i_;
        skip_white_space();
        if (at_end()) return peek_error(kEofValue);
        next = peek();
        if (next == '}') return peek_error(kTrailingComma);
      }
      first = false;
      if (next != '"') return peek_error(kKeyMustBeString);
      ++i_;
      auto key = read_string_body();
      if (!key) return std::unexpected(key.error());
      std::size_t index = spec.field_count;
      for (std::size_t k = 0; k < spec.field_count; ++k) {
        if (spec.fields[k].name == *key) index = k;
      }
      if (index < spec.field_count && seen[index]) {
        skip_white_space();
        return error(vl_base::fill("duplicate field `{}`", spec.fields[index].name));
      }
      if (auto r = read_colon(); !r) return std::unexpected(r.error());
      if (index < spec.field_count) {
        if (auto r = read_field(spec, index, values); !r) return std::unexpected(r.error());
        seen[index] = true;
      } else {
        if (auto r = skip_value(); !r) return std::unexpected(r.error());
      }
    }
    ++i_;  // the closing brace
    for (std::size_t k = 0; k < spec.field_count; ++k) {
      if (!seen[k]) return error(vl_base::fill("missing field `{}`", spec.fields[k].name));
    }
    return build(spec, std::move(values));
  }
  return invalid_type(spec.expecting);
}

std::expected<const KindSpec*, Error> Parser::read_variant_name() {
  auto name = read_string_body();
  if (!name) return std::unexpected(name.error());
  const KindSpec* spec = find_kind(*name);
  if (!spec) return error(unknown_variant_message(*name));
  return spec;
}

std::expected<UserDataOperation, Error> Parser::read_operation() {
  skip_white_space();
  if (at_end()) return peek_error(kEofValue);
  const char c = peek();
  if (c == '"') {
    ++i_;
    auto spec = read_variant_name();
    if (!spec) return std::unexpected(spec.error());
    // Every kind carries fields: a bare name is never an operation.
    return error("invalid type: unit variant, expected struct variant");
  }
  if (c != '{') return peek_error(kExpectedValue);
  ++i_;
  skip_white_space();
  if (at_end()) return peek_error(kEofObject);
  if (peek() == '}') return peek_error(kExpectedValue);
  if (peek() != '"') return peek_error(kKeyMustBeString);
  ++i_;
  auto spec = read_variant_name();
  if (!spec) return std::unexpected(spec.error());
  if (auto r = read_colon(); !r) return std::unexpected(r.error());
  auto operation = read_fields(**spec);
  if (!operation) return operation;
  skip_white_space();
  if (at_end()) return error(kEofObject);
  if (peek() != '}') return error(kExpectedValue);
  ++i_;
  return operation;
}

}  // namespace

std::expected<UserDataOperation, OperationJsonError> read_operation_value(std::string_view document, std::size_t& pos) {
  Parser parser(document, pos);
  auto operation = parser.read_operation();
  if (operation) pos = parser.pos();
  return operation;
}

std::expected<UserDataOperation, OperationJsonError> deserialize_operation(std::string_view text) {
  Parser parser(text, 0);
  auto operation = parser.read_operation();
  if (!operation) return operation;
  if (auto end = parser.expect_end(); !end) return std::unexpected(end.error());
  return operation;
}

}  // namespace vl_user_data
