/*
 * Pins the exact message of user-data errors, built through their factory functions and compared
 * as whole strings. A change of wording, or of the order in which values are filled in, therefore
 * fails here.
 */
#include "velto/user_data/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace vl_user_data {
namespace {

TEST(UserDataError, DisplayTextsCarryTheirValuesInOrder) {
  struct Case {
    UserDataError error;
    std::string expected;
  };
  const Case cases[] = {
      {UserDataError::no_parent("/"), "user-data path has no parent: /"},
      {UserDataError::io("/data/user-data", "Permission denied"),
       "user-data I/O at /data/user-data: Permission denied"},
      {UserDataError::database("/d/x.db", "database is locked", 5),
       "user-data database error at /d/x.db: database is locked"},
      {UserDataError::unsupported_schema_version(5), "unsupported user-data schema version: 5"},
      {UserDataError::table_mismatch("abc", "def"), "user-data belongs to a different table (expected abc, got def)"},
      {UserDataError::backup_source_missing("/a.db"), "user-data backup source does not exist: /a.db"},
      {UserDataError::backup_target_is_source("/a.db"),
       "user-data backup target must not be the source database: /a.db"},
      {UserDataError::backup_target_exists("/b.db"), "user-data backup target already exists: /b.db"},
      {UserDataError::invalid_record("operation contains an empty word"),
       "invalid user-data record: operation contains an empty word"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.expected);
}

TEST(UserDataError, CarriedTextsAreNotTreatedAsTemplates) {
  // The carried braces must stay literal. If filling looked again at text already inserted, x
  // would land in them and the message would read "expected x, got {}".
  EXPECT_EQ(UserDataError::table_mismatch("{}", "x").message(),
            "user-data belongs to a different table (expected {}, got x)");
}

TEST(UserDataError, IoFromErrnoUsesTheSystemText) {
  auto e = UserDataError::io("/nowhere", ENOENT);
  // The number is kept beside the text, so callers can test the cause without parsing the message.
  EXPECT_EQ(e.code, ENOENT);
  EXPECT_EQ(e.message(), "user-data I/O at /nowhere: No such file or directory");
}

}  // namespace
}  // namespace vl_user_data
