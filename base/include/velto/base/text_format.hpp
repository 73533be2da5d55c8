#pragma once
// Message templates with "{}" placeholders, filled in order, and lists joined
// for messages. GCC 12 has no <format>; this covers what messages need:
// texts, integers and floats.
// Only our own templates go through here, never user-provided texts.
#include <charconv>
#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace vl_base {

namespace detail {
inline void append_arg(std::string& out, std::string_view v) { out.append(v); }
inline void append_arg(std::string& out, const char* v) { out.append(v ? v : ""); }
inline void append_arg(std::string& out, const std::string& v) { out.append(v); }
inline void append_arg(std::string& out, char v) { out.push_back(v); }
inline void append_arg(std::string& out, bool v) { out.append(v ? "true" : "false"); }
template <typename T>
  requires(std::is_arithmetic_v<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
void append_arg(std::string& out, T v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}
}  // namespace detail

// fill("需要 {} 字节", 300) == "需要 300 字节". Extra placeholders stay as
// "{}"; extra arguments are ignored.
template <typename... Args>
std::string fill(std::string_view tmpl, const Args&... args) {
  std::string out;
  out.reserve(tmpl.size() + 16 * sizeof...(Args));
  std::size_t pos = 0;
  auto one = [&](const auto& arg) {
    auto at = tmpl.find("{}", pos);
    if (at == std::string_view::npos) return;
    out.append(tmpl.substr(pos, at - pos));
    detail::append_arg(out, arg);
    pos = at + 2;
  };
  (one(args), ...);
  out.append(tmpl.substr(pos));
  return out;
}

// The items with `separator` between them: join({"a", "b"}, "、") == "a、b".
inline std::string join(std::span<const std::string> items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out.append(separator);
    out.append(items[i]);
  }
  return out;
}

}  // namespace vl_base
