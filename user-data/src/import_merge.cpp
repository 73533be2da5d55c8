// Imports of personal data that never overwrite a stored decision: the
// preview on two models, and the merge that applies it in one transaction.
#include "sqlite_util.hpp"
#include "velto/user_data/model.hpp"
#include "velto/user_data/store.hpp"
#include "velto/user_data/sync_log.hpp"

namespace vl_user_data {

using detail::WriteTransaction;

// Stored rows are looked up with the model's sorted lookups: the stored lists
// hold one row per key, so they give what a scan would, without a quadratic
// import.
std::expected<UserDataImportPreview, UserDataError> UserData::preview_import(const UserData& incoming) const {
  // Codes and words are comparable only within one table, so a different fingerprint fails the
  // whole preview before a row is looked at.
  if (incoming.table_fingerprint != table_fingerprint) {
    return std::unexpected(UserDataError::table_mismatch(table_fingerprint, incoming.table_fingerprint));
  }
  UserDataImportPreview preview;
  auto add = [&](UserDataOperation&& operation) { preview.operations.push_back(std::move(operation)); };
  // Counts and skips a row whose text holds a control character. This is milder than a failed
  // validate_operation, which ends the preview with an error; each loop validates first, so an
  // invalid row is an error even if it also holds such a character.
  auto refuse = [&](const UserDataOperation& operation) {
    if (!has_control_character(operation)) return false;
    ++preview.refused;
    return true;
  };

  // The pattern of the loops below: validate, refuse, then compare with the stored row. A key not
  // stored becomes an operation, an equal value counts as unchanged, and a different value is
  // listed as a conflict while the stored one stays. Stored true against incoming false thus
  // yields a conflict and no operation.
  for (const auto& row : incoming.common_overrides) {
    UserDataOperation operation = SetCommonOverride{row.code, row.word, row.common};
    if (auto r = validate_operation(operation); !r) return std::unexpected(r.error());
    if (refuse(operation)) continue;
    if (auto stored = common_override(row.code, row.word)) {
      if (*stored == row.common) {
        ++preview.unchanged;
      } else {
        preview.conflicts.push_back(CommonConflict{row.code, row.word, *stored, row.common});
      }
      continue;
    }
    add(std::move(operation));
  }
  for (const auto& row : incoming.manual_promotions) {
    UserDataOperation operation = SetManualPromotion{row.code, row.word};
    if (auto r = validate_operation(operation); !r) return std::unexpected(r.error());
    if (refuse(operation)) continue;
    // The lookup is by code alone, since a code has one promoted word. If X is stored for a code
    // and Y comes in, that is a conflict, not a second promotion.
    if (auto stored = manual_promotion(row.code)) {
      if (*stored == row.word) {
        ++preview.unchanged;
      } else {
        preview.conflicts.push_back(PromotionConflict{row.code, std::string(*stored), row.word});
      }
      continue;
    }
    add(std::move(operation));
  }
  for (const auto& row : incoming.suppressed_candidates) {
    UserDataOperation operation = SuppressCandidate{row.code, row.word};
    if (auto r = validate_operation(operation); !r) return std::unexpected(r.error());
    if (refuse(operation)) continue;
    // A suppression has no value beyond its key, so it is either present already or new; a
    // conflict cannot arise. The same holds for user entries below.
    if (is_suppressed(row.code, row.word)) {
      ++preview.unchanged;
      continue;
    }
    add(std::move(operation));
  }
  for (const auto& row : incoming.user_entries) {
    UserDataOperation operation = AddUserEntry{row.code, row.word};
    if (auto r = validate_operation(operation); !r) return std::unexpected(r.error());
    if (refuse(operation)) continue;
    if (has_user_entry(row.code, row.word)) {
      ++preview.unchanged;
      continue;
    }
    add(std::move(operation));
  }
  for (const auto& row : incoming.candidate_frequencies) {
    UserDataOperation operation = MergeCandidateFrequency{row.code, row.word, row.count, row.last_used_unix_seconds};
    if (auto r = validate_operation(operation); !r) return std::unexpected(r.error());
    if (refuse(operation)) continue;
    const CandidateFrequency* stored = candidate_frequency(row.code, row.word);
    // Unchanged only if the stored row is at least as high in both count and last use. With 5 uses
    // at time 100 stored, an incoming 3 at time 200 still becomes a merge operation, because its
    // last use is newer. Frequencies never conflict.
    if (stored && stored->count >= row.count && stored->last_used_unix_seconds >= row.last_used_unix_seconds) {
      ++preview.unchanged;
      continue;
    }
    add(std::move(operation));
  }
  for (const auto& row : incoming.candidate_orders) {
    UserDataOperation operation = SetCandidateOrder{row.code, row.word, row.position};
    if (auto r = validate_operation(operation); !r) return std::unexpected(r.error());
    if (refuse(operation)) continue;
    if (auto stored = candidate_order(row.code, row.word)) {
      if (*stored == row.position) {
        ++preview.unchanged;
      } else {
        preview.conflicts.push_back(OrderConflict{row.code, row.word, *stored, row.position});
      }
      continue;
    }
    add(std::move(operation));
  }
  return preview;
}

std::expected<UserDataImportResult, UserDataError> UserDataStore::merge_non_conflicting(
    const UserData& incoming) const {
  if (incoming.table_fingerprint != table_fingerprint_) {
    return std::unexpected(UserDataError::table_mismatch(table_fingerprint_, incoming.table_fingerprint));
  }
  auto connection = connect();
  if (!connection) return std::unexpected(connection.error());
  UserDataImportResult result;
  {
    // The write transaction starts before the stored data is read, so no other connection can
    // write between the preview and its application. Reading first could overwrite a decision
    // stored in the meantime.
    auto tx = WriteTransaction::begin(*connection);
    if (!tx) return std::unexpected(tx.error());
    auto stored = read_data(*connection, table_fingerprint_);
    if (!stored) return std::unexpected(stored.error());
    auto preview = stored->preview_import(incoming);
    if (!preview) return std::unexpected(preview.error());
    for (const auto& operation : preview->operations) {
      // Each operation is applied and then logged in the same transaction, so that the tables and
      // the sync log change together. record_local_sync expects the operation to be applied
      // already.
      if (auto r = apply_operation(*connection, operation); !r) return std::unexpected(r.error());
      if (auto r = record_local_sync(*connection, operation); !r) return std::unexpected(r.error());
    }
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    // Moved only now, as the loop above still reads the operations and a failed commit must not
    // yield a result.
    result.preview = std::move(*preview);
  }
  // Read again after the commit, so the result shows the merged rows. An error here does not undo
  // the import, which is already committed.
  auto data = read_data(*connection, table_fingerprint_);
  if (!data) return std::unexpected(data.error());
  result.data = std::move(*data);
  return result;
}

}  // namespace vl_user_data
