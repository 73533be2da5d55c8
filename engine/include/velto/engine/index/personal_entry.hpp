#pragma once
// A user's own word with the code it is searched under, filed by the first
// byte of that code. The session derives these from the user entries; the
// pinyin and shape sentence searches read them.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vl_engine::index {

struct PersonalPinyinEntry {
  std::string code;
  std::string word;
  bool operator==(const PersonalPinyinEntry&) const = default;
};

// First code byte -> entries in the user data's order; a byte is present
// only while its list is not empty.
using PersonalEntryMap = std::unordered_map<std::uint8_t, std::vector<PersonalPinyinEntry>>;

}  // namespace vl_engine::index
