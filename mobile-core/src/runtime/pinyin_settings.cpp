/*
 * Turns configuration values and front-end data into the pinyin objects a session uses, passing
 * the real decoding on to the engine and learning libraries. A table name becomes a mapper, either
 * from a built-in scheme or from a schema file that is located, read, checked as UTF-8 and then
 * parsed. Auxiliary codes are loaded, wrapped for the engine and set on the session, after which
 * the session's own key decoder decides whether direct mode can be used. Nothing is kept between
 * calls.
 */
#include "runtime/pinyin_settings.hpp"

#include <array>
#include <system_error>

#include "velto/base/diagnostics.hpp"
#include "velto/base/io.hpp"
#include "velto/base/utf8.hpp"
#include "velto/base/utf8_messages.hpp"
#include "velto/pinyin_learning/auxiliary.hpp"

namespace vl_mobile::runtime {

namespace {

// Folds A to Z only, byte by byte and independent of locale, so bytes of multi-byte characters
// must match exactly.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The last component of a table name when it has one and it is UTF-8.
std::string_view last_component(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  // "pinyin/a.vlx" gives "a.vlx", while "pinyin/" has an empty tail and comes back whole.
  const std::string_view tail = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (tail.empty() || !vl_base::is_valid_utf8(tail)) return name;
  return tail;
}

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  // The error-code overload does not throw on a failed lookup: it gives false, and the search
  // moves on to the next candidate.
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::shared_ptr<const vl_engine::query::AuxiliaryCodeTable> engine_auxiliary_table(
    std::shared_ptr<const vl_pinyin_learning::AuxiliaryTable> table) {
  return vl_engine::query::auxiliary_code_table(std::move(table));
}

void attach_pinyin_auxiliary(vl_engine::session::Session& session, const vl_config::PinyinAuxiliaryConfig& settings,
                             bool applies, const RuntimeLayout& layout) {
  auto table = vl_pinyin_learning::auxiliary::load_for_session(settings, applies, layout.tables_dir());
  if (!table) {
    vl_base::diagnosticf("辅助码未启用，保持普通双拼：{}", table.error());
    return;
  }
  // A successful load can still hold a null table, which leaves the session untouched and logs
  // nothing.
  if (!*table) return;
  char32_t trigger = U'/';
  std::size_t pos = 0;
  // Only the first character of the setting counts: "ab" gives 'a'.
  if (auto first = vl_base::next_scalar(settings.trigger, pos)) trigger = *first;
  session.set_pinyin_auxiliary(engine_auxiliary_table(std::move(*table)), trigger);
  // Letters typed in line are told from syllables by reading the keys in
  // pairs: full pinyin has no pairs, and keeps the trigger key.
  const auto& adapter = session.query_code_adapter();
  // The adapter may be null, so it is tested before its mapper is asked for a decoder.
  const bool key_pairs = adapter && adapter->mapper().decoder().has_value();
  session.set_direct_pinyin_auxiliary(settings.mode == vl_config::PinyinAuxiliaryMode::direct && key_pairs);
}

std::expected<vl_pinyin_learning::PinyinLearningMapper, RuntimeError> load_pinyin_mapper(const RuntimeLayout& layout,
                                                                                         std::string_view table_name) {
  using vl_pinyin_learning::PinyinLearningMapper;
  if (!equals_ascii_case_insensitive(last_component(table_name), kCustomDoublePinyinTable)) {
    // The scheme lookup gets the full name, not just the last component compared above.
    return PinyinLearningMapper::for_scheme(table_name);
  }
  const std::string schema(kCustomDoublePinyinSchema);
  std::array<std::filesystem::path, 3> candidates;
  const std::array<std::string, 3> names = {schema, "pinyin/" + schema, "aux/" + schema};
  // All three paths are resolved before any is looked for on disk, so one that fails to resolve
  // ends the call even if an earlier file exists.
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto resolved = layout.resolve_table(names[i]);
    if (!resolved) return std::unexpected(resolved.error());
    candidates[i] = std::move(*resolved);
  }
  // The directory aux/ is the last resort: a missing schema is reported
  // with that path.
  const std::filesystem::path& path = is_file(candidates[0])   ? candidates[0]
                                      : is_file(candidates[1]) ? candidates[1]
                                                                       : candidates[2];
  auto text = vl_base::read_file(path, kMaxSchemaBytes);
  if (!text) return std::unexpected(RuntimeError::table_read(path, text.error().reason()));
  // Checked before parsing, and reported as a read error like an unreadable file; a format error
  // is kept for text the schema parser rejects.
  if (!vl_base::is_valid_utf8(*text)) {
    return std::unexpected(RuntimeError::table_read(path, vl_base::kNotUtf8Text));
  }
  auto mapper = PinyinLearningMapper::for_custom_schema("custom", *text);
  if (!mapper) return std::unexpected(RuntimeError::table_format(path, mapper.error().message()));
  // A toned layout keeps its keymap: the session decodes it as it decodes
  // the built-in toned layouts.
  return std::move(*mapper);
}

std::expected<std::vector<ShapeInputEvidence>, std::string> parse_shape_input(std::string_view word,
                                                                              std::string_view json) {
  // The parser takes the JSON first and the word second, the reverse of this function; both are
  // string views, so a swap would compile.
  auto segments = vl_engine::shape_input_evidence::parse_segments(json, word);
  if (!segments) return std::unexpected(std::string(vl_engine::shape_input_evidence::message(segments.error())));
  return std::move(*segments);
}

bool valid_shape_input(std::string_view word, std::span<const ShapeInputEvidence> segments) {
  // Gives a plain yes or no for segments already in memory, where parse_shape_input returns a
  // message on failure.
  return vl_engine::shape_input_evidence::within_limits(word, segments);
}

}  // namespace vl_mobile::runtime
