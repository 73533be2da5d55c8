#pragma once
// Running part of a test as a user whom mode bits stop: root passes every
// permission check, so a test that needs a file it may read but not write
// does that part in a forked child that has dropped to "nobody".
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>

namespace vl_base::testing {

struct TestUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// This process's user, or "nobody" when this process is root; none when
// there is no such user.
inline std::optional<TestUser> unprivileged_user() {
  if (::geteuid() != 0) return TestUser{::geteuid(), ::getegid()};
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  return TestUser{nobody->pw_uid, nobody->pw_gid};
}

// Two users of one group, for a store one of them owns and the other may
// only read: none unless this process is root, as only root can become
// them. Ids no account uses: the kernel needs no account, and mode bits
// judge them as any other.
struct UsersOfOneGroup {
  TestUser owner;
  TestUser member;
};

inline std::optional<UsersOfOneGroup> users_of_one_group() {
  if (::geteuid() != 0) return std::nullopt;
  uid_t uid = 60000;
  auto free_uid = [&uid]() {
    while (::getpwuid(uid) != nullptr) ++uid;
    return uid++;
  };
  gid_t gid = 60000;
  while (::getgrgid(gid) != nullptr) ++gid;
  const uid_t owner = free_uid();
  const uid_t member = free_uid();
  return UsersOfOneGroup{{owner, gid}, {member, gid}};
}

// In a forked child: becomes `user` when the process is root. False when it
// could not.
inline bool become(const TestUser& user) {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
}

}  // namespace vl_base::testing
