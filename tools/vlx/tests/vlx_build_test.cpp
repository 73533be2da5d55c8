/*
 * Tests table building at two levels: functions called directly on fixture dictionaries, and the
 * command-line tool run through a shell with its exit code and output checked. Tables go from a
 * Rime dictionary through classing and ordering, then in some tests through row filters, and the
 * digests are followed to see what they record about rows and weights. The last tests open the
 * default pinyin table, built beforehand. The helper rows_of relies on a file being in code order.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "velto/base/io.hpp"
#include "velto/base/testing/scratch.hpp"
#include "grammar_weights.hpp"
#include "vlx_build.hpp"

using namespace vl_vlx_tool;
namespace fs = std::filesystem;

namespace {

const std::string kDir = VELTO_VLX_TEST_DATA;

fs::path scratch(const std::string& name) { return vl_base::testing::scratch_dir("vlx-tool", name); }

// status is the exit code, or -1 when the shell could not be started or did not exit normally.
struct Run {
  int status;
  std::string out;
};

// `redirect` picks the stream read: the default reads stdout.
Run run_tool(const std::string& args, const std::string& redirect = "2>/dev/null") {
  // The parts are pasted into a shell command without quoting, so args may hold several options,
  // but its paths must not contain spaces.
  const std::string cmd = std::string(VELTO_VLX_TOOL) + " " + args + " " + redirect;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
  // The output is read to its end first, since closing the pipe early could stop a tool that is
  // still writing. The -1 of a failed popen does not count as a normal exit.
  const int rc = pipe ? ::pclose(pipe) : -1;
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

// The records of `code` in file order, found by binary search in code order.
std::vector<vl_index_cache::Record> rows_of(const vl_index_cache::IndexView& view, std::string_view code) {
  // Finds the first row not below the code, comparing in the view's own alphabet order. In the
  // fixture table (ding, hao, ling, ni, ni, nihao, zheng, zhongguo) a search for ni starts with lo
  // 0 and hi 8; mid 4 gives hi 4, mid 2 gives lo 3, and mid 3 gives hi 3, the first ni.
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
  // The fixture gives ten rows. 好 stands three times under hao, with 90, 30 and 9000; the heaviest
  // stays and two are dropped, which leaves eight. 丁 keeps two rows because its codes differ.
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

TEST(VlxBuild, VSpelledCodesReplaceOnlyWholeNueAndLueSyllables) {
  struct Case {
    std::vector<std::string> syllables;
    std::optional<std::string> code;
  };
  for (const Case& c : {
           Case{{"nue"}, "nve"},
           Case{{"lue"}, "lve"},
           Case{{"zhan", "lue"}, "zhanlve"},
           Case{{"lue", "lue"}, "lvelve"},
           Case{{"nue", "dai"}, "nvedai"},
           Case{{"nu", "er"}, std::nullopt},  // joined "nuer" holds "nue" but no such syllable
           Case{{"lu", "e"}, std::nullopt},
           Case{{"nv"}, std::nullopt},
           Case{{"jue"}, std::nullopt},      // ü after j is written u and never v
           Case{{}, std::nullopt},
       }) {
    EXPECT_EQ(v_spelled_code(c.syllables), c.code) << testing::PrintToString(c.syllables);
  }
}

TEST(VlxBuild, DictionaryRowsWithNueOrLueComeTwice) {
  auto dict = parse_rime_dict("---\nname: v\n...\n略\tlue\t20\n谋略\tmou lue\t9\n鹿耳\tlu er\t5\n虐\tnue\t7\n",
                              kPinyinAlphabet);
  ASSERT_TRUE(dict.has_value()) << dict.error();
  Table table;
  // Classing comes first because it creates the extra rows that ordering then has to place: lve
  // lands behind luer, as v follows u.
  table.rows = classify_rows(*dict);
  order_rows(table);
  std::vector<std::tuple<std::string, std::string, std::uint32_t, std::uint8_t>> rows;
  for (const TableRow& r : table.rows) rows.emplace_back(r.code, r.text, r.weight, r.class_byte);
  using Row = std::tuple<std::string, std::string, std::uint32_t, std::uint8_t>;
  // Four dictionary rows become seven: 略, 谋略 and 虐 come twice. 鹿耳 stays single although luer
  // contains lue, since its syllables are lu and er.
  EXPECT_EQ(rows, (std::vector<Row>{{"lue", "略", 20, 16},
                                    {"luer", "鹿耳", 5, 100},
                                    {"lve", "略", 20, 16},
                                    {"moulue", "谋略", 9, 100},
                                    {"moulve", "谋略", 9, 100},
                                    {"nue", "虐", 7, 16},
                                    {"nve", "虐", 7, 16}}));
}

TEST(VlxBuild, CommandLineBuildsSlicesAndVerifies) {
  const auto dir = scratch("cli");
  const auto out = dir / "mini.vlx";
  auto built = run_tool("build --rime " + kDir + "/mini.dict.yaml --out " + out.string());
  ASSERT_EQ(built.status, 0) << built.out;
  auto verified = run_tool("verify " + out.string());
  EXPECT_EQ(verified.status, 0);
  EXPECT_EQ(verified.out,
            "rows\t8\nalphabet\t\"abcdefghijklmnopqrstuvwxyz\"\ndescription\t\"Morla全拼（Rime 词典 mini 0.2）\"\n");

  const auto slice = dir / "slice.vlx";
  ASSERT_EQ(run_tool("build --rime " + kDir + "/mini.dict.yaml --out " + slice.string() + " --prefix ni --prefix zh")
                .status,
            0);
  auto sliced = vl_index_cache::MappedIndex::open(slice, std::nullopt, std::nullopt);
  ASSERT_TRUE(sliced.has_value());
  EXPECT_EQ(sliced->count(), 5u) << "ni ×2, nihao, zheng, zhongguo";

  // A damaged file fails verification with the reader's message.
  auto image = vl_base::read_file(out, 1 << 20).value();
  // Flips one bit and leaves the size alone, so the damage has to be noticed from the contents.
  image.back() ^= 1;
  std::ofstream(dir / "bad.vlx", std::ios::binary) << image;
  EXPECT_EQ(run_tool("verify " + (dir / "bad.vlx").string()).status, 1);

  // Exit code 1 stands for input that could not be used, 2 for a wrong command line. The failing
  // builds share one output path, so a single check at the end shows that none left a file there.
  EXPECT_EQ(run_tool("build --rime " + (dir / "missing.yaml").string() + " --out " + (dir / "x.vlx").string()).status, 1);
  EXPECT_EQ(run_tool("build --out " + (dir / "x.vlx").string()).status, 2);
  EXPECT_EQ(run_tool("frobnicate").status, 2);
  EXPECT_FALSE(fs::exists(dir / "x.vlx"));
}

// A filtered table is not its dictionary: each filter changes the source
// digest, as a set of values, and two filters with the same values differ.
TEST(VlxBuild, FiltersFoldIntoTheSourceDigest) {
  auto plain = table_from_rime(kDir + "/mini.dict.yaml");
  ASSERT_TRUE(plain.has_value()) << plain.error();
  using Filter = void (*)(Table&, const std::vector<std::string>&);
  // Lambdas without captures turn into plain function pointers, which gives both filters one
  // signature; the count that drop_codes returns is ignored.
  const Filter prefix = [](Table& t, const std::vector<std::string>& v) { keep_prefixes(t, v); };
  const Filter drop = [](Table& t, const std::vector<std::string>& v) { drop_codes(t, v); };
  auto filtered = [&](Filter filter, std::vector<std::string> values) {
    // Filters change the table in place, so each run starts from a fresh copy with the unfiltered
    // digest.
    Table table = *plain;
    filter(table, values);
    return table.source_digest;
  };
  const auto ni_zh = filtered(prefix, {"ni", "zh"});
  EXPECT_NE(ni_zh, plain->source_digest);
  EXPECT_EQ(filtered(prefix, {"zh", "ni", "ni"}), ni_zh) << "order and repeats do not matter";
  EXPECT_NE(filtered(prefix, {"ni"}), ni_zh);
  // Joined without a separator, niz + h and ni + zh would both read nizh.
  EXPECT_NE(filtered(prefix, {"niz", "h"}), ni_zh) << "values are kept apart";
  // Here the values are equal, and the option name alone tells the two digests apart.
  EXPECT_NE(filtered(drop, {"ni", "zh"}), ni_zh) << "a dropped code is not a kept prefix";
  EXPECT_NE(filtered(drop, {"ni"}), plain->source_digest);
}

// What a built file says about itself: the source digest of the dictionary
// and its filters, and the grammar behind re-scaled weights.
TEST(VlxBuild, CommandLineRecordsSourceAndModelIdentity) {
  const auto dir = scratch("identity");
  const std::string dict = kDir + "/mini.dict.yaml";
  const auto grammar = dir / "g.tsv";
  // The temporary stream closes at the end of the statement, so the grammar is on disk before the
  // tool reads it.
  std::ofstream(grammar) << "你\t好\t-128\n";
  struct Case {
    const char* name;
    std::string options;
  };
  const Case cases[] = {
      {"plain", ""},
      {"slice", "--prefix ni"},
      {"dropped", "--drop-code ni"},
      {"rescaled", "--grammar " + grammar.string()},
  };
  std::map<std::string, vl_index_cache::Digest> sources;
  std::map<std::string, std::optional<vl_index_cache::Digest>> models;
  for (const auto& c : cases) {
    const auto out = dir / (std::string(c.name) + ".vlx");
    ASSERT_EQ(run_tool("build --rime " + dict + " --out " + out.string() + " " + c.options).status, 0) << c.name;
    auto mapped = vl_index_cache::MappedIndex::open(out, std::nullopt, std::nullopt);
    ASSERT_TRUE(mapped.has_value()) << c.name;
    sources[c.name] = mapped->view().source_digest();
    models[c.name] = mapped->view().model_digest();
  }
  const auto dict_bytes = vl_base::read_file(dict, 1 << 20).value();
  EXPECT_EQ(sources["plain"], vl_index_cache::digest(dict_bytes));
  EXPECT_EQ(sources["rescaled"], sources["plain"]) << "re-scaling keeps the rows";
  EXPECT_NE(sources["slice"], sources["plain"]);
  EXPECT_NE(sources["dropped"], sources["plain"]);
  EXPECT_NE(sources["dropped"], sources["slice"]);
  EXPECT_FALSE(models["plain"].has_value());
  EXPECT_FALSE(models["slice"].has_value());
  const auto grammar_bytes = vl_base::read_file(grammar, 1 << 20).value();
  // With equal source digests, this one tells the re-scaled file from the plain one. It is the
  // hash of the grammar file's bytes.
  EXPECT_EQ(models["rescaled"], std::optional(vl_index_cache::digest(grammar_bytes)));
}

TEST(VlxBuild, VerifyQuotesFileTextsAndNamesAFailingFileOnce) {
  const auto dir = scratch("verify");
  const auto hostile = dir / "hostile.vlx";
  const std::vector<vl_index_cache::EntryRow> rows{{"a", "啊", 1}};
  // Compiled directly, because the description has to hold an escape byte and a newline. Printed
  // raw, they could colour the terminal or add a line to the output.
  auto image = vl_index_cache::compile_entries("ab", "说明\x1b[31m\n", "", rows, {}, std::nullopt);
  ASSERT_TRUE(image.has_value());
  ASSERT_TRUE(vl_index_cache::deploy_new(hostile, *image).has_value());
  auto shown = run_tool("verify " + hostile.string());
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, "rows\t1\nalphabet\t\"ab\"\ndescription\t\"说明\\u{1b}[31m\\n\"\n");

  std::ofstream(dir / "junk.vlx") << std::string(300, 'j');
  for (const auto& [args, path] : {std::pair{"verify " + (dir / "absent.vlx").string(), dir / "absent.vlx"},
                                   std::pair{"verify " + (dir / "junk.vlx").string(), dir / "junk.vlx"},
                                   std::pair{"build --rime " + (dir / "absent.yaml").string() + " --out " +
                                                 (dir / "x.vlx").string(),
                                             dir / "absent.yaml"}}) {
    // The order of the redirections matters: stderr first takes over the pipe, then stdout goes to
    // /dev/null. The other way round both would be discarded.
    const auto failed = run_tool(args, "2>&1 >/dev/null");
    EXPECT_EQ(failed.status, 1) << args;
    EXPECT_TRUE(failed.out.starts_with("velto-vlx: ")) << failed.out;
    const auto first = failed.out.find(path.string());
    // Without a first match, first + 1 would wrap to 0 and the search for a second one would start
    // from the beginning.
    ASSERT_NE(first, std::string::npos) << failed.out;
    EXPECT_EQ(failed.out.find(path.string(), first + 1), std::string::npos) << failed.out;
  }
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

namespace {

// The widened default table keeps every row of its dictionary (the dropped
// interjection codes aside) and offers the everyday words it lacked.
TEST(VlxBuild, DefaultPinyinTableIsWidenedByTheLibimeWords) {
  // The flag comes from the build configuration, so a build without the word data skips the test
  // instead of failing it.
  if (!VELTO_DEFAULT_PINYIN_EXTENDED) GTEST_SKIP() << "libime data not installed at configure time";
  auto mapped = vl_index_cache::MappedIndex::open(VELTO_DEFAULT_PINYIN_VLX, std::nullopt, std::nullopt);
  ASSERT_TRUE(mapped.has_value()) << mapped.error().message();
  EXPECT_GT(mapped->count(), 150000u);
  EXPECT_NE(mapped->description().find("扩展"), std::string_view::npos) << mapped->description();
  const auto view = mapped->view();
  for (const auto& [code, text] : {std::pair{"tuofang", "拖放"}, {"zhifangtu", "直方图"}, {"yuxian", "余弦"},
                                   {"bishua", "笔刷"}, {"zhengxing", "整型"}}) {
    const auto rows = rows_of(view, code);
    // Other words can share the code, so the text may stand anywhere among its rows.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.text == text; })) << code;
  }
  auto source = table_from_rime(VELTO_RIME_PINYIN_DICT);
  ASSERT_TRUE(source.has_value()) << source.error();
  std::size_t missing = 0;
  // table_from_rime has classed the source too, so its v-spelled rows are looked for as well.
  for (const TableRow& row : source->rows) {
    if (row.code == "m" || row.code == "n" || row.code == "ng" || row.code == "hm") continue;
    // Binary search keeps this affordable: a full scan per source row would multiply the two row
    // counts.
    const auto rows = rows_of(view, row.code);
    // Code and text are compared, not the weight, which re-scaling may change.
    if (std::none_of(rows.begin(), rows.end(), [&](const auto& r) { return r.text == row.text; })) ++missing;
  }
  EXPECT_EQ(missing, 0u);
}

}  // namespace
