#pragma once
// Small pieces that session opening and the session's dictionary calls
// share: the learning mapper a pinyin table is typed with, the auxiliary-code
// table a pinyin session narrows its candidates with, and the shape input
// evidence a front end sends back when it asks for a new word's code.
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/layout.hpp"
#include "runtime/runtime_error.hpp"
#include "velto/config/records.hpp"
#include "velto/engine/search/auxiliary_code_table.hpp"
#include "velto/engine/session/session.hpp"
#include "velto/engine/shape_input_evidence.hpp"
#include "velto/pinyin_learning/auxiliary_table.hpp"
#include "velto/pinyin_learning/pinyin_learning_mapper.hpp"

namespace vl_mobile::runtime {

using vl_engine::shape_input_evidence::ShapeInputEvidence;

inline constexpr std::string_view kCustomDoublePinyinTable = "morla-double-custom.vlx";
inline constexpr std::string_view kCustomDoublePinyinSchema = "morla-double-custom.schema.yaml";
// Schema files are a few kilobytes; this only bounds a wrong file, as the
// schema's own reader bounds a text.
inline constexpr std::uint64_t kMaxSchemaBytes = vl_pinyin_learning::kMaxSchemaTextBytes;

// The user's custom double-pinyin layout when the table's last path
// component is the custom table's name (ASCII case ignored), read from the
// first schema file found in tables/, tables/pinyin/, else tables/aux/;
// otherwise the built-in layout the name selects, which never fails.
std::expected<vl_pinyin_learning::PinyinLearningMapper, RuntimeError> load_pinyin_mapper(const RuntimeLayout& layout,
                                                                                         std::string_view table_name);

// The engine's view of an auxiliary-code table: matching typed letters and
// the reverse lookup, answered by the shared table.
std::shared_ptr<const vl_engine::query::AuxiliaryCodeTable> engine_auxiliary_table(
    std::shared_ptr<const vl_pinyin_learning::AuxiliaryTable> table);

// Loads the table the settings choose (from the layout's tables directory)
// and gives it to the session with its trigger key ("/" for an empty
// setting) and its direct or indirect mode (direct mode falls back to the
// trigger key, with a diagnostic line, while the engine cannot decode direct
// input). Nothing happens when `applies`
// is false or the codes are off. Never fails: a table that cannot be loaded
// is reported on one "[velto] " line and the session types without codes.
void attach_pinyin_auxiliary(vl_engine::session::Session& session, const vl_config::PinyinAuxiliaryConfig& settings,
                             bool applies, const RuntimeLayout& layout);

// Reads the evidence JSON for `word`; the error is the message of the first
// check that failed.
std::expected<std::vector<ShapeInputEvidence>, std::string> parse_shape_input(std::string_view word,
                                                                              std::string_view json);

// Whether the segments describe the word within every limit.
bool valid_shape_input(std::string_view word, std::span<const ShapeInputEvidence> segments);

}  // namespace vl_mobile::runtime
