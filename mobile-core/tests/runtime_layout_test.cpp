// Data-root layout: table names, redirects, the standard pinyin index and
// the user-data store of a layout.
#include <gtest/gtest.h>

#include "runtime/layout.hpp"
#include "runtime_fixture.hpp"
#include "velto/base/quoted.hpp"

namespace vl_mobile::runtime {
namespace {

using runtime_fixture::scratch_dir;
using runtime_fixture::write_text;

// A name is appended to tables/ as text, without normalising, so a//b.mb and a/./b.mb keep their
// spelling. Refused are the empty name, an absolute path, a first component of . or .., and a ..
// further in. A dot that merely begins a file name, as in .hidden.mb, is accepted.
TEST(RuntimeLayout, ResolvesPlainNamesUnderTablesAndRefusesTheRest) {
  const RuntimeLayout layout("/data/pinyin");
  struct Case {
    std::string name;
    std::optional<std::string> path;
  };
  // The last name is built with its length of 10 so that the bytes behind the NUL stay part of it;
  // the bare literal would end after the x.
  const Case cases[] = {
      {"wubi86.mb", "/data/pinyin/tables/wubi86.mb"},
      {"pinyin/morla-full-pinyin.vlx", "/data/pinyin/tables/pinyin/morla-full-pinyin.vlx"},
      {"a//b.mb", "/data/pinyin/tables/a//b.mb"},
      {"a/./b.mb", "/data/pinyin/tables/a/./b.mb"},
      {"sub/", "/data/pinyin/tables/sub/"},
      {".hidden.mb", "/data/pinyin/tables/.hidden.mb"},
      {"", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"../shape/tables/x.mb", std::nullopt},
      {"a/../../x.mb", std::nullopt},
      {"./x.mb", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {std::string("x\0/../../y", 10), std::nullopt},
  };
  for (const auto& c : cases) {
    auto resolved = layout.resolve_table(c.name);
    if (c.path) {
      // ASSERT leaves the test before the dereference below, which needs a result that holds a
      // path.
      ASSERT_TRUE(resolved.has_value()) << c.name;
      // Compares text rather than paths: path equality goes by components, so a/b.mb would pass
      // for a//b.mb.
      EXPECT_EQ(resolved->string(), *c.path);
    } else {
      ASSERT_FALSE(resolved.has_value()) << c.name;
      EXPECT_EQ(resolved.error().kind, RuntimeErrorKind::InvalidTableName);
      // The name as error texts show outside text: a control byte escaped.
      EXPECT_EQ(resolved.error().message(), "码表名不合法：" + vl_base::escape_controls(c.name));
    }
  }
}

TEST(RuntimeLayout, WriteRootIsThePrivateRootWhenGiven) {
  RuntimeLayout layout("/data/shape");
  EXPECT_EQ(layout.config_path(), "/data/shape/velto.toml");
  EXPECT_EQ(layout.cache_dir(), "/data/shape/user-data/cache");
  // The paths are worked out at each call, so setting the private root after construction moves
  // the config file and the cache.
  layout.private_root = "/private/shape";
  EXPECT_EQ(layout.config_path(), "/private/shape/velto.toml");
  EXPECT_EQ(layout.cache_dir(), "/private/shape/user-data/cache");
  // Tables and models are always read from the data root.
  EXPECT_EQ(*layout.resolve_table("x.mb"), "/data/shape/tables/x.mb");
  EXPECT_EQ(layout.grammar_text_path(), "/data/shape/models/morla-grammar-v1.tsv");
}

// The redirect text is trimmed and its case kept, and .VLX counts as the extension. A redirect
// that is not a plain name of an existing .vlx file is passed over, and the lookup goes on to
// t.vlx; without that file the result is empty.
TEST(DeployedVlxPath, RedirectThenSameStem) {
  struct Case {
    const char* what;
    // nullopt writes no t.vlx.ref at all.
    std::optional<std::string> redirect;  // text of t.vlx.ref
    std::vector<std::string> files;       // other files beside t.mb
    std::optional<std::string> expected;  // file name found
  };
  const Case cases[] = {
      {"nothing beside", std::nullopt, {}, std::nullopt},
      {"same stem", std::nullopt, {"t.vlx"}, "t.vlx"},
      {"redirect, capitals and newline", "  Other.VLX\n", {"Other.VLX", "t.vlx"}, "Other.VLX"},
      {"redirect to a missing file", "gone.vlx", {"t.vlx"}, "t.vlx"},
      {"redirect with a directory part", "sub/o.vlx", {"sub/o.vlx", "t.vlx"}, "t.vlx"},
      {"redirect with a leading dot component", "./o.vlx", {"o.vlx"}, std::nullopt},
      {"redirect to another extension", "o.mb", {"o.mb"}, std::nullopt},
      {"redirect to a directory", "d.vlx", {"d.vlx/x"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case needs an empty directory: a t.vlx left by an earlier case would be found where
    // nullopt is expected.
    const auto dir = scratch_dir("redirect");
    write_text(dir / "t.mb", "table");
    if (c.redirect) write_text(dir / "t.vlx.ref", *c.redirect);
    // Names such as d.vlx/x need their parent directory made too; that is what turns d.vlx into a
    // directory for the last case.
    for (const auto& f : c.files) write_text(dir / f, "x");
    auto found = deployed_vlx_path(dir / "t.mb");
    if (c.expected) {
      // An empty optional compares unequal to a path, so a miss is reported here without a
      // dereference.
      EXPECT_EQ(found, dir / *c.expected) << c.what;
    } else {
      EXPECT_FALSE(found.has_value()) << c.what;
    }
  }
}

// The search order is tables/, tables/pinyin/, tables/aux/. With no file in any of them the result
// is still a value, the path directly under tables/, so a caller can't take it as proof that the
// file exists.
TEST(StandardPinyinIndex, FirstExistingOfTablesPinyinAux) {
  struct Case {
    std::vector<std::string> present;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "tables/morla-full-pinyin.vlx"},
      {{"aux"}, "tables/aux/morla-full-pinyin.vlx"},
      {{"pinyin", "aux"}, "tables/pinyin/morla-full-pinyin.vlx"},
      {{"", "pinyin", "aux"}, "tables/morla-full-pinyin.vlx"},
  };
  for (const auto& c : cases) {
    const auto root = scratch_dir("standard");
    // An empty sub adds no directory, so the file lands directly in tables/.
    for (const auto& sub : c.present) write_text(root / "tables" / sub / "morla-full-pinyin.vlx", "x");
    auto found = resolve_standard_pinyin_index(RuntimeLayout(root));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, root / c.expected);
  }
}

// A token has 1 to 128 bytes. Letters, digits, underscore, hyphen and an inner dot pass; a leading
// dot, a slash, a space, a NUL or Chinese text does not.
TEST(RuntimeLayout, SafeFileTokens) {
  const std::string hex(64, 'a');
  for (const std::string& ok : {hex, std::string(kPinyinIdentity), std::string("wubi86_v2.1-x"), std::string(128, 'z')}) {
    EXPECT_TRUE(is_safe_file_token(ok)) << ok;
  }
  // 129 is one byte over the limit. The explicit length 3 keeps the NUL and the b in the last
  // string.
  for (const std::string& bad : {std::string(), std::string(".hidden"), std::string(".."), std::string("a/b"),
                                std::string(129, 'z'), std::string("中文"), std::string("a b"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_safe_file_token(bad)) << bad;
  }
}

TEST(RuntimeLayout, PrivateRootWithoutASharedStoreCreatesNothingUnderTheSharedRoot) {
  const auto root = scratch_dir("shared");
  const auto private_dir = scratch_dir("private");
  RuntimeLayout layout(root);
  layout.private_root = private_dir;
  // The private root must be set before this line, because user_data_dir() is read here and the
  // store keeps to that directory.
  const vl_user_data::UserDataStore store(layout.user_data_dir(), kPinyinIdentity);
  auto data = layout.load_user_data(store, kPinyinIdentity);
  ASSERT_TRUE(data.has_value()) << data.error().message();
  EXPECT_TRUE(std::filesystem::exists(private_dir / "user-data" / "morla-pinyin-v1.db"));
  // Not even an empty user-data directory may appear: looking for a shared store must leave the
  // shared root as it was.
  EXPECT_TRUE(std::filesystem::is_empty(root));
}

TEST(RuntimeLayout, APrivateRootTakesInWhatTheSharedStoreLearned) {
  const auto root = scratch_dir("shared-learning");
  const auto private_dir = scratch_dir("private-learning");
  // Built on the shared directory directly, since the layout below will name the private one.
  const vl_user_data::UserDataStore shared(root / "user-data", kPinyinIdentity);
  ASSERT_TRUE(shared.persist_operations(
      std::vector<vl_user_data::UserDataOperation>{vl_user_data::AddUserEntry{"nihao", "你好"}}));
  RuntimeLayout layout(root);
  layout.private_root = private_dir;
  const vl_user_data::UserDataStore own(layout.user_data_dir(), kPinyinIdentity);
  // The second pass loads a store that already took in the shared entry; it must still list that
  // entry once.
  for (int open = 0; open < 2; ++open) {
    auto data = layout.load_user_data(own, kPinyinIdentity);
    ASSERT_TRUE(data.has_value()) << data.error().message();
    EXPECT_EQ(data->user_entries, (std::vector<vl_user_data::CandidateKey>{{"nihao", "你好"}}));
  }
  // is_empty throws for a path that does not exist, so the snapshot directory has to remain while
  // its contents are gone after the loads.
  EXPECT_TRUE(std::filesystem::is_empty(layout.shared_snapshots_dir()));

  // A shared file of another table fails the load with the store's text.
  std::filesystem::copy_file(shared.path(), root / "user-data" / "other.db");
  const vl_user_data::UserDataStore own_other(layout.user_data_dir(), "other");
  auto refused = layout.load_user_data(own_other, "other");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, RuntimeErrorKind::UserDataUnavailable);
  EXPECT_NE(refused.error().message().find("user-data belongs to a different table (expected other, got "
                                           "morla-pinyin-v1)"),
            std::string::npos);
}

// The identity becomes part of a file name. Under user-data, ../x would lead back into the root
// itself, where the final emptiness check would see the file.
TEST(RuntimeLayout, AnUnsafeIdentityIsRefusedBeforeAnyFileIsMade) {
  const auto root = scratch_dir("unsafe");
  const RuntimeLayout layout(root);
  const vl_user_data::UserDataStore store(layout.user_data_dir(), "../x");
  auto data = layout.load_user_data(store, "../x");
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error().kind, RuntimeErrorKind::UserDataUnavailable);
  EXPECT_TRUE(std::filesystem::is_empty(root));
}

}  // namespace
}  // namespace vl_mobile::runtime
