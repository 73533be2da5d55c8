// What direct auxiliary and toned double-pinyin typing produces, pinned:
// natural double pinyin with the built-in Wubi letters typed in line, the
// built-in toned zrlong layout and the toned custom default, each typed key
// by key through the C interface on the default data (index and grammar),
// every action record and the final snapshot folded into one SHA-256 per
// layout. The decoder keeps partial results between keys; work that makes
// it faster must leave every byte of every record as it was. The raw
// records are written to records-<layout>.bin in the test's scratch
// directory, so that two builds can be compared with cmp.
//
// The inputs are hand-written compositions of each layout and the typed
// sentences of the pinyin identity test cut to 14 keys, read as double
// pinyin: any letter pair is a key pair, so they reach every branch of the
// decoder, shape letters and lone last keys included. Nothing is learned
// (no record depends on the wall clock). When the data or the behaviour
// changes on purpose, record the new digests in a commit of their own that
// says why.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "action_record_fixture.hpp"
#include "c_session_fixture.hpp"
#include "session_exports_fixture.hpp"
#include "typing_recorder.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
using c_session_fixture::last_error;
using session_exports::open_session;
using typing_recorder::Recorder;
using typing_recorder::type_lines;

struct Layout {
  std::string_view name;
  std::string_view table;
  // Extra configuration after the fixed [pinyin] section.
  std::string_view config;
  // Compositions written for the layout.
  std::vector<std::string> own_lines;
  // The digest of the script on the default data.
  std::string_view digest;
};

const std::vector<Layout>& layouts() {
  static const std::vector<Layout> all = {
      {"natural-wubi", "morla-double-natural.vlx",
       "[pinyin.auxiliary]\nenabled = true\ntable = \"wubi_first_two\"\nmode = \"direct\"\n",
       {"niwqhk", "jntmgd", "vsgolg", "dmyyjy", "xtxinu", "gswcyr", "wotrmf", "nihk", "vsgo", "womf", "jntmgdtmgd",
        "niwqhkvsgolg", "wotrmfdmyyjy", "uivfjqxi", "nihkwovsgo", "n", "ni", "niw", "niwq", "v;", "qq"},
       "2bf0c5ca93b0f2bc53d9785f8efe549bf0d71ec3aeee24b10617b519163d44c4"},
      {"zrlong", "morla-double-zrlong.vlx", "",
       {"nghx", "nghxvsgo", "ng", "n", "nghxwomf", "mlmumm", "nbnt", "vkgl", "nghxvkgl", "wm"},
       "8836455aaaa7daf4488ce7aa62a8a3cf5d2da209a8b628e262947c667dc6722e"},
      {"custom-toned", "morla-double-custom.vlx", "",
       {"nghx", "vkgl", "nghxvkgl", "mlmummmi", "ngnbnt", "n", "ng", "nghxv"},
       "652aa413c8177d3ffdc2df2ce9150e1f59e6e694572baecd7e86fc35f05ed216"},
  };
  return all;
}

std::string custom_toned_schema() {
  std::string text(1 << 16, '\0');
  std::uint64_t len = 0;
  if (velto_mobile_custom_pinyin_toned_default(reinterpret_cast<std::uint8_t*>(text.data()), text.size(), &len) != 0) {
    return {};
  }
  text.resize(len);
  return text;
}

// A profile with the default index and grammar that learns nothing.
fs::path profile(const Layout& layout) {
  const fs::path root = c_session_fixture::default_pinyin_profile("direct-typing-identity-" + std::string(layout.name),
                                                                  true);
  runtime_fixture::write_text(root / "velto.toml",
                              std::string("[input]\nmode = \"pinyin\"\n[pinyin]\ngrammar_enabled = true\n"
                                          "neural_rerank_enabled = false\nlatest_lexicon_enabled = false\n"
                                          "emoji_candidates_enabled = false\npersistent_frequency = false\n"
                                          "auto_learn = \"disabled\"\n") +
                                  std::string(layout.config));
  if (layout.name == "custom-toned") {
    runtime_fixture::write_text(root / "tables" / "morla-double-custom.schema.yaml", custom_toned_schema());
  }
  return root;
}

// The layout's own compositions, then every other typed sentence cut to
// 14 keys.
std::vector<std::string> typed_lines(const Layout& layout) {
  std::vector<std::string> lines = layout.own_lines;
  std::ifstream in(fs::path(VELTO_SOURCE_DIR) / "mobile-core/tests/data/typed_sentences.txt");
  std::size_t i = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || i++ % 2 != 0) continue;
    lines.push_back(line.substr(0, 14));
  }
  return lines;
}

// A personal word, so that the decoder's own-word arcs are typed too.
void add_personal_word(std::uint64_t handle) {
  const std::string code = "nihao";
  const std::string word = "尼豪";
  EXPECT_EQ(velto_mobile_add_user_entry(handle, code.data(), code.size(), word.data(), word.size()), VELTO_MOBILE_OK)
      << last_error();
}

TEST(DirectTypingIdentity, EveryRecordOfEachLayoutIsAsRecorded) {
  if (!fs::exists(VELTO_DEFAULT_GRAMMAR)) GTEST_SKIP() << "the default grammar was not built";
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(std::string(layout.name));
    const fs::path root = profile(layout);
    const std::uint64_t handle = open_session(root, VELTO_MOBILE_OPEN_FORCE_PINYIN, layout.table);
    ASSERT_NE(handle, 0u);
    add_personal_word(handle);
    const std::vector<std::string> lines = typed_lines(layout);
    const fs::path transcript = root.parent_path() / ("records-" + std::string(layout.name) + ".bin");
    Recorder recorder(handle, transcript);
    type_lines(recorder, lines, 'q');
    for (char c : lines.front()) recorder.key(VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c));
    recorder.snapshot();
    EXPECT_EQ(recorder.failures(), 0u);
    EXPECT_GE(recorder.keys(), 1000u);
    EXPECT_EQ(recorder.finish(), layout.digest)
        << layout.name << " typing answers differently; the records are in " << transcript.string();
    EXPECT_EQ(velto_mobile_session_close(handle), VELTO_MOBILE_OK);
  }
}

// What a key shows, as far as the decoder decides it.
struct Shown {
  std::string preedit;
  std::uint32_t total = 0;
  std::vector<std::pair<std::uint8_t, std::string>> candidates;
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* out) {
  *out << "\"" << s.preedit << "\" total " << s.total << ":";
  for (const auto& c : s.candidates) *out << " " << c.second;
}

Shown shown(const action_record::Record& r) {
  EXPECT_EQ(r.status, 0) << last_error();
  return {r.preedit, r.total, r.candidates};
}

Shown type_fresh(std::uint64_t handle, std::string_view keys) {
  action_record::Record last;
  for (char c : keys) last = action_record::character(handle, static_cast<unsigned char>(c));
  return shown(last);
}

// Backspaces, a slip taken back and a new first key leave nothing of the
// earlier inputs behind: each composition shows what a fresh session
// typing it straight shows.
TEST(DirectTypingIdentity, EditedInputsShowWhatAFreshSessionShows) {
  const struct {
    std::string_view keys;
    // Typed before `keys` is reached by the edit.
    std::string_view detour;
    std::size_t backspaces;
  } edits[] = {
      {"niwqhk", "niwqhkvsgo", 4},    // four keys taken back
      {"niwqhk", "niwqhq", 1},        // a wrong last key
      {"jntmgd", "jntmg", 0},         // the key typed at last
      {"vsgolg", "nsgolgx", 7},       // everything taken back, then retyped
      {"nghxvkgl", "nghxvkglnghx", 4},
      {"nghx", "nghxq", 1},
      {"vkgl", "ng", 2},
  };
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(std::string(layout.name));
    const fs::path root = profile(layout);
    const std::uint64_t edited = open_session(root, VELTO_MOBILE_OPEN_FORCE_PINYIN, layout.table);
    ASSERT_NE(edited, 0u);
    std::size_t with_words = 0;
    for (const auto& e : edits) {
      SCOPED_TRACE(std::string(e.keys));
      action_record::Record last;
      for (char c : e.detour) last = action_record::character(edited, static_cast<unsigned char>(c));
      for (std::size_t i = 0; i < e.backspaces; ++i) last = action_record::key(edited, VELTO_MOBILE_KEY_BACKSPACE);
      // Retype whatever the backspaces left short of the composition.
      const std::size_t kept = e.detour.size() - e.backspaces;
      ASSERT_EQ(e.detour.substr(0, kept), e.keys.substr(0, kept));
      for (char c : e.keys.substr(kept)) last = action_record::character(edited, static_cast<unsigned char>(c));
      const Shown after_edit = shown(last);
      EXPECT_EQ(action_record::key(edited, VELTO_MOBILE_KEY_ESCAPE).status, 0);

      const std::uint64_t fresh = open_session(root, VELTO_MOBILE_OPEN_FORCE_PINYIN, layout.table);
      ASSERT_NE(fresh, 0u);
      EXPECT_EQ(after_edit, type_fresh(fresh, e.keys));
      if (!after_edit.candidates.empty()) ++with_words;
      EXPECT_EQ(velto_mobile_session_close(fresh), VELTO_MOBILE_OK);
    }
    EXPECT_GE(with_words, 3u) << "the compositions show words";
    EXPECT_EQ(velto_mobile_session_close(edited), VELTO_MOBILE_OK);
  }
}

}  // namespace
