// The bridge between the add-on's options and the profiles' velto.toml:
// every mapped option is read from the core key by key (its built-in
// default, then the roots' values) and written back only where the text
// differs; the skin goes to Fcitx5's classic user interface. The add-on
// never parses velto.toml: all of it goes through the core's calls.
#include <fcntl.h>
#include <fcitx-config/iniparser.h>
#include <fcitx-utils/log.h>
#include <fcitx-utils/standardpath.h>
#include <fcitx-utils/unixfd.h>

#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <variant>

#include "config_bridge.hpp"
#include "velto/desktop/data_root.hpp"
#include "velto/desktop/escaped_line.hpp"
#include "velto_engine.hpp"

namespace velto {

std::optional<int> numberFromText(const std::string& text) {
  std::size_t at = text.find_first_not_of(" \t\n\r\f\v");
  if (at == std::string::npos) return std::nullopt;
  bool negative = false;
  if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
  const std::size_t digits = at;
  long long value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
  }
  if (at == digits) return std::nullopt;
  if (negative) value = -value;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

namespace {

// An option of the mapping; its type decides the conversion: switch,
// number, text (plain texts and choices alike) or layout.
using OptionRef = std::variant<SwitchOption*, NumberOption*, TextOption*, ChoiceOption*, CandidateLayoutOption*>;

std::string toText(const OptionRef& option) {
  return std::visit(
      [](auto* o) -> std::string {
        using T = std::decay_t<decltype(o->value())>;
        if constexpr (std::is_same_v<T, bool>) {
          return o->value() ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int>) {
          return std::to_string(o->value());
        } else if constexpr (std::is_same_v<T, CandidateLayout>) {
          return o->value() == CandidateLayout::Vertical ? "vertical" : "horizontal";
        } else {
          return o->value();
        }
      },
      option);
}

void fromText(const OptionRef& option, const std::string& text) {
  std::visit(
      [&](auto* o) {
        using T = std::decay_t<decltype(o->value())>;
        if constexpr (std::is_same_v<T, bool>) {
          o->setValue(text == "true");
        } else if constexpr (std::is_same_v<T, int>) {
          // Out of the option's range: setValue refuses and the value stays.
          if (const std::optional<int> number = numberFromText(text)) o->setValue(*number);
        } else if constexpr (std::is_same_v<T, CandidateLayout>) {
          o->setValue(text == "vertical" ? CandidateLayout::Vertical : CandidateLayout::Horizontal);
        } else {
          o->setValue(text);
        }
      },
      option);
}

std::optional<std::string> coreDefault(const std::string& key) {
  std::string text(256, '\0');
  std::uint64_t length = 0;
  auto call = [&] {
    return velto_mobile_config_default(key.data(), key.size(), reinterpret_cast<std::uint8_t*>(text.data()),
                                       text.size(), &length);
  };
  std::int32_t status = call();
  if (status == VELTO_MOBILE_BUFFER_TOO_SMALL) {
    text.resize(static_cast<std::size_t>(length));
    status = call();
  }
  if (status != VELTO_MOBILE_OK || length > text.size()) return std::nullopt;
  text.resize(static_cast<std::size_t>(length));
  return text;
}

struct ReadBinding {
  OptionRef option;
  const char* key;
  bool pinyinRoot;  // read from the pinyin root, else the shape root
};

// Every mapped option with the root it is read from, in reading order;
// candidates.layout comes last.
std::vector<ReadBinding> readBindings(Config& config) {
  PinyinEngineConfig& p = *config.pinyinEngine.mutableValue();
  ShapeEngineConfig& s = *config.shapeEngine.mutableValue();
  InputBehaviourConfig& in = *config.input.mutableValue();
  SelectionConfig& sel = *config.selection.mutableValue();
  LookupBehaviourConfig& l = *config.lookup.mutableValue();
  HotkeyConfig& h = *config.hotkeys.mutableValue();
  SymbolDefaultsConfig& sym = *config.symbols.mutableValue();
  return {
      {&p.pageSize, "pinyin.page_size", true},
      {&p.persistentFrequency, "pinyin.persistent_frequency", true},
      {&p.promoteAfter, "pinyin.frequency_promote_after", true},
      {&p.autoLearn, "pinyin.auto_learn", true},
      {&p.autoPhraseSaveAfter, "pinyin.auto_phrase_save_after", true},
      {&p.lexiconAbbreviations, "pinyin.double_pinyin_lexicon_abbreviations_enabled", true},
      {&p.userAbbreviations, "pinyin.double_pinyin_user_abbreviations_enabled", true},
      {&p.grammar, "pinyin.grammar_enabled", true},
      {&p.syllableSeparator, "pinyin.syllable_separator_enabled", true},
      {&p.separator, "pinyin.syllable_separator", true},
      {&p.codeDisplay, "pinyin.code_display", true},
      {&p.doublePinyinShowPinyin, "pinyin.double_pinyin_display_pinyin", true},
      {&p.supplementalLexicons, "pinyin.supplemental_lexicons_enabled", true},
      {&p.latestLexicon, "pinyin.latest_lexicon_enabled", true},
      {&p.supplementalPostposed, "pinyin.supplemental_lexicons_postposed", true},
      {&p.supplementalPostposePages, "pinyin.supplemental_lexicons_postpose_pages", true},
      {&p.emojiCandidates, "pinyin.emoji_candidates_enabled", true},
      {&p.kaomojiCandidates, "pinyin.kaomoji_candidates_enabled", true},
      {&config.shapePhraseAssociation, "candidates.shape_phrase_association_enabled", false},
      {&config.pinyinPhraseAssociation, "candidates.pinyin_phrase_association_enabled", true},
      {&s.codeDisplay, "candidates.shape_code_display", false},
      {&s.pageSize, "candidates.page_size", false},
      {&s.showDecomposition, "candidates.show_decomposition", false},
      {&s.showDuplicates, "candidates.show_duplicates", false},
      {&s.autoSelect, "candidates.auto_select.enabled", false},
      {&s.autoSelectMinimum, "candidates.auto_select.minimum_code_length", false},
      {&s.autoAdjust, "phrases.auto_adjust", false},
      {&s.promoteAfter, "phrases.frequency_promote_after", false},
      {&s.autoLearn, "phrases.auto_learn", false},
      {&s.showPrefixHints, "candidates.show_prefix_hints", false},
      {&s.candidateOrder, "candidates.shape_candidate_order", false},
      {&s.prefixHintOrder, "candidates.shape_prefix_hint_order", false},
      {&s.prefixHintLimit, "candidates.prefix_hint_limit", false},
      {&s.completionCandidates, "candidates.shape_completion_candidates", false},
      {&s.phraseOnFullCode, "candidates.phrase_on_full_code", false},
      {&s.singleWordOnly, "candidates.single_word_only", false},
      {&s.newCodeCommit, "candidates.new_code_commit", false},
      {&s.firstCandidateCommitCodeLength, "candidates.first_candidate_commit_code_length", false},
      {&s.clearOnNoCandidateCodeLength, "lookup.clear_on_no_candidate_code_length", false},
      {&s.punctuationCommit, "candidates.punctuation_commit", false},
      {&s.followTableCodeLength, "candidates.follow_table_code_length", false},
      {&s.fullCodeLength, "candidates.full_code_length", false},
      {&s.autoPhraseSaveAfter, "phrases.auto_phrase_save_after", false},
      {&s.characterScope, "lookup.character_scope", false},
      {&s.searchNonGeneralOnEmpty, "lookup.search_non_general_on_empty", false},
      {&s.waitForLongerCode, "candidates.auto_select.wait_for_longer_code", false},
      {&in.englishOnOpen, "input.english_on_open", false},
      {&in.shiftLetterToEnglish, "input.shift_letter_to_english", false},
      {&in.switchToEnglishCommits, "input.switch_to_english_commits", false},
      {&in.enterAction, "input.enter_action", false},
      {&in.simplifiedCodeOutput, "input.simplified_code_output", false},
      {&sel.spaceCandidate, "selection.space_candidate", false},
      {&sel.shiftSelection, "selection.shift_selection", false},
      {&sel.rightShiftSecond, "selection.right_shift_selects_second", false},
      {&sel.secondKey, "selection.second_key", false},
      {&sel.thirdKey, "selection.third_key", false},
      {&sel.nextPageKey, "selection.next_page_key", false},
      {&sel.previousPageKey, "selection.previous_page_key", false},
      {&sel.firstPageKey, "selection.first_page_key", false},
      {&sel.lastPageKey, "selection.last_page_key", false},
      {&sel.deleteCandidateKey, "selection.delete_candidate_key", false},
      {&sel.quickDeleteFirstKey, "selection.quick_delete_first_key", false},
      {&l.normalOnly, "lookup.normal_only", false},
      {&l.tolerantCodes, "lookup.tolerant_codes", false},
      {&l.rareAfterCode, "lookup.temporary_rare_after_code", false},
      {&l.rareOrPinyinKey, "lookup.rare_or_pinyin_key", false},
      {&l.pinyinAutoReturn, "lookup.pinyin_switch_auto_return", false},
      {&l.pinyinAutoReturnAfter, "lookup.pinyin_switch_auto_return_after", false},
      {&h.temporaryEnglishKey, "shortcuts.switch_key", false},
      {&h.manualAddWordKey, "phrases.manual_add_word_key", false},
      {&h.reverseLookupKey, "shortcuts.reverse_lookup_key", false},
      {&h.settingsKey, "shortcuts.settings_key", false},
      {&h.vocabularyKey, "shortcuts.vocabulary_key", false},
      {&h.cnEnKey, "input.cn_en_key", false},
      {&h.fullHalfKey, "shortcuts.full_half_key", false},
      {&h.punctuationKey, "shortcuts.punctuation_key", false},
      {&h.schemeSwitcherKey, "shortcuts.scheme_switcher_key", false},
      {&h.addWordKey, "phrases.add_word_key", false},
      {&h.deleteWordKey, "phrases.delete_word_key", false},
      {&h.repeatInput, "phrases.repeat_input", false},
      {&sym.chinese, "symbols.chinese", false},
      {&sym.fullWidth, "symbols.full_width", false},
      {&sym.smart, "symbols.smart", false},
      {&sym.legacyVariveKeys, "symbols.legacy_varive_key_mapping", false},
      {&config.candidateLayout, "candidates.layout", false},
  };
}

}  // namespace

VeltoEngine::OptionTexts VeltoEngine::optionTexts(Config& options) {
  OptionTexts texts;
  for (const ReadBinding& binding : readBindings(options)) texts[binding.key] = toText(binding.option);
  texts["input.mode"] = inputModeRoute(*options.inputMode).inputModeText;
  return texts;
}

namespace {

// One push: writes the keys whose text differs, in the order given; with a
// baseline, only the keys whose option text differs from it.
class Push {
 public:
  Push(std::string pinyinRoot, std::string shapeRoot, const VeltoEngine::OptionTexts* baseline)
      : pinyinRoot_(std::move(pinyinRoot)), shapeRoot_(std::move(shapeRoot)), baseline_(baseline) {}

  void write(bool pinyin, const char* key, const std::string& text, bool counts = true) {
    const std::string& root = pinyin ? pinyinRoot_ : shapeRoot_;
    if (baseline_ != nullptr) {
      // An option nobody changed may hold a value velto.toml no longer has.
      if (auto it = baseline_->find(key); it != baseline_->end() && it->second == text) return;
    }
    if (configGet(root, key) == text) return;
    if (configSet(root, key, text)) {
      changed_ = changed_ || counts;
    } else {
      refused_.push_back({root, key, text, counts});
    }
  }
  void write(bool pinyin, const char* key, const OptionRef& option) { write(pinyin, key, toText(option)); }

  // The core checks rules across keys against the keys already written, so
  // a valid set of new values can be refused halfway through (a smaller
  // page size before the smaller space-candidate number). One more try
  // after the last key; only what still fails is reported.
  bool finish() {
    for (const Refused& r : refused_) {
      if (configSet(r.root, r.key, r.text)) {
        changed_ = changed_ || r.counts;
      } else {
        FCITX_ERROR() << "velto: 写设置失败 " << escapedLine(r.root) << " " << escapedLine(r.key) << "="
                      << escapedLine(r.text) << "：" << Session::lastError();
      }
    }
    refused_.clear();
    return changed_;
  }

 private:
  struct Refused {
    std::string root;
    std::string key;
    std::string text;
    bool counts;
  };
  std::string pinyinRoot_;
  std::string shapeRoot_;
  const VeltoEngine::OptionTexts* baseline_;
  std::vector<Refused> refused_;
  bool changed_ = false;
};

// The scheme the profile's key names when it is installed, else the
// profile's default scheme (empty when the profile has none).
std::string pullScheme(const std::string& root, bool pinyin) {
  const std::string chosen = configGet(root, pinyin ? "profile.pinyin_table" : "profile.table").value_or("");
  const std::vector<Scheme> list = listSchemes(dataRoot(), pinyin ? "pinyin" : "shape");
  for (const Scheme& scheme : list) {
    if (scheme.file == chosen) return chosen;
  }
  return defaultScheme(list, pinyin);
}

}  // namespace

void VeltoEngine::fillEngineConfig(bool defaults) {
  const std::string pinyinRoot = profileRoot(true);
  const std::string shapeRoot = profileRoot(false);
  for (const ReadBinding& binding : readBindings(config)) {
    const std::optional<std::string> text =
        defaults ? coreDefault(binding.key) : configGet(binding.pinyinRoot ? pinyinRoot : shapeRoot, binding.key);
    if (text) fromText(binding.option, *text);
  }
}

bool VeltoEngine::pushEngineConfig(const OptionTexts* baseline) {
  PinyinEngineConfig& p = *config.pinyinEngine.mutableValue();
  ShapeEngineConfig& s = *config.shapeEngine.mutableValue();
  InputBehaviourConfig& in = *config.input.mutableValue();
  SelectionConfig& sel = *config.selection.mutableValue();
  LookupBehaviourConfig& l = *config.lookup.mutableValue();
  HotkeyConfig& h = *config.hotkeys.mutableValue();
  SymbolDefaultsConfig& sym = *config.symbols.mutableValue();
  constexpr bool kPinyin = true;
  constexpr bool kShape = false;
  Push push(profileRoot(true), profileRoot(false), baseline);

  push.write(kPinyin, "pinyin.page_size", &p.pageSize);
  push.write(kPinyin, "pinyin.persistent_frequency", &p.persistentFrequency);
  push.write(kPinyin, "pinyin.frequency_promote_after", &p.promoteAfter);
  push.write(kPinyin, "pinyin.auto_learn", &p.autoLearn);
  push.write(kPinyin, "pinyin.auto_phrase_save_after", &p.autoPhraseSaveAfter);
  push.write(kPinyin, "pinyin.double_pinyin_lexicon_abbreviations_enabled", &p.lexiconAbbreviations);
  push.write(kPinyin, "pinyin.double_pinyin_user_abbreviations_enabled", &p.userAbbreviations);
  push.write(kPinyin, "pinyin.grammar_enabled", &p.grammar);
  push.write(kPinyin, "pinyin.syllable_separator_enabled", &p.syllableSeparator);
  push.write(kPinyin, "pinyin.syllable_separator", &p.separator);
  push.write(kPinyin, "pinyin.code_display", &p.codeDisplay);
  push.write(kPinyin, "pinyin.double_pinyin_display_pinyin", &p.doublePinyinShowPinyin);
  push.write(kPinyin, "pinyin.supplemental_lexicons_enabled", &p.supplementalLexicons);
  push.write(kPinyin, "pinyin.latest_lexicon_enabled", &p.latestLexicon);
  push.write(kPinyin, "pinyin.supplemental_lexicons_postposed", &p.supplementalPostposed);
  push.write(kPinyin, "pinyin.supplemental_lexicons_postpose_pages", &p.supplementalPostposePages);
  push.write(kPinyin, "pinyin.emoji_candidates_enabled", &p.emojiCandidates);
  push.write(kPinyin, "pinyin.kaomoji_candidates_enabled", &p.kaomojiCandidates);

  push.write(kShape, "candidates.shape_phrase_association_enabled", &config.shapePhraseAssociation);
  push.write(kPinyin, "candidates.pinyin_phrase_association_enabled", &config.pinyinPhraseAssociation);

  push.write(kShape, "candidates.page_size", &s.pageSize);
  push.write(kShape, "candidates.shape_code_display", &s.codeDisplay);
  push.write(kShape, "candidates.show_decomposition", &s.showDecomposition);
  push.write(kShape, "candidates.show_duplicates", &s.showDuplicates);
  push.write(kShape, "candidates.auto_select.enabled", &s.autoSelect);
  push.write(kShape, "candidates.auto_select.minimum_code_length", &s.autoSelectMinimum);
  push.write(kShape, "candidates.show_prefix_hints", &s.showPrefixHints);
  push.write(kShape, "candidates.shape_candidate_order", &s.candidateOrder);
  push.write(kShape, "candidates.shape_prefix_hint_order", &s.prefixHintOrder);
  push.write(kShape, "candidates.prefix_hint_limit", &s.prefixHintLimit);
  push.write(kShape, "candidates.shape_completion_candidates", &s.completionCandidates);
  push.write(kShape, "candidates.phrase_on_full_code", &s.phraseOnFullCode);
  push.write(kShape, "candidates.single_word_only", &s.singleWordOnly);
  push.write(kShape, "candidates.new_code_commit", &s.newCodeCommit);
  push.write(kShape, "candidates.first_candidate_commit_code_length", &s.firstCandidateCommitCodeLength);
  push.write(kShape, "lookup.clear_on_no_candidate_code_length", &s.clearOnNoCandidateCodeLength);
  push.write(kShape, "candidates.punctuation_commit", &s.punctuationCommit);
  push.write(kPinyin, "candidates.punctuation_commit", &s.punctuationCommit);
  push.write(kShape, "candidates.follow_table_code_length", &s.followTableCodeLength);
  push.write(kShape, "candidates.full_code_length", &s.fullCodeLength);
  push.write(kShape, "phrases.auto_adjust", &s.autoAdjust);
  push.write(kShape, "phrases.frequency_promote_after", &s.promoteAfter);
  push.write(kShape, "phrases.auto_learn", &s.autoLearn);
  push.write(kShape, "phrases.auto_phrase_save_after", &s.autoPhraseSaveAfter);
  push.write(kShape, "lookup.character_scope", &s.characterScope);
  push.write(kShape, "lookup.search_non_general_on_empty", &s.searchNonGeneralOnEmpty);
  push.write(kShape, "candidates.auto_select.wait_for_longer_code", &s.waitForLongerCode);

  for (const bool root : {kPinyin, kShape}) {
    // The mode is followed by the mode reaction, not by the change flag.
    push.write(root, "input.mode", inputModeRoute(*config.inputMode).inputModeText, false);
    push.write(root, "candidates.layout", &config.candidateLayout);
    push.write(root, "input.english_on_open", &in.englishOnOpen);
    push.write(root, "input.shift_letter_to_english", &in.shiftLetterToEnglish);
    push.write(root, "input.switch_to_english_commits", &in.switchToEnglishCommits);
    push.write(root, "input.enter_action", &in.enterAction);
    push.write(root, "input.simplified_code_output", &in.simplifiedCodeOutput);
    push.write(root, "input.cn_en_key", &h.cnEnKey);
    push.write(root, "selection.space_candidate", &sel.spaceCandidate);
    push.write(root, "selection.shift_selection", &sel.shiftSelection);
    push.write(root, "selection.right_shift_selects_second", &sel.rightShiftSecond);
    push.write(root, "selection.second_key", &sel.secondKey);
    push.write(root, "selection.third_key", &sel.thirdKey);
    push.write(root, "selection.next_page_key", &sel.nextPageKey);
    push.write(root, "selection.previous_page_key", &sel.previousPageKey);
    push.write(root, "selection.first_page_key", &sel.firstPageKey);
    push.write(root, "selection.last_page_key", &sel.lastPageKey);
    push.write(root, "selection.delete_candidate_key", &sel.deleteCandidateKey);
    push.write(root, "selection.quick_delete_first_key", &sel.quickDeleteFirstKey);
    push.write(root, "lookup.normal_only", &l.normalOnly);
    push.write(root, "lookup.tolerant_codes", &l.tolerantCodes);
    // The add-on offers the code-length clearing instead: this one stays off.
    push.write(root, "lookup.clear_on_error", std::string("false"));
    push.write(root, "lookup.temporary_rare_after_code", &l.rareAfterCode);
    push.write(root, "lookup.rare_or_pinyin_key", &l.rareOrPinyinKey);
    push.write(root, "lookup.pinyin_switch_auto_return", &l.pinyinAutoReturn);
    push.write(root, "lookup.pinyin_switch_auto_return_after", &l.pinyinAutoReturnAfter);
    push.write(root, "shortcuts.full_half_key", &h.fullHalfKey);
    push.write(root, "shortcuts.punctuation_key", &h.punctuationKey);
    push.write(root, "shortcuts.scheme_switcher_key", &h.schemeSwitcherKey);
    push.write(root, "shortcuts.reverse_lookup_key", &h.reverseLookupKey);
    push.write(root, "shortcuts.settings_key", &h.settingsKey);
    push.write(root, "shortcuts.vocabulary_key", &h.vocabularyKey);
    push.write(root, "shortcuts.switch_key", &h.temporaryEnglishKey);
    push.write(root, "phrases.manual_add_word_key", &h.manualAddWordKey);
    push.write(root, "phrases.add_word_key", &h.addWordKey);
    push.write(root, "phrases.delete_word_key", &h.deleteWordKey);
    push.write(root, "phrases.repeat_input", &h.repeatInput);
    push.write(root, "symbols.chinese", &sym.chinese);
    push.write(root, "symbols.full_width", &sym.fullWidth);
    push.write(root, "symbols.smart", &sym.smart);
    push.write(root, "symbols.legacy_varive_key_mapping", &sym.legacyVariveKeys);
  }
  return push.finish();
}

void VeltoEngine::pullEngineConfig() {
  fillEngineConfig(true);
  // The core's built-in defaults become the defaults the configuration tool
  // shows and restores; the root options keep their declared ones.
  config.pinyinEngine.syncDefaultValueToCurrent();
  config.shapeEngine.syncDefaultValueToCurrent();
  config.input.syncDefaultValueToCurrent();
  config.selection.syncDefaultValueToCurrent();
  config.lookup.syncDefaultValueToCurrent();
  config.hotkeys.syncDefaultValueToCurrent();
  config.symbols.syncDefaultValueToCurrent();
  fillEngineConfig(false);
  config.pinyinScheme.setValue(pullScheme(profileRoot(true), true));
  config.shapeScheme.setValue(pullScheme(profileRoot(false), false));
  // The mode as well, which another program (the settings program) may
  // have chosen; it keeps it in the shape root, as the add-on's own choices
  // do. conf/velto.conf's may be older. A root that holds no mode leaves
  // the option as it is.
  if (const std::optional<std::string> mode = configStored(profileRoot(false), "input.mode"))
    config.inputMode.setValue(inputModeOfText(*mode));
}

void VeltoEngine::reactToModeAndScheme() {
  const InputMode mode = *config.inputMode;
  const bool wantPinyin = mode == InputMode::Pinyin;
  const bool mixed = mode == InputMode::ShapePinyin;
  const std::string& wantScheme = wantPinyin ? *config.pinyinScheme : *config.shapeScheme;
  const bool opening = session.handle != 0 || openFuture.valid();
  if (wantPinyin != pinyinProfile || wantScheme != currentScheme) {
    pinyinProfile = wantPinyin;
    mixedMode = mixed;
    currentScheme = wantScheme;
    rememberScheme();
    if (opening) requestOpen();
    rebuildSchemeMenu();
  } else if (mixed != mixedMode) {
    mixedMode = mixed;
    rememberScheme();
    if (opening) requestReopen();
    rebuildSchemeMenu();
  }
}

void VeltoEngine::setConfig(const fcitx::RawConfig& raw) {
  // velto.toml changed since the options were read: it is the source of
  // every option the user left alone, so it is read first.
  const bool outside = configStampsChanged();
  if (outside) {
    pullEngineConfig();
    adoptExternalSelection();
  }
  // What the user changed: the saved values against those the tool was
  // shown, which may be older than the options now (another program's
  // change taken since, a menu). A tool that was shown nothing saves over
  // the options as they are.
  Config shownConfig(toolView_ ? *toolView_ : config);
  Config saved(shownConfig);
  saved.load(raw, true);
  const OptionTexts shown = optionTexts(shownConfig);
  const OptionTexts edited = optionTexts(saved);
  const OptionTexts current = optionTexts(config);
  for (const ReadBinding& binding : readBindings(config)) {
    const std::string& text = edited.at(binding.key);
    if (text != shown.at(binding.key)) fromText(binding.option, text);
  }
  if (edited.at("input.mode") != shown.at("input.mode")) config.inputMode.setValue(*saved.inputMode);
  if (*saved.pinyinScheme != *shownConfig.pinyinScheme) config.pinyinScheme.setValue(*saved.pinyinScheme);
  if (*saved.shapeScheme != *shownConfig.shapeScheme) config.shapeScheme.setValue(*saved.shapeScheme);
  const bool skinChanged = *saved.skin != *shownConfig.skin;
  if (skinChanged) config.skin.setValue(*saved.skin);
  toolView_ = std::move(saved);  // what the tool holds now

  static_cast<void>(fcitx::safeSaveAsIni(config, kConfigPath));  // velto.toml still follows
  const bool changed = pushEngineConfig(&current);
  captureConfigStamps();  // the push was ours
  // Fcitx5's theme is the user's until they choose a skin here.
  if (skinChanged) applySkin();
  reactToModeAndScheme();
  if (changed) {
    stashed.clear();  // parked sessions hold the old settings
    if (session.handle != 0) requestReopen();
  } else if (outside && !pendingRequest.root.empty()) {
    requestReopen();  // the outside change, which the stamps taken below would hide
  }
  captureConfigStamps();  // our own writes are no outside change
  // The mode, scheme and session may have changed: the status area shows
  // them now, not at the next key or focus change.
  refreshActions(nullptr, nullptr);
}

void VeltoEngine::reloadConfig() {
  loadConfig(false);
  refreshActions(nullptr, nullptr);
}

void VeltoEngine::loadConfig(bool atStart) {
  const std::string skin = *config.skin;
  fcitx::readAsIni(config, kConfigPath);
  pullEngineConfig();
  // Fcitx5's theme is the user's: a start never writes it, a reload only
  // for a Skin changed in conf/velto.conf since.
  if (!atStart && *config.skin != skin) applySkin();
  reactToModeAndScheme();
  mixedMode = *config.inputMode == InputMode::ShapePinyin;
  applyMixedMode();
}

void VeltoEngine::applySkin() {
  const std::string skin = *config.skin;
  if (skin.empty()) return;  // the user's own theme stays
  // Fcitx5's own file in the user's configuration directory, not a merged view.
  const std::string path =
      fcitx::StandardPath::global().userDirectory(fcitx::StandardPath::Type::PkgConfig) + "/" + kClassicUiConfigPath;
  fcitx::RawConfig classic;
  if (fcitx::UnixFD file = fcitx::UnixFD::own(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); file.isValid()) {
    fcitx::readFromIni(classic, file.fd());
  }
  if (const std::string* theme = classic.valueByPath("Theme"); theme != nullptr && *theme == skin) return;
  // A theme Fcitx5 cannot find would only replace the user's own by
  // Fcitx5's default. A theme is a directory: a name with a slash is none.
  const bool plainName = skin.find('/') == std::string::npos && skin != "." && skin != "..";
  if (!plainName ||
      fcitx::StandardPath::global().locate(fcitx::StandardPath::Type::PkgData, "themes/" + skin + "/theme.conf").empty()) {
    FCITX_ERROR() << "velto: 没有装候选窗皮肤 " << escapedLine(skin) << "，fcitx5 的主题不改";
    return;
  }
  classic.setValueByPath("Theme", skin);
  if (!fcitx::safeSaveAsIni(classic, fcitx::StandardPath::Type::PkgConfig, kClassicUiConfigPath)) {
    FCITX_ERROR() << "velto: 写 classicui 配置失败，皮肤没换成 " << escapedLine(skin);
    return;
  }
  if (fcitx::AddonInstance* classicUi = instance->addonManager().addon("classicui", false)) {
    classicUi->reloadConfig();
    FCITX_INFO() << "velto: 候选窗皮肤换成 " << escapedLine(skin);
  }
}

}  // namespace velto
