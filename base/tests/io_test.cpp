#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "velto/base/io.hpp"
#include "velto/base/testing/scratch.hpp"

using namespace vl_base;
using vl_base::testing::scratch_dir;
namespace fs = std::filesystem;

TEST(AtomicWrite, CreatesReplacesAndLeavesNoTemporary) {
  auto dir = scratch_dir("velto-base", "atomic");
  auto target = dir / "velto.toml";
  ASSERT_TRUE(write_file_atomic(target, "one").has_value());
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(write_file_atomic(target, "two\n").has_value());
  auto text = read_file(target, 1024);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "two\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "an existing file keeps its mode";
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, StaleTemporariesOfOneTargetAreRemoved) {
  auto dir = scratch_dir("velto-base", "stale");
  for (const char* name : {".table.mb.tmp-1-0", ".table.mb.tmp-77-3", ".split.tsv.tmp-1-0", "table.mb", ".table.mb"}) {
    std::ofstream(dir / name) << "x";
  }
  EXPECT_EQ(remove_stale_temporaries(dir / "table.mb"), 2u);
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".split.tsv.tmp-1-0", ".table.mb", "table.mb"}));
  EXPECT_EQ(remove_stale_temporaries(dir / "missing" / "x"), 0u);
}

TEST(AtomicWrite, StaleTemporariesOfEveryFileOfADirectoryAreRemoved) {
  auto dir = scratch_dir("velto-base", "stale-all");
  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {".table.mb.tmp-1-0", true},          {".grammar-compact-v1.bin.tmp-4711-12", true},
      {".a.tmp-2-3", true},                 {".x.vlx.tmp-9-0", true},
      {"table.mb", false},                  {".table.mb", false},
      {".tmp-1-2", false},                  {"table.mb.tmp-1-2", false},
      {".table.mb.tmp-1", false},           {".table.mb.tmp--2", false},
      {".table.mb.tmp-1-2x", false},        {".table.mb.tmp-a-2", false},
      {"current.tmp-4711", false},          {".table.mb.next", false},
      // What SQLite leaves beside a database made under a temporary name
      // by a process killed before it closed it.
      {".1f2e.db.tmp-7-0-wal", true},       {".1f2e.db.tmp-7-0-shm", true},
      {".1f2e.db.tmp-7-0-journal", true},   {".1f2e.db.tmp-7-0-walx", false},
      {"1f2e.db-wal", false},               {".1f2e.db-shm", false},
  };
  for (const Case& c : cases) std::ofstream(dir / c.name) << "x";
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / ".inner.tmp-1-0") << "x";
  std::size_t temporaries = 0;
  for (const Case& c : cases) temporaries += c.temporary ? 1 : 0;
  EXPECT_EQ(remove_stale_temporaries_in(dir), temporaries);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.temporary) << c.name;
  EXPECT_TRUE(fs::exists(dir / "sub" / ".inner.tmp-1-0")) << "one directory, not its tree";
  EXPECT_EQ(remove_stale_temporaries_in(dir / "missing"), 0u);
}

// A file made by other means under a temporary name is named only when no
// file has the name yet: the first of two publishers wins, and the second
// leaves the winner's bytes and no temporary behind.
TEST(AtomicWrite, ANewFileIsPublishedOnlyWhereNoneIs) {
  auto dir = scratch_dir("velto-base", "publish");
  const fs::path target = dir / "store.db";
  const auto made = [&](const char* bytes) {
    auto temp = create_temporary_sibling(target, 0600);
    EXPECT_TRUE(temp.has_value());
    if (!temp) return fs::path();
    EXPECT_TRUE(temp->filename().string().starts_with(".store.db.tmp-")) << *temp;
    struct stat st {};
    EXPECT_EQ(::stat(temp->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    std::ofstream(*temp, std::ios::binary) << bytes;
    return *temp;
  };
  const fs::path first = made("first");
  const fs::path second = made("second");
  ASSERT_NE(first, second);
  const auto won = publish_new_file(first, target);
  const auto lost = publish_new_file(second, target);
  ASSERT_TRUE(won.has_value()) << won.error().message();
  ASSERT_TRUE(lost.has_value()) << lost.error().message();
  EXPECT_TRUE(*won);
  EXPECT_FALSE(*lost);
  EXPECT_EQ(read_file(target, 64).value_or(""), "first");
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"store.db"});

  const auto missing = publish_new_file(dir / ".gone.tmp-1-1", dir / "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().op, IoOp::Rename);
  EXPECT_EQ(missing.error().error_number, ENOENT);
}

TEST(AtomicWrite, MissingDirectoryFailsWithoutCreatingAnything) {
  auto dir = scratch_dir("velto-base", "missing");
  auto result = write_file_atomic(dir / "no" / "file", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().op, IoOp::Open);
  EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST(ReadFile, RefusesFilesOverTheLimit) {
  auto dir = scratch_dir("velto-base", "read");
  auto path = dir / "f";
  ASSERT_TRUE(write_file_atomic(path, std::string(100, 'a')).has_value());
  EXPECT_TRUE(read_file(path, 100).has_value());
  auto big = read_file(path, 99);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().op, IoOp::TooLarge);
  EXPECT_FALSE(read_file(dir / "absent", 10).has_value());
}

// Files whose stated size is not their length (0 for this one) are read to
// their end, byte for byte, and still within the limit.
TEST(ReadFile, ReadsPastTheStatedSizeWithinTheLimit) {
  const fs::path path = "/proc/self/mountinfo";
  ASSERT_EQ(fs::file_size(path), 0u);
  std::ifstream stream(path, std::ios::binary);
  const std::string by_stream((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  ASSERT_GT(by_stream.size(), 2u);
  auto whole = read_file(path, 1 << 20);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole, by_stream);
  auto exact = read_file(path, by_stream.size());
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(*exact, by_stream);
  for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{by_stream.size() - 1}}) {
    auto cut = read_file(path, limit);
    ASSERT_FALSE(cut.has_value()) << limit;
    EXPECT_EQ(cut.error().op, IoOp::TooLarge) << limit;
  }
}

TEST(MappedFile, MapsContentAndEmptyFiles) {
  auto dir = scratch_dir("velto-base", "map");
  ASSERT_TRUE(write_file_atomic(dir / "a", "hello").has_value());
  ASSERT_TRUE(write_file_atomic(dir / "empty", "").has_value());
  // Several pages, so that mapping them all at once is shown to map them right.
  std::string pages(3 * 4096 + 17, '\0');
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = static_cast<char>('a' + i * 7 % 26);
  ASSERT_TRUE(write_file_atomic(dir / "pages", pages).has_value());
  for (const auto reading : {MappedFile::Reading::AsNeeded, MappedFile::Reading::Copied}) {
    const int mode = static_cast<int>(reading);
    auto a = MappedFile::open(dir / "a", reading);
    ASSERT_TRUE(a.has_value()) << mode;
    EXPECT_EQ(a->view(), "hello") << mode;
    MappedFile moved = std::move(*a);
    EXPECT_EQ(moved.view(), "hello") << mode;
    auto several = MappedFile::open(dir / "pages", reading);
    ASSERT_TRUE(several.has_value()) << mode;
    EXPECT_EQ(several->view(), pages) << mode;
    auto empty = MappedFile::open(dir / "empty", reading);
    ASSERT_TRUE(empty.has_value()) << mode;
    EXPECT_EQ(empty->size(), 0u) << mode;
    EXPECT_FALSE(MappedFile::open(dir, reading).has_value()) << "a directory is not mappable";
    EXPECT_FALSE(MappedFile::open(dir / "missing", reading).has_value()) << mode;
  }
}

// A copy from 256 KiB up lies in whole, aligned large pages (a partly used
// last one would be faulted in 4 KiB at a time), and all of it, the unused
// end too, is given back when the copy goes.
TEST(MappedFile, ALargeCopyIsHeldInWholeLargePagesAndGivenBackWhole) {
  // MADV_COLLAPSE, absent from older C library headers.
  constexpr int kCollapse = 25;
  constexpr std::size_t kLarge = 2u << 20;
  constexpr std::size_t kFrom = 256u << 10;
  const long page = ::sysconf(_SC_PAGESIZE);
  // Whether every page of [start, start + length) is mapped.
  auto mapped = [page](std::uintptr_t start, std::size_t length) {
    std::vector<unsigned char> residency(length / static_cast<std::size_t>(page) + 1);
    return ::mincore(reinterpret_cast<void*>(start), length, residency.data()) == 0;
  };
  auto dir = scratch_dir("velto-base", "large");
  for (const std::size_t size : {kFrom - 1, kFrom, kLarge - 1, kLarge, kLarge + 4099, 5 * kLarge + 17}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i * 13 % 26);
    ASSERT_TRUE(write_file_atomic(dir / "cache", bytes).has_value());
    auto from_file = MappedFile::open(dir / "cache", MappedFile::Reading::Copied);
    ASSERT_TRUE(from_file.has_value()) << size;
    auto from_memory = MappedFile::copy_of(bytes);
    ASSERT_TRUE(from_memory.has_value()) << size;
    for (auto* copy : {&*from_file, &*from_memory}) {
      EXPECT_EQ(copy->view(), bytes) << size;
      const auto start = reinterpret_cast<std::uintptr_t>(copy->bytes().data());
      const std::size_t held = size < kFrom ? size : (size + kLarge - 1) / kLarge * kLarge;
      if (size >= kFrom) {
        EXPECT_EQ(start % kLarge, 0u) << size;
      }
      EXPECT_TRUE(mapped(start, held)) << size;
      // The pages of the last large page past the copy's end hold nothing
      // and are not kept resident.
      const std::size_t used = (size + page - 1) / page * page;
      if (held > used) {
        std::vector<unsigned char> residency((held - used) / static_cast<std::size_t>(page));
        ASSERT_EQ(::mincore(reinterpret_cast<void*>(start + used), held - used, residency.data()), 0);
        EXPECT_EQ(std::count_if(residency.begin(), residency.end(), [](unsigned char r) { return (r & 1) != 0; }), 0)
            << size << ": pages past the copy's end left resident";
        // What the kernel's background merging into large pages does, asked
        // for at once (refused by kernels before 6.1): it must not bring the
        // handed-back pages back.
        static_cast<void>(::madvise(reinterpret_cast<void*>(start), held, kCollapse));
        ASSERT_EQ(::mincore(reinterpret_cast<void*>(start + used), held - used, residency.data()), 0);
        EXPECT_EQ(std::count_if(residency.begin(), residency.end(), [](unsigned char r) { return (r & 1) != 0; }), 0)
            << size << ": pages past the copy's end resident again after merging";
      }
      MappedFile moved = std::move(*copy);
      EXPECT_EQ(moved.view(), bytes) << size;
      moved = MappedFile();
      const std::uintptr_t last = (start + held - 1) / static_cast<std::uintptr_t>(page) * page;
      EXPECT_FALSE(mapped(start, 1)) << size << ": the copy left mapped";
      EXPECT_FALSE(mapped(last, 1)) << size << ": the end of the copy left mapped";
    }
  }
}

// What an outside tool does to a file after it was opened Copied
// (truncating it, overwriting it in place) does not reach the bytes read:
// with a mapping of the file's own pages, a read past a truncated end
// would kill the process.
TEST(MappedFile, ACopyKeepsItsBytesWhateverHappensToTheFile) {
  auto dir = scratch_dir("velto-base", "copied");
  std::string pages(5 * 4096 + 3, '\0');
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = static_cast<char>('a' + i * 11 % 26);
  const auto path = dir / "cache";
  for (const char* change : {"truncated", "shortened", "overwritten", "removed"}) {
    ASSERT_TRUE(write_file_atomic(path, pages).has_value());
    auto copy = MappedFile::open(path, MappedFile::Reading::Copied);
    ASSERT_TRUE(copy.has_value()) << change;
    const std::string_view how(change);
    if (how == "removed") {
      fs::remove(path);
    } else if (how == "overwritten") {
      std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << std::string(pages.size(), 'X');
    } else {
      fs::resize_file(path, how == "truncated" ? 0 : 4096);
    }
    EXPECT_EQ(copy->view(), pages) << change;
  }
}

TEST(MappedFile, CopyOfHoldsBytesMadeInMemory) {
  const std::string made(2 * 4096 + 5, 'q');
  auto held = MappedFile::copy_of(made);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->view(), made);
  auto empty = MappedFile::copy_of("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 0u);
}

TEST(ReadFile, RefusesFifosAndDirectoriesWithoutBlocking) {
  auto dir = scratch_dir("velto-base", "fifo");
  auto fifo = dir / "velto.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = read_file(fifo, 1024);  // would block forever on a plain open
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().op, IoOp::Open);
  EXPECT_FALSE(MappedFile::open(fifo).has_value());
  EXPECT_FALSE(read_file(dir, 1024).has_value());
}
