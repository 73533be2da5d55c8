#pragma once
// A page of the system dictionary browser (Index::system_dictionary_page)
// and its JSON form: {"entries":[{"code":…,"word":…,"hidden":…}…],
// "next_cursor":N|null,"query_required":bool}, without white space.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl_engine::index {

struct SystemDictionaryEntry {
  std::string code;
  std::string word;
  // The index always says false; the session marks the rows the user hid.
  bool hidden = false;
  bool operator==(const SystemDictionaryEntry&) const = default;
};

struct SystemDictionaryPage {
  std::vector<SystemDictionaryEntry> entries;
  // Where the next page starts; none when no further row matches.
  std::optional<std::uint64_t> next_cursor;
  // The query was empty after trimming.
  bool query_required = false;

  void serialize_into(std::string& out) const;
  std::string serialize() const;
  // Objects in any member order (unknown members ignored) or arrays in
  // field order; duplicates, missing members and wrong types are refused.
  static std::expected<SystemDictionaryPage, std::string> from_json(std::string_view text);

  bool operator==(const SystemDictionaryPage&) const = default;
};

inline constexpr std::string_view kSystemDictionaryQueryRefused = "查询过长或包含控制字符";
inline constexpr std::size_t kSystemDictionaryMaxQuery = 256;
inline constexpr std::uint64_t kSystemDictionaryMaxPage = 50;

}  // namespace vl_engine::index
