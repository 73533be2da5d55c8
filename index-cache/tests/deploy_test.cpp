/*
 * Exercises deploy_new on real files in scratch directories. The contract it pins down: false
 * means the bytes were newly installed, true means identical bytes were already there, and a
 * target with other contents is refused and left as it was. Further cases cover racing threads,
 * foreign files, bare file names and unusable paths. Several tests list the directory afterwards
 * to show that no temporary file stays behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include "velto/base/io.hpp"
#include "velto/index_cache/vlx.hpp"
#include "vlx_test_support.hpp"

using namespace vl_index_cache;
using namespace vlx_test;
namespace fs = std::filesystem;

namespace {

// Builds a one-row image whose contents depend only on the word. 啊 and 阿 take three bytes each, so
// their images have the same size but different bytes, while 阿爸 gives a longer image.
std::string image_with(std::string_view word) {
  std::vector<EntryRow> rows{{"a", word, 1}};
  Digest source{};
  return compile_entries("a", "", "", rows, source, std::nullopt).value();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

std::string contents(const fs::path& p) { return vl_base::read_file(p, 1 << 20).value(); }

}  // namespace

TEST(VlxDeploy, SameBytesTwiceThenDifferentBytesRefused) {
  const auto dir = scratch_dir("deploy");
  // The test does not create the two parent directories, so the first deployment has to.
  const auto target = dir / "nested" / "deeper" / "t.vlx";
  const auto first = image_with("啊");

  auto installed = deploy_new(target, first);
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_FALSE(*installed) << "newly installed";
  auto again = deploy_new(target, first);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again) << "identical file already in place";

  // Same length, different bytes, and a different length: both refused.
  for (const auto& other : {image_with("阿"), image_with("阿爸")}) {
    auto refused = deploy_new(target, other);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::TargetExists);
    EXPECT_EQ(refused.error().message(), "目标 VLX 已存在且内容不同");
  }
  // The refused deployments must not have touched the installed file.
  EXPECT_EQ(contents(target), first);
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"t.vlx"}) << "no temporary file left";
  // Without expected digests this still hashes the payload and walks the records, so the installed
  // file is a complete index.
  EXPECT_TRUE(MappedIndex::open(target, std::nullopt, std::nullopt).has_value());
}

// Threads of one process deploying different images to one path: exactly
// one reports its bytes installed, and those are the bytes in place.
TEST(VlxDeploy, ConcurrentDeployersInstallExactlyOneWholeImage) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 12;
  std::vector<std::string> images;
  // Each image is 1 MiB of a single letter, so a truncated file or a mix of two writers' output
  // would equal none of them. The bytes are no VLX index, and deploy_new has to install them all
  // the same.
  for (int i = 0; i < kThreads; ++i) images.emplace_back(std::size_t{1} << 20, static_cast<char>('a' + i));
  const auto dir = scratch_dir("race");
  for (int round = 0; round < kRounds; ++round) {
    // A new target per round, since a file left by the previous round would make all deployers
    // fail.
    const auto target = dir / ("t" + std::to_string(round) + ".vlx");
    // Every thread writes only its own slot and the slots are read after the joins, so no lock is
    // needed.
    std::vector<std::optional<Result<bool>>> results(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // Holds the threads until all have started, so that their deployments overlap.
        start.arrive_and_wait();
        results[i] = deploy_new(target, images[i]);
      });
    }
    for (auto& t : threads) t.join();
    int winner = -1;
    for (int i = 0; i < kThreads; ++i) {
      const auto& r = *results[i];
      if (r.has_value()) {
        EXPECT_FALSE(*r) << "round " << round << ": images differ, so none was already in place";
        EXPECT_EQ(winner, -1) << "round " << round << ": two deployers report an install";
        winner = i;
      } else {
        EXPECT_EQ(r.error().kind, ErrorKind::TargetExists) << r.error().message();
      }
    }
    ASSERT_NE(winner, -1) << "round " << round;
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of a megabyte each.
    EXPECT_TRUE(contents(target) == images[winner]) << "round " << round << ": the installed bytes are not the winner's";
  }
  std::vector<std::string> expected;
  for (int round = 0; round < kRounds; ++round) expected.push_back("t" + std::to_string(round) + ".vlx");
  // Sorted as text to match names_in: t1, t10 and t11 come before t2.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir), expected) << "no temporary file left";
}

// A file carrying the temporary name an earlier version used may be another
// writer's: it is left alone.
TEST(VlxDeploy, FilesNamedLikeTemporariesAreLeftAlone) {
  const auto dir = scratch_dir("stale");
  const auto target = dir / "t.vlx";
  // Carries this process's own id, so a temporary name built the same way would collide with it.
  const std::string foreign = ".t.vlx.tmp-" + std::to_string(::getpid());
  write_bytes(dir / foreign, "someone else's bytes");
  const auto image = image_with("啊");
  auto installed = deploy_new(target, image);
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_FALSE(*installed);
  EXPECT_EQ(contents(target), image);
  EXPECT_EQ(contents(dir / foreign), "someone else's bytes");
  // The leading dot sorts before "t", which puts the foreign file first.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{foreign, "t.vlx"}));
}

// A bare file name (as in `velto-vlx build --out t.vlx`) is installed in the
// current directory.
TEST(VlxDeploy, BareFileNameGoesToTheCurrentDirectory) {
  const auto dir = scratch_dir("cwd");
  const auto previous = fs::current_path();
  fs::current_path(dir);
  const auto image = image_with("啊");
  auto installed = deploy_new("t.vlx", image);
  auto again = deploy_new("t.vlx", image);
  // The working directory belongs to the whole process. It is restored before the assertions,
  // because a failing ASSERT returns at once and would leave later tests in the scratch directory.
  fs::current_path(previous);
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_FALSE(*installed);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_TRUE(*again);
  EXPECT_EQ(contents(dir / "t.vlx"), image);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.vlx"});
}

TEST(VlxDeploy, UnusablePathsFail) {
  // An empty path names no file to install; it is reported as InvalidLayout, not as an I/O
  // failure.
  auto no_parent = deploy_new(fs::path(), image_with("啊"));
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_EQ(no_parent.error().kind, ErrorKind::InvalidLayout);

  // A directory in the target's place cannot be read: an I/O failure.
  const auto occupied = scratch_dir("occupied");
  fs::create_directories(occupied / "t.vlx");
  auto unreadable = deploy_new(occupied / "t.vlx", image_with("啊"));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind, ErrorKind::Io) << unreadable.error().message();

  const auto dir = scratch_dir("blocked");
  // A regular file stands where the target's parent directory would have to be.
  write_bytes(dir / "file", "x");
  auto blocked = deploy_new(dir / "file" / "t.vlx", image_with("啊"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, ErrorKind::Io);
  // Only the prefix is compared, as the rest is the detail of the underlying I/O error.
  EXPECT_TRUE(blocked.error().message().starts_with("VLX 文件操作失败："));
}
