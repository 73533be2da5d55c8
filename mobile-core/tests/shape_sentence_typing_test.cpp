// Typing whole sentences in Wubi 86 through the C interface: a scratch data
// root whose pinyin profile links the build's default data and whose shape
// profile holds rime-data-wubi's table, imported through the C interface
// beside a template table (or as a Duze Z container), with whole sentences
// switched on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "action_record_fixture.hpp"
#include "../../engine/src/index/tests/wubi86_container.hpp"
#include "c_session_fixture.hpp"
#include "support/table_fixtures.hpp"
#include "velto/table/ling_z.hpp"
#include "velto/velto_mobile_core.h"
#include "wubi86_profile.hpp"

namespace {

namespace fs = std::filesystem;
using action_record::Record;
using c_session_fixture::last_error;

// These are searched for anywhere in what an open wrote to standard error, so the rest of each
// line may vary. They are the tests' way to tell a built index from a cached one.
constexpr std::string_view kDerivedLine = "[velto] 形码智能整句索引已生成";
constexpr std::string_view kHitLine = "[velto] 形码智能整句索引命中缓存";
constexpr std::string_view kStaleTrieLine = "[velto] 混码词树缓存失配";

void write(const fs::path& path, std::string_view bytes) { runtime_fixture::write_text(path, bytes); }

// A data root with the two profiles; the shape profile's velto.toml holds
// `shape_config`. Null without rime-data-wubi.
std::optional<fs::path> wubi_data_root(const std::string& name, const std::string& shape_config) {
  if (!fs::exists(table_fixtures::kWubi86Dictionary)) return std::nullopt;
  const fs::path root = c_session_fixture::default_pinyin_profile(name, /*grammar=*/true).parent_path();
  if (wubi86_profile::import_into(root, shape_config) != 0) throw std::runtime_error("import: " + last_error());
  return root;
}

constexpr std::string_view kWholeSentences = "[candidates]\nsmart_sentence_enabled = true\n";

struct Opened {
  std::uint64_t handle = 0;
  std::string errors;  // what the open wrote to standard error
};

// The capture covers the open alone, and it must be ended before the next one starts, since
// googletest allows one at a time. The status is expected, not asserted, so the captured text is
// returned either way.
Opened open(const fs::path& shape, const fs::path& pinyin, std::uint32_t flags = VELTO_MOBILE_OPEN_FORCE_SHAPE) {
  Opened out;
  ::testing::internal::CaptureStderr();
  const int status = wubi86_profile::open_session(shape, pinyin, flags, &out.handle);
  out.errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0) << last_error();
  return out;
}

// Returns the record after the last key, or an empty record for no keys. Keys add to whatever is
// already being typed, so callers clear or commit before they type the next code.
Record type(std::uint64_t h, std::string_view keys) {
  Record last;
  for (char c : keys) last = action_record::character(h, static_cast<unsigned char>(c));
  return last;
}

// Escape drops the pending input without committing it; the record it returns is of no interest
// here.
void clear(std::uint64_t h) { (void)action_record::key(h, VELTO_MOBILE_KEY_ESCAPE); }

std::string first_of(const Record& r) { return r.candidates.empty() ? std::string() : r.candidates.front().second; }

// 1-based place of the text on the page; 0 when it is not there.
std::uint32_t place_of(const Record& r, std::string_view text) {
  const auto texts = r.candidate_texts();
  const auto at = std::find(texts.begin(), texts.end(), text);
  return at == texts.end() ? 0 : static_cast<std::uint32_t>(at - texts.begin() + 1);
}

int add_entry(std::uint64_t h, std::string_view code, std::string_view word) {
  return velto_mobile_add_user_entry(h, code.data(), code.size(), word.data(), word.size());
}
int remove_entry(std::uint64_t h, std::string_view code, std::string_view word) {
  return velto_mobile_remove_user_entry(h, code.data(), code.size(), word.data(), word.size());
}

}  // namespace

TEST(ShapeSentenceTyping, Wubi86TypesWholeSentencesAndReusesItsCaches) {
  const auto root = wubi_data_root("wubi-sentences", std::string(kWholeSentences));
  if (!root) GTEST_SKIP() << "rime-data-wubi is not installed";
  const fs::path shape = *root / "shape";
  const fs::path pinyin = *root / "pinyin";

  // The first open finds no cache. It has to build the sentence index, say so on standard error,
  // and leave the mixed lexicon file in the profile's user data.
  const Opened first = open(shape, pinyin);
  EXPECT_NE(first.errors.find(kDerivedLine), std::string::npos) << first.errors;
  EXPECT_TRUE(fs::exists(shape / "user-data" / "cache" / wubi86_profile::mixed_cache_name(shape)));
  const std::uint64_t h = first.handle;

  EXPECT_EQ(first_of(type(h, "wqiy")), "你");
  clear(h);
  EXPECT_EQ(first_of(type(h, "khlg")), "中国");
  clear(h);
  // Four characters in eight keys: wq for 你, vb for 好 and khlg for 中国. The sentence may stand
  // anywhere on the page, so its place is looked up and then used for the selection.
  const Record sentence = type(h, "wqvbkhlg");
  const std::uint32_t place = place_of(sentence, "你好中国");
  ASSERT_NE(place, 0U) << ::testing::PrintToString(sentence.candidate_texts());
  // Selecting commits the sentence and ends the input, so no clear is needed before the next code.
  EXPECT_EQ(action_record::select(h, place).text, "你好中国");
  // Here the characters are typed one by one, khk for 中 and lgyi for 国. The preedit shows where
  // the seven keys were split, three and four.
  const Record complete = type(h, "khklgyi");
  EXPECT_EQ(first_of(complete), "中国");
  EXPECT_EQ(complete.preedit, "khk lgyi");
  clear(h);
  EXPECT_EQ(velto_mobile_session_close(h), 0);

  // The same profile opened again after the first session closed. It must report the cache hit,
  // and neither a mismatch nor a new build.
  const Opened second = open(shape, pinyin);
  EXPECT_NE(second.errors.find(kHitLine), std::string::npos) << second.errors;
  EXPECT_EQ(second.errors.find(kStaleTrieLine), std::string::npos) << second.errors;
  EXPECT_EQ(second.errors.find(kDerivedLine), std::string::npos) << second.errors;
  EXPECT_EQ(first_of(type(second.handle, "khlg")), "中国");
  EXPECT_EQ(velto_mobile_session_close(second.handle), 0);
}

// A mixed lexicon file where the data is deployed serves in place of a
// refused own file without a word, as nothing is rebuilt; refused as well,
// the lexicon is rebuilt and the mismatch line says so.
TEST(ShapeSentenceTyping, AMismatchLineOnlyWhenTheMixedLexiconIsRebuilt) {
  const auto root = wubi_data_root("wubi-deployed-mixed", std::string(kWholeSentences));
  if (!root) GTEST_SKIP() << "rime-data-wubi is not installed";
  // Opens the shape profile, types 中国 and closes: what the open printed.
  const auto open_and_type = [&root] {
    const Opened opened = open(*root / "shape", *root / "pinyin");
    EXPECT_EQ(first_of(type(opened.handle, "khlg")), "中国");
    EXPECT_EQ(velto_mobile_session_close(opened.handle), 0);
    return opened.errors;
  };
  (void)open_and_type();
  const std::string name = wubi86_profile::mixed_cache_name(*root / "shape");
  const fs::path own = *root / "shape" / "user-data" / "cache" / name;
  const fs::path deployed = *root / "shape" / "cache" / name;
  fs::create_directories(deployed.parent_path());
  // The first run wrote a good own file; its copy becomes the deployed one. The .codes file beside
  // it is copied too when there is one, so that the deployed pair matches the own pair.
  fs::copy_file(own, deployed);
  const fs::path record = fs::path(own).replace_extension(".codes");
  if (fs::exists(record)) fs::copy_file(record, fs::path(deployed).replace_extension(".codes"));
  // One byte changed under the checksum.
  const auto damage = [](const fs::path& file) {
    std::string bytes = runtime_fixture::read_text(file);
    ASSERT_GT(bytes.size(), 4096U);
    bytes[bytes.size() / 2] ^= 0x5A;
    write(file, bytes);
  };

  // Only the own file is damaged, so the deployed one takes over. The own file is removed and not
  // written again, which is why no mismatch line may appear.
  damage(own);
  const std::string served = open_and_type();
  EXPECT_EQ(served.find(kStaleTrieLine), std::string::npos) << served;
  EXPECT_FALSE(fs::exists(own)) << "the refused own file is removed";

  // Now the own file is gone and the deployed one is damaged. Nothing usable is left, so the
  // lexicon is rebuilt, the line is printed and a new own file appears.
  damage(deployed);
  const std::string rebuilt = open_and_type();
  EXPECT_NE(rebuilt.find(kStaleTrieLine), std::string::npos) << rebuilt;
  EXPECT_TRUE(fs::exists(own));
}

TEST(ShapeSentenceTyping, TwoCodeModeBuildsNoMixedLexicon) {
  const auto root = wubi_data_root(
      "wubi-two-code", "[candidates]\nsmart_sentence_enabled = true\nsmart_sentence_mode = \"two_code\"\n");
  if (!root) GTEST_SKIP() << "rime-data-wubi is not installed";
  const Opened opened = open(*root / "shape", *root / "pinyin");
  // Two-code mode must leave no mixed lexicon file behind. The sentence below still works without
  // it, because wqvbkhlg splits evenly into two letters per character: wq, vb, kh, lg.
  EXPECT_FALSE(fs::exists(*root / "shape" / "user-data" / "cache" / wubi86_profile::mixed_cache_name(*root / "shape")));
  const Record sentence = type(opened.handle, "wqvbkhlg");
  EXPECT_NE(place_of(sentence, "你好中国"), 0U) << ::testing::PrintToString(sentence.candidate_texts());
  EXPECT_EQ(velto_mobile_session_close(opened.handle), 0);
}

TEST(ShapeSentenceTyping, UserEntriesReachTheRunningSession) {
  const auto root = wubi_data_root("wubi-entries", std::string(kWholeSentences));
  if (!root) GTEST_SKIP() << "rime-data-wubi is not installed";
  const Opened opened = open(*root / "shape", *root / "pinyin");
  const std::uint64_t h = opened.handle;
  // 国 lgyi and 你 wqiy typed by their prefixes; lgwq is also 国父's own code.
  const Record before = type(h, "lgwq");
  clear(h);
  ASSERT_EQ(add_entry(h, "lgwq", "国你"), 0) << last_error();
  const Record added = type(h, "lgwq");
  clear(h);
  ASSERT_NE(place_of(added, "国你"), 0U) << ::testing::PrintToString(added.candidate_texts());
  // 国你 may already be on the page as a sentence made from the two prefixes. Then its presence
  // proves nothing, and the added entry must have moved it forward.
  if (place_of(before, "国你") != 0) {
    EXPECT_LT(place_of(added, "国你"), place_of(before, "国你"));
  }
  EXPECT_NE(added.candidate_texts(), before.candidate_texts());
  ASSERT_EQ(remove_entry(h, "lgwq", "国你"), 0) << last_error();
  EXPECT_EQ(type(h, "lgwq").candidate_texts(), before.candidate_texts()) << "gone once removed";
  clear(h);
  EXPECT_EQ(velto_mobile_session_close(h), 0);

  // A mixed session writes the entry to the pinyin store, which its shape
  // part does not read.
  write(*root / "shape" / "velto.toml", std::string(kWholeSentences) + "[input]\nmode = \"wubi_pinyin\"\n");
  const Opened mixed = open(*root / "shape", *root / "pinyin", 0);
  const Record mixed_before = type(mixed.handle, "lgwq");
  clear(mixed.handle);
  ASSERT_EQ(add_entry(mixed.handle, "lgwq", "国你"), 0) << last_error();
  // The add succeeds, but the candidates for lgwq must be the same as before it.
  EXPECT_EQ(type(mixed.handle, "lgwq").candidate_texts(), mixed_before.candidate_texts());
  EXPECT_EQ(velto_mobile_session_close(mixed.handle), 0);
}

TEST(ShapeSentenceTyping, WithoutAPinyinIndexTheTableTypesAsBefore) {
  const auto root = wubi_data_root("wubi-no-pinyin", std::string(kWholeSentences));
  if (!root) GTEST_SKIP() << "rime-data-wubi is not installed";
  // The directory exists but holds no index. The open must still succeed, print its notice and
  // type plain table codes such as wqiy for 你.
  const fs::path empty = *root / "empty-pinyin";
  fs::create_directories(empty);
  const Opened opened = open(*root / "shape", empty);
  EXPECT_NE(opened.errors.find("[velto] 形码智能整句找不到拼音词库"), std::string::npos) << opened.errors;
  EXPECT_EQ(first_of(type(opened.handle, "wqiy")), "你");
  EXPECT_EQ(velto_mobile_session_close(opened.handle), 0);
}

TEST(ShapeSentenceTyping, ADuzeZContainerKeysItsSentenceIndexByItsFingerprint) {
  const auto container = wubi86_container::build();
  if (container.bytes.empty()) GTEST_SKIP() << "rime-data-wubi is not installed";
  const fs::path root = c_session_fixture::default_pinyin_profile("wubi-z", /*grammar=*/false).parent_path();
  write(root / "shape" / "tables" / "wubi86.z", container.bytes);
  write(root / "shape" / "velto.toml", kWholeSentences);
  // Computed by parsing the same bytes that were written to the profile, so the expected cache
  // name does not come from the session under test.
  const std::string fingerprint = vl_table::LingZTable::parse(container.bytes).value().compatibility_fingerprint();

  std::uint64_t h = 0;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(c_session_fixture::open_session(root / "shape", VELTO_MOBILE_OPEN_FORCE_SHAPE, &h, "wubi86.z",
                                            root / "pinyin"),
            0)
      << last_error();
  (void)::testing::internal::GetCapturedStderr();
  // The directory must hold exactly one file; the assertion on the size also guards the access to
  // names[0]. The name starts with the first 16 characters of the fingerprint and a hyphen.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root / "shape" / "user-data" / "cache" / "shape-sentence-v1")) {
    names.push_back(e.path().filename().string());
  }
  ASSERT_EQ(names.size(), 1U);
  EXPECT_TRUE(names[0].starts_with(fingerprint.substr(0, 16) + "-")) << names[0] << " " << fingerprint;
  EXPECT_EQ(first_of(type(h, "khlg")), "中国");
  EXPECT_EQ(velto_mobile_session_close(h), 0);
}
