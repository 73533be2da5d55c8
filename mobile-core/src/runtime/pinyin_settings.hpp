#pragma once
// Small pieces that session opening and the session's dictionary calls
// share: the learning mapper a pinyin table is typed with, and the shape
// input evidence a front end sends back when it asks for a new word's code.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/layout.hpp"
#include "runtime/runtime_error.hpp"
#include "velto/engine/shape_input_evidence.hpp"
#include "velto/pinyin_learning/pinyin_learning_mapper.hpp"

namespace vl_mobile::runtime {

using vl_engine::shape_input_evidence::ShapeInputEvidence;

inline constexpr std::string_view kCustomDoublePinyinTable = "morla-double-custom.vlx";
inline constexpr std::string_view kCustomDoublePinyinSchema = "morla-double-custom.schema.yaml";
// Schema files are a few kilobytes; this only bounds a wrong file.
inline constexpr std::uint64_t kMaxSchemaBytes = 4ull << 20;

// The user's custom double-pinyin layout when the table's last path
// component is the custom table's name (ASCII case ignored), read from the
// first schema file found in tables/, tables/pinyin/, else tables/aux/;
// otherwise the built-in layout the name selects, which never fails.
std::expected<vl_pinyin_learning::PinyinLearningMapper, RuntimeError> load_pinyin_mapper(const RuntimeLayout& layout,
                                                                                         std::string_view table_name);

// Reads the evidence JSON for `word`; the error is the message of the first
// check that failed.
std::expected<std::vector<ShapeInputEvidence>, std::string> parse_shape_input(std::string_view word,
                                                                              std::string_view json);

// Whether the segments describe the word within every limit.
bool valid_shape_input(std::string_view word, std::span<const ShapeInputEvidence> segments);

}  // namespace vl_mobile::runtime
