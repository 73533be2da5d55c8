// A TOML 1.0 parser that reads a text statement by statement and builds one
// unit at a time (toml_stream.hpp). Of the document it keeps only what later
// statements are checked against: the tables with their keys and how each
// was made, the last table of each `[[list]]` until the next one, and the
// root's plain values without their contents once handed over; of a value
// past a record's fields, only the keys of its inline tables while they are
// read, for their duplicate checks. It accepts
// what the TOML library behind parse_toml_document accepts, that library's
// own limits included (at most 128 digits in a number, 64 in a fraction,
// the kind of a number judged from its first 127 characters), so that a
// text reads the same either way; the fuzz target beside it checks the two
// against each other.
#include "velto/config/toml_stream.hpp"

#include <locale.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/config/read_rules.hpp"

namespace vl_config {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// How a table was made decides what may add to it later.
enum class Made : std::uint8_t {
  Value,    // not a table
  Header,   // by its own header, as an element of `[[...]]`, or the root
  Implied,  // as a parent in a header, until a header of its own names it
  Dotted,   // as a parent in a dotted key
  Inline,   // `{ ... }`
};

// The tree is built of the readers' own values. While a table may still be
// added to, its `integer`, which no table uses, holds how it was made;
// handing a value over clears it.
using Node = TomlValue;
using NodeEntry = TomlEntry;

Made made_of(const Node& node) noexcept {
  if (node.kind == TomlKind::InlineTable) return Made::Inline;
  return node.kind == TomlKind::Table ? static_cast<Made>(node.integer) : Made::Value;
}

void set_made(Node& node, Made made) noexcept { node.integer = static_cast<std::int64_t>(made); }

Node* find(Node& table, std::string_view key) noexcept {
  for (auto& entry : table.entries) {
    if (entry.key.text == key) return &entry.value;
  }
  return nullptr;
}

Node table_node(Made made, ByteSpan position) {
  Node node;
  node.kind = TomlKind::Table;
  set_made(node, made);
  node.position = position;
  return node;
}

void clear_made(TomlValue& value) noexcept {
  if (value.kind == TomlKind::Table) value.integer = 0;
  // Only tables and arrays can hold a table.
  auto holds = [](const TomlValue& v) { return v.kind >= TomlKind::Array; };
  for (auto& element : value.elements) {
    if (holds(element)) clear_made(element);
  }
  for (auto& entry : value.entries) {
    if (holds(entry.value)) clear_made(entry.value);
  }
}

// Empties a node for the next record, keeping what its lists have room for.
void reset(Node& node) {
  node.kind = TomlKind::Table;
  node.position.reset();
  node.text.clear();
  node.integer = 0;
  node.number = 0.0;
  node.boolean = false;
  node.elements.clear();
  node.entries.clear();
}

// Moves what a node holds out to its reader; the node keeps its kind, how
// it was made and its position, which later statements are checked against.
TomlValue take(Node& node) {
  TomlValue out = std::move(node);
  node.text.clear();
  node.elements.clear();
  node.entries.clear();
  clear_made(out);
  return out;
}

// What each byte is to the parser, looked up once per byte read.
enum : std::uint8_t {
  kBareByte = 1,       // of a bare key
  kBlankByte = 2,      // space or tab
  kEndByte = 4,        // may follow a number, date or word
  kControlByte = 8,    // a control character other than tab
  kBasicPlain = 16,    // stands for itself in "..."
  kLiteralPlain = 32,  // stands for itself in '...'
  kDigitByte = 64,     // 0 to 9
};

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const bool bare =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    const bool blank = c == ' ' || c == '\t';
    const bool control = (c < 0x20 && c != '\t') || c == 0x7F;
    // Characters past ASCII never end a value: the library takes its wide
    // spaces for an end and then refuses them where it looks for a blank,
    // so either way the text fails.
    const bool end = blank || (c >= '\n' && c <= '\r') || c == ']' || c == '}' || c == ',' || c == '#';
    std::uint8_t k = 0;
    if (bare) k |= kBareByte;
    if (blank) k |= kBlankByte;
    if (end) k |= kEndByte;
    if (control) k |= kControlByte;
    if (!control && c != '"' && c != '\\') k |= kBasicPlain;
    if (!control && c != '\'') k |= kLiteralPlain;
    if (c >= '0' && c <= '9') k |= kDigitByte;
    classes[static_cast<std::size_t>(c)] = k;
  }
  return classes;
}();

bool is_a(unsigned char c, std::uint8_t kind) noexcept { return (kByteClasses[c] & kind) != 0; }
bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_bare(unsigned char c) noexcept { return is_a(c, kBareByte); }
bool is_blank(unsigned char c) noexcept { return is_a(c, kBlankByte); }
bool is_line_end(unsigned char c) noexcept { return c >= '\n' && c <= '\r'; }  // \n \v \f \r
bool is_control(unsigned char c) noexcept { return is_a(c, kControlByte); }
bool ends_value(unsigned char c) noexcept { return is_a(c, kEndByte); }

// Spaces beyond ASCII that a line-ending backslash skips in a multi-line
// string, as the library does.
bool is_wide_blank(char32_t c) noexcept {
  return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F ||
         c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

// The length of the scalar whose lead byte this is, in a text known to be
// UTF-8.
std::size_t scalar_length(unsigned char lead) noexcept {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

int digit_value(unsigned char c) noexcept {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

void append_two_digits(std::string& out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// ---- Telling a number from a date: what the library gathers from up to
// 127 characters of a value that starts with a digit or a sign.

enum : unsigned {
  kDigits = 1u << 0,
  kB = 1u << 1,
  kE = 1u << 2,
  kO = 1u << 3,
  kP = 1u << 4,
  kT = 1u << 5,
  kX = 1u << 6,
  kZ = 1u << 7,
  kColon = 1u << 8,
  kPlus = 1u << 9,
  kMinus = 1u << 10,
  kDot = 1u << 11,
  kBeginsSign = 1u << 12,
  kBeginsDigit = 1u << 13,
  kBeginsZero = 1u << 14,
  kSigns = kPlus | kMinus,
  kByDigit = kDigits | kBeginsDigit,
  kByZero = kByDigit | kBeginsZero,
};

constexpr std::size_t kScanLength = 127;

struct NumberScan {
  unsigned traits = 0;
  char chars[kScanLength + 3] = {};
  std::size_t count = 0;
  std::size_t advanced = 0;  // characters passed, underscores included
  bool hit_end = false;
  std::size_t at = 0;  // the byte reached
};

void classify(NumberScan& s, char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  if (is_digit(u)) {
    s.traits |= kDigits;
  } else if (is_letter(u)) {
    switch (c | 32) {
      case 'b':
        if (s.count == 2 && (s.traits & kBeginsZero)) s.traits |= kB;
        break;
      case 'e':
        if (s.count > 1 && !(s.traits & (kB | kO | kP | kT | kX | kZ | kColon)) &&
            (!(s.traits & kSigns) || (s.traits & kBeginsSign))) {
          s.traits |= kE;
        }
        break;
      case 'o':
        if (s.count == 2 && (s.traits & kBeginsZero)) s.traits |= kO;
        break;
      case 'p':
        if (s.traits & kX) s.traits |= kP;
        break;
      case 'x':
        if ((s.count == 2 && (s.traits & kBeginsZero)) ||
            (s.count == 3 && (s.traits & kBeginsSign) && s.chars[1] == '0')) {
          s.traits |= kX;
        }
        break;
      case 't': s.traits |= kT; break;
      case 'z': s.traits |= kZ; break;
      default: break;
    }
  } else if (c == '+') {
    s.traits |= kPlus;
  } else if (c == '-') {
    s.traits |= kMinus;
  } else if (c == '.') {
    s.traits |= kDot;
  } else if (c == ':') {
    s.traits |= kColon;
  }
}

// Takes in the character at the scan's place and the ones after it, up to
// an end of the value or the scan's length.
void scan_more(std::string_view text, NumberScan& s) noexcept {
  if (s.at >= text.size()) return;
  do {
    const auto c = static_cast<unsigned char>(text[s.at]);
    if (c != '_') {
      s.chars[s.count++] = c < 0x80 ? static_cast<char>(c) : '\x7F';
      classify(s, s.chars[s.count - 1]);
    }
    s.at += scalar_length(c);
    ++s.advanced;
    s.hit_end = s.at >= text.size();
  } while (s.advanced < kScanLength && !s.hit_end && !ends_value(static_cast<unsigned char>(text[s.at])));
}

enum class NumberKind : std::uint8_t { Decimal, Binary, Octal, Hex, Float, Time, Date, DateTime, Unknown };

NumberKind kind_of(unsigned traits) noexcept {
  switch (traits) {
    case kByZero:
    case kByDigit:
    case kBeginsSign | kDigits | kMinus:
    case kBeginsSign | kDigits | kPlus: return NumberKind::Decimal;
    case kByZero | kB: return NumberKind::Binary;
    case kByZero | kO: return NumberKind::Octal;
    case kByZero | kX: return NumberKind::Hex;
    case kByZero | kE:
    case kByZero | kE | kMinus:
    case kByZero | kE | kPlus:
    case kByZero | kDot:
    case kByZero | kDot | kE:
    case kByZero | kDot | kE | kMinus:
    case kByZero | kDot | kE | kPlus:
    case kByDigit | kE:
    case kByDigit | kE | kMinus:
    case kByDigit | kE | kPlus:
    case kByDigit | kDot:
    case kByDigit | kDot | kE:
    case kByDigit | kDot | kE | kMinus:
    case kByDigit | kDot | kE | kPlus:
    case kBeginsSign | kDigits | kE | kPlus:
    case kBeginsSign | kDigits | kDot | kPlus:
    case kBeginsSign | kDigits | kDot | kE | kPlus:
    case kBeginsSign | kDigits | kDot | kE | kSigns:
    case kBeginsSign | kDigits | kE | kMinus:
    case kBeginsSign | kDigits | kE | kSigns:
    case kBeginsSign | kDigits | kDot | kMinus:
    case kBeginsSign | kDigits | kDot | kE | kMinus: return NumberKind::Float;
    case kByZero | kColon:
    case kByZero | kColon | kDot:
    case kByDigit | kColon:
    case kByDigit | kColon | kDot: return NumberKind::Time;
    case kByZero | kMinus:
    case kByDigit | kMinus: return NumberKind::Date;
    case kByZero | kMinus | kColon | kT:
    case kByZero | kSigns | kColon | kT:
    case kByDigit | kMinus | kColon | kT:
    case kByDigit | kSigns | kColon | kT:
    case kByZero | kMinus | kColon | kDot | kT:
    case kByZero | kSigns | kColon | kDot | kT:
    case kByDigit | kMinus | kColon | kDot | kT:
    case kByDigit | kSigns | kColon | kDot | kT:
    case kByZero | kMinus | kColon | kZ | kT:
    case kByZero | kMinus | kColon | kDot | kZ | kT:
    case kByDigit | kMinus | kColon | kZ | kT:
    case kByDigit | kMinus | kColon | kDot | kZ | kT: return NumberKind::DateTime;
    default: return NumberKind::Unknown;
  }
}

// ---- The parser.

struct Budget {
  std::size_t used = 0;
  std::size_t limit = 0;
  bool record = false;
};

struct Segment {
  std::string text;
  ByteSpan span;
};

// The keys of an inline table read to be dropped, which is kept of it for
// its duplicate check alone: each key's parts, one key after another.
struct DroppedKeys {
  std::vector<std::string> parts;
  std::vector<std::size_t> ends;  // where each key's parts end in `parts`
};

// A record table being built, whose keys are checked against its list's
// fields, and where it starts.
struct OpenRecord {
  std::size_t list = kNone;
  Node* table = nullptr;
  std::size_t start = 0;
};

constexpr std::string_view kValueFault = "invalid string or value (texts need quotes): ";
constexpr std::string_view kStringFault = "invalid string: ";
constexpr std::string_view kKeyFault = "invalid key: ";
constexpr std::string_view kHeaderFault = "invalid table header: ";
constexpr std::string_view kDuplicate = "duplicate key: ";
constexpr std::string_view kAfterValueFault = "expected newline or comment after the value: ";

class StreamParser {
 public:
  StreamParser(std::string_view text, std::span<const TomlRecordList> lists, const TomlStreamLimits& limits,
               TomlStreamHandler& handler)
      : text_(text), lists_(lists), handler_(handler), list_states_(lists.size()) {
    outside_.limit = limits.items_outside_records;
    for (auto& state : list_states_) state.last = Budget{0, limits.items_per_record, true};
    record_limit_ = limits.items_per_record;
    set_made(root_, Made::Header);
    root_.position = ByteSpan{0, text.size()};
  }

  std::expected<void, TomlReadError> run() {
    if (!vl_base::is_valid_utf8(text_)) {
      std::size_t at = 0;
      while (vl_base::next_scalar(text_, at)) {
      }
      error_.emplace("invalid UTF-8 text");
      error_->place_at(ByteSpan{at, at + 1});
    } else {
      if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
      if (document()) finish();
    }
    if (error_) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  struct ListState {
    std::size_t root_index = kNone;  // the root entry under the list's name
    Budget last;                     // what the list's last `[[...]]` table has built
  };

  // ---- Faults

  bool fail(std::size_t at, std::string message) {
    TomlReadError error(std::move(message));
    const std::size_t end = at < text_.size() ? at + scalar_length(static_cast<unsigned char>(text_[at])) : at;
    error.place_at(ByteSpan{at, std::min(end, text_.size())});
    error_.emplace(std::move(error));
    return false;
  }
  bool fail(std::size_t at, std::string_view kind, std::string_view why) {
    return fail(at, std::string(kind).append(why));
  }
  bool fail_end(std::string_view kind) { return fail(text_.size(), kind, "the text ends too early"); }
  bool handled(std::expected<void, TomlReadError> done) {
    if (done) return true;
    error_.emplace(std::move(done.error()));
    return false;
  }

  // Counts one item built at `at` in the unit being built.
  bool count(std::size_t at) {
    if (++unit_->used <= unit_->limit) return true;
    return fail(at, unit_->record
                        ? vl_base::fill("too many keys and values in one record: more than {}", unit_->limit)
                        : vl_base::fill("too many keys and values outside the records: more than {}", unit_->limit));
  }

  // ---- Characters

  bool at_end() const noexcept { return pos_ >= text_.size(); }
  unsigned char byte() const noexcept { return static_cast<unsigned char>(text_[pos_]); }
  unsigned char byte_at(std::size_t at) const noexcept { return static_cast<unsigned char>(text_[at]); }

  // The place of the first byte from `from` on that is not of `kind`.
  std::size_t run_of(std::size_t from, std::uint8_t kind) const noexcept {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    while (from < size && is_a(static_cast<unsigned char>(data[from]), kind)) ++from;
    return from;
  }

  bool skip_blanks() noexcept {
    const std::size_t start = pos_;
    pos_ = run_of(pos_, kBlankByte);
    return pos_ != start;
  }

  // At \n, \r, \v or \f: one line break, or a fault.
  bool line_break() {
    if (byte() == '\n') {
      ++pos_;
      return true;
    }
    if (byte() == '\r' && pos_ + 1 < text_.size() && byte_at(pos_ + 1) == '\n') {
      pos_ += 2;
      return true;
    }
    if (byte() == '\r') return fail(pos_, "invalid line break: a carriage return must be followed by a line feed");
    return fail(pos_, "invalid line break: vertical tabs and form feeds do not end a line");
  }

  bool comment() {
    ++pos_;
    while (!at_end()) {
      const unsigned char c = byte();
      if (is_line_end(c)) return line_break();
      if (is_control(c)) return fail(pos_, "invalid comment: control characters other than tab are not allowed");
      ++pos_;
    }
    return true;
  }

  // After a value or a header: blanks, then a comment, a line break or the end.
  bool rest_of_line(std::string_view kind) {
    skip_blanks();
    if (at_end()) return true;
    if (byte() == '#') return comment();
    if (is_line_end(byte())) return line_break();
    return fail(pos_, kind, "expected a comment or the end of the line");
  }

  // ---- Strings

  bool escape(std::string& out) {
    if (at_end()) return fail_end(kStringFault);
    const unsigned char e = byte();
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case 'u':
      case 'U': {
        const int digits = e == 'u' ? 4 : 8;
        ++pos_;
        std::uint32_t value = 0;
        for (int i = 0; i < digits; ++i) {
          if (at_end()) return fail_end(kStringFault);
          const int d = digit_value(byte());
          if (d > 15) return fail(pos_, kStringFault, "expected a hexadecimal digit");
          value = value * 16 + static_cast<std::uint32_t>(d);
          ++pos_;
        }
        if (value >= 0xD800 && value <= 0xDFFF) return fail(pos_ - 1, kStringFault, "surrogates are not allowed");
        if (value > 0x10FFFF) return fail(pos_ - 1, kStringFault, "no character is above U+10FFFF");
        vl_base::append_utf8(out, static_cast<char32_t>(value));
        return true;
      }
      default: return fail(pos_, kStringFault, "unknown escape sequence");
    }
    ++pos_;
    return true;
  }

  // "..." on one line; `pos_` at the opening quote.
  bool basic_line(std::string& out) {
    ++pos_;
    while (true) {
      const std::size_t run = pos_;
      pos_ = run_of(pos_, kBasicPlain);
      out.append(text_.substr(run, pos_ - run));
      if (at_end()) return fail_end(kStringFault);
      const unsigned char c = byte();
      ++pos_;
      if (c == '"') return true;
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      return fail(pos_ - 1, kStringFault, "control characters other than tab must be escaped");
    }
  }

  // '...' on one line.
  bool literal_line(std::string& out) {
    const std::size_t start = ++pos_;
    pos_ = run_of(pos_, kLiteralPlain);
    if (at_end()) return fail_end(kStringFault);
    if (byte() != '\'') return fail(pos_, kStringFault, "control characters are not allowed in a literal string");
    out.append(text_.substr(start, pos_ - start));
    ++pos_;
    return true;
  }

  // A line break right after the opening quotes is not part of the text.
  bool after_opening_quotes() {
    pos_ += 3;
    if (!at_end() && is_line_end(byte()) && !line_break()) return false;
    if (at_end()) return fail_end(kStringFault);
    return true;
  }

  // At a quote inside a multi-line string: up to two quotes are text, three
  // end it, and up to two more before those are text too. Returns whether
  // the string ended.
  bool closing_quotes(std::string& out, char quote) {
    std::size_t n = 0;
    while (n < 5 && pos_ + n < text_.size() && text_[pos_ + n] == quote) ++n;
    pos_ += n;
    if (n < 3) {
      out.append(n, quote);
      return false;
    }
    out.append(n - 3, quote);
    return true;
  }

  bool basic_multiline(std::string& out) {
    if (!after_opening_quotes()) return false;
    bool trimming = false;  // after a line-ending backslash
    while (!at_end()) {
      const unsigned char c = byte();
      if (c == '"') {
        if (closing_quotes(out, '"')) return true;
        trimming = false;
        continue;
      }
      if (c == '\\') {
        ++pos_;
        if (at_end()) return fail_end(kStringFault);
        trimming = false;
        const unsigned char e = byte();
        if (e == ' ' || e == '\t' || e == '\n' || e == '\r') {
          skip_blanks();
          if (at_end() || !is_line_end(byte())) {
            return fail(pos_, kStringFault, "a line-ending backslash must be the last thing on its line");
          }
          if (!line_break()) return false;
          trimming = true;
          continue;
        }
        if (!escape(out)) return false;
        continue;
      }
      if (is_line_end(c)) {
        if (!line_break()) return false;
        if (!trimming) out.push_back('\n');
        continue;
      }
      if (is_control(c)) return fail(pos_, kStringFault, "control characters other than tab must be escaped");
      const std::size_t length = scalar_length(c);
      if (trimming) {
        std::size_t at = pos_;
        const auto scalar = vl_base::next_scalar(text_, at);
        if (is_blank(c) || (scalar && is_wide_blank(*scalar))) {
          pos_ += length;
          continue;
        }
        trimming = false;
      }
      out.append(text_.substr(pos_, length));
      pos_ += length;
    }
    return fail_end(kStringFault);
  }

  bool literal_multiline(std::string& out) {
    if (!after_opening_quotes()) return false;
    while (!at_end()) {
      const unsigned char c = byte();
      if (c == '\'') {
        if (closing_quotes(out, '\'')) return true;
        continue;
      }
      if (is_line_end(c)) {
        if (!line_break()) return false;
        out.push_back('\n');
        continue;
      }
      if (is_control(c)) return fail(pos_, kStringFault, "control characters are not allowed in a literal string");
      out.push_back(static_cast<char>(c));
      ++pos_;
    }
    return fail_end(kStringFault);
  }

  // A string of any kind; in a key, only one on one line.
  bool quoted(std::string& out, bool in_key) {
    const char quote = text_[pos_];
    if (pos_ + 2 < text_.size() && text_[pos_ + 1] == quote && text_[pos_ + 2] == quote) {
      if (in_key) return fail(pos_, kKeyFault, "multi-line strings are not allowed in keys");
      return quote == '"' ? basic_multiline(out) : literal_multiline(out);
    }
    return quote == '"' ? basic_line(out) : literal_line(out);
  }

  // ---- Keys

  bool key_part(Segment& part) {
    part.text.clear();
    const std::size_t start = pos_;
    const unsigned char c = byte();
    if (is_bare(c)) {
      pos_ = run_of(pos_, kBareByte);
      part.text.assign(text_.substr(start, pos_ - start));
    } else if (c == '"' || c == '\'') {
      if (!quoted(part.text, true)) return false;
    } else {
      return fail(start, kKeyFault, "expected a bare key or a quoted one");
    }
    part.span = ByteSpan{start, pos_};
    return true;
  }

  // A key, dotted or not, into segments_, each part counted; a header's
  // parts go to the unit its first part decides. The part that names a key
  // of a record (the first, of `record`; a header's second, of its list's
  // last table) must be one of the record's fields. Leaves `pos_` past the
  // blanks after the key.
  bool key(bool header = false, bool array_header = false, OpenRecord record = {}) {
    segments_.clear();
    std::size_t record_part = 0;
    while (true) {
      Segment& part = segments_.emplace_back();
      if (!key_part(part)) return false;
      skip_blanks();
      const bool more = !at_end() && byte() == '.';
      const std::size_t index = segments_.size() - 1;
      if (header && index == 0) {
        unit_ = header_unit(part.text, more, array_header);
        record = more ? last_record(part.text) : OpenRecord{};
        record_part = 1;
      }
      // Nothing of a key that is no field is counted: a header's first part
      // waits for the key it leads to.
      if (record.table && index == record_part) {
        if (!is_field(record.list, part.text)) return not_a_field(record, part);
        if (index == 1 && !count(segments_[0].span.start)) return false;
      }
      // A key of a dropped table counts as the tree it adds to
      // (add_dropped_key).
      const bool waits = (record.table && index < record_part) || dropping_;
      if (!waits && !count(part.span.start)) return false;
      if (!more) return true;
      ++pos_;
      skip_blanks();
      if (at_end()) return fail_end(kKeyFault);
    }
  }

  // After a key: "=", then the start of a value.
  bool equals() {
    if (at_end()) return fail_end(kKeyFault);
    if (byte() != '=') return fail(pos_, kKeyFault, "expected '=' after the key");
    ++pos_;
    skip_blanks();
    if (at_end()) return fail_end(kValueFault);
    if (ends_value(byte())) return fail(pos_, kValueFault, "expected a value");
    return true;
  }

  std::size_t list_index(std::string_view name) const noexcept {
    for (std::size_t i = 0; i < lists_.size(); ++i) {
      if (lists_[i].name == name) return i;
    }
    return kNone;
  }

  bool is_field(std::size_t list, std::string_view name) const noexcept {
    const auto fields = lists_[list].fields;
    return fields.empty() || std::find(fields.begin(), fields.end(), name) != fields.end();
  }

  // The last `[[...]]` table of the record list named `first`, to which a
  // header naming more parts adds.
  OpenRecord last_record(std::string_view first) {
    const std::size_t list = list_index(first);
    if (list == kNone) return {};
    const std::size_t at = list_states_[list].root_index;
    if (at == kNone || root_.entries[at].value.kind != TomlKind::ArrayOfTables) return {};
    Node& last = root_.entries[at].value.elements.back();
    return {list, &last, last.position->start};
  }

  // A key of a record that is none of its fields: nothing after it can
  // mend the record, so it goes to its reader as read so far, that key last
  // (its value unread), and the text is refused there, by the reader's
  // first fault in the record or as an unknown field.
  bool not_a_field(const OpenRecord& record, Segment& part) {
    NodeEntry& entry = record.table->entries.emplace_back();
    entry.key.text = part.text;
    entry.key.position = part.span;
    // An inline table has its place once it is closed: this one, up to the key.
    if (!record.table->position) record.table->position = ByteSpan{record.start, part.span.end};
    if (!hand_over(record.list, *record.table)) return false;
    TomlReadError error = unknown_field(part.text, lists_[record.list].fields);
    error.place_at(part.span);
    error.add_key(lists_[record.list].name);
    error_.emplace(std::move(error));
    return false;
  }

  // The root looks its record lists up by their index: a text may hold a
  // million headers naming them.
  Node* find_in(Node& table, std::string_view key) {
    if (&table == &root_) {
      const std::size_t list = list_index(key);
      if (list != kNone) {
        const std::size_t at = list_states_[list].root_index;
        return at == kNone ? nullptr : &root_.entries[at].value;
      }
    }
    return find(table, key);
  }

  NodeEntry& append(Node& table, Segment& part, Node value) {
    if (&table == &root_) {
      const std::size_t list = list_index(part.text);
      if (list != kNone) list_states_[list].root_index = root_.entries.size();
    }
    if (table.entries.capacity() == 0) table.entries.reserve(4);
    NodeEntry& entry = table.entries.emplace_back();
    entry.key.text = std::move(part.text);
    entry.key.position = part.span;
    entry.value = std::move(value);
    return entry;
  }

  // The entry of the key in segments_ under `table`: its dotted parents
  // made or found, the key itself new.
  bool insert_key(Node& table, NodeEntry*& out) {
    Node* t = &table;
    for (std::size_t i = 0; i + 1 < segments_.size(); ++i) {
      Segment& part = segments_[i];
      if (Node* found = find_in(*t, part.text)) {
        const bool is_table = found->kind == TomlKind::Table || found->kind == TomlKind::InlineTable;
        if (!is_table || (made_of(*found) != Made::Dotted && made_of(*found) != Made::Implied)) {
          return fail(part.span.start, kDuplicate, "a dotted key cannot add to a value or table defined before");
        }
        t = found;
        continue;
      }
      if (!count(part.span.start)) return false;
      t = &append(*t, part, table_node(Made::Dotted, part.span)).value;
    }
    Segment& last = segments_.back();
    if (find_in(*t, last.text)) return fail(pos_, kDuplicate, "this key is defined already");
    out = &append(*t, last, Node{});
    return true;
  }

  // The key in segments_ added to the keys of an inline table being dropped,
  // refused as insert_key refuses: it clashes with a key before it when the
  // parts of either begin with all of the other's. What it adds is counted:
  // the tables its dotted parts make that no key before it shares, and
  // itself. So each table and key counts once, however often its name is
  // written, and the parts kept for the checks stay within the bound's
  // square.
  bool add_dropped_key(DroppedKeys& keys) {
    const std::size_t n = segments_.size();
    std::size_t shared = 0;
    std::size_t begin = 0;
    for (const std::size_t end : keys.ends) {
      const std::size_t m = end - begin;
      std::size_t common = 0;
      while (common < n && common < m && keys.parts[begin + common] == segments_[common].text) ++common;
      if (common == m && m < n) {
        return fail(segments_[m - 1].span.start, kDuplicate, "a dotted key cannot add to a value or table defined before");
      }
      if (common == n) return fail(pos_, kDuplicate, "this key is defined already");
      shared = std::max(shared, common);
      begin = end;
    }
    for (std::size_t i = shared; i + 1 < n; ++i) {
      if (!count(segments_[i].span.start)) return false;
    }
    if (!count(segments_.back().span.start)) return false;
    for (Segment& part : segments_) keys.parts.push_back(std::move(part.text));
    keys.ends.push_back(keys.parts.size());
    return true;
  }

  // ---- Values

  // A value into `out`; the value of a record of list `record_list` is
  // built of its fields alone. While `dropping_`, the value is read and
  // then emptied: only the keys of its inline tables are built while it is
  // read (a key given twice is a fault), and counted until it is dropped.
  bool value(Node& out, std::size_t depth, std::size_t record_list = kNone) {
    const std::size_t start = pos_;
    if (depth > kMaxTomlNesting) {
      return fail(start, vl_base::fill("TOML text nested more than {} levels deep", kMaxTomlNesting));
    }
    const std::size_t used = unit_->used;
    if (!dropping_ && !count(start)) return false;
    bool done = false;
    switch (byte()) {
      case '[': done = array(out, depth, record_list); break;
      case '{': done = inline_table(out, depth, record_list); break;
      case '"':
      case '\'':
        out.kind = TomlKind::String;
        done = quoted(out.text, false);
        break;
      case 't':
      case 'f':
        out.kind = TomlKind::Boolean;
        out.boolean = byte() == 't';
        done = word(out.boolean ? "true" : "false");
        break;
      case 'i':
      case 'n': done = inf_or_nan(out); break;
      default:
        if (is_digit(byte()) || byte() == '+' || byte() == '-') {
          done = number_or_date(out);
        } else {
          done = fail(start, kValueFault, "could not tell the kind of value");
        }
    }
    if (!done) return false;
    if (dropping_) {
      // Its kind stays: an inline table holding it is checked against it.
      out.text.clear();
      out.elements.clear();
      out.entries.clear();
      unit_->used = used;
      return true;
    }
    out.position = ByteSpan{start, pos_};
    return true;
  }

  // Reads a value at `depth` and keeps nothing of it. Its node is one per
  // depth, kept for the next: what its lists have room for stays, so a
  // million records' dropped tables cost no allocation each. What a value
  // past a record's fields builds while it is read (the keys of its inline
  // tables) is bounded as a record is, on its own: none of it stays in the
  // record.
  bool drop(std::size_t depth) {
    if (dropped_.empty()) dropped_.resize(kMaxTomlNesting + 1);
    const bool was = std::exchange(dropping_, true);
    Budget own{0, unit_->limit, unit_->record};
    Budget* const around = std::exchange(unit_, was ? unit_ : &own);
    const bool read = value(dropped_[depth - 1], depth);
    unit_ = around;
    dropping_ = was;
    return read;
  }

  bool word(std::string_view expected) {
    if (text_.substr(pos_, expected.size()) != expected) return fail(pos_, kValueFault, "unknown word");
    pos_ += expected.size();
    if (!at_end() && !ends_value(byte())) return fail(pos_, kValueFault, "expected the end of the value");
    return true;
  }

  bool inf_or_nan(Node& out) {
    std::size_t p = pos_;
    bool negative = false;
    if (byte_at(p) == '+' || byte_at(p) == '-') {
      negative = byte_at(p) == '-';
      if (++p >= text_.size()) return fail_end(kValueFault);
    }
    const bool inf = byte_at(p) == 'i' || byte_at(p) == 'I';
    if (text_.substr(p, 3) != (inf ? "inf" : "nan")) return fail(p, kValueFault, "expected inf or nan");
    p += 3;
    if (p < text_.size() && !ends_value(byte_at(p))) return fail(p, kValueFault, "expected the end of the value");
    out.kind = TomlKind::Float;
    out.number = inf ? (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity())
                     : std::numeric_limits<double>::quiet_NaN();
    pos_ = p;
    return true;
  }

  bool number_or_date(Node& out) {
    const std::size_t start = pos_;
    const unsigned char first = byte();
    // Most numbers are a few digits and an end: read at once what the
    // scan below would take for a decimal integer.
    const std::size_t digits_end = run_of(start, kDigitByte);
    const std::size_t digits = digits_end - start;
    if (digits > 0 && digits <= 18 && (digits == 1 || first != '0') &&
        (digits_end == text_.size() || ends_value(byte_at(digits_end)))) {
      std::int64_t value = 0;
      for (std::size_t i = start; i < digits_end; ++i) value = value * 10 + (byte_at(i) - '0');
      out.kind = TomlKind::Integer;
      out.integer = value;
      pos_ = digits_end;
      return true;
    }
    NumberScan s;
    s.at = start;
    s.traits = is_digit(first) ? (kBeginsDigit | (first == '0' ? kBeginsZero : 0u)) : kBeginsSign;
    scan_more(text_, s);
    // A date followed by a space may be a date and a time.
    if (s.count == 10 && (s.traits | kBeginsZero) == (kByZero | kMinus) && s.chars[4] == '-' && s.chars[7] == '-' &&
        !s.hit_end && text_[s.at] == ' ') {
      const NumberScan before = s;
      s.chars[s.count++] = ' ';
      s.traits |= kT;
      ++s.at;
      ++s.advanced;
      if (s.at >= text_.size() || !is_digit(byte_at(s.at))) {
        s = before;
      } else {
        s.chars[s.count++] = text_[s.at];
        ++s.at;
        ++s.advanced;
        scan_more(text_, s);
        if (s.count == 12) s = before;
      }
    }
    if (s.count == 1) {
      if (!(s.traits & kBeginsDigit)) return fail(start, kValueFault, "could not tell the kind of value");
      out.kind = TomlKind::Integer;
      out.integer = first - '0';
      pos_ = start + 1;
      return true;
    }
    const unsigned t = s.traits;
    if (t & kP) return fail(start, kValueFault, "hexadecimal floating-point values are not supported");
    if (t & kX) return integer(out, 16);
    if (t & kO) return integer(out, 8);
    if (t & kB) return integer(out, 2);
    if ((t & kE) || ((t & kBeginsDigit) && s.chars[1] == '.')) return floating(out);
    if (t & kBeginsSign) {
      if (s.count == 2 && (t & kDigits)) {
        out.kind = TomlKind::Integer;
        out.integer = (s.chars[1] - '0') * (first == '-' ? -1 : 1);
        pos_ = start + 2;
        return true;
      }
      if (is_digit(static_cast<unsigned char>(s.chars[1])) && s.chars[2] == '.') return floating(out);
      const char c = s.chars[1];
      if (c == 'i' || c == 'n' || c == 'I' || c == 'N') return inf_or_nan(out);
    }
    switch (kind_of(t)) {
      case NumberKind::Decimal:
        if (!s.hit_end && s.advanced > kScanLength - 1) return fail(start, kValueFault, "the number is too long");
        return integer(out, 10);
      case NumberKind::Binary: return integer(out, 2);
      case NumberKind::Octal: return integer(out, 8);
      case NumberKind::Hex: return integer(out, 16);
      case NumberKind::Float: return floating(out);
      case NumberKind::Time: return time_value(out);
      case NumberKind::Date: return date_value(out);
      case NumberKind::DateTime: return date_time_value(out);
      case NumberKind::Unknown: break;
    }
    return fail(start, kValueFault, "could not tell the kind of value");
  }

  bool integer(Node& out, int base) {
    std::size_t p = pos_;
    const std::size_t n = text_.size();
    auto is_base_digit = [base](unsigned char c) { return digit_value(c) < base; };
    bool negative = false;
    if (base == 10) {
      if (byte_at(p) == '+' || byte_at(p) == '-') {
        negative = byte_at(p) == '-';
        if (++p >= n) return fail_end(kValueFault);
      }
      if (!is_digit(byte_at(p))) return fail(p, kValueFault, "expected a digit");
    } else {
      if (byte_at(p) != '0') return fail(p, kValueFault, "expected '0'");
      if (++p >= n) return fail_end(kValueFault);
      if (byte_at(p) != (base == 16 ? 'x' : base == 8 ? 'o' : 'b')) return fail(p, kValueFault, "unknown prefix");
      if (++p >= n) return fail_end(kValueFault);
      if (!is_base_digit(byte_at(p))) return fail(p, kValueFault, "expected a digit");
    }
    char digits[128];
    std::size_t length = 0;
    unsigned char prev = 0;
    while (p < n && !ends_value(byte_at(p))) {
      const unsigned char c = byte_at(p);
      if (c == '_') {
        if (!prev || !is_base_digit(prev)) return fail(p, kValueFault, "underscores may only follow digits");
        prev = c;
        if (++p >= n) return fail_end(kValueFault);
        continue;
      }
      if (!is_base_digit(c)) return fail(p, kValueFault, "expected a digit");
      if (length == sizeof digits) return fail(p, kValueFault, "too many digits");
      digits[length++] = static_cast<char>(c);
      prev = c;
      ++p;
    }
    if (prev == '_') return fail(p, kValueFault, "underscores must be followed by digits");
    std::int64_t value = 0;
    if (length == 1) {
      value = digit_value(static_cast<unsigned char>(digits[0])) * (negative ? -1 : 1);
    } else {
      const char* msd = digits;
      const char* end = digits + length;
      if (base != 10) {
        while (msd < end && *msd == '0') ++msd;
      } else if (digits[0] == '0') {
        return fail(pos_, kValueFault, "leading zeros are not allowed");
      }
      const std::size_t max_digits = base == 2 ? 63 : base == 8 ? 21 : base == 10 ? 19 : 16;
      if (static_cast<std::size_t>(end - msd) > max_digits) return fail(pos_, kValueFault, "the number is too large");
      std::uint64_t result = 0;
      for (const char* d = msd; d < end; ++d) {
        result = result * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit_value(*d));
      }
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      if (result > kMax + (negative ? 1u : 0u)) return fail(pos_, kValueFault, "the number is too large");
      if (negative && result == kMax + 1u) {
        value = std::numeric_limits<std::int64_t>::min();
      } else {
        value = static_cast<std::int64_t>(result) * (negative ? -1 : 1);
      }
    }
    out.kind = TomlKind::Integer;
    out.integer = value;
    pos_ = p;
    return true;
  }

  bool floating(Node& out) {
    std::size_t p = pos_;
    const std::size_t n = text_.size();
    double sign = 1.0;
    if (byte_at(p) == '+' || byte_at(p) == '-') {
      sign = byte_at(p) == '-' ? -1.0 : 1.0;
      if (++p >= n) return fail_end(kValueFault);
    }
    char chars[129];  // 128 and a NUL
    std::size_t length = 0;
    unsigned char prev = 0;
    bool seen_point = false;
    bool seen_exponent = false;
    unsigned char first_digit = 0;
    std::size_t integer_digits = 0;  // before the point or exponent
    std::size_t exponent_at = 0;     // in `chars`, past the exponent's letter
    auto bad = [&](std::string_view why) { return fail(p, kValueFault, why); };
    while (p < n && !ends_value(byte_at(p))) {
      const unsigned char c = byte_at(p);
      if (c == '_') {
        if (!prev || !is_digit(prev)) return bad("underscores may only follow digits");
        prev = c;
        if (++p >= n) return fail_end(kValueFault);
        continue;
      }
      if (prev == '_' && !is_digit(c)) return bad("underscores must be followed by digits");
      if (length == sizeof chars - 1) return bad("the number is too long");
      if (c == '.') {
        if (!first_digit || seen_exponent || seen_point) return bad("misplaced '.'");
        seen_point = true;
      } else if (c == 'e' || c == 'E') {
        if ((prev && !is_digit(prev)) || seen_exponent) return bad("misplaced exponent");
        seen_point = true;
        seen_exponent = true;
        exponent_at = length + 1;
      } else if (c == '+' || c == '-') {
        if (!seen_exponent || (prev != 'e' && prev != 'E')) return bad("misplaced sign");
      } else if (is_digit(c)) {
        if (!seen_point) {
          ++integer_digits;
          if (!first_digit) {
            first_digit = c;
          } else if (first_digit == '0') {
            return bad("leading zeros are not allowed");
          }
        }
      } else {
        return bad("expected a digit");
      }
      chars[length++] = static_cast<char>(c);
      prev = c;
      ++p;
    }
    if (prev == '_' || prev == 'e' || prev == 'E' || prev == '+' || prev == '-' || prev == '.') {
      if (p >= n) return fail_end(kValueFault);
      return bad("expected a digit");
    }
    // A value read to be dropped needs only the library's verdict: with a
    // digit first, and fewer than 300 digits before the point (at most 128
    // characters) and an exponent too small to reach 10^300, it converts
    // whole and finitely.
    if (dropping_ && first_digit != 0) {
      std::size_t exponent = 0;
      if (seen_exponent && chars[exponent_at] != '-') {
        for (std::size_t i = exponent_at; i < length && exponent < 300; ++i) {
          if (chars[i] != '+') exponent = exponent * 10 + static_cast<std::size_t>(chars[i] - '0');
        }
      }
      if (integer_digits + exponent < 300) {
        out.kind = TomlKind::Float;
        pos_ = p;
        return true;
      }
    }
    // As the library reads it: rounded to the nearest double, too small a
    // number to zero, too large a one or one without digits before its
    // exponent refused.
    chars[length] = '\0';
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    char* end = nullptr;
    const double value = strtod_l(chars, &end, c_locale);
    if (end != chars + length || std::isinf(value)) {
      return fail(pos_, kValueFault, "the number cannot be held as a 64-bit float");
    }
    out.kind = TomlKind::Float;
    out.number = value * sign;
    pos_ = p;
    return true;
  }

  bool digits(std::size_t& p, std::size_t count, unsigned& value) {
    value = 0;
    for (std::size_t i = 0; i < count; ++i, ++p) {
      if (p >= text_.size()) return fail_end(kValueFault);
      if (!is_digit(byte_at(p))) return fail(p, kValueFault, "expected a digit of a date or time");
      value = value * 10 + (byte_at(p) - '0');
    }
    return true;
  }

  // `c` at `p`, then something more.
  bool expect(std::size_t& p, char c) {
    if (p >= text_.size()) return fail_end(kValueFault);
    if (text_[p] != c) return fail(p, kValueFault, "malformed date or time");
    if (++p >= text_.size()) return fail_end(kValueFault);
    return true;
  }

  bool date(std::size_t& p, std::string& text) {
    unsigned year = 0, month = 0, day = 0;
    if (!digits(p, 4, year) || !expect(p, '-') || !digits(p, 2, month)) return false;
    if (month == 0 || month > 12) return fail(p - 1, kValueFault, "no such month");
    if (!expect(p, '-') || !digits(p, 2, day)) return false;
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const unsigned days = month == 2                                                ? (leap ? 29u : 28u)
                          : (month == 4 || month == 6 || month == 9 || month == 11) ? 30u
                                                                                    : 31u;
    if (day == 0 || day > days) return fail(p - 1, kValueFault, "no such day");
    append_two_digits(text, year / 100);
    append_two_digits(text, year % 100);
    text.push_back('-');
    append_two_digits(text, month);
    text.push_back('-');
    append_two_digits(text, day);
    return true;
  }

  bool time(std::size_t& p, bool in_date_time, std::string& text) {
    unsigned hour = 0, minute = 0, second = 0;
    if (!digits(p, 2, hour)) return false;
    if (hour > 23) return fail(p - 1, kValueFault, "no such hour");
    if (!expect(p, ':') || !digits(p, 2, minute)) return false;
    if (minute > 59) return fail(p - 1, kValueFault, "no such minute");
    if (!expect(p, ':') || !digits(p, 2, second)) return false;
    if (second > 59) return fail(p - 1, kValueFault, "no such second");
    append_two_digits(text, hour);
    text.push_back(':');
    append_two_digits(text, minute);
    text.push_back(':');
    append_two_digits(text, second);
    const std::size_t n = text_.size();
    if (p >= n || ends_value(byte_at(p))) return true;
    if (in_date_time && (text_[p] == '+' || text_[p] == '-' || text_[p] == 'Z' || text_[p] == 'z')) return true;
    if (text_[p] != '.') return fail(p, kValueFault, "malformed time");
    if (++p >= n) return fail_end(kValueFault);
    std::uint32_t nanoseconds = 0;
    std::size_t count = 0;
    while (count < 64 && p < n && is_digit(byte_at(p))) {
      if (count < 9) nanoseconds = nanoseconds * 10 + (byte_at(p) - '0');
      ++count;
      ++p;
    }
    if (count == 0) return p >= n ? fail_end(kValueFault) : fail(p, kValueFault, "expected the digits of a fraction");
    if (p < n) {
      if (count == 64 && is_digit(byte_at(p))) return fail(p, kValueFault, "the fraction is too long");
      if (!in_date_time && !ends_value(byte_at(p))) return fail(p, kValueFault, "expected the end of the value");
    }
    for (std::size_t i = count; i < 9; ++i) nanoseconds *= 10;
    if (nanoseconds != 0) {
      std::uint32_t shown = nanoseconds;
      int width = 9;
      while (shown % 10 == 0) {
        shown /= 10;
        --width;
      }
      std::string fraction(static_cast<std::size_t>(width), '0');
      for (int i = width; i-- > 0; shown /= 10)
        fraction[static_cast<std::size_t>(i)] = static_cast<char>('0' + shown % 10);
      text.push_back('.');
      text.append(fraction);
    }
    return true;
  }

  bool date_value(Node& out) {
    std::size_t p = pos_;
    out.kind = TomlKind::DateTime;
    if (!date(p, out.text)) return false;
    if (p < text_.size() && !ends_value(byte_at(p))) return fail(p, kValueFault, "expected the end of the value");
    pos_ = p;
    return true;
  }

  bool time_value(Node& out) {
    std::size_t p = pos_;
    out.kind = TomlKind::DateTime;
    if (!time(p, false, out.text)) return false;
    pos_ = p;
    return true;
  }

  bool date_time_value(Node& out) {
    std::size_t p = pos_;
    const std::size_t n = text_.size();
    out.kind = TomlKind::DateTime;
    if (!date(p, out.text)) return false;
    if (p >= n) return fail_end(kValueFault);
    if (text_[p] != ' ' && text_[p] != 'T' && text_[p] != 't') return fail(p, kValueFault, "malformed date-time");
    if (++p >= n) return fail_end(kValueFault);
    out.text.push_back('T');
    if (!time(p, true, out.text)) return false;
    if (p < n && !ends_value(byte_at(p))) {
      if (text_[p] == 'Z' || text_[p] == 'z') {
        ++p;
        out.text.push_back('Z');
      } else if (text_[p] == '+' || text_[p] == '-') {
        const bool negative = text_[p] == '-';
        unsigned hour = 0, minute = 0;
        if (++p >= n) return fail_end(kValueFault);
        if (!digits(p, 2, hour)) return false;
        if (hour > 23) return fail(p - 1, kValueFault, "no such hour");
        if (!expect(p, ':') || !digits(p, 2, minute)) return false;
        if (minute > 59) return fail(p - 1, kValueFault, "no such minute");
        if (hour == 0 && minute == 0) {
          out.text.push_back('Z');
        } else {
          out.text.push_back(negative ? '-' : '+');
          append_two_digits(out.text, hour);
          out.text.push_back(':');
          append_two_digits(out.text, minute);
        }
      }
      if (p < n && !ends_value(byte_at(p))) return fail(p, kValueFault, "expected the end of the value");
    }
    pos_ = p;
    return true;
  }

  // Blanks, line breaks and comments: between statements, and between the
  // elements of an array.
  bool skip_space_and_comments() {
    while (!at_end()) {
      const unsigned char c = byte();
      if (is_blank(c)) {
        ++pos_;
      } else if (is_line_end(c)) {
        if (!line_break()) return false;
      } else if (c == '#') {
        if (!comment()) return false;
      } else {
        break;
      }
    }
    return true;
  }

  // The elements of `[...]`, each given to `element` once read; `pos_` at
  // the opening bracket. Returns whether the last element is still to be
  // closed, which the caller does.
  template <class Element, class Closed>
  bool array_elements(Element&& element, Closed&& closed) {
    ++pos_;
    bool after_value = false;
    while (true) {
      if (!skip_space_and_comments()) return false;
      if (at_end()) return fail_end(kValueFault);
      const unsigned char c = byte();
      if (c == ',') {
        if (!after_value) return fail(pos_, kValueFault, "expected a value or ']' in the array");
        after_value = false;
        ++pos_;
        if (!closed()) return false;
        continue;
      }
      if (c == ']') {
        ++pos_;
        return true;
      }
      if (after_value) return fail(pos_, kValueFault, "expected ',' or ']' in the array");
      if (!element()) return false;
      after_value = true;
    }
  }

  // Of a record whose list names its fields, the values past them are
  // read and dropped, however many there are.
  bool array(Node& out, std::size_t depth, std::size_t record_list) {
    out.kind = TomlKind::Array;
    const std::size_t kept =
        record_list == kNone || lists_[record_list].fields.empty() ? kNone : lists_[record_list].fields.size();
    return array_elements(
        [&] {
          if (dropping_ || out.elements.size() >= kept) return drop(depth + 1);
          out.elements.emplace_back();
          return value(out.elements.back(), depth + 1);
        },
        [] { return true; });
  }

  bool inline_table(Node& out, std::size_t depth, std::size_t record_list) {
    out.kind = TomlKind::InlineTable;
    const std::size_t start = pos_++;
    DroppedKeys* dropped = nullptr;
    if (dropping_) {
      if (dropped_keys_.empty()) dropped_keys_.resize(kMaxTomlNesting + 1);
      dropped = &dropped_keys_[depth - 1];
      dropped->parts.clear();
      dropped->ends.clear();
    }
    enum class Last : std::uint8_t { Nothing, Comma, Pair } last = Last::Nothing;
    while (true) {
      skip_blanks();
      if (at_end()) return fail_end(kValueFault);
      const unsigned char c = byte();
      if (c == ',') {
        if (last != Last::Pair) return fail(pos_, kValueFault, "expected a key or '}' in the inline table");
        last = Last::Comma;
        ++pos_;
        continue;
      }
      if (c == '}') {
        if (last == Last::Comma) return fail(pos_, kValueFault, "a comma before '}' is not allowed");
        ++pos_;
        return true;
      }
      if (!is_bare(c) && c != '"' && c != '\'')
        return fail(pos_, kValueFault, "expected a key or '}' in the inline table");
      if (last == Last::Pair) return fail(pos_, kValueFault, "expected ',' or '}' in the inline table");
      last = Last::Pair;
      if (dropped != nullptr) {
        if (!key() || !equals() || !add_dropped_key(*dropped) || !drop(depth + 1)) return false;
        continue;
      }
      NodeEntry* entry = nullptr;
      const OpenRecord record = record_list == kNone ? OpenRecord{} : OpenRecord{record_list, &out, start};
      if (!key(false, false, record) || !equals() || !insert_key(out, entry) || !value(entry->value, depth + 1)) {
        return false;
      }
    }
  }

  // ---- Statements

  bool document() {
    while (true) {
      if (!skip_space_and_comments()) return false;
      if (at_end()) return true;
      const unsigned char c = byte();
      if (c == '[') {
        if (!header()) return false;
      } else if (is_bare(c) || c == '"' || c == '\'') {
        if (!key_value()) return false;
      } else {
        return fail(pos_, kKeyFault, "expected a key, a table header or a comment");
      }
    }
  }

  bool key_value() {
    unit_ = body_;
    if (!key(false, false, body_record_) || !equals()) return false;
    const bool root_value = current_ == &root_ && segments_.size() == 1;
    const std::size_t list = root_value && byte() == '[' ? list_index(segments_[0].text) : kNone;
    if (list != kNone) return record_list(list);
    NodeEntry* entry = nullptr;
    if (!insert_key(*current_, entry) || !value(entry->value, 1) || !rest_of_line(kAfterValueFault)) {
      return false;
    }
    return !root_value || hand_over_entry(*entry);
  }

  // A root key with its value: the value is the handler's, the key only
  // lent, since later statements are checked against it. It may be as long
  // as the text, so it is moved out and back, never copied.
  bool hand_over_entry(NodeEntry& entry) {
    TomlEntry whole{std::move(entry.key), take(entry.value)};
    const bool done = handled(handler_.entry(whole));
    entry.key = std::move(whole.key);
    return done;
  }

  // A record goes to its reader as it is; the node is then emptied for the
  // next one, and nothing of it is checked against again.
  bool hand_over(std::size_t list, Node& element) {
    clear_made(element);
    return handled(handler_.element(list, element));
  }

  // `name = [...]` of a record list at the root: each element handed over
  // once the comma or bracket after it is read (the last one after the rest
  // of its line), a table or array counted as a record of its own.
  bool record_list(std::size_t list) {
    NodeEntry* entry = nullptr;
    if (!insert_key(root_, entry)) return false;
    const std::size_t start = pos_;
    if (!count(start)) return false;
    entry->value.kind = TomlKind::Array;
    Node element;
    bool open = false;
    Budget record{0, record_limit_, true};
    const bool done = array_elements(
        [&] {
          const unsigned char c = byte();
          Budget* const around = unit_;
          record.used = 0;
          if (c == '[' || c == '{') {
            if (!handled(handler_.record(list))) return false;
            unit_ = &record;
          }
          reset(element);
          const bool ok = value(element, 2, list);
          unit_ = around;
          open = ok;
          return ok;
        },
        [&] {
          open = false;
          return hand_over(list, element);
        });
    if (!done) return false;
    root_.entries[list_states_[list].root_index].value.position = ByteSpan{start, pos_};
    if (!rest_of_line(kAfterValueFault)) return false;
    return !open || hand_over(list, element);
  }

  // Where the items of a header go, from its first part: into the last
  // `[[list]]` table of a record list for `[list.x]`, into a new one for
  // `[[list]]`, else outside the records.
  Budget* header_unit(std::string_view first, bool more, bool array_header) {
    const std::size_t list = list_index(first);
    if (list == kNone) return &outside_;
    ListState& state = list_states_[list];
    const bool tables =
        state.root_index != kNone && root_.entries[state.root_index].value.kind == TomlKind::ArrayOfTables;
    if (more) return tables ? &state.last : &outside_;
    if (!array_header || (state.root_index != kNone && !tables)) return &outside_;
    state.last.used = 0;
    return &state.last;
  }

  bool header() {
    const std::size_t begin = pos_;
    ++pos_;
    if (at_end()) return fail_end(kHeaderFault);
    const bool spaced = skip_blanks();
    if (at_end()) return fail_end(kHeaderFault);
    bool of_array = false;
    if (byte() == '[') {
      if (spaced) return fail(pos_, kHeaderFault, "the brackets of [[...]] must touch");
      of_array = true;
      ++pos_;
      skip_blanks();
      if (at_end()) return fail_end(kHeaderFault);
    }
    if (byte() == ']') return fail(pos_, kHeaderFault, "the name is empty");
    if (!key(true, of_array)) return false;
    if (at_end()) return fail_end(kHeaderFault);
    if (byte() != ']') return fail(pos_, kHeaderFault, "expected ']'");
    if (of_array) {
      if (++pos_ >= text_.size()) return fail_end(kHeaderFault);
      if (byte() != ']') return fail(pos_, kHeaderFault, "expected ']]'");
    }
    ++pos_;
    const ByteSpan span{begin, pos_};
    if (!rest_of_line(kHeaderFault)) return false;
    return open_table(span, of_array);
  }

  // Whether an implied table may be named by a header of its own now.
  static bool holds_only_tables(const Node& table) noexcept {
    auto is_table = [](const Node& n) { return n.kind == TomlKind::Table || n.kind == TomlKind::InlineTable; };
    return std::all_of(table.entries.begin(), table.entries.end(), [&](const NodeEntry& entry) {
      const Node& v = entry.value;
      if (is_table(v)) return true;
      const bool array = v.kind == TomlKind::Array || v.kind == TomlKind::ArrayOfTables;
      return array && !v.elements.empty() && std::all_of(v.elements.begin(), v.elements.end(), is_table);
    });
  }

  // The table a header names, with the tables on its way; it becomes the
  // table of the lines after it.
  bool open_table(ByteSpan span, bool of_array) {
    body_record_ = {};
    Node* t = &root_;
    for (std::size_t i = 0; i + 1 < segments_.size(); ++i) {
      Segment& part = segments_[i];
      Node* found = find_in(*t, part.text);
      if (!found) {
        if (!count(part.span.start)) return false;
        found = &append(*t, part, table_node(Made::Implied, span)).value;
      } else if (found->kind == TomlKind::ArrayOfTables) {
        found = &found->elements.back();
      } else if (found->kind == TomlKind::InlineTable) {
        return fail(span.start, kDuplicate, "a header cannot add to an inline table");
      } else if (found->kind != TomlKind::Table) {
        return fail(span.start, kDuplicate, "a header cannot add to a value defined before");
      }
      t = found;
    }
    Segment& last = segments_.back();
    const std::size_t list = t == &root_ ? list_index(last.text) : kNone;
    Node* found = find_in(*t, last.text);
    if (!found) {
      if (of_array && list != kNone && !handled(handler_.record(list))) return false;
      // A record list's array is the root's, not its first record's.
      Budget* const record = unit_;
      if (of_array && list != kNone) unit_ = &outside_;
      const bool counted = count(span.start);
      unit_ = record;
      if (!counted) return false;
      Node& made = append(*t, last, table_node(Made::Header, span)).value;
      if (of_array) {
        if (!count(span.start)) return false;
        made.kind = TomlKind::ArrayOfTables;
        made.integer = 0;
        made.elements.push_back(table_node(Made::Header, span));
        current_ = &made.elements.back();
        if (list != kNone) body_record_ = {list, current_, span.start};
      } else {
        current_ = &made;
      }
    } else if (of_array && found->kind == TomlKind::ArrayOfTables) {
      if (!count(span.start)) return false;
      if (list != kNone) {
        // The list's table before this one is whole now; only the last is kept.
        Node& element = found->elements.back();
        if (!hand_over(list, element) || !handled(handler_.record(list))) return false;
        reset(element);
        set_made(element, Made::Header);
        element.position = span;
      } else {
        found->elements.push_back(table_node(Made::Header, span));
      }
      found->position->end = std::max(found->position->end, span.end);
      current_ = &found->elements.back();
      if (list != kNone) body_record_ = {list, current_, span.start};
    } else if (!of_array && found->kind == TomlKind::Table && made_of(*found) == Made::Implied &&
               holds_only_tables(*found)) {
      set_made(*found, Made::Header);
      found->position = span;
      current_ = found;
    } else {
      return fail(span.start, kDuplicate, "this table is defined already");
    }
    body_ = unit_;
    return true;
  }

  // The end of the text: each list's last `[[...]]` table, and the root's
  // tables, in the order of their first lines.
  bool finish() {
    for (std::size_t i = 0; i < root_.entries.size(); ++i) {
      NodeEntry& entry = root_.entries[i];
      const std::size_t list = list_index(entry.key.text);
      if (entry.value.kind == TomlKind::ArrayOfTables && list != kNone) {
        if (!hand_over(list, entry.value.elements.back())) return false;
      } else if (entry.value.kind == TomlKind::Table || entry.value.kind == TomlKind::ArrayOfTables) {
        if (!hand_over_entry(entry)) return false;
      }
    }
    return true;
  }

  std::string_view text_;
  std::span<const TomlRecordList> lists_;
  TomlStreamHandler& handler_;
  std::vector<ListState> list_states_;
  std::size_t record_limit_ = 0;
  Budget outside_;
  Budget* unit_ = &outside_;  // where items built now are counted
  Budget* body_ = &outside_;  // where the key-values after the last header go
  OpenRecord body_record_;    // the record they go into, if any
  bool dropping_ = false;     // values are read to be dropped
  std::vector<Node> dropped_;  // the nodes they are read into, by depth
  std::vector<DroppedKeys> dropped_keys_;  // the keys of their inline tables, by depth
  Node root_;
  Node* current_ = &root_;
  std::vector<Segment> segments_;
  std::size_t pos_ = 0;
  std::optional<TomlReadError> error_;
};

}  // namespace

std::expected<void, TomlReadError> read_toml_stream(std::string_view text,
                                                    std::span<const TomlRecordList> record_lists,
                                                    const TomlStreamLimits& limits, TomlStreamHandler& handler) {
  return StreamParser(text, record_lists, limits, handler).run();
}

}  // namespace vl_config
