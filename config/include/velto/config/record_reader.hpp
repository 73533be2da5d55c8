#pragma once
// Reading a configuration record from its field list: each key's value is
// read by the reader of the field's type, over the record's own defaults.
//
// Two hooks let a record depart from the type-driven readers; both must be
// declared where every reader that may reach the type can see them
// (section_readers.hpp):
// - ValueReader<T>: `static ReadResult<T> read(const TomlValue&)` replaces
//   the reading of every value of type T (for example a record that accepts
//   a boolean as a short form);
// - RecordReading<R>: `static std::optional<ReadResult<void>> read_key(
//   std::string_view key, const TomlValue& value, R& record)` reads single
//   keys of R its own way, returning nullopt for keys read the usual way.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "velto/config/enums.hpp"
#include "velto/config/fields.hpp"
#include "velto/config/read_rules.hpp"

namespace vl_config {

template <class T>
struct ValueReader {};

template <class R>
struct RecordReading {};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_text_keyed_map : std::false_type {};
template <class T>
struct is_text_keyed_map<std::map<std::string, T>> : std::true_type {};

template <class R>
inline constexpr auto kRecordKeys = field_keys<R>();

template <class R>
inline const std::string kRecordExpecting = "struct " + std::string(R::record_name);

}  // namespace detail

template <class T>
ReadResult<T> read_value(const TomlValue& value);

// "enum Name" for the messages that name an enumeration.
template <ConfigEnum E>
ReadResult<E> read_enum(const TomlValue& value) {
  auto index = read_enum_index(value, EnumInfo<E>::names);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

template <ConfigRecord R>
ReadResult<R> read_record(const TomlValue& value) {
  auto read_key = [](std::size_t index, const TomlValue& v, R& record) -> ReadResult<void> {
    if constexpr (requires(std::string_view k, R& r) { RecordReading<R>::read_key(k, v, r); }) {
      if (auto own = RecordReading<R>::read_key(detail::kRecordKeys<R>[index], v, record)) return std::move(*own);
    }
    ReadResult<void> out;
    std::size_t i = 0;
    for_each_field<R>([&](const auto& field) {
      if (i++ != index) return;
      using T = typename std::remove_cvref_t<decltype(field)>::value_type;
      auto read = read_value<T>(v);
      if (read) {
        field.of(record) = std::move(*read);
      } else {
        out = std::unexpected(std::move(read.error()));
      }
    });
    return out;
  };
  return read_record_with(value, detail::kRecordExpecting<R>, detail::kRecordKeys<R>, R::defaults(), read_key);
}

template <class T>
ReadResult<T> read_value(const TomlValue& value) {
  if constexpr (requires { ValueReader<T>::read(value); }) {
    return ValueReader<T>::read(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(value);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return read_u8(value);
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return read_u16(value);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return read_u32(value);
  } else if constexpr (std::is_same_v<T, std::size_t>) {
    return read_usize(value);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return read_i32(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_text(value);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return read_text_list(value);
  } else if constexpr (detail::is_optional<T>::value) {
    auto inner = read_value<typename T::value_type>(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T(std::move(*inner));
  } else if constexpr (detail::is_text_keyed_map<T>::value) {
    return read_value_table(value, [](const TomlValue& v) { return read_value<typename T::mapped_type>(v); });
  } else if constexpr (ConfigEnum<T>) {
    return read_enum<T>(value);
  } else if constexpr (ConfigRecord<T>) {
    return read_record<T>(value);
  } else {
    static_assert(sizeof(T) == 0, "no reader for this field type");
  }
}

}  // namespace vl_config
