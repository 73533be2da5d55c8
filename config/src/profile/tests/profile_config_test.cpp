/*
 * Runs the profile setting calls against real velto.toml files under the fixture's root_. Results
 * of different types are flattened by outcome() into one comparable Outcome, so a table of cases
 * can state a value or a refusal in the same way. The tests write raw TOML, make a call, and check
 * the kind and message it gives, often together with the bytes or directory entries left on disk.
 * Message texts are mostly compared in full, so rewording an error in the code means updating the
 * cases here. The write-protection test does its work in a forked child and reports through the
 * exit code.
 */
#include "velto/config/profile_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "velto/base/testing/scratch.hpp"
#include "velto/base/testing/temp_root_test.hpp"
#include "velto/base/testing/unprivileged.hpp"

namespace vl_config {
namespace {

namespace fs = std::filesystem;
using Kind = ConfigError::Kind;

using vl_base::testing::read_text;
using vl_base::testing::write_text;

// What a call gave: no kind and the value on success, else the error's kind
// and message.
struct Outcome {
  std::optional<Kind> kind;
  std::string text;
  // Compares the text as well as the kind, so an EXPECT_EQ on an Outcome also pins the wording of
  // an error.
  friend bool operator==(const Outcome&, const Outcome&) = default;
};
// gtest finds this through the argument's namespace and uses it in failure output; success prints
// as -1 in place of a kind.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << (o.kind ? static_cast<int>(*o.kind) : -1) << " " << o.text;
}

constexpr std::optional<Kind> kOk = std::nullopt;

template <typename T>
Outcome outcome(const std::expected<T, ConfigError>& result) {
  if (!result) return {result.error().kind(), result.error().message()};
  // A set returns expected<void>, which has no value to copy, so its success is an empty text.
  // Other result types must convert to std::string.
  if constexpr (std::is_void_v<T>) {
    return {kOk, ""};
  } else {
    return {kOk, *result};
  }
}

class ProfileConfig : public vl_base::testing::TempRootTest {
 protected:
  ProfileConfig() : TempRootTest("velto-profile") {}

  // Only names the path; a test that wants the file to exist has to write it.
  fs::path file() const { return root_ / "velto.toml"; }
  Outcome get(std::string_view key) { return outcome(get_profile_setting(file(), key)); }
  Outcome set(std::string_view key, std::string_view value, const fs::path& file) {
    return outcome(set_profile_setting(file, key, value));
  }
  Outcome set(std::string_view key, std::string_view value) { return set(key, value, file()); }

};

TEST_F(ProfileConfig, GetWithoutFile) {
  struct Case {
    const char* key;
    Outcome want;
  };
  // With no file the lookups see Config::defaults(). The refusals cover a table, an array, an
  // unset key, empty segments from a doubled or trailing dot, a step below a scalar, and a
  // difference in letter case.
  const Case cases[] = {
      {"candidates.page_size", {kOk, "5"}},
      {"profile.name", {kOk, "Mivora输入法"}},
      {"lookup.normal_only", {kOk, "true"}},
      {"ui.candidate_style.font_size", {kOk, "22"}},
      {"symbols.mapping.@", {kOk, "·"}},
      {"quick_symbols.conflicts", {kOk, ""}},
      {"candidates", {Kind::Refused, "candidates 不是单值（是表或数组），这个接口只读写单值"}},
      {"selection.next_page_aliases",
       {Kind::Refused, "selection.next_page_aliases 不是单值（是表或数组），这个接口只读写单值"}},
      {"candidates.manual_position_x", {Kind::Refused, "没有这个配置项：candidates.manual_position_x"}},
      {"candidates..page_size", {Kind::Refused, "没有这个配置项：candidates..page_size"}},
      {"candidates.page_size.", {Kind::Refused, "没有这个配置项：candidates.page_size."}},
      {"candidates.page_size.x", {Kind::Refused, "没有这个配置项：candidates.page_size.x"}},
      {"Candidates.page_size", {Kind::Refused, "没有这个配置项：Candidates.page_size"}},
  };
  for (const Case& c : cases) EXPECT_EQ(get(c.key), c.want) << c.key;
  // A lookup must not create the profile as a side effect.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ProfileConfig, GetReadsTheFileLeniently) {
  write_text(file(),
             "[candidates]\npage_size = 8\nsparkle = 1\n[quick_symbols]\nenabled = true\ntrigger = \"'\"\n"
             "[shortcuts]\nswitch_key = \"'\"\n");
  ::testing::internal::CaptureStderr();
  // Only this call runs under the stderr capture; the later lookups load the same file and would
  // repeat the diagnostic.
  const Outcome got = get("candidates.page_size");
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, (Outcome{kOk, "8"}));
  EXPECT_EQ(diagnostics, "[velto] 配置里有本版本不认识的项，已跳过：candidates.sparkle\n");
  // This key is computed from the loaded config and not stored. The file uses the apostrophe both
  // as trigger and as switch_key, and the two conflicts found come back joined by "、".
  EXPECT_EQ(get("quick_symbols.conflicts").text, "临时英文、拼音音节分隔符");

  // Well-formed TOML that fails validation: lenient reading skips unknown settings but does not
  // excuse a bad value of a known one. The expected message stacks the prefixes of
  // get_profile_setting and read_profile_config before the config's own text.
  write_text(file(), "[candidates]\npage_size = 0\n");
  // Even the computed keys load the file.
  EXPECT_EQ(get("quick_symbols.conflicts"),
            (Outcome{Kind::Failed,
                     "读配置失败：配置无效：invalid velto configuration: candidates.page_size must be greater than zero"}));
  // The template does not depend on the profile's contents, yet the lookup still fails because the
  // file is loaded first.
  write_text(file(), "[candidates\n");
  const Outcome broken = get("advanced.template");
  EXPECT_EQ(broken.kind, Kind::Failed);
  EXPECT_TRUE(broken.text.starts_with("读配置失败：配置无效：cannot parse velto TOML: ")) << broken.text;

  // The byte 0xFF cannot occur in UTF-8. The encoding is checked before the text is parsed, so the
  // error is about encoding and not about TOML.
  write_text(file(), "profile.name = \"\xff\"\n");
  const auto not_utf8 = read_profile_config(file());
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().message(),
            "读取配置失败 " + file().string() + "：不是 UTF-8 文本");
}

// Checks both sides of the limit: 63 unknown settings are skipped and reported, while 64 make the
// whole read fail.
TEST_F(ProfileConfig, UnknownSettingsLimit) {
  auto file_with = [](int unknown) {
    std::string text = "[phrases]\nrepeat_input = true\n";
    // Numbering from 100 keeps the names at three digits, so file order, numeric order and sorted
    // order agree and the expected list is unambiguous.
    for (int i = 0; i < unknown; ++i) text += "old_" + std::to_string(100 + i) + " = " + std::to_string(i) + "\n";
    return text;
  };
  write_text(file(), file_with(63));
  ::testing::internal::CaptureStderr();
  const auto loaded = read_profile_config(file());
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded.has_value());
  // The known setting beside the unknown ones still takes effect.
  EXPECT_TRUE(loaded->phrases.repeat_input);
  std::vector<std::string> names;
  for (int i = 0; i < 63; ++i) names.push_back("phrases.old_" + std::to_string(100 + i));
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : "、") + name;
  EXPECT_EQ(diagnostics, "[velto] 配置里有本版本不认识的项，已跳过：" + joined + "\n");

  write_text(file(), file_with(64));
  const auto over = read_profile_config(file());
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind(), Kind::Failed);
  EXPECT_EQ(over.error().message(), "配置无效：invalid velto configuration: 配置里不认识的项太多，文件可能已损坏");
}

TEST_F(ProfileConfig, Defaults) {
  EXPECT_EQ(outcome(default_setting("candidates.page_size")), (Outcome{kOk, "5"}));
  EXPECT_EQ(outcome(default_setting("shortcuts.reverse_lookup_key")), (Outcome{kOk, "Alt+Z"}));
  // The wording is shorter than in a profile lookup, because default_setting passes its own
  // message for keys that are not single values.
  EXPECT_EQ(outcome(default_setting("candidates")), (Outcome{Kind::Refused, "candidates 不是单值（是表或数组）"}));
  // The computed keys of a profile lookup are no defaults.
  EXPECT_EQ(outcome(default_setting("quick_symbols.conflicts")),
            (Outcome{Kind::Refused, "没有这个配置项：quick_symbols.conflicts"}));
}

TEST_F(ProfileConfig, StoredTellsAChosenDefaultFromAMissingKey) {
  // The key exists and has an effective value, so the refusal says it is not stored and not that
  // it is unknown.
  const Outcome not_stored{Kind::Refused, "没有存这个配置项：input.mode"};
  EXPECT_EQ(outcome(stored_profile_setting(file(), "input.mode")), not_stored);  // no file
  struct Case {
    const char* text;
    Outcome want;
  };
  // A key counts as stored when find_dotted finds any node for it in the file's own tree, even a
  // table. The returned text is the effective value, which is why [input.mode] with pinyin = {}
  // reads as "pinyin".
  const Case cases[] = {
      {"[candidates]\npage_size = 7\n", not_stored},
      {"[input]\nmode = \"wubi\"\n", {kOk, "wubi"}},  // the default, chosen
      {"input.mode = \"pinyin\"\n", {kOk, "pinyin"}},
      {"[input.mode]\npinyin = {}\n", {kOk, "pinyin"}},  // a table form of the same choice
      {"[input]\nenglish_on_open = true\n", not_stored},
  };
  for (const Case& c : cases) {
    write_text(file(), c.text);
    EXPECT_EQ(outcome(stored_profile_setting(file(), "input.mode")), c.want) << c.text;
  }
  // An unknown key fails in the effective lookup that runs first, so its message differs from
  // not_stored.
  write_text(file(), "[candidates]\npage_size = 7\n");
  EXPECT_EQ(outcome(stored_profile_setting(file(), "input.sparkle")),
            (Outcome{Kind::Refused, "没有这个配置项：input.sparkle"}));
  write_text(file(), "[input\n");
  EXPECT_EQ(outcome(stored_profile_setting(file(), "input.mode")).kind, Kind::Failed);
}

TEST_F(ProfileConfig, SetConvertsToTheDefaultsType) {
  struct Case {
    const char* key;
    std::string value;
    Outcome want;  // on success, the value read back
  };
  // Numbers and booleans are trimmed, strings are kept as given. "+-7" loses its plus sign and
  // then fails the digits-only check; 9223372036854775808 is one above the int64 maximum, so it
  // passes that check and fails in from_chars. Arrays and tables have no conversion at all.
  const std::vector<Case> cases = {
      {"candidates.page_size", " 7 ", {kOk, "7"}},
      {"candidates.page_size", "+8", {kOk, "8"}},
      {"candidates.page_size", "seven", {Kind::Refused, "candidates.page_size 需要 integer 类型，收到「seven」"}},
      {"candidates.page_size", "7.0", {Kind::Refused, "candidates.page_size 需要 integer 类型，收到「7.0」"}},
      {"candidates.page_size", "+-7", {Kind::Refused, "candidates.page_size 需要 integer 类型，收到「+-7」"}},
      {"candidates.page_size", "9223372036854775808",
       {Kind::Refused, "candidates.page_size 需要 integer 类型，收到「9223372036854775808」"}},
      {"lookup.normal_only", "yes", {Kind::Refused, "lookup.normal_only 需要 boolean 类型，收到「yes」"}},
      {"lookup.normal_only", "False", {kOk, "false"}},
      {"lookup.normal_only", " 1 ", {kOk, "true"}},
      {"lookup.normal_only", "True", {kOk, "true"}},
      {"profile.name", " x ", {kOk, " x "}},
      {"profile.name", "", {kOk, ""}},
      {"selection.next_page_aliases", "Tab",
       {Kind::Refused, "selection.next_page_aliases 需要 array 类型，收到「Tab」"}},
      {"candidates.auto_select", "true", {Kind::Refused, "candidates.auto_select 需要 table 类型，收到「true」"}},
      {"candidates.manual_position_x", "3", {Kind::Refused, "没有这个配置项：candidates.manual_position_x"}},
      {"nothing.here", "3", {Kind::Refused, "没有这个配置项：nothing.here"}},
  };
  // The cases share one file, so each successful set builds on the ones before it.
  for (const Case& c : cases) {
    const Outcome done = set(c.key, c.value);
    EXPECT_EQ(done.kind, c.want.kind) << c.key << " = " << c.value << ": " << done.text;
    // A success is judged by reading the key back, since the set itself returns no text; a refusal
    // is judged by its own message.
    EXPECT_EQ(c.want.kind ? done : get(c.key), c.want) << c.key << " = " << c.value;
  }
}

TEST_F(ProfileConfig, RefusedSetLeavesFileByteIdentical) {
  // A rewrite would drop the comment, so finding the same bytes afterwards shows that nothing was
  // written. The unknown [mystery] table must also not hide the real reason for a refusal.
  const std::string original = "# keep me\n[candidates]\npage_size = 6\n\n[mystery]\nx = 1\n";
  write_text(file(), original);
  struct Case {
    const char* key;
    const char* value;
    std::string message;  // or, ending in a space, its beginning
  };
  // Each value converts to the default's type, so the refusal comes from loading the updated text:
  // "-1" is a valid integer and "diagonal" a valid string until then.
  const std::vector<Case> cases = {
      {"candidates.page_size", "0",
       "配置校验不通过：invalid velto configuration: candidates.page_size must be greater than zero"},
      {"shortcuts.reverse_lookup_key", "Shift+A",
       "配置校验不通过：invalid velto configuration: 反查快捷键需使用 Alt/Ctrl 加字母（可加 Shift），或填 disable 关闭"},
      {"candidates.layout", "diagonal", "配置校验不通过：cannot parse velto TOML: "},
      {"candidates.page_size", "-1", "配置校验不通过：cannot parse velto TOML: "},
  };
  for (const Case& c : cases) {
    const Outcome done = set(c.key, c.value);
    EXPECT_EQ(done.kind, Kind::Refused) << c.key;
    // Messages that continue with parser detail are matched by their beginning only; the trailing
    // space in the case marks them.
    if (c.message.ends_with(' ')) {
      EXPECT_TRUE(done.text.starts_with(c.message)) << done.text;
    } else {
      EXPECT_EQ(done.text, c.message);
    }
    EXPECT_EQ(read_text(file()), original) << c.key;
  }
}

TEST_F(ProfileConfig, SetRewritesSortedAndKeepsUnknownSettings) {
  // The input has its sections and the keys of [zeta] out of order. The write sorts both, loses
  // the comment, keeps the unknown entries and spreads the two-element array over several lines.
  write_text(file(), "# gone after the write\n[zeta]\nb = 2\na = [1, 2]\n\n[candidates]\nsparkle = true\n");
  ASSERT_EQ(set("candidates.page_size", "9").kind, kOk);
  EXPECT_EQ(read_text(file()),
            "[candidates]\npage_size = 9\nsparkle = true\n\n"
            "[zeta]\na = [\n    1,\n    2,\n]\nb = 2\n");
}

TEST_F(ProfileConfig, SetCreatesDirectoriesAndFile) {
  const fs::path nested = root_ / "a" / "b" / "velto.toml";
  // The file ends up with this one setting and no defaults, because a missing file starts from an
  // empty tree.
  ASSERT_EQ(set("profile.name", " x ", nested).kind, kOk);
  EXPECT_EQ(read_text(nested), "[profile]\nname = \" x \"\n");

  // A refused set on a missing profile creates nothing.
  const fs::path other = root_ / "c";
  // The value is checked before create_directories runs, so not even the parent directory appears.
  EXPECT_EQ(set("candidates.page_size", "0", other / "velto.toml").kind, Kind::Refused);
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(ProfileConfig, SetRefusesAParentThatIsNoTableAndABrokenFile) {
  // Valid TOML, so parsing succeeds and set_dotted is what refuses: it will not replace the number
  // 5 with a table to make room for page_size.
  write_text(file(), "candidates = 5\n");
  EXPECT_EQ(set("candidates.page_size", "7"), (Outcome{Kind::Refused, "candidates.page_size 的上级不是表，写不进去"}));
  EXPECT_EQ(read_text(file()), "candidates = 5\n");

  write_text(file(), "[candidates\n");
  const Outcome broken = set("candidates.page_size", "7");
  // Failed and not Refused: the existing file is at fault here, not the requested value.
  EXPECT_EQ(broken.kind, Kind::Failed);
  EXPECT_TRUE(broken.text.starts_with("现有配置不是合法 TOML：")) << broken.text;
}

TEST_F(ProfileConfig, SetReplacesTheFileKeepingItsMode) {
  write_text(file(), "[candidates]\npage_size = 6\n");
  // A mode narrower than the usual default makes it visible if the new file does not take over the
  // old one's bits.
  ASSERT_EQ(::chmod(file().c_str(), 0600), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  ASSERT_EQ(set("candidates.page_size", "7").kind, kOk);
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  // Both files exist until the rename, so the new one cannot have reused the old inode number.
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one
  // Only the file, its lock and nothing temporary remain.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no particular order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"velto.toml", "velto.toml.lock"}));
}

TEST_F(ProfileConfig, SetUpdatesTheFileALinkPointsAt) {
  // The real file lives in another directory than the link, so a rename over the link itself would
  // leave this copy at 6.
  const fs::path kept = root_ / "dotfiles" / "velto.toml";
  fs::create_directories(kept.parent_path());
  write_text(kept, "[candidates]\npage_size = 6\n");
  fs::create_symlink(kept, file());
  ASSERT_EQ(set("candidates.page_size", "7").kind, kOk);
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read_text(kept), "[candidates]\npage_size = 7\n");
  EXPECT_EQ(get("candidates.page_size").text, "7");
}

// The lock and the write come last: where the profile cannot be written, a
// refused value still reports why it was refused.
TEST_F(ProfileConfig, RefusalsComeBeforeLockingAndWriting) {
  const std::string original = "[candidates]\npage_size = 6\n";
  write_text(file(), original);
  // A directory in the lock file's place makes taking the lock fail even for root, whom mode bits
  // would not stop.
  fs::create_directory(root_ / "velto.toml.lock");  // no lock can be taken
  EXPECT_EQ(set("candidates.page_size", "0"),
            (Outcome{Kind::Refused,
                     "配置校验不通过：invalid velto configuration: candidates.page_size must be greater than zero"}));
  EXPECT_EQ(set("candidates.page_size", "seven").kind, Kind::Refused);
  // The same setup with an acceptable value: it passes the checks and fails only on reaching the
  // lock.
  const Outcome unwritable = set("candidates.page_size", "7");
  EXPECT_EQ(unwritable.kind, Kind::Failed);
  EXPECT_TRUE(unwritable.text.starts_with("写配置失败：")) << unwritable.text;
  EXPECT_EQ(read_text(file()), original);

  // A root that is a plain file fails at reading, before anything is made.
  const fs::path plain = root_ / "plain";
  write_text(plain, "x");
  // Opening a path below a plain file gives ENOTDIR. Only ENOENT counts as a missing profile, so
  // this is a read error and not an empty start.
  const Outcome not_a_directory = set("candidates.page_size", "7", plain / "velto.toml");
  EXPECT_EQ(not_a_directory.kind, Kind::Failed);
  EXPECT_TRUE(not_a_directory.text.starts_with("读配置失败：")) << not_a_directory.text;
  EXPECT_EQ(read_text(plain), "x");
}

// A rename replaces a file whatever its mode: a write-protected velto.toml is
// refused as writing it in place would be, before anything is created. Mode
// bits do not stop root, so the set runs in a child that has dropped to an
// unprivileged user, in a directory that user owns.
TEST_F(ProfileConfig, WriteProtectedFileIsRefusedNotReplaced) {
  const fs::path dir = root_ / "user";
  fs::create_directory(dir);
  const fs::path protected_file = dir / "velto.toml";
  const std::string original = "[candidates]\npage_size = 6\n";
  write_text(protected_file, original);
  ASSERT_EQ(::chmod(protected_file.c_str(), 0444), 0);
  const auto user = vl_base::testing::unprivileged_user();
  ASSERT_TRUE(user) << "no unprivileged user to run as";
  if (::geteuid() == 0) {
    // Mode 0711 lets the other user pass through root_ to reach dir without being able to list it.
    ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
    // Owning the directory is what permits a rename inside it, so the file's 0444 mode is the only
    // thing left that can stop the set.
    ASSERT_EQ(::chown(dir.c_str(), user->uid, user->gid), 0);
    ASSERT_EQ(::chown(protected_file.c_str(), user->uid, user->gid), 0);
  }
  // Dropping privileges in a child leaves the test process able to clean up and to run the other
  // tests.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through _exit on every path, so it never runs the fixture's teardown or the
    // parent's exit handlers. gtest failures recorded here would not reach the parent, so each
    // check has its own exit code.
    if (!vl_base::testing::become(*user)) ::_exit(10);
    const auto refused = set_profile_setting(protected_file, "candidates.page_size", "7");
    if (refused) ::_exit(1);
    if (refused.error().kind() != Kind::Failed) ::_exit(2);
    if (!refused.error().message().starts_with("写配置失败：")) ::_exit(3);
    if (read_text(protected_file) != original) ::_exit(4);
    // Only the protected file may be in the directory: no lock and no temporary file, as the
    // writability check comes before both.
    if (std::distance(fs::directory_iterator(dir), fs::directory_iterator()) != 1) ::_exit(5);
    // The same user may set the key once the file is writable again.
    if (::chmod(protected_file.c_str(), 0644) != 0) ::_exit(11);
    if (!set_profile_setting(protected_file, "candidates.page_size", "7")) ::_exit(6);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Separates a child killed by a signal, which has no exit code, from one that reports a failed
  // check.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 not refused, 2 wrong kind, 3 wrong text, 4 file changed, 5 files created, "
                                       "6 writable file refused, 10/11 setup";
  // Read by the parent after the child is gone, this confirms that the second set, made once the
  // file was writable, reached the disk.
  EXPECT_EQ(read_text(protected_file), "[candidates]\npage_size = 7\n");
}

}  // namespace
}  // namespace vl_config
