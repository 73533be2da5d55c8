// The cache file of a table read from its source: what it gives back is
// what building the source gives, it is tied to the source's identity, and
// every file that is not one sound file of that identity, or holds what no
// table gives, is refused; sessions on such a file (the profile's own, or
// the deployed one) open and type the table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "action_record_fixture.hpp"
#include "c_session_fixture.hpp"
#include "runtime/source_table_cache.hpp"
#include "runtime_fixture.hpp"
#include "support/table_fixtures.hpp"
#include "velto/base/checksum.hpp"
#include "velto/base/io.hpp"
#include "velto/base/sha256.hpp"
#include "velto/engine/session/session.hpp"
#include "velto/table/mb.hpp"
#include "velto/user_data/store.hpp"

namespace rt = vl_mobile::runtime;
using runtime_fixture::read_text;
using runtime_fixture::scratch_dir;
using runtime_fixture::write_text;
using vl_engine::index::Index;
using vl_engine::phrase_rule_check::LengthCheck;

namespace {

namespace fs = std::filesystem;

// Rows out of code order, a character with two codes of one length, a word,
// and a row whose code runs past another's: the order, the full codes and
// the hints all have something to keep.
vl_table::mb::Table source_table() {
  vl_table::mb::Table t;
  t.description = "形码测试表";
  t.alphabet = "abcdefghijklmnopqrstuvwxy";
  t.phrase_rules = {"p11+p12+p21+p22"};
  t.entries = {{"wqiy", "你", 0}, {"khkg", "中", 0}, {"lgyi", "国", 0}, {"khk", "中", 0},
               {"khlg", "中国", 0}, {"vbg", "好", 0}, {"wqvb", "你好", 0}, {"kh", "中", 1}};
  return t;
}

std::string source_bytes() { return table_fixtures::mb_image(source_table()); }

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const rt::SourceIdentity kIdentity{1, 2, 3, 4, 5, 6, 7};
// The name the loader's files take in the cache directories.
constexpr std::string_view kName = "shape-0123456789abcdef";

// The bytes read back in 8-byte aligned memory, as a mapped file gives them.
std::expected<rt::SourceTableCache, std::string> read(const std::string& bytes,
                                                     const rt::SourceIdentity& identity = kIdentity) {
  auto held = vl_base::MappedFile::copy_of(bytes);
  if (!held) return rt::read_source_table_cache(vl_base::MappedFile{}, identity);
  return rt::read_source_table_cache(std::move(*held), identity);
}

rt::SourceTableCache built_with_extras() {
  const std::string source = source_bytes();
  auto cache = rt::build_source_table_cache(as_bytes(source), kIdentity).value();
  cache.code_maps = vl_engine::session::Session::shape_code_maps(*cache.index);
  cache.remember("rules", {{2, 10, 9}, {3, 4, 4}});
  return cache;
}

void expect_same_index(const Index& a, const Index& b) {
  ASSERT_EQ(a.row_count(), b.row_count());
  for (std::size_t r = 0; r < a.row_count(); ++r) {
    EXPECT_EQ(a.entry(r), b.entry(r)) << r;
    EXPECT_EQ(a.row_at(r), b.row_at(r)) << r;
  }
  EXPECT_EQ(a.owned_tables()->full_code, b.owned_tables()->full_code);
  EXPECT_EQ(a.prefix_hints, b.prefix_hints);
  EXPECT_EQ(std::vector<vl_engine::index::RowId>(a.singles.begin(), a.singles.end()),
            std::vector<vl_engine::index::RowId>(b.singles.begin(), b.singles.end()));
  EXPECT_EQ(a.phrase_rule, b.phrase_rule);
  EXPECT_EQ(a.alphabet, b.alphabet);
  EXPECT_EQ(a.wildcard, b.wildcard);
  EXPECT_EQ(a.candidates("kh", true), b.candidates("kh", true));
}

void set_u64(std::string& bytes, std::size_t at, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// Where section `which` begins: 168 header bytes, 23 counts, then the
// sections in their order, each on an 8-byte boundary.
std::size_t section_at(const std::string& bytes, std::size_t which) {
  constexpr std::size_t kSizes[] = {1, 1, 1, 1, 4, 1, 4, 1, 4, 4, 1, 4, 4, 4, 4, 4, 1, 4, 4, 1, 4, 4, 24};
  std::size_t at = 168 + 8 * std::size(kSizes);
  for (std::size_t i = 0; i < which; ++i) {
    std::uint64_t count = 0;
    for (std::size_t b = 0; b < 8; ++b) count |= std::uint64_t{static_cast<unsigned char>(bytes[168 + 8 * i + b])} << (8 * b);
    at = (at + 7) / 8 * 8 + count * kSizes[i];
  }
  return (at + 7) / 8 * 8;
}

std::string resealed(std::string bytes) {
  set_u64(bytes, 24, vl_base::lane_checksum(as_bytes(bytes).subspan(32)));
  return bytes;
}

// Waits until tables written just now can no longer be changed under their
// identities: a file of their bytes read from then on is stored under it
// at once (else it is stored to be checked by fingerprint at the next load).
void let_changes_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

}  // namespace

TEST(SourceTableCache, ReadsBackWhatBuildingTheSourceGives) {
  const rt::SourceTableCache cache = built_with_extras();
  const std::string source = source_bytes();
  EXPECT_EQ(cache.fingerprint, vl_user_data::table_fingerprint(source));
  const Index fresh = Index::build(vl_table::mb::Table::parse(source).value());
  expect_same_index(*cache.index, fresh);

  const std::string bytes = cache.bytes().value();
  auto back = read(bytes);
  ASSERT_TRUE(back.has_value()) << back.error();
  expect_same_index(*back->index, fresh);
  EXPECT_EQ(back->fingerprint, cache.fingerprint);
  EXPECT_EQ(back->code_maps, cache.code_maps);
  EXPECT_EQ(back->code_maps->main.find(U'中'), "kh");
  EXPECT_EQ(back->recall("rules"), (std::vector<LengthCheck>{{2, 10, 9}, {3, 4, 4}}));
  EXPECT_EQ(back->recall("other"), std::nullopt);
  EXPECT_FALSE(back->changed);
  EXPECT_EQ(back->bytes().value(), bytes) << "the same contents give the same bytes";
}

TEST(SourceTableCache, RefusesEveryFileThatIsNotOneSoundFileOfThisSource) {
  const std::string good = built_with_extras().bytes().value();
  ASSERT_TRUE(read(good).has_value());
  std::string flipped = good;
  flipped[good.size() - 20] = static_cast<char>(flipped[good.size() - 20] ^ 1);
  std::string magic = good;
  magic[0] = 'X';
  std::string first_layout = good;  // the layout before the rows were read in place
  first_layout[7] = '1';
  // Row numbers past the rows, and a row's texts past their bytes, resealed:
  // a checksum that holds does not make the layout sound.
  // Unsealed, the same damage is told by the checksum first, though the
  // sections are checked while it is summed.
  const auto unsealed_u32 = [&](std::size_t section, std::size_t i, std::uint32_t v) {
    std::string bytes = good;
    const std::size_t at = section_at(good, section) + 4 * i;
    for (std::size_t b = 0; b < 4; ++b) bytes[at + b] = static_cast<char>(v >> (8 * b));
    return bytes;
  };
  const auto with_u32 = [&](std::size_t section, std::size_t i, std::uint32_t v) {
    return resealed(unsealed_u32(section, i, v));
  };
  const std::uint32_t rows = static_cast<std::uint32_t>(source_table().entries.size());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {good.substr(0, good.size() / 2), "section out of bounds"},
      {good + std::string(8, '\0'), "trailing bytes"},
      {flipped, "checksum mismatch"},
      {magic, "header invalid"},
      {first_layout, "header invalid"},
      {std::string(), "header invalid"},
      {resealed(good.substr(0, good.size() - 8)), "section out of bounds"},
      {with_u32(8, 1, rows), "stored tables name rows out of bounds"},      // the code order
      {with_u32(9, 0, rows + 7), "stored tables name rows out of bounds"},  // the one-character rows
      {with_u32(4, 1, 0xffff), "stored tables do not fit the rows"},        // a code's end
      {with_u32(6, 2, 1), "stored tables do not fit the rows"},             // texts' bounds going back
      {with_u32(11, 1, 0xffffff), "full codes invalid"},                    // a full code past its bytes
      {unsealed_u32(8, 1, rows), "checksum mismatch"},
      {unsealed_u32(11, 1, 0xffffff), "checksum mismatch"},
  };
  for (const auto& [bytes, why] : cases) {
    const auto refused = read(bytes);
    ASSERT_FALSE(refused.has_value()) << why;
    EXPECT_NE(refused.error().find(why), std::string::npos) << refused.error();
  }
  for (const rt::SourceIdentity& other :
       {rt::SourceIdentity{1, 2, 4, 4, 5, 6, 7}, rt::SourceIdentity{1, 9, 3, 4, 5, 6, 7},
        rt::SourceIdentity{1, 2, 3, 4, 5, 6, 8}, rt::SourceIdentity{1, 2, 3, 4, 6, 6, 7}}) {
    EXPECT_EQ(read(good, other).error(), "source table cache stale");
  }
}

// Contents no table gives, in a file that is otherwise sound and sealed
// (its checksum holds): a session would fail on them at every open or key,
// so the file is refused when it is read.
TEST(SourceTableCache, RefusesContentsNoTableGives) {
  const std::string good = built_with_extras().bytes().value();
  // A byte of the rows' texts or codes, the file resealed.
  const auto with_byte = [&](std::size_t section, std::size_t at, char byte) {
    std::string bytes = good;
    bytes[section_at(good, section) + at] = byte;
    return resealed(bytes);
  };
  // The texts' bounds of row 0 moved into its one character.
  std::string cut = good;
  cut[section_at(good, 6) + 4] = 1;
  const auto with = [](auto change) {
    rt::SourceTableCache cache = built_with_extras();
    change(cache);
    return cache.bytes().value();
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {with_byte(5, 0, '\xFF'), "stored tables rows are not UTF-8"},  // row 0's text
      {with_byte(3, 0, '\xC3'), "stored tables rows are not UTF-8"},  // row 0's code
      {resealed(cut), "stored tables rows are not UTF-8"},
      {with([](auto& c) { c.phrase_rule = std::string("p11\0p12+p21+p22", 15); }), "phrase rule invalid"},
      {with([](auto& c) { c.phrase_rule = "q11+p12"; }), "phrase rule invalid"},
      {with([](auto& c) { c.alphabet = ""; }), "alphabet invalid"},
      {with([](auto& c) { c.alphabet = "abc\U0001F600"; }), "alphabet invalid"},  // no UTF-16 unit
      {with([](auto& c) { c.alphabet = std::string(256, 'a'); }), "alphabet invalid"},
  };
  for (const auto& [bytes, why] : cases) {
    const auto refused = read(bytes);
    ASSERT_FALSE(refused.has_value()) << why;
    EXPECT_NE(refused.error().find(why), std::string::npos) << refused.error();
  }
  // What a table does give: the longest alphabet, one of a replaced unit,
  // an empty rule, another rule, none.
  for (const auto& change : std::vector<std::function<void(rt::SourceTableCache&)>>{
           [](auto& c) { c.alphabet = std::string(255, 'a'); }, [](auto& c) { c.alphabet = "\uFFFD"; },
           [](auto& c) { c.phrase_rule = ""; }, [](auto& c) { c.phrase_rule = "PL1+p11+p21"; },
           [](auto& c) { c.phrase_rule = std::nullopt; }}) {
    rt::SourceTableCache cache = built_with_extras();
    change(cache);
    const auto read_back = read(cache.bytes().value());
    EXPECT_TRUE(read_back.has_value()) << read_back.error();
  }
}

// Through the loader on disk: built and stored once, then read; a source
// replaced (another inode, length and times) makes the file stale.
TEST(SourceTableCache, LoadsThroughItsFileUntilTheSourceChanges) {
  const fs::path root = scratch_dir("source-table-cache");
  const fs::path table = root / "tables" / "shape.mb";
  const fs::path cache_dir = root / "cache";
  write_text(table, source_bytes());
  let_changes_settle();
  auto first = rt::load_source_table_cached(table, cache_dir, kName).value();
  EXPECT_TRUE(first->changed);
  EXPECT_EQ(first->file, rt::source_table_cache_path(cache_dir, kName));
  first->store();
  EXPECT_FALSE(first->changed);
  ASSERT_TRUE(fs::is_regular_file(first->file));
  EXPECT_EQ(fs::status(first->file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  ::testing::internal::CaptureStderr();
  auto second = rt::load_source_table_cached(table, cache_dir, kName).value();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(second->changed) << "read from the file";
  expect_same_index(*second->index, *first->index);

  auto changed = source_table();
  changed.entries.push_back({"khwq", "中国你好", 0});
  write_text(table, table_fixtures::mb_image(changed));
  ::testing::internal::CaptureStderr();
  auto third = rt::load_source_table_cached(table, cache_dir, kName).value();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[velto] 码表缓存失配，重建：source table cache stale\n");
  EXPECT_TRUE(third->changed);
  EXPECT_TRUE(third->index->contains("khwq", "中国你好"));
  EXPECT_NE(third->fingerprint, first->fingerprint);
}

// The file built where the data was deployed, read when the profile has none
// of its own: taken for the table it was made for, written nowhere; taken for
// a copy of that table (another identity, the same bytes) and then stored in
// the profile under the copy's identity; refused for a table of the same
// length with other bytes, which is built instead. The deployed file is
// never written.
TEST(SourceTableCache, ADeployedFileServesTheSameBytesOnly) {
  const fs::path root = scratch_dir("source-table-cache-deployed");
  const fs::path deployed_table = root / "system" / "tables" / "shape.mb";
  const fs::path deployed_dir = root / "system" / "cache";
  write_text(deployed_table, source_bytes());
  let_changes_settle();
  ASSERT_TRUE(rt::write_source_table_cache(deployed_table, deployed_dir, kName).has_value());
  const fs::path deployed_file = rt::source_table_cache_path(deployed_dir, kName);
  const auto deployed_bytes = vl_base::read_file(deployed_file, 1 << 20).value();
  const auto reference = rt::load_source_table_cached(deployed_table, root / "scratch", kName).value();

  // A user root linking the deployed table.
  const fs::path linked = root / "linked";
  fs::create_directories(linked / "tables");
  fs::create_symlink(deployed_table, linked / "tables" / "shape.mb");
  const auto builds = rt::testing::source_table_builds();
  ::testing::internal::CaptureStderr();
  auto read = rt::load_source_table_cached(linked / "tables" / "shape.mb", linked / "cache", kName, deployed_dir).value();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(read->changed) << "nothing to write";
  EXPECT_TRUE(read->code_maps.has_value());
  expect_same_index(*read->index, *reference->index);
  read->store();
  EXPECT_FALSE(fs::exists(linked / "cache"));

  // A copy of it: the same bytes under another identity.
  const fs::path copied = root / "copied";
  write_text(copied / "tables" / "shape.mb", source_bytes());
  let_changes_settle();
  const fs::path copied_table = copied / "tables" / "shape.mb";
  auto taken = rt::load_source_table_cached(copied_table, copied / "cache", kName, deployed_dir).value();
  EXPECT_TRUE(taken->changed);
  EXPECT_EQ(taken->identity, rt::source_identity(copied_table));
  EXPECT_EQ(taken->fingerprint, reference->fingerprint);
  expect_same_index(*taken->index, *reference->index);
  EXPECT_EQ(rt::testing::source_table_builds(), builds) << "both read from the deployed file";
  taken->store();
  auto again = rt::load_source_table_cached(copied_table, copied / "cache", kName, deployed_dir).value();
  EXPECT_FALSE(again->changed) << "the profile's own file, of the copy's identity";
  EXPECT_EQ(again->file, rt::source_table_cache_path(copied / "cache", kName));

  // Other bytes of the same length: the deployed file is stale for them.
  const fs::path other = root / "other";
  auto changed = source_table();
  changed.entries[0].text = "他";  // one character for another of its UTF-8 length
  const std::string other_bytes = table_fixtures::mb_image(changed);
  ASSERT_EQ(other_bytes.size(), source_bytes().size());
  write_text(other / "tables" / "shape.mb", other_bytes);
  ::testing::internal::CaptureStderr();
  auto built = rt::load_source_table_cached(other / "tables" / "shape.mb", other / "cache", kName, deployed_dir).value();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[velto] 码表缓存失配，重建：source table cache stale\n");
  EXPECT_TRUE(built->changed);
  EXPECT_EQ(rt::testing::source_table_builds(), builds + 1);
  EXPECT_TRUE(built->index->contains("wqiy", "他"));
  EXPECT_NE(built->fingerprint, reference->fingerprint);

  EXPECT_EQ(vl_base::read_file(deployed_file, 1 << 20).value(), deployed_bytes);
}

namespace {

// A shape profile on the source table above, without whole sentences.
fs::path shape_profile(const std::string& name, const std::string& table_bytes = source_bytes()) {
  const fs::path root = scratch_dir(name);
  write_text(root / "tables" / "shape.mb", table_bytes);
  write_text(root / "velto.toml", "[candidates]\nsmart_sentence_enabled = false\n");
  return root;
}

// The first page of each input, typed into one session of `root`; empty
// when the session does not open or a key fails.
std::vector<std::vector<std::string>> typed_pages(const fs::path& root, std::string* error = nullptr) {
  std::uint64_t h = 0;
  if (c_session_fixture::open_session(root, VELTO_MOBILE_OPEN_FORCE_SHAPE, &h, "shape.mb") != VELTO_MOBILE_OK) {
    if (error != nullptr) *error = c_session_fixture::last_error();
    return {};
  }
  std::vector<std::vector<std::string>> pages;
  for (std::string_view input : {"khlg", "wqvb", "kh"}) {
    action_record::Record last;
    for (char c : input) last = action_record::character(h, static_cast<unsigned char>(c));
    if (last.status != VELTO_MOBILE_OK && error != nullptr) *error = c_session_fixture::last_error();
    pages.push_back(last.candidate_texts());
    action_record::key(h, VELTO_MOBILE_KEY_ESCAPE);
  }
  EXPECT_EQ(velto_mobile_session_close(h), VELTO_MOBILE_OK);
  return pages;
}

// The one table cache file of a directory.
fs::path source_cache_file(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".source-v1") found.push_back(e.path());
  }
  EXPECT_EQ(found.size(), 1u) << dir;
  return found.empty() ? fs::path() : found.front();
}

// The file with its content changed and resealed: a phrase rule with a NUL
// that does not parse, or a row's text that is no UTF-8.
std::string rule_not_parsing(const std::string& file) {
  std::string bytes = file;
  const std::size_t at = bytes.find("p11+p12+p21+p22");
  EXPECT_NE(at, std::string::npos);
  bytes[at + 3] = '\0';
  return resealed(bytes);
}
std::string row_not_utf8(const std::string& file) {
  std::string bytes = file;
  const std::size_t at = bytes.find("你好");  // a word's row text
  EXPECT_NE(at, std::string::npos);
  bytes[at] = static_cast<char>(0xFF);
  return resealed(bytes);
}

}  // namespace

// A sealed file with content no table gives, the profile's own or the
// deployed one every new user reads: the open succeeds and types the
// table's pages; the own file is built anew, the deployed one ignored.
TEST(SourceTableCacheOpens, AResealedFileOfBadContentIsRefusedAndTheTableTyped) {
  const fs::path reference_root = shape_profile("resealed-reference");
  const auto reference = typed_pages(reference_root);
  ASSERT_EQ(reference.size(), 3u);
  EXPECT_EQ(reference[0].front(), "中国");
  const fs::path built = source_cache_file(reference_root / "user-data" / "cache");
  const std::string good = read_text(built);

  for (const auto& [name, damage] : {std::pair{"rule", &rule_not_parsing}, std::pair{"row", &row_not_utf8}}) {
    SCOPED_TRACE(name);
    // The profile's own file: refused, built anew, the pages those of the table.
    const fs::path own_root = shape_profile(std::string("resealed-own-") + name);
    ASSERT_EQ(typed_pages(own_root), reference);
    const fs::path own = source_cache_file(own_root / "user-data" / "cache");
    const std::string bad = damage(read_text(own));
    write_text(own, bad);
    std::string error;
    EXPECT_EQ(typed_pages(own_root, &error), reference) << error;
    EXPECT_TRUE(read_text(own) != bad) << "written anew";
    EXPECT_EQ(typed_pages(own_root, &error), reference) << error;

    // The deployed file, beside a table of another identity with the same
    // bytes: ignored, never written; the profile builds its own.
    const fs::path fresh = shape_profile(std::string("resealed-deployed-") + name);
    const fs::path deployed = fresh / "cache" / built.filename();
    write_text(deployed, damage(good));
    EXPECT_EQ(typed_pages(fresh, &error), reference) << error;
    EXPECT_EQ(read_text(deployed), damage(good));
    EXPECT_EQ(read_text(source_cache_file(fresh / "user-data" / "cache")).size(), good.size());
  }
}

// A table whose own phrase rule does not parse fails the open, and the
// error text shows the rule's control character as an escape.
TEST(SourceTableCacheOpens, AnErrorTextCarriesNoControlByte) {
  auto table = source_table();
  table.phrase_rules = {"p11\x01p12"};
  const fs::path root = shape_profile("rule-with-control", table_fixtures::mb_image(table));
  std::uint64_t h = 0;
  EXPECT_EQ(c_session_fixture::open_session(root, VELTO_MOBILE_OPEN_FORCE_SHAPE, &h, "shape.mb"),
            VELTO_MOBILE_LOAD_FAILED);
  const std::string error = c_session_fixture::last_error();
  EXPECT_NE(error.find("p11\\u{1}p12"), std::string::npos) << error;
  EXPECT_TRUE(std::none_of(error.begin(), error.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
  })) << error;
}

namespace {

// Rewrites the file in place (its inode kept), as an editor or a copy
// over it does.
void write_in_place(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void sleep_until(std::int64_t seconds, std::int64_t nanos) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t left = (seconds - now.tv_sec) * 1'000'000'000 + (nanos - now.tv_nsec);
  if (left > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left));
}

struct FileStamp {
  std::uint64_t inode = 0;
  std::int64_t modified = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return {static_cast<std::uint64_t>(st.st_ino), st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

// A table rewritten in place twice within one second of a file system that
// keeps whole seconds, its length kept (so its identity too), a session
// opened in between: the next open types the new words, and its user data is
// named by the new bytes. Once the second has passed long enough, the file
// is trusted again and reopens neither build nor write it.
TEST(SourceTableCacheOpens, ATableChangedTwiceWithinOneSecondIsReadAnew) {
  rt::testing::set_whole_second_file_times(true);
  struct Reset {
    ~Reset() { rt::testing::set_whole_second_file_times(false); }
  } reset;
  auto before = source_table();
  ASSERT_EQ(before.entries[4].code, "khlg");
  before.entries[4].text = "中果";
  const std::string first = table_fixtures::mb_image(before);
  const std::string second = source_bytes();  // khlg: 中国
  ASSERT_EQ(first.size(), second.size());

  fs::path root;
  std::optional<rt::SourceIdentity> changed;
  for (int attempt = 0; attempt < 3 && !changed; ++attempt) {
    root = shape_profile("changed-within-a-second-" + std::to_string(attempt), first);
    const fs::path table = root / "tables" / "shape.mb";
    // Both writes in the second that begins now.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    sleep_until(now.tv_sec + 1, 5'000'000);
    write_in_place(table, first);
    const auto written = rt::source_identity(table);
    ASSERT_EQ(typed_pages(root)[0].front(), "中果");
    write_in_place(table, second);
    if (rt::source_identity(table) == written) changed = written;
  }
  ASSERT_TRUE(changed) << "no two writes fell into one second";

  EXPECT_EQ(typed_pages(root)[0].front(), "中国");
  EXPECT_TRUE(fs::exists(root / "user-data" / (vl_base::sha256_hex(second) + ".db")));

  // Long after the change the bytes are read once more and the file kept
  // under the table's identity; later opens take it as it is.
  sleep_until(changed->changed_seconds + 2, 100'000'000);
  EXPECT_EQ(typed_pages(root)[0].front(), "中国");
  const fs::path file = source_cache_file(root / "user-data" / "cache");
  const FileStamp kept = stamp_of(file);
  const auto builds = rt::testing::source_table_builds();
  for (int open = 0; open < 2; ++open) EXPECT_EQ(typed_pages(root)[0].front(), "中国");
  EXPECT_EQ(rt::testing::source_table_builds(), builds);
  EXPECT_EQ(stamp_of(file), kept);
}

namespace {

// A clock an hour behind the system's: set back, or on a client of a file
// server whose clock is ahead.
std::int64_t an_hour_behind() noexcept {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<std::int64_t>(now.tv_sec) - 3600) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

// While the clock is behind the table's change time, that time never
// settles: each open checks the table's bytes again, but the file stored
// for them is written once, and a table changed meanwhile is still read
// anew (and its file written once more).
TEST(SourceTableCacheOpens, AClockBehindTheTablesChangeTimeWritesItsFileOnce) {
  rt::testing::set_clock(&an_hour_behind);
  struct Reset {
    ~Reset() { rt::testing::set_clock(nullptr); }
  } reset;
  const fs::path root = shape_profile("clock-behind");
  const fs::path table = root / "tables" / "shape.mb";
  const auto builds = rt::testing::source_table_builds();
  EXPECT_EQ(typed_pages(root)[0].front(), "中国");
  const fs::path file = source_cache_file(root / "user-data" / "cache");
  const FileStamp written = stamp_of(file);
  for (int open = 0; open < 3; ++open) EXPECT_EQ(typed_pages(root)[0].front(), "中国");
  EXPECT_EQ(rt::testing::source_table_builds(), builds + 1);
  EXPECT_EQ(stamp_of(file), written) << "written anew";

  auto changed = source_table();
  changed.entries[4].text = "中果";  // khlg
  write_text(table, table_fixtures::mb_image(changed));
  EXPECT_EQ(typed_pages(root)[0].front(), "中果");
  const FileStamp rewritten = stamp_of(file);
  EXPECT_NE(rewritten, written);
  for (int open = 0; open < 2; ++open) EXPECT_EQ(typed_pages(root)[0].front(), "中果");
  EXPECT_EQ(rt::testing::source_table_builds(), builds + 2);
  EXPECT_EQ(stamp_of(file), rewritten) << "written anew";
}
