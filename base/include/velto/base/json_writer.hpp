#pragma once
// Compact JSON output for the records this system writes: strings with one
// fixed set of escapes, plain decimal integers. Callers lay out their own
// objects; nothing here allocates beyond appending to `out`.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace vl_base {

// `text` between quotation marks: \" \\ \b \t \n \f \r, other characters
// below U+0020 as \u00xx (lowercase hex), everything else, U+007F and
// non-ASCII included, as is.
void append_json_string(std::string& out, std::string_view text);

inline void append_json_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// The start of an object member, `"key":`, after a comma unless it is the
// object's first member. Keys are the writer's own field names, which need
// no escapes.
inline void append_json_key(std::string& out, std::string_view key, bool first = false) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

// A whole member holding a string or an integer, as append_json_key.
inline void append_json_string_member(std::string& out, std::string_view key, std::string_view text,
                                      bool first = false) {
  append_json_key(out, key, first);
  append_json_string(out, text);
}
inline void append_json_u64_member(std::string& out, std::string_view key, std::uint64_t value, bool first = false) {
  append_json_key(out, key, first);
  append_json_u64(out, value);
}

}  // namespace vl_base
