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

#include "velto/base/sha256.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;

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
  std::ifstream in(fs::path(VELTO_SOURCE_DIR) / "mobile-core/tests/data/typed_sentences.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Folds every answer of a session into the digest: the call's status, then
// the record's length and bytes (a parked record is fetched first).
class Recorder {
 public:
  Recorder(std::uint64_t handle, const fs::path& transcript) : handle_(handle), out_(transcript, std::ios::binary) {}

  void key(std::uint32_t kind, std::uint32_t code_point) {
    std::uint64_t length = 0;
    const std::int32_t status =
        velto_mobile_key_down(handle_, kind, code_point, 0, buffer_.data(), buffer_.size(), &length);
    take(status, length);
    ++keys_;
  }

  void snapshot() {
    std::uint64_t length = 0;
    take(velto_mobile_snapshot(handle_, buffer_.data(), buffer_.size(), &length), length);
  }

  std::size_t keys() const noexcept { return keys_; }
  std::size_t failures() const noexcept { return failures_; }
  std::string finish() { return vl_base::to_hex(digest_.finish()); }

 private:
  void take(std::int32_t status, std::uint64_t length) {
    if (status == VELTO_MOBILE_BUFFER_TOO_SMALL) {
      buffer_.resize(length);
      status = velto_mobile_pending_result(handle_, buffer_.data(), buffer_.size(), &length);
    }
    if (status != VELTO_MOBILE_OK) {
      ++failures_;
      length = 0;
    }
    std::string head(12, '\0');
    for (int i = 0; i < 4; ++i) head[i] = static_cast<char>(static_cast<std::uint32_t>(status) >> (8 * i));
    for (int i = 0; i < 8; ++i) head[4 + i] = static_cast<char>(length >> (8 * i));
    const std::string_view bytes(reinterpret_cast<const char*>(buffer_.data()), length);
    digest_.update(head);
    digest_.update(bytes);
    out_ << head << bytes;
  }

  std::uint64_t handle_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(1 << 16);
  vl_base::Sha256 digest_;
  std::ofstream out_;
  std::size_t keys_ = 0;
  std::size_t failures_ = 0;
};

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
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    for (char c : line) recorder.key(VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c));
    // Now and then a slip taken back, the last letters retyped, a look at
    // the next page; most inputs are committed with Space, some with the
    // second candidate.
    if (i % 7 == 3) {
      recorder.key(VELTO_MOBILE_KEY_CHAR, 'q');
      recorder.key(VELTO_MOBILE_KEY_BACKSPACE, 0);
    }
    if (i % 8 == 5 && line.size() > 3) {
      for (int k = 0; k < 3; ++k) recorder.key(VELTO_MOBILE_KEY_BACKSPACE, 0);
      for (char c : std::string_view(line).substr(line.size() - 3)) {
        recorder.key(VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c));
      }
    }
    if (i % 6 == 2) {
      recorder.key(VELTO_MOBILE_KEY_PAGE_DOWN, 0);
      recorder.key(VELTO_MOBILE_KEY_PAGE_UP, 0);
    }
    recorder.key(i % 5 == 4 ? VELTO_MOBILE_KEY_CHAR : VELTO_MOBILE_KEY_SPACE, i % 5 == 4 ? '2' : 0);
    // Whatever a partial choice left is committed, then nothing is left.
    recorder.key(VELTO_MOBILE_KEY_SPACE, 0);
    recorder.key(VELTO_MOBILE_KEY_ESCAPE, 0);
  }
  for (char c : std::string_view("zhegeshurufa")) recorder.key(VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c));
  recorder.snapshot();

  EXPECT_EQ(recorder.failures(), 0u);
  EXPECT_GE(recorder.keys(), 4000u);
  EXPECT_EQ(recorder.finish(), kExpectedDigest)
      << "typing answers differently; the records are in " << (scratch / "records.bin").string();
  EXPECT_EQ(velto_mobile_session_close(handle), 0);
}

}  // namespace
