// The JSON forms of shape input evidence and the limits on them.
#include "velto/engine/shape_input_evidence.hpp"

#include <nlohmann/json.hpp>

#include "velto/base/utf8.hpp"
#include "velto/base/json_writer.hpp"

namespace vl_engine::shape_input_evidence {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_control(std::string_view text) {
  // Looks at decoded characters, not bytes: 一 is E4 B8 80 in UTF-8, and its last byte alone would
  // pass for a control character.
  for (char32_t c : vl_base::Scalars(text)) {
    if (is_control(c)) return true;
  }
  return false;
}

// Length is counted in characters, and an empty word does not fit.
bool word_fits(std::string_view word) {
  const std::size_t count = vl_base::scalar_count(word);
  return count >= 1 && count <= kMaxWordCharacters && !has_control(word);
}

// Codes are measured in bytes, unlike words, and an empty code is accepted.
bool code_fits(std::string_view code) { return code.size() <= kMaxCodeBytes && !has_control(code); }

bool is_record_key(std::string_view key) { return key == "word" || key == "code" || key == "character_codes"; }

// Checks types only; lengths and control characters are left to within_limits. A missing
// character_codes leaves the list empty, while one that is present but not an array, null
// included, rejects the record.
std::optional<ShapeInputEvidence> read_record(const nlohmann::json& object) {
  const auto word = object.find("word");
  const auto code = object.find("code");
  if (word == object.end() || !word->is_string() || code == object.end() || !code->is_string()) return std::nullopt;
  ShapeInputEvidence record{word->get<std::string>(), code->get<std::string>(), {}};
  if (const auto codes = object.find("character_codes"); codes != object.end()) {
    if (!codes->is_array()) return std::nullopt;
    for (const auto& c : *codes) {
      if (!c.is_string()) return std::nullopt;
      record.character_codes.push_back(c.get<std::string>());
    }
  }
  return record;
}

}  // namespace

// The sizes 16 KiB and 128 are written into the texts, so a change to kMaxEvidenceBytes or
// kMaxRecords needs a change here too.
std::string_view message(EvidenceError error) noexcept {
  switch (error) {
    case EvidenceError::TooLarge:
      return "输入证据超过16 KiB";
    case EvidenceError::NotJson:
      return "输入证据不是有效JSON";
    case EvidenceError::NotObject:
      return "输入证据必须是对象";
    case EvidenceError::ExtraKeys:
      return "输入证据只允许segments字段";
    case EvidenceError::MissingSegments:
      return "输入证据缺少segments数组";
    case EvidenceError::TooManySegments:
      return "输入证据片段超过128项";
    case EvidenceError::SegmentNotObject:
      return "输入证据片段必须是对象";
    case EvidenceError::UnknownSegmentKey:
      return "输入证据片段包含未知字段";
    case EvidenceError::InvalidSegment:
      return "输入证据片段字段无效";
    case EvidenceError::Mismatch:
      return "输入证据与词条不匹配，或字段超限／含控制字符";
  }
  // Reached only by a value outside the enumerators; it gets the same text as InvalidSegment.
  return "输入证据片段字段无效";
}

// The records must spell the word exactly and in order: 工 then 人 fits 工人, but 人 then 工 does not.
// An empty list fails, since the word has at least one character.
bool within_limits(std::string_view word, std::span<const ShapeInputEvidence> records) {
  if (!word_fits(word) || records.size() > kMaxRecords) return false;
  std::string joined;
  for (const ShapeInputEvidence& record : records) {
    if (!word_fits(record.word) || !code_fits(record.code)) return false;
    // An empty list means that no codes per character were given. Otherwise there must be one for
    // each character of the record's word, though a single code may be empty.
    if (!record.character_codes.empty()) {
      if (record.character_codes.size() != vl_base::scalar_count(record.word)) return false;
      for (const std::string& code : record.character_codes) {
        if (!code_fits(code)) return false;
      }
    }
    joined += record.word;
  }
  return joined == word;
}

// Does not check the limits. The character_codes array is written even when empty, as in
// {"word":"工","code":"a","character_codes":[]}, a form read_record accepts.
std::string to_json(const ShapeInputEvidence& record) {
  std::string out = "{\"word\":";
  vl_base::append_json_string(out, record.word);
  out += ",\"code\":";
  vl_base::append_json_string(out, record.code);
  out += ",\"character_codes\":[";
  for (std::size_t i = 0; i < record.character_codes.size(); ++i) {
    if (i != 0) out += ',';
    vl_base::append_json_string(out, record.character_codes[i]);
  }
  out += "]}";
  return out;
}

std::string to_json_or_null(const std::optional<ShapeInputEvidence>& record) {
  // The record is measured against its own word, so the joined text matches by itself and only the
  // length, count and control character limits can fail. The test for a value must come first,
  // because the later operands dereference it.
  if (!record || !within_limits(record->word, std::span(&*record, 1))) return "null";
  return to_json(*record);
}

std::expected<std::vector<ShapeInputEvidence>, EvidenceError> parse_segments(std::string_view text,
                                                                             std::string_view word) {
  // Checked before parsing, so the parser does no work on oversized text.
  if (text.size() > kMaxEvidenceBytes) return std::unexpected(EvidenceError::TooLarge);
  // Duplicate members count once, with their last value.
  const auto root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return std::unexpected(EvidenceError::NotJson);
  if (!root.is_object()) return std::unexpected(EvidenceError::NotObject);
  if (root.size() != 1) return std::unexpected(EvidenceError::ExtraKeys);
  const auto segments = root.find("segments");
  // A single member under another name passes the size check above and is reported here.
  if (segments == root.end() || !segments->is_array()) return std::unexpected(EvidenceError::MissingSegments);
  if (segments->size() > kMaxRecords) return std::unexpected(EvidenceError::TooManySegments);
  // All keys are checked before fields are read, so an unknown key in the last segment is reported
  // ahead of a wrong type in the first.
  for (const auto& element : *segments) {
    if (!element.is_object()) return std::unexpected(EvidenceError::SegmentNotObject);
    for (const auto& member : element.items()) {
      if (!is_record_key(member.key())) return std::unexpected(EvidenceError::UnknownSegmentKey);
    }
  }
  std::vector<ShapeInputEvidence> records;
  records.reserve(segments->size());
  for (const auto& element : *segments) {
    auto record = read_record(element);
    if (!record) return std::unexpected(EvidenceError::InvalidSegment);
    records.push_back(std::move(*record));
  }
  // Limits are judged on the whole list, as the words must join up to the given word. An empty
  // segments array also ends here, as Mismatch.
  if (!within_limits(word, records)) return std::unexpected(EvidenceError::Mismatch);
  return records;
}

}  // namespace vl_engine::shape_input_evidence
