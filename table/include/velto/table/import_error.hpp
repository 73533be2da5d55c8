#pragma once
// The one error of the .mb writer and of the text-table importers. Its
// message is the Chinese display text; the catalog shows it inside its own.
#include <cstdint>
#include <string>

namespace vl_table {

enum class ImportErrorKind : std::uint8_t {
  NoEntries,
  InvalidTemplate,
  InvalidAlphabet,
  InvalidCode,
  HeaderFieldTooLong,
  TooManyInvalidRows,
  IncompleteRimeDictionary,
  NotBinglingTable,
  InvalidMetadata,
  TextEncoding,
};

// The reasons an entry's code cannot be written.
inline constexpr const char* kCodeLengthReason = "编码长度必须为 1–255";
inline constexpr const char* kCodeOutsideAlphabetReason = "包含字母表外的字符";
inline constexpr const char* kTextLengthReason = "词条 UTF-16 长度必须为 1–255 字节";

// The labels of the header fields.
inline constexpr const char* kDescriptionLabel = "码表说明";
inline constexpr const char* kAlphabetLabel = "字母表";
inline constexpr const char* kPhraseRulesLabel = "词组编码规则";

struct ImportError {
  ImportErrorKind kind = ImportErrorKind::NoEntries;
  // InvalidAlphabet: the alphabet; InvalidCode: the code;
  // HeaderFieldTooLong: the field's label; InvalidMetadata, TextEncoding:
  // the message.
  std::string detail;
  // InvalidCode: why the code cannot be written.
  std::string reason;
  // TooManyInvalidRows.
  std::uint64_t valid = 0;
  std::uint64_t invalid = 0;

  static ImportError no_entries() { return {ImportErrorKind::NoEntries, {}, {}, 0, 0}; }
  static ImportError invalid_template() { return {ImportErrorKind::InvalidTemplate, {}, {}, 0, 0}; }
  static ImportError invalid_alphabet(std::string alphabet) {
    return {ImportErrorKind::InvalidAlphabet, std::move(alphabet), {}, 0, 0};
  }
  static ImportError invalid_code(std::string code, std::string reason) {
    return {ImportErrorKind::InvalidCode, std::move(code), std::move(reason), 0, 0};
  }
  static ImportError header_field_too_long(std::string label) {
    return {ImportErrorKind::HeaderFieldTooLong, std::move(label), {}, 0, 0};
  }
  static ImportError too_many_invalid_rows(std::uint64_t valid, std::uint64_t invalid) {
    return {ImportErrorKind::TooManyInvalidRows, {}, {}, valid, invalid};
  }
  static ImportError incomplete_rime_dictionary() { return {ImportErrorKind::IncompleteRimeDictionary, {}, {}, 0, 0}; }
  static ImportError not_bingling_table() { return {ImportErrorKind::NotBinglingTable, {}, {}, 0, 0}; }
  static ImportError invalid_metadata(std::string message) {
    return {ImportErrorKind::InvalidMetadata, std::move(message), {}, 0, 0};
  }
  static ImportError text_encoding(std::string message) {
    return {ImportErrorKind::TextEncoding, std::move(message), {}, 0, 0};
  }

  // The display text; a code is shown quoted (vl_base::quoted).
  std::string message() const;
  bool operator==(const ImportError&) const = default;
};

}  // namespace vl_table
