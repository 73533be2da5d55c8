/*
 * Drives a Composition key by key, as an input method would, and checks what each key does to the
 * typed code, the candidates and the commits. Most tests build one from a small table and a config
 * adjusted by a lambda, then feed it through push_code or the fixture's type, whose results carry
 * a status and any committed text. A commit empties the composition, while a key that is merely
 * accepted leaves its code there for the next one, so later steps in a test depend on the keys
 * before them. With an auxiliary trigger the raw input is kept and split again into query and
 * codes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "composition_fixture.hpp"

using namespace composition_fixture;
using vl_engine::composition::AuxiliaryInput;
using vl_engine::composition::CompositionError;
using vl_engine::composition::InputCodeResult;

namespace {

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";

// The text committed by the last key, or "-" when nothing was committed.
std::string committed(const std::vector<InputCodeResult>& results) {
  // Only the last key counts. A commit made by an earlier key of the same string is not reported
  // here: date with d committed at once still gives "-".
  if (results.empty() || results.back().status != InputCodeStatus::Committed) return "-";
  return results.back().committed->text;
}

// A double-pinyin session (natural layout) over a few full-pinyin rows, with
// an auxiliary-code table behind the trigger '/'.
Composition double_pinyin_with_trigger() {
  auto session = session_fixture::session(
      session_fixture::table(kLetters, {{"ni", "你", 9}, {"nihao", "你好", 9}, {"hao", "好", 9}}));
  session.set_query_code_adapter(session_fixture::adapter("morla-double-natural.vlx"));
  session.set_pinyin_auxiliary(std::make_shared<const session_fixture::AnyAuxiliary>(), U'/');
  return compose(std::move(session), pinyin_config());
}

}  // namespace

// The space candidate counts from 1, so it must lie between 1 and the page size, both included. A
// page size of 0 leaves no valid choice and is refused whatever the candidate is.
TEST(CompositionConstruction, SpaceCandidateMustBeOnThePage) {
  struct Case {
    std::size_t page_size;
    std::size_t space_candidate;
    bool ok;
  };
  for (const Case c : {Case{5, 0, false}, Case{5, 6, false}, Case{0, 1, false}, Case{0, 0, false},
                       Case{5, 1, true}, Case{5, 5, true}, Case{1, 1, true}}) {
    auto built = Composition::with_runtime_config(session_fixture::session(session_fixture::table("a", {})),
                                                  shape_config([&](auto& r) {
                                                    r.page_size = c.page_size;
                                                    r.space_candidate = c.space_candidate;
                                                  }));
    EXPECT_EQ(built.has_value(), c.ok) << c.page_size << " " << c.space_candidate;
    if (!built) {
      // The error carries both offending values as they were given, and its message is built from
      // them.
      EXPECT_EQ(built.error(), (CompositionError{CompositionError::Kind::InvalidSpaceCandidate, c.space_candidate,
                                                 c.page_size}));
    }
  }
  // Only the candidate is changed here; the 5 in the message is the fixture's default page size.
  auto refused = Composition::with_runtime_config(session_fixture::session(session_fixture::table("a", {})),
                                                  shape_config([](auto& r) { r.space_candidate = 0; }));
  EXPECT_EQ(refused.error().message(), "space candidate 0 must be between 1 and page size 5");
}

// Construction copies the runtime config into the session and its coiner, so a new setting has to
// be carried over there to have any effect. The pinyin flags are not set by the caller: they
// follow from the kind of config.
TEST(CompositionConstruction, WritesTheSessionSettings) {
  auto shape = compose("ab", {}, shape_config([](auto& r) {
                         r.frequency_promote_after = 0;
                         r.tolerant_codes = false;
                         r.phrase_frequency = true;
                         r.wildcard = U'*';
                         r.auto_phrase_save_after = 0;
                       }));
  // A threshold of 0 is raised to 1, the lowest value the session gets.
  EXPECT_EQ(shape.session().settings().frequency_promote_after, 1u);
  EXPECT_FALSE(shape.session().settings().tolerant_codes);
  EXPECT_TRUE(shape.session().settings().phrase_frequency);
  EXPECT_FALSE(shape.session().settings().pinyin_user_entries);
  EXPECT_FALSE(shape.session().coiner().pinyin_mode);
  EXPECT_EQ(shape.free_wildcard(), U'*');

  auto pinyin = compose("ab", {}, pinyin_config());
  EXPECT_TRUE(pinyin.is_pinyin());
  EXPECT_TRUE(pinyin.session().settings().pinyin_user_entries);
  EXPECT_TRUE(pinyin.session().coiner().pinyin_mode);
  EXPECT_FALSE(pinyin.free_wildcard());

  // A self-segmenting table never has the free wildcard.
  auto cut = compose("ab", {}, shape_config([](auto& r) { r.wildcard = U'*'; }),
                     "[velto-input-profile:kessa-ling-v1]");
  EXPECT_FALSE(cut.free_wildcard());
}

// project splits the raw input into the query, which goes to the table, and a list of auxiliary
// codes indexed by syllable. Two query letters make a syllable, so a trigger counts only when
// their number is even and not zero, and a segment holds at most two letters.
TEST(AuxiliaryInputProjection, TriggerOpensSegmentsOnlyAfterWholeSyllables) {
  struct Case {
    std::string raw;
    std::string query;
    std::vector<std::string> codes;
    bool in_segment;
    int letters;
  };
  // In niha/x four letters stand before the trigger, so x belongs to syllable two and the first
  // place is filled with an empty code. In ni/mmx the segment is full after mm, and x goes to the
  // query as nix.
  const std::vector<Case> cases = {
      {"ni/m", "ni", {"m"}, true, 1},
      {"ni/mm", "ni", {"mm"}, true, 2},
      {"ni/mmx", "nix", {"mm"}, false, 2},      // a third letter starts the next syllable
      {"n/", "n/", {}, false, 0},              // odd length: no trigger
      {"ni//m", "ni", {"m"}, true, 1},         // a second trigger keeps the segment open
      {"ni/m/h", "nih", {"m"}, false, 0},      // a trigger after a letter closes it
      {"ni'/x", "ni", {"x"}, true, 1},         // the apostrophe adds nothing
      {"niha/x", "niha", {"", "x"}, true, 1},  // the code belongs to the second syllable
      {"ni/'h", "nih", {}, false, 0},          // an apostrophe closes an empty segment
      {"", "", {}, false, 0},
  };
  for (const Case& c : cases) {
    auto [aux, query] = AuxiliaryInput::project(c.raw, U'/');
    EXPECT_EQ(query, c.query) << c.raw;
    EXPECT_EQ(aux.codes, c.codes) << c.raw;
    EXPECT_EQ(aux.in_segment, c.in_segment) << c.raw;
    // The letter count has a meaning only while a segment is open, so the values listed for closed
    // ones are not compared.
    if (aux.in_segment) {
      EXPECT_EQ(aux.letters, c.letters) << c.raw;
    }
    EXPECT_EQ(aux.raw, c.raw);
    EXPECT_EQ(aux.query_lengths.size(), c.raw.size()) << c.raw;
  }
  // There is one entry per raw character: the query's length once that character is read. For ni/m
  // it grows to 1 and 2 with n and i, then stays at 2 because the trigger and m add nothing.
  EXPECT_EQ(AuxiliaryInput::project("ni/m", U'/').first.query_lengths, (std::vector<std::size_t>{1, 2, 2, 2}));
}

// code gives the projected query and current_input the raw keys, so the two differ as soon as the
// trigger is typed. A refused key changes neither, which is why i can follow the refused trigger
// and still complete ni.
TEST(CompositionAuxiliaryInput, DoublePinyinKeysBehindTheTrigger) {
  Composition c = double_pinyin_with_trigger();
  EXPECT_TRUE(c.push_code(U'n'));
  EXPECT_FALSE(c.push_code(U'/'));  // after one key the trigger is no key
  EXPECT_TRUE(c.push_code(U'i'));
  EXPECT_TRUE(c.push_code(U'/'));
  EXPECT_TRUE(c.push_code(U'm'));
  EXPECT_EQ(c.code(), "ni");
  ASSERT_TRUE(c.auxiliary());
  EXPECT_EQ(c.auxiliary()->codes, (std::vector<std::string>{"m"}));
  EXPECT_EQ(c.current_input(), "ni/m");
  EXPECT_EQ(c.full_code(), "ni");
  // The plan carries the auxiliary code of the first syllable.
  const auto plan = c.query_plan();
  ASSERT_TRUE(plan.auxiliary);
  EXPECT_EQ(plan.auxiliary->codes, (std::vector<std::string>{"m"}));

  EXPECT_TRUE(c.push_code(U'm'));
  EXPECT_FALSE(c.push_code(U'1'));  // inside the segment only letters and the apostrophe
  EXPECT_TRUE(c.push_code(U'h'));   // starts the next syllable
  EXPECT_EQ(c.code(), "nih");
  EXPECT_EQ(c.current_input(), "ni/mmh");

  // Backspace works on the raw input; the auxiliary input goes with it.
  for (std::string expected : {"ni/mm", "ni/m", "ni/", "ni", "n", ""}) {
    // The raw ni/mmh has six characters and takes six presses. Each one must reopen or shorten the
    // segment as if the removed key had never been typed.
    EXPECT_TRUE(c.backspace());
    EXPECT_EQ(c.current_input(), expected);
  }
  // With the raw input gone the auxiliary state is gone too, and a further backspace reports that
  // there was nothing to delete.
  EXPECT_FALSE(c.auxiliary());
  EXPECT_FALSE(c.backspace());
}

// An apostrophe is a syllable separator, so it is allowed only behind a complete pair of keys: not
// at the start, not after n alone, and not after another apostrophe.
TEST(CompositionAuxiliaryInput, ApostropheNeedsWholeSyllables) {
  Composition c = double_pinyin_with_trigger();
  EXPECT_FALSE(c.allows_code_char(U'\''));  // nothing typed
  ASSERT_TRUE(c.push_code(U'n'));
  EXPECT_FALSE(c.allows_code_char(U'\''));
  ASSERT_TRUE(c.push_code(U'i'));
  EXPECT_TRUE(c.push_code(U'\''));
  EXPECT_EQ(c.current_input(), "ni'");
  EXPECT_FALSE(c.push_code(U'\''));  // never two in a row
}

// A commit needs all conditions at once: auto-select on, a length within the limits, exactly one
// candidate and, when waiting, no longer code that starts with this one. Thus ac waits because of
// acd, but commits 主 when told not to wait.
TEST(CompositionAutoSelect, CommitsAUniqueCodeWhenNothingLongerWaits) {
  const std::vector<Row> rows = {{"aa", "工"}, {"ab", "了"}, {"ab", "以"}, {"ac", "主"}, {"acd", "主要"}};
  struct Case {
    std::string keys;
    bool wait;
    std::optional<std::size_t> maximum;
    std::string committed;
  };
  const std::vector<Case> cases = {
      {"aa", true, std::nullopt, "工"},
      {"ab", true, std::nullopt, "-"},   // two candidates
      {"ac", true, std::nullopt, "-"},   // acd is longer
      {"ac", false, std::nullopt, "主"},  // not waiting for it
      {"a", false, std::nullopt, "-"},   // below the minimum
      {"aa", false, 1, "-"},             // above the maximum
  };
  for (const Case& c : cases) {
    Composition comp = compose("abcd", rows, shape_config([&](auto& r) {
                                 r.auto_select.enabled = true;
                                 r.auto_select.minimum_code_length = 2;
                                 r.auto_select.maximum_code_length = c.maximum;
                                 r.auto_select.wait_for_longer_code = c.wait;
                               }));
    const auto results = type(comp, c.keys);
    EXPECT_EQ(committed(results), c.committed) << c.keys << " wait " << c.wait;
    // Text and state must agree: after a commit the code is cleared, and without one the keys are
    // still there.
    EXPECT_EQ(comp.is_empty(), c.committed != "-") << c.keys;
  }
  // Auto-select off: nothing is committed.
  Composition off = compose("abcd", rows);
  EXPECT_EQ(committed(type(off, "aa")), "-");
  EXPECT_EQ(off.code(), "aa");
}

// With waiting, date is complete, has the single candidate 日 and nothing longer follows, so it
// would commit like any unique code. It stays because it is also a quick date code and the user
// must be able to choose.
TEST(CompositionAutoSelect, QuickDateTimeCodesAreNeverCommitted) {
  const std::vector<Row> rows = {{"d", "的"}, {"date", "日"}};
  for (bool wait : {true, false}) {
    Composition c = compose("adet", rows, shape_config([&](auto& r) {
                              r.auto_select.enabled = true;
                              r.auto_select.minimum_code_length = 1;
                              r.auto_select.wait_for_longer_code = wait;
                              r.quick_datetime.date = {"今天"};
                            }));
    EXPECT_EQ(committed(type(c, "d")), wait ? "-" : "的");
    // When waiting, d is still pending here and would turn the next keys into ddate. Without
    // waiting the commit has already emptied the composition and cancel has nothing to do.
    c.cancel();
    const auto results = type(c, "date");
    EXPECT_EQ(committed(results), "-");
    EXPECT_EQ(c.code(), wait ? "date" : "ate");  // without waiting, d committed at once
  }
}

// Lead keys have their own switch and wait rule, independent of auto-select, which is off here. So
// a commits at once although ab exists, while b is not listed and stays pending.
TEST(CompositionAutoSelect, LeadKeysCommitByTheirOwnWaitRule) {
  const std::vector<Row> rows = {{"a", "工"}, {"ab", "式"}, {"b", "了"}, {"bc", "子"}};
  Composition c = compose("abc", rows, shape_config([](auto& r) {
                            r.lead_key_commit.enabled = true;
                            r.lead_key_commit.keys = "a";
                            r.lead_key_commit.wait_for_longer_code = false;
                          }));
  EXPECT_EQ(committed(type(c, "a")), "工");  // a lead key, not waiting for ab
  EXPECT_EQ(committed(type(c, "b")), "-");   // not a lead key, auto-select off
}

// The wildcard stands for one letter of a code, and a code holding it is never committed
// automatically. Here a* finds only 工, has the minimum length and does not wait, yet the key is
// just accepted.
TEST(CompositionFreeWildcard, NeverStartsACodeAndStopsAutoCommit) {
  const std::vector<Row> rows = {{"ab", "工"}, {"cb", "了"}};
  Composition c = compose("abc", rows, shape_config([](auto& r) {
                            r.wildcard = U'*';
                            r.auto_select.enabled = true;
                            r.auto_select.minimum_code_length = 2;
                            r.auto_select.wait_for_longer_code = false;
                          }));
  EXPECT_EQ(type(c, "*").back().status, InputCodeStatus::Rejected);
  EXPECT_TRUE(c.is_empty());
  const auto results = type(c, "a*");
  EXPECT_EQ(results.back().status, InputCodeStatus::Accepted);
  EXPECT_EQ(c.code(), "a*");
  EXPECT_EQ(texts(c.visible_candidates()), (std::vector<std::string>{"工"}));
  EXPECT_TRUE(c.code_is_viable());
  c.cancel();
  type(c, "c*");
  EXPECT_EQ(texts(c.visible_candidates()), (std::vector<std::string>{"了"}));
  // type continues the pending c*, so the code becomes c*c. The key is accepted all the same:
  // being viable is a separate question that does not block input.
  ASSERT_EQ(type(c, "c").back().status, InputCodeStatus::Accepted);  // c*c matches nothing
  EXPECT_FALSE(c.code_is_viable());
}

// A code is viable when it is empty, is a code in the table or begins a longer one. So cd passes
// as the start of cde, while abd runs past ab and fails.
TEST(CompositionViability, CodesThatLeadNowhereAreNotViable) {
  const std::vector<Row> rows = {{"ab", "工"}, {"cde", "了"}};
  struct Case {
    std::string code;
    bool viable;
  };
  for (const Case& v : {Case{"", true}, Case{"ab", true}, Case{"cd", true}, Case{"ac", false}, Case{"abd", false}}) {
    Composition c = compose("abcde", rows);
    // Every key must be accepted, even those that lead to a dead end, or the check below would
    // look at a shorter code than the one named.
    for (char k : v.code) ASSERT_TRUE(c.push_code(static_cast<char32_t>(k)));
    EXPECT_EQ(c.code_is_viable(), v.viable) << v.code;
  }
  // A quick date/time code in the making is viable.
  Composition dated = compose("adeimt", {}, shape_config([](auto& r) { r.quick_datetime.time = {"现在"}; }));
  for (char k : std::string("ti")) ASSERT_TRUE(dated.push_code(static_cast<char32_t>(k)));
  EXPECT_TRUE(dated.code_is_viable());
}

// cancel and backspace return whether there was anything to remove, so both are false on an empty
// composition.
TEST(CompositionEditing, BackspaceCancelAndSymbolsBehindTheCaret) {
  Composition c = compose("ab", {{"a", "工"}});
  EXPECT_FALSE(c.cancel());
  EXPECT_FALSE(c.backspace());
  ASSERT_TRUE(c.push_code(U'a'));
  // The page is moved away from 0 first, so that the check after the next key shows a real reset.
  c.set_page(3);
  ASSERT_TRUE(c.push_code(U'b'));
  EXPECT_EQ(c.page(), 0u);  // every key goes back to the first page
  EXPECT_TRUE(c.backspace());
  EXPECT_EQ(c.code(), "a");
  EXPECT_TRUE(c.cancel());
  EXPECT_TRUE(c.is_empty());
}

// The caret is measured in UTF-16 units, not characters or bytes, and stands before the closing
// half of a buffered pair. It has no value while nothing is composed.
TEST(CompositionCaret, CountsUtf16UnitsBeforeTheWaitingSymbols) {
  // U+20000 is one character of two UTF-16 units.
  Composition c = compose("a", {{"a", "\U00020000"}});
  EXPECT_EQ(c.sentence_caret_utf16(), std::nullopt);
  ASSERT_TRUE(c.push_code(U'a'));
  // Buffering the pair turns the pending a into its candidate and places the caret between the
  // brackets. The units before it are 2 for U+20000 and 1 for the opening bracket, which makes 3;
  // the closing bracket is not counted.
  c.buffer_sentence_symbol("（", std::pair{std::string_view("（"), std::string_view("）")});
  EXPECT_EQ(c.preedit_text(), "\U00020000（）");
  EXPECT_EQ(c.sentence_caret_utf16(), 3u);
  // The new key goes in front of the waiting bracket and moves the caret from 3 to 4.
  ASSERT_TRUE(c.push_code(U'a'));
  EXPECT_EQ(c.preedit_text(), "\U00020000（a）");
  EXPECT_EQ(c.sentence_caret_utf16(), 4u);
}
