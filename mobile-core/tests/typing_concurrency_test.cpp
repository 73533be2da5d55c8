// Sessions of one process used from several threads through the C
// interface: two threads type into their own sessions while a third opens a
// session that takes long to build (its index comes without the precomputed
// lookup tables, which the open then builds). The
// open must not hold up the typing, nothing may deadlock, and each session
// must answer its own keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;

// A pinyin profile root laid out as the data deployment does, linking the
// default index of the build tree (and its lookup tables when asked), with
// the grammar off.
fs::path deploy_profile(const std::string& name, bool sidecar_too) {
  const char* base = std::getenv("VELTO_TEST_TMP");
  const fs::path root = fs::path(base ? base : fs::temp_directory_path().string()) /
                        ("typing-threads-" + std::to_string(::getpid())) / name / "pinyin";
  fs::remove_all(root);
  fs::create_directories(root / "tables");
  const fs::path vlx = VELTO_DEFAULT_PINYIN_VLX;
  fs::create_symlink(vlx, root / "tables" / vlx.filename());
  fs::path sidecar = vlx;
  sidecar.replace_extension(".aux-v1");
  if (sidecar_too && fs::exists(sidecar)) fs::create_symlink(sidecar, root / "tables" / sidecar.filename());
  std::ofstream(root / "velto.toml") << "[pinyin]\ngrammar_enabled = false\nsupplemental_lexicons_enabled = false\n";
  return root;
}

int32_t open_pinyin(const fs::path& root, std::uint64_t* handle) {
  const std::string text = root.string();
  VeltoMobileOpenOptions options{};
  options.size = sizeof options;
  options.flags = VELTO_MOBILE_OPEN_FORCE_PINYIN;
  options.data_root = text.data();
  options.data_root_len = text.size();
  return velto_mobile_session_open(&options, handle);
}

// The action code and text of a record (the action text is the payload's
// first text, right after the header).
struct Answer {
  int32_t status = 0;
  int code = -1;
  std::string text;
};

Answer key(std::uint64_t handle, std::uint32_t kind, std::uint32_t code_point) {
  std::vector<std::uint8_t> buf(1 << 16);
  std::uint64_t len = 0;
  Answer a;
  a.status = velto_mobile_key_down(handle, kind, code_point, 0, buf.data(), buf.size(), &len);
  if (a.status != 0) return a;
  a.code = buf[8];
  const std::size_t header = buf[6] | (buf[7] << 8);
  std::uint32_t text_len = 0;
  std::memcpy(&text_len, buf.data() + header, 4);
  a.text.assign(reinterpret_cast<const char*>(buf.data() + header + 4), text_len);
  return a;
}

// Types the letters and commits with Space; the committed text, or a
// description of what went wrong.
std::string type_and_commit(std::uint64_t handle, std::string_view letters) {
  for (char c : letters) {
    const Answer a = key(handle, VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c));
    if (a.status != 0 || a.code != 1) return "key " + std::string(1, c) + " gave " + std::to_string(a.status);
  }
  const Answer commit = key(handle, VELTO_MOBILE_KEY_SPACE, 0);
  if (commit.status != 0 || commit.code != 2) return "Space gave status " + std::to_string(commit.status);
  return commit.text;
}

TEST(TypingConcurrency, TypingGoesOnWhileAnotherSessionOpens) {
  const fs::path typing_root = deploy_profile("typing", true);
  const fs::path slow_root = deploy_profile("slow", false);

  std::uint64_t first = 0;
  std::uint64_t second = 0;
  ASSERT_EQ(open_pinyin(typing_root, &first), 0);
  ASSERT_EQ(open_pinyin(typing_root, &second), 0);

  std::atomic<bool> opening{true};
  std::atomic<int> commits_while_opening{0};
  auto typist = [&](std::uint64_t handle, std::string_view letters, std::string_view expected) {
    std::vector<std::string> wrong;
    // At least a few rounds, and on until the open is over (bounded).
    for (int round = 0; round < 3 || (opening.load() && round < 100000); ++round) {
      const std::string got = type_and_commit(handle, letters);
      if (got != expected) wrong.push_back(got);
      if (opening.load()) commits_while_opening.fetch_add(1);
    }
    return wrong;
  };

  auto slow_open = std::async(std::launch::async, [&] {
    std::uint64_t handle = 0;
    const int32_t status = open_pinyin(slow_root, &handle);
    opening.store(false);
    return std::pair{status, handle};
  });
  auto one = std::async(std::launch::async, typist, first, "nihao", "你好");
  auto two = std::async(std::launch::async, typist, second, "zhongguo", "中国");

  // A deadlock would never end; fail instead of hanging the suite.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  if (slow_open.wait_until(deadline) != std::future_status::ready ||
      one.wait_until(deadline) != std::future_status::ready || two.wait_until(deadline) != std::future_status::ready) {
    ADD_FAILURE() << "the threads did not finish: deadlock";
    std::abort();
  }
  const auto [status, slow] = slow_open.get();
  ASSERT_EQ(status, 0);
  EXPECT_EQ(one.get(), std::vector<std::string>{});
  EXPECT_EQ(two.get(), std::vector<std::string>{});
  EXPECT_GT(commits_while_opening.load(), 0) << "typing waited for the open";

  // The late session is a session like the others.
  EXPECT_EQ(type_and_commit(slow, "nihao"), "你好");
  for (std::uint64_t handle : {first, second, slow}) EXPECT_EQ(velto_mobile_session_close(handle), 0);
}

// Closing sessions while keys run on them: one thread types into a session
// that another thread closes mid-word, a third opens and closes sessions of
// its own, and a fourth types into a session nobody closes. Every call on
// the closed session answers normally until the close and -2 ("句柄无效或已
// 关闭") after it, never anything else; the untouched session keeps typing
// correctly throughout. Run under ThreadSanitizer or AddressSanitizer this
// also checks that no session is used after it was dropped.
TEST(TypingConcurrency, ClosingOneSessionWhileKeysRunOnIt) {
  const fs::path root = deploy_profile("closing", true);
  std::uint64_t steady = 0;
  ASSERT_EQ(open_pinyin(root, &steady), 0);

  for (int round = 0; round < 3; ++round) {
    std::uint64_t doomed = 0;
    ASSERT_EQ(open_pinyin(root, &doomed), 0);
    std::atomic<bool> typing{true};
    std::atomic<int> keys_before_close{0};
    std::atomic<int> opened{0};

    // Statuses of the doomed session's calls: 0 until the close, then -2.
    auto typist = std::async(std::launch::async, [&] {
      std::vector<int32_t> statuses;
      for (int i = 0; i < 2000 && typing.load(); ++i) {
        const char c = "zhongguorenmin"[i % 14];
        statuses.push_back(key(doomed, VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c)).status);
        if (statuses.back() == 0) keys_before_close.fetch_add(1);
        if (statuses.back() != 0) break;
      }
      // Once closed, it stays closed for every kind of call.
      std::uint8_t buf[8];
      std::uint64_t len = 0;
      statuses.push_back(key(doomed, VELTO_MOBILE_KEY_SPACE, 0).status);
      statuses.push_back(velto_mobile_pending_result(doomed, buf, sizeof buf, &len));
      statuses.push_back(velto_mobile_snapshot(doomed, nullptr, 0, &len));
      return statuses;
    });
    auto opener = std::async(std::launch::async, [&] {
      int failures = 0;
      while (typing.load()) {
        std::uint64_t handle = 0;
        if (open_pinyin(root, &handle) != 0) {
          ++failures;
          continue;
        }
        if (type_and_commit(handle, "nihao") != "你好") ++failures;
        if (velto_mobile_session_close(handle) != 0) ++failures;
        opened.fetch_add(1);
      }
      return failures;
    });
    auto steady_typist = std::async(std::launch::async, [&] {
      std::vector<std::string> wrong;
      while (typing.load()) {
        const std::string got = type_and_commit(steady, "women");
        if (got != "我们") wrong.push_back(got);
      }
      return wrong;
    });

    // Close once the doomed session has answered a few keys and the other
    // sessions came and went.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while ((keys_before_close.load() < 3 + round * 5 || opened.load() == 0) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_EQ(velto_mobile_session_close(doomed), 0);
    EXPECT_EQ(velto_mobile_session_close(doomed), -2);
    typing.store(false);

    if (typist.wait_until(deadline) != std::future_status::ready ||
        opener.wait_until(deadline) != std::future_status::ready ||
        steady_typist.wait_until(deadline) != std::future_status::ready) {
      ADD_FAILURE() << "the threads did not finish: deadlock";
      std::abort();
    }
    const std::vector<int32_t> statuses = typist.get();
    ASSERT_GE(statuses.size(), 4u);
    const auto first_refusal = std::find(statuses.begin(), statuses.end(), -2);
    EXPECT_TRUE(std::all_of(statuses.begin(), first_refusal, [](int32_t s) { return s == 0; }));
    EXPECT_TRUE(std::all_of(first_refusal, statuses.end(), [](int32_t s) { return s == -2; }));
    EXPECT_GE(statuses.end() - first_refusal, 3) << "the calls after the close are refused";
    EXPECT_EQ(opener.get(), 0);
    EXPECT_EQ(steady_typist.get(), std::vector<std::string>{});
  }
  EXPECT_EQ(type_and_commit(steady, "nihao"), "你好");
  EXPECT_EQ(velto_mobile_session_close(steady), 0);
}

// A result parked in a session that another thread closes is dropped with
// it, while the owner of another session fetches its own parked result.
TEST(TypingConcurrency, ParkedResultsBelongToTheirSession) {
  const fs::path root = deploy_profile("parked", true);
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  ASSERT_EQ(open_pinyin(root, &first), 0);
  ASSERT_EQ(open_pinyin(root, &second), 0);
  std::uint64_t len = 0;
  for (std::uint64_t handle : {first, second}) {
    ASSERT_EQ(velto_mobile_key_down(handle, VELTO_MOBILE_KEY_CHAR, 'n', 0, nullptr, 0, &len), -3);
  }
  const std::uint64_t parked = len;
  auto closer = std::async(std::launch::async, [&] { return velto_mobile_session_close(first); });
  std::vector<std::uint8_t> buf(parked);
  EXPECT_EQ(velto_mobile_pending_result(second, buf.data(), buf.size(), &len), 0);
  EXPECT_EQ(len, parked);
  EXPECT_EQ(closer.get(), 0);
  EXPECT_EQ(velto_mobile_pending_result(first, buf.data(), buf.size(), &len), -2);
  EXPECT_EQ(velto_mobile_session_close(second), 0);
}

}  // namespace
