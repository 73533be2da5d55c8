/*
 * Turns parsed TOML values into plain C++ values, or into errors worded for the reader of the
 * file. Each scalar reader checks the value's kind first, then its range or name, and hands back
 * either the result or an error built by the message helpers. Those helpers describe what was
 * found, cut long texts of the file and list the names that would have been accepted. Errors about
 * a value's kind or range are placed at that value, while the unknown-name errors come without a
 * position and rely on the caller to place them.
 */
#include "velto/config/read_rules.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "velto/base/quoted.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"

namespace vl_config {

namespace {

// Texts of the file quoted in a message: at most this many characters, so
// that a message stays short whatever the file holds.
constexpr std::size_t kQuotedChars = 80;
constexpr std::string_view kCutMark = "…";

// The first kQuotedChars characters of `text` (a malformed byte counts as
// one), and whether more follow.
std::pair<std::string_view, bool> quotable(std::string_view text) noexcept {
  // `at` counts bytes while `n` counts characters, so 80 three-byte characters give a head of 240
  // bytes and no character is split. A text of exactly 80 characters ends with `at` at its size
  // and is not marked as cut.
  std::size_t at = 0;
  for (std::size_t n = 0; n < kQuotedChars && at < text.size(); ++n) {
    if (!vl_base::next_scalar(text, at)) ++at;
  }
  return {text.substr(0, at), at < text.size()};
}

// A text of the file as a message shows it: cut after kQuotedChars
// characters and marked where cut.
std::string cut_for_message(std::string_view name) {
  const auto [head, cut] = quotable(name);
  std::string out(head);
  if (cut) out.append(kCutMark);
  return out;
}

}  // namespace

// The cut comes before the quoting, so the limit counts characters of the file and not what
// quoting adds around or within them.
std::string describe_string(std::string_view text) { return "string " + vl_base::quoted(cut_for_message(text)); }

// Writes a float without an exponent and with a digit on both sides of the point, so that it can't
// be mistaken for an integer: 2.0 gives "2.0".
std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits come in scientific form ("1.5e+300");
  // they are then written out in full.
  char buf[64];
  // The shortest scientific form of a double needs far fewer than 64 characters, so the result
  // code is not looked at.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  // `from_chars` takes a minus sign but no plus sign, so a '+' has to be stepped over or the
  // exponent would stay 0.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  std::string out;
  if (mantissa.starts_with('-')) {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // The value is 0.d1d2d3... times 10^(exponent + 1).
  const long point = static_cast<long>(exponent) + 1;
  // 0.00025 comes as "2.5e-04": digits "25" and point -3, which puts three zeros after "0.".
  if (point <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1.5e+300 has digits "15" and point 301, so 299 zeros follow them before ".0". Zero comes
    // here too, with one digit and point 1, and gives "0.0".
    out.append(digits).append(static_cast<std::size_t>(point) - digits.size(), '0').append(".0");
  } else {
    // 12.5 comes as "1.25e+01": digits "125" and point 2 split into "12" and "5".
    out.append(digits, 0, static_cast<std::size_t>(point)).push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string describe_value(const TomlValue& value) {
  switch (value.kind) {
    case TomlKind::String: return describe_string(value.text);
    case TomlKind::Integer: return vl_base::fill("integer `{}`", value.integer);
    case TomlKind::Float: return vl_base::fill("floating point `{}`", format_float(value.number));
    case TomlKind::Boolean: return vl_base::fill("boolean `{}`", value.boolean);
    case TomlKind::Array:
    case TomlKind::ArrayOfTables: return "sequence";
    // A date-time has no word of its own in messages and is called a map, like the tables.
    case TomlKind::DateTime:
    case TomlKind::Table:
    case TomlKind::InlineTable: return "map";
  }
  return "map";
}

// One name gives `a`, two give `a` or `b`, and three give one of `a`, `b`, `c`. No names give an
// empty text, which is why `unknown_field` words that case itself.
std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() >= 3) out.append("one of ");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.append(names.size() == 2 ? " or " : ", ");
    out.push_back('`');
    out.append(names[i]);
    out.push_back('`');
  }
  return out;
}

TomlReadError invalid_type(const TomlValue& found, std::string_view expecting) {
  TomlReadError error(vl_base::fill("invalid type: {}, expected {}", describe_value(found), expecting));
  error.place_at(found.position);
  return error;
}

// Only the key is cut, since it comes from the file; the accepted keys are listed in full. The
// error has no position yet.
TomlReadError unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) {
    return TomlReadError(vl_base::fill("unknown field `{}`, there are no fields", cut_for_message(key)));
  }
  return TomlReadError(vl_base::fill("unknown field `{}`, expected {}", cut_for_message(key), name_list(keys)));
}

TomlReadError unknown_variant(std::string_view text, std::span<const std::string_view> names) {
  return TomlReadError(vl_base::fill("unknown variant `{}`, expected {}", cut_for_message(text), name_list(names)));
}

ReadResult<bool> read_bool(const TomlValue& value) {
  if (value.kind != TomlKind::Boolean) return std::unexpected(invalid_type(value, kExpectBool));
  return value.boolean;
}

namespace {

template <class T>
ReadResult<T> read_integer(const TomlValue& value, std::string_view expecting) {
  if (value.kind != TomlKind::Integer) return std::unexpected(invalid_type(value, expecting));
  using Limits = std::numeric_limits<T>;
  // The signed and unsigned ranges are tested apart because a negative number cast to unsigned
  // would turn into a huge one. For u8, -1 fails the first test and 256 the second; for u64 every
  // integer from 0 up passes, as the maximum lies above what a signed 64-bit value holds.
  const bool fits = Limits::is_signed
                        ? value.integer >= static_cast<std::int64_t>(Limits::min()) &&
                              value.integer <= static_cast<std::int64_t>(Limits::max())
                        : value.integer >= 0 && static_cast<std::uint64_t>(value.integer) <=
                                                    static_cast<std::uint64_t>(Limits::max());
  if (!fits) {
    TomlReadError error(vl_base::fill("invalid value: integer `{}`, expected {}", value.integer, expecting));
    error.place_at(value.position);
    return std::unexpected(std::move(error));
  }
  return static_cast<T>(value.integer);
}

}  // namespace

ReadResult<std::uint8_t> read_u8(const TomlValue& value) { return read_integer<std::uint8_t>(value, "u8"); }
ReadResult<std::uint16_t> read_u16(const TomlValue& value) { return read_integer<std::uint16_t>(value, "u16"); }
ReadResult<std::uint32_t> read_u32(const TomlValue& value) { return read_integer<std::uint32_t>(value, "u32"); }
ReadResult<std::uint64_t> read_u64(const TomlValue& value) { return read_integer<std::uint64_t>(value, "u64"); }
ReadResult<std::size_t> read_usize(const TomlValue& value) { return read_integer<std::size_t>(value, "usize"); }
ReadResult<std::int32_t> read_i32(const TomlValue& value) { return read_integer<std::int32_t>(value, "i32"); }

ReadResult<std::string> read_text(const TomlValue& value) {
  if (value.kind != TomlKind::String) return std::unexpected(invalid_type(value, kExpectString));
  return value.text;
}

// Stops at the first element that is not a string, so either the whole list is returned, in file
// order, or an error and no partial list.
ReadResult<std::vector<std::string>> read_text_list(const TomlValue& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, kExpectSequence));
  std::vector<std::string> out;
  out.reserve(value.elements.size());
  for (const auto& element : value.elements) {
    auto text = read_text(element);
    if (!text) return std::unexpected(std::move(text.error().place_at(value.position)));
    out.push_back(std::move(*text));
  }
  return out;
}

ReadResult<std::map<std::string, std::string>> read_text_table(const TomlValue& value) {
  return read_value_table(value, read_text);
}

namespace {

// Compares exactly, case included, and returns the first match. The index is what callers get, so
// the order of `names` decides what each result means.
std::optional<std::size_t> find_name(std::string_view text, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return std::nullopt;
}

// Reads the table form of a name, where the single key is the name and its value must be empty: `{
// b = {} }` with names `a` and `b` gives 1. The key is looked up before its value is examined, so
// a wrong name is reported even when the value is wrong as well.
ReadResult<std::size_t> enum_from_one_entry(const TomlValue& table, std::span<const std::string_view> names) {
  if (table.entries.empty()) return std::unexpected(TomlReadError("wanted exactly 1 element, found 0 elements"));
  if (table.entries.size() > 1) {
    return std::unexpected(TomlReadError("wanted exactly 1 element, more than 1 element"));
  }
  const TomlEntry& entry = table.entries.front();
  const auto index = find_name(entry.key.text, names);
  if (!index) return std::unexpected(std::move(unknown_variant(entry.key.text, names).place_at(entry.key.position)));
  const TomlValue& inner = entry.value;
  auto refuse = [&](std::string message) {
    TomlReadError error(std::move(message));
    error.place_at(inner.position);
    return std::unexpected(std::move(error));
  };
  switch (inner.kind) {
    case TomlKind::Table:
    case TomlKind::InlineTable:
      if (!inner.entries.empty()) return refuse("expected empty table");
      return *index;
    // An empty array passes for an empty table here, so `{ b = [] }` reads the same as `{ b = {}
    // }`.
    case TomlKind::Array:
      if (!inner.elements.empty()) return refuse("expected empty table");
      return *index;
    case TomlKind::ArrayOfTables:
      if (!inner.elements.empty()) return refuse("expected empty array");
      return *index;
    case TomlKind::String: return refuse("expected table, found string");
    case TomlKind::Integer: return refuse("expected table, found integer");
    case TomlKind::Float: return refuse("expected table, found float");
    case TomlKind::Boolean: return refuse("expected table, found boolean");
    case TomlKind::DateTime: return refuse("expected table, found datetime");
  }
  return refuse("expected empty table");
}

}  // namespace

// Accepts a name either as a plain string or as the key of a one-entry table, and gives its index
// in `names`.
ReadResult<std::size_t> read_enum_index(const TomlValue& value, std::span<const std::string_view> names) {
  ReadResult<std::size_t> out = [&]() -> ReadResult<std::size_t> {
    switch (value.kind) {
      case TomlKind::String: {
        const auto index = find_name(value.text, names);
        if (!index) return std::unexpected(unknown_variant(value.text, names));
        return *index;
      }
      case TomlKind::Table:
      case TomlKind::InlineTable: return enum_from_one_entry(value, names);
      default: return std::unexpected(TomlReadError("wanted string or table"));
    }
  }();
  // The lambda brings all failures to this one place, because the errors for an unknown string, a
  // wrong kind and a wrong number of entries are made without a position.
  if (!out) out.error().place_at(value.position);
  return out;
}

}  // namespace vl_config
