#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velto/base/io.hpp"
#include "velto/index_cache/vlx.hpp"
#include "vlx_test_support.hpp"

using namespace vl_index_cache;
using namespace vlx_test;
namespace fs = std::filesystem;

namespace {

std::string image_with(std::string_view word) {
  std::vector<EntryRow> rows{{"a", word, 1}};
  Digest source{};
  return compile_entries("a", "", "", rows, source, std::nullopt).value();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string contents(const fs::path& p) { return vl_base::read_file(p, 1 << 20).value(); }

}  // namespace

TEST(VlxDeploy, SameBytesTwiceThenDifferentBytesRefused) {
  const auto dir = scratch_dir("deploy");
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
  EXPECT_EQ(contents(target), first);
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"t.vlx"}) << "no temporary file left";
  EXPECT_TRUE(MappedIndex::open(target, std::nullopt, std::nullopt).has_value());
}

TEST(VlxDeploy, StaleTemporaryOfOurPidIsReplaced) {
  const auto dir = scratch_dir("stale");
  const auto target = dir / "t.vlx";
  const auto stale = dir / (".t.vlx.tmp-" + std::to_string(::getpid()));
  write_bytes(stale, "left over by a crashed process");
  const auto image = image_with("啊");
  auto installed = deploy_new(target, image);
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_FALSE(*installed);
  EXPECT_EQ(contents(target), image);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.vlx"});
}

TEST(VlxDeploy, UnusablePathsFail) {
  auto no_parent = deploy_new("t.vlx", image_with("啊"));
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_EQ(no_parent.error().kind, ErrorKind::InvalidLayout);

  const auto dir = scratch_dir("blocked");
  write_bytes(dir / "file", "x");
  auto blocked = deploy_new(dir / "file" / "t.vlx", image_with("啊"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, ErrorKind::Io);
  EXPECT_TRUE(blocked.error().message().starts_with("VLX 文件操作失败："));
}
