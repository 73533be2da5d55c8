#pragma once
// A strict JSON reader for the records that travel between databases and
// devices (operations, snapshots, sync envelopes). It works on a text in
// place: strings must be well-formed UTF-8, numbers keep their exact integer
// value, and every refusal is one message ending in " at line {} column {}"
// in the wording callers show to users.
//
// Records are read in two forms: an object whose members may come in any
// order (required fields, duplicates refused, unknown members skipped or
// refused), or an array holding the field values in declaration order.
// Values the caller does not want are skipped without recursion, so a text
// nested arbitrarily deep cannot run the stack out.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vl_base {

struct JsonError {
  // Full message, ending in " at line {} column {}".
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
};

template <typename T>
using JsonResult = std::expected<T, JsonError>;

// Stores a value just read into `target`, or passes its error on: the body
// of most record readers' field callbacks.
template <typename T, typename U>
JsonResult<void> assign_json(T& target, JsonResult<U>&& value) {
  if (!value) return std::unexpected(std::move(value.error()));
  target = std::move(*value);
  return {};
}

// The fields of one record, in declaration order (the order of the array
// form). At most 64 fields.
struct JsonRecordShape {
  // What a value of the wrong type was expected to be, e.g.
  // "struct SyncEvent"; the array form's length message appends
  // " with N elements".
  std::string_view expecting;
  std::span<const std::string_view> fields;
  // Bit i set: field i may be absent (the caller's default stays).
  std::uint64_t optional_fields = 0;
  // Unknown members are skipped unless this is set; then they are refused
  // with "unknown field `x`, expected ...".
  bool refuse_unknown = false;
};

// A non-owning reference to a callable, so that the loops below are
// compiled once.
template <typename... Args>
class JsonCallback {
 public:
  template <typename F>
    requires(!std::is_same_v<std::remove_cv_t<F>, JsonCallback>)
  JsonCallback(F& f) noexcept  // implicit: built from the caller's lambda
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, Args... args) -> JsonResult<void> {
          return (*static_cast<F*>(o))(std::forward<Args>(args)...);
        }) {}
  JsonResult<void> operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  JsonResult<void> (*call_)(void*, Args...);
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text, std::size_t pos = 0) noexcept : s_(text), i_(pos) {}

  std::string_view text() const noexcept { return s_; }
  std::size_t pos() const noexcept { return i_; }
  bool at_end() const noexcept { return i_ >= s_.size(); }
  // Only when !at_end().
  char peek() const noexcept { return s_[i_]; }
  void advance() noexcept { ++i_; }
  // Space, tab, line feed and carriage return.
  void skip_white_space() noexcept;

  // An error positioned after what has been consumed.
  std::unexpected<JsonError> error(std::string_view message) const { return error_at(message, i_); }
  // An error positioned on the next, offending, byte.
  std::unexpected<JsonError> peek_error(std::string_view message) const;
  std::unexpected<JsonError> error_at(std::string_view message, std::size_t index) const;

  // White space, then the end of the text; anything else is refused as
  // "trailing characters".
  JsonResult<void> expect_end();

  // Typed values, after white space. A value of another type is refused with
  // "invalid type: <what was found>, expected <expecting>".
  JsonResult<std::string> read_string();
  JsonResult<bool> read_bool();
  // A non-negative integer of at most `max`; negatives and larger values are
  // "invalid value", fractions and exponents "invalid type".
  JsonResult<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expecting);
  JsonResult<std::uint64_t> read_u64() { return read_unsigned(UINT64_MAX, "u64"); }
  JsonResult<std::uint32_t> read_u32() {
    auto v = read_unsigned(UINT32_MAX, "u32");
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::uint32_t>(*v);
  }
  // Checks a well-formed value of any kind and depth and steps over it.
  JsonResult<void> skip_value();

  // The rest of a string whose opening quote has been consumed.
  JsonResult<std::string> read_string_body();
  // White space, then the colon after an object key.
  JsonResult<void> read_colon();
  // Builds the invalid-type error for the value that starts here; a scalar
  // is consumed so that the position falls after it, as for other errors.
  std::unexpected<JsonError> invalid_type(std::string_view expecting);

  // A record in object or array form; read_field(index) reads the value of
  // field `index` (white space before it not yet skipped).
  template <typename F>
  JsonResult<void> read_record(const JsonRecordShape& shape, F&& read_field) {
    return read_record_with(shape, JsonCallback<std::size_t>(read_field));
  }
  // An array of any length; read_element() reads one element.
  template <typename F>
  JsonResult<void> read_array(F&& read_element) {
    return read_array_with(JsonCallback<>(read_element));
  }
  // An object; read_member(key) reads the value of one member (after the
  // colon). Keys may repeat; the caller decides what that means.
  template <typename F>
  JsonResult<void> read_object(F&& read_member) {
    return read_object_with(JsonCallback<std::string&&>(read_member));
  }

  JsonResult<void> read_record_with(const JsonRecordShape& shape, JsonCallback<std::size_t> read_field);
  JsonResult<void> read_array_with(JsonCallback<> read_element);
  JsonResult<void> read_object_with(JsonCallback<std::string&&> read_member);

 private:
  struct Number;
  JsonResult<void> read_ident(std::string_view rest);
  JsonResult<std::uint32_t> read_hex4();
  JsonResult<Number> read_number(bool positive);
  JsonResult<Number> read_signed_number();
  JsonResult<void> skip_number();
  // Before the next element of an array or member of an object: true at
  // one, false at the closing bracket (not consumed).
  JsonResult<bool> has_next(bool first, char close);
  // After the last element the caller wants: the closing bracket, or
  // "trailing characters".
  JsonResult<void> end_array();

  std::string_view s_;
  std::size_t i_;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": the list of accepted names in
// an "unknown field" or "unknown variant" message.
std::string json_expected_names(std::span<const std::string_view> names);

}  // namespace vl_base
