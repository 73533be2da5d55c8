// Session opening and the session's lexicon calls, on scratch data roots
// with small deployed tables and real SQLite stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/mobile_session.hpp"
#include "runtime/pinyin_settings.hpp"
#include "runtime/session_config.hpp"
#include "runtime_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using runtime_fixture::hex_of;
using runtime_fixture::options_for;
using runtime_fixture::read_text;
using runtime_fixture::scratch_dir;
using runtime_fixture::write_text;
using runtime_fixture::write_vlx;
using vl_mobile::runtime::load_config;
using vl_mobile::runtime::load_pinyin_mapper;
using vl_mobile::runtime::MobileSession;
using vl_mobile::runtime::OpenMode;
using vl_mobile::runtime::parse_shape_input;
using vl_mobile::runtime::RuntimeErrorKind;
using vl_mobile::runtime::RuntimeLayout;
using vl_mobile::runtime::SessionOptions;
using vl_user_data::UserDataOperation;

// A profile with a small standard pinyin index and a shape table "t.vlx"
// (source digest bytes 7), and a velto.toml when given.
fs::path make_profile(const std::string& name, std::string_view config = {}) {
  // The digest bytes 3 and 7 differ, so the two tables have different fingerprints, and hex_of(7)
  // later names the shape table's database. Both tables hold 你, 好 and 你好 under their own codes,
  // such as ni and wq.
  const fs::path root = scratch_dir(name);
  write_vlx(root / "tables" / "morla-full-pinyin.vlx", 3, "测试拼音",
            {{"ni", "你", 90}, {"hao", "好", 80}, {"nihao", "你好", 70}, {"zhong", "中", 60}});
  write_vlx(root / "tables" / "t.vlx", 7, "测试形码", {{"wq", "你", 9}, {"vb", "好", 8}, {"wqvb", "你好", 7}});
  // An empty config means no velto.toml at all, which leaves the session on the defaults.
  if (!config.empty()) write_text(root / "velto.toml", config);
  return root;
}

// Reads the entries through a store of its own, so a test sees what reached the disk and not what
// a session still holds in its queue. A failed load is recorded as a test failure and gives an
// empty list.
std::vector<std::string> user_entry_words(const fs::path& db_dir, std::string_view identity) {
  auto data = vl_user_data::UserDataStore(db_dir, identity).load();
  EXPECT_TRUE(data.has_value());
  std::vector<std::string> out;
  if (data) {
    for (const auto& entry : data->user_entries) out.push_back(entry.code + "=" + entry.word);
  }
  return out;
}

// ---------------------------------------------------------------- configuration

TEST(LoadConfig, MissingFileGivesTheDefaultsSilently) {
  // The scratch root is empty. An absent file is a normal state and gives no error, unlike one
  // that is there but can't be read.
  const fs::path root = scratch_dir("config-missing");
  testing::internal::CaptureStderr();
  auto config = load_config(root / "velto.toml");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(*config, vl_config::Config::defaults());
}

TEST(LoadConfig, UnknownKeysAreNamedOnOneLine) {
  const fs::path root = scratch_dir("config-unknown");
  // The unknown keys sit in two sections, and the one in [pinyin] comes before a known key. That
  // key must still be applied, so skipping an unknown item can't drop the rest of its section.
  write_text(root / "velto.toml", "[input]\nfuture_key = 1\n[pinyin]\nanother = true\ngrammar_enabled = false\n");
  testing::internal::CaptureStderr();
  auto config = load_config(root / "velto.toml");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[velto] 配置里有本版本不认识的项，已跳过：input.future_key、pinyin.another\n");
  ASSERT_TRUE(config.has_value());
  EXPECT_FALSE(config->pinyin.grammar_enabled);
}

TEST(LoadConfig, ReadAndValidationFailures) {
  const fs::path root = scratch_dir("config-bad");
  // The byte 0xff never occurs in UTF-8. The error kind is ConfigRead, not InvalidConfig: the
  // encoding is checked before the text is judged as configuration.
  write_text(root / "a" / "velto.toml", "name = \"\xff\"\n");
  auto not_utf8 = load_config(root / "a" / "velto.toml");
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().kind, RuntimeErrorKind::ConfigRead);
  EXPECT_EQ(not_utf8.error().text,
            "读取配置失败 " + (root / "a" / "velto.toml").string() + "：不是 UTF-8 文本");

  // A directory under the file's name exists but can't be read as text. It must be an error and
  // not be taken for a missing file, which would silently give the defaults.
  fs::create_directories(root / "b" / "velto.toml");
  auto directory = load_config(root / "b" / "velto.toml");
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().kind, RuntimeErrorKind::ConfigRead);

  // This text is correct TOML with a known key; just its value 0 is refused. Such a failure has
  // the kind InvalidConfig, which separates it from the read failures above.
  write_text(root / "c" / "velto.toml", "[pinyin]\nsupplemental_lexicons_postpose_pages = 0\n");
  auto invalid = load_config(root / "c" / "velto.toml");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind, RuntimeErrorKind::InvalidConfig);
  EXPECT_TRUE(invalid.error().text.starts_with("配置无效：")) << invalid.error().text;
}

// ---------------------------------------------------------------- mapper

constexpr std::string_view kSchemaZhong = "preedit_format:\n  - xform/^vv$/zhong/\n";
// The two schemas differ in what they turn vv into, so a single query for vv tells which file was
// read.
constexpr std::string_view kSchemaShang = "preedit_format:\n  - xform/^vv$/shang/\n";

TEST(LoadPinyinMapper, CustomSchemeByLastComponentInAnyCase) {
  const fs::path root = scratch_dir("mapper-custom");
  write_text(root / "tables" / "morla-double-custom.schema.yaml", kSchemaZhong);
  write_text(root / "tables" / "pinyin" / "morla-double-custom.schema.yaml", kSchemaShang);
  const RuntimeLayout layout(root);
  // The names vary in case and in their directory part. The last one names pinyin/ and still gets
  // zhong, so the directory in the name doesn't steer the search.
  for (const char* name : {"morla-double-custom.vlx", "MORLA-Double-Custom.VLX", "pinyin/morla-double-custom.vlx"}) {
    auto mapper = load_pinyin_mapper(layout, name);
    ASSERT_TRUE(mapper.has_value()) << name << ": " << mapper.error().text;
    EXPECT_EQ(mapper->query_code("vv"), "zhong") << name;  // tables/ before tables/pinyin/
  }
  // With the first file gone, the search falls through to tables/pinyin/ and the same query gives
  // shang.
  fs::remove(root / "tables" / "morla-double-custom.schema.yaml");
  auto from_pinyin = load_pinyin_mapper(layout, "morla-double-custom.vlx");
  ASSERT_TRUE(from_pinyin.has_value());
  EXPECT_EQ(from_pinyin->query_code("vv"), "shang");

  // Any other name is a built-in layout, which never fails.
  auto builtin = load_pinyin_mapper(layout, "morla-double-custom.vlx.bak");
  ASSERT_TRUE(builtin.has_value());
  EXPECT_FALSE(builtin->decoder().has_value());
}

TEST(LoadPinyinMapper, MissingOrBrokenSchemaNamesItsPath) {
  const fs::path root = scratch_dir("mapper-missing");
  const RuntimeLayout layout(root);
  auto missing = load_pinyin_mapper(layout, "morla-double-custom.vlx");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, RuntimeErrorKind::TableRead);
  // When no place has the schema, the message names the path under tables/aux/.
  const std::string aux = (root / "tables" / "aux" / "morla-double-custom.schema.yaml").string();
  EXPECT_TRUE(missing.error().text.starts_with("读取码表失败 " + aux + "：")) << missing.error().text;

  // Putting a file at the reported path shows that this place really is searched: the error
  // changes from TableRead to TableFormat. A speller without rules is found and read, but refused.
  write_text(root / "tables" / "aux" / "morla-double-custom.schema.yaml", "speller: {}\n");
  auto broken = load_pinyin_mapper(layout, "morla-double-custom.vlx");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, RuntimeErrorKind::TableFormat);
  EXPECT_TRUE(broken.error().text.starts_with("码表格式无效 " + aux + "：")) << broken.error().text;
}

// A toned layout keeps its keymap, which the session decodes tones with;
// a broken one is a format error naming the file.
TEST(LoadPinyinMapper, ToneLayoutsKeepTheirKeymap) {
  const fs::path root = scratch_dir("mapper-toned");
  const RuntimeLayout layout(root);
  const fs::path file = root / "tables" / "morla-double-custom.schema.yaml";
  // The ō in the rule carries the first tone, so the keys vs stand for zhong in that tone and no
  // other.
  write_text(file, "velto_tone_keys: true\nspeller:\n  algebra:\n    - xform/^zhōng$/vs/\n");
  auto toned = load_pinyin_mapper(layout, "morla-double-custom.vlx");
  ASSERT_TRUE(toned.has_value()) << toned.error().text;
  const auto* keymap = toned->toned_keymap();
  ASSERT_NE(keymap, nullptr);
  const auto vs = keymap->syllables("vs");
  ASSERT_EQ(vs.size(), 1u);
  EXPECT_EQ(vs.front().syllable, "zhong");
  EXPECT_EQ(vs.front().tones, 1u) << "tone 1 only";
  // No rule produces vt, so it has no syllables: the keymap holds what the rules give and doesn't
  // guess from the first key.
  EXPECT_TRUE(keymap->syllables("vt").empty());
  // Besides the keymap, the ordinary query still gives the syllable without its tone.
  EXPECT_EQ(toned->query_code("vs"), "zhong");

  // The rule has a pattern but no replacement part. Rules are counted from 1 in the message, after
  // the path of the file.
  write_text(file, "velto_tone_keys: true\nspeller:\n  algebra:\n    - xform/a\n");
  auto broken = load_pinyin_mapper(layout, "morla-double-custom.vlx");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().text, "码表格式无效 " + file.string() + "：第 1 条规则：缺少替换式");
}

// ---------------------------------------------------------------- evidence

TEST(ParseShapeInput, EachCheckGivesItsMessage) {
  // The word alone fills 16 KiB = 16384 bytes, so the JSON around it takes the text over the
  // limit. It also doesn't match 你好, yet the size message is expected, so size is checked before
  // content.
  const std::string big = R"({"segments":[{"word":")" + std::string(16384, 'a') + R"("}]})";
  // The cases also fix the order of the checks. The misspelled key "segment" is reported as
  // missing segments, not as an unknown field. An extra x beside an empty array is reported as the
  // extra field, although the empty array alone would be a mismatch.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {big, "输入证据超过16 KiB"},
      {"{", "输入证据不是有效JSON"},
      {"[]", "输入证据必须是对象"},
      {R"({"segments":[],"x":1})", "输入证据只允许segments字段"},
      {R"({"segment":[]})", "输入证据缺少segments数组"},
      {R"({"segments":[)" + std::string(128 * 3, ' ') + "]}", "输入证据与词条不匹配，或字段超限／含控制字符"},
      {R"({"segments":[1]})", "输入证据片段必须是对象"},
      {R"({"segments":[{"word":"你好","code":"wqvb","x":1}]})", "输入证据片段包含未知字段"},
      {R"({"segments":[{"word":1,"code":"wqvb"}]})", "输入证据片段字段无效"},
      {R"({"segments":[]})", "输入证据与词条不匹配，或字段超限／含控制字符"},
      {R"({"segments":[{"word":"你","code":"wq","character_codes":["wq"]},{"word":" 好","code":"vb"}]})",
       "输入证据与词条不匹配，或字段超限／含控制字符"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_shape_input("你好", c.text);
    // The text is cut to 80 bytes in the failure output, because the first case is over 16 KiB
    // long.
    ASSERT_FALSE(parsed.has_value()) << c.text.substr(0, 80);
    EXPECT_EQ(parsed.error(), c.message) << c.text.substr(0, 80);
  }
  // The 129 segments join to exactly the 129 letters of the word, and the text is about 3 KB, well
  // below the size limit. Just the count is wrong, by one.
  std::string many = R"({"segments":[)";
  for (int i = 0; i < 129; ++i) many += std::string(i ? "," : "") + R"({"word":"a","code":""})";
  EXPECT_EQ(parse_shape_input(std::string(129, 'a'), many + "]}").error(), "输入证据片段超过128项");

  // The second segment leaves out character_codes, so that field is optional, while word and code
  // are given in both.
  auto two = parse_shape_input(
      "你好", R"({"segments":[{"word":"你","code":"wq","character_codes":["wq"]},{"word":"好","code":"vb"}]})");
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->size(), 2u);
  EXPECT_TRUE(vl_mobile::runtime::valid_shape_input("你好", *two));
  // The same segments fail for a word with a space in it: joined, they must give the word exactly.
  EXPECT_FALSE(vl_mobile::runtime::valid_shape_input("你 好", *two));
}

// ---------------------------------------------------------------- opening

TEST(OpenSession, PinyinCreatesTheSharedPinyinDatabaseAndLookupModesCreateNone) {
  // Grammar and reranker are switched off, so these sessions need nothing beyond the two small
  // tables of the profile.
  const fs::path root = make_profile("open-modes", "[pinyin]\ngrammar_enabled = false\nneural_rerank_enabled = false\n");
  const RuntimeLayout layout(root);
  const fs::path db_dir = root / "user-data";

  // Both modes read the pinyin table but hold no store, so looking something up can't create or
  // change user data.
  for (OpenMode mode : {OpenMode::ReverseLookup, OpenMode::DesktopLookup}) {
    auto session = MobileSession::open(layout, options_for(mode));
    ASSERT_TRUE(session.has_value()) << session.error().text;
    EXPECT_TRUE((*session)->is_pinyin());
    EXPECT_FALSE((*session)->store().has_value());
  }
  auto annotation = MobileSession::open(layout, options_for(OpenMode::ShapeAnnotation, "t.vlx"));
  ASSERT_TRUE(annotation.has_value()) << annotation.error().text;
  EXPECT_FALSE((*annotation)->is_pinyin());
  EXPECT_FALSE((*annotation)->shape_evidence());
  // This has to be checked before the pinyin session below opens, because that one creates the
  // directory.
  EXPECT_FALSE(fs::exists(db_dir)) << "lookup sessions touched user-data";

  auto pinyin = MobileSession::open(layout, options_for(OpenMode::Pinyin));
  ASSERT_TRUE(pinyin.has_value()) << pinyin.error().text;
  // The pinyin database has a fixed name that doesn't depend on the table, which is what lets
  // several pinyin tables share it.
  EXPECT_TRUE(fs::is_regular_file(db_dir / "morla-pinyin-v1.db"));
  EXPECT_TRUE((*pinyin)->uses_standard_index());
  EXPECT_TRUE((*pinyin)->mapper().has_value());
  EXPECT_EQ((*pinyin)->config_path(), root / "velto.toml");

  // A shape session's data is named by the table's fingerprint.
  auto shape = MobileSession::open(layout, options_for(OpenMode::Shape, "t.vlx"));
  ASSERT_TRUE(shape.has_value()) << shape.error().text;
  EXPECT_TRUE((*shape)->shape_evidence());
  EXPECT_FALSE((*shape)->mapper().has_value());
  EXPECT_TRUE(fs::is_regular_file(db_dir / (hex_of(7) + ".db")));
}

TEST(OpenSession, TwoDoublePinyinTablesShareOneDatabase) {
  const fs::path root = make_profile("open-double", "[pinyin]\ngrammar_enabled = false\n");
  const RuntimeLayout layout(root);
  // The profile has no file for either double pinyin table. Both sessions still open, on the
  // standard full pinyin index.
  auto natural = MobileSession::open(layout, options_for(OpenMode::Pinyin, "morla-double-natural.vlx"));
  ASSERT_TRUE(natural.has_value()) << natural.error().text;
  // The first session stays open while the second one opens, so both stores have the same database
  // file in use.
  ASSERT_TRUE((*natural)->add_user_entry("nihao", "拟好").has_value());
  auto flypy = MobileSession::open(layout, options_for(OpenMode::Pinyin, "morla-double-flypy.vlx"));
  ASSERT_TRUE(flypy.has_value()) << flypy.error().text;
  EXPECT_EQ((*flypy)->store()->path(), (*natural)->store()->path());
  // The entry is kept under the full pinyin code nihao and not under the keys of one layout.
  // Otherwise another layout couldn't use it.
  EXPECT_EQ(user_entry_words(root / "user-data", "morla-pinyin-v1"), std::vector<std::string>{"nihao=拟好"});
}

TEST(OpenSession, PinyinTableWithoutDeployedIndexNamesIt) {
  const fs::path root = scratch_dir("open-no-vlx");
  // The table's source is there, but no index was deployed for it. The session refuses instead of
  // building one, and the message names the path of the table that was asked for.
  write_text(root / "tables" / "mine.mb", "not a table");
  auto session = MobileSession::open(RuntimeLayout(root), options_for(OpenMode::Pinyin, "mine.mb"));
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().kind, RuntimeErrorKind::DeployedIndexMissing);
  EXPECT_EQ(session.error().text, "移动端拼音必须使用已部署 VLX，未找到或无法打开 " +
                                      (root / "tables" / "mine.mb").string() + " 的索引侧车");
}

TEST(OpenSession, RefusalsBeforeAndAtTheTable) {
  // The system-dictionary check comes before the configuration is read.
  const fs::path root = make_profile("open-refusals", "this is not toml");
  const RuntimeLayout layout(root);
  // Managing the system dictionary needs a mode that names its store. Automatic and ReverseLookup
  // don't, the Pinyin case has its store switched off, and the Shape case brings a separate pinyin
  // layout.
  const struct {
    OpenMode mode;
    bool no_store;
    bool pinyin_layout;
  } system_cases[] = {{OpenMode::Automatic, false, false},
                      {OpenMode::ReverseLookup, false, false},
                      {OpenMode::Pinyin, true, false},
                      {OpenMode::Shape, false, true}};
  for (const auto& c : system_cases) {
    SessionOptions options = options_for(c.mode);
    options.system_dictionary = true;
    options.no_persistent_store = c.no_store;
    if (c.pinyin_layout) options.pinyin_layout = layout;
    auto session = MobileSession::open(layout, options);
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().text, "用户词库不可用：系统词库管理必须独立选择拼音或形码持久词库");
  }
  // Without the system dictionary option the same root gets as far as the broken configuration,
  // which confirms that the cases above were refused earlier.
  auto bad_config = MobileSession::open(layout, options_for(OpenMode::Pinyin));
  ASSERT_FALSE(bad_config.has_value());
  EXPECT_EQ(bad_config.error().kind, RuntimeErrorKind::InvalidConfig);

  // The configuration has to be valid from here on, or its error would hide the one about the
  // table name.
  write_text(root / "velto.toml", "[pinyin]\ngrammar_enabled = false\n");
  // Names are judged by their form. ./t.vlx and a/../t.vlx would both come down to the existing
  // t.vlx once normalised, and are refused all the same.
  for (const char* name : {"../t.vlx", "/etc/passwd", "./t.vlx", "a/../t.vlx"}) {
    auto session = MobileSession::open(layout, options_for(OpenMode::Shape, name));
    ASSERT_FALSE(session.has_value()) << name;
    EXPECT_EQ(session.error().text, std::string("码表名不合法：") + name);
  }
}

TEST(OpenSession, TableChoiceFollowsTheConfiguration) {
  // Blank pinyin_table: the standard index's name; a shape session takes
  // profile.table; Automatic follows input.mode.
  const fs::path root = make_profile("open-choice",
                                     "[profile]\ntable = \"t.vlx\"\npinyin_table = \"   \"\n"
                                     "[input]\nmode = \"pinyin\"\n[pinyin]\ngrammar_enabled = false\n");
  const RuntimeLayout layout(root);
  auto automatic = MobileSession::open(layout, options_for(OpenMode::Automatic));
  ASSERT_TRUE(automatic.has_value()) << automatic.error().text;
  EXPECT_TRUE((*automatic)->is_pinyin());
  EXPECT_EQ((*automatic)->table_name(), "morla-full-pinyin.vlx");

  // The mode asked for wins over input.mode, which still says pinyin in this configuration.
  auto shape = MobileSession::open(layout, options_for(OpenMode::Shape));
  ASSERT_TRUE(shape.has_value()) << shape.error().text;
  EXPECT_EQ((*shape)->table_name(), "t.vlx");

}

// ---------------------------------------------------------------- lexicon calls

// A mixed profile: shape table t.vlx with a pinyin part on the standard
// index.
fs::path make_mixed_profile(const std::string& name) {
  // The mode wubi_pinyin gives a session two engine parts, each with its own queue and store: the
  // shape part as main session, and a pinyin part on the shared pinyin database.
  return make_profile(name,
                      "[profile]\ntable = \"t.vlx\"\n[input]\nmode = \"wubi_pinyin\"\n"
                      "[pinyin]\ngrammar_enabled = false\nneural_rerank_enabled = false\n");
}

TEST(FlushUserData, WritesBothQueuesAndGivesBackWhatFailed) {
  const fs::path root = make_mixed_profile("flush-mixed");
  auto opened = MobileSession::open(RuntimeLayout(root), options_for(OpenMode::Automatic));
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  MobileSession& session = **opened;
  ASSERT_TRUE(session.pinyin_store().has_value());
  // The tests below dereference pinyin_session() without asking again, so a profile that didn't
  // come out mixed has to stop here.
  ASSERT_NE(session.host().pinyin_session(), nullptr);

  // Entries added through the host's sessions just wait in their queues; nothing is written before
  // the flush. The tag x or y keeps the codes of the two rounds apart, so the final listing shows
  // which round reached the disk.
  auto queue = [&](bool with_failure) {
    auto& main = session.host().main_session();
    auto& pinyin = *session.host().pinyin_session();
    const std::string tag = with_failure ? "y" : "x";
    ASSERT_TRUE(main.add_user_entry("aaa" + tag, "甲"));
    ASSERT_TRUE(main.add_user_entry("bbb" + tag, "乙"));
    ASSERT_TRUE(main.add_user_entry("ccc" + tag, "丙"));
    ASSERT_TRUE(pinyin.add_user_entry("jia" + tag, "甲"));
    ASSERT_TRUE(pinyin.add_user_entry("yi" + tag, "乙"));
  };
  queue(false);
  auto flushed = session.flush_user_data();
  ASSERT_TRUE(flushed.has_value()) << flushed.error().text;
  // The count covers both queues: 3 shape entries and 2 pinyin entries.
  EXPECT_EQ(*flushed, 5u);
  EXPECT_TRUE(session.host().main_session().pending_operations().empty());
  EXPECT_EQ(user_entry_words(root / "user-data", "morla-pinyin-v1"),
            (std::vector<std::string>{"jiax=甲", "yix=乙"}));

  // The pinyin store breaks: the main queue is written, the pinyin one
  // comes back whole and in order.
  const fs::path pinyin_db = root / "user-data" / "morla-pinyin-v1.db";
  // The -wal and -shm files go together with the database, so nothing of the old one is left
  // beside the path. The directory then put there can't be opened as a database file.
  fs::remove(pinyin_db);
  fs::remove(pinyin_db.string() + "-wal");
  fs::remove(pinyin_db.string() + "-shm");
  fs::create_directory(pinyin_db);
  queue(true);
  auto failed = session.flush_user_data();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().text.starts_with("用户词库不可用：")) << failed.error().text;
  // The call returned an error, and yet the main queue is empty because it was written. A failed
  // flush doesn't mean that nothing was saved.
  EXPECT_TRUE(session.host().main_session().pending_operations().empty());
  // Taking the queue hands over the operations that weren't written, so that they can be tried
  // again. Their order matters, since later operations may build on earlier ones.
  const auto back = session.take_pinyin_user_data_operations();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].code(), "jiay");
  EXPECT_EQ(back[1].code(), "yiy");
  // Entries of both rounds are on disk: aaax, bbbx and cccx from the first, and the three ending
  // in y from the flush that reported the failure.
  EXPECT_EQ(user_entry_words(root / "user-data", hex_of(7)),
            (std::vector<std::string>{"aaax=甲", "aaay=甲", "bbbx=乙", "bbby=乙", "cccx=丙", "cccy=丙"}));
}

TEST(FlushUserData, MainFailureGivesEverythingBackAheadOfLaterOperations) {
  const fs::path root = make_mixed_profile("flush-main-fails");
  auto opened = MobileSession::open(RuntimeLayout(root), options_for(OpenMode::Automatic));
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  MobileSession& session = **opened;
  auto& main = session.host().main_session();
  ASSERT_TRUE(main.add_user_entry("aaa", "甲"));
  ASSERT_TRUE(session.host().pinyin_session()->add_user_entry("jia", "甲"));

  // This time the shape table's database breaks, named by the digest bytes 7, while the pinyin
  // database stays usable.
  const fs::path main_db = root / "user-data" / (hex_of(7) + ".db");
  fs::remove(main_db);
  fs::remove(main_db.string() + "-wal");
  fs::remove(main_db.string() + "-shm");
  fs::create_directory(main_db);
  ASSERT_FALSE(session.flush_user_data().has_value());
  ASSERT_TRUE(main.add_user_entry("bbb", "乙"));  // queued after the failure

  const auto main_back = session.take_user_data_operations();
  // Operations given back go in front of what was queued since, so aaa from the failed flush stays
  // ahead of bbb.
  ASSERT_EQ(main_back.size(), 2u);
  EXPECT_EQ(main_back[0].code(), "aaa");
  EXPECT_EQ(main_back[1].code(), "bbb");
  // The pinyin operation is still queued and its store is empty, although that store could have
  // been written. A failure of the main store leaves the pinyin part for a later attempt.
  EXPECT_EQ(session.take_pinyin_user_data_operations().size(), 1u);
  EXPECT_EQ(user_entry_words(root / "user-data", "morla-pinyin-v1"), std::vector<std::string>{});
}

TEST(FlushUserData, InMemorySessionDropsItsQueuesUncounted) {
  const fs::path root = make_profile("flush-memory", "[pinyin]\ngrammar_enabled = false\n");
  SessionOptions options = options_for(OpenMode::Pinyin);
  // Without a store, entries still work inside the engine for as long as the session lives. The
  // flush has nowhere to write them, so it empties the queue, reports 0 and doesn't create the
  // directory.
  options.no_persistent_store = true;
  auto opened = MobileSession::open(RuntimeLayout(root), options);
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  ASSERT_TRUE((*opened)->host().main_session().add_user_entry("nihao", "拟好"));
  auto flushed = (*opened)->flush_user_data();
  ASSERT_TRUE(flushed.has_value());
  EXPECT_EQ(*flushed, 0u);
  EXPECT_TRUE((*opened)->host().main_session().pending_operations().empty());
  EXPECT_FALSE(fs::exists(root / "user-data"));
  // Calls that promise a lasting change are refused with one common message, where the flush above
  // succeeds with nothing to do.
  EXPECT_EQ((*opened)->add_user_entry("a", "b").error().text, "用户词库不可用：当前会话没有持久用户库");
  EXPECT_EQ((*opened)->remove_user_entry("a", "b").error().text, "用户词库不可用：当前会话没有持久用户库");
  EXPECT_EQ((*opened)->promote_user_entry("a", "b").error().text, "用户词库不可用：当前会话没有持久用户库");
}

TEST(UserEntryCalls, TrimmingLimitsAndTheTargetStore) {
  const fs::path root = make_mixed_profile("entries-mixed");
  auto opened = MobileSession::open(RuntimeLayout(root), options_for(OpenMode::Automatic));
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  MobileSession& session = **opened;

  // Trimming covers the tab and the ideographic space U+3000 as well as plain spaces. The entry is
  // stored as nihao=你好, which the search further down confirms.
  ASSERT_TRUE(session.add_user_entry("  nihao\t", "\u3000你好 ").has_value());
  // 128 characters of 3 bytes each make 384 bytes. This word is accepted and one character more is
  // refused, so the limit for words counts characters and not bytes.
  std::string word128;
  for (int i = 0; i < 128; ++i) word128 += "字";
  // The lengths come in pairs on both sides of a limit: 256 and 257 for codes, 128 and 129 for
  // words. Two spaces are empty after trimming. Control characters are refused in either text,
  // including 0x7f and U+0085, which takes two bytes in UTF-8.
  const struct {
    std::string code;
    std::string word;
    bool ok;
  } cases[] = {
      {std::string(256, 'a'), "字", true}, {std::string(257, 'a'), "字", false}, {"zi", word128, true},
      {"zi", word128 + "字", false},       {"  ", "字", false},                  {"zi", "字\x01字", false},
      {"zi", "字\u0085字", false},           {"z\x7fi", "字", false},
  };
  for (const auto& c : cases) {
    auto added = session.add_user_entry(c.code, c.word);
    EXPECT_EQ(added.has_value(), c.ok) << c.code.size() << " " << c.word.size();
    // error() may be asked only when there is no value, so an entry wrongly accepted fails the
    // check above and skips this one.
    if (!c.ok && !added) {
      EXPECT_EQ(added.error().text, "用户词库不可用：词条或编码为空、过长或含控制字符");
    }
  }
  // A mixed session's entries go to the pinyin part's store.
  auto pinyin_words = user_entry_words(root / "user-data", "morla-pinyin-v1");
  // Three entries were accepted: nihao=你好, the code of 256 letters and the word of 128 characters.
  EXPECT_EQ(pinyin_words.size(), 3u);
  EXPECT_NE(std::find(pinyin_words.begin(), pinyin_words.end(), "nihao=你好"), pinyin_words.end());
  EXPECT_TRUE(user_entry_words(root / "user-data", hex_of(7)).empty());

  // Removal passes its texts unchanged: the store refuses the spaces.
  EXPECT_FALSE(session.remove_user_entry(" nihao", "你好").has_value());
  // The exact text, without the space, removes the entry, which leaves 2 of the 3.
  ASSERT_TRUE(session.remove_user_entry("nihao", "你好").has_value());
  EXPECT_EQ(user_entry_words(root / "user-data", "morla-pinyin-v1").size(), 2u);

  // Promotion has a shorter message than adding: it speaks just of an empty text, not of length or
  // control characters. The code " " is empty after trimming.
  EXPECT_EQ(session.promote_user_entry(" ", "好").error().text, "用户词库不可用：词条或编码为空");
  // Unlike removal, promotion trims its code, so the order is stored under hao. The word needs no
  // user entry of its own: 好 comes from the deployed table.
  ASSERT_TRUE(session.promote_user_entry(" hao ", "好").has_value());
  auto data = vl_user_data::UserDataStore(root / "user-data", "morla-pinyin-v1").load();
  ASSERT_TRUE(data.has_value());
  // A single order is stored, so the refused call before it left nothing behind.
  ASSERT_EQ(data->candidate_orders.size(), 1u);
  EXPECT_EQ(data->candidate_orders[0].code, "hao");
  EXPECT_EQ(data->candidate_orders[0].word, "好");
}

TEST(CodeQueries, DeriveAndReverseLookupCheckTheWordFirst) {
  const fs::path root = make_profile("codes", "[pinyin]\ngrammar_enabled = false\n");
  auto shape = MobileSession::open(RuntimeLayout(root), options_for(OpenMode::Shape, "t.vlx"));
  ASSERT_TRUE(shape.has_value()) << shape.error().text;
  MobileSession& session = **shape;

  // The space and the tab are trimmed before the lookup, and wq is the code of 你 in t.vlx.
  EXPECT_EQ(session.reverse_lookup_code(" 你\t"), std::optional<std::string>("wq"));
  // A word of 33 characters, one with a control character and one that is blank after trimming
  // each give no code instead of an error.
  std::string word33;
  for (int i = 0; i < 33; ++i) word33 += "你";
  EXPECT_EQ(session.reverse_lookup_code(word33), std::nullopt);
  EXPECT_EQ(session.reverse_lookup_code("你\x01"), std::nullopt);
  EXPECT_EQ(session.reverse_lookup_code("  "), std::nullopt);

  // Trimmed words reach the engine; refused ones never do.
  EXPECT_EQ(session.derive_user_entry_code(" 你好 "), session.host().main_session().derive_user_entry_code("你好"));
  EXPECT_EQ(session.derive_user_entry_code("你\u0085好"), std::nullopt);
  // 129 characters is one more than an entry's word may have, so there is no use in a code for it.
  std::string word129;
  for (int i = 0; i < 129; ++i) word129 += "好";
  EXPECT_EQ(session.derive_user_entry_code(word129), std::nullopt);

  // Evidence that does not describe the word gives none; evidence with a
  // typed code follows it.
  const std::vector<vl_mobile::runtime::ShapeInputEvidence> typed{{"你", "wq", {"wq"}}, {"好", "vb", {"vb"}}};
  EXPECT_EQ(session.derive_user_entry_code_with_input("你 好", typed), std::nullopt);
  EXPECT_EQ(session.derive_user_entry_code_with_input("你好", typed),
            session.host().main_session().derive_user_entry_code_with_input("你好", typed));

  // A pinyin session without an auxiliary-code table has no reverse lookup.
  auto pinyin = MobileSession::open(RuntimeLayout(root), options_for(OpenMode::Pinyin));
  ASSERT_TRUE(pinyin.has_value()) << pinyin.error().text;
  // The index does hold 你 under ni, but that is its pinyin and not a shape code, so it isn't given
  // as the answer.
  EXPECT_EQ((*pinyin)->reverse_lookup_code("你"), std::nullopt);
}

}  // namespace
