// Reading the Morla pinyin word-frequency model and checking it against its
// table.
#include "velto/table/morla_model.hpp"

#include <algorithm>

#include "velto/base/cursor.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/text_format.hpp"

namespace vl_table {

// CountMismatch uses the two counts and UnsupportedVersion the version byte; the other kinds leave
// those fields unused.
std::string MorlaModelError::message() const {
  switch (kind) {
    case MorlaModelErrorKind::NotModel: return "不是Morla拼音词频模型";
    case MorlaModelErrorKind::UnsupportedVersion: return vl_base::fill("不支持Morla词频模型版本 {}", unsigned{version});
    case MorlaModelErrorKind::Incomplete: return "Morla词频模型不完整";
    case MorlaModelErrorKind::CountMismatch:
      return vl_base::fill("Morla词频模型条目数不匹配（码表 {}，模型 {}）", table_entries, model_entries);
    case MorlaModelErrorKind::DigestMismatch: return "Morla词频模型不属于当前码表";
  }
  return {};
}

std::expected<MorlaPinyinModel, MorlaModelError> MorlaPinyinModel::parse(std::string_view bytes) {
  return parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Reads magic, version, table digest, count and weights, in that order. It does not look at the
// table itself; validate_for_table ties the model to one.
std::expected<MorlaPinyinModel, MorlaModelError> MorlaPinyinModel::parse(std::span<const std::uint8_t> bytes) {
  auto fail = [](MorlaModelErrorKind kind, std::uint8_t version = 0) {
    return std::unexpected(MorlaModelError{kind, version, 0, 0});
  };
  // Covers the fixed header reads below, which dereference the cursor results unchecked. A file
  // shorter than the header is therefore Incomplete even when its magic is wrong.
  if (bytes.size() < kMorlaModelHeaderSize) return fail(MorlaModelErrorKind::Incomplete);
  vl_base::ByteCursor cursor(bytes);
  const auto magic = *cursor.bytes(kMorlaModelMagic.size());
  if (!std::equal(kMorlaModelMagic.begin(), kMorlaModelMagic.end(), magic.begin())) {
    return fail(MorlaModelErrorKind::NotModel);
  }
  const std::uint8_t version = *cursor.u8();
  if (version != 1) return fail(MorlaModelErrorKind::UnsupportedVersion, version);
  MorlaPinyinModel model;
  const auto digest = *cursor.bytes(32);
  std::copy(digest.begin(), digest.end(), model.table_sha256.begin());
  const std::uint32_t count = *cursor.u32();
  // The weights must fill the rest exactly, so trailing bytes are refused too. The product is
  // taken in 64 bits because a count of 2^30 would wrap to 0 in 32. Checking before reserve also
  // ties the allocation to the real size of the input.
  if (cursor.remaining() != std::uint64_t{4} * count) return fail(MorlaModelErrorKind::Incomplete);
  model.weights.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) model.weights.push_back(*cursor.u32());
  return model;
}

std::expected<void, MorlaModelError> MorlaPinyinModel::validate_for_table(std::string_view table_bytes,
                                                                          std::uint64_t entry_count) const {
  return validate_for_table(
      std::span(reinterpret_cast<const std::uint8_t*>(table_bytes.data()), table_bytes.size()), entry_count);
}

// The count is compared first, which spares the hash on an obvious mismatch. The digest covers the
// whole table image, so a change to a single byte of the table calls for a new model.
std::expected<void, MorlaModelError> MorlaPinyinModel::validate_for_table(std::span<const std::uint8_t> table_bytes,
                                                                          std::uint64_t entry_count) const {
  if (entry_count != weights.size()) {
    return std::unexpected(
        MorlaModelError{MorlaModelErrorKind::CountMismatch, 0, entry_count, static_cast<std::uint64_t>(weights.size())});
  }
  if (vl_base::sha256(table_bytes) != table_sha256) {
    return std::unexpected(MorlaModelError{MorlaModelErrorKind::DigestMismatch, 0, 0, 0});
  }
  return {};
}

}  // namespace vl_table
