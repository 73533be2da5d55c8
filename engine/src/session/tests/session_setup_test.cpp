// Session construction, settings, phrase rules and the small code queries.
#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace {

using namespace session_fixture;
using vl_engine::phrase_rule_check::RuleVerdict;

// Characters a-d coded "<letter>xyz" and words coded by the default rules.
std::vector<index_fixture::Row> coded_rows() {
  // Each word's code can be worked out from the rows before it. 一二 takes the first two letters of
  // axyz and of bxyz, giving axbx. 一二三 takes a, b and the first two letters of cxyz, giving abcx.
  // The rule checks below depend on these matches, so a changed row can turn a verdict.
  return {{"axyz", "一"}, {"bxyz", "二"}, {"cxyz", "三"}, {"dxyz", "四"},
          {"axbx", "一二"}, {"bxcx", "二三"}, {"cxdx", "三四"}, {"abcx", "一二三"}};
}

TEST(SessionSetup, AFreshSessionHasTheDefaults) {
  const Session s = session(table("abc", {{"a", "一"}}));
  EXPECT_EQ(s.settings().frequency_promote_after, 2u);
  EXPECT_TRUE(s.settings().persistent_frequency);
  EXPECT_FALSE(s.settings().phrase_frequency);
  EXPECT_FALSE(s.settings().pinyin_user_entries);
  EXPECT_TRUE(s.settings().tolerant_codes);
  EXPECT_FALSE(s.settings().supplemental_postposition);
  EXPECT_EQ(s.settings().postpose_position, 10u);
  EXPECT_TRUE(s.supplemental_indexes().empty());
  EXPECT_TRUE(s.standard_pinyin_supplemental_indexes().empty());
  EXPECT_FALSE(s.neural_reranker());
  EXPECT_FALSE(s.query_code_adapter());
  EXPECT_FALSE(s.pinyin_auxiliary());
  // grammar() can be called on a session that was given none; it then yields a grammar without
  // entries.
  EXPECT_EQ(s.grammar().entry_count(), 0u);
  EXPECT_TRUE(s.coiner().enabled);
  EXPECT_FALSE(s.coiner().pinyin_mode);
  EXPECT_TRUE(s.pending_operations().empty());
}

TEST(SessionSetup, AThresholdOfZeroCountsAsOne) {
  // One recorded use stays below the default threshold of 2, so the first lookup finds no key.
  // With the threshold at 1 the same single use is enough, without any new use being recorded.
  Session s = session(table("a", {{"a", "一"}}), user_data(uses("a", "一", 1)));
  EXPECT_FALSE(s.frequency_key("a", "一"));
  s.set_frequency_promote_after(0);
  // The setting itself reads 1 afterwards, so the zero is replaced when it is stored and not at
  // each lookup.
  EXPECT_EQ(s.settings().frequency_promote_after, 1u);
  ASSERT_TRUE(s.frequency_key("a", "一"));
  EXPECT_EQ(s.frequency_key("a", "一")->count, 1u);
}

TEST(SessionSetup, ATablePhraseRuleThatDoesNotParseFailsTheBuild) {
  auto owned = index_fixture::owned_table("a", {{"a", "一"}});
  owned.phrase_rules = {"p11+x21"};
  auto index = std::make_shared<const vl_engine::index::Index>(vl_engine::index::Index::build(owned));
  const auto built = Session::load_with_index_and_user_data(index, {});
  ASSERT_FALSE(built.has_value());
  // The message names only the part that failed, x21, and not the whole rule or its valid first
  // part.
  EXPECT_EQ(built.error().message(), "无法解析取码规则: x21");

  // This rule ends in p33 where the default one for three characters ends in p32. Equality with it
  // below therefore shows that the table's own rule is in force.
  owned.phrase_rules = {"p11+p21+p31+p33"};
  const auto custom = Session::load_with_index_and_user_data(
      std::make_shared<const vl_engine::index::Index>(vl_engine::index::Index::build(owned)), {});
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(*custom->coiner().rules.rule_for(3), *vl_engine::phrase::Rule::parse("p11+p21+p31+p33"));
}

TEST(SessionSetup, AuxiliaryTableOnlyWithAKnownTrigger) {
  Session s = session(table("a", {{"a", "一"}}));
  const auto first = std::make_shared<const AnyAuxiliary>();
  s.set_pinyin_auxiliary(first, U';');
  // A colon is no known trigger, so this call is ignored as a whole: the first table stays
  // installed with its semicolon, and the new table is not taken over under the old trigger.
  s.set_pinyin_auxiliary(std::make_shared<const AnyAuxiliary>(), U':');
  ASSERT_TRUE(s.pinyin_auxiliary());
  EXPECT_EQ(s.pinyin_auxiliary()->table, first);
  EXPECT_EQ(s.pinyin_auxiliary()->trigger, U';');
}

TEST(SessionSetup, PhraseRulesAndTheRuleCheck) {
  const std::vector<std::string> declared{"2=p11+p12+p21+p22", "3=p11+p21+p31+p32"};
  // The 2+ form covers words of two characters and more, which is why rule_for(3) finds it below.
  // It takes the fourth letter of the first two characters: 一二 would be zz, while the table has
  // axbx, so no word is reproduced.
  const std::vector<std::string> wrong{"2+=p14+p24"};
  const std::vector<std::string> broken{"2=q11"};
  {
    // Configured rules that reproduce nothing still enable the coiner.
    Session s = session(table("abcdxyz", coded_rows()));
    // The second argument holds the configured rules, and they win over the declared ones. Their
    // verdict is only reported: the rejected rules are still installed, as the lookup for length 3
    // shows.
    const auto report = s.apply_phrase_rules(declared, std::span<const std::string>(wrong));
    EXPECT_EQ(report.verdict, RuleVerdict::Rejected);
    EXPECT_TRUE(s.coiner().enabled);
    EXPECT_EQ(*s.coiner().rules.rule_for(3), *vl_engine::phrase::Rule::parse("p14+p24"));
  }
  {
    // Declared rules whose check rejects them disable it and keep the old rules.
    Session s = session(table("abcdxyz", coded_rows()));
    const std::vector<std::string> declared_wrong{"2+=p14+p24"};
    // An entry is put in first, so that the empty list below proves that disabling the coiner
    // clears its recent entries.
    s.coiner().recent.push_back({"一", "a"});
    EXPECT_EQ(s.apply_declared_phrase_rules(declared_wrong).verdict, RuleVerdict::Rejected);
    EXPECT_FALSE(s.coiner().enabled);
    EXPECT_TRUE(s.coiner().recent.empty());
    EXPECT_EQ(*s.coiner().rules.rule_for(2), *vl_engine::phrase::Rule::parse("p11+p12+p21+p22"));
  }
  {
    // Unparsable configured rules fall back to the declared ones.
    Session s = session(table("abcdxyz", coded_rows()));
    const auto report = s.apply_phrase_rules(declared, std::span<const std::string>(broken));
    EXPECT_EQ(report.verdict, RuleVerdict::Trusted);
    EXPECT_TRUE(s.coiner().enabled);
    EXPECT_EQ(s.coiner().rules.rule_for(4), nullptr);  // the declared rules know only 2 and 3
  }
  {
    // Neither declared nor configured: the rules in force are checked.
    Session s = session(table("abcdxyz", coded_rows()));
    EXPECT_EQ(s.apply_phrase_rules({}, std::nullopt).verdict, RuleVerdict::Trusted);
    // A rule for four characters exists here, unlike in the case before, so the session still has
    // its default rules and not the declared pair.
    EXPECT_NE(s.coiner().rules.rule_for(4), nullptr);
  }
}

TEST(SessionSetup, TableOnlyPhraseCodesRejectEvenPerfectRules) {
  const std::string marked = "码表 [velto-phrase-codes:table-only-v1]";
  const std::vector<std::string> declared{"2=p11+p12+p21+p22", "3=p11+p21+p31+p32"};
  Session configured = session(table("abcdxyz", coded_rows(), marked));
  configured.coiner().recent.push_back({"一", "a"});
  // The same rules are passed as declared and as configured. On an unmarked table rejected
  // configured rules leave the coiner enabled; the mark in the table's text disables it even for
  // them.
  const auto report = configured.apply_phrase_rules(declared, std::span<const std::string>(declared));
  EXPECT_EQ(report.verdict, RuleVerdict::Rejected);
  ASSERT_FALSE(report.lengths.empty());
  // The check still ran and all compared words of this length matched, so the rejection comes from
  // the mark and not from a mismatch.
  EXPECT_EQ(report.lengths[0].matched, report.lengths[0].compared);
  EXPECT_FALSE(configured.coiner().enabled);
  EXPECT_TRUE(configured.coiner().recent.empty());

  Session plain = session(table("abcdxyz", coded_rows(), marked));
  EXPECT_EQ(plain.apply_declared_phrase_rules(declared).verdict, RuleVerdict::Rejected);
  EXPECT_FALSE(plain.coiner().enabled);
}

TEST(SessionSetup, CodeMenuLines) {
  const Session s = session(table("abcd", {{"abc", "甲"}, {"abdd", "乙"}, {"b", "丙"}}));
  struct Case {
    std::string code, text;
    bool menu;
  };
  // A menu line is the typed code's continuation followed by an opening bracket, half or full
  // width; the last case shows that no closing bracket is needed. Code and continuation together
  // must begin a code of the table: a with bd gives abd, which begins abdd, while acc begins
  // nothing. Capitals, digits and lines without a bracket are refused.
  const Case cases[] = {
      {"a", "bc(更多)", true},  {"a", "bc（更多）", true}, {"a", "bd(更多)", true},  // abdd is longer
      {"a", "cc(更多)", false}, {"a", "Bc(更多)", false},  {"a", "1(更多)", false},
      {"a", "bc", false},       {"a", "bc 更多", false},   {"", "b(", true},
  };
  for (const auto& c : cases) EXPECT_EQ(s.is_code_menu_line(c.code, c.text), c.menu) << c.code << " " << c.text;
}

TEST(SessionSetup, CodeCharactersPlansAndDirectInput) {
  Session s = session(table("abc", {{"a", "一"}}));
  EXPECT_TRUE(s.allows_code_char(U'a'));
  EXPECT_FALSE(s.allows_code_char(U';'));
  EXPECT_FALSE(s.has_direct_pinyin_auxiliary());

  // Without an adapter the input passes through as typed, and the plan has no syllable ends at
  // all.
  const auto plain = s.auxiliary_query_plan("nihao", {"a"});
  EXPECT_EQ(plain.input, "nihao");
  EXPECT_FALSE(plain.syllable_ends);

  // A layout that uses ';' as a key admits it.
  s.set_query_code_adapter(adapter("morla-double-mspy.vlx"));
  EXPECT_TRUE(s.allows_code_char(U';'));
  // Whether the semicolon is admitted follows the adapter now installed, so replacing the layout
  // takes it away again.
  s.set_query_code_adapter(adapter("morla-double-natural.vlx"));
  EXPECT_FALSE(s.allows_code_char(U';'));
  EXPECT_FALSE(s.has_direct_pinyin_auxiliary());

  // Without a table the codes are dropped; with one they are attached to
  // the layout's plan.
  EXPECT_FALSE(s.auxiliary_query_plan("nihk", {"a"}).auxiliary);
  s.set_pinyin_auxiliary(std::make_shared<const AnyAuxiliary>(), U'/');
  const auto plan = s.auxiliary_query_plan("nihk", {"a", ""});
  EXPECT_EQ(plan.input, "nihao");
  // The ends are offsets into the expanded input, not into the keys: ni ends at 2 and hao at 5 in
  // nihao, although nihk has only four letters.
  EXPECT_EQ(plan.syllable_ends, (std::vector<std::size_t>{2, 5}));
  ASSERT_TRUE(plan.auxiliary);
  EXPECT_EQ(plan.auxiliary->codes, (std::vector<std::string>{"a", ""}));

  // Direct auxiliary input needs the switch, a table and an adapter.
  EXPECT_FALSE(s.has_direct_pinyin_auxiliary());
  // The table and the adapter are already in place, so the switch is the last of the three
  // conditions and turns the answer.
  s.set_direct_pinyin_auxiliary(true);
  EXPECT_TRUE(s.has_direct_pinyin_auxiliary());
  Session without_adapter = session(table("abc", {{"a", "一"}}));
  without_adapter.set_pinyin_auxiliary(std::make_shared<const AnyAuxiliary>(), U'/');
  without_adapter.set_direct_pinyin_auxiliary(true);
  EXPECT_FALSE(without_adapter.has_direct_pinyin_auxiliary());
}

TEST(SessionSetup, AToneLayoutTakesTheDirectPathWithoutATable) {
  using vl_pinyin_learning::DoublePinyinDecoder;
  using vl_pinyin_learning::TonedSource;
  Session s = session(table("abc", {{"a", "一"}}));
  const auto toned = std::make_shared<const vl_engine::query::QueryCodeAdapter>(
      std::make_shared<const vl_pinyin_learning::PinyinLearningMapper>(
          vl_pinyin_learning::PinyinLearningMapper::for_decoder(
              DoublePinyinDecoder::toned("zrlong", TonedSource::builtin(false)))));
  s.set_query_code_adapter(toned);
  // The keymaps are compared by address, so keymap(false) has to return the same object on each
  // call.
  EXPECT_EQ(s.query_code_adapter()->toned_keymap(), &vl_pinyin_learning::TonedDoublePinyin::keymap(false));
  // Neither the switch nor a table is set in this test; the toned layout alone opens the direct
  // path. Going back to an untoned layout below closes it.
  EXPECT_TRUE(s.has_direct_pinyin_auxiliary());
  s.set_query_code_adapter(adapter("morla-double-natural.vlx"));
  EXPECT_FALSE(s.has_direct_pinyin_auxiliary());
}

}  // namespace
