/*
 * Holds the built-in symbol data and turns a Config into a TOML tree. Config::serialize hands
 * itself to record_to_tree, which visits each field and passes its value to value_to_node; that
 * picks the TOML form by type at compile time and calls back into record_to_tree for nested
 * records. The first value that cannot be written stops the work, and its error travels back up in
 * place of the tree.
 */
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "velto/config/records.hpp"

namespace vl_config {

// deserialize_symbol_mapping lays the configured pairs over this table, so a change here reaches
// every key the configuration leaves out. The two ASCII quote characters have no entry.
TextMap native_symbol_mapping() {
  return TextMap{
      {"!", "！"}, {"#", "#"},  {"$", "￥"}, {"%", "%"},  {"&", "—"},  {"(", "（"},
      {")", "）"}, {"*", "*"},  {"+", "+"},  {",", "，"}, {"-", "－"}, {".", "。"},
      {"/", "、"}, {":", "："}, {";", "；"}, {"<", "《"}, {"=", "＝"}, {">", "》"},
      {"?", "？"}, {"@", "·"},  {"[", "["},  {"\\", "、"}, {"]", "]"},  {"^", "…"},
      {"_", "—"},  {"`", "`"},  {"{", "{"},  {"|", "｜"}, {"}", "}"},  {"~", "~"},
  };
}

std::string_view default_quick_symbol_dictionary() noexcept {
  static constexpr std::string_view text =
      "---\n"
      "name: special_symbols\n"
      "columns:\n"
      "  - code\n"
      "  - text\n"
      "...\n"
      "a\t！\n"
      "b\t—\n"
      "c\t（\n"
      "d\t、\n"
      "e\t“\n"
      "f\t：\n"
      "g\t《\n"
      "h\t》\n"
      "i\t』\n"
      "j\t→\n"
      "k\t〔\n"
      "l\t〕\n"
      "m\t-\n"
      "n\t——\n"
      "o\t*\n"
      "p\t~\n"
      "q\t￥\n"
      "r\t”\n"
      "s\t……\n"
      "t\t@\n"
      "u\t『\n"
      "v\t）\n"
      "w\t？\n"
      "x\t%\n"
      "y\t·\n"
      "z\t；\n";
  return text;
}

std::string_view message(ConfigWriteError error) noexcept {
  switch (error) {
    case ConfigWriteError::integer_out_of_range:
      return "configuration value does not fit a TOML integer";
  }
  return "configuration value cannot be written";
}

namespace {

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class T>
inline constexpr bool is_map_v = false;
template <class V>
inline constexpr bool is_map_v<std::map<std::string, V>> = true;

// Declared ahead because value_to_node and record_to_tree call each other.
template <ConfigRecord R>
std::expected<TomlTable, ConfigWriteError> record_to_tree(const R& record);

template <class T>
std::expected<TomlNode, ConfigWriteError> value_to_node(const T& value) {
  // bool must be tested first: it also satisfies std::unsigned_integral and would otherwise be
  // written as 0 or 1.
  if constexpr (std::same_as<T, bool>) {
    return TomlNode(value);
  } else if constexpr (std::unsigned_integral<T>) {
    // TOML integers are held as signed 64-bit values. 9223372036854775807 still fits; one more
    // would turn negative in the cast, so it is an error.
    if (static_cast<std::uint64_t>(value) >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(ConfigWriteError::integer_out_of_range);
    }
    return TomlNode(static_cast<std::int64_t>(value));
  } else if constexpr (std::signed_integral<T>) {
    return TomlNode(static_cast<std::int64_t>(value));
  } else if constexpr (std::same_as<T, std::string>) {
    return TomlNode(value);
  } else if constexpr (std::same_as<T, std::vector<std::string>>) {
    TomlArray array;
    array.reserve(value.size());
    for (const auto& text : value) array.emplace_back(text);
    return TomlNode(std::move(array));
  } else if constexpr (ConfigEnum<T>) {
    return TomlNode(enum_name(value));
  } else if constexpr (ConfigRecord<T>) {
    auto table = record_to_tree(value);
    if (!table) return std::unexpected(table.error());
    return TomlNode(std::move(*table));
  } else if constexpr (is_map_v<T>) {
    TomlTable table;
    // An empty map still yields an empty table, whereas an empty optional field is left out by
    // record_to_tree.
    for (const auto& [key, item] : value) {
      auto node = value_to_node(item);
      if (!node) return std::unexpected(node.error());
      table.emplace(key, std::move(*node));
    }
    return TomlNode(std::move(table));
  } else {
    // The condition depends on T, so it fires only when a field of an unsupported type is actually
    // instantiated.
    static_assert(!sizeof(T), "configuration field type without a tree form");
  }
}

template <ConfigRecord R>
std::expected<TomlTable, ConfigWriteError> record_to_tree(const R& record) {
  TomlTable table;
  std::optional<ConfigWriteError> failure;
  for_each_field<R>([&](const auto& fd) {
    // A return here leaves only the current field's call, so failure makes the remaining calls do
    // nothing and keeps the first error.
    if (failure) return;
    const auto& value = fd.of(record);
    using T = std::remove_cvref_t<decltype(value)>;
    // Optionals are handled here because an absent one must leave out its key, which value_to_node
    // cannot express.
    if constexpr (is_optional_v<T>) {
      if (!value) return;
      auto node = value_to_node(*value);
      if (!node) {
        failure = node.error();
        return;
      }
      table.emplace(fd.key, std::move(*node));
    } else {
      auto node = value_to_node(value);
      if (!node) {
        failure = node.error();
        return;
      }
      table.emplace(fd.key, std::move(*node));
    }
  });
  if (failure) return std::unexpected(*failure);
  return table;
}

}  // namespace

// Fields equal to their defaults are written too, and nothing is validated here.
std::expected<TomlTable, ConfigWriteError> Config::serialize() const {
  return record_to_tree(*this);
}

}  // namespace vl_config
