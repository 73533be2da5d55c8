#pragma once
// Each configuration record declares its keys once, in declaration order, as
// a list of (key, member) pairs: `static constexpr auto fields()`. The key is
// the member's own name, so the file's key and the field cannot drift apart.
// The default is the member's initialiser. Conversion into a document tree,
// the readers of velto.toml and the configuration calls all walk this list
// instead of repeating keys or defaults.
#include <array>
#include <concepts>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vl_config {

template <class Record, class T>
struct Field {
  using record_type = Record;
  using value_type = T;
  std::string_view key;
  T Record::*member;

  constexpr T& of(Record& r) const noexcept { return r.*member; }
  constexpr const T& of(const Record& r) const noexcept { return r.*member; }
};

template <class Record, class T>
constexpr Field<Record, T> field(std::string_view key, T Record::*member) noexcept {
  return {key, member};
}

// A record: it has a name (for "struct <name>" texts) and a field list.
template <class R>
concept ConfigRecord = requires {
  { R::record_name } -> std::convertible_to<std::string_view>;
  R::fields();
};

template <ConfigRecord R>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(R::fields())>;

// Calls `f(field)` for every field of R in declaration order.
template <ConfigRecord R, class F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... fd) { (f(fd), ...); }, R::fields());
}

// The keys of R in declaration order.
template <ConfigRecord R>
constexpr std::array<std::string_view, field_count<R>> field_keys() {
  std::array<std::string_view, field_count<R>> keys{};
  std::size_t i = 0;
  for_each_field<R>([&](const auto& fd) { keys[i++] = fd.key; });
  return keys;
}

}  // namespace vl_config

// Inside a record: `VL_CONFIG_FIELD(enabled)` names the member `enabled` of
// the record type `Self` under the key "enabled".
#define VL_CONFIG_FIELD(member) ::vl_config::field(#member, &Self::member)
