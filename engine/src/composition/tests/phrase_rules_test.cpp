// Phrase-coding rules: the three text forms, applying a rule, rule sets by
// length, and the rule check on fixtures and on the real Wubi 86 table.
#include "velto/engine/phrase_rules.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "../../index/tests/index_fixture.hpp"
#include "velto/base/utf8.hpp"
#include "rime_shape_table.hpp"

namespace {

using vl_engine::phrase::AtLeast;
using vl_engine::phrase::Exact;
using vl_engine::phrase::FromEnd;
using vl_engine::phrase::FromStart;
using vl_engine::phrase::LengthSpec;
using vl_engine::phrase::Pick;
using vl_engine::phrase::Rule;
using vl_engine::phrase::RuleSet;
using vl_engine::phrase::Whole;
using vl_engine::phrase_rule_check::check_phrase_rules_with_sample;
using vl_engine::phrase_rule_check::RuleVerdict;
using vl_engine::phrase_rule_check::sampling_stride;

// A text that does not parse is recorded as a failure and replaced by a default Rule, so the
// calling test goes on.
Rule rule(std::string_view text) {
  auto parsed = Rule::parse_any(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Rule{});
}

// codes[i] is the full code of the word's character i + 1. The result is empty as soon as one pick
// asks for a character or letter that is not there.
std::optional<std::string> code_by(std::string_view text, std::vector<std::string> codes) {
  return rule(text).apply(std::span<const std::string>(codes));
}

TEST(RuleApply, TakesLettersByCharacterAndPosition) {
  struct Case {
    std::string rule;
    std::vector<std::string> codes;
    std::optional<std::string> expected;
  };
  // In the p form the first digit is the character and the second the letter, both from 1; l means
  // the last character and letter 0 the whole code. p11+p12+p21+p22 on abcd, efgh takes a, b, e,
  // f. In letter pairs the capital is the character and the small letter its place, with Z and z
  // counting from the end: AaZy on abc, xyz takes a, then y.
  const Case cases[] = {
      {"p11+p12+p21+p22", {"abcd", "efgh"}, "abef"},
      {"p11+p21+p31+pl1", {"abcd", "efgh", "ijkl", "mnop", "qrst"}, "aeiq"},
      {"p11+p12+p21+p22", {"ab", "efgh"}, "abef"},
      {"p13+p21", {"ab", "efgh"}, std::nullopt},  // ab has no third letter
      {"p31", {"ab", "cd"}, std::nullopt},        // no third character
      {"Zz", {"abc", "xyz"}, "z"},
      {"AaZy", {"abc", "xyz"}, "ay"},
      {"p10+p20", {"ab", "cde"}, "abcde"},
      {"p11", {}, std::nullopt},
      // Positions count characters, not bytes.
      {"p12+p21", {"a中b", "文"}, "中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_by(c.rule, c.codes), c.expected) << c.rule;
}

TEST(RuleParse, TheThreeFormsAgree) {
  const Rule native = *Rule::parse("p11+p12+p21+p22");
  // A Pick holds whether the character is counted from the end, its index from 0, and the place of
  // the letter in its code.
  const Pick first_of_first{false, 0, FromStart{0}};
  EXPECT_EQ(native.picks().front(), first_of_first);
  // Tab, ideographic space, no separator, blanks around a plus and an empty term between two plus
  // signs must all lead to the same picks.
  for (std::string_view same : {"AaAbBaBb", "Aa Ab\tBa\u3000Bb", "w11 w12 w21 w22", "w11+w12+w21+w22",
                                "w11w12w21w22", " p11 + p12+ +p21+p22 "}) {
    EXPECT_EQ(rule(same), native) << same;
  }
  EXPECT_EQ(rule("r11").picks(), (std::vector<Pick>{{true, 0, FromStart{0}}}));
  EXPECT_EQ(rule("Zz").picks(), (std::vector<Pick>{{true, 0, FromEnd{0}}}));
  // M and N are the border between the two directions. Counted from 0, M is 12 after A and N is 12
  // before Z, so the same index comes with opposite directions, for capital and small letter
  // alike.
  EXPECT_EQ(rule("Nn").picks(), (std::vector<Pick>{{true, 12, FromEnd{12}}}));
  EXPECT_EQ(rule("Mm").picks(), (std::vector<Pick>{{false, 12, FromStart{12}}}));
  EXPECT_EQ(rule("p10").picks(), (std::vector<Pick>{{false, 0, Whole{}}}));
  EXPECT_EQ(rule("pl1").picks(), (std::vector<Pick>{{true, 0, FromStart{0}}}));
}

TEST(RuleParse, EightRimePairsOnOneCharacterAreItsWholeCode) {
  EXPECT_EQ(rule("AaAbAcAdAeAfAgAh").picks(), (std::vector<Pick>{{false, 0, Whole{}}}));
  EXPECT_EQ(rule("AaAbAcAdAeAfAgAhBa").picks(),
            (std::vector<Pick>{{false, 0, Whole{}}, {false, 1, FromStart{0}}}));
  // One pair short of eight nothing is folded: the seven picks stay separate and would fail on a
  // code of fewer than seven letters, which Whole does not.
  EXPECT_EQ(rule("AaAbAcAdAeAfAg").picks().size(), 7u);
}

TEST(RuleParse, RefusalsHoldTheOffendingText) {
  struct Case {
    std::string text;
    std::string held;
  };
  // Letter 0 means the whole code, but character 0 is refused (p01, w01). If one term of a native
  // text is wrong, just that term is held, without its blanks: "p11+ x2 +p21" gives "x2".
  const Case cases[] = {
      {"p01", "p01"},         {"q11", "q11"},   {"p1", "p1"},   {"p111", "p111"},     {"p11+ x2 +p21", "x2"},
      {"   ", "   "},         {"AaB", "AaB"},  {"aA", "aA"},   {"Aa1b", "Aa1b"},    {"w11w1", "w11w1"},
      {"w01", "w01"},         {"x11", "x11"},   {"+", "+"},
  };
  for (const auto& c : cases) {
    const auto parsed = Rule::parse_any(c.text);
    // This has to be fatal, because a rule that did parse has no error to read in the next line.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().text, c.held) << c.text;
  }
  EXPECT_EQ(Rule::parse("q11").error().message(), "无法解析取码规则: q11");
  // A native text without terms holds the whole text; the Rime and Bingling
  // forms always hold the whole text, blanks included.
  EXPECT_EQ(Rule::parse(" + ").error().text, " + ");
  EXPECT_EQ(Rule::parse_rime("Aa B").error().text, "Aa B");
  EXPECT_EQ(Rule::parse_bingling("w1 1+w").error().text, "w1 1+w");
}

TEST(RuleSetTest, DefaultsAndTheTableRuleForThreeCharacters) {
  const RuleSet defaults = *RuleSet::create(std::nullopt);
  // These defaults yield four letters each: two from both characters, then one, one and two from
  // three characters, and for longer words one from each of the first three and the last. A single
  // character has no rule, which shows as a null pointer.
  EXPECT_EQ(*defaults.rule_for(2), rule("p11+p12+p21+p22"));
  EXPECT_EQ(*defaults.rule_for(3), rule("p11+p21+p31+p32"));
  EXPECT_EQ(*defaults.rule_for(9), rule("p11+p21+p31+pl1"));
  EXPECT_EQ(defaults.rule_for(1), nullptr);
  EXPECT_EQ(*RuleSet::create("")->rule_for(3), rule("p11+p21+p31+p32"));
  // A rule given by the table replaces the default for three characters.
  EXPECT_EQ(*RuleSet::create("p11+p21+p31+p33")->rule_for(3), rule("p11+p21+p31+p33"));
  // The table's rule is always the native form.
  EXPECT_EQ(RuleSet::create("AaBaCaCb").error().text, "AaBaCaCb");
}

TEST(RuleSetTest, DeclarationsByExactAndOpenLength) {
  const std::vector<std::string> two_and_four{"2=p11+p12+p21+p22", "4+=p11+p21+p31+pl1"};
  const RuleSet set = *RuleSet::from_declarations(two_and_four);
  EXPECT_EQ(*set.rule_for(2), rule("p11+p12+p21+p22"));
  // Declared sets do not fall back on the defaults: 3 lies between "2" and "4+" and gets no rule.
  EXPECT_EQ(set.rule_for(3), nullptr);
  EXPECT_EQ(*set.rule_for(4), rule("p11+p21+p31+pl1"));
  EXPECT_EQ(*set.rule_for(12), rule("p11+p21+p31+pl1"));

  // Blanks around the parts are accepted. A plus before the number does not open the length: "+6"
  // means exactly 6, so only two open rules are counted below.
  const std::vector<std::string> open{"5+=AaBaCaZa", " 3 + = AaBaCaCb", "2=AaAbBaBb", "2=Zz", "+6 = Aa"};
  const RuleSet layered = *RuleSet::from_declarations(open);
  EXPECT_EQ(*layered.rule_for(2), rule("AaAbBaBb"));  // the first for a length wins
  EXPECT_EQ(*layered.rule_for(4), rule("AaBaCaCb"));
  // Length 7 fits both 3+ and 5+, and the higher bound answers. Length 6 has an entry of its own,
  // which goes before 5+.
  EXPECT_EQ(*layered.rule_for(7), rule("AaBaCaZa"));
  EXPECT_EQ(*layered.rule_for(6), rule("Aa"));
  ASSERT_EQ(layered.open_ended().size(), 2u);
  EXPECT_EQ(layered.open_ended().front().first, 5u);

  struct Refused {
    std::vector<std::string> declarations;
    std::string held;
  };
  // One bad declaration refuses the whole set, even after a good one. The full declaration is held
  // when its length part is wrong (below 2, missing, not a number, too large), but just the rule
  // text when that is the wrong part, as with q11.
  const Refused refused[] = {
      {{}, "空的构词规则声明"},
      {{"2=AaAb", "1=Aa"}, "1=Aa"},
      {{"0+=Aa"}, "0+=Aa"},
      {{"p11+p12"}, "p11+p12"},
      {{"=Aa"}, "=Aa"},
      {{"+=Aa"}, "+=Aa"},
      {{"two=Aa"}, "two=Aa"},
      {{"99999999999999999999999=Aa"}, "99999999999999999999999=Aa"},
      {{"2=q11"}, "q11"},
  };
  for (const auto& r : refused) {
    const auto parsed = RuleSet::from_declarations(r.declarations);
    ASSERT_FALSE(parsed.has_value()) << r.held;
    EXPECT_EQ(parsed.error().text, r.held);
  }
}

TEST(RuleCheck, StrideIsCoprimeWithTheRowCount) {
  // The first guess is N / sample, lowered until it shares no divisor with N: 10000 / 2000 is 5,
  // both 5 and 4 share one, 3 does not. A coprime step taken round the table reaches every row
  // once before it repeats one.
  EXPECT_EQ(sampling_stride(10000, 2000), 3u);
  EXPECT_EQ(sampling_stride(2, 2000), 1u);
  EXPECT_EQ(sampling_stride(1, 0), 1u);
  EXPECT_EQ(sampling_stride(7, 0), 1u);      // sample 0: s0 = 1
  EXPECT_EQ(sampling_stride(7, 1), 6u);      // 7 / 1 capped at N - 1
  EXPECT_EQ(sampling_stride(12, 2), 5u);     // 6 shares a divisor with 12
  EXPECT_EQ(sampling_stride(4000, 2000), 1u);
}

// Characters a..j with full codes "<letter>xyz"; words coded by the default
// two-character rule, or wrongly.
std::vector<index_fixture::Row> check_rows(int right_pairs, int wrong_pairs, int right_triples, int wrong_triples) {
  std::vector<index_fixture::Row> rows;
  const std::u32string chars = U"一二三四五六七八九十";
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // The single characters are the source for judging words: 一 has axyz and 二 has bxyz, so the
    // two-character default makes 一二 axbx.
    rows.push_back({std::string(1, static_cast<char>('a' + i)) + "xyz", vl_base::to_utf8(chars[i])});
  }
  auto word = [&](std::size_t i, std::size_t len) {
    std::string w;
    for (std::size_t k = 0; k < len; ++k) w += vl_base::to_utf8(chars[(i + k) % chars.size()]);
    return w;
  };
  // Letters and characters both wrap after ten and so stay in step; pair 10 repeats pair 0.
  // Repeated rows have to count each time: 19 right and 1 wrong reach 0.95 only over all 20.
  auto letter = [](std::size_t i) { return std::string(1, static_cast<char>('a' + i % 10)); };
  for (int i = 0; i < right_pairs + wrong_pairs; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    // A wrong row ends in q, a letter that no full code here contains, so it cannot match by
    // chance.
    const std::string code = letter(at) + "x" + letter(at + 1) + (i < right_pairs ? "x" : "q");
    rows.push_back({code, word(at, 2)});
  }
  for (int i = 0; i < right_triples + wrong_triples; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    // Triple 0 is abcx: the first letters of 一, 二 and 三, then the second letter of 三.
    const std::string code = letter(at) + letter(at + 1) + letter(at + 2) + (i < right_triples ? "x" : "q");
    rows.push_back({code, word(at, 3)});
  }
  return rows;
}

TEST(RuleCheck, VerdictFromTheWeakestLength) {
  const RuleSet defaults = *RuleSet::create(std::nullopt);
  struct Case {
    int right_pairs, wrong_pairs, right_triples, wrong_triples;
    RuleVerdict verdict;
  };
  // The rate is matched / compared: 18 of 20 is 0.9 and Partial, 1 of 2 is Rejected. A rate
  // exactly on a limit gets the better verdict.
  const Case cases[] = {
      {10, 0, 10, 0, RuleVerdict::Trusted},
      {19, 1, 0, 0, RuleVerdict::Trusted},   // exactly 0.95
      {18, 2, 0, 0, RuleVerdict::Partial},
      {3, 2, 0, 0, RuleVerdict::Partial},    // exactly 0.6
      {10, 0, 1, 1, RuleVerdict::Rejected},  // 1.0 and 0.5: the lowest decides
      {0, 0, 0, 0, RuleVerdict::NoEvidence},
  };
  for (const auto& c : cases) {
    const auto index = index_fixture::owned("abcdefghijqxyz",
                                            check_rows(c.right_pairs, c.wrong_pairs, c.right_triples, c.wrong_triples));
    const auto report = check_phrase_rules_with_sample(index, defaults, 2000);
    EXPECT_EQ(report.verdict, c.verdict) << c.right_pairs << "/" << c.wrong_pairs;
    // Without words no length is listed at all, rather than one with zero counts.
    if (c.verdict == RuleVerdict::NoEvidence) {
      EXPECT_TRUE(report.lengths.empty());
    }
  }
  const auto index = index_fixture::owned("abcdefghijqxyz", check_rows(3, 1, 2, 0));
  // A sample of 0 sets no limit: all four pairs are compared.
  const auto report = check_phrase_rules_with_sample(index, defaults, 0);
  ASSERT_EQ(report.lengths.size(), 2u);
  EXPECT_EQ(report.lengths[0].length, 2u);
  EXPECT_EQ(report.lengths[0].compared, 4u);
  EXPECT_EQ(report.lengths[0].matched, 3u);
  EXPECT_EQ(report.lengths[1].length, 3u);
  // 3 of 4 pairs match and both triples do, so the lower rate is reported. 0.75 is exact in
  // binary, which allows a plain comparison.
  EXPECT_EQ(report.weakest_rate(), 0.75f);
}

TEST(RuleCheck, SkipsRowsThatCannotBeJudged) {
  const RuleSet defaults = *RuleSet::create(std::nullopt);
  // A code shorter than its word, a character without a full code and a
  // word of seven characters are not counted.
  const auto index = index_fixture::owned("abxyz", {{"axyz", "一"},
                                                    {"bxyz", "二"},
                                                    {"axbx", "一二"},
                                                    {"a", "一二"},
                                                    {"axzz", "一三"},
                                                    {"abababa", "一二一二一二一"}});
  // Of the six rows only axbx for 一二 is judged; the rows of 一 and 二 serve as sources, and 三 has no
  // code to build from.
  const auto report = check_phrase_rules_with_sample(index, defaults, 2000);
  ASSERT_EQ(report.lengths.size(), 1u);
  EXPECT_EQ(report.lengths[0].compared, 1u);
  EXPECT_EQ(report.verdict, RuleVerdict::Trusted);

  const auto singles = index_fixture::owned("ab", {{"a", "一"}, {"b", "二"}});
  EXPECT_EQ(check_phrase_rules_with_sample(singles, defaults, 2000).verdict, RuleVerdict::NoEvidence);
}

TEST(RuleCheck, SampleCapsEachLength) {
  const RuleSet defaults = *RuleSet::create(std::nullopt);
  const auto index = index_fixture::owned("abcdefghijqxyz", check_rows(8, 0, 5, 0));
  // The limit applies to each length by itself: 3 of the 8 pairs and 3 of the 5 triples, not 3
  // rows in all.
  const auto report = check_phrase_rules_with_sample(index, defaults, 3);
  ASSERT_EQ(report.lengths.size(), 2u);
  EXPECT_EQ(report.lengths[0].compared, 3u);
  EXPECT_EQ(report.lengths[1].compared, 3u);
}

// The key of a check is what the check reads of the rules: the same rules
// in another text form share it, other rules or another sample do not.
TEST(RuleCheck, TheCheckKeyFollowsTheRulesNotTheirText) {
  using vl_engine::phrase_rule_check::check_key;
  const auto declared = [](std::vector<std::string> texts) { return *RuleSet::from_declarations(texts); };
  const std::string rime = check_key(declared({"2=AaAbBaBb", "3=AaBaCaCb", "4+=AaBaCaZa"}), 2000);
  EXPECT_EQ(check_key(declared({"2=p11+p12+p21+p22", "3=p11+p21+p31+p32", "4+=p11+p21+p31+pl1"}), 2000), rime);
  // Each variant changes one thing: the last letter taken for long words, the open rule left out,
  // the sample size. A key that missed one of them would bring back the counts of a different
  // check.
  EXPECT_NE(check_key(declared({"2=AaAbBaBb", "3=AaBaCaCb", "4+=AaBaCaZb"}), 2000), rime);
  EXPECT_NE(check_key(declared({"2=AaAbBaBb", "3=AaBaCaCb"}), 2000), rime);
  EXPECT_NE(check_key(declared({"2=AaAbBaBb", "3=AaBaCaCb", "4+=AaBaCaZa"}), 3), rime);
}

// A check made before is taken from the memo (its verdict from its counts)
// without reading the table; one not made is computed and given to it.
TEST(RuleCheck, AMemoServesChecksMadeBefore) {
  using vl_engine::phrase_rule_check::check_key;
  using vl_engine::phrase_rule_check::check_phrase_rules_remembered;
  using vl_engine::phrase_rule_check::LengthCheck;
  struct Memo : vl_engine::phrase_rule_check::CheckMemo {
    // std::less<> lets find take the string_view directly, with no string built for a lookup.
    std::map<std::string, std::vector<LengthCheck>, std::less<>> kept;
    // An empty optional means the check is not known, while an empty list is an answer: a check
    // that found nothing to compare.
    std::optional<std::vector<LengthCheck>> recall(std::string_view key) const override {
      const auto it = kept.find(key);
      if (it == kept.end()) return std::nullopt;
      return it->second;
    }
    void remember(std::string_view key, const std::vector<LengthCheck>& lengths) override {
      kept[std::string(key)] = lengths;
    }
  };
  const RuleSet defaults = *RuleSet::create(std::nullopt);
  const auto index = index_fixture::owned("abcdefghijqxyz", check_rows(10, 0, 10, 0));
  const auto fresh = check_phrase_rules_with_sample(index, defaults, 2000);
  ASSERT_EQ(fresh.verdict, RuleVerdict::Trusted);
  Memo memo;
  // The memo is still empty, so this call computes, must equal the plain check, and leaves its
  // counts under the key.
  EXPECT_EQ(check_phrase_rules_remembered(index, defaults, 2000, &memo), fresh);
  ASSERT_EQ(memo.kept.size(), 1u);
  EXPECT_EQ(memo.kept.begin()->first, check_key(defaults, 2000));
  EXPECT_EQ(memo.kept.begin()->second, fresh.lengths);
  // Counts the table does not give: the memo is what answers.
  memo.kept.begin()->second = {{2, 10, 5}};
  // 5 matches of 10 are 0.5 and so Rejected, though the table itself gives Trusted; the memo
  // stores counts only, and the verdict is worked out from them again.
  const auto recalled = check_phrase_rules_remembered(index, defaults, 2000, &memo);
  EXPECT_EQ(recalled.verdict, RuleVerdict::Rejected);
  EXPECT_EQ(recalled.lengths, (std::vector<LengthCheck>{{2, 10, 5}}));
  // The memo may be null; the check is then computed from the table.
  EXPECT_EQ(check_phrase_rules_remembered(index, defaults, 2000, nullptr), fresh);
}

TEST(RuleCheck, DefaultRulesAreTrustedOnWubi86) {
  // The test needs a table installed on the system, so a missing file skips it instead of failing
  // it.
  if (!std::filesystem::exists(rime_shape_table::kWubi86Path)) GTEST_SKIP() << "rime-data-wubi not installed";
  const auto table = rime_shape_table::wubi86();
  ASSERT_TRUE(table);
  const auto report = check_phrase_rules_with_sample(*table, *RuleSet::create(std::nullopt), 2000);
  EXPECT_EQ(report.verdict, RuleVerdict::Trusted);
  // Without this, an empty list would let the loop below pass with nothing checked.
  ASSERT_FALSE(report.lengths.empty());
  for (const auto& length : report.lengths) EXPECT_GT(length.compared, 100u) << length.length;
  // The Wubi table's own declarations say the same thing in the Rime form.
  const std::vector<std::string> declared{"2=AaAbBaBb", "3=AaBaCaCb", "4+=AaBaCaZa"};
  EXPECT_EQ(check_phrase_rules_with_sample(*table, *RuleSet::from_declarations(declared), 2000).verdict,
            RuleVerdict::Trusted);
  // Taking the last letters instead reproduces almost nothing.
  const std::vector<std::string> wrong{"2+=AzBz"};
  // The open rule covers lengths from 2 up and takes two letters whatever the length: codes abcd
  // and efgh would give dh.
  EXPECT_EQ(check_phrase_rules_with_sample(*table, *RuleSet::from_declarations(wrong), 2000).verdict,
            RuleVerdict::Rejected);
}

}  // namespace
