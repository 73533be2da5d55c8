// The session's user-lexicon calls: the listing, direct writes of one entry
// to the target store, text export and import, code queries, and the flush
// of what typing queued in the engine sessions.
#include <algorithm>
#include <utility>

#include "runtime/entry_text.hpp"
#include "runtime/lexicon_transfer.hpp"
#include "runtime/mobile_session.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"

namespace vl_mobile::runtime {

namespace {

using vl_user_data::UserDataOperation;

constexpr std::size_t kMaxEntryCodeCharacters = 256;
constexpr std::size_t kMaxEntryWordCharacters = 128;
constexpr std::size_t kMaxReverseLookupCharacters = 32;

// Not empty, at most `limit` characters, no C0/C1 control or U+007F.
bool acceptable_text(std::string_view text, std::size_t limit) noexcept {
  auto count = plain_character_count(text);
  return count && *count != 0 && *count <= limit;
}

// The store's operations in stored codes: a pinyin session's typed codes
// become canonical (and its order rows get the layout's prefix).
std::vector<UserDataOperation> stored_form(const std::vector<UserDataOperation>& operations,
                                           const std::optional<vl_pinyin_learning::PinyinLearningMapper>& mapper,
                                           bool standard_index) {
  if (!mapper) return operations;
  return standard_index ? mapper->canonical_operations_from_standard_index(operations)
                        : mapper->canonical_operations(operations);
}

// The operations to hand back after a failed write. One the store refused
// as invalid can never be written: handed back, it would fail every later
// flush and hold up everything queued behind it.
std::vector<UserDataOperation> without_refused(std::vector<UserDataOperation> operations,
                                               const vl_user_data::PersistError& error) {
  if (error.invalid_operation && *error.invalid_operation < operations.size()) {
    operations.erase(operations.begin() + static_cast<std::ptrdiff_t>(*error.invalid_operation));
  }
  return operations;
}

// A mixed session keeps its user words in the pinyin store.
LexiconFamily lexicon_family(bool is_pinyin, bool has_pinyin_store) noexcept {
  return is_pinyin || has_pinyin_store ? LexiconFamily::Pinyin : LexiconFamily::Shape;
}

std::expected<void, RuntimeError> apply_one(const vl_user_data::UserDataStore& store, UserDataOperation operation) {
  auto applied = store.apply_operations(std::span<const UserDataOperation>(&operation, 1));
  if (!applied) return std::unexpected(RuntimeError::user_data_unavailable(applied.error().message()));
  return {};
}

}  // namespace

std::expected<const vl_user_data::UserDataStore*, RuntimeError> MobileSession::target_store() const {
  if (pinyin_store_) return &*pinyin_store_;
  if (store_) return &*store_;
  return std::unexpected(RuntimeError::user_data_unavailable(kNoPersistentStore));
}

std::expected<void, RuntimeError> MobileSession::add_user_entry(std::string_view code, std::string_view word) {
  code = vl_base::trim_white_space(code);
  word = vl_base::trim_white_space(word);
  if (!acceptable_text(code, kMaxEntryCodeCharacters) || !acceptable_text(word, kMaxEntryWordCharacters)) {
    return std::unexpected(RuntimeError::user_data_unavailable("词条或编码为空、过长或含控制字符"));
  }
  auto store = target_store();
  if (!store) return std::unexpected(store.error());
  auto applied = apply_one(**store, vl_user_data::AddUserEntry{std::string(code), std::string(word)});
  if (!applied) return applied;
  // The main store's entries also live in the running engine session (the
  // pinyin store of a mixed session belongs to its pinyin part).
  if (!pinyin_store_) host_.sync_persisted_shape_user_entry(code, word, true);
  return {};
}

std::expected<void, RuntimeError> MobileSession::remove_user_entry(std::string_view code, std::string_view word) {
  // Passed as they are: the store's own checks and reset markers apply.
  auto store = target_store();
  if (!store) return std::unexpected(store.error());
  auto applied = apply_one(**store, vl_user_data::RemoveUserEntry{std::string(code), std::string(word)});
  if (!applied) return applied;
  if (!pinyin_store_) host_.sync_persisted_shape_user_entry(code, word, false);
  return {};
}

std::expected<void, RuntimeError> MobileSession::promote_user_entry(std::string_view code, std::string_view word) {
  code = vl_base::trim_white_space(code);
  word = vl_base::trim_white_space(word);
  if (code.empty() || word.empty()) return std::unexpected(RuntimeError::user_data_unavailable("词条或编码为空"));
  auto store = target_store();
  if (!store) return std::unexpected(store.error());
  return apply_one(**store, vl_user_data::SetCandidateOrder{std::string(code), std::string(word), 0});
}

std::expected<std::string, RuntimeError> MobileSession::user_entries(std::size_t limit) const {
  auto store = target_store();
  if (!store) return std::unexpected(store.error());
  auto inspection = (*store)->inspect(std::max<std::uint64_t>(limit, 1));
  if (!inspection) return std::unexpected(RuntimeError::user_data_unavailable(inspection.error().message()));
  std::string text = vl_base::fill("# {} {} {} {}\n", inspection->user_entry_count,
                                   inspection->candidate_frequency_count, inspection->candidate_order_count,
                                   inspection->has_more ? 1 : 0);
  for (const auto& entry : inspection->entries) {
    text.append(entry.code).append(1, '\t').append(entry.word).append(1, '\n');
  }
  return text;
}

std::expected<std::string, RuntimeError> MobileSession::export_lexicon_text(std::int32_t format,
                                                                            std::string_view scheme_name) const {
  auto store = target_store();
  const auto family = lexicon_family(is_pinyin_, pinyin_store_.has_value());
  // A negative number is no format either; the transfer refuses it before
  // it looks for a store.
  const auto number = format < 0 ? UINT32_MAX : static_cast<std::uint32_t>(format);
  return runtime::export_lexicon_text(store ? *store : nullptr, family, number, scheme_name);
}

std::expected<std::string, RuntimeError> MobileSession::import_lexicon_text(std::int32_t format,
                                                                            std::string_view text) const {
  auto store = target_store();
  const auto family = lexicon_family(is_pinyin_, pinyin_store_.has_value());
  return runtime::import_lexicon_text(store ? *store : nullptr, family, format, text);
}

std::optional<std::string> MobileSession::derive_user_entry_code(std::string_view word) const {
  word = vl_base::trim_white_space(word);
  if (!acceptable_text(word, kMaxEntryWordCharacters)) return std::nullopt;
  return active_session().derive_user_entry_code(word);
}

std::optional<std::string> MobileSession::derive_user_entry_code_with_input(
    std::string_view word, std::span<const ShapeInputEvidence> segments) const {
  if (!valid_shape_input(word, segments)) return std::nullopt;
  const bool typed_codes = std::any_of(segments.begin(), segments.end(), [](const ShapeInputEvidence& segment) {
    return !segment.code.empty() || std::any_of(segment.character_codes.begin(), segment.character_codes.end(),
                                                [](const std::string& code) { return !code.empty(); });
  });
  if (!is_pinyin_ && typed_codes) return active_session().derive_user_entry_code_with_input(word, segments);
  return derive_user_entry_code(word);
}

std::optional<std::string> MobileSession::reverse_lookup_code(std::string_view word) const {
  word = vl_base::trim_white_space(word);
  if (!acceptable_text(word, kMaxReverseLookupCharacters)) return std::nullopt;
  // A pinyin session's codes are its spellings; only an auxiliary-code
  // table adds anything.
  if (is_pinyin_) return lookup_auxiliary_ ? lookup_auxiliary_->reverse_lookup_code(word) : std::nullopt;
  return active_session().reverse_lookup_code(word);
}

std::optional<ShapeInputEvidence> MobileSession::shape_input_evidence() const {
  // The last shape word is not what the user is looking at while the
  // calculator is on.
  if (!shape_evidence_ || calculator_.on() || host_.reverse_lookup_active()) return std::nullopt;
  auto evidence = host_.router().last_shape_input_evidence();
  if (!evidence) return std::nullopt;
  if (!valid_shape_input(evidence->word, std::span<const ShapeInputEvidence>(&*evidence, 1))) return std::nullopt;
  return evidence;
}

std::vector<UserDataOperation> MobileSession::take_user_data_operations() {
  return host_.take_user_data_operations();
}

std::vector<UserDataOperation> MobileSession::take_pinyin_user_data_operations() {
  return host_.take_pinyin_user_data_operations();
}

void MobileSession::restore_user_data_operations(std::vector<UserDataOperation> operations) {
  host_.restore_user_data_operations(std::move(operations));
}

void MobileSession::restore_pinyin_user_data_operations(std::vector<UserDataOperation> operations) {
  // Without a pinyin part nothing was taken, so nothing comes back.
  host_.restore_pinyin_user_data_operations(std::move(operations));
}

std::expected<std::size_t, RuntimeError> MobileSession::flush_user_data() {
  std::vector<UserDataOperation> main = take_user_data_operations();
  std::vector<UserDataOperation> pinyin = take_pinyin_user_data_operations();
  std::size_t written = 0;

  if (!main.empty() && store_) {
    const auto stored = stored_form(main, mapper_, uses_standard_index_);
    if (auto persisted = store_->persist_operations(stored); !persisted) {
      restore_user_data_operations(without_refused(std::move(main), persisted.error()));
      restore_pinyin_user_data_operations(std::move(pinyin));
      return std::unexpected(RuntimeError::user_data_unavailable(persisted.error().message()));
    }
    written += main.size();
  }
  if (!pinyin.empty() && pinyin_store_) {
    const auto stored = stored_form(pinyin, pinyin_mapper_, pinyin_uses_standard_index_);
    if (auto persisted = pinyin_store_->persist_operations(stored); !persisted) {
      restore_pinyin_user_data_operations(without_refused(std::move(pinyin), persisted.error()));
      return std::unexpected(RuntimeError::user_data_unavailable(persisted.error().message()));
    }
    written += pinyin.size();
  }
  return written;
}

}  // namespace vl_mobile::runtime
