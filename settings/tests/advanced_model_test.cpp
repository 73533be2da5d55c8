// The download side of the settings program without its window: the size
// text of the table list, the core's plan line, and the advanced model's
// downloads against a loopback server in the test, which records every
// request (so "no download" is checked where the server sees it).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "loopback_http.hpp"
#include "velto/settings/advanced_page.hpp"
#include "velto/settings/remote_page.hpp"

namespace {

using loopback_http::Framing;
using loopback_http::Reply;
using velto::AdvancedModel;
using velto::AdvancedModelPlan;

constexpr const char* kModels = "/downloads/velto-models/v1/";

TEST(AdvancedModelPlan, EightTabSeparatedFieldsTheLastTakingTheRest) {
  const auto plan = AdvancedModelPlan::parse("m1\t模型\tv2\thttps://h/g\t12\thttps://h/r\t34\t条款\t含\t制表符");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->id, "m1");
  EXPECT_EQ(plan->displayName, "模型");
  EXPECT_EQ(plan->version, "v2");
  EXPECT_EQ(plan->grammarUrl, "https://h/g");
  EXPECT_EQ(plan->grammarBytes, 12);
  EXPECT_EQ(plan->rerankerUrl, "https://h/r");
  EXPECT_EQ(plan->rerankerBytes, 34);
  EXPECT_EQ(plan->terms, "条款\t含\t制表符");

  EXPECT_FALSE(AdvancedModelPlan::parse("m1\t模型\tv2\tg\t12\tr\t34"));  // seven
  EXPECT_FALSE(AdvancedModelPlan::parse(""));
  // Byte counts that are not numbers don't fail the parse. "many" and "-" both become 0, and
  // install() later refuses a plan with a size of 0. The empty eighth field still counts as a
  // field, so terms is empty and the plan is valid.
  const auto words = AdvancedModelPlan::parse("m\tn\tv\tg\tmany\tr\t-\t");
  ASSERT_TRUE(words);
  EXPECT_EQ(words->grammarBytes, 0);
  EXPECT_EQ(words->rerankerBytes, 0);
  EXPECT_EQ(words->terms, "");

  // The second argument limits the number of pieces, and the last piece keeps the tabs it
  // contains. With limit 2, "a\tb\tc" gives "a" and "b\tc". With limit 3, "a\tb" gives two pieces
  // and no padding, so a caller must check how many came back.
  EXPECT_EQ(AdvancedModel::split("a\tb\tc", 1), std::vector<std::string>{"a\tb\tc"});
  EXPECT_EQ(AdvancedModel::split("a\tb\tc", 2), (std::vector<std::string>{"a", "b\tc"}));
  EXPECT_EQ(AdvancedModel::split("a\tb", 3), (std::vector<std::string>{"a", "b"}));
}

class AdvancedModelDownload : public ::testing::Test {
 protected:
  // The model takes its download base from the environment, so this has to be set before a test
  // calls it. server_ is a member and already exists here. The last argument replaces a value
  // inherited from the shell.
  void SetUp() override { ::setenv("VELTO_DOWNLOAD_BASE_URL", server_.origin().c_str(), 1); }
  // The tests share one process. A value left behind would point later tests at a server that is
  // gone.
  void TearDown() override { ::unsetenv("VELTO_DOWNLOAD_BASE_URL"); }

  std::string url(const std::string& path) const { return server_.origin() + kModels + path; }

  loopback_http::Server server_;
};

TEST_F(AdvancedModelDownload, SizesOutOfRangeAndUntrustedAddressesFetchNothing) {
  // Both good paths are served, so a file fetched by mistake would succeed and show up in
  // requests(). The body has 11 bytes, the size the table below gives for files that are not under
  // test.
  Reply body;
  body.body = "model bytes";
  server_.route(std::string(kModels) + "g.pack", body);
  server_.route(std::string(kModels) + "r.vlnr", body);
  const std::int64_t grammarCap = AdvancedModel::kGrammarMaximum;
  const std::int64_t rerankerCap = AdvancedModel::kRerankerMaximum;
  struct Case {
    const char* name;
    std::string grammarUrl;
    std::int64_t grammarBytes;
    std::string rerankerUrl;
    std::int64_t rerankerBytes;
    const char* error;
  };
  // Case keeps only the c_str() pointers of these two strings, so they must be declared before the
  // table and outlive it.
  const std::string sizes = "模型大小超出安全范围，没有下载";
  const std::string untrusted = "下载失败：下载地址不在受信任目录";
  // Each row spoils one value and leaves the others acceptable, so the expected message can only
  // come from that value. The last row appends "0" to the origin: the result still begins with the
  // real origin, so comparing that prefix alone would accept it.
  const std::vector<Case> cases = {
      {"grammar of 0 bytes", url("g.pack"), 0, url("r.vlnr"), 11, sizes.c_str()},
      {"reranker of 0 bytes", url("g.pack"), 11, url("r.vlnr"), 0, sizes.c_str()},
      {"grammar over 128 MiB", url("g.pack"), grammarCap + 1, url("r.vlnr"), 11, sizes.c_str()},
      {"reranker over 64 MiB", url("g.pack"), 11, url("r.vlnr"), rerankerCap + 1, sizes.c_str()},
      {"negative", url("g.pack"), -5, url("r.vlnr"), 11, sizes.c_str()},
      {"another host", "https://downloads.example.org/downloads/velto-models/v1/g.pack", 11, url("r.vlnr"), 11,
       untrusted.c_str()},
      {"the shape directory", server_.origin() + "/downloads/velto-shape/v1/g.pack", 11, url("r.vlnr"), 11,
       untrusted.c_str()},
      {"a dot-dot segment", url("../../velto-shape/v1/g.pack"), 11, url("r.vlnr"), 11, untrusted.c_str()},
      {"an encoded dot-dot", url("%2e%2e/x"), 11, url("r.vlnr"), 11, untrusted.c_str()},
      {"a host that only starts like ours", server_.origin() + "0" + kModels + "g.pack", 11, url("r.vlnr"), 11,
       untrusted.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdvancedModelPlan plan{"m", "模型", "1", c.grammarUrl, c.grammarBytes, c.rerankerUrl, c.rerankerBytes, ""};
    std::string error;
    EXPECT_FALSE(AdvancedModel::install(plan, "", {}, error));
    EXPECT_EQ(error, c.error);
  }
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(server_.requests().empty()) << server_.requests().front().target;

  // The boundaries pass the size check and are fetched (the core then
  // refuses the made-up catalog).
  AdvancedModelPlan edge{"m", "模型", "1", url("g.pack"), grammarCap, url("r.vlnr"), rerankerCap, ""};
  std::string error;
  // Each file delivers 11 bytes although the plan announces the cap, and the second is still
  // requested after the first. The empty progress function must be tolerated while bytes arrive.
  EXPECT_FALSE(AdvancedModel::install(edge, "", {}, error));
  EXPECT_NE(error, sizes);
  EXPECT_EQ(server_.count(std::string(kModels) + "g.pack"), 1U);
  EXPECT_EQ(server_.count(std::string(kModels) + "r.vlnr"), 1U);
  EXPECT_EQ(server_.requests().front().userAgent, "velto-settings/0.1");
}

TEST_F(AdvancedModelDownload, AnEndlessBodyStopsAtTheCapAndProgressCountsBothFiles) {
  Reply endless;
  endless.body = std::string(4096, 'x');
  endless.framing = Framing::EndlessChunked;
  server_.route(std::string(kModels) + "endless", endless);
  std::string body;
  std::string error;
  std::int64_t lastReceived = 0;
  const auto started = std::chrono::steady_clock::now();
  // The body never ends, so only the cap of 1 MiB can stop the transfer. The stored body may not
  // pass the cap, while the reported count may overshoot by up to 64 KiB, room for the block that
  // crosses the limit.
  EXPECT_FALSE(AdvancedModel::download(url("endless"), 1048576, body, error,
                                       [&](std::int64_t received) { lastReceived = received; }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_FALSE(error.empty());
  EXPECT_LE(body.size(), 1048576U);
  EXPECT_LE(lastReceived, 1048576 + 65536);

  Reply missing;
  missing.status = 404;
  server_.route(std::string(kModels) + "gone", missing);
  EXPECT_FALSE(AdvancedModel::download(url("gone"), 100, body, error, {}));
  EXPECT_EQ(error, "服务器返回 404");

  // Progress of the second file continues from the first one's size.
  Reply grammar;
  grammar.body = std::string(3000, 'g');
  Reply reranker;
  reranker.body = std::string(2000, 'r');
  server_.route(std::string(kModels) + "g", grammar);
  server_.route(std::string(kModels) + "r", reranker);
  std::vector<std::int64_t> seen;
  // The sizes match the bodies served. The first file reports up to 3000 and the second goes on
  // from there to 5000. If the second started again at 0, the sequence would no longer be sorted.
  AdvancedModelPlan plan{"m", "模型", "1", url("g"), 3000, url("r"), 2000, ""};
  EXPECT_FALSE(AdvancedModel::install(plan, "not a catalog", [&](std::int64_t n) { seen.push_back(n); }, error));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 5000);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find("下载失败"), std::string::npos) << "both files arrived; the core refused: " << error;
}

}  // namespace
