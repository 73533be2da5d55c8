// Auxiliary-code tables in session opening: attached for typing on the
// standard index, kept for a pinyin session's reverse lookup, attached to a
// mixed session's pinyin part, and refused tables reported without failing
// the open.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/mobile_session.hpp"
#include "runtime_fixture.hpp"
#include "velto/pinyin_learning/auxiliary.hpp"

namespace {

namespace fs = std::filesystem;
using runtime_fixture::options_for;
using runtime_fixture::scratch_dir;
using runtime_fixture::write_text;
using runtime_fixture::write_vlx;
using vl_mobile::runtime::MobileSession;
using vl_mobile::runtime::OpenMode;
using vl_mobile::runtime::RuntimeLayout;
using vl_mobile::runtime::SessionOptions;

// These keys go straight under [pinyin] and turn grammar and neural reranking off, so neither
// takes part in the candidate order the tests compare.
constexpr std::string_view kQuiet = "grammar_enabled = false\nneural_rerank_enabled = false\n";

// A profile with the standard pinyin index, a second pinyin table "p.vlx",
// a shape table "t.vlx" and an imported auxiliary table. The velto.toml is
// `head`, a quiet [pinyin] and `auxiliary` as [pinyin.auxiliary], where
// "{file}" stands for the imported table's path.
fs::path make_profile(const std::string& name, std::string head, std::string auxiliary) {
  const fs::path root = scratch_dir(name);
  // 你 and 泥 share the code ni but have different auxiliary codes, re or ry against sh, which is
  // what lets the typing tests see one kept and the other dropped.
  write_vlx(root / "tables" / "morla-full-pinyin.vlx", 3, "测试拼音",
            {{"ni", "你", 90}, {"hao", "好", 80}, {"nihao", "你好", 70}, {"ni", "泥", 60}});
  write_vlx(root / "tables" / "p.vlx", 5, "另一拼音", {{"ni", "你", 90}, {"hao", "好", 80}});
  write_vlx(root / "tables" / "t.vlx", 7, "测试形码", {{"wq", "你", 9}, {"vb", "好", 8}});
  // 你 is listed twice on purpose: a lookup of that one character has to show both codes, in the
  // order of these rows.
  auto imported = vl_pinyin_learning::auxiliary::import_table(root / "tables", "你\tre\n好\tnz\n泥\tsh\n你\try\n");
  EXPECT_TRUE(imported) << imported.error();
  // The import chooses the file's path, so it can be filled in only afterwards. Only the first
  // marker is replaced, 6 being the length of "{file}"; a text without the marker is written as it
  // stands.
  const auto at = auxiliary.find("{file}");
  if (at != std::string::npos) auxiliary.replace(at, 6, imported->relative_path);
  // The head comes first because it may hold whole sections of its own, such as [profile] and
  // [input]. Anything placed after the last header would be read as part of [pinyin.auxiliary].
  write_text(root / "velto.toml", head + "[pinyin]\n" + std::string(kQuiet) + "[pinyin.auxiliary]\n" + auxiliary);
  return root;
}

// The texts of the candidates a composition shows.
std::vector<std::string> visible_words(auto& composition) {
  std::vector<std::string> out;
  for (const auto& candidate : composition.visible_candidates()) out.push_back(candidate.text);
  return out;
}

// No trigger or mode is set here, so a test that uses this text alone runs on the defaults, and
// the typing test below relies on "/" being the trigger.
constexpr std::string_view kCustom = "enabled = true\ntable = \"custom\"\ncustom_file = \"{file}\"\n";

TEST(SessionAuxiliary, StandardIndexSessionTypesAndLooksUpWithTheTable) {
  const fs::path root =
      make_profile("aux-standard", "", std::string(kCustom) + "trigger = \";\"\nmode = \"indirect\"\n");
  auto opened = MobileSession::open(RuntimeLayout(root), options_for(OpenMode::Pinyin));
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  const MobileSession& session = **opened;
  const auto& attached = session.host().main_session().pinyin_auxiliary();
  ASSERT_TRUE(attached.has_value());
  EXPECT_EQ(attached->trigger, U';');
  // One letter is enough when it begins a code: r starts both re and ry, while 泥 has only sh.
  EXPECT_TRUE(attached->table->matches(U'你', "r"));
  EXPECT_FALSE(attached->table->matches(U'泥', "r"));
  EXPECT_FALSE(session.host().main_session().has_direct_pinyin_auxiliary());

  ASSERT_NE(session.lookup_auxiliary(), nullptr);
  // The spaces around the text are ignored, and a single character answers with all its codes
  // joined by a slash.
  EXPECT_EQ(session.reverse_lookup_code(" 你 "), "re/ry");
  // For a longer text each character gives just its first code, so 你 adds re and not re/ry, and
  // the parts are joined by a space.
  EXPECT_EQ(session.reverse_lookup_code("你好"), "re nz");
  // 们 has no row in the table, and one unknown character leaves the whole text without an answer
  // instead of a partial "re".
  EXPECT_EQ(session.reverse_lookup_code("你们"), std::nullopt);
  // The engine session answers from the same table.
  EXPECT_EQ(session.host().main_session().reverse_lookup_code("你好"), "re nz");
}

// Typing through the attached table: a double-pinyin syllable followed by
// the trigger and an auxiliary letter keeps only the characters it fits.
TEST(SessionAuxiliary, TriggerLettersNarrowTheCandidates) {
  const fs::path root = make_profile("aux-typing", "", std::string(kCustom));
  // The profile holds no file of this name, yet the session opens and reports the standard index,
  // so the name picks the double-pinyin typing and not a separate table.
  auto opened = MobileSession::open(RuntimeLayout(root), options_for(OpenMode::Pinyin, "morla-double-natural.vlx"));
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  ASSERT_TRUE((*opened)->uses_standard_index());
  auto& composition = (*opened)->host().router().composition();
  const auto words = [&] { return visible_words(composition); };
  for (char32_t key : {U'n', U'i'}) ASSERT_TRUE(composition.push_code(key));
  const auto plain = words();
  // 泥 must be on show before any auxiliary letter is typed, or its absence afterwards would prove
  // nothing.
  EXPECT_NE(std::find(plain.begin(), plain.end(), "泥"), plain.end());
  for (char32_t key : {U'/', U'r'}) ASSERT_TRUE(composition.push_code(key));
  EXPECT_EQ(words(), std::vector<std::string>{"你"});
  // With y added the letters are ry, the second code of 你, so a match on any of a character's
  // codes keeps it.
  ASSERT_TRUE(composition.push_code(U'y'));
  EXPECT_EQ(words(), std::vector<std::string>{"你"});
  // Two steps back remove y and r but leave the trigger in place, so the s that follows is still
  // read as an auxiliary letter and fits sh.
  ASSERT_TRUE(composition.backspace());
  ASSERT_TRUE(composition.backspace());
  ASSERT_TRUE(composition.push_code(U's'));
  EXPECT_EQ(words(), std::vector<std::string>{"泥"});
}

// Direct mode: a double-pinyin session reads shape letters after any
// syllable without the trigger; full pinyin, which has no key pairs to read
// them from, keeps the trigger key.
TEST(SessionAuxiliary, DirectModeReadsLettersInLineOnDoublePinyin) {
  const fs::path root = make_profile("aux-direct", "", "enabled = true\ntable = \"wubi_first_two\"\nmode = \"direct\"\n");
  // A fallback to the trigger would show up as a line on stderr, so the capture has to surround
  // the open itself.
  testing::internal::CaptureStderr();
  auto opened = MobileSession::open(RuntimeLayout(root), options_for(OpenMode::Pinyin, "morla-double-natural.vlx"));
  const std::string lines = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_EQ(lines.find("辅助码"), std::string::npos) << "no fallback to the trigger: " << lines;
  MobileSession& session = **opened;
  ASSERT_TRUE(session.host().main_session().has_direct_pinyin_auxiliary());
  auto& composition = session.host().router().composition();
  const auto words = [&] { return visible_words(composition); };
  for (char32_t key : {U'n', U'i'}) ASSERT_TRUE(composition.push_code(key));
  const auto plain = words();
  EXPECT_NE(std::find(plain.begin(), plain.end(), "泥"), plain.end());
  // No trigger comes before w and q; after a complete syllable they are read as shape letters.
  for (char32_t key : {U'w', U'q'}) ASSERT_TRUE(composition.push_code(key));
  const auto shaped = words();
  ASSERT_FALSE(shaped.empty());
  EXPECT_EQ(shaped.front(), "你") << "wq are the Wubi letters of 你";
  EXPECT_EQ(std::find(shaped.begin(), shaped.end(), "泥"), shaped.end());
  // h and k spell hao in this double-pinyin scheme, so the run n i w q h k is 你 with its shape
  // letters followed by a plain second syllable.
  for (char32_t key : {U'h', U'k'}) ASSERT_TRUE(composition.push_code(key));
  EXPECT_EQ(words().front(), "你好");
  // Neither character is in the imported table, so these codes can come only from the Wubi table
  // the profile names.
  EXPECT_EQ(session.reverse_lookup_code("中国"), "kh lg");

  // The same profile opened for full pinyin still gets the table, but not in direct mode, so the
  // letters of nihao below are all read as pinyin.
  auto full = MobileSession::open(RuntimeLayout(root), options_for(OpenMode::Pinyin));
  ASSERT_TRUE(full.has_value()) << full.error().text;
  EXPECT_TRUE((*full)->host().main_session().pinyin_auxiliary().has_value());
  EXPECT_FALSE((*full)->host().main_session().has_direct_pinyin_auxiliary());
  auto& typing = (*full)->host().router().composition();
  for (char32_t key : {U'n', U'i', U'h', U'a', U'o'}) ASSERT_TRUE(typing.push_code(key));
  ASSERT_FALSE(typing.visible_candidates().empty());
  EXPECT_EQ(typing.visible_candidates().front().text, "你好");
}

// Another pinyin table than the standard index: no codes while typing, but
// the reverse lookup still has its table.
TEST(SessionAuxiliary, OtherPinyinTablesKeepOnlyTheLookup) {
  const fs::path root = make_profile("aux-other", "", std::string(kCustom));
  // With the standard index gone, p.vlx is the pinyin table left to open, and the imported
  // auxiliary file stays where it was.
  fs::remove(root / "tables" / "morla-full-pinyin.vlx");
  auto opened = MobileSession::open(RuntimeLayout(root), options_for(OpenMode::Pinyin, "p.vlx"));
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_FALSE((*opened)->uses_standard_index());
  EXPECT_FALSE((*opened)->host().main_session().pinyin_auxiliary().has_value());
  EXPECT_EQ((*opened)->reverse_lookup_code("好"), "nz");
}

TEST(SessionAuxiliary, MixedSessionsPinyinPartGetsTheTable) {
  const fs::path root =
      make_profile("aux-mixed", "[profile]\ntable = \"t.vlx\"\n[input]\nmode = \"wubi_pinyin\"\n", std::string(kCustom));
  auto opened = MobileSession::open(RuntimeLayout(root), options_for(OpenMode::Automatic));
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  MobileSession& session = **opened;
  // A mixed session holds two engine sessions: the main one is the shape part and this pointer is
  // the pinyin part, so it is checked before it is used.
  ASSERT_NE(session.host().pinyin_session(), nullptr);
  ASSERT_TRUE(session.host().pinyin_session()->pinyin_auxiliary().has_value());
  EXPECT_TRUE(session.host().pinyin_session()->pinyin_auxiliary()->table->matches(U'好', "nz"));
  EXPECT_FALSE(session.host().main_session().pinyin_auxiliary().has_value());
  // The shape session's reverse lookup stays its own table's.
  EXPECT_EQ(session.reverse_lookup_code("你"), "wq");
}

TEST(SessionAuxiliary, UnusableTablesAreReportedAndTheSessionOpens) {
  const fs::path root = make_profile("aux-missing", "",
                                     "enabled = true\ntable = \"custom\"\ncustom_file = \"auxiliary/gone.tsv\"\n");
  testing::internal::CaptureStderr();
  auto pinyin = MobileSession::open(RuntimeLayout(root), options_for(OpenMode::Pinyin));
  const std::string typing = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pinyin.has_value()) << pinyin.error().text;
  EXPECT_FALSE((*pinyin)->host().main_session().pinyin_auxiliary().has_value());
  EXPECT_EQ((*pinyin)->lookup_auxiliary(), nullptr);
  EXPECT_EQ((*pinyin)->reverse_lookup_code("你"), std::nullopt);
  // The report has its own wording for typing, and the next check makes sure the lookup's wording
  // does not appear as well for the same missing file.
  EXPECT_NE(typing.find("[velto] 辅助码未启用，保持普通双拼：自定义辅助码文件不存在："), std::string::npos) << typing;
  EXPECT_EQ(typing.find("反查辅助码不可用"), std::string::npos) << typing;

  testing::internal::CaptureStderr();
  // A session opened just for reverse lookup meets the same missing file but reports it as a
  // lookup problem, and it too opens.
  auto lookup = MobileSession::open(RuntimeLayout(root), options_for(OpenMode::ReverseLookup));
  const std::string lookup_lines = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(lookup.has_value()) << lookup.error().text;
  EXPECT_NE(lookup_lines.find("[velto] 反查辅助码不可用：自定义辅助码文件不存在："), std::string::npos) << lookup_lines;
}

TEST(SessionAuxiliary, SystemDictionarySessionsHaveNone) {
  const fs::path root = make_profile("aux-system", "", std::string(kCustom));
  SessionOptions options = options_for(OpenMode::Pinyin);
  // The profile text is the one that attaches a table in the tests above, so this flag is what
  // leaves both typing and lookup without one.
  options.system_dictionary = true;
  auto opened = MobileSession::open(RuntimeLayout(root), options);
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_FALSE((*opened)->host().main_session().pinyin_auxiliary().has_value());
  EXPECT_EQ((*opened)->lookup_auxiliary(), nullptr);
}

}  // namespace
