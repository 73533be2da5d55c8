// The latest-lexicon installer.
#include "velto/sync_core/latest_lexicon.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "velto/base/file_lock.hpp"
#include "velto/base/io.hpp"
#include "velto/base/json_writer.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/text_format.hpp"
#include "velto/table/mb.hpp"
#include "velto/table/morla_model.hpp"

namespace vl_sync_core::latest_lexicon {
namespace {

namespace fs = std::filesystem;
using vl_base::fill;

std::atomic<std::uint64_t> g_temporary_serial{1};
std::atomic<detail::StepHook> g_step_hook{nullptr};

// Marks a step that a crash could interrupt; a test may stop there.
void step(std::string_view what) {
  if (const detail::StepHook hook = g_step_hook.load(std::memory_order_acquire)) hook(what);
}

// Temporaries and backups of the installer start with this; a crash may
// leave them behind.
constexpr std::string_view kLeftoverPrefix = ".latest-";

std::unexpected<SyncError> fail(std::string message) { return std::unexpected(SyncError{std::move(message)}); }

std::string system_text(int error) { return std::strerror(error); }

std::string_view as_text(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool file_exists(const fs::path& path) noexcept {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_regular(const fs::path& path) noexcept {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes a new file that no one else can have created or linked: exclusive,
// no symbolic link followed, flushed to disk before anything renames it.
// Errno tells why it failed; a partial file is removed.
bool write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = vl_base::write_all(fd, as_text(bytes));
  step("fsync");
  ok = ok && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(path.c_str());
    errno = error;
  }
  return ok;
}

// The directory of a file to replace, created if missing: owner-only for the
// profile's user-data, ordinary otherwise.
SyncResult<fs::path> prepare_directory(const fs::path& file, bool private_directory) {
  const fs::path dir = file.parent_path();
  if (dir.empty()) return fail("最新词源目录无效");
  if (private_directory) {
    if (auto made = vl_base::create_private_directories(dir); !made) {
      return fail(fill("无法创建最新词源目录：{}", made.error().reason()));
    }
  } else {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) return fail(fill("无法创建最新词源目录：{}", error.message()));
  }
  return dir;
}

int plain_rename(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()); }

// A second name for a file that stays where it is: unlike a rename, a crash
// right after it leaves the file in place.
int link_backup(const fs::path& file, const fs::path& backup) {
  step("link");
  return ::link(file.c_str(), backup.c_str());
}

vl_base::IoResult<void> sync_directory(const fs::path& dir) {
  step("sync directory");
  return vl_base::sync_directory(dir);
}

// Removes what crashed installs left in `dir`: every name of the
// installer's temporaries and backups. Only called under the install lock,
// so no live install owns one.
void remove_leftovers(const fs::path& dir) {
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(kLeftoverPrefix)) ::unlink(it->path().c_str());
  }
}

std::span<const std::uint8_t> text_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

constexpr std::string_view kAssetFields[] = {"file", "sha256", "bytes"};
constexpr std::string_view kManifestFields[] = {"schema_version", "id", "version", "published_at", "table", "scores"};
constexpr std::string_view kStateFields[] = {"version", "table_sha256"};

vl_base::JsonResult<void> read_string_into(vl_base::JsonReader& reader, std::string& out) {
  auto text = reader.read_string();
  if (!text) return std::unexpected(std::move(text.error()));
  out = std::move(*text);
  return {};
}

template <typename Number>
vl_base::JsonResult<void> read_number_into(vl_base::JsonReader& reader, Number& out) {
  if constexpr (sizeof(Number) == 4) {
    auto n = reader.read_u32();
    if (!n) return std::unexpected(std::move(n.error()));
    out = *n;
  } else {
    auto n = reader.read_u64();
    if (!n) return std::unexpected(std::move(n.error()));
    out = *n;
  }
  return {};
}

vl_base::JsonResult<void> read_asset(vl_base::JsonReader& reader, Asset& asset) {
  const vl_base::JsonRecordShape shape{"struct Asset", kAssetFields, 0, true};
  return reader.read_record(shape, [&](std::size_t field) -> vl_base::JsonResult<void> {
    if (field == 0) return read_string_into(reader, asset.file);
    if (field == 1) return read_string_into(reader, asset.sha256);
    return read_number_into(reader, asset.bytes);
  });
}

vl_base::JsonResult<LatestLexiconManifest> read_manifest_json(std::string_view text) {
  vl_base::JsonReader reader(text);
  LatestLexiconManifest manifest;
  const vl_base::JsonRecordShape shape{"struct LatestLexiconManifest", kManifestFields, 0, true};
  auto read = reader.read_record(shape, [&](std::size_t field) -> vl_base::JsonResult<void> {
    switch (field) {
      case 0: return read_number_into(reader, manifest.schema_version);
      case 1: return read_string_into(reader, manifest.id);
      case 2: return read_number_into(reader, manifest.version);
      case 3: return read_string_into(reader, manifest.published_at);
      case 4: return read_asset(reader, manifest.table);
      default: return read_asset(reader, manifest.scores);
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto end = reader.expect_end(); !end) return std::unexpected(std::move(end.error()));
  return manifest;
}

fs::path user_data_dir(const fs::path& root) { return root / "user-data"; }

}  // namespace

std::string unique_tag() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return fill("{}-{}-{}", static_cast<std::uint32_t>(::getpid()),
              nanoseconds < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(nanoseconds),
              g_temporary_serial.fetch_add(1));
}

SyncResult<void> Asset::validate(std::string_view expected_file, std::uint64_t max_bytes) const {
  if (file != expected_file || bytes < 1 || bytes > max_bytes) {
    return fail(fill("最新词源资源 {} 的路径或体积无效", expected_file));
  }
  const bool lower_hex = sha256.size() == 64 && sha256.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!lower_hex) return fail(fill("最新词源资源 {} 的 SHA-256 无效", expected_file));
  return {};
}

SyncResult<void> LatestLexiconManifest::validate() const {
  if (schema_version != 1 || id != kLexiconId || version == 0) return fail("最新词源清单标识或版本无效");
  if (published_at.empty() || published_at.size() > 64) return fail("最新词源发布日期无效");
  if (auto ok = table.validate(kTableFile, kMaxTableBytes); !ok) return ok;
  return scores.validate(kScoresFile, kMaxScoresBytes);
}

SyncResult<LatestLexiconManifest> parse_manifest(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxManifestBytes) return fail("最新词源清单体积超过安全上限");
  auto manifest = read_manifest_json(as_text(bytes));
  if (!manifest) return fail(fill("最新词源清单格式无效：{}", manifest.error().message));
  if (auto valid = manifest->validate(); !valid) return std::unexpected(std::move(valid.error()));
  return std::move(*manifest);
}

std::filesystem::path table_path(const std::filesystem::path& root) {
  return root / "tables" / "supplemental" / kTableFile;
}

std::filesystem::path model_path(const std::filesystem::path& root) {
  return root / "tables" / "supplemental" / kScoresFile;
}

bool is_current(const std::filesystem::path& root, const LatestLexiconManifest& manifest) {
  auto text = vl_base::read_file(user_data_dir(root) / "latest-lexicon.json", kMaxManifestBytes);
  if (!text) return false;
  auto state = read_local_state_json(*text);
  if (!state) return false;
  return state->version >= manifest.version && state->table_sha256 == manifest.table.sha256 &&
         is_regular(table_path(root)) && is_regular(model_path(root));
}

SyncResult<void> verify_asset(const Asset& asset, std::span<const std::uint8_t> data, std::uint64_t max_bytes) {
  if (data.empty() || data.size() > max_bytes || data.size() != asset.bytes) {
    return fail(fill("最新词源 {} 下载不完整或体积不符", asset.file));
  }
  if (vl_base::sha256_hex(as_text(data)) != asset.sha256) return fail(fill("最新词源 {} SHA-256 不匹配", asset.file));
  return {};
}

SyncResult<void> transactional_replace(const std::filesystem::path& table, std::span<const std::uint8_t> table_bytes,
                                       const std::filesystem::path& model,
                                       std::span<const std::uint8_t> scores_bytes) {
  return detail::transactional_replace(table, table_bytes, model, scores_bytes, plain_rename);
}

SyncResult<void> detail::transactional_replace(const std::filesystem::path& table,
                                               std::span<const std::uint8_t> table_bytes,
                                               const std::filesystem::path& model,
                                               std::span<const std::uint8_t> scores_bytes, const Rename& rename) {
  auto dir = prepare_directory(table, false);
  if (!dir) return std::unexpected(std::move(dir.error()));
  const std::string tag = unique_tag();
  const fs::path table_temp = *dir / fill(".latest-{}.mb.tmp", tag);
  const fs::path scores_temp = *dir / fill(".latest-{}.mrp.tmp", tag);
  const fs::path table_backup = *dir / fill(".latest-{}.mb.bak", tag);
  const fs::path scores_backup = *dir / fill(".latest-{}.mrp.bak", tag);

  if (!write_new_file(table_temp, table_bytes)) return fail(fill("无法写入最新词源临时文件：{}", system_text(errno)));
  if (!write_new_file(scores_temp, scores_bytes)) {
    const int error = errno;
    ::unlink(table_temp.c_str());
    return fail(fill("无法写入最新词源临时文件：{}", system_text(error)));
  }
  // The backups are second names of the installed files, so that every
  // moment of the install, a crash included, leaves each installed file in
  // place: the former one until its temporary is renamed over it.
  auto finish = [&](SyncResult<void> result) -> SyncResult<void> {
    ::unlink(table_temp.c_str());
    ::unlink(scores_temp.c_str());
    ::unlink(table_backup.c_str());
    ::unlink(scores_backup.c_str());
    if (result) {
      // The renames are durable only once the directory is.
      if (auto synced = sync_directory(*dir); !synced) {
        return fail(fill("无法发布最新词源码表：{}", synced.error().reason()));
      }
    }
    return result;
  };

  const bool had_table = file_exists(table);
  const bool had_model = file_exists(model);
  if (had_model && link_backup(model, scores_backup) != 0) {
    return finish(fail(fill("无法备份当前最新词源模型：{}", system_text(errno))));
  }
  if (had_table && link_backup(table, table_backup) != 0) {
    return finish(fail(fill("无法备份当前最新词源码表：{}", system_text(errno))));
  }
  step("rename");
  if (rename(scores_temp, model) != 0) return finish(fail(fill("无法发布最新词源模型：{}", system_text(errno))));
  step("rename");
  if (rename(table_temp, table) != 0) {
    const int error = errno;
    // The table is the former one: so must the model be.
    if (had_model) {
      rename(scores_backup, model);
    } else {
      ::unlink(model.c_str());
    }
    return finish(fail(fill("无法发布最新词源码表：{}", system_text(error))));
  }
  return finish({});
}

SyncResult<void> atomic_replace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  auto dir = prepare_directory(target, true);
  if (!dir) return std::unexpected(std::move(dir.error()));
  const fs::path temp = *dir / fill(".latest-{}.tmp", unique_tag());
  if (!write_new_file(temp, bytes)) return fail(fill("无法写入最新词源临时文件：{}", system_text(errno)));
  // Renamed straight over the target, which therefore never goes missing.
  step("rename");
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(fill("无法发布最新词源：{}", system_text(error)));
  }
  if (auto synced = sync_directory(*dir); !synced) {
    return fail(fill("无法发布最新词源：{}", synced.error().reason()));
  }
  return {};
}

void detail::set_step_hook(StepHook hook) noexcept { g_step_hook.store(hook, std::memory_order_release); }

SyncResult<void> publish_user_data_revision(const std::filesystem::path& root) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const std::string stamp = fill("{}:{}\n", seconds < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(seconds),
                                 unique_tag());
  return atomic_replace(user_data_dir(root) / "sync.revision", text_bytes(stamp));
}

std::string write_local_state_json(const LocalState& state) {
  std::string out = "{\n  \"version\": ";
  vl_base::append_json_u64(out, state.version);
  out += ",\n  \"table_sha256\": ";
  vl_base::append_json_string(out, state.table_sha256);
  out += "\n}";
  return out;
}

vl_base::JsonResult<LocalState> read_local_state_json(std::string_view text) {
  vl_base::JsonReader reader(text);
  LocalState state;
  const vl_base::JsonRecordShape shape{"struct LocalState", kStateFields, 0b11, true};
  auto read = reader.read_record(shape, [&](std::size_t field) -> vl_base::JsonResult<void> {
    if (field == 0) return read_number_into(reader, state.version);
    return read_string_into(reader, state.table_sha256);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto end = reader.expect_end(); !end) return std::unexpected(std::move(end.error()));
  return state;
}

SyncResult<InstallOutcome> install(const std::filesystem::path& root, std::span<const std::uint8_t> manifest_bytes,
                                   std::span<const std::uint8_t> table_bytes,
                                   std::span<const std::uint8_t> scores_bytes) {
  auto manifest = parse_manifest(manifest_bytes);
  if (!manifest) return std::unexpected(std::move(manifest.error()));

  // One install at a time per profile, from the check that the release is
  // current to the recorded revision; otherwise two installs could leave one
  // release's table beside another's model, recorded as current.
  const fs::path user_data = user_data_dir(root);
  if (auto made = vl_base::create_private_directories(user_data); !made) {
    return fail(fill("无法创建最新词源目录：{}", made.error().reason()));
  }
  auto lock = vl_base::FileLock::acquire(user_data / "latest-lexicon.lock");
  if (!lock) return fail(fill("无法锁定最新词源目录：{}", lock.error().reason()));
  remove_leftovers(table_path(root).parent_path());
  remove_leftovers(user_data);

  if (is_current(root, *manifest)) return Current{};
  if (auto ok = verify_asset(manifest->table, table_bytes, kMaxTableBytes); !ok) return std::unexpected(ok.error());
  if (auto ok = verify_asset(manifest->scores, scores_bytes, kMaxScoresBytes); !ok) {
    return std::unexpected(ok.error());
  }
  auto table = vl_table::mb::Table::parse(table_bytes);
  if (!table) return fail(fill("最新词源码表结构无效：{}", table.error().message()));
  auto model = vl_table::MorlaPinyinModel::parse(scores_bytes);
  if (!model) return fail(fill("最新词源词频模型无效：{}", model.error().message()));
  const std::uint64_t entries = table->entries.size();
  if (auto fits = model->validate_for_table(table_bytes, entries); !fits) {
    return fail(fill("最新词源词频模型与码表不匹配：{}", fits.error().message()));
  }

  if (auto replaced = transactional_replace(table_path(root), table_bytes, model_path(root), scores_bytes);
      !replaced) {
    return std::unexpected(std::move(replaced.error()));
  }
  const std::string state = write_local_state_json(LocalState{manifest->version, manifest->table.sha256});
  if (auto saved = atomic_replace(user_data / "latest-lexicon.json", text_bytes(state)); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  if (auto published = publish_user_data_revision(root); !published) {
    return std::unexpected(std::move(published.error()));
  }
  return Installed{manifest->version, entries};
}

}  // namespace vl_sync_core::latest_lexicon
