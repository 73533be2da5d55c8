#pragma once
// What opening a table read from its source file (a ".mb" a user imported)
// computes, kept as one file in the profile's cache directory so that a
// reopen neither hashes, parses nor builds it again: the table's index (its
// rows, their code order, each character's longest code, the prefix hints),
// the table's fingerprint, a shape session's per-character code maps and
// the phrase-rule checks made on the table. The file is tied to the source
// by the source's file identity (device, inode, length, modification and
// change times), and names the source's bytes by their fingerprint: a file
// of another identity is taken only when the source's bytes now have its
// fingerprint, and anything else, or a file that does not read, is rebuilt
// from the source. The same file built where the data was deployed is
// read, never written, when the profile's own is missing or refused. See
// source_table_cache.cpp for the layout.
//
// An identity names the bytes only once the source's change time can no
// longer be given to another change: a file system stamps changes in steps
// (whole seconds on some), so a source rewritten in place twice within one
// step, its length kept, keeps its identity. Bytes read before that are
// stored under an identity no file has, so that the next open compares
// fingerprints before it trusts them, unless they read the same once the
// step has passed. Until it has (a clock behind the file's change time
// keeps it from passing), each open compares fingerprints again, but a file
// so stored for the same bytes is kept as it is, not written anew.
//
// One place for every caller: load_index reads and builds it through
// load_source_table_cached, the session open fills in what it computes
// later (code maps, rule checks) and writes it once through
// SourceTableCache::store; write_source_table_cache builds and writes it
// for a table outside any session.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/runtime_error.hpp"
#include "velto/base/io.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/phrase_rules.hpp"
#include "velto/engine/shape/shape_sentence.hpp"

namespace vl_mobile::runtime {

// A source file as the file system identifies it; two reads with equal
// identities read the same bytes unless the file was written in place
// within one step of its change time with its length kept.
struct SourceIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanos = 0;
  std::int64_t changed_seconds = 0;
  std::int64_t changed_nanos = 0;
  bool operator==(const SourceIdentity&) const = default;
};

// From the file's metadata, symbolic links followed; none when unreadable.
std::optional<SourceIdentity> source_identity(const std::filesystem::path& path);

// The cache file named `name` (table_cache_name) in `cache_dir`.
inline constexpr std::string_view kSourceTableCacheExtension = ".source-v1";
std::filesystem::path source_table_cache_path(const std::filesystem::path& cache_dir, std::string_view name);

// What the file holds. The index is shared with sessions; the rest is
// filled in as it is computed, and `changed` says that the file lags behind.
class SourceTableCache : public vl_engine::phrase_rule_check::CheckMemo {
 public:
  SourceIdentity identity;
  // The table's fingerprint: the SHA-256 of its source in hexadecimal.
  std::string fingerprint;
  std::shared_ptr<const vl_engine::index::Index> index;
  // What the index was built from besides the rows (the index keeps no
  // copy of the description).
  std::string description;
  std::string alphabet;
  std::optional<std::string> phrase_rule;
  std::optional<vl_engine::shape_sentence::TableCodeMaps> code_maps;
  // Phrase-rule checks by check key (phrase_rule_check::check_key).
  std::vector<std::pair<std::string, std::vector<vl_engine::phrase_rule_check::LengthCheck>>> checks;
  // Where the file lives; empty when it is not to be written (the source
  // changed while it was read, or has no identity).
  std::filesystem::path file;
  bool changed = false;
  // The source, and when its bytes were read (nanoseconds since the epoch)
  // for a cache taken or built by reading them; none for one whose
  // identity was found stored (its bytes had settled when it was).
  std::filesystem::path source;
  std::optional<std::int64_t> read_at;

  std::optional<std::vector<vl_engine::phrase_rule_check::LengthCheck>> recall(std::string_view key) const override;
  void remember(std::string_view key, const std::vector<vl_engine::phrase_rule_check::LengthCheck>& lengths) override;

  // The file's bytes, `identity` in its header; none for an index that
  // build gave no owned tables.
  std::optional<std::string> bytes() const;
  // Writes the file among its directory's writers (atomically, owner-only)
  // when it lags behind and clears `changed`; a failure is one "[velto] "
  // line and costs only the next open's speed. Bytes read before the
  // source's change time settled are read again first when it has settled
  // since, else stored under an identity no file has.
  void store();

 private:
  std::optional<std::string> bytes_as(const SourceIdentity& stored) const;
  bool confirm_settled();
};

// Reads a cache file: refused with a short message unless it is one sound
// file made for `identity` (header, sections, checksum, every count, bound,
// row number and character checked before use, nothing after the last
// section) whose contents a source table could give: every row's texts
// UTF-8, the alphabet one of a table, the phrase rule one that parses. The
// index reads its rows in `file`, which it keeps. With
// `source_fingerprint`, a file made for another identity is taken when what
// it gives (the fingerprint of the source's bytes now) is the file's.
std::expected<SourceTableCache, std::string> read_source_table_cache(
    vl_base::MappedFile file, const SourceIdentity& identity,
    const std::function<std::optional<std::string>()>& source_fingerprint = {});

// Parses and builds `source_bytes` (the whole file of `identity`) as
// load_index builds a source table: the error is the parser's message.
std::expected<SourceTableCache, std::string> build_source_table_cache(std::span<const std::uint8_t> source_bytes,
                                                                      const SourceIdentity& identity);

// The source table at `table` through its cache file `name` in
// `cache_dir`: the file's contents when it reads for the table's identity
// now, or, made for another, for the same bytes; else those of the same
// file in `deployed_cache_dir` (empty: none; built where the data was
// deployed, never written) when it reads likewise; else built from the
// source. A file taken for the same bytes, or built, is marked changed, to
// be stored under this identity once the caller has added what it
// computes. The error is the reader's or parser's.
std::expected<std::shared_ptr<SourceTableCache>, RuntimeError> load_source_table_cached(
    const std::filesystem::path& table, const std::filesystem::path& cache_dir, std::string_view name,
    const std::filesystem::path& deployed_cache_dir = {});

// Builds the cache of `table` with its code maps and writes it into
// `cache_dir` as `name`, for a table no session has opened yet.
std::expected<void, std::string> write_source_table_cache(const std::filesystem::path& table,
                                                          const std::filesystem::path& cache_dir,
                                                          std::string_view name);

namespace testing {
// How many source tables this process has built (build_source_table_cache).
std::uint64_t source_table_builds() noexcept;
// Makes source_identity give whole seconds, as a file system that keeps no
// finer times does.
void set_whole_second_file_times(bool on) noexcept;
// Makes the clock that tells whether a source's change time has settled
// read `clock` (nanoseconds since the epoch) instead of the system's; null
// gives the system's back.
using Clock = std::int64_t (*)() noexcept;
void set_clock(Clock clock) noexcept;
}  // namespace testing

}  // namespace vl_mobile::runtime
