// The personal-lexicon payload: collect, validate, JSON both ways, merge.
#include "velto/sync_core/lexicon_bundle.hpp"

#include <system_error>
#include <utility>

#include "velto/base/io.hpp"
#include "velto/base/json_writer.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/user_data/store.hpp"

namespace vl_sync_core {
namespace {

namespace fs = std::filesystem;
using vl_base::fill;

std::unexpected<SyncError> fail(std::string message) { return std::unexpected(SyncError{std::move(message)}); }

std::string shown(const fs::path& path) { return vl_base::lossy_utf8(path.native()); }

// Owner-only: these databases hold what the user typed.
SyncResult<void> create_lexicon_directory(const fs::path& directory) {
  if (auto made = vl_base::create_private_directories(directory); !made) {
    return fail(fill("无法创建个人词库目录 {}：{}", shown(directory), made.error().reason()));
  }
  return {};
}

constexpr std::string_view kBundleFields[] = {"format_version", "tables"};

}  // namespace

std::string LexiconBundle::serialize() const {
  std::string out = "{\"format_version\":";
  vl_base::append_json_u64(out, format_version);
  out += ",\"tables\":{";
  bool first = true;
  for (const auto& [identity, snapshot] : tables) {
    if (!first) out += ',';
    first = false;
    vl_base::append_json_string(out, identity);
    out += ':';
    vl_user_data::append_sync_snapshot_json(out, snapshot);
  }
  out += "}}";
  return out;
}

vl_base::JsonResult<LexiconBundle> read_lexicon_bundle_json(std::string_view text) {
  vl_base::JsonReader reader(text);
  LexiconBundle bundle;
  const vl_base::JsonRecordShape shape{"struct LexiconBundle", kBundleFields};
  auto read = reader.read_record(shape, [&](std::size_t field) -> vl_base::JsonResult<void> {
    if (field == 0) return vl_base::assign_json(bundle.format_version, reader.read_u32());
    bundle.tables.clear();
    // Limits are enforced while reading, so that an oversized bundle is
    // refused at its first table or record past them, not once held whole.
    return reader.read_object([&](std::string&& identity) -> vl_base::JsonResult<void> {
      if (bundle.tables.size() >= kMaxLexiconTables && !bundle.tables.contains(identity)) {
        return reader.error("too many lexicon tables");
      }
      auto snapshot = vl_user_data::read_sync_snapshot_json(reader, kMaxLexiconRecordsPerTable);
      if (!snapshot) return std::unexpected(std::move(snapshot.error()));
      // A repeated identity keeps the later snapshot.
      bundle.tables.insert_or_assign(std::move(identity), std::move(*snapshot));
      return {};
    });
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto end = reader.expect_end(); !end) return std::unexpected(std::move(end.error()));
  return bundle;
}

SyncResult<void> validate_table_identity(std::string_view identity) {
  if (!vl_user_data::is_safe_table_identity(identity)) {
    return fail(fill("个人词库标识不安全：{}", vl_base::lossy_utf8(identity)));
  }
  return {};
}

SyncResult<void> validate_lexicon_bundle(const LexiconBundle& bundle) {
  if (bundle.format_version != kLexiconBundleFormat) {
    return fail(fill("不支持个人词库格式 {}", bundle.format_version));
  }
  if (bundle.tables.size() > kMaxLexiconTables) return fail("个人词库表数量超过安全上限");
  for (const auto& [identity, snapshot] : bundle.tables) {
    if (auto safe = validate_table_identity(identity); !safe) return safe;
    if (snapshot.table_fingerprint != identity) return fail(fill("个人词库 {} 的内部标识不一致", identity));
    if (snapshot.events.size() > kMaxLexiconRecordsPerTable ||
        snapshot.frequency_components.size() > kMaxLexiconRecordsPerTable) {
      return fail(fill("个人词库 {} 的同步记录超过安全上限", identity));
    }
  }
  return {};
}

SyncResult<LexiconBundle> collect_lexicon_bundle(const std::filesystem::path& directory) {
  if (auto made = create_lexicon_directory(directory); !made) return std::unexpected(std::move(made.error()));
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) return fail(fill("无法读取个人词库目录 {}：{}", shown(directory), error.message()));

  LexiconBundle bundle;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return fail(fill("读取个人词库目录项失败：{}", error.message()));
    const fs::directory_entry& entry = *entries;
    // The entry itself: a symbolic link named like a database is skipped.
    const fs::file_status status = entry.symlink_status(error);
    // An entry gone since the listing is no table: exporting a database
    // checkpoints and removes its own -wal file, which may still be listed.
    if (error == std::errc::no_such_file_or_directory) continue;
    if (error) return fail(fill("无法读取 {} 类型：{}", shown(entry.path()), error.message()));
    if (!fs::is_regular_file(status)) continue;

    const std::string name = entry.path().filename().native();
    const std::size_t dot = name.rfind('.');
    // Side files (-wal, -shm), other extensions, ".DB" and a bare ".db".
    if (dot == std::string::npos || dot == 0 || std::string_view(name).substr(dot + 1) != "db") continue;
    const std::string_view stem = std::string_view(name).substr(0, dot);
    if (!vl_base::is_valid_utf8(stem)) continue;
    if (auto safe = validate_table_identity(stem); !safe) return std::unexpected(std::move(safe.error()));

    auto snapshot = vl_user_data::UserDataStore(directory, stem).export_sync_snapshot();
    if (!snapshot) return fail(fill("导出个人词库 {} 失败：{}", stem, snapshot.error().message()));
    bundle.tables.insert_or_assign(std::string(stem), std::move(*snapshot));
  }
  if (error) return fail(fill("读取个人词库目录项失败：{}", error.message()));
  if (auto valid = validate_lexicon_bundle(bundle); !valid) return std::unexpected(std::move(valid.error()));
  return bundle;
}

SyncResult<LexiconMergeCounts> merge_lexicon_bundle(const std::filesystem::path& directory,
                                                    const LexiconBundle& bundle) {
  if (auto valid = validate_lexicon_bundle(bundle); !valid) return std::unexpected(std::move(valid.error()));
  if (auto made = create_lexicon_directory(directory); !made) return std::unexpected(std::move(made.error()));
  LexiconMergeCounts counts;
  for (const auto& [identity, snapshot] : bundle.tables) {
    auto report = vl_user_data::UserDataStore(directory, identity).merge_sync_snapshot(snapshot);
    if (!report) return fail(fill("合并个人词库 {} 失败：{}", identity, report.error().message()));
    counts.inserted_events += report->inserted_events;
    counts.merged_frequency_components += report->merged_frequency_components;
    counts.refused_records += report->refused_records;
  }
  return counts;
}

std::filesystem::path pinyin_user_data(const std::filesystem::path& data_root) {
  return data_root / "pinyin" / "user-data";
}

std::filesystem::path shape_user_data(const std::filesystem::path& data_root) {
  return data_root / "shape" / "user-data";
}

SyncResult<LexiconBundle> collect_mobile_lexicon_bundle(const std::filesystem::path& data_root) {
  auto joined = collect_lexicon_bundle(pinyin_user_data(data_root));
  if (!joined) return joined;
  auto shape = collect_lexicon_bundle(shape_user_data(data_root));
  if (!shape) return shape;
  for (auto& [identity, snapshot] : shape->tables) {
    auto [at, inserted] = joined->tables.try_emplace(identity, std::move(snapshot));
    if (!inserted && at->second != snapshot) {
      return fail(fill("拼音与形码目录里出现两份不同的个人词库标识：{}", identity));
    }
  }
  // Two halves within the limits can still exceed them together.
  if (auto valid = validate_lexicon_bundle(*joined); !valid) return std::unexpected(std::move(valid.error()));
  return joined;
}

SyncResult<LexiconMergeCounts> merge_mobile_lexicon_bundle(const std::filesystem::path& data_root,
                                                           LexiconBundle bundle) {
  if (auto valid = validate_lexicon_bundle(bundle); !valid) return std::unexpected(std::move(valid.error()));
  LexiconBundle pinyin;
  LexiconBundle shape;
  pinyin.tables.merge(bundle.tables);  // moves the nodes, copies nothing
  for (auto it = pinyin.tables.begin(); it != pinyin.tables.end();) {
    if (it->first == kPinyinTableIdentity) {
      ++it;
    } else {
      shape.tables.insert(pinyin.tables.extract(it++));
    }
  }
  auto first = merge_lexicon_bundle(pinyin_user_data(data_root), pinyin);
  if (!first) return first;
  auto second = merge_lexicon_bundle(shape_user_data(data_root), shape);
  if (!second) return second;
  return LexiconMergeCounts{first->inserted_events + second->inserted_events,
                            first->merged_frequency_components + second->merged_frequency_components,
                            first->refused_records + second->refused_records};
}

}  // namespace vl_sync_core
