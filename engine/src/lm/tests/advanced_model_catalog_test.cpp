/*
 * Checks how a model catalog in TOML is read, validated and turned into download addresses, down
 * to the wording of its refusals. Small builders make a sound document or release, and a test then
 * changes a chosen spot; where two faults are combined, the message shows which check runs first.
 * Results are flattened to plain strings, with a fixed word for success, so one table column can
 * hold both outcomes. The download test changes an environment variable of the whole process and
 * has to clear it again before it ends.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "velto/base/sha256.hpp"
#include "velto/engine/advanced_model.hpp"

namespace vl_engine::advanced_model {
namespace {

// validate() is handed no file contents, so 64 hex digits are enough here; the test of verify()
// computes a real digest instead. Two different values make a mix-up of the two assets show.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// One release in TOML, the assets as inline tables.
std::string release_toml(std::string_view id = "release-1", std::string_view extra = "") {
  std::string out = "[[models]]\n";
  out += "id = \"" + std::string(id) + "\"\n";
  out += "display_name = \"高级 整句模型\"\nversion = \"1.0\"\nterms = \"仅供个人使用\"\n";
  out += "grammar = { path = \"grammar/pack-1.bin\", sha256 = \"" + kDigestA + "\", bytes = 100 }\n";
  out += "shape_rerank = { path = \"rerank/bundle-1.vlnr\", sha256 = \"" + kDigestB + "\", bytes = 200 }\n";
  // The assets are inline tables, so no header has been opened since [[models]] and `extra` still
  // lands in the release itself. "extra = 1\n" therefore becomes an unknown key of that model, not
  // of an asset.
  out += extra;
  return out;
}

// `schema` is pasted in without quotes, so a caller can pass any TOML literal, such as -1 or
// 4294967296. Empty `releases` means one default release, not none; a document without models has
// to be written out by hand.
std::string catalog_toml(std::string_view schema = "1", std::string_view releases = "") {
  std::string out = "schema_version = " + std::string(schema) + "\ngenerated_at = \"2026-05-01 08:00\"\n\n";
  out += releases.empty() ? release_toml() : std::string(releases);
  return out;
}

// Gives the error message, or "accepted" when the text parses, so a wrongly accepted document
// shows up as a plain string mismatch instead of an access to a missing error.
std::string refusal(std::string_view text) {
  auto catalog = AdvancedModelCatalog::from_toml(text);
  return catalog ? std::string("accepted") : catalog.error().message;
}

constexpr std::string_view kFormat = "模型目录格式不对：";

// A refusal with this exact message, or, for "模型目录格式不对：<reader
// text>", that prefix and the reader's text somewhere in its display.
::testing::AssertionResult refused_with(std::string_view text, std::string_view expected) {
  const std::string got = refusal(text);
  if (expected.starts_with(kFormat)) {
    const std::string_view reader = expected.substr(kFormat.size());
    // An `expected` that is only the prefix leaves `reader` empty, and find("") matches at 0: any
    // reader text then passes. The tables use this where only the kind of error matters, as for a
    // key given twice.
    if (got.starts_with(kFormat) && got.find(reader) != std::string::npos) return ::testing::AssertionSuccess();
  } else if (got == expected) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got: " << got;
}

// The baseline that the validation cases change. Its empty `terms` is valid, so a case that fails
// does so through its own change.
AdvancedModelRelease valid_release() {
  AdvancedModelRelease r;
  r.id = "release-1";
  r.display_name = "高级整句模型";
  r.version = "1.0";
  r.terms = "";
  r.grammar = ModelAsset{"grammar/pack-1.bin", kDigestA, 100};
  r.shape_rerank = ModelAsset{"rerank/bundle-1.vlnr", kDigestB, 200};
  return r;
}

std::string validation(const AdvancedModelRelease& release) {
  auto checked = release.validate();
  return checked ? std::string("valid") : checked.error().message;
}

// Each of these characters takes three bytes in UTF-8, so `n` characters make 3n bytes.
std::string chinese(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "模";
  return out;
}

// Two records under different ids prove that the order of the document is kept and that the second
// does not overwrite the first.
TEST(AdvancedModelCatalog, ReadsEveryRecordInAnyTableForm) {
  auto catalog = AdvancedModelCatalog::from_toml(catalog_toml("1", release_toml("first") + release_toml("second")));
  ASSERT_TRUE(catalog) << catalog.error().message;
  EXPECT_EQ(catalog->schema_version, 1u);
  EXPECT_EQ(catalog->generated_at, "2026-05-01 08:00");
  ASSERT_EQ(catalog->models.size(), 2u);
  EXPECT_EQ(catalog->models[0].id, "first");
  EXPECT_EQ(catalog->models[1].id, "second");
  const AdvancedModelRelease& r = catalog->models[0];
  EXPECT_EQ(r.display_name, "高级 整句模型");
  EXPECT_EQ(r.version, "1.0");
  EXPECT_EQ(r.terms, "仅供个人使用");
  EXPECT_EQ(r.grammar, (ModelAsset{"grammar/pack-1.bin", kDigestA, 100}));
  EXPECT_EQ(r.shape_rerank, (ModelAsset{"rerank/bundle-1.vlnr", kDigestB, 200}));

  // Section headers and dotted keys read the same.
  const std::string sections = "schema_version = 1\ngenerated_at = ''\n[[models]]\nid = 'x'\ndisplay_name = 'n'\n"
                               "version = 'v'\nterms = ''\nshape_rerank.path = 'b'\nshape_rerank.sha256 = '" +
                               kDigestB + "'\nshape_rerank.bytes = 1\n[models.grammar]\npath = 'a'\nsha256 = '" +
                               kDigestA + "'\nbytes = 134217728\n";
  // The dotted shape_rerank keys must stand before [models.grammar], because that header makes the
  // grammar the current table and later keys would go there. Literal strings in single quotes are
  // covered along the way.
  auto other = AdvancedModelCatalog::from_toml(sections);
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(other->generated_at, "");
  EXPECT_EQ(other->models[0].grammar.bytes, 134'217'728u);
  EXPECT_EQ(other->models[0].shape_rerank.path, "b");
}

TEST(AdvancedModelCatalog, SizeLimitIsCheckedBeforeParsing) {
  std::string text = catalog_toml();
  text += "#";
  // After the "#" the text has some size s; s + (limit - s - 1) + 1 for the newline gives exactly
  // the limit. The padding sits in a TOML comment, so it adds bytes without changing the meaning.
  text.append(kMaxCatalogBytes - text.size() - 1, 'x');
  text += "\n";
  ASSERT_EQ(text.size(), kMaxCatalogBytes);
  EXPECT_EQ(refusal(text), "accepted");
  // The extra byte goes before the final newline and so stays inside the comment. The document is
  // still well-formed, which leaves its size as the only ground for refusal.
  text.insert(text.size() - 1, "x");
  EXPECT_EQ(refusal(text), "模型目录超过安全上限");
}

TEST(AdvancedModelCatalog, DocumentRefusalsInCheckOrder) {
  const std::string bad_second = release_toml("first") + release_toml("bad id");
  // Version 0 gets the same message as version 2: anything but 1 counts as unsupported. 4294967296
  // is 2^32, one past the largest u32, so it fails while being read, as -1 does, and never reaches
  // the version check. The case with version 0 and no models shows that the version is checked
  // before the emptiness, and `bad_second` that validation goes beyond the first record.
  const struct {
    std::string text;
    std::string message;  // the whole message, or its start for TOML reader messages
  } cases[] = {
      {catalog_toml("0"), "模型目录版本过新，请先升级Mivora输入法"},
      {catalog_toml("2"), "模型目录版本过新，请先升级Mivora输入法"},
      {catalog_toml("-1"), "模型目录格式不对：invalid value: integer `-1`, expected u32"},
      {catalog_toml("4294967296"), "模型目录格式不对：invalid value: integer `4294967296`, expected u32"},
      {"schema_version = 1\ngenerated_at = 2026-05-01T08:00:00Z\n" + release_toml(), "模型目录格式不对："},
      {"schema_version = 1\ngenerated_at = ''\nmodels = []\n", "模型目录是空的"},
      {"schema_version = 0\ngenerated_at = ''\nmodels = []\n", "模型目录版本过新，请先升级Mivora输入法"},
      {"schema_version = 1\nmodels = []\n", "模型目录格式不对：missing field `generated_at`"},
      // A TOML error wins over a bad version.
      {catalog_toml("2", release_toml("x", "extra = 1\n")), "模型目录格式不对：unknown field `extra`"},
      {catalog_toml("1", bad_second), "模型目录里的编号或版本不合法"},
      {"schema_version = 1\nschema_version = 1\n", "模型目录格式不对："},
      {"", "模型目录格式不对：missing field `schema_version`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(refused_with(c.text, c.message));
  }
}

TEST(AdvancedModelCatalog, TermsKeyIsRequiredButMayBeEmpty) {
  std::string without = catalog_toml();
  // Cuts from "terms = " through the newline that ends its line, so no blank remainder or half a
  // key is left to cause a different error.
  without.erase(without.find("terms = "), without.find('\n', without.find("terms = ")) + 1 - without.find("terms = "));
  EXPECT_TRUE(refused_with(without, "模型目录格式不对：missing field `terms`"));
  std::string empty = catalog_toml();
  empty.replace(empty.find("仅供个人使用"), std::string_view("仅供个人使用").size(), "");
  auto catalog = AdvancedModelCatalog::from_toml(empty);
  ASSERT_TRUE(catalog) << catalog.error().message;
  EXPECT_EQ(catalog->models[0].terms, "");

  // A missing asset key, a negative size.
  std::string no_digest = catalog_toml();
  // 12 is the length of `, sha256 = "`, 64 the digest and 1 its closing quote. The inline table
  // stays well-formed without them, so the reader complains of the missing field and not of the
  // syntax.
  no_digest.replace(no_digest.find(", sha256 = \"" + kDigestA + "\""), 12 + 64 + 1, "");
  EXPECT_TRUE(refused_with(no_digest, "模型目录格式不对：missing field `sha256`"));
  std::string negative = catalog_toml();
  // Only the grammar has 100 bytes, so this search cannot hit the reranker; 11 is the length of
  // "bytes = 100".
  negative.replace(negative.find("bytes = 100"), 11, "bytes = -1");
  EXPECT_TRUE(refused_with(negative, "模型目录格式不对：invalid value: integer `-1`, expected u64"));
}

TEST(AdvancedModelRelease, ValidationInCheckOrder) {
  // The name limit counts bytes, not characters: 42 characters are 126 bytes and pass, 43 are 129
  // and fail. A name of blanks is refused even when one is the ideographic space U+3000. The two
  // assets have separate limits: 134,217,728 bytes (128 MiB) suits the grammar but is refused for
  // the reranker, which stops at 67,108,864 (64 MiB).
  const struct {
    const char* what;
    void (*change)(AdvancedModelRelease&);
    std::string message;
  } cases[] = {
      {"mixed id", [](AdvancedModelRelease& r) { r.id = "Release-2.1_B"; }, "valid"},
      {"64-byte id", [](AdvancedModelRelease& r) { r.id = std::string(64, 'a'); }, "valid"},
      {"65-byte id", [](AdvancedModelRelease& r) { r.id = std::string(65, 'a'); }, "模型目录里的编号或版本不合法"},
      {"empty id", [](AdvancedModelRelease& r) { r.id = ""; }, "模型目录里的编号或版本不合法"},
      {"space in version", [](AdvancedModelRelease& r) { r.version = "1 0"; }, "模型目录里的编号或版本不合法"},
      {"version before name", [](AdvancedModelRelease& r) { r.version = "/"; r.display_name = " "; },
       "模型目录里的编号或版本不合法"},
      {"42 characters", [](AdvancedModelRelease& r) { r.display_name = chinese(42); }, "valid"},
      {"43 characters", [](AdvancedModelRelease& r) { r.display_name = chinese(43); }, "模型目录里的名称或条款不合法"},
      {"spaces only", [](AdvancedModelRelease& r) { r.display_name = " \u3000\t"; }, "模型目录里的名称或条款不合法"},
      {"spaces around", [](AdvancedModelRelease& r) { r.display_name = "  模型  "; }, "valid"},
      {"4096-byte terms", [](AdvancedModelRelease& r) { r.terms = std::string(4096, 't'); }, "valid"},
      {"4097-byte terms", [](AdvancedModelRelease& r) { r.terms = std::string(4097, 't'); },
       "模型目录里的名称或条款不合法"},
      {"grammar at the limit", [](AdvancedModelRelease& r) { r.grammar.bytes = 134'217'728; }, "valid"},
      {"grammar limit for the reranker", [](AdvancedModelRelease& r) { r.shape_rerank.bytes = 134'217'728; },
       "rerank/bundle-1.vlnr 的大小超出安全范围"},
      {"reranker at its limit", [](AdvancedModelRelease& r) { r.shape_rerank.bytes = 67'108'864; }, "valid"},
      {"grammar before reranker", [](AdvancedModelRelease& r) { r.grammar.bytes = 0; r.shape_rerank.bytes = 0; },
       "grammar/pack-1.bin 的大小超出安全范围"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh release for each case, so no change carries over into the next one.
    AdvancedModelRelease release = valid_release();
    c.change(release);
    EXPECT_EQ(validation(release), c.message);
  }
}

TEST(ModelAsset, PathDigestAndSizeChecks) {
  const std::string long_path(160, 'p');
  // An empty or "." segment is accepted inside a path, but ".." is refused wherever it stands, and
  // so is a path that starts with "." or "/". Upper case is refused in a path yet accepted in a
  // digest. The path lengths 160 and 161 mark the limit.
  const struct {
    std::string path;
    std::string sha256;
    std::uint64_t bytes;
    std::string message;
  } cases[] = {
      {"a//b", kDigestA, 1, "valid"},
      {"a/./b", kDigestA, 1, "valid"},
      {"a/", kDigestA, 1, "valid"},
      {"v1-2_x.bin", kDigestA, 1, "valid"},
      {long_path, kDigestA, 1, "valid"},
      {long_path + "p", kDigestA, 1, "模型目录里的路径不安全：" + long_path + "p"},
      {"", kDigestA, 1, "模型目录里的路径不安全："},
      {"./a", kDigestA, 1, "模型目录里的路径不安全：./a"},
      {".", kDigestA, 1, "模型目录里的路径不安全：."},
      {"..", kDigestA, 1, "模型目录里的路径不安全：.."},
      {"a/../b", kDigestA, 1, "模型目录里的路径不安全：a/../b"},
      {"a/..", kDigestA, 1, "模型目录里的路径不安全：a/.."},
      {"/a", kDigestA, 1, "模型目录里的路径不安全：/a"},
      {"Grammar.bin", kDigestA, 1, "模型目录里的路径不安全：Grammar.bin"},
      {"a\\b", kDigestA, 1, "模型目录里的路径不安全：a\\b"},
      {"a b", kDigestA, 1, "模型目录里的路径不安全：a b"},
      {"g.bin", std::string(64, 'F'), 1, "valid"},
      {"g.bin", std::string(63, 'a'), 1, "g.bin 的摘要格式不对"},
      {"g.bin", std::string(65, 'a'), 1, "g.bin 的摘要格式不对"},
      {"g.bin", std::string(63, 'a') + "g", 1, "g.bin 的摘要格式不对"},
      // The digest is checked before the size.
      {"g.bin", "", 0, "g.bin 的摘要格式不对"},
      {"g.bin", kDigestA, 0, "g.bin 的大小超出安全范围"},
      {"g.bin", kDigestA, 1001, "g.bin 的大小超出安全范围"},
      {"g.bin", kDigestA, 1000, "valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.sha256);
    // 1000 is the size limit the caller passes in: 1 and 1000 pass, 0 and 1001 do not.
    auto checked = ModelAsset{c.path, c.sha256, c.bytes}.validate(1000);
    EXPECT_EQ(checked ? std::string("valid") : checked.error().message, c.message);
  }
}

TEST(ModelAsset, UrlAppendsThePathUnderTheModelsDirectory) {
  const std::string url = ModelAsset{"grammar/pack-3.bin", kDigestA, 1}.url();
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_TRUE(url.ends_with("/downloads/velto-models/v1/grammar/pack-3.bin")) << url;
  // Nothing between the host and the directory.
  EXPECT_EQ(url.find('/', 8), url.size() - std::string_view("/downloads/velto-models/v1/grammar/pack-3.bin").size());
  EXPECT_TRUE((ModelAsset{"a//b", kDigestA, 1}.url().ends_with("/v1/a//b")));
}

TEST(ModelAsset, UrlFollowsALoopbackTestServerOnly) {
  const ModelAsset asset{"grammar/pack-3.bin", kDigestA, 1};
  ::setenv("VELTO_DOWNLOAD_BASE_URL", "http://127.0.0.1:4567", 1);
  // The asset was built before the variable was set, so url() has to consult the environment when
  // it is called. The checks here are EXPECT, which carry on after a failure; an ASSERT would
  // return early and leave the variable set for later tests.
  EXPECT_EQ(asset.url(), "http://127.0.0.1:4567/downloads/velto-models/v1/grammar/pack-3.bin");
  ::setenv("VELTO_DOWNLOAD_BASE_URL", "https://elsewhere.example.org", 1);
  EXPECT_TRUE(asset.url().starts_with("https://")) << asset.url();
  EXPECT_EQ(asset.url().find("elsewhere"), std::string::npos) << asset.url();
  ::unsetenv("VELTO_DOWNLOAD_BASE_URL");
}

TEST(ModelAsset, VerifyReportsLengthBeforeDigest) {
  const std::string data = "downloaded model bytes";
  const std::vector<std::uint8_t> bytes(data.begin(), data.end());
  std::string digest = vl_base::sha256_hex(data);
  ModelAsset asset{"m/x.bin", digest, bytes.size()};
  EXPECT_TRUE(asset.verify(bytes));

  std::string upper = digest;
  // The cast matters because toupper is undefined for negative values, which a plain char can
  // hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  asset.sha256 = upper;
  EXPECT_TRUE(asset.verify(bytes)) << "the digest compares ignoring case";

  // The digest still matches at this point, so the refusal can only come from the length: the text
  // has 22 bytes and the catalog now claims 23.
  asset.bytes = bytes.size() + 1;
  auto longer = asset.verify(bytes);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message, "m/x.bin 长度不符：目录为 23，下载到 22");

  asset.bytes = bytes.size();
  // Swaps the first digit for another valid one, so the digest stays well-formed and is merely
  // wrong. The length was put right just before, or it would be reported first.
  asset.sha256[0] = asset.sha256[0] == '0' ? '1' : '0';
  auto other = asset.verify(bytes);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "m/x.bin 的 SHA-256 校验失败");
}

}  // namespace
}  // namespace vl_engine::advanced_model
