// The user's own double-pinyin layout through the C interface: the
// designer's exports on real scratch data roots (failures provoked with a
// file where a directory belongs, never with permissions: CI runs as root),
// and sessions typing with the stored schema on profiles laid out like the
// deployed default data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "action_record_fixture.hpp"
#include "c_session_fixture.hpp"
#include "runtime_fixture.hpp"
#include "velto/pinyin_learning/custom_double_pinyin_schema.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
using c_session_fixture::last_error;
using vl_pinyin_learning::CustomDoublePinyinSchema;

// The schema file in schema_path has the same stem as this table name. Sessions opened under this
// name take their layout from that file, so the tests change a layout by rewriting the schema
// alone.
constexpr std::string_view kCustomTable = "morla-double-custom.vlx";

// This has to be the path the library itself derives from a data root: some tests write here and
// let a session read it, others let the set export write and read the result here.
fs::path schema_path(const fs::path& root) { return root / "tables" / "morla-double-custom.schema.yaml"; }

// Leaves the handle at 0 when the open is refused, which the broken-schema test relies on. Callers
// initialise it to 0 themselves.
std::int32_t open_custom(const fs::path& root, std::uint64_t* handle) {
  return c_session_fixture::open_session(root, VELTO_MOBILE_OPEN_FORCE_PINYIN, handle, kCustomTable);
}

// Types the keys and commits the first candidate with Space.
std::string type_and_commit(std::uint64_t handle, std::string_view keys) {
  // A failure is returned as text instead of asserted, because gtest's ASSERT macros need a
  // function returning void. The caller's comparison with the expected word then prints which key
  // failed.
  for (char c : keys) {
    // The cast keeps a byte above 0x7f from being sign-extended on platforms where char is signed.
    const action_record::Record a = action_record::key(handle, VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c));
    if (a.status != 0) return "key " + std::string(1, c) + " gave " + std::to_string(a.status);
  }
  const action_record::Record commit = action_record::key(handle, VELTO_MOBILE_KEY_SPACE);
  // Code 2 is the commit of a candidate. A message ending in "status 0" therefore means that Space
  // was accepted but committed no candidate.
  if (commit.status != 0 || commit.code != 2) return "Space gave status " + std::to_string(commit.status);
  return commit.text;
}

}  // namespace

TEST(CustomPinyinSession, ThePlainDefaultTypesNihao) {
  const fs::path root = c_session_fixture::default_pinyin_profile("custom-plain");
  // The schema is read when the session opens, so it has to be on disk before open_custom.
  runtime_fixture::write_text(schema_path(root),
                              CustomDoublePinyinSchema::natural_default("Morla自定义双拼").to_rime_schema());
  std::uint64_t handle = 0;
  ASSERT_EQ(open_custom(root, &handle), VELTO_MOBILE_OK) << last_error();
  EXPECT_EQ(type_and_commit(handle, "nihk"), "你好");
  // Typed on the same handle without a reset: the commit before it must have left the composition
  // empty, or the keys would join up as nihkvsgo.
  EXPECT_EQ(type_and_commit(handle, "vsgo"), "中国");
  EXPECT_EQ(velto_mobile_session_close(handle), VELTO_MOBILE_OK);
}

namespace {

// Types the keys one by one; the record of the last key.
action_record::Record type_keys(std::uint64_t handle, std::string_view keys) {
  // The composition is not cleared first, so successive calls extend the same input. Callers that
  // want a fresh start press Escape or commit before the next call.
  action_record::Record last;
  for (char c : keys) {
    last = action_record::character(handle, static_cast<unsigned char>(c));
    // EXPECT records a refused key and goes on with the rest, so the returned record still belongs
    // to the last key.
    EXPECT_EQ(last.status, 0) << "key " << c << ": " << last_error();
  }
  return last;
}

bool shows(const action_record::Record& record, std::string_view text) {
  // Kept in a local so that begin and end come from the same container.
  const auto texts = record.candidate_texts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// With no candidates this gives an empty string, so a comparison with a word fails cleanly;
// front() on an empty list would be undefined behaviour.
std::string first_candidate(const action_record::Record& record) {
  return record.candidates.empty() ? std::string() : record.candidates.front().second;
}

// A toned layout written by hand: spellings without a tone mark (the
// neutral tone) are dropped first, then four toned syllables get their
// keys, nǐ one with ";".
constexpr std::string_view kTonedByHand =
    "schema:\n"
    "  schema_id: tones_by_hand\n"
    "  name: 手写带调\n"
    "velto_tone_keys: true\n"
    "speller:\n"
    "  algebra:\n"
    "    - erase/[a-z]+/\n"
    "    - xform/^nǐ$/n;/\n"
    "    - xform/^hǎo$/hk/\n"
    "    - xform/^zhōng$/vs/\n"
    "    - xform/^guó$/go/\n";

}  // namespace

// A scheme made from the natural default types what the built-in natural
// layout types, the syllables without initial included.
TEST(CustomPinyinSession, ThePlainDefaultTypesTheSyllablesWithoutInitial) {
  // Both sessions are open at once on one data root, so any difference in candidates comes from
  // the layouts and not from the dictionary data.
  const fs::path root = c_session_fixture::default_pinyin_profile("custom-plain-vowels");
  runtime_fixture::write_text(schema_path(root),
                              CustomDoublePinyinSchema::natural_default("Morla自定义双拼").to_rime_schema());
  std::uint64_t custom = 0;
  ASSERT_EQ(open_custom(root, &custom), VELTO_MOBILE_OK) << last_error();
  std::uint64_t natural = 0;
  ASSERT_EQ(c_session_fixture::open_session(root, VELTO_MOBILE_OPEN_FORCE_PINYIN, &natural,
                                            "morla-double-natural.vlx"),
            VELTO_MOBILE_OK)
      << last_error();
  // "aaee" is two syllables without an initial in one input. It has no expected word here and is
  // held only to the built-in layout's answer.
  const struct {
    std::string_view keys;
    std::string_view shown;  // empty: only the same as the built-in layout
  } cases[] = {{"aa", "啊"}, {"ee", "饿"}, {"oo", "哦"}, {"aaee", ""}, {"er", "二"}, {"aj", "安"}};
  for (const auto& c : cases) {
    const action_record::Record typed = type_keys(custom, c.keys);
    const action_record::Record reference = type_keys(natural, c.keys);
    // Without this check two empty lists would compare equal, and a key pair that neither layout
    // knows would pass.
    ASSERT_FALSE(reference.candidates.empty()) << c.keys;
    // Compares the whole lists in order, so a change of ranking fails as well as a missing word.
    EXPECT_EQ(typed.candidate_texts(), reference.candidate_texts()) << c.keys;
    if (!c.shown.empty()) {
      EXPECT_TRUE(shows(typed, c.shown)) << c.keys;
    }
    // Escape drops the composition in both sessions. Without it the second case would type "ee"
    // after "aa" and be looked up as "aaee".
    EXPECT_EQ(action_record::key(custom, VELTO_MOBILE_KEY_ESCAPE).status, 0);
    EXPECT_EQ(action_record::key(natural, VELTO_MOBILE_KEY_ESCAPE).status, 0);
  }
  EXPECT_EQ(velto_mobile_session_close(custom), VELTO_MOBILE_OK);
  EXPECT_EQ(velto_mobile_session_close(natural), VELTO_MOBILE_OK);
}


TEST(CustomPinyinSession, TheTonedDefaultTypesKeyByKey) {
  const fs::path root = c_session_fixture::default_pinyin_profile("custom-toned");
  runtime_fixture::write_text(schema_path(root),
                              CustomDoublePinyinSchema::toned_default("Morla自定义带调双拼").to_rime_schema());
  std::uint64_t handle = 0;
  ASSERT_EQ(open_custom(root, &handle), VELTO_MOBILE_OK) << last_error();
  ASSERT_NE(handle, 0u);
  // A lone n is half of a key pair, yet it must already offer words; the second key then narrows
  // them.
  EXPECT_FALSE(type_keys(handle, "n").candidates.empty()) << "one key already shows words";
  EXPECT_EQ(first_candidate(type_keys(handle, "g")), "你");
  // Continues the composition begun with n and g, so after x the session holds the four keys n, g,
  // h, x.
  type_keys(handle, "h");
  const action_record::Record typed = type_keys(handle, "x");
  EXPECT_EQ(first_candidate(typed), "你好");
  // The preedit shows the typed keys in pairs, one pair per syllable: ng is nǐ and hx is hǎo.
  EXPECT_EQ(typed.preedit, "ng hx");
  const action_record::Record committed = action_record::key(handle, VELTO_MOBILE_KEY_SPACE);
  EXPECT_EQ(committed.code, 2);
  EXPECT_EQ(committed.text, "你好");
  // zhōng is zh + ōng, guó is g + uó.
  EXPECT_EQ(type_and_commit(handle, "vkgl"), "中国");
  EXPECT_EQ(velto_mobile_session_close(handle), VELTO_MOBILE_OK);
}

// Each syllable has one key pair per tone: the pair shows the characters
// read in its tone and not those read only in another.
TEST(CustomPinyinSession, ToneKeysNarrowTheCandidates) {
  const fs::path root = c_session_fixture::default_pinyin_profile("custom-toned-narrow");
  runtime_fixture::write_text(schema_path(root),
                              CustomDoublePinyinSchema::toned_default("Morla自定义带调双拼").to_rime_schema());
  std::uint64_t handle = 0;
  ASSERT_EQ(open_custom(root, &handle), VELTO_MOBILE_OK) << last_error();
  // Every hidden character is the shown one of another row, for example 马 is hidden under ml and
  // shown under mm. Its absence is therefore due to the tone and not to a gap in the data.
  const struct {
    std::string_view keys;
    std::string_view shown;
    std::string_view hidden;
  } cases[] = {
      {"ml", "妈", "马"},  // mā
      {"mu", "麻", "骂"},  // má
      {"mm", "马", "妈"},  // mǎ
      {"mi", "骂", "麻"},  // mà
      {"ng", "你", "逆"},  // nǐ
      {"nb", "泥", "你"},  // ní
      {"nt", "逆", "你"},  // nì
  };
  for (const auto& c : cases) {
    // The second key carries the final together with its tone: after m, the keys l, u, m and i
    // give ā, á, ǎ and à.
    const action_record::Record typed = type_keys(handle, c.keys);
    EXPECT_TRUE(shows(typed, c.shown)) << c.keys;
    EXPECT_FALSE(shows(typed, c.hidden)) << c.keys;
    // Clears the pair before the next row; otherwise "mu" would be typed after "ml" and read as a
    // second syllable.
    EXPECT_EQ(action_record::key(handle, VELTO_MOBILE_KEY_ESCAPE).status, 0);
  }
  EXPECT_EQ(velto_mobile_session_close(handle), VELTO_MOBILE_OK);
}

TEST(CustomPinyinSession, AHandWrittenTonedSchemaTypes) {
  const fs::path root = c_session_fixture::default_pinyin_profile("custom-toned-hand");
  // In this toned form the rules run from syllable to keys, zhōng to vs. The untoned
  // preedit_format rules run the other way, vs to zhong.
  runtime_fixture::write_text(schema_path(root), std::string(kTonedByHand));
  std::uint64_t handle = 0;
  ASSERT_EQ(open_custom(root, &handle), VELTO_MOBILE_OK) << last_error();
  // The semicolon must act as the second key of a pair here and stay in the composition, not be
  // taken as punctuation.
  const action_record::Record ni = type_keys(handle, "n;");
  EXPECT_EQ(first_candidate(ni), "你");
  EXPECT_FALSE(shows(ni, "逆")) << "nì has no keys here";
  // ni was not committed, so hk completes the two-syllable word, and the preedit keeps both pairs
  // with the semicolon.
  const action_record::Record typed = type_keys(handle, "hk");
  EXPECT_EQ(first_candidate(typed), "你好");
  EXPECT_EQ(typed.preedit, "n; hk");
  EXPECT_EQ(action_record::key(handle, VELTO_MOBILE_KEY_SPACE).text, "你好");
  EXPECT_EQ(type_and_commit(handle, "vsgo"), "中国");
  EXPECT_EQ(velto_mobile_session_close(handle), VELTO_MOBILE_OK);
}

// A toned schema whose rules do not expand is refused with the rules'
// message and the file's path.
TEST(CustomPinyinSession, ABrokenTonedSchemaIsRefusedAtOpen) {
  // The first two schemas fail while a rule is parsed, and rules are counted from 1, valid ones
  // included: the sound ^ni$ rule is number 1, so Xform is reported as number 2. The third parses,
  // but erases every syllable, which leaves nothing that could be typed with two keys.
  const struct {
    std::string_view rules;
    std::string_view message;
  } cases[] = {
      {"    - xform/a\n", "第 1 条规则：缺少替换式"},
      {"    - xform/^ni$/n/\n    - Xform/a/b/\n", "第 2 条规则：不支持 ，只认 xform、derive、fuzz、abbrev、xlit、erase"},
      {"    - erase/.*/\n", "规则没有把任何带调音节变成两个键"},
  };
  for (const auto& c : cases) {
    // This root holds nothing but the schema, so the message checked below shows that the schema
    // is refused before the lack of any other data is reported.
    const fs::path root = runtime_fixture::scratch_dir("custom-toned-broken");
    const std::string text = "velto_tone_keys: true\nspeller:\n  algebra:\n" + std::string(c.rules);
    runtime_fixture::write_text(schema_path(root), text);
    std::uint64_t handle = 0;
    EXPECT_EQ(open_custom(root, &handle), VELTO_MOBILE_LOAD_FAILED) << c.rules;
    EXPECT_EQ(handle, 0u);
    // Compared in full: the fixed prefix, the schema's path, a full-width colon and the rule
    // message. Changing any part of that wording breaks this test.
    EXPECT_EQ(last_error(), "码表格式无效 " + schema_path(root).string() + "：" + std::string(c.message));
  }
}

// ---------------------------------------------------------------- exports

namespace {

// The length is whatever the call stored in out_len, kept on failure too, because a buffer that is
// too small still reports the size needed. The text stays empty unless the status is OK.
struct Answer {
  std::int32_t status = 0;
  std::uint64_t length = 0;
  std::string text;
};

// Calls `call(buffer, capacity, out_len)` with a buffer of `capacity` bytes.
template <typename Call>
Answer answer(Call call, std::uint64_t capacity = 1 << 16) {
  // The default of 1 << 16 gives 65536 bytes. Tests of the size check pass their own capacity.
  std::string buffer(capacity, '\0');
  Answer a;
  a.status = call(reinterpret_cast<std::uint8_t*>(buffer.data()), capacity, &a.length);
  // The buffer is larger than the result, so the text is cut at the reported length; without the
  // cut it would carry trailing zero bytes and compare unequal.
  if (a.status == VELTO_MOBILE_OK) a.text = buffer.substr(0, a.length);
  return a;
}

Answer get(const std::string& root) {
  return answer([&](auto* b, auto cap, auto* len) {
    return velto_mobile_custom_pinyin_get(root.data(), root.size(), b, cap, len);
  });
}
// Pointer and length are passed separately, with no reliance on a terminator, so a root containing
// a NUL byte reaches the export whole.
std::int32_t set(const std::string& root, std::string_view schema) {
  return velto_mobile_custom_pinyin_set(root.data(), root.size(), schema.data(), schema.size());
}
Answer decode(std::string_view schema, std::string_view keys) {
  return answer([&](auto* b, auto cap, auto* len) {
    return velto_mobile_custom_pinyin_decode(schema.data(), schema.size(), keys.data(), keys.size(), b, cap, len);
  });
}
// The capacity is a parameter so that the same call can be made with exactly enough room and with
// one byte less.
Answer natural_default(std::uint64_t capacity = 1 << 16) {
  return answer([](auto* b, auto cap, auto* len) { return velto_mobile_custom_pinyin_default(b, cap, len); }, capacity);
}
Answer toned_default(std::uint64_t capacity = 1 << 16) {
  return answer([](auto* b, auto cap, auto* len) { return velto_mobile_custom_pinyin_toned_default(b, cap, len); },
                capacity);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so callers compare with known contents.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A natural-layout schema written by hand: comments, quotes and another
// indentation, which the stored form does not keep.
constexpr std::string_view kHandWritten =
    "# my layout\n"
    "schema:\n"
    "    schema_id: \"mine\"\n"
    "    name: '我的双拼'   \n"
    "preedit_format:\n"
    "   - \"xform/^vs$/zhong/\"   # zhong\n"
    "   - xform/^go$/guo/\n"
    "   - xform/^ni$/ni/\n"
    "   - xform/^hk$/hao/\n";

}  // namespace

TEST(CustomPinyinExports, GetGivesTheDefaultUntilASchemaIsSet) {
  const std::string root = runtime_fixture::scratch_dir("custom-get").string();
  const Answer fresh = get(root);
  ASSERT_EQ(fresh.status, VELTO_MOBILE_OK) << last_error();
  EXPECT_EQ(fresh.text, natural_default().text);
  EXPECT_FALSE(fs::exists(schema_path(root))) << "get writes nothing";

  ASSERT_EQ(set(root, kHandWritten), VELTO_MOBILE_OK) << last_error();
  // A successful call leaves the error text empty.
  EXPECT_EQ(last_error(), "");
  const std::string stored = read_bytes(schema_path(root));
  // The stored form is rebuilt from the parsed schema: a fixed heading, two-space indents, and no
  // quotes, trailing blanks or comments. The first rule line, quoted and followed by "# zhong",
  // comes out as a bare "- xform/^vs$/zhong/".
  EXPECT_EQ(stored,
            "# Mivora输入法自定义双拼方案\n"
            "# 可被 Rime 导入；不含词库，候选查询Morla标准拼音 VLX。\n"
            "\n"
            "schema:\n"
            "  schema_id: mine\n"
            "  name: 我的双拼\n"
            "\n"
            "preedit_format:\n"
            "  - xform/^vs$/zhong/\n"
            "  - xform/^go$/guo/\n"
            "  - xform/^ni$/ni/\n"
            "  - xform/^hk$/hao/\n");
  // Once a schema is stored, get returns the file's text, heading included.
  EXPECT_EQ(get(root).text, stored);
  // Nothing but the schema is left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(root) / "tables"), fs::directory_iterator()), 1);
}

TEST(CustomPinyinExports, GetReportsAStoredFileItCannotUse) {
  const std::string root = runtime_fixture::scratch_dir("custom-get-bad").string();
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so the file fails while it is being read,
  // before any rule is looked at.
  runtime_fixture::write_text(schema_path(root), "name: \xff\xfe\n");
  const Answer not_utf8 = get(root);
  EXPECT_EQ(not_utf8.status, VELTO_MOBILE_LOAD_FAILED);
  EXPECT_TRUE(last_error().starts_with("读自定义双拼失败：")) << last_error();

  const std::string broken = "preedit_format:\n  - xform/a/\n";
  runtime_fixture::write_text(schema_path(root), broken);
  // The status separates two cases: a file that cannot be read as text is LOAD_FAILED, while
  // readable text with an invalid rule is BAD_ARGUMENT.
  EXPECT_EQ(get(root).status, VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), "自定义双拼方案无效：第 1 条规则：缺少匹配式或替换式");
  EXPECT_EQ(read_bytes(schema_path(root)), broken) << "left as it is";

  // A directory where the file should be.
  fs::remove(schema_path(root));
  // The regular file has to be removed first, since create_directories cannot put a directory over
  // it.
  fs::create_directories(schema_path(root));
  EXPECT_EQ(get(root).status, VELTO_MOBILE_LOAD_FAILED);
  EXPECT_TRUE(last_error().starts_with("读自定义双拼失败：")) << last_error();
}

TEST(CustomPinyinExports, SetStoresOnlyWhatParses) {
  const std::string root = runtime_fixture::scratch_dir("custom-set").string();
  ASSERT_EQ(set(root, kHandWritten), VELTO_MOBILE_OK) << last_error();
  const std::string before = read_bytes(schema_path(root));
  struct stat first {};
  // A store replaces the file by renaming a new one over it, which changes the inode. The inode
  // therefore reveals a rewrite even when the bytes come out the same.
  ASSERT_EQ(::stat(schema_path(root).c_str(), &first), 0);

  // The pattern is the part between the first two slashes, and here it is empty.
  EXPECT_EQ(set(root, "preedit_format:\n  - xform//x/\n"), VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), "自定义双拼方案无效：第 1 条规则：匹配式不能为空");
  struct stat after {};
  ASSERT_EQ(::stat(schema_path(root).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, first.st_ino);
  EXPECT_EQ(read_bytes(schema_path(root)), before);

  // A toned schema is stored like any other.
  ASSERT_EQ(set(root, toned_default().text), VELTO_MOBILE_OK) << last_error();
  // The exported toned default is already in the stored form, so it comes back byte for byte.
  EXPECT_EQ(get(root).text, toned_default().text);
}

// Texts and files are refused by their size before they are read: a valid
// schema padded past the limit with a comment does not parse.
TEST(CustomPinyinExports, OversizedSchemasAreRefusedBySize) {
  const std::string root = runtime_fixture::scratch_dir("custom-oversized").string();
  const std::string natural = natural_default().text;
  // Pads with one comment line to exactly the given size: a text of N bytes gets "# ", then size -
  // N - 3 times x, then a newline. The size must exceed N + 2, or resize would cut into the schema
  // itself.
  const auto padded = [&](std::size_t size) {
    std::string text = natural + "# ";
    text.resize(size - 1, 'x');
    return text + "\n";
  };
  // The limit is inclusive: a text of exactly kMaxSchemaTextBytes is accepted and one byte more is
  // refused. Both parse to the same schema, so the size alone decides.
  const std::string largest = padded(vl_pinyin_learning::kMaxSchemaTextBytes);
  const std::string over = padded(vl_pinyin_learning::kMaxSchemaTextBytes + 1);
  EXPECT_EQ(decode(largest, "vsgo").text, "zhongguo") << last_error();
  ASSERT_EQ(set(root, largest), VELTO_MOBILE_OK) << last_error();
  const std::string stored = read_bytes(schema_path(root));

  EXPECT_EQ(set(root, over), VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), "自定义双拼方案无效：file too large");
  EXPECT_EQ(read_bytes(schema_path(root)), stored);
  EXPECT_EQ(decode(over, "vsgo").status, VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), "自定义双拼方案无效：file too large");

  // Written directly because set refuses this text. The same excess is BAD_ARGUMENT when passed in
  // as text but LOAD_FAILED when found in the stored file.
  runtime_fixture::write_text(schema_path(root), over);
  EXPECT_EQ(get(root).status, VELTO_MOBILE_LOAD_FAILED);
  EXPECT_TRUE(last_error().ends_with(": file too large")) << last_error();
  std::uint64_t handle = 0;
  EXPECT_NE(open_custom(root, &handle), VELTO_MOBILE_OK);
  EXPECT_TRUE(last_error().ends_with("file too large")) << last_error();
}

TEST(CustomPinyinExports, SetReportsWhatTheFileSystemRefuses) {
  const fs::path base = runtime_fixture::scratch_dir("custom-set-fs");
  // "tables" is a file.
  runtime_fixture::write_text(base / "a" / "tables", "x");
  // The message prefix tells which step failed: here creating the directory, in the next case
  // replacing the file.
  EXPECT_EQ(set((base / "a").string(), kHandWritten), VELTO_MOBILE_LOAD_FAILED);
  EXPECT_TRUE(last_error().starts_with("创建双拼方案目录失败：")) << last_error();

  // The schema's name is a directory: the rename over it fails, and the
  // temporary file is gone.
  fs::create_directories(schema_path(base / "b"));
  EXPECT_EQ(set((base / "b").string(), kHandWritten), VELTO_MOBILE_LOAD_FAILED);
  EXPECT_TRUE(last_error().starts_with("替换双拼方案失败：")) << last_error();
  // The one entry left is the directory standing in the schema's place.
  EXPECT_EQ(std::distance(fs::directory_iterator(base / "b" / "tables"), fs::directory_iterator()), 1);
}

TEST(CustomPinyinExports, DecodeTriesKeys) {
  const std::string natural = natural_default().text;
  const Answer zhongguo = decode(natural, "vsgo");
  ASSERT_EQ(zhongguo.status, VELTO_MOBILE_OK) << last_error();
  EXPECT_EQ(zhongguo.text, "zhongguo");
  const Answer empty = decode(natural, "");
  EXPECT_EQ(empty.status, VELTO_MOBILE_OK);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.length, 0u);

  // Paired with bad keys below, this invalid schema shows the order of the checks: the message
  // about the keys comes back for either schema, so the keys are judged first.
  const std::string broken = "preedit_format:\n  - xform/a/\n";
  for (const std::string& keys :
       {std::string(257, 'a'), std::string("vsGo"), std::string("vs1o"), std::string("v s")}) {
    for (const std::string& schema : {natural, broken}) {
      EXPECT_EQ(decode(schema, keys).status, VELTO_MOBILE_BAD_ARGUMENT) << keys;
      EXPECT_EQ(last_error(), "试打只接受 256 个以内的小写字母或分号") << keys;
    }
  }
  // 256 keys are the most allowed, one fewer than the first refused string above. Only the status
  // matters here, not what the keys decode to.
  EXPECT_EQ(decode(natural, std::string(256, 'a')).status, VELTO_MOBILE_OK);
  EXPECT_EQ(decode(natural, "vs;a").status, VELTO_MOBILE_OK);
  // With acceptable keys the check of the schema is reached, and its own error appears.
  EXPECT_EQ(decode(broken, "vsgo").status, VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), "自定义双拼方案无效：第 1 条规则：缺少匹配式或替换式");

  // A toned layout is answered pair by pair: al can be ā or the neutral a, and the v left over
  // still waits for its second key.
  const Answer toned = decode(toned_default().text, "alv");
  ASSERT_EQ(toned.status, VELTO_MOBILE_OK) << last_error();
  EXPECT_EQ(toned.text, "al → ā、a（轻声）；v → 还差一个键");
}

TEST(CustomPinyinExports, DefaultsAndTheOutputTriple) {
  const Answer natural = natural_default();
  ASSERT_EQ(natural.status, VELTO_MOBILE_OK);
  // The newlines on both sides make this match a whole line and not part of a longer name.
  EXPECT_NE(natural.text.find("\n  name: Morla自定义双拼\n"), std::string::npos);
  const Answer toned = toned_default();
  ASSERT_EQ(toned.status, VELTO_MOBILE_OK);
  EXPECT_NE(toned.text.find("\n  name: Morla自定义带调双拼\n"), std::string::npos);
  EXPECT_NE(toned.text.find("\nvelto_tone_keys: true\n"), std::string::npos);

  // One byte short: -3 with the full length, the error text left alone.
  const std::string root = runtime_fixture::scratch_dir("custom-short").string();
  // Nothing is stored under this root, so get returns the natural default and shares its length.
  // The 8 for decode is the length of "zhongguo".
  const struct {
    std::string_view name;
    std::function<Answer(std::uint64_t)> call;
    std::uint64_t full;
  } calls[] = {
      {"default", [](std::uint64_t c) { return natural_default(c); }, natural.text.size()},
      {"toned default", [](std::uint64_t c) { return toned_default(c); }, toned.text.size()},
      {"get",
       [&](std::uint64_t c) {
         return answer([&](auto* b, auto cap,
                           auto* len) { return velto_mobile_custom_pinyin_get(root.data(), root.size(), b, cap, len); },
                       c);
       },
       natural.text.size()},
      {"decode",
       [&](std::uint64_t c) {
         return answer(
             [&](auto* b, auto cap, auto* len) {
               return velto_mobile_custom_pinyin_decode(natural.text.data(), natural.text.size(), "vsgo", 4, b, cap,
                                                        len);
             },
             c);
       },
       8},
  };
  for (const auto& c : calls) {
    // Fails on purpose with a null root of length 1. The call after it must leave this text
    // standing, which shows that a short buffer neither clears nor replaces it.
    velto_mobile_custom_pinyin_get(nullptr, 1, nullptr, 0, nullptr);  // leaves a known text
    const Answer short_one = c.call(c.full - 1);
    EXPECT_EQ(short_one.status, VELTO_MOBILE_BUFFER_TOO_SMALL) << c.name;
    EXPECT_EQ(short_one.length, c.full) << c.name;
    EXPECT_EQ(last_error(), "数据根不是合法 UTF-8") << c.name << ": -3 leaves the text as it was";
    // A buffer of exactly the full length is enough, so no extra byte is needed for a terminating
    // NUL.
    EXPECT_EQ(c.call(c.full).status, VELTO_MOBILE_OK) << c.name;
  }

  // A null out_len, or a null buffer with room, is found only when the
  // result is emitted.
  std::uint8_t byte = 0;
  EXPECT_EQ(velto_mobile_custom_pinyin_default(&byte, 1, nullptr), VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), "输出缓冲区或 out_len 为空");
  std::uint64_t len = 0;
  // A null buffer with a capacity of 8 is a bad argument and is not reported as a buffer that is
  // too small.
  EXPECT_EQ(velto_mobile_custom_pinyin_toned_default(nullptr, 8, &len), VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), "输出缓冲区或 out_len 为空");
  // Everything is wrong at once here, the key "A" and both output pointers, so the message shows
  // which check runs first.
  EXPECT_EQ(velto_mobile_custom_pinyin_decode("", 0, "A", 1, nullptr, 0, nullptr), VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), "试打只接受 256 个以内的小写字母或分号") << "the keys are checked first";
}

TEST(CustomPinyinExports, ArgumentTexts) {
  const std::string root = runtime_fixture::scratch_dir("custom-args").string();
  const std::string natural = natural_default().text;
  const std::string bad = "\xff";
  // Sixteen bytes suffice, because every case below is refused before any output is written.
  std::uint8_t buf[16];
  std::uint64_t len = 0;
  // Each case leaves one argument open and fixes the others to valid values, so the message can
  // only refer to the open one.
  const struct {
    std::string_view name;
    std::function<std::int32_t(const char*, std::uint64_t)> call;
    std::string_view message;
  } cases[] = {
      {"get root",
       [&](const char* p, std::uint64_t n) { return velto_mobile_custom_pinyin_get(p, n, buf, sizeof buf, &len); },
       "数据根不是合法 UTF-8"},
      {"set root",
       [&](const char* p, std::uint64_t n) {
         return velto_mobile_custom_pinyin_set(p, n, natural.data(), natural.size());
       },
       "数据根不是合法 UTF-8"},
      {"set schema",
       [&](const char* p, std::uint64_t n) { return velto_mobile_custom_pinyin_set(root.data(), root.size(), p, n); },
       "schema 不是合法 UTF-8"},
      {"decode schema",
       [&](const char* p, std::uint64_t n) {
         return velto_mobile_custom_pinyin_decode(p, n, "vsgo", 4, buf, sizeof buf, &len);
       },
       "schema 不是合法 UTF-8"},
      {"decode keys",
       [&](const char* p, std::uint64_t n) {
         return velto_mobile_custom_pinyin_decode(natural.data(), natural.size(), p, n, buf, sizeof buf, &len);
       },
       "试打编码不是合法 UTF-8"},
  };
  for (const auto& c : cases) {
    // A null pointer with a nonzero length and bytes that are not UTF-8 share one message per
    // argument; the status alone tells them apart.
    EXPECT_EQ(c.call(nullptr, 3), VELTO_MOBILE_BAD_ARGUMENT) << c.name;
    EXPECT_EQ(last_error(), c.message) << c.name;
    EXPECT_EQ(c.call(bad.data(), bad.size()), VELTO_MOBILE_INVALID_UTF8) << c.name;
    EXPECT_EQ(last_error(), c.message) << c.name;
  }
  // A NUL would cut the path at the system call and store the schema in
  // another directory.
  const std::string with_nul = root + std::string("\0x", 2);
  EXPECT_EQ(set(with_nul, natural), VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), "数据根不是合法 UTF-8");
  // A path cut at the NUL would be this very root, so a schema found here would mean that the
  // check came too late.
  EXPECT_FALSE(fs::exists(schema_path(root)));
  EXPECT_EQ(get(with_nul).status, VELTO_MOBILE_BAD_ARGUMENT);
}

// An empty data root is the working directory.
TEST(CustomPinyinExports, AnEmptyRootIsTheWorkingDirectory) {
  const fs::path dir = runtime_fixture::scratch_dir("custom-cwd");
  // The working directory belongs to the whole process. It is restored before the first ASSERT,
  // which could otherwise return early and leave later tests in the scratch directory.
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  const std::int32_t status = set("", kHandWritten);
  fs::current_path(before);
  ASSERT_EQ(status, VELTO_MOBILE_OK) << last_error();
  EXPECT_TRUE(fs::is_regular_file(schema_path(dir)));
}

TEST(CustomPinyinExports, ASessionTypesWithTheStoredSchema) {
  const fs::path root = c_session_fixture::default_pinyin_profile("custom-round-trip");
  // The schema has rules for four key pairs only, vs, go, ni and hk, so the words typed below are
  // limited to those syllables.
  ASSERT_EQ(set(root.string(), kHandWritten), VELTO_MOBILE_OK) << last_error();
  std::uint64_t handle = 0;
  ASSERT_EQ(open_custom(root, &handle), VELTO_MOBILE_OK) << last_error();
  EXPECT_EQ(type_and_commit(handle, "nihk"), "你好");
  EXPECT_EQ(type_and_commit(handle, "vsgo"), "中国");
  EXPECT_EQ(velto_mobile_session_close(handle), VELTO_MOBILE_OK);
}
