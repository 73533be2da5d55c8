// Restoring the automatic candidate order, and replaying logged reset markers
// that are newer than their property's head.
#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>

#include "sqlite_util.hpp"
#include "velto/base/diagnostics.hpp"
#include "velto/base/utf8.hpp"
#include "velto/user_data/operation_json.hpp"
#include "velto/user_data/reset_marker.hpp"
#include "velto/user_data/store.hpp"
#include "velto/user_data/sync_log.hpp"

namespace vl_user_data {

using detail::Result;
using detail::Statement;
using detail::WriteTransaction;

namespace {

constexpr std::string_view kWatermarkKey = "override_reset_reconciled_rowid_v2";

struct LoggedEvent {
  std::uint64_t rowid;
  std::string origin_id;
  std::uint64_t logical_clock;
  std::string operation_json;
};

// The watermark as stored: none without a row. Reconciliation is
// idempotent, so a damaged value only costs a full pass (from 0); it must not
// lock the user out.
Result<std::optional<std::uint64_t>> read_watermark(const Connection& connection) {
  auto value = detail::query_optional_text(connection, "SELECT value FROM meta WHERE key = ?1", {kWatermarkKey});
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::optional<std::uint64_t>();
  auto parsed = detail::parse_u64(**value);
  if (!parsed) {
    vl_base::diagnosticf("invalid {} metadata value in {}: {}; reconciling from the start", kWatermarkKey,
                         connection.path().string(), **value);
    return std::optional<std::uint64_t>(0);
  }
  return parsed;
}

// One pass over the events above the watermark. With `apply` (inside a
// write transaction) it replays the resets that win and moves the
// watermark; without, it only tells what such a pass would write.
struct PassFindings {
  bool anything_to_write = false;  // a watermark to store or move
  bool resets_to_replay = false;
};

Result<PassFindings> reconcile_pass(const Connection& connection, bool apply) {
  auto stored = read_watermark(connection);
  if (!stored) return std::unexpected(stored.error());
  const std::uint64_t watermark = stored->value_or(0);

  std::vector<LoggedEvent> events;
  {
    auto stmt = Statement::prepare(connection,
                                   "SELECT rowid, origin_id, logical_clock, operation_json "
                                   "FROM sync_event WHERE rowid > ?1 ORDER BY rowid");
    if (!stmt) return std::unexpected(stmt.error());
    const auto bound = static_cast<std::int64_t>(
        std::min<std::uint64_t>(watermark, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    if (auto r = stmt->bind(1, bound); !r) return std::unexpected(r.error());
    auto read = detail::collect_rows(*stmt, events, [](const Statement& s) {
      return LoggedEvent{static_cast<std::uint64_t>(s.int64(0)), std::string(s.text(1)),
                         static_cast<std::uint64_t>(s.int64(2)), std::string(s.text(3))};
    });
    if (!read) return std::unexpected(read.error());
  }

  PassFindings found;
  found.anything_to_write = !stored->has_value() || !events.empty();
  std::uint64_t highest = watermark;
  for (const auto& event : events) {
    highest = std::max(highest, event.rowid);
    auto operation = deserialize_operation(event.operation_json);
    if (!operation) continue;
    if (!automatic_order_reset(*operation)) continue;
    auto key = sync_property_key(*operation);
    if (!key) continue;
    auto stmt =
        Statement::prepare(connection, "SELECT logical_clock, origin_id FROM sync_head WHERE property_key = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto r = stmt->bind(1, *key); !r) return std::unexpected(r.error());
    auto head = stmt->step();
    if (!head) return std::unexpected(head.error());
    if (*head && !sync_stamp_wins(event.logical_clock, event.origin_id, static_cast<std::uint64_t>(stmt->int64(0)),
                                  stmt->text(1))) {
      continue;
    }
    found.resets_to_replay = true;
    if (!apply) return found;
    if (auto r = apply_operation(connection, *operation); !r) return std::unexpected(r.error());
    if (auto r = upsert_sync_head(connection, *key, event.logical_clock, event.origin_id); !r) {
      return std::unexpected(r.error());
    }
  }
  if (apply) {
    if (auto r = set_meta_u64(connection, kWatermarkKey, highest); !r) return std::unexpected(r.error());
  }
  return found;
}

// The pass as it writes, in its own write transaction.
Result<void> replay(const Connection& connection, WriteTransaction tx) {
  if (auto pass = reconcile_pass(connection, true); !pass) return std::unexpected(pass.error());
  return tx.commit();
}

}  // namespace

std::expected<void, UserDataError> reconcile_automatic_order_resets(const Connection& connection) {
  // 1. A look in a read transaction, which a writer of another connection
  // does not block (write-ahead log): most connections find nothing to do
  // and so never wait for the write lock.
  if (auto r = detail::exec(connection, "BEGIN"); !r) return r;
  auto look = reconcile_pass(connection, false);
  static_cast<void>(detail::exec(connection, look ? "COMMIT" : "ROLLBACK"));
  if (!look) return std::unexpected(look.error());
  if (!look->anything_to_write) return {};
  // 2. A reset to replay must take effect before anything reads the tables:
  // worth waiting for the write lock.
  if (look->resets_to_replay) {
    auto tx = WriteTransaction::begin(connection);
    if (!tx) return std::unexpected(tx.error());
    return replay(connection, std::move(*tx));
  }
  // 3. Only the watermark would move: worth a write, not a wait. A busy
  // database leaves it to a later connection.
  auto tx = WriteTransaction::try_begin(connection);
  if (!tx) return std::unexpected(tx.error());
  if (!*tx) return {};
  return replay(connection, std::move(**tx));
}

std::expected<std::uint64_t, UserDataError> UserDataStore::restore_automatic_order() const {
  auto connection = connect();
  if (!connection) return std::unexpected(connection.error());
  auto tx = WriteTransaction::begin(*connection);
  if (!tx) return std::unexpected(tx.error());

  std::vector<std::pair<std::string, std::string>> positions;
  std::vector<std::string> promoted;
  auto read = detail::collect_rows(*connection, "SELECT code, word FROM candidate_order ORDER BY code, word", positions,
                                   [](const Statement& s) {
                                     return std::pair{std::string(s.text(0)), std::string(s.text(1))};
                                   });
  if (read) {
    read = detail::collect_rows(*connection, "SELECT code FROM manual_promotion ORDER BY code", promoted,
                                [](const Statement& s) { return std::string(s.text(0)); });
  }
  if (!read) return std::unexpected(read.error());
  std::vector<UserDataOperation> operations;
  operations.reserve(positions.size() + promoted.size());
  for (const auto& [code, word] : positions) operations.push_back(reset_order_operation(code, word));
  for (const auto& code : promoted) operations.push_back(reset_promotion_operation(code));
  for (const auto& operation : operations) {
    if (auto r = apply_operation(*connection, operation); !r) return std::unexpected(r.error());
    if (auto r = record_local_sync(*connection, operation); !r) return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return static_cast<std::uint64_t>(operations.size());
}

std::expected<std::uint64_t, UserDataError> restore_automatic_order_in_directory(
    const std::filesystem::path& directory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  [[maybe_unused]] auto status = fs::status(directory, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::uint64_t{0};
    return std::unexpected(UserDataError::io(directory, ec.message(), ec.value()));
  }
  fs::directory_iterator it(directory, ec);
  if (ec) return std::unexpected(UserDataError::io(directory, ec.message(), ec.value()));
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(UserDataError::io(directory, ec.message(), ec.value()));
    const fs::path& entry = it->path();
    std::error_code type_ec;
    if (!fs::is_regular_file(entry, type_ec)) continue;
    const std::string extension = entry.extension().string();
    const std::string stem = entry.stem().string();
    if (extension != ".db" || stem.empty() || !vl_base::is_valid_utf8(stem)) continue;
    // Only names a store could have made; anything else is not ours to open.
    if (!is_safe_table_identity(stem)) continue;
    UserDataStore store(directory, stem);
    auto count = store.restore_automatic_order();
    if (!count) return std::unexpected(count.error());
    total = *count > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                       : total + *count;
  }
  if (ec) return std::unexpected(UserDataError::io(directory, ec.message(), ec.value()));
  return total;
}

}  // namespace vl_user_data
