// What shape typing produces, pinned: Wubi 86 inputs (complete codes,
// two-letter prefixes, both mixed, single letters, runs longer than any
// sentence) typed key by key through the C interface on rime-data-wubi's
// table with whole sentences on, every action record and the final snapshot
// folded into one SHA-256. Work on the mixed lexicon and the shape sentence
// search must leave every byte of every record as it was. The raw records
// are written to records.bin in the test's scratch directory.
//
// Frequencies are not kept, so no record depends on the wall clock. When
// the data or the behaviour changes on purpose, record the new digest in a
// commit of its own that says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "c_session_fixture.hpp"
#include "support/table_fixtures.hpp"
#include "typing_recorder.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/velto_mobile_core.h"
#include "wubi86_profile.hpp"

namespace {

namespace fs = std::filesystem;
using c_session_fixture::last_error;
using typing_recorder::Recorder;
using typing_recorder::type_lines;

// The digest of the script below on rime-data-wubi and the default data.
constexpr std::string_view kExpectedDigest = "006eb942462c11ffddc02a0b8af018ba55d22603ce26f1d37a55eae9edc69928";

std::vector<std::string> typed_lines() {
  return vl_base::testing::read_lines(fs::path(VELTO_SOURCE_DIR) / "mobile-core/tests/data/wubi_typed_inputs.txt");
}

// A data root whose pinyin profile holds the default data and whose shape
// profile holds the imported Wubi 86 table with whole sentences on.
fs::path wubi_data_root() {
  const fs::path root = c_session_fixture::default_pinyin_profile("shape-typing-identity", true).parent_path();
  const int status = wubi86_profile::import_into(root,
                                                 "[candidates]\nsmart_sentence_enabled = true\n"
                                                 "[phrases]\npersistent_frequency = false\n");
  if (status != 0) throw std::runtime_error("import: " + last_error());
  return root;
}

std::uint64_t open_wubi(const fs::path& root) {
  std::uint64_t handle = 0;
  EXPECT_EQ(wubi86_profile::open_session(root / "shape", root / "pinyin", VELTO_MOBILE_OPEN_FORCE_SHAPE, &handle), 0)
      << last_error();
  return handle;
}

// Types the script once into a fresh session; the digest of its answers.
std::string type_script(const fs::path& root, const std::vector<std::string>& lines, const fs::path& transcript) {
  const std::uint64_t handle = open_wubi(root);
  // A personal word, so that the query's own-word matching is typed too.
  const std::string code = "khlw";
  const std::string word = "中国人民";
  EXPECT_EQ(velto_mobile_add_user_entry(handle, code.data(), code.size(), word.data(), word.size()), 0)
      << last_error();
  Recorder recorder(handle, transcript);
  type_lines(recorder, lines, 'y');
  for (char c : std::string_view("wqvbkhlg")) recorder.key(VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c));
  recorder.snapshot();
  EXPECT_EQ(recorder.failures(), 0u);
  EXPECT_GE(recorder.keys(), 900u);
  EXPECT_EQ(velto_mobile_session_close(handle), 0);
  return recorder.finish();
}

// The first open derives the sentence index and writes the mixed lexicon's
// cache; the second answers from the caches. Both must type the same.
TEST(ShapeTypingIdentity, EveryRecordOfTheTypedWubiInputsIsAsRecorded) {
  if (!fs::exists(table_fixtures::kWubi86Dictionary)) GTEST_SKIP() << "rime-data-wubi is not installed";
  if (!fs::exists(VELTO_DEFAULT_GRAMMAR)) GTEST_SKIP() << "the default grammar was not built";
  const std::vector<std::string> lines = typed_lines();
  ASSERT_GE(lines.size(), 70u);
  const fs::path root = wubi_data_root();
  const fs::path built = root / "records-built.bin";
  const fs::path cached = root / "records-cached.bin";
  EXPECT_EQ(type_script(root, lines, built), kExpectedDigest)
      << "shape typing answers differently; the records are in " << built.string();
  ASSERT_TRUE(fs::exists(root / "shape" / "user-data" / "cache" / wubi86_profile::mixed_cache_name(root / "shape")));
  EXPECT_EQ(type_script(root, lines, cached), kExpectedDigest)
      << "shape typing from the caches answers differently; the records are in " << cached.string();
}

}  // namespace
