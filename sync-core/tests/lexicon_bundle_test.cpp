/*
 * Exercises lexicon bundles against real stores in a temporary directory: stores are filled,
 * collected into a bundle, passed through JSON and merged into other directories, and the results
 * are read back. A bundle maps a table identity to that table's snapshot, and the identity is also
 * the stem of the table's .db file. Reading JSON checks form and table count, while validation
 * separately checks format, identities and record counts. Expected messages are compared as text,
 * so a change of wording, or of the order in which checks run, shows up here.
 */
#include "velto/sync_core/lexicon_bundle.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/table_fixtures.hpp"
#include "velto/base/testing/temp_root_test.hpp"
#include "velto/user_data/store.hpp"

namespace vl_sync_core {
namespace {

namespace fs = std::filesystem;
using vl_user_data::UserDataOperation;
using vl_user_data::UserDataStore;
using vl_user_data::UserDataSyncSnapshot;

// Turns a result into one comparable string: the error text, or "<accepted>" when the call
// succeeded. Expecting an error then takes a single EXPECT_EQ, and an unexpected success prints a
// readable value instead of reading an error that is not there.
template <typename T>
std::string failure(const SyncResult<T>& result) {
  return result ? std::string("<accepted>") : result.error().message;
}

// Replaces any existing content and writes the bytes unchanged. The parent directory must already
// exist, since ofstream creates none; callers make it first.
void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

unsigned mode_of(const fs::path& path) {
  // Starts zeroed, so a failed stat gives mode 0 and the caller's comparison with 0700 fails as
  // well.
  struct stat st {};
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so need
  // a void function.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the nine permission bits; the file type bits in st_mode would otherwise make a directory
  // differ from plain 0700.
  return st.st_mode & 0777;
}

// Fixture for the tests that touch the disk; they build their paths under root_. Tests that only
// handle bundles in memory use plain TEST instead.
class LexiconBundleTest : public vl_base::testing::TempRootTest {
 protected:
  LexiconBundleTest() : TempRootTest("velto-bundle") {}

  // A real store of `identity` in `directory` holding the given operations.
  static void fill_store(const fs::path& directory, std::string_view identity,
                         const std::vector<UserDataOperation>& operations) {
    // The store is a temporary that ends with this statement, so later steps find no store object
    // of this helper still open on the file.
    auto persisted = UserDataStore(directory, identity).persist_operations(operations);
    // A fatal failure here leaves only fill_store, not the calling test, which goes on with an
    // unfilled store.
    ASSERT_TRUE(persisted.has_value()) << persisted.error().message();
  }
  static vl_user_data::UserData load(const fs::path& directory, std::string_view identity) {
    auto data = UserDataStore(directory, identity).load();
    EXPECT_TRUE(data.has_value()) << data.error().message();
    // After a failed load the test carries on with empty data; the EXPECT above has already marked
    // it as failed.
    return data ? *data : vl_user_data::UserData{};
  }

};

// A snapshot without records whose inner fingerprint is the given identity. Stored under that same
// identity in a bundle it passes validation, because the key and the inner label have to agree.
UserDataSyncSnapshot snapshot_of(std::string identity) {
  UserDataSyncSnapshot snapshot;
  snapshot.table_fingerprint = std::move(identity);
  return snapshot;
}

// Computed, not spelled out, so the tests follow the real fingerprint form. It doubles as a file
// name stem, which is why the validation cases below include it among the accepted identities.
const std::string kShapeIdentity = vl_user_data::table_fingerprint("a shape table");

TEST_F(LexiconBundleTest, CollectTakesOnlyRegularDatabaseFiles) {
  const fs::path dir = root_ / "user-data";
  fill_store(dir, "a", {vl_user_data::AddUserEntry{"ni", "你"}});
  // The store's own side files may or may not be there; make sure they are.
  write_text(dir / "a.db-wal", "");
  write_text(dir / "a.db-shm", "");
  // None of the entries from here on may become a table: another extension, capitals in the
  // extension, a name with nothing before ".db", a directory, and a symlink. The link c.db points
  // at a real store, so following it would add a second table and break the count of one.
  write_text(dir / "notes.txt", "not a table");
  write_text(dir / "upper.DB", "");
  write_text(dir / ".db", "");
  fs::create_directory(dir / "b.db");
  fs::create_symlink(dir / "a.db", dir / "c.db");

  auto bundle = collect_lexicon_bundle(dir);
  ASSERT_TRUE(bundle.has_value()) << failure(bundle);
  ASSERT_EQ(bundle->tables.size(), 1u);
  const UserDataSyncSnapshot& a = bundle->tables.at("a");
  EXPECT_EQ(a.table_fingerprint, "a");
  ASSERT_EQ(a.events.size(), 1u);
  EXPECT_EQ(a.events[0].operation, UserDataOperation(vl_user_data::AddUserEntry{"ni", "你"}));

  // A stray database name fails the whole collection instead of being skipped.
  write_text(dir / "x.y.db", "");
  // Only the last extension is removed, leaving "x.y", and a dot is not allowed in an identity.
  // The good table a in the same directory does not rescue the call.
  EXPECT_EQ(failure(collect_lexicon_bundle(dir)), "个人词库标识不安全：x.y");
}

TEST_F(LexiconBundleTest, MissingDirectoriesAreCreatedOwnerOnly) {
  const fs::path dir = root_ / "deep" / "user-data";
  auto bundle = collect_lexicon_bundle(dir);
  ASSERT_TRUE(bundle.has_value()) << failure(bundle);
  // Collecting from a directory that did not exist is no error: it yields an empty bundle, and the
  // directory is there afterwards.
  EXPECT_EQ(bundle->serialize(), R"({"format_version":1,"tables":{}})");
  EXPECT_EQ(mode_of(dir), 0700u);
  // The parent made on the way gets the same mode as the last directory, not the process default.
  EXPECT_EQ(mode_of(root_ / "deep"), 0700u);

  const fs::path merged = root_ / "merged" / "user-data";
  // An empty bundle has no table to write, yet the merge still prepares the target directory.
  auto counts = merge_lexicon_bundle(merged, LexiconBundle{});
  ASSERT_TRUE(counts.has_value()) << failure(counts);
  EXPECT_EQ(*counts, (LexiconMergeCounts{0, 0}));
  EXPECT_EQ(mode_of(merged), 0700u);

  // A directory that cannot be made names itself.
  write_text(root_ / "file", "");
  EXPECT_TRUE(failure(collect_lexicon_bundle(root_ / "file" / "user-data"))
                  .starts_with("无法创建个人词库目录 " + (root_ / "file" / "user-data").string() + "："));
}

TEST(LexiconBundleValidation, IdentitiesLimitsAndTheirOrder) {
  auto bundle_of = [](std::vector<std::string> identities) {
    LexiconBundle bundle;
    // Key and inner fingerprint come from the same string, so a case built here can fail only for
    // its identity or for the number of tables.
    for (auto& identity : identities) bundle.tables.emplace(identity, snapshot_of(identity));
    return bundle;
  };
  // Gives n tables named t0 up to t(n-1), all valid identities, so that only the count can be at
  // fault.
  auto many = [&](std::size_t n) {
    std::vector<std::string> identities;
    for (std::size_t i = 0; i < n; ++i) identities.push_back("t" + std::to_string(i));
    return bundle_of(identities);
  };
  LexiconBundle mislabelled = bundle_of({"a"});
  // The map key stays "a" while the snapshot says "b"; both are valid identities, so only the
  // comparison between them can refuse this bundle.
  mislabelled.tables.at("a").table_fingerprint = "b";
  // The format is checked before the count and before any identity.
  LexiconBundle format_2 = many(300);
  format_2.format_version = 2;
  format_2.tables.emplace("bad id", snapshot_of("bad id"));

  struct Case {
    const char* what;
    LexiconBundle bundle;
    std::string message;  // empty: valid
  };
  // Limits are tested on both sides: 128 characters pass and 129 fail, 256 tables pass and 257
  // fail. Capitals, digits, '_' and '-' are allowed in an identity; '.' and '/' are not.
  const Case cases[] = {
      {"128 characters", bundle_of({std::string(128, 'x')}), ""},
      {"129 characters", bundle_of({std::string(129, 'x')}), "个人词库标识不安全：" + std::string(129, 'x')},
      {"fingerprint and fixed identity", bundle_of({kShapeIdentity, "morla-pinyin-v1", "A_b-9"}), ""},
      {"empty identity", bundle_of({""}), "个人词库标识不安全："},
      {"path in identity", bundle_of({"../a"}), "个人词库标识不安全：../a"},
      {"256 tables", many(256), ""},
      {"257 tables", many(257), "个人词库表数量超过安全上限"},
      {"fingerprint differs", mislabelled, "个人词库 a 的内部标识不一致"},
      {"format 2", format_2, "不支持个人词库格式 2"},
  };
  for (const Case& c : cases) {
    auto valid = validate_lexicon_bundle(c.bundle);
    EXPECT_EQ(valid ? std::string() : valid.error().message, c.message) << c.what;
  }
  // The identity check can also be called by itself and gives the same message as the whole
  // validation.
  EXPECT_EQ(failure(validate_table_identity("a.b")), "个人词库标识不安全：a.b");

  // The record limits, on one bundle changed in place (copies are costly).
  LexiconBundle full = bundle_of({"a"});
  UserDataSyncSnapshot& table = full.tables.at("a");
  // Default-made records are enough, as validation accepts them here. The limit applies to each
  // list separately: 500,000 events and 500,000 components pass together, though they make
  // 1,000,000 records.
  table.events.resize(kMaxLexiconRecordsPerTable);
  table.frequency_components.resize(kMaxLexiconRecordsPerTable);
  EXPECT_TRUE(validate_lexicon_bundle(full).has_value()) << "500,000 of each";
  table.events.emplace_back();
  EXPECT_EQ(failure(validate_lexicon_bundle(full)), "个人词库 a 的同步记录超过安全上限") << "500,001 events";
  // Brings the events back to the limit, so the next refusal can come only from the components.
  table.events.pop_back();
  table.frequency_components.emplace_back();
  EXPECT_EQ(failure(validate_lexicon_bundle(full)), "个人词库 a 的同步记录超过安全上限") << "500,001 components";
}

TEST(LexiconBundleJson, ReaderForms) {
  LexiconBundle two;
  two.tables.emplace("a", snapshot_of("a"));
  two.tables.at("a").events.push_back({"o", 1, 1, 5, vl_user_data::AddUserEntry{"ni", "你"}});
  two.tables.at("a").frequency_components.push_back({"o", "ni", "你", 3, 9});
  // Inserted after "a" on purpose: the order in the output then has to come from sorting, not from
  // insertion.
  two.tables.emplace("B", snapshot_of("B"));
  const std::string text = two.serialize();
  // Members in ascending byte order: "B" before "a".
  EXPECT_LT(text.find("\"B\":"), text.find("\"a\":"));
  // No value in this bundle contains a space, so one found in the text could only be formatting.
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto back = read_lexicon_bundle_json(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, two);

  const std::string a = vl_user_data::serialize_sync_snapshot(snapshot_of("a"));
  UserDataSyncSnapshot later = snapshot_of("a");
  // Serves as a marker to tell two snapshots of the same table apart. The reader takes the value
  // as it comes and does not judge it.
  later.schema_version = 7;
  struct Case {
    const char* what;
    std::string text;
    std::optional<LexiconBundle> bundle;
    std::string message;  // start of the reader's message when refused
  };
  LexiconBundle only_later;
  only_later.tables.emplace("a", later);
  // Format 3 is read without complaint, so that validation can later refuse it with its own
  // message about the format.
  LexiconBundle format_3;
  format_3.format_version = 3;
  // The two levels treat repeats differently. A repeated field of the bundle itself is an error,
  // whereas a repeated identity inside "tables" replaces the earlier snapshot, here leaving the
  // one with schema_version 7. Unknown keys are skipped with whatever is nested in them, and the
  // array form takes the values by position, format first and tables second, with exactly two
  // elements.
  const Case cases[] = {
      {"array form", R"( [1,{}] )", LexiconBundle{}, ""},
      {"extra key", R"({"comment":[1,{"x":2}],"tables":{},"format_version":1})", LexiconBundle{}, ""},
      {"format kept for validation", R"({"format_version":3,"tables":{}})", format_3, ""},
      {"identity twice", R"({"format_version":1,"tables":{"a":)" + a + R"(,"a":)" +
                             vl_user_data::serialize_sync_snapshot(later) + "}}",
       only_later, ""},
      {"no tables", R"({"format_version":1})", std::nullopt, "missing field `tables`"},
      {"format twice", R"({"format_version":1,"format_version":1,"tables":{}})", std::nullopt,
       "duplicate field `format_version`"},
      {"short array", "[1]", std::nullopt, "invalid length 1, expected struct LexiconBundle with 2 elements"},
      {"long array", "[1,{},2]", std::nullopt, "trailing characters"},
      {"wrong type", "\"bundle\"", std::nullopt, "invalid type: string \"bundle\", expected struct LexiconBundle"},
      {"trailing", R"({"format_version":1,"tables":{}}x)", std::nullopt, "trailing characters"},
      {"bad snapshot", R"({"format_version":1,"tables":{"a":1}})", std::nullopt, "invalid type"},
  };
  for (const Case& c : cases) {
    auto read = read_lexicon_bundle_json(c.text);
    if (c.bundle) {
      ASSERT_TRUE(read.has_value()) << c.what << ": " << read.error().message;
      EXPECT_EQ(*read, *c.bundle) << c.what;
    } else {
      ASSERT_FALSE(read.has_value()) << c.what;
      // Only the beginning is compared, so the reader may add details such as a position after it.
      EXPECT_TRUE(read.error().message.starts_with(c.message)) << c.what << ": " << read.error().message;
    }
  }
}

// The table limit holds while reading: the table past it is refused before
// its snapshot is read; a repeated identity adds no table.
TEST(LexiconBundleJson, TheTablePastTheLimitIsRefusedWhileReading) {
  // Builds the JSON by hand, because a bundle's map could not hold the same identity twice.
  const auto bundle_text = [](std::size_t tables, bool repeat_first) {
    std::string out = R"({"format_version":1,"tables":{)";
    for (std::size_t i = 0; i < tables; ++i) {
      const std::string id = "t" + std::to_string(i);
      // The inner parentheses are needed: they make a std::string first, since the bare comma
      // literal and a quote literal cannot be added to each other.
      out += (i ? "," : "") + ("\"" + id + "\":") + vl_user_data::serialize_sync_snapshot(snapshot_of(id));
    }
    if (repeat_first) out += ",\"t0\":" + vl_user_data::serialize_sync_snapshot(snapshot_of("t0"));
    return out + "}}";
  };
  // The text has one member more than the limit, but the last repeats t0. A reader that counted
  // members instead of distinct tables would refuse it.
  auto at_limit = read_lexicon_bundle_json(bundle_text(kMaxLexiconTables, true));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().message;
  EXPECT_EQ(at_limit->tables.size(), kMaxLexiconTables);
  auto over = read_lexicon_bundle_json(bundle_text(kMaxLexiconTables + 1, false));
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().message.starts_with("too many lexicon tables")) << over.error().message;
}

TEST_F(LexiconBundleTest, AFailedTableStopsTheMergeAfterTheTablesBefore) {
  const fs::path source = root_ / "source";
  for (const char* identity : {"a", "b", "c"}) fill_store(source, identity, {vl_user_data::AddUserEntry{"ci", "词"}});
  auto bundle = collect_lexicon_bundle(source);
  ASSERT_TRUE(bundle.has_value()) << failure(bundle);

  // The bundle goes through its tables in key order a, b, c. Making b.db unreadable as a database
  // therefore places the failure between a finished table and one not yet begun.
  const fs::path target = root_ / "target";
  fs::create_directories(target);
  write_text(target / "b.db", "this is not an SQLite database, whatever its name says");
  auto merged = merge_lexicon_bundle(target, *bundle);
  // The message names the table that failed, which tells the caller how far the merge got.
  EXPECT_TRUE(failure(merged).starts_with("合并个人词库 b 失败：")) << failure(merged);
  EXPECT_EQ(load(target, "a").user_entries.size(), 1u) << "the first table stays merged";
  EXPECT_FALSE(fs::exists(target / "c.db")) << "the third table is never opened";

  // Once the second table can merge, the first has nothing new.
  fs::remove(target / "b.db");
  auto again = merge_lexicon_bundle(target, *bundle);
  ASSERT_TRUE(again.has_value()) << failure(again);
  // One new event each for b and c; a was merged by the failed attempt and adds nothing, so the
  // sum is 2 and not 3. Merging again after a partial failure is thus a way to finish it.
  EXPECT_EQ(*again, (LexiconMergeCounts{2, 0}));
  auto repeat = merge_lexicon_bundle(target, *bundle);
  ASSERT_TRUE(repeat.has_value()) << failure(repeat);
  EXPECT_EQ(*repeat, (LexiconMergeCounts{0, 0}));

  // An invalid bundle touches nothing.
  LexiconBundle invalid = *bundle;
  // "bad.id" sorts between "b" and "c", so a check made table by table would already have written
  // a and b. The whole bundle is validated first, even before the target directory is made.
  invalid.tables.emplace("bad.id", snapshot_of("bad.id"));
  EXPECT_EQ(failure(merge_lexicon_bundle(root_ / "untouched", invalid)), "个人词库标识不安全：bad.id");
  EXPECT_FALSE(fs::exists(root_ / "untouched"));
}

TEST_F(LexiconBundleTest, JoinAndSplitBetweenTheProfiles) {
  const fs::path a = root_ / "a";
  fill_store(pinyin_user_data(a), kPinyinTableIdentity, {vl_user_data::AddUserEntry{"ni", "你"}});
  fill_store(shape_user_data(a), kShapeIdentity, {vl_user_data::AddUserEntry{"wq", "你"}});
  auto joined = collect_mobile_lexicon_bundle(a);
  ASSERT_TRUE(joined.has_value()) << failure(joined);
  std::set<std::string> identities;
  for (const auto& [identity, snapshot] : joined->tables) identities.insert(identity);
  EXPECT_EQ(identities, (std::set<std::string>{std::string(kPinyinTableIdentity), kShapeIdentity}));

  const fs::path b = root_ / "b";
  // Splits by identity: the table with the pinyin identity goes to the pinyin directory and the
  // fingerprint one to the shape directory. The two EXPECT_FALSE lines below make sure that
  // neither is written to both.
  auto merged = merge_mobile_lexicon_bundle(b, *joined);
  ASSERT_TRUE(merged.has_value()) << failure(merged);
  // One AddUserEntry from each profile makes two events; with no candidate use recorded, there are
  // no frequency components.
  EXPECT_EQ(*merged, (LexiconMergeCounts{2, 0}));
  EXPECT_TRUE(fs::is_regular_file(pinyin_user_data(b) / "morla-pinyin-v1.db"));
  EXPECT_TRUE(fs::is_regular_file(shape_user_data(b) / (kShapeIdentity + ".db")));
  EXPECT_FALSE(fs::exists(pinyin_user_data(b) / (kShapeIdentity + ".db")));
  EXPECT_FALSE(fs::exists(shape_user_data(b) / "morla-pinyin-v1.db"));

  // Both profiles' directories are made even when their part is empty.
  const fs::path c = root_ / "c";
  ASSERT_TRUE(merge_mobile_lexicon_bundle(c, LexiconBundle{}).has_value());
  EXPECT_EQ(mode_of(pinyin_user_data(c)), 0700u);
  EXPECT_EQ(mode_of(shape_user_data(c)), 0700u);

  // The same table in both profiles: equal copies join into one, different
  // ones are refused.
  const fs::path d = root_ / "d";
  fs::create_directories(shape_user_data(d));
  // The file is copied instead of filling a second store, because separately filled stores record
  // under different origins and their snapshots would not be equal.
  fs::copy_file(shape_user_data(a) / (kShapeIdentity + ".db"), shape_user_data(d) / (kShapeIdentity + ".db"));
  fs::create_directories(pinyin_user_data(d));
  fs::copy_file(shape_user_data(a) / (kShapeIdentity + ".db"), pinyin_user_data(d) / (kShapeIdentity + ".db"));
  auto deduplicated = collect_mobile_lexicon_bundle(d);
  ASSERT_TRUE(deduplicated.has_value()) << failure(deduplicated);
  EXPECT_EQ(deduplicated->tables.size(), 1u);
  // One more entry in the shape copy makes the two snapshots differ. Collecting then refuses
  // instead of picking one, and names the identity concerned.
  fill_store(shape_user_data(d), kShapeIdentity, {vl_user_data::AddUserEntry{"wqa", "你们"}});
  EXPECT_EQ(failure(collect_mobile_lexicon_bundle(d)), "拼音与形码目录里出现两份不同的个人词库标识：" + kShapeIdentity);
}

// Two data roots learn different words of Debian's pinyin dictionary in both
// profiles; after a merge each way through JSON they hold the same data.
TEST_F(LexiconBundleTest, TwoRootsConvergeThroughJson) {
  const auto rows = table_fixtures::rime_rows("/usr/share/rime-data/pinyin_simp.dict.yaml");
  // The loops below index rows up to 1999, so a shorter dictionary must stop the test here.
  ASSERT_GT(rows.size(), 2000u);
  const fs::path roots[] = {root_ / "a", root_ / "b"};
  for (int side = 0; side < 2; ++side) {
    std::vector<UserDataOperation> pinyin, shape;
    // Side 0 takes the even rows and side 1 the odd ones, 1000 each, so the pinyin entries of the
    // two sides come from different rows.
    for (std::size_t i = side; i < 2000; i += 2) {
      std::string code = rows[i].code;
      // The dictionary's codes contain spaces, which are dropped before the code is stored.
      std::erase(code, ' ');
      const std::string& word = rows[i].text;
      const std::uint64_t when = 1700000000 + i;
      pinyin.push_back(vl_user_data::AddUserEntry{code, word});
      pinyin.push_back(vl_user_data::RecordCandidateUse{code, word, when});
      // Picks rows ending in 0 on side 0 and in 1 on side 1, 200 per side, with an order value
      // from 0 to 2.
      if (i % 10 < 2) pinyin.push_back(vl_user_data::SetCandidateOrder{code, word, static_cast<std::uint32_t>(i % 3)});
      // Both sides use some of the same words, so counts add up per origin.
      const std::size_t shared = i / 2 * 2;
      shape.push_back(vl_user_data::RecordCandidateUse{rows[shared].code.substr(0, 1), rows[shared].text, when});
    }
    fill_store(pinyin_user_data(roots[side]), kPinyinTableIdentity, pinyin);
    fill_store(shape_user_data(roots[side]), kShapeIdentity, shape);
  }

  auto through_json = [](const fs::path& from) {
    auto bundle = collect_mobile_lexicon_bundle(from);
    EXPECT_TRUE(bundle.has_value()) << failure(bundle);
    auto read = read_lexicon_bundle_json(bundle->serialize());
    EXPECT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, *bundle);
    return *read;
  };
  // Both bundles are taken before either merge. Were from_b collected after A had been merged into
  // B, it would hold A's records too and the counts below would no longer describe one side alone.
  const LexiconBundle from_a = through_json(roots[0]);
  const LexiconBundle from_b = through_json(roots[1]);
  auto into_b = merge_mobile_lexicon_bundle(roots[1], from_a);
  ASSERT_TRUE(into_b.has_value()) << failure(into_b);
  // Every record of A is new to B: other origins.
  LexiconMergeCounts records_of_a;
  for (const auto& [identity, snapshot] : from_a.tables) {
    records_of_a.inserted_events += snapshot.events.size();
    records_of_a.merged_frequency_components += snapshot.frequency_components.size();
  }
  // Floors that keep the equality below from holding over nearly empty bundles. A side adds 1000
  // entries and 200 orders, above the 1100; its 2000 recorded uses leave room over the 1500 for
  // pairs of code and word that repeat.
  EXPECT_GE(records_of_a.inserted_events, 1100u);
  EXPECT_GE(records_of_a.merged_frequency_components, 1500u);
  EXPECT_EQ(*into_b, records_of_a);
  auto into_a = merge_mobile_lexicon_bundle(roots[0], from_b);
  ASSERT_TRUE(into_a.has_value()) << failure(into_a);

  // Pairs an identity with the function that gives its directory, so one body checks both profiles
  // on both roots. The explicit std::string gives the two pairs the same type, which a braced list
  // in a range-for requires.
  for (const auto& [identity, directory] :
       {std::pair{std::string(kPinyinTableIdentity), &pinyin_user_data}, std::pair{kShapeIdentity, &shape_user_data}}) {
    const auto data_a = load((*directory)(roots[0]), identity);
    const auto data_b = load((*directory)(roots[1]), identity);
    EXPECT_EQ(data_a, data_b) << identity;
    EXPECT_GT(data_a.candidate_frequencies.size(), 500u) << identity;
  }
  // The 1000 entries of each side together; root A began with only its own half.
  EXPECT_EQ(load(pinyin_user_data(roots[0]), kPinyinTableIdentity).user_entries.size(), 2000u);

  // Each side now knows everything the other had: a repeat changes nothing.
  for (int side = 0; side < 2; ++side) {
    // Each root gets the other side's bundle a second time, the very one it has already merged.
    auto repeat = merge_mobile_lexicon_bundle(roots[side], side == 0 ? from_b : from_a);
    ASSERT_TRUE(repeat.has_value()) << failure(repeat);
    EXPECT_EQ(*repeat, (LexiconMergeCounts{0, 0})) << side;
  }
}

}  // namespace
}  // namespace vl_sync_core
