#pragma once
// A child process that holds a long write transaction on an SQLite store (an
// import of a large backup, say), for tests of what must or must not wait
// for it: #include "support/long_writer.hpp".
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace vl_user_data::testing_support {

// Holds the write lock of `path` with `statement` run but not committed,
// from construction until release(), then commits it.
class LongWriter {
 public:
  LongWriter(const std::filesystem::path& path, const std::string& statement) {
    int ready[2];
    int go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    std::fflush(nullptr);  // nothing buffered is written twice
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      sqlite3* db = nullptr;
      if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) _exit(2);
      sqlite3_busy_timeout(db, 5000);
      if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(3);
      if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) _exit(4);
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) _exit(5);
      char got = 0;
      // Returns when the parent closes its end: its release, or its end.
      static_cast<void>(::read(go[0], &got, 1));
      _exit(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 6);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char got = 0;
    EXPECT_EQ(::read(ready[0], &got, 1), 1) << "the writer did not start";
    ::close(ready[0]);
  }
  ~LongWriter() { release(); }
  LongWriter(const LongWriter&) = delete;
  LongWriter& operator=(const LongWriter&) = delete;

  // Lets the writer commit and end; its exit status (0: committed).
  int release() {
    if (pid_ <= 0) return status_;
    // Closed, not written: a writer that already ended cannot raise SIGPIPE.
    ::close(go_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  int status_ = -1;
};

}  // namespace vl_user_data::testing_support
