/*
 * Tests the installation of a lexicon release, a table with its score model, into a profile root.
 * Releases are built in memory along with a manifest that states the size and digest of both
 * files, and are then passed to install, to the manifest and state readers, and to the replace
 * step with a rename made to fail. The tests look at the files left on disk as well as the
 * results: table, model and state record must belong together, and a refused or failed install
 * must not disturb what was there.
 */
#include "velto/sync_core/latest_lexicon.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "support/table_fixtures.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/base/testing/temp_root_test.hpp"
#include "velto/base/text_format.hpp"

namespace vl_sync_core::latest_lexicon {
namespace {

namespace fs = std::filesystem;

// Borrows the text. A temporary such as release.manifest() may be passed directly, but only for
// use within the same expression.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using vl_base::testing::read_text;
using vl_base::testing::write_text;

// Tests compare this set with the exact names they expect, so any leftover file fails them.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Yields a text in both cases, so an unexpected success shows as "<accepted>" in a failed
// comparison instead of reading an error that is not there.
template <typename T>
std::string failure(const SyncResult<T>& result) {
  return result ? std::string("<accepted>") : result.error().message;
}

class LatestLexicon : public vl_base::testing::TempRootTest {
 protected:
  LatestLexicon() : TempRootTest("velto-latest") {}
};

// The manifest is worked out from the current fields on each call. A test can therefore swap in a
// bad table or model and still get a matching manifest, which carries the bad bytes past the size
// and digest checks to the later ones.
struct Release {
  std::string table;
  std::string scores;
  std::uint64_t entries = 0;
  std::uint64_t version = 0;

  std::string asset(std::string_view file, std::string_view bytes) const {
    return vl_base::fill(R"({"file":"{}","sha256":"{}","bytes":{}})", file, vl_base::sha256_hex(bytes), bytes.size());
  }
  std::string manifest() const {
    return vl_base::fill(R"({"schema_version":1,"id":"morla-latest-source","version":{},"published_at":"2026-12-01",)"
                         R"("table":{},"scores":{}})",
                         version, asset(kTableFile, table), asset(kScoresFile, scores));
  }
};

// Builds the parts in the order they depend on each other: the model is made from the finished
// table image and needs one weight for each entry. The entry count comes from parsing that image
// back, not from the input.
Release release_of(const vl_table::mb::Table& table, std::uint64_t version) {
  Release release;
  release.table = table_fixtures::mb_image(table);
  release.entries = vl_table::mb::Table::parse(release.table).value().entries.size();
  std::vector<std::uint32_t> weights(release.entries);
  // Spreads the weights over 0 to 999 without random numbers: entry 1 gets 7, and entry 143 gets
  // 1001 % 1000 = 1.
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<std::uint32_t>(i * 7 % 1000);
  release.scores = table_fixtures::morla_model(release.table, weights);
  release.version = version;
  return release;
}

// The release built from Debian's pinyin dictionary, once per run.
const Release& pinyin_release() {
  static const Release release = [] {
    auto rows = table_fixtures::rime_rows("/usr/share/rime-data/pinyin_simp.dict.yaml");
    // The table's alphabet is a to z only, so a code like "ni hao" has to become "nihao".
    for (auto& row : rows) std::erase(row.code, ' ');
    return release_of(table_fixtures::table_of("abcdefghijklmnopqrstuvwxyz", rows, "最新词源"), 7);
  }();
  return release;
}

// A table with a single word under the code "ci", quick to build. Different words give different
// table digests even at the same version.
Release small_release(std::uint64_t version, std::string_view word) {
  return release_of(table_fixtures::table_of("abcdefghijklmnopqrstuvwxyz", {{"ci", std::string(word), 0}}), version);
}

// Takes the downloaded bytes apart from the release, so a test can send bytes that do not match
// the manifest.
SyncResult<InstallOutcome> install_release(const fs::path& root, const Release& release, std::string_view table,
                                           std::string_view scores) {
  const std::string manifest = release.manifest();
  return install(root, bytes_of(manifest), bytes_of(table), bytes_of(scores));
}

SyncResult<InstallOutcome> install_release(const fs::path& root, const Release& release) {
  return install_release(root, release, release.table, release.scores);
}

// Keeps the permission bits only. A failed stat is reported as a test failure, and the zeroed
// struct then gives mode 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST_F(LatestLexicon, InstallsIntoAnEmptyRootThenIsCurrent) {
  const Release& release = pinyin_release();
  // Makes sure a dictionary of real size was read, so the install below is not tested on a nearly
  // empty table.
  ASSERT_GT(release.entries, 60000u);
  auto first = install_release(root_, release);
  ASSERT_TRUE(first.has_value()) << failure(first);
  EXPECT_EQ(*first, InstallOutcome(Installed{7, release.entries}));

  EXPECT_EQ(read_text(table_path(root_)), release.table);
  EXPECT_EQ(read_text(model_path(root_)), release.scores);
  const fs::path user_data = root_ / "user-data";
  // Compared as exact text, so the layout of the record is part of what is tested.
  EXPECT_EQ(read_text(user_data / "latest-lexicon.json"),
            "{\n  \"version\": 7,\n  \"table_sha256\": \"" + vl_base::sha256_hex(release.table) + "\"\n}");
  // The part after the colon has the three-number form that unique_tag gives.
  EXPECT_TRUE(std::regex_match(read_text(user_data / "sync.revision"), std::regex("[0-9]+:[0-9]+-[0-9]+-[0-9]+\n")));
  EXPECT_EQ(mode_of(user_data), 0700u);
  // No temporary or backup is left.
  EXPECT_EQ(names_in(table_path(root_).parent_path()), (std::set<std::string>{kTableFile.data(), kScoresFile.data()}));
  // The lock file is expected to stay after an install; only the record and the revision stand
  // beside it.
  EXPECT_EQ(names_in(user_data), (std::set<std::string>{"latest-lexicon.json", "latest-lexicon.lock", "sync.revision"}));

  // The same release again is current, whatever bytes come with it.
  const std::string revision = read_text(user_data / "sync.revision");
  // Empty downloads would fail the size check, so success here shows that the release is found
  // current before the downloads are looked at.
  auto again = install_release(root_, release, "", "");
  ASSERT_TRUE(again.has_value()) << failure(again);
  EXPECT_EQ(*again, InstallOutcome(Current{}));
  EXPECT_EQ(read_text(user_data / "sync.revision"), revision) << "nothing written";

  // Without its record, the release installs again.
  fs::remove(user_data / "latest-lexicon.json");
  // Table and model are still in place and unchanged; the missing record alone is enough to
  // install again and to write a new revision.
  auto reinstalled = install_release(root_, release);
  ASSERT_TRUE(reinstalled.has_value()) << failure(reinstalled);
  EXPECT_EQ(*reinstalled, InstallOutcome(Installed{7, release.entries}));
  EXPECT_NE(read_text(user_data / "sync.revision"), revision);
}

// Starts from an installed version 5 and changes one thing at a time: first the manifest asked
// about, then the record on disk, and last the installed files.
TEST_F(LatestLexicon, WhatMakesAReleaseCurrent) {
  const Release release = small_release(5, "词");
  ASSERT_TRUE(install_release(root_, release).has_value());
  const fs::path state = root_ / "user-data" / "latest-lexicon.json";
  const std::string recorded = read_text(state);
  const std::string digest = vl_base::sha256_hex(release.table);
  auto manifest = parse_manifest(bytes_of(release.manifest()));
  ASSERT_TRUE(manifest.has_value());
  EXPECT_TRUE(is_current(root_, *manifest));

  LatestLexiconManifest older = *manifest;
  older.version = 4;
  EXPECT_TRUE(is_current(root_, older)) << "a lower version with the same table";
  LatestLexiconManifest newer = *manifest;
  // The table digest is unchanged here, so the higher version alone makes the release not current.
  newer.version = 6;
  EXPECT_FALSE(is_current(root_, newer));
  LatestLexiconManifest other_table = older;
  other_table.table.sha256 = std::string(64, 'a');
  EXPECT_FALSE(is_current(root_, other_table)) << "a lower version of another table replaces a newer release";

  struct Case {
    const char* what;
    std::string state;
  };
  // A record that cannot be read counts as not current rather than as an error, so the next
  // install can replace it.
  const Case cases[] = {
      {"extra key", R"({"version":5,"table_sha256":")" + digest + R"(","note":1})"},
      {"not JSON", "{"},
      {"no digest", R"({"version":5})"},
  };
  for (const Case& c : cases) {
    write_text(state, c.state);
    EXPECT_FALSE(is_current(root_, *manifest)) << c.what;
  }
  write_text(state, "[5,\"" + digest + "\"]");
  EXPECT_TRUE(is_current(root_, *manifest)) << "array form";
  // Puts the good record back, so that the missing model is the only reason left for the next
  // answer.
  write_text(state, recorded);
  fs::remove(model_path(root_));
  EXPECT_FALSE(is_current(root_, *manifest)) << "a missing model file";
  auto repaired = install_release(root_, release);
  ASSERT_TRUE(repaired.has_value()) << failure(repaired);
  // Version 5 with its one entry: the same release installs again although its record was intact.
  EXPECT_EQ(*repaired, InstallOutcome(Installed{5, 1}));
}

// Each case makes one change to a valid manifest, so the expected message belongs to that change.
// A few cases stay valid to mark the allowed side of a limit or the array form.
TEST_F(LatestLexicon, ManifestChecks) {
  const Release release = small_release(3, "词");
  const std::string good = release.manifest();
  const std::string table_asset = release.asset(kTableFile, release.table);
  const std::string scores_asset = release.asset(kScoresFile, release.scores);
  const std::string digest = vl_base::sha256_hex(release.table);
  // Replaces the first match only, so `from` must be specific enough to hit the intended field. If
  // it does not occur, find returns npos and replace throws.
  auto manifest_with = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Trailing spaces are valid JSON, so only the size changes. `size` must not be below
  // good.size(), or the subtraction wraps around.
  auto padded = [&](std::size_t size) { return good + std::string(size - good.size(), ' '); };
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  struct Case {
    const char* what;
    std::string manifest;
    std::string message;  // empty: valid; else the message or, ending in "…", its start
  };
  // Limits are tried on both sides where it matters, as with 64 and 65 bytes of published_at.
  // 33554433 is 32 * 1024 * 1024 + 1, one byte too many. The closing quote in the id replacement
  // keeps it from matching the asset names, which go on with a dot.
  const Case cases[] = {
      {"64 KiB exactly", padded(65536), ""},
      {"one byte more", padded(65537), "最新词源清单体积超过安全上限"},
      {"array forms",
       R"([1,"morla-latest-source",3,"2026-12-01",[")" + std::string(kTableFile) + "\",\"" + digest + "\"," +
           std::to_string(release.table.size()) + "]," + scores_asset + "]",
       ""},
      {"extra key", manifest_with("\"id\"", "\"note\":\"x\",\"id\""),
       "最新词源清单格式无效：unknown field `note`, expected one of `schema_version`, `id`, `version`, "
       "`published_at`, `table`, `scores`…"},
      {"no published_at", manifest_with("\"published_at\":\"2026-12-01\",", ""),
       "最新词源清单格式无效：missing field `published_at`…"},
      {"short array", R"([1,"morla-latest-source",3])",
       "最新词源清单格式无效：invalid length 3, expected struct LatestLexiconManifest with 6 elements…"},
      {"short asset array", manifest_with(table_asset, "[\"" + std::string(kTableFile) + "\"]"),
       "最新词源清单格式无效：invalid length 1, expected struct Asset with 3 elements…"},
      {"negative version", manifest_with("\"version\":3", "\"version\":-3"), "最新词源清单格式无效：invalid value…"},
      {"trailing text", good + " x", "最新词源清单格式无效：trailing characters…"},
      {"schema 2", manifest_with("\"schema_version\":1", "\"schema_version\":2"), "最新词源清单标识或版本无效"},
      {"other id", manifest_with("morla-latest-source\"", "morla-latest\""), "最新词源清单标识或版本无效"},
      {"version 0", manifest_with("\"version\":3", "\"version\":0"), "最新词源清单标识或版本无效"},
      {"published_at of 64 bytes", manifest_with("2026-12-01", std::string(64, 'x')), ""},
      {"published_at of 65 bytes", manifest_with("2026-12-01", std::string(65, 'x')), "最新词源发布日期无效"},
      {"empty published_at", manifest_with("2026-12-01", ""), "最新词源发布日期无效"},
      {"upper-case digest", manifest_with(digest, upper), "最新词源资源 morla-latest-source.mb 的 SHA-256 无效"},
      {"short digest", manifest_with(digest, digest.substr(1)), "最新词源资源 morla-latest-source.mb 的 SHA-256 无效"},
      {"table of 0 bytes", manifest_with(table_asset, release.asset(kTableFile, "")),
       "最新词源资源 morla-latest-source.mb 的路径或体积无效"},
      {"table above 32 MiB",
       manifest_with("\"bytes\":" + std::to_string(release.table.size()), "\"bytes\":33554433"),
       "最新词源资源 morla-latest-source.mb 的路径或体积无效"},
      {"wrong scores name", manifest_with("\"morla-latest-source.mrp\"", "\"scores.mrp\""),
       "最新词源资源 morla-latest-source.mrp 的路径或体积无效"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_manifest(bytes_of(c.manifest));
    if (c.message.empty()) {
      EXPECT_TRUE(parsed.has_value()) << c.what << ": " << failure(parsed);
    } else if (c.message.ends_with("…")) {
      // The ellipsis takes several bytes in UTF-8, so the cut uses its size instead of dropping
      // one char.
      const std::string start = c.message.substr(0, c.message.size() - std::string_view("…").size());
      EXPECT_TRUE(failure(parsed).starts_with(start)) << c.what << ": " << failure(parsed);
    } else {
      EXPECT_EQ(failure(parsed), c.message) << c.what;
    }
  }
}

// Downloads that do not match their manifest, or do not belong together,
// are refused before anything is written.
TEST_F(LatestLexicon, DownloadsAreVerifiedBeforeAnythingIsWritten) {
  const Release release = small_release(3, "词");
  const Release other = small_release(3, "辞");
  // The manifest will describe these 64 bytes correctly, so the size and digest checks pass and
  // the table parser has to refuse them.
  Release not_a_table = release;
  not_a_table.table = std::string(64, 'x');
  // A valid model, but made from another table: each file is fine alone and only the comparison of
  // the two can fail.
  Release foreign_model = release;
  foreign_model.scores = other.scores;
  Release broken_model = release;
  broken_model.scores = "VELTO";
  struct Case {
    const char* what;
    Release release;
    std::string table, scores;
    std::string message;
  };
  // In the first three cases the bytes disagree with the manifest; in the last three they agree,
  // and the contents are at fault. The two words take three bytes each, so the swapped table keeps
  // its size and is caught by its digest.
  const Case cases[] = {
      {"short table", release, release.table.substr(1), release.scores,
       "最新词源 morla-latest-source.mb 下载不完整或体积不符"},
      {"other table bytes", release, other.table, release.scores, "最新词源 morla-latest-source.mb SHA-256 不匹配"},
      {"empty scores", release, release.table, "", "最新词源 morla-latest-source.mrp 下载不完整或体积不符"},
      {"not a table", not_a_table, not_a_table.table, not_a_table.scores, "最新词源码表结构无效："},
      {"not a model", broken_model, broken_model.table, broken_model.scores, "最新词源词频模型无效："},
      {"model of another table", foreign_model, foreign_model.table, foreign_model.scores,
       "最新词源词频模型与码表不匹配："},
  };
  for (const Case& c : cases) {
    auto result = install_release(root_, c.release, c.table, c.scores);
    EXPECT_TRUE(failure(result).starts_with(c.message)) << c.what << ": " << failure(result);
    // A message ending in a full-width colon must be followed by a detail, so the actual text has
    // to be longer than the expected start.
    EXPECT_GT(failure(result).size(), c.message.ends_with("：") ? c.message.size() : 0) << c.what;
    // Even the directory must be absent. The cases share one root, so a file written by an earlier
    // case would show up here as well.
    EXPECT_FALSE(fs::exists(root_ / "tables")) << c.what;
  }
}

// The table rename fails after the model was replaced: both former files
// come back and the new model is gone.
TEST_F(LatestLexicon, AFailedTableRenameRestoresBothFormerFiles) {
  const Release former = small_release(1, "旧");
  const Release next = small_release(2, "新");
  ASSERT_TRUE(install_release(root_, former).has_value());
  const fs::path table = table_path(root_);
  const fs::path model = model_path(root_);
  int renames_into_table = 0;
  // Fails only the move of the new table's temporary file onto its final name. The source name is
  // checked too, so another file renamed onto the same path, as when restoring a backup, would go
  // through.
  const detail::Rename failing = [&](const fs::path& from, const fs::path& to) {
    if (to == table && from.filename().string().ends_with(".mb.tmp")) {
      ++renames_into_table;
      // The expected message ends with the text for EIO, so errno has to be set the way a real
      // failed rename sets it.
      errno = EIO;
      return -1;
    }
    return ::rename(from.c_str(), to.c_str());
  };
  // Called below install, because this is where a rename function can be passed in.
  auto result = detail::transactional_replace(table, bytes_of(next.table), model, bytes_of(next.scores), failing);
  // Proves that the failure was really triggered, and that the rename was not tried again.
  EXPECT_EQ(renames_into_table, 1);
  EXPECT_EQ(failure(result), "无法发布最新词源码表：" + std::string(std::strerror(EIO)));
  EXPECT_EQ(read_text(table), former.table);
  EXPECT_EQ(read_text(model), former.scores);
  // Neither a temporary nor a backup may remain after the rollback.
  EXPECT_EQ(names_in(table.parent_path()), (std::set<std::string>{kTableFile.data(), kScoresFile.data()}));
}

// Installs racing in one profile leave one release whole: its table, its
// model and its record together.
TEST_F(LatestLexicon, ConcurrentInstallsLeaveOneConsistentRelease) {
  std::vector<Release> releases;
  // Versions 10 to 13, each with its own word, so the table bytes alone tell which release is
  // installed.
  for (int i = 0; i < 4; ++i) releases.push_back(small_release(10 + i, std::string("词") + std::to_string(i)));
  // All rounds share one root: the first starts empty, the later ones from whichever release the
  // round before left.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> threads;
    for (const Release& release : releases) {
      // The reference stays valid because it names an element of `releases`, which is not changed
      // while the threads run.
      threads.emplace_back([&] { EXPECT_TRUE(install_release(root_, release).has_value()); });
    }
    for (auto& t : threads) t.join();
    const std::string table = read_text(table_path(root_));
    // No particular winner is expected, since a lower version with another table also replaces the
    // installed one. The table found on disk picks the release that the model and the record must
    // then match.
    const auto installed = std::find_if(releases.begin(), releases.end(), [&](const Release& r) { return r.table == table; });
    ASSERT_NE(installed, releases.end()) << "round " << round;
    EXPECT_EQ(read_text(model_path(root_)), installed->scores) << "round " << round;
    auto manifest = parse_manifest(bytes_of(installed->manifest()));
    ASSERT_TRUE(manifest.has_value());
    EXPECT_TRUE(is_current(root_, *manifest)) << "round " << round;
  }
}

TEST(LatestLexiconState, JsonBothWays) {
  EXPECT_EQ(write_local_state_json(LocalState{12, "ab"}), "{\n  \"version\": 12,\n  \"table_sha256\": \"ab\"\n}");
  struct Case {
    std::string text;
    std::optional<LocalState> state;
  };
  // Missing keys and a short array leave defaults, 0 and the empty string. A surplus element, a
  // repeated or unknown key and a wrong type are refused.
  const Case cases[] = {
      {"{\n  \"version\": 12,\n  \"table_sha256\": \"ab\"\n}", LocalState{12, "ab"}},
      {"{}", LocalState{0, ""}},
      {R"({"table_sha256":"ab"})", LocalState{0, "ab"}},
      {"[12]", LocalState{12, ""}},
      {R"([12,"ab"])", LocalState{12, "ab"}},
      {R"([12,"ab",1])", std::nullopt},
      {R"({"version":1,"version":2})", std::nullopt},
      {R"({"version":1,"extra":2})", std::nullopt},
      {R"({"version":"1"})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = read_local_state_json(c.text);
    if (c.state) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, *c.state) << c.text;
    } else {
      EXPECT_FALSE(read.has_value()) << c.text;
    }
  }
}

// A tag starts with the process id; the last number must grow from one call to the next, and the
// middle one must not go back.
TEST(LatestLexiconState, UniqueTagsTakeTheNextSerial) {
  const std::regex form("([0-9]+)-([0-9]+)-([0-9]+)");
  std::smatch first, second;
  const std::string a = unique_tag();
  const std::string b = unique_tag();
  ASSERT_TRUE(std::regex_match(a, first, form)) << a;
  ASSERT_TRUE(std::regex_match(b, second, form)) << b;
  EXPECT_EQ(first[1].str(), std::to_string(::getpid()));
  // Compared as numbers, since as text "10" would sort before "9".
  EXPECT_GT(std::stoull(second[3].str()), std::stoull(first[3].str()));
  EXPECT_GE(std::stoull(second[2].str()), std::stoull(first[2].str()));
}

}  // namespace
}  // namespace vl_sync_core::latest_lexicon
