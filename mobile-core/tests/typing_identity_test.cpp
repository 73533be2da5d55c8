// What typing produces, pinned: ordinary sentences typed key by key through
// the shared library on the default data (index and grammar), every action
// record and the final snapshot folded into one SHA-256. Work that makes
// typing faster must leave every byte of every record as it was; a change of
// the digest means some key now answers differently.
//
// The session learns nothing (frequencies and automatic phrases are off):
// learned rows break ties by the second they were last used, which would tie
// the records to the wall clock. Every byte the session answered is also
// written to records.bin in the test's scratch directory, so two builds can
// be compared with cmp to find the first key that differs.
//
// When the default data changes on purpose, record the new digest in a
// commit of its own that says why.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "typing_recorder.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
using typing_recorder::Recorder;
using typing_recorder::type_lines;

// The digest of the script below on the default data as it is built today.
constexpr std::string_view kExpectedDigest = "81843df69583be89950dbd10c7d962f0dde71bfd2abc1b0b77bc80536a517fce";

fs::path scratch_dir() {
  const char* base = std::getenv("VELTO_TEST_TMP");
  return fs::path(base ? base : fs::temp_directory_path().string()) / "typing-identity";
}

// A pinyin profile laid out as the data deployment does, with links to the
// default index, its lookup tables and the default grammar.
fs::path deploy_profile(const fs::path& scratch) {
  const fs::path root = scratch / "pinyin";
  fs::remove_all(root);
  fs::create_directories(root / "tables");
  fs::create_directories(root / "models");
  const fs::path vlx = VELTO_DEFAULT_PINYIN_VLX;
  fs::create_symlink(vlx, root / "tables" / vlx.filename());
  fs::path sidecar = vlx;
  sidecar.replace_extension(".aux-v1");
  if (fs::exists(sidecar)) fs::create_symlink(sidecar, root / "tables" / sidecar.filename());
  fs::create_symlink(VELTO_DEFAULT_GRAMMAR, root / "models" / "morla-grammar-v1.tsv");
  std::ofstream(root / "velto.toml") << "[pinyin]\npersistent_frequency = false\nauto_learn = \"disabled\"\n";
  return root;
}

std::vector<std::string> typed_lines() {
  return vl_base::testing::read_lines(fs::path(VELTO_SOURCE_DIR) / "mobile-core/tests/data/typed_sentences.txt");
}

TEST(TypingIdentity, EveryRecordOfTheTypedSentencesIsAsRecorded) {
  if (!fs::exists(VELTO_DEFAULT_GRAMMAR)) GTEST_SKIP() << "the default grammar was not built";
  const std::vector<std::string> lines = typed_lines();
  ASSERT_GE(lines.size(), 150u);
  const fs::path scratch = scratch_dir();
  const std::string root = deploy_profile(scratch).string();

  VeltoMobileOpenOptions options{};
  options.size = sizeof options;
  options.flags = VELTO_MOBILE_OPEN_FORCE_PINYIN;
  options.data_root = root.data();
  options.data_root_len = root.size();
  std::uint64_t handle = 0;
  ASSERT_EQ(velto_mobile_session_open(&options, &handle), 0);

  Recorder recorder(handle, scratch / "records.bin");
  type_lines(recorder, lines, 'q');
  for (char c : std::string_view("zhegeshurufa")) recorder.key(VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c));
  recorder.snapshot();

  EXPECT_EQ(recorder.failures(), 0u);
  EXPECT_GE(recorder.keys(), 4000u);
  EXPECT_EQ(recorder.finish(), kExpectedDigest)
      << "typing answers differently; the records are in " << (scratch / "records.bin").string();
  EXPECT_EQ(velto_mobile_session_close(handle), 0);
}

}  // namespace
