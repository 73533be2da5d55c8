// The pinyin learning mapper's conversions of learned data between the
// canonical stored codes and the codes a session works with.
#include <algorithm>

#include "velto/base/utf8.hpp"
#include "velto/pinyin_learning/pinyin_learning_mapper.hpp"

namespace vl_pinyin_learning {

namespace {

using vl_user_data::SetCandidateOrder;
using vl_user_data::UserData;
using vl_user_data::UserDataOperation;

// Covers the CJK ideograph blocks, including the compatibility ideographs and the supplementary
// range.
bool is_han(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FA1F);
}

// Serves as the number of syllables in a word, one for each Han character; letters and punctuation
// add nothing.
std::size_t han_count(std::string_view word) {
  std::size_t count = 0;
  for (char32_t c : vl_base::Scalars(word)) count += is_han(c) ? 1 : 0;
  return count;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Strips the order prefix, this layout's id and the slash, leaving the code as typed. The first
// slash ends the id; later ones stay in the result. The view points into the argument.
std::optional<std::string_view> PinyinLearningMapper::own_order_code(std::string_view code) const {
  if (!decoder_ || !code.starts_with(kPinyinOrderPrefix)) return std::nullopt;
  const std::string_view rest = code.substr(kPinyinOrderPrefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.substr(0, slash) != decoder_->scheme_id()) return std::nullopt;
  return rest.substr(slash + 1);
}

// The reverse of own_order_code. Needs a decoder, which both callers test for first.
std::string PinyinLearningMapper::order_code(std::string_view runtime_code) const {
  std::string code(kPinyinOrderPrefix);
  code.append(decoder_->scheme_id()).push_back('/');
  code.append(runtime_code);
  return code;
}

// Turns a stored pinyin code into the keys that type it in this layout. Whenever that cannot be
// done, the stored code comes back unchanged instead of an error, so a row is not lost.
std::string PinyinLearningMapper::runtime_code(std::string_view code, std::string_view word) const {
  if (code.starts_with(kPinyinOrderPrefix)) {
    const std::string_view rest = code.substr(kPinyinOrderPrefix.size());
    if (rest.find('/') != std::string_view::npos) {
      // Another layout's order rows keep their prefix and never meet a
      // typed code.
      const auto own = own_order_code(code);
      return std::string(own ? *own : code);
    }
  }
  // The cut below moves byte by byte, so it is limited to ASCII codes, where no character can be
  // split.
  if (!decoder_ || word.empty() || code.empty() || longest_runtime_key_ == 0 || !is_ascii(code)) {
    return std::string(code);
  }
  // Longer codes than the store accepts are not cut: the cut recurses once
  // per syllable.
  if (code.size() > vl_user_data::kMaxOperationCodeBytes) return std::string(code);
  // The word decides how many syllables the code must have, which settles codes that could be cut
  // in more than one way.
  const std::size_t syllables = han_count(word);
  if (syllables == 0) return std::string(code);
  SegmentMemo memo;
  if (auto keys = segment_runtime_code(code, 0, syllables, memo)) return *std::move(keys);
  return std::string(code);
}

// Cuts the code from start into exactly the given number of known syllables and joins their keys,
// trying the longest piece first and backing up when the rest fails. If "xian", "xi" and "an" have
// keys but "n" has none, "xian" with two syllables fails as "xian" and as "xia" plus "n", then
// succeeds as "xi" plus "an".
std::optional<std::string> PinyinLearningMapper::segment_runtime_code(std::string_view code, std::size_t start,
                                                                      std::size_t syllables,
                                                                      SegmentMemo& memo) const {
  // Success requires the syllables and the code to run out together; leftover code is a failure.
  if (syllables == 0) return start == code.size() ? std::optional<std::string>(std::string()) : std::nullopt;
  // Each syllable needs at least one byte, so hopeless branches stop here.
  if (start >= code.size() || code.size() - start < syllables) return std::nullopt;
  const SegmentKey key{start, syllables};
  // Failures are remembered as well as results, so a position with a given count is searched just
  // once.
  if (const auto it = memo.find(key); it != memo.end()) return it->second;
  std::optional<std::string> result;
  for (std::size_t end = std::min(code.size(), start + longest_runtime_key_); end > start; --end) {
    const std::string* keys = runtime_key(code.substr(start, end - start));
    if (!keys) continue;
    if (auto rest = segment_runtime_code(code, end, syllables - 1, memo)) {
      result = *keys + *rest;
      break;
    }
  }
  memo.emplace(key, result);
  return result;
}

// With a standard index, only this layout's order rows change; otherwise the whole data is
// remapped through this mapper.
UserData PinyinLearningMapper::runtime_user_data(const UserData& stored) const {
  if (standard_index_) return runtime_user_data_for_standard_index(stored);
  return vl_user_data::remap_to_runtime(stored, *this);
}

UserData PinyinLearningMapper::runtime_user_data_for_standard_index(const UserData& stored) const {
  UserData copy = stored;
  if (!decoder_) return copy;
  for (auto& row : copy.candidate_orders) {
    // The new string is made before the assignment, since the view points into the code being
    // replaced.
    if (const auto own = own_order_code(row.code)) row.code = std::string(*own);
  }
  // Removing the prefix changes the codes the rows are sorted by, so the order has to be restored.
  copy.sort_rows();
  return copy;
}

// Prepares a session's operations for storage. With a decoder, a candidate order is stored under
// the layout's prefix, because it belongs to the keys typed in that layout; other operations are
// remapped to the stored codes.
std::vector<UserDataOperation> PinyinLearningMapper::canonical_operations(
    std::vector<UserDataOperation> operations) const {
  if (standard_index_) return canonical_operations_from_standard_index(std::move(operations));
  std::vector<UserDataOperation> out;
  out.reserve(operations.size());
  for (const UserDataOperation& operation : operations) {
    if (decoder_ && operation.kind() == vl_user_data::OperationKind::SetCandidateOrder) {
      out.push_back(operation.remap_code([&](std::string_view code) { return order_code(code); }));
    } else {
      out.push_back(vl_user_data::remap_to_stored(operation, *this));
    }
  }
  return out;
}

// Just the candidate orders gain the prefix here; other operations keep their codes, and without a
// decoder nothing changes.
std::vector<UserDataOperation> PinyinLearningMapper::canonical_operations_from_standard_index(
    std::vector<UserDataOperation> operations) const {
  if (!decoder_) return operations;
  for (UserDataOperation& operation : operations) {
    if (operation.kind() == vl_user_data::OperationKind::SetCandidateOrder) {
      operation = operation.remap_code([&](std::string_view code) { return order_code(code); });
    }
  }
  return operations;
}

}  // namespace vl_pinyin_learning
