#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "velto/base/io.hpp"
#include "vlx_build.hpp"

using namespace vl_vlx_tool;
namespace fs = std::filesystem;

namespace {

const std::string kDir = VELTO_VLX_TEST_DATA;

fs::path scratch(const std::string& name) {
  const char* base = std::getenv("VELTO_TEST_TMP");
  fs::path dir = fs::path(base ? base : fs::temp_directory_path().string()) /
                 ("vlx-tool-" + std::to_string(::getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

struct Run {
  int status;
  std::string out;
};

Run run_tool(const std::string& args) {
  const std::string cmd = std::string(VELTO_VLX_TOOL) + " " + args + " 2>/dev/null";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
  const int rc = pipe ? ::pclose(pipe) : -1;
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

// The records of `code` in file order, found by binary search in code order.
std::vector<vl_index_cache::Record> rows_of(const vl_index_cache::IndexView& view, std::string_view code) {
  std::uint32_t lo = 0, hi = view.count();
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (vl_index_cache::compare_codes(view.entry_unchecked(mid).code, code, view.ranks()) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  std::vector<vl_index_cache::Record> out;
  for (; lo < view.count() && view.entry_unchecked(lo).code == code; ++lo) out.push_back(view.entry_unchecked(lo));
  return out;
}

}  // namespace

TEST(VlxBuild, FixtureTableIsOrderedClassedAndDeduplicated) {
  auto table = table_from_rime(kDir + "/mini.dict.yaml");
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_EQ(table->description, "Morla全拼（Rime 词典 mini 0.2）");
  struct Want { const char* code; const char* text; std::uint32_t weight; std::uint8_t cls; };
  const Want want[] = {{"ding", "丁", 9993, 16},  {"hao", "好", 9000, 16},       {"ling", "〇", 0, 16},
                       {"ni", "你", 100, 16},     {"ni", "尼", 5, 16},           {"nihao", "你好", 20728, 100},
                       {"zheng", "丁", 7, 16},    {"zhongguo", "中国", 106588, 100}};
  ASSERT_EQ(table->rows.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(table->rows[i].code, want[i].code) << i;
    EXPECT_EQ(table->rows[i].text, want[i].text) << i;
    EXPECT_EQ(table->rows[i].weight, want[i].weight) << i;
    EXPECT_EQ(table->rows[i].class_byte, want[i].cls) << i;
  }
  EXPECT_EQ(table->duplicates_dropped, 2u);
  auto bytes = vl_base::read_file(kDir + "/mini.dict.yaml", 1 << 20);
  EXPECT_EQ(table->source_digest, vl_index_cache::digest(*bytes));
}

TEST(VlxBuild, CommandLineBuildsSlicesAndVerifies) {
  const auto dir = scratch("cli");
  const auto out = dir / "mini.vlx";
  auto built = run_tool("build --rime " + kDir + "/mini.dict.yaml --out " + out.string());
  ASSERT_EQ(built.status, 0) << built.out;
  auto verified = run_tool("verify " + out.string());
  EXPECT_EQ(verified.status, 0);
  EXPECT_EQ(verified.out, "rows\t8\nalphabet\tabcdefghijklmnopqrstuvwxyz\ndescription\tMorla全拼（Rime 词典 mini 0.2）\n");

  const auto slice = dir / "slice.vlx";
  ASSERT_EQ(run_tool("build --rime " + kDir + "/mini.dict.yaml --out " + slice.string() + " --prefix ni --prefix zh")
                .status,
            0);
  auto sliced = vl_index_cache::MappedIndex::open(slice, std::nullopt, std::nullopt);
  ASSERT_TRUE(sliced.has_value());
  EXPECT_EQ(sliced->count(), 5u) << "ni ×2, nihao, zheng, zhongguo";

  // A damaged file fails verification with the reader's message.
  auto image = vl_base::read_file(out, 1 << 20).value();
  image.back() ^= 1;
  std::ofstream(dir / "bad.vlx", std::ios::binary) << image;
  EXPECT_EQ(run_tool("verify " + (dir / "bad.vlx").string()).status, 1);

  EXPECT_EQ(run_tool("build --rime " + (dir / "missing.yaml").string() + " --out " + (dir / "x.vlx").string()).status, 1);
  EXPECT_EQ(run_tool("build --out " + (dir / "x.vlx").string()).status, 2);
  EXPECT_EQ(run_tool("frobnicate").status, 2);
  EXPECT_FALSE(fs::exists(dir / "x.vlx"));
}

TEST(VlxBuild, DefaultPinyinTableFromDebianData) {
  auto mapped = vl_index_cache::MappedIndex::open(VELTO_DEFAULT_PINYIN_VLX, std::nullopt, std::nullopt);
  ASSERT_TRUE(mapped.has_value()) << mapped.error().message();
  EXPECT_GT(mapped->count(), 60000u);
  EXPECT_NE(mapped->description().find("Morla全拼"), std::string_view::npos);
  EXPECT_EQ(mapped->alphabet(), "abcdefghijklmnopqrstuvwxyz");
  const auto view = mapped->view();
  const auto nihao = rows_of(view, "nihao");
  ASSERT_FALSE(nihao.empty());
  EXPECT_EQ(nihao.front().text, "你好");
  EXPECT_EQ(nihao.front().class_byte, 100);
  const auto ni = rows_of(view, "ni");
  ASSERT_GT(ni.size(), 3u);
  for (std::size_t i = 1; i < ni.size(); ++i) EXPECT_GE(ni[i - 1].weight, ni[i].weight) << "heaviest first";
  EXPECT_EQ(ni.front().class_byte, 16);
}
