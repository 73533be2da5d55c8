// Data roots: the environment's choice of the user root, preparing it from a
// system root laid out from the build's default data, and the reload
// signal's stamp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop_fixture.hpp"
#include "velto/base/testing/default_data.hpp"
#include "velto/desktop/data_root.hpp"
#include "velto/desktop/session.hpp"

namespace {

namespace fs = std::filesystem;
using desktop_fixture::read_text;
using desktop_fixture::scratch_dir;
using desktop_fixture::write_text;

// Checks the data-root functions on scratch directories, with the environment choosing the system
// and user roots. A typical test builds a system tree, sets the variables, runs ensureUserDataRoot
// and inspects the links, copies and permissions in the user tree. The variables belong to the
// whole process, so the fixture saves them before each test and restores them by the same index in
// this array. The last two tests go further and type through a real session opened on the prepared
// profiles.
constexpr const char* kVariables[] = {"VELTO_DATA_ROOT", "XDG_DATA_HOME", "HOME", "VELTO_SYSTEM_DATA_ROOT"};

// Restores the four variables the data roots read after each test.
class DataRoot : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      // Copied at once, since the pointer from getenv may not survive a later setenv. An unset
      // variable is kept apart from an empty one, so the restore is exact.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) set(kVariables[i], saved_[i]);
  }
  // nullopt removes the variable; an empty string sets it to nothing. The root cases below rely on
  // the difference.
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

bool is_link_to(const fs::path& link, const fs::path& target) {
  // symlink_status does not follow the link, so a dangling link still counts. The target is
  // compared as stored, not as resolved.
  return fs::is_symlink(fs::symlink_status(link)) && fs::read_symlink(link) == target;
}

using Env = std::optional<std::string>;

// One environment and the root it must give; nullopt means unset, "" means set but empty.
struct RootCase {
  Env data_root;
  Env xdg;
  Env home;
  std::string expected;
};

// The expected order is VELTO_DATA_ROOT as written, then XDG_DATA_HOME plus "velto", then HOME
// plus ".local/share/velto", then "/usr/share/velto". An empty or relative value is passed over
// like an unset one: "relative/v" with "/xdg" gives "/xdg/velto".
TEST_F(DataRoot, TheEnvironmentChoosesTheUserRoot) {
  const std::vector<RootCase> cases = {
      {"/data/v", "/xdg", "/home/u", "/data/v"},
      {"/data/v/", std::nullopt, std::nullopt, "/data/v/"},
      {"", "/xdg", "/home/u", "/xdg/velto"},
      {"relative/v", "/xdg", "/home/u", "/xdg/velto"},
      {std::nullopt, "/xdg", "/home/u", "/xdg/velto"},
      {std::nullopt, "", "/home/u", "/home/u/.local/share/velto"},
      {std::nullopt, "xdg", "/home/u", "/home/u/.local/share/velto"},
      {"", "", "/home/u", "/home/u/.local/share/velto"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/velto"},
      {std::nullopt, std::nullopt, "", "/usr/share/velto"},
      {std::nullopt, std::nullopt, "home/u", "/usr/share/velto"},
      {std::nullopt, std::nullopt, std::nullopt, "/usr/share/velto"},
  };
  for (const RootCase& c : cases) {
    set("VELTO_DATA_ROOT", c.data_root);
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(velto::dataRoot(), c.expected);
  }
}

#ifdef VELTO_DEFAULT_PINYIN_VLX

// Drops the three letters "vlx" but keeps the dot, so "a.vlx" becomes "a.aux-v1".
std::string sidecar_of(std::string vlx) { return vlx.substr(0, vlx.size() - 3) + "aux-v1"; }

// A system root as a package installs it: the full-pinyin index with its
// sidecar, the bundled English lexicon among the supplemental files, models,
// a read-only velto.toml per profile, and a shape table.
fs::path system_root(const fs::path& dir) {
  const fs::path root = dir / "system";
  const fs::path tables = root / "pinyin" / "tables";
  fs::create_directories(tables / "supplemental");
  // Linked, not copied, so the build's index is used without duplicating it.
  fs::create_symlink(VELTO_DEFAULT_PINYIN_VLX, tables / "morla-full-pinyin.vlx");
  if (fs::exists(sidecar_of(VELTO_DEFAULT_PINYIN_VLX)))
    fs::create_symlink(sidecar_of(VELTO_DEFAULT_PINYIN_VLX), tables / "morla-full-pinyin.aux-v1");
  write_text(tables / "supplemental" / "morla-english-it.mb", "english");
  write_text(tables / "supplemental" / "morla-english-it.mrp", "model");
  write_text(tables / "double" / "natural.schema.yaml", "name: 自然码\n");
  write_text(root / "pinyin" / "models" / "morla-grammar-v1.tsv", "grammar");
  write_text(root / "pinyin" / "velto.toml", "[input]\nmode = \"pinyin\"\n");
  // Made read-only last, after the text is written. The user's copy has to become writable all the
  // same, which the first preparation test checks.
  fs::permissions(root / "pinyin" / "velto.toml", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  write_text(root / "pinyin" / "cache" / "grammar-compact-v1.bin", "derived");
  write_text(root / "shape" / "tables" / "wubi86-js60.mb", "shape table");
  write_text(root / "shape" / "velto.toml", "[input]\nmode = \"wubi\"\n");
  write_text(root / "shape" / "cache" / "shape-mixed-v1.bin", "derived");
  return root;
}

// Every path below `root` with its kind: "l" link (and its target), "d"
// directory, "f" file.
std::set<std::string> tree(const fs::path& root) {
  // A set makes two trees comparable whatever order the directories are read in.
  std::set<std::string> out;
  // The iterator does not descend into linked directories by default, so such a link is one entry
  // and the system's files do not appear under the user root.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // Links are tested first because is_directory follows them and would report a linked directory
    // as "d".
    if (it->is_symlink()) out.insert("l " + rel + " -> " + fs::read_symlink(it->path()).string());
    else if (it->is_directory()) out.insert("d " + rel);
    else out.insert("f " + rel);
  }
  return out;
}

// Covers a first preparation into an empty user root, then a second run that must change nothing.
TEST_F(DataRoot, PreparesBothProfilesOnceAndKeepsThem) {
  const fs::path dir = scratch_dir("prepare");
  const fs::path system = system_root(dir);
  const fs::path user = dir / "user";
  set("VELTO_SYSTEM_DATA_ROOT", system.string());
  set("VELTO_DATA_ROOT", user.string());

  ASSERT_TRUE(velto::ensureUserDataRoot());
  const fs::path st = system / "pinyin" / "tables";
  const fs::path ut = user / "pinyin" / "tables";
  EXPECT_TRUE(is_link_to(ut / "morla-full-pinyin.vlx", st / "morla-full-pinyin.vlx"));
  // A directory the user has no version of is linked as a whole, unlike supplemental below.
  EXPECT_TRUE(is_link_to(ut / "double", st / "double"));
  EXPECT_TRUE(fs::is_directory(ut / "double" / ""));
  EXPECT_TRUE(is_link_to(ut / "supplemental" / "morla-english-it.mb", st / "supplemental" / "morla-english-it.mb"));
  // The English lexicon and its model are also reachable under bundled, linked to the same system
  // files.
  EXPECT_TRUE(is_link_to(ut / "bundled" / "morla-english-it.mb", st / "supplemental" / "morla-english-it.mb"));
  EXPECT_TRUE(is_link_to(ut / "bundled" / "morla-english-it.mrp", st / "supplemental" / "morla-english-it.mrp"));
  // supplemental must be a real directory with one link per file, so the user's own lexicons can
  // be linked beside the system's without writing into the system root.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(ut / "supplemental")));
  EXPECT_TRUE(is_link_to(user / "pinyin" / "models", system / "pinyin" / "models"));
  EXPECT_TRUE(is_link_to(user / "pinyin" / "cache", system / "pinyin" / "cache"));
  EXPECT_TRUE(is_link_to(user / "shape" / "cache", system / "shape" / "cache"));
  EXPECT_TRUE(is_link_to(user / "shape" / "tables" / "wubi86-js60.mb", system / "shape" / "tables" / "wubi86-js60.mb"));
  // This system root has no bundled directory for shape, and none is invented.
  EXPECT_FALSE(fs::exists(user / "shape" / "tables" / "bundled"));

  // velto.toml is a copy the user can edit.
  const fs::path config = user / "pinyin" / "velto.toml";
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(config)));
  EXPECT_EQ(read_text(config), "[input]\nmode = \"pinyin\"\n");
  // The source is read-only for everyone; the copy must give its owner read and write, and no
  // execute bit.
  EXPECT_EQ(fs::status(config).permissions() & fs::perms::owner_all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_text(user / "shape" / "velto.toml"), "[input]\nmode = \"wubi\"\n");
  for (const char* profile : {"pinyin", "shape"}) {
    struct stat st_buf {};
    ASSERT_EQ(::stat((user / profile / "user-data").c_str(), &st_buf), 0);
    EXPECT_TRUE(S_ISDIR(st_buf.st_mode));
    // The user's own data must be closed to group and others, so the mode is compared in full.
    EXPECT_EQ(st_buf.st_mode & 0777, 0700u) << profile;
  }
  // No temporary copy is left behind.
  for (const auto& entry : fs::directory_iterator(user / "pinyin"))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();

  // A second run creates nothing, and the user's edit stays.
  write_text(config, "[input]\nmode = \"wubi\"\n");
  // Taken after the edit, so any difference comes from the second run alone. tree records kinds
  // and link targets but no contents, hence the separate read of the config below.
  const std::set<std::string> before = tree(user);
  // True even though nothing was created: the result does not mean that something changed.
  EXPECT_TRUE(velto::ensureUserDataRoot());  // the system still has tables
  EXPECT_EQ(tree(user), before);
  EXPECT_EQ(read_text(config), "[input]\nmode = \"wubi\"\n");
}

// Starts from a user root with leftovers and own files. Stale links at names the system still has
// are renewed, while real files, and links at names the system does not have, stay as they are.
TEST_F(DataRoot, LinksFollowTheSystemWithoutTouchingTheUsersFiles) {
  const fs::path dir = scratch_dir("relink");
  const fs::path system = system_root(dir);
  const fs::path user = dir / "user";
  const fs::path ut = user / "pinyin" / "tables";
  set("VELTO_SYSTEM_DATA_ROOT", system.string());
  set("VELTO_DATA_ROOT", user.string());
  // Left by an earlier system root that is gone now.
  fs::create_directories(ut);
  // This link dangles, and the system has a file of the same name, so it must be pointed at the
  // new system root.
  fs::create_symlink(dir / "old-system" / "morla-full-pinyin.vlx", ut / "morla-full-pinyin.vlx");
  fs::create_symlink(dir / "old-system" / "retired.vlx", ut / "retired.vlx");
  // The user's own file at a name the system has too.
  write_text(ut / "double", "mine");
  // An older layout linked the whole supplemental directory.
  fs::create_symlink(system / "pinyin" / "tables" / "supplemental", ut / "supplemental");
  // The user's own supplemental lexicon.
  write_text(user / "pinyin" / "supplemental" / "mine.txt", "词");
  // The user's velto.toml is never overwritten.
  write_text(user / "pinyin" / "velto.toml", "# mine\n");
  // A profile without velto.toml in the system leaves none for the user.
  fs::remove(system / "shape" / "velto.toml");

  ASSERT_TRUE(velto::ensureUserDataRoot());
  EXPECT_TRUE(is_link_to(ut / "morla-full-pinyin.vlx", system / "pinyin" / "tables" / "morla-full-pinyin.vlx"));
  EXPECT_TRUE(is_link_to(ut / "retired.vlx", dir / "old-system" / "retired.vlx"));  // dangling, not visited
  EXPECT_EQ(read_text(ut / "double"), "mine");
  // symlink_status shows that the old link to the whole directory has been replaced by a real
  // directory.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(ut / "supplemental")));
  EXPECT_TRUE(is_link_to(ut / "supplemental" / "morla-english-it.mb",
                         system / "pinyin" / "tables" / "supplemental" / "morla-english-it.mb"));
  // The user's lexicon stays in pinyin/supplemental and is only linked into the tables directory.
  EXPECT_TRUE(is_link_to(ut / "supplemental" / "mine.txt", user / "pinyin" / "supplemental" / "mine.txt"));
  EXPECT_EQ(read_text(user / "pinyin" / "velto.toml"), "# mine\n");
  // exists on a symlink_status also notices a dangling link, so neither a copy nor a link may be
  // there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(user / "shape" / "velto.toml")));
}

TEST_F(DataRoot, NothingHappensWithoutASystemRootOrOnItself) {
  const fs::path dir = scratch_dir("no-system");
  const fs::path system = system_root(dir);
  set("VELTO_SYSTEM_DATA_ROOT", (dir / "missing").string());
  set("VELTO_DATA_ROOT", (dir / "user").string());
  EXPECT_FALSE(velto::ensureUserDataRoot());
  // The user root must not even be created when there is nothing to fill it from.
  EXPECT_FALSE(fs::exists(dir / "user"));

  // Here the user root is the system root spelled differently, "system/pinyin/..", so comparing
  // the two strings would not reveal it. Preparing it would put links and user data among the
  // system's files.
  const std::set<std::string> before = tree(system);
  set("VELTO_SYSTEM_DATA_ROOT", system.string());
  set("VELTO_DATA_ROOT", (system / "pinyin" / "..").string());
  EXPECT_FALSE(velto::ensureUserDataRoot());
  EXPECT_EQ(tree(system), before);
}

// A link holding the relative text "system/..." would be resolved from the link's own directory
// and lead nowhere, so the stored target has to be the full path.
TEST_F(DataRoot, ARelativeSystemRootIsLinkedByWhereItIs) {
  const fs::path dir = scratch_dir("relative-system");
  const fs::path system = system_root(dir);
  const fs::path user = dir / "user";
  const fs::path was = fs::current_path();
  fs::current_path(dir);
  set("VELTO_SYSTEM_DATA_ROOT", "system");
  set("VELTO_DATA_ROOT", user.string());
  const bool prepared = velto::ensureUserDataRoot();
  // The working directory belongs to the whole process. It is restored before the ASSERT, which
  // would leave the test early on failure and affect later tests.
  fs::current_path(was);

  ASSERT_TRUE(prepared);
  // Read from elsewhere, through the links themselves.
  EXPECT_EQ(read_text(user / "pinyin" / "tables" / "supplemental" / "morla-english-it.mb"), "english");
  EXPECT_EQ(read_text(user / "shape" / "tables" / "wubi86-js60.mb"), "shape table");
  EXPECT_TRUE(is_link_to(user / "shape" / "tables" / "wubi86-js60.mb", system / "shape" / "tables" / "wubi86-js60.mb"));
}

TEST_F(DataRoot, AFileWhereADirectoryBelongsOnlySkipsThatProfile) {
  const fs::path dir = scratch_dir("blocked");
  const fs::path system = system_root(dir);
  const fs::path user = dir / "user";
  set("VELTO_SYSTEM_DATA_ROOT", system.string());
  set("VELTO_DATA_ROOT", user.string());
  write_text(user / "pinyin", "not a directory");

  // One usable profile is enough for success: pinyin is blocked by the file, shape is still
  // prepared.
  EXPECT_TRUE(velto::ensureUserDataRoot());
  EXPECT_EQ(read_text(user / "pinyin"), "not a directory");
  EXPECT_TRUE(is_link_to(user / "shape" / "tables" / "wubi86-js60.mb", system / "shape" / "tables" / "wubi86-js60.mb"));
  EXPECT_TRUE(fs::is_directory(user / "shape" / "user-data"));
}

#endif

// A true result means that a link was made; false covers a missing target, a blocked parent and a
// link that already works. The last argument is true for a directory target.
TEST_F(DataRoot, ReadOnlyLinks) {
  const fs::path dir = scratch_dir("links");
  write_text(dir / "target.mb", "t");
  write_text(dir / "other.mb", "o");
  EXPECT_FALSE(velto::ensureReadOnlyLink(dir / "missing.mb", dir / "a" / "missing.mb", false));
  // The target is checked before any parent directory is created, so a missing one leaves no
  // trace.
  EXPECT_FALSE(fs::exists(dir / "a"));
  // Missing parents, here a and a/b, are created along the way.
  EXPECT_TRUE(velto::ensureReadOnlyLink(dir / "target.mb", dir / "a" / "b" / "link.mb", false));
  EXPECT_TRUE(is_link_to(dir / "a" / "b" / "link.mb", dir / "target.mb"));
  // A working link stays, even one pointing elsewhere.
  EXPECT_FALSE(velto::ensureReadOnlyLink(dir / "other.mb", dir / "a" / "b" / "link.mb", false));
  EXPECT_TRUE(is_link_to(dir / "a" / "b" / "link.mb", dir / "target.mb"));
  // A parent that is a file blocks the link.
  EXPECT_FALSE(velto::ensureReadOnlyLink(dir / "target.mb", dir / "target.mb" / "x", false));
  // A directory link.
  EXPECT_TRUE(velto::ensureReadOnlyLink(dir / "a", dir / "dir-link", true));
  EXPECT_TRUE(fs::is_directory(dir / "dir-link"));
}

TEST_F(DataRoot, TheReloadStamp) {
  const fs::path root = scratch_dir("stamp");
  const auto missing = velto::desktopDataStamp(root.string());
  // A missing signal file gives the smallest time value instead of an error, so callers can
  // compare stamps without a special case.
  EXPECT_EQ(missing, fs::file_time_type::min());
  // What a writer does after a durable change: truncate, one newline.
  write_text(root / velto::kDesktopSignalFile, "\n");
  const auto written = velto::desktopDataStamp(root.string());
  EXPECT_NE(written, missing);
  // Reading the stamp must not change it; only a write should look like news.
  EXPECT_EQ(velto::desktopDataStamp(root.string()), written);
  fs::remove(root / velto::kDesktopSignalFile);
  EXPECT_EQ(velto::desktopDataStamp(root.string()), fs::file_time_type::min());
}

// The shape profile as the package installs it: its table in tables/bundled/
// with a relative link beside it, and its velto.toml. The user's profile
// reaches the installed table through the links alone, and a session on it
// types Wubi 86 with the configured table.
TEST_F(DataRoot, TheInstalledShapeProfileIsReachedThroughLinks) {
  // Unlike system_root, this layout has a real shape table, so the prepared profile can be opened
  // and typed on.
  const fs::path dir = scratch_dir("installed-shape");
  const fs::path system = dir / "system";
  const fs::path user = dir / "user";
  fs::create_directories(system / "pinyin" / "tables");
  fs::create_symlink(VELTO_DEFAULT_PINYIN_VLX, system / "pinyin" / "tables" / "morla-full-pinyin.vlx");
  vl_base::testing::lay_out_default_shape_profile(system / "shape");
  set("VELTO_SYSTEM_DATA_ROOT", system.string());
  set("VELTO_DATA_ROOT", user.string());

  ASSERT_TRUE(velto::ensureUserDataRoot());
  const fs::path st = system / "shape" / "tables";
  const fs::path ut = user / "shape" / "tables";
  EXPECT_TRUE(is_link_to(ut / "bundled", st / "bundled"));
  EXPECT_TRUE(is_link_to(ut / "wubi86-js60.mb", st / "wubi86-js60.mb"));
  // equivalent follows the whole chain of links and compares the file reached, where is_link_to
  // above checks only the first step.
  EXPECT_TRUE(fs::equivalent(ut / "wubi86-js60.mb", VELTO_DEFAULT_SHAPE_TABLE));
  EXPECT_TRUE(fs::equivalent(ut / "bundled" / "wubi86-js60.mb", VELTO_DEFAULT_SHAPE_TABLE));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(user / "shape" / "velto.toml")));
  EXPECT_EQ(read_text(user / "shape" / "velto.toml"), read_text(system / "shape" / "velto.toml"));

  velto::Session session;
  // The empty scheme passes no table name, which leaves the choice to the profile's velto.toml.
  // The pinyin root goes in separately as the last argument.
  ASSERT_TRUE(session.open((user / "shape").string(), "", VELTO_MOBILE_OPEN_DESKTOP_LOOKUP | VELTO_MOBILE_OPEN_FORCE_SHAPE,
                           (user / "pinyin").string()))
      << velto::Session::lastError();
  velto::Snapshot s;
  for (char c : std::string("wqvb")) {
    ASSERT_TRUE(session.transact(
        [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
          // The cast through unsigned char keeps the character code from being sign-extended where
          // char is signed.
          return velto_mobile_key_down(session.handle, VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c), 0, data,
                                       capacity, length);
        },
        s));
  }
  ASSERT_FALSE(s.candidates.empty());
  // The four keys "wqvb" are one full code, and its first candidate must be this word.
  EXPECT_EQ(s.candidates.front(), "你好");
}

// The default data with the caches built where it was deployed: a new
// user's first shape session (and the pinyin one beside it) reads them
// through the links and writes none of its own.
TEST_F(DataRoot, AFirstStartReadsTheDeployedCachesThroughLinks) {
  const fs::path dir = scratch_dir("deployed-caches");
  const fs::path system = dir / "system";
  const fs::path user = dir / "user";
  const fs::path tables = system / "pinyin" / "tables";
  fs::create_directories(tables);
  fs::create_directories(system / "pinyin" / "models");
  fs::create_symlink(VELTO_DEFAULT_PINYIN_VLX, tables / "morla-full-pinyin.vlx");
  fs::create_symlink(sidecar_of(VELTO_DEFAULT_PINYIN_VLX), tables / "morla-full-pinyin.aux-v1");
  // The grammar file is optional in a build; the test runs without it.
  if (fs::exists(VELTO_DEFAULT_GRAMMAR)) {
    fs::create_symlink(VELTO_DEFAULT_GRAMMAR, system / "pinyin" / "models" / "morla-grammar-v1.tsv");
  }
  fs::create_directory_symlink(VELTO_DEFAULT_PINYIN_CACHES, system / "pinyin" / "cache");
  // Has to come before the cache link below, since a link can only be made in a directory that
  // exists.
  vl_base::testing::lay_out_default_shape_profile(system / "shape");
  fs::create_directory_symlink(VELTO_DEFAULT_SHAPE_CACHES, system / "shape" / "cache");
  set("VELTO_SYSTEM_DATA_ROOT", system.string());
  set("VELTO_DATA_ROOT", user.string());

  ASSERT_TRUE(velto::ensureUserDataRoot());
  velto::Session session;
  ASSERT_TRUE(session.open((user / "shape").string(), "", VELTO_MOBILE_OPEN_DESKTOP_LOOKUP | VELTO_MOBILE_OPEN_FORCE_SHAPE,
                           (user / "pinyin").string()))
      << velto::Session::lastError();
  velto::Snapshot s;
  // Eight keys make two codes of four: "wqvb" for 你好 and "trwu" for 我们. The joined first candidate
  // expected below therefore needs sentence composition, not a single table lookup.
  for (char c : std::string("wqvbtrwu")) {
    ASSERT_TRUE(session.transact(
        [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
          return velto_mobile_key_down(session.handle, VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c), 0, data,
                                       capacity, length);
        },
        s));
  }
  ASSERT_FALSE(s.candidates.empty());
  EXPECT_EQ(s.candidates.front(), "你好我们");
  for (const char* profile : {"pinyin", "shape"}) {
    std::vector<std::string> written;
    std::error_code ec;
    // If user-data/cache does not exist, the constructor sets ec and the loop never runs, which
    // counts as nothing written. Passing ec to increment keeps a later error from throwing.
    for (fs::recursive_directory_iterator it(user / profile / "user-data" / "cache", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->is_regular_file()) written.push_back(it->path().string());
    }
    // Compared with an empty list instead of testing empty(), so a failure prints the paths that
    // were written.
    EXPECT_EQ(written, std::vector<std::string>{}) << profile;
  }
}

}  // namespace
