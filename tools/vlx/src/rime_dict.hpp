#pragma once
// Reading a Rime dictionary (".dict.yaml"): a YAML header up to the line
// "...", then one row per line: text, TAB, syllables separated by spaces,
// and optionally TAB and a weight (an integer or a percentage).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vl_vlx_tool {

struct RimeRow {
  std::string text;
  std::string code;  // the syllables joined without separators
  std::vector<std::string> syllables;
  std::uint32_t weight = 0;
};

struct RimeDict {
  std::string name;     // header "name:"
  std::string version;  // header "version:"
  std::vector<RimeRow> rows;
  // Rows left out, by reason.
  std::size_t skipped_malformed = 0;  // missing column, empty text or code, bad weight
  std::size_t skipped_code = 0;       // a code byte outside the alphabet
};

// Parses the text of a dictionary. Only rows whose joined code uses bytes of
// `alphabet` are kept. Weights: an integer as given (clamped to u32); a
// percentage p% as round(p × 100); absent as 0.
std::expected<RimeDict, std::string> parse_rime_dict(std::string_view text, std::string_view alphabet);

std::expected<RimeDict, std::string> read_rime_dict(const std::filesystem::path& path, std::string_view alphabet);

}  // namespace vl_vlx_tool
