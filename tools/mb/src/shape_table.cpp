// The shipped shape table from a Rime dictionary. The importer and the .mb
// writer are the ones a user's import goes through (table/); this file only
// adds what an import does not: a template to write into, and the check that
// the one rule the header holds, with the engine's built-in rules, codes words
// as the dictionary's encoder does.
#include "shape_table.hpp"

#include <algorithm>

#include "velto/engine/phrase_rules.hpp"
#include "velto/table/managed_tables.hpp"
#include "velto/table/mb_writer.hpp"
#include "velto/table/rime_import.hpp"
#include "velto/table/text_import.hpp"

namespace vl_mb_tool {

namespace {

namespace phrase = vl_engine::phrase;

// The native form of `rule`, or nothing when it picks what that form cannot
// name: a character counted from the end other than the last, a letter
// counted from the end of a code, or a position past the ninth.
std::optional<std::string> native_text(const phrase::Rule& rule) {
  std::string text;
  for (const phrase::Pick& pick : rule.picks()) {
    char character = 0;
    if (pick.from_end) {
      if (pick.char_index != 0) return std::nullopt;
      character = 'l';
    } else {
      if (pick.char_index >= 9) return std::nullopt;
      character = static_cast<char>('1' + pick.char_index);
    }
    char letter = 0;
    if (std::holds_alternative<phrase::Whole>(pick.code_at)) {
      letter = '0';
    } else if (const auto* start = std::get_if<phrase::FromStart>(&pick.code_at); start && start->k < 9) {
      letter = static_cast<char>('1' + start->k);
    } else {
      return std::nullopt;
    }
    if (!text.empty()) text += '+';
    text += 'p';
    text += character;
    text += letter;
  }
  return text;
}

}  // namespace

std::string blank_template() {
  std::string image(vl_table::mb::kRecordsOffset, '\0');
  image.replace(0, vl_table::mb::kMagic.size(), vl_table::mb::kMagic);
  return image;
}

std::expected<std::string, std::string> header_phrase_rule(std::span<const std::string> declarations) {
  if (declarations.empty()) return std::string(vl_table::import::kDefaultPhraseRuleLine);
  auto declared = phrase::RuleSet::from_declarations(declarations);
  if (!declared) return std::unexpected(declared.error().message());
  const phrase::Rule* three = declared->rule_for(3);
  if (three == nullptr) return std::unexpected(std::string("the dictionary has no phrase rule for words of 3 characters"));
  auto native = native_text(*three);
  if (!native) return std::unexpected("the .mb header cannot hold the rule for words of 3 characters");
  auto carried = phrase::RuleSet::create(*native);
  if (!carried) return std::unexpected(carried.error().message());
  // Past the longest length a declaration names, both sets fall back to
  // their open-ended rule of the largest minimum: the lengths up to one past
  // it decide for all longer words.
  std::size_t last = 4;
  for (const auto& [n, rule] : declared->exact()) last = std::max(last, n);
  for (const auto& [n, rule] : declared->open_ended()) last = std::max(last, n);
  for (std::size_t n = 2; n <= last + 1; ++n) {
    const phrase::Rule* want = declared->rule_for(n);
    const phrase::Rule* have = carried->rule_for(n);
    if (want == nullptr || have == nullptr || !(*want == *have)) {
      return std::unexpected("the .mb header and the built-in rules cannot code words of " + std::to_string(n) +
                             " characters as the dictionary does");
    }
  }
  return std::move(*native);
}

std::expected<ShapeTable, std::string> shape_table_from_rime(std::string_view dictionary_bytes) {
  auto text = vl_table::import::decode_text_table(dictionary_bytes);
  if (!text) return std::unexpected(text.error().message());
  auto imported = vl_table::import::import_rime_dictionary_with_report(*text);
  if (!imported) return std::unexpected(imported.error().message());
  auto rule = header_phrase_rule(imported->metadata.phrase_rules);
  if (!rule) return std::unexpected(rule.error());
  imported->table.phrase_rules = {std::move(*rule)};

  auto image = vl_table::import::write_varive_mb(imported->table, blank_template());
  if (!image) return std::unexpected(image.error().message());
  // What a session will read is what was meant: the catalog checks its
  // imports the same way.
  auto read_back = vl_table::mb::Table::parse(*image);
  if (!read_back) return std::unexpected(read_back.error().message());
  if (auto same = vl_table::roundtrip_matches(imported->table, *read_back); !same) {
    return std::unexpected(same.error());
  }
  ShapeTable result;
  result.image = std::move(*image);
  result.table = std::move(*read_back);
  result.skipped = imported->report.skipped;
  result.skipped_summary = imported->report.display_summary();
  return result;
}

}  // namespace vl_mb_tool
