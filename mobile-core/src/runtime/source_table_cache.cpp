// The source-table cache file ("VLSRCT02"):
//   header   magic, version, section count, checksum of everything after it
//            (vl_base::lane_checksum), the source's identity (device, inode,
//            length, modification seconds and nanoseconds, change seconds
//            and nanoseconds), the fingerprint (64 lowercase hexadecimal
//            digits), the row count, flags (1: a phrase rule, 2: code
//            maps), then the element count of each section; integers
//            little-endian u64
//   sections the arrays below in their order, little-endian, each starting
//            on an 8-byte boundary, zero padding, the last padded to one
// Texts are a byte section with n + 1 u32 bounds. The index reads its rows,
// row order, one-character rows and full codes where they lie in the file's
// copy (version 2 added the one-character rows), so that a reopen builds no
// row of it. The file is the user's own and rebuilt whenever it is refused,
// but it is still outside input, and the deployed copy is every new user's:
// on a hit its layout is checked (every count, bound, row number and
// character), and so is whatever a session would fail on later, so that a
// file no table could give is refused (and rebuilt, or ignored) rather than
// failing every open or key: the small texts, the alphabet as a table's,
// the phrase rule parsed, every row's texts (Index::from_stored_tables).
// The row order is taken as written, as a deployed index's records are. The
// main code maps are read in place too.
#include "runtime/source_table_cache.hpp"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>

#include "runtime/index_loading.hpp"
#include "runtime/table_sources.hpp"
#include "velto/base/checksum.hpp"
#include "velto/base/cursor.hpp"
#include "velto/base/diagnostics.hpp"
#include "velto/base/file_lock.hpp"
#include "velto/base/io.hpp"
#include "velto/base/stored_layout.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/phrase_rules.hpp"
#include "velto/engine/shape/parallel.hpp"
#include "velto/engine/session/session.hpp"
#include "velto/table/ling_z.hpp"
#include "velto/user_data/store.hpp"

namespace vl_mobile::runtime {

namespace fs = std::filesystem;
using vl_engine::index::Index;
using vl_engine::index::RowId;
using vl_engine::phrase_rule_check::LengthCheck;

namespace {

constexpr char kMagic[8] = {'V', 'L', 'S', 'R', 'C', 'T', '0', '2'};
constexpr std::uint64_t kVersion = 2;
constexpr std::size_t kChecksumAt = 24;
constexpr std::size_t kFingerprintSize = 64;
constexpr std::uint64_t kHasPhraseRule = 1;
constexpr std::uint64_t kHasCodeMaps = 2;
// Larger files are neither written nor read.
constexpr std::uint64_t kFileLimit = std::uint64_t{1} << 30;
// How the cache, a file in the user's cache directory, is read: a copy, so
// that the file rewritten in place later cannot fault a key.
constexpr auto kCopied = vl_base::MappedFile::Reading::Copied;

enum Section : std::size_t {
  Description,
  Alphabet,
  PhraseRule,
  CodeBytes,
  CodeBounds,
  TextBytes,
  TextBounds,
  Flags,
  Sorted,
  Singles,
  FullCodeBytes,
  FullCodeBounds,
  HintKeys,
  HintStarts,
  HintRows,
  MainChars,
  MainCodeBytes,
  MainCodeBounds,
  ExactChars,
  CheckKeyBytes,
  CheckKeyBounds,
  CheckStarts,
  CheckLengths,
  kSectionCount
};

constexpr std::array<std::size_t, kSectionCount> kElementSizes = {1, 1, 1, 1, 4, 1, 4, 1, 4, 4, 1, 4,
                                                                  4, 4, 4, 4, 1, 4, 4, 1, 4, 4, 24};

using Sections = std::array<std::string, kSectionCount>;

void put_u32(std::string& out, std::uint32_t v) { vl_base::put_le(out, v); }

// Texts one after another and their n + 1 bounds.
template <typename Texts>
bool put_texts(Sections& s, Section bytes, const Texts& texts) {
  put_u32(s[bytes + 1], 0);
  for (std::string_view text : texts) {
    s[bytes].append(text);
    if (s[bytes].size() > 0xffffffffu) return false;
    put_u32(s[bytes + 1], static_cast<std::uint32_t>(s[bytes].size()));
  }
  return true;
}

void put_identity(std::string& out, const SourceIdentity& id) {
  for (std::uint64_t v : {id.device, id.inode, id.size}) vl_base::put_le(out, v);
  for (std::int64_t v : {id.modified_seconds, id.modified_nanos, id.changed_seconds, id.changed_nanos}) {
    vl_base::put_le(out, v);
  }
}

std::optional<SourceIdentity> read_identity(vl_base::ByteCursor& cursor) {
  SourceIdentity id;
  const auto device = cursor.u64();
  const auto inode = cursor.u64();
  const auto size = cursor.u64();
  const auto modified = cursor.i64();
  const auto modified_nanos = cursor.i64();
  const auto changed = cursor.i64();
  const auto changed_nanos = cursor.i64();
  if (!device || !inode || !size || !modified || !modified_nanos || !changed || !changed_nanos) return std::nullopt;
  return SourceIdentity{*device, *inode, *size, *modified, *modified_nanos, *changed, *changed_nanos};
}

template <typename T>
std::span<const T> typed(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)};
}

std::string_view as_text(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

using vl_base::sound_texts;

std::string_view text_at(std::string_view bytes, std::span<const std::uint32_t> bounds, std::size_t i) noexcept {
  return bytes.substr(bounds[i], bounds[i + 1] - bounds[i]);
}

// Characters strictly ascending, each a Unicode scalar.
bool sound_characters(std::span<const std::uint32_t> chars) noexcept {
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const std::uint32_t c = chars[i];
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || (i > 0 && chars[i - 1] >= c)) return false;
  }
  return true;
}

bool is_fingerprint(std::string_view text) noexcept {
  return text.size() == kFingerprintSize &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The alphabet of a table as the source reader gives it: 1 to 255
// characters, each one UTF-16 unit.
bool table_alphabet(std::string_view text) noexcept {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = vl_base::next_scalar(text, pos);
    if (!c || *c > 0xFFFF || ++count > 255) return false;
  }
  return count > 0;
}

std::atomic<std::uint64_t> builds{0};
std::atomic<bool> whole_seconds{false};
std::atomic<testing::Clock> clock_for_tests{nullptr};

// The change time's nanoseconds of the identity stored for bytes read before
// it settled: below 0, so that no file has that identity.
constexpr std::int64_t kUnsettled = -1;

SourceIdentity unsettled(SourceIdentity identity) noexcept {
  identity.changed_nanos = kUnsettled;
  return identity;
}

std::int64_t now_nanos() noexcept {
  if (const testing::Clock clock = clock_for_tests.load(std::memory_order_relaxed)) return clock();
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// How long after a change another change may still get the same change
// time: the step of the file system's stamps, told by the zeros their
// nanoseconds end in (no nanoseconds at all: whole seconds, or two on some
// file systems), and the kernel's coarse clock, which stamps up to a tick
// behind the clock read here.
std::int64_t stamp_window(std::int64_t changed_nanos) noexcept {
  constexpr std::int64_t kCoarseClock = 20'000'000;
  if (changed_nanos == 0) return 2'000'000'000 + kCoarseClock;
  std::int64_t step = 1;
  while (step < 100'000'000 && changed_nanos % (step * 10) == 0) step *= 10;
  return step + kCoarseClock;
}

// Whether bytes read from `read_at` on can only be those of `identity`:
// any change after that gets another change time.
bool settled(const SourceIdentity& identity, std::int64_t read_at) noexcept {
  const __int128 changed = static_cast<__int128>(identity.changed_seconds) * 1'000'000'000 + identity.changed_nanos;
  return static_cast<__int128>(read_at) >= changed + stamp_window(identity.changed_nanos);
}

}  // namespace

std::optional<SourceIdentity> source_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  SourceIdentity id{static_cast<std::uint64_t>(st.st_dev),    static_cast<std::uint64_t>(st.st_ino),
                    static_cast<std::uint64_t>(st.st_size),   static_cast<std::int64_t>(st.st_mtim.tv_sec),
                    static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::int64_t>(st.st_ctim.tv_sec),
                    static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
  if (whole_seconds.load(std::memory_order_relaxed)) id.modified_nanos = id.changed_nanos = 0;
  return id;
}

fs::path source_table_cache_path(const fs::path& cache_dir, std::string_view name) {
  return cache_dir / (std::string(name) + std::string(kSourceTableCacheExtension));
}

std::optional<std::vector<LengthCheck>> SourceTableCache::recall(std::string_view key) const {
  for (const auto& [known, lengths] : checks) {
    if (known == key) return lengths;
  }
  return std::nullopt;
}

void SourceTableCache::remember(std::string_view key, const std::vector<LengthCheck>& lengths) {
  for (auto& [known, kept] : checks) {
    if (known == key) {
      kept = lengths;
      changed = true;
      return;
    }
  }
  checks.emplace_back(std::string(key), lengths);
  changed = true;
}

std::optional<std::string> SourceTableCache::bytes() const { return bytes_as(identity); }

std::optional<std::string> SourceTableCache::bytes_as(const SourceIdentity& stored) const {
  if (!index || std::endian::native != std::endian::little || !is_fingerprint(fingerprint)) return std::nullopt;
  auto tables = index->owned_tables();
  if (!tables) return std::nullopt;
  const std::size_t n = index->row_count();
  Sections s;
  s[Description] = description;
  s[Alphabet] = alphabet;
  if (phrase_rule) s[PhraseRule] = *phrase_rule;
  std::vector<std::string_view> codes;
  std::vector<std::string_view> texts;
  codes.reserve(n);
  texts.reserve(n);
  for (std::size_t r = 0; r < n; ++r) {
    const auto e = index->stored_entry(r);
    codes.push_back(e.code);
    texts.push_back(e.word);
    s[Flags].push_back(static_cast<char>(e.class_byte));
  }
  if (!put_texts(s, CodeBytes, codes) || !put_texts(s, TextBytes, texts)) return std::nullopt;
  for (RowId row : tables->sorted_rows) put_u32(s[Sorted], row);
  for (RowId row : index->singles) put_u32(s[Singles], row);
  s[FullCodeBytes].assign(tables->full_code.bytes().begin(), tables->full_code.bytes().end());
  for (std::uint32_t b : tables->full_code.bounds()) put_u32(s[FullCodeBounds], b);
  std::vector<std::uint32_t> hint_keys;
  for (const auto& [key, rows] : tables->prefix_hints) hint_keys.push_back(key);
  std::sort(hint_keys.begin(), hint_keys.end());
  put_u32(s[HintStarts], 0);
  std::uint64_t hinted = 0;
  for (std::uint32_t key : hint_keys) {
    put_u32(s[HintKeys], key);
    for (RowId row : tables->prefix_hints.at(key)) put_u32(s[HintRows], row);
    hinted += tables->prefix_hints.at(key).size();
    put_u32(s[HintStarts], static_cast<std::uint32_t>(hinted));
  }
  std::uint64_t flags = phrase_rule ? kHasPhraseRule : 0;
  if (code_maps) {
    flags |= kHasCodeMaps;
    std::vector<std::string_view> main;
    for (std::size_t i = 0; i < code_maps->main.size(); ++i) {
      put_u32(s[MainChars], static_cast<std::uint32_t>(code_maps->main.characters()[i]));
      main.push_back(code_maps->main.code(i));
    }
    if (!put_texts(s, MainCodeBytes, main)) return std::nullopt;
    std::vector<char32_t> exact(code_maps->exact.begin(), code_maps->exact.end());
    std::sort(exact.begin(), exact.end());
    for (char32_t c : exact) put_u32(s[ExactChars], static_cast<std::uint32_t>(c));
  }
  std::vector<std::string_view> keys;
  put_u32(s[CheckStarts], 0);
  std::uint64_t lengths = 0;
  for (const auto& [key, checked] : checks) {
    keys.push_back(key);
    for (const LengthCheck& check : checked) {
      vl_base::put_le(s[CheckLengths], std::uint64_t{check.length});
      vl_base::put_le(s[CheckLengths], check.compared);
      vl_base::put_le(s[CheckLengths], check.matched);
    }
    lengths += checked.size();
    put_u32(s[CheckStarts], static_cast<std::uint32_t>(lengths));
  }
  if (!put_texts(s, CheckKeyBytes, keys)) return std::nullopt;

  std::string out(kMagic, sizeof kMagic);
  vl_base::put_le(out, kVersion);
  vl_base::put_le(out, std::uint64_t{kSectionCount});
  vl_base::put_le(out, std::uint64_t{0});  // the checksum, once the rest is written
  put_identity(out, stored);
  out.append(fingerprint);
  vl_base::put_le(out, std::uint64_t{n});
  vl_base::put_le(out, flags);
  for (std::size_t i = 0; i < kSectionCount; ++i) vl_base::put_le(out, std::uint64_t{s[i].size() / kElementSizes[i]});
  for (const auto& section : s) {
    out.resize((out.size() + 7) / 8 * 8, '\0');
    out.append(section);
  }
  out.resize((out.size() + 7) / 8 * 8, '\0');
  if (out.size() > kFileLimit) return std::nullopt;
  const auto body = std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()).subspan(kChecksumAt + 8);
  const std::uint64_t sum = vl_base::lane_checksum(body);
  for (std::size_t i = 0; i < 8; ++i) out[kChecksumAt + i] = static_cast<char>(sum >> (8 * i));
  return out;
}

// Read again once the change time has settled: the bytes of this identity
// now, and any later change gets another change time.
bool SourceTableCache::confirm_settled() {
  const std::int64_t now = now_nanos();
  if (source.empty() || !settled(identity, now)) return false;
  auto again = vl_base::read_file(source, kMaxTableFileBytes);
  if (!again || source_identity(source) != identity || vl_user_data::table_fingerprint(*again) != fingerprint) {
    return false;
  }
  read_at = now;
  return true;
}

void SourceTableCache::store() {
  if (!changed || file.empty()) return;
  const fs::path& path = file;
  SourceIdentity stored = identity;
  if (read_at && !settled(identity, *read_at) && !confirm_settled()) stored = unsettled(identity);
  const auto image = bytes_as(stored);
  if (!image) return;
  if (auto made = vl_base::create_private_directories(path.parent_path()); !made) {
    vl_base::diagnosticf("码表缓存写不出（不影响使用）：{}", made.error().reason());
    return;
  }
  auto written = vl_base::write_shared_file_atomic(path, *image,
                                                   vl_base::AtomicWriteOptions{.mode = 0600, .keep_existing_mode = false});
  if (!written) {
    vl_base::diagnosticf("码表缓存写不出（不影响使用）：{}", written.error().reason());
    return;
  }
  changed = false;
}

std::expected<SourceTableCache, std::string> read_source_table_cache(
    vl_base::MappedFile file, const SourceIdentity& identity,
    const std::function<std::optional<std::string>()>& source_fingerprint) {
  const auto refuse = [](const char* why) { return std::unexpected(std::string("source table cache ") + why); };
  // The index reads its rows in place: the bytes live as long as it does.
  auto keep = std::make_shared<const vl_base::MappedFile>(std::move(file));
  const std::span<const std::uint8_t> bytes = keep->bytes();
  // 1. Header: this layout and this source.
  if (std::endian::native != std::endian::little || reinterpret_cast<std::uintptr_t>(bytes.data()) % 8 != 0) {
    return refuse("not aligned");
  }
  vl_base::ByteCursor cursor(bytes);
  const auto magic = cursor.bytes(sizeof kMagic);
  if (!magic || std::memcmp(magic->data(), kMagic, sizeof kMagic) != 0) return refuse("header invalid");
  if (cursor.u64() != kVersion || cursor.u64() != std::uint64_t{kSectionCount}) return refuse("version differs");
  const auto sum = cursor.u64();
  const auto stored = read_identity(cursor);
  if (!sum || !stored) return refuse("header invalid");
  if (*stored != identity && !source_fingerprint) return refuse("stale");
  const auto fingerprint = cursor.text(kFingerprintSize);
  const auto rows = cursor.u64();
  const auto flags = cursor.u64();
  if (!fingerprint || !is_fingerprint(*fingerprint) || !rows || !flags || *flags > (kHasPhraseRule | kHasCodeMaps)) {
    return refuse("header invalid");
  }
  // Made for another file: taken only for the same bytes.
  if (*stored != identity && source_fingerprint() != *fingerprint) return refuse("stale");
  // 2. Sections: each count against the bytes left, zero padding, nothing
  // after the last; then the checksum, summed on a worker while the
  // sections are checked and read below (those checks stay inside the
  // sections whatever their bytes), and still the refusal told first.
  const auto read = vl_base::read_sections(cursor, kElementSizes);
  if (!read) return refuse(vl_base::section_fault_text(read.error(), "header invalid"));
  const auto& sections = *read;
  const auto payload = bytes.subspan(kChecksumAt + 8);
  vl_engine::parallel::BackgroundChecksum checksum(payload);
  const auto summed = [&] { return checksum.get() == *sum; };
  const auto refuse_summed = [&](const char* why) { return refuse(summed() ? why : "checksum mismatch"); };

  // 3. The small texts and the tables, each checked before it is used; the
  // rows' layout by the index below.
  const auto u32s = [&](Section s) { return typed<std::uint32_t>(sections[s]); };
  const auto text = [&](Section s) { return as_text(sections[s]); };
  const std::uint64_t n = *rows;
  const bool has_rule = (*flags & kHasPhraseRule) != 0;
  if (!vl_base::is_valid_utf8(text(Description)) || !vl_base::is_valid_utf8(text(Alphabet)) ||
      !vl_base::is_valid_utf8(text(PhraseRule)) || (!has_rule && !sections[PhraseRule].empty())) {
    return refuse_summed("header texts invalid");
  }
  // What a session builds from them must build, as the source's did.
  if (!table_alphabet(text(Alphabet))) return refuse_summed("alphabet invalid");
  if (has_rule && !vl_engine::phrase::RuleSet::create(text(PhraseRule))) return refuse_summed("phrase rule invalid");
  if (n > 0xffffffffu || sections[Flags].size() != n) return refuse_summed("rows invalid");
  const auto full_bounds = u32s(FullCodeBounds);
  if (full_bounds.size() % 2 != 1 || !sound_texts(text(FullCodeBytes), full_bounds, full_bounds.size() - 1)) {
    return refuse_summed("full codes invalid");
  }
  const auto hint_keys = u32s(HintKeys);
  const auto hint_starts = u32s(HintStarts);
  const auto hint_rows = u32s(HintRows);
  if (!vl_base::sound_list_map(hint_keys, hint_starts, hint_rows)) return refuse_summed("hints invalid");
  const bool has_maps = (*flags & kHasCodeMaps) != 0;
  const auto main_chars = u32s(MainChars);
  const auto exact_chars = u32s(ExactChars);
  if (has_maps) {
    if (!sound_characters(main_chars) || !sound_characters(exact_chars) ||
        !sound_texts(text(MainCodeBytes), u32s(MainCodeBounds), main_chars.size()) ||
        !std::includes(main_chars.begin(), main_chars.end(), exact_chars.begin(), exact_chars.end())) {
      return refuse_summed("code maps invalid");
    }
  } else if (!main_chars.empty() || !exact_chars.empty() || !sections[MainCodeBytes].empty() ||
             !sections[MainCodeBounds].empty()) {
    return refuse_summed("code maps invalid");
  }
  const auto check_starts = u32s(CheckStarts);
  const auto check_lengths = typed<std::uint64_t>(sections[CheckLengths]);
  const std::size_t check_count = check_starts.empty() ? 0 : check_starts.size() - 1;
  if (!vl_base::sound_bounds(check_starts, check_count + 1, check_lengths.size() / 3) ||
      !vl_base::sound_bounds(u32s(CheckKeyBounds), check_count + 1, sections[CheckKeyBytes].size())) {
    return refuse_summed("checks invalid");
  }

  // 4. The index over the rows and tables where they lie.
  const auto in_place = [&]<typename T>(Section at, T*) {
    return vl_base::StoredArray<T>(typed<T>(sections[at]), keep);
  };
  Index::StoredTables tables;
  tables.description = text(Description);
  tables.alphabet = text(Alphabet);
  if (has_rule) tables.phrase_rule = text(PhraseRule);
  tables.rows.code_bytes = in_place(CodeBytes, static_cast<char*>(nullptr));
  tables.rows.code_bounds = in_place(CodeBounds, static_cast<std::uint32_t*>(nullptr));
  tables.rows.text_bytes = in_place(TextBytes, static_cast<char*>(nullptr));
  tables.rows.text_bounds = in_place(TextBounds, static_cast<std::uint32_t*>(nullptr));
  tables.rows.class_bytes = in_place(Flags, static_cast<std::uint8_t*>(nullptr));
  tables.rows.sorted_rows = in_place(Sorted, static_cast<RowId*>(nullptr));
  tables.singles = in_place(Singles, static_cast<RowId*>(nullptr));
  tables.full_code = vl_base::TextMap(in_place(FullCodeBytes, static_cast<char*>(nullptr)),
                                      in_place(FullCodeBounds, static_cast<std::uint32_t*>(nullptr)));
  tables.prefix_hints.reserve(hint_keys.size());
  for (std::size_t i = 0; i < hint_keys.size(); ++i) {
    const auto list = hint_rows.subspan(hint_starts[i], hint_starts[i + 1] - hint_starts[i]);
    tables.prefix_hints.emplace(hint_keys[i], std::vector<RowId>(list.begin(), list.end()));
  }
  SourceTableCache out;
  out.identity = *stored;
  out.fingerprint = std::string(*fingerprint);
  out.description = std::string(text(Description));
  out.alphabet = std::string(text(Alphabet));
  if (has_rule) out.phrase_rule = std::string(text(PhraseRule));
  auto index = Index::from_stored_tables(std::move(tables));
  if (!index) {
    if (!summed()) return refuse("checksum mismatch");
    return std::unexpected("source table cache: " + index.error());
  }
  out.index = std::make_shared<const Index>(std::move(*index));

  if (has_maps) {
    vl_engine::shape_sentence::TableCodeMaps maps;
    maps.main = vl_engine::shape_sentence::MainCodeMap(in_place(MainChars, static_cast<char32_t*>(nullptr)),
                                                       in_place(MainCodeBytes, static_cast<char*>(nullptr)),
                                                       in_place(MainCodeBounds, static_cast<std::uint32_t*>(nullptr)));
    maps.exact.reserve(exact_chars.size());
    for (std::uint32_t c : exact_chars) maps.exact.insert(static_cast<char32_t>(c));
    out.code_maps = std::move(maps);
  }
  const auto key_bounds = u32s(CheckKeyBounds);
  for (std::size_t i = 0; i < check_count; ++i) {
    std::vector<LengthCheck> lengths;
    for (std::size_t j = check_starts[i]; j < check_starts[i + 1]; ++j) {
      lengths.push_back(LengthCheck{static_cast<std::size_t>(check_lengths[3 * j]), check_lengths[3 * j + 1],
                                    check_lengths[3 * j + 2]});
    }
    out.checks.emplace_back(std::string(text_at(text(CheckKeyBytes), key_bounds, i)), std::move(lengths));
  }
  if (!summed()) return refuse("checksum mismatch");
  return out;
}

std::expected<SourceTableCache, std::string> build_source_table_cache(std::span<const std::uint8_t> source_bytes,
                                                                      const SourceIdentity& identity) {
  builds.fetch_add(1, std::memory_order_relaxed);
  auto table = vl_table::ling_z::parse_native_runtime(source_bytes);
  if (!table) return std::unexpected(std::move(table.error()));
  SourceTableCache out;
  out.identity = identity;
  out.fingerprint = vl_user_data::table_fingerprint(as_text(source_bytes));
  out.description = table->description;
  out.alphabet = table->alphabet;
  if (!table->phrase_rules.empty()) out.phrase_rule = table->phrase_rules.front();
  out.index = std::make_shared<const Index>(Index::build(std::move(*table)));
  out.changed = true;
  return out;
}

std::expected<std::shared_ptr<SourceTableCache>, RuntimeError> load_source_table_cached(
    const fs::path& table, const fs::path& cache_dir, std::string_view name, const fs::path& deployed_cache_dir) {
  const auto identity = source_identity(table);
  const fs::path path = source_table_cache_path(cache_dir, name);
  // The source's bytes, read once for whoever needs them first: a file made
  // for another identity, told by their fingerprint, or the build.
  struct Read {
    std::string bytes;
    std::int64_t at = 0;  // before the read began
    std::optional<SourceIdentity> after;
    std::optional<std::string> fingerprint;  // once asked for
  };
  std::optional<std::expected<Read, RuntimeError>> read;
  const auto read_source = [&]() -> std::expected<Read, RuntimeError>& {
    if (!read) {
      const std::int64_t at = now_nanos();
      auto bytes = vl_base::read_file(table, kMaxTableFileBytes);
      if (!bytes) {
        read = std::unexpected(RuntimeError::table_read(table, bytes.error().message()));
      } else {
        // Read after the bytes: a table replaced meanwhile gets a cache that
        // is stale from the start, never one that names the old bytes as new.
        read = Read{std::move(*bytes), at, source_identity(table), std::nullopt};
      }
    }
    return *read;
  };
  // The fingerprint of the bytes of this identity.
  const auto same_bytes = [&]() -> std::optional<std::string> {
    auto& r = read_source();
    if (!r || r->after != identity) return std::nullopt;
    if (!r->fingerprint) r->fingerprint = vl_user_data::table_fingerprint(r->bytes);
    return r->fingerprint;
  };
  // The file at `at` for this table, or none (a refusal says why). One made
  // for another identity and taken for the same bytes is to be stored here
  // under this identity.
  const auto open = [&](const fs::path& at) -> std::shared_ptr<SourceTableCache> {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > kFileLimit) return nullptr;
    auto file = vl_base::MappedFile::open(at, kCopied);
    if (!file) return nullptr;
    auto cached = read_source_table_cache(std::move(*file), *identity, same_bytes);
    if (!cached) {
      vl_base::diagnosticf("码表缓存失配，重建：{}", cached.error());
      return nullptr;
    }
    auto out = std::make_shared<SourceTableCache>(std::move(*cached));
    out->file = path;
    out->source = table;
    if (out->identity != *identity) {
      // The own file stored for these bytes before their change time
      // settled, which it still has not (a clock behind the file's): its
      // bytes checked, it is left as storing it again would write it.
      const bool kept = at == path && out->identity == unsettled(*identity) && !settled(*identity, (*read)->at);
      out->identity = *identity;
      out->read_at = (*read)->at;
      out->changed = !kept;
    }
    return out;
  };
  if (identity) {
    if (auto own = open(path)) return own;
    // The file built where the data was deployed, read only. A user root
    // that links the deployed table sees that file's identity; one holding
    // a copy (or a table the package manager laid down anew) has it taken
    // for the same bytes, and stored here under the identity it has now.
    if (!deployed_cache_dir.empty()) {
      if (auto deployed = open(source_table_cache_path(deployed_cache_dir, name))) return deployed;
    }
  }
  const auto& r = read_source();
  if (!r) return std::unexpected(r.error());
  auto built = build_source_table_cache(
      std::span(reinterpret_cast<const std::uint8_t*>(r->bytes.data()), r->bytes.size()),
      r->after.value_or(SourceIdentity{}));
  if (!built) return std::unexpected(RuntimeError::table_format(table, built.error()));
  built->source = table;
  built->read_at = r->at;
  // Without an identity the file is never stored: nothing could tell it stale.
  if (r->after && r->after == identity) built->file = path;
  return std::make_shared<SourceTableCache>(std::move(*built));
}

std::expected<void, std::string> write_source_table_cache(const fs::path& table, const fs::path& cache_dir,
                                                          std::string_view name) {
  auto cache = load_source_table_cached(table, cache_dir, name);
  if (!cache) return std::unexpected(cache.error().text);
  SourceTableCache& c = **cache;
  if (!c.code_maps) {
    c.code_maps = vl_engine::session::Session::shape_code_maps(*c.index);
    c.changed = true;
  }
  c.store();
  if (c.changed) return std::unexpected(std::string("source table cache not written"));
  return {};
}

namespace testing {
std::uint64_t source_table_builds() noexcept { return builds.load(std::memory_order_relaxed); }
void set_whole_second_file_times(bool on) noexcept { whole_seconds.store(on, std::memory_order_relaxed); }
void set_clock(Clock clock) noexcept { clock_for_tests.store(clock, std::memory_order_relaxed); }
}  // namespace testing

}  // namespace vl_mobile::runtime
