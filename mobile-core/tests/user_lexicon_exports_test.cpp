// The user-lexicon exports that take a profile root, called as a front end
// calls them, on real per-table stores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "c_last_error.hpp"
#include "velto/base/testing/temp_root_test.hpp"
#include "velto/user_data/store.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
using vl_user_data::UserDataOperation;
using vl_user_data::UserDataStore;

using c_interface::last_error;

class RestoreAutomaticOrder : public vl_base::testing::TempRootTest {
 protected:
  RestoreAutomaticOrder() : TempRootTest("velto-restore") {}

  static int32_t restore(std::string_view root) { return velto_mobile_restore_automatic_order(root.data(), root.size()); }

  // A store of `table` under the profile with one promotion and one order.
  UserDataStore ordered_store(const fs::path& profile, std::string_view table) {
    UserDataStore store(profile / "user-data", table);
    EXPECT_TRUE(store.persist_operations(std::vector<UserDataOperation>{
        vl_user_data::SetManualPromotion{"hao", "好"}, vl_user_data::SetCandidateOrder{"hao", "号", 2},
        vl_user_data::AddUserEntry{"hao", "郝"}}));
    return store;
  }

};

TEST_F(RestoreAutomaticOrder, ResetsEveryTableOfTheProfile) {
  EXPECT_EQ(restore(root_.string()), 0);  // no user-data directory yet
  const UserDataStore pinyin = ordered_store(root_, "morla-pinyin-v1");
  const UserDataStore shape = ordered_store(root_, std::string(64, 'a'));
  velto_mobile_restore_automatic_order(nullptr, 1);  // leaves a text behind
  EXPECT_EQ(restore(root_.string()), 4);
  EXPECT_EQ(last_error(), "");
  for (const auto* store : {&pinyin, &shape}) {
    auto data = store->load();
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->manual_promotions.empty());
    EXPECT_TRUE(data->candidate_orders.empty());
    EXPECT_EQ(data->user_entries.size(), 1u);
  }
  EXPECT_EQ(restore(root_.string()), 0);
}

TEST_F(RestoreAutomaticOrder, RefusedRoots) {
  const UserDataStore store = ordered_store(root_, "morla-pinyin-v1");
  // The root with a NUL and more behind it: cut short, it would name the
  // profile above.
  const std::string with_nul = root_.string() + std::string(1, '\0') + "/elsewhere";
  const struct {
    const char* data;
    std::uint64_t size;
    int32_t code;
    const char* message;
  } cases[] = {
      {"   ", 3, -1, "数据根为空"},
      {"\t\n", 2, -1, "数据根为空"},
      {"", 0, -1, "数据根为空"},
      {nullptr, 0, -1, "数据根为空"},
      {nullptr, 4, -1, "数据根不是合法 UTF-8"},
      {"\xff", 1, -4, "数据根不是合法 UTF-8"},
      {with_nul.data(), with_nul.size(), -1, "数据根不是合法 UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(velto_mobile_restore_automatic_order(c.data, c.size), c.code);
    EXPECT_EQ(last_error(), c.message);
  }
  auto data = store.load();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->manual_promotions.size(), 1u);
  EXPECT_EQ(data->candidate_orders.size(), 1u);
}

TEST_F(RestoreAutomaticOrder, AStoreFailureIsAnOperationFailure) {
  // A file where the user-data directory should be.
  std::FILE* file = std::fopen((root_ / "user-data").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(restore(root_.string()), -6);
  EXPECT_FALSE(last_error().empty());
}

}  // namespace
