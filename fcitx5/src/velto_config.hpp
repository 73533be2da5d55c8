/*
 * Defines a tree of typed options that Fcitx5 loads, saves and describes. Values pass through the
 * marshalling overloads, which keep the two enumerations as names, while a request for a
 * description also passes through the annotations, which add lists and translated labels. The
 * option aliases bind those annotations to value types, and the configuration groups are built
 * from the aliases. Config nests the groups by value, so the order annotation, alias, group,
 * Config has to stay.
 */
#pragma once
// The add-on's own settings in Fcitx5's configuration system, stored in
// conf/velto.conf and shown by Fcitx5's configuration tool. Most options
// mirror a key of velto.toml; keeping the two in step is the engine's job.
// Choice, scheme and skin options accept any text: their lists only feed the
// configuration tool, and the core validates what reaches velto.toml.
#include <fcitx-config/configuration.h>
#include <fcitx-config/option.h>
#include <fcitx-config/rawconfig.h>
#include <fcitx-utils/i18n.h>

#include <string>
#include <utility>
#include <vector>

namespace velto {

// The numbers index the name, label and route tables in velto_config.cpp and the rows of the
// status menu's mode list. A new mode needs an entry in each of them, at the same position;
// without a name or a route, the at() lookups throw.
enum class InputMode { Pinyin = 0, Shape = 1, ShapePinyin = 2 };
// Indexes the layout names and labels. Files store the name, not the number, so the numbers matter
// only within the program.
enum class CandidateLayout { Horizontal = 0, Vertical = 1 };

// Stored names, compared exactly and case-sensitively.
void marshallOption(fcitx::RawConfig& config, InputMode value);
// Returns false and leaves value untouched when the text matches no name. "pinyin" is refused, for
// example, because the stored name is "Pinyin"; a caller's previous or default value therefore
// survives a bad entry.
bool unmarshallOption(InputMode& value, const fcitx::RawConfig& config, bool partial);
// The pointer only selects the overload by type and is not read, so a null pointer will do. It
// writes the names in enum order; their labels come from InputModeI18n.
void dumpDescriptionHelper(fcitx::RawConfig& config, InputMode*);
void marshallOption(fcitx::RawConfig& config, CandidateLayout value);
// Follows the same rule as the InputMode overload: exact names only, and no change to value on
// failure.
bool unmarshallOption(CandidateLayout& value, const fcitx::RawConfig& config, bool partial);
void dumpDescriptionHelper(fcitx::RawConfig& config, CandidateLayout*);

// What an input mode opens: the profile, the mixed flag, and its name in
// the input.mode key of velto.toml.
struct InputModeRoute {
  // Decides which stored scheme applies: the pinyin scheme when true, the shape scheme when false.
  // Of the three modes, only Pinyin sets it.
  bool pinyinProfile;
  // Set only for ShapePinyin, which still runs on the shape profile. Code that asks just for
  // pinyinProfile therefore treats mixed mode as shape.
  bool mixed;
  // Points to a string literal, so it needs no owner and stays valid for the program's lifetime.
  const char* inputModeText;
};
// The result refers to a constant table and does not expire. The mode must be one of the declared
// values; a number cast from elsewhere, such as 3, throws std::out_of_range.
const InputModeRoute& inputModeRoute(InputMode mode);
// The mode an input.mode text names: "pinyin", "wubi_pinyin", and shape
// input for any other text.
InputMode inputModeOfText(const std::string& text);

using Choices = std::vector<std::pair<std::string, std::string>>;  // (value, label)

// A fixed list of (value, label) pairs for the configuration tool.
struct ChoiceAnnotation {
  // Held by value, so the annotation does not depend on the list it was made from. The order here
  // is the order in the description: the first pair becomes Enum/0 and EnumI18n/0.
  Choices choices;
  // Fcitx5 asks both skip methods; returning false keeps the option in the description and in the
  // saved file.
  bool skipDescription() { return false; }
  bool skipSave() { return false; }
  // Writes value and label under the same index. For AutoLearn, "disabled" goes to Enum/0 and the
  // translation of its label to EnumI18n/0. The label is for display, and the value is what gets
  // stored.
  void dumpDescription(fcitx::RawConfig& config) const;
};

// The candidate-window skins; the empty value leaves Fcitx5's theme alone.
struct SkinAnnotation {
  bool skipDescription() { return false; }
  bool skipSave() { return false; }
  // Takes its entries from a fixed table in velto_config.cpp. A skin missing from that table can
  // still be stored, since the list does not restrict the option.
  void dumpDescription(fcitx::RawConfig& config) const;
};

// The installed schemes of one profile, listed anew for every description.
struct SchemeAnnotation {
  // Selects the profile whose schemes are listed. Config sets it to true for PinyinScheme and
  // false for ShapeScheme; swapping them would offer each option the other profile's tables.
  bool pinyin = false;
  bool skipDescription() { return false; }
  bool skipSave() { return false; }
  // Reads the data directory on every call, so its cost and its result depend on what is installed
  // then. With two schemes found, the list has three entries: the default at 0 and the schemes at
  // 1 and 2.
  void dumpDescription(fcitx::RawConfig& config) const;
};

// Supplies only the labels of an option whose names come from dumpDescriptionHelper, and so does
// not write IsEnum as the text annotations do. Labels and names meet by index, so both must follow
// the enum's order.
struct InputModeI18n {
  bool skipDescription() { return false; }
  bool skipSave() { return false; }
  void dumpDescription(fcitx::RawConfig& config) const;
};

// The layout counterpart of InputModeI18n, with the same dependence on enum order.
struct CandidateLayoutI18n {
  bool skipDescription() { return false; }
  bool skipSave() { return false; }
  void dumpDescription(fcitx::RawConfig& config) const;
};

using SwitchOption = fcitx::Option<bool>;
using NumberOption = fcitx::Option<int, fcitx::IntConstrain>;
using TextOption = fcitx::Option<std::string>;
using ChoiceOption = fcitx::Option<std::string, fcitx::NoConstrain<std::string>,
                                   fcitx::DefaultMarshaller<std::string>, ChoiceAnnotation>;
using SchemeOption = fcitx::Option<std::string, fcitx::NoConstrain<std::string>,
                                   fcitx::DefaultMarshaller<std::string>, SchemeAnnotation>;
using SkinOption = fcitx::Option<std::string, fcitx::NoConstrain<std::string>,
                                 fcitx::DefaultMarshaller<std::string>, SkinAnnotation>;
using InputModeOption = fcitx::Option<InputMode, fcitx::NoConstrain<InputMode>,
                                      fcitx::DefaultMarshaller<InputMode>, InputModeI18n>;
using CandidateLayoutOption = fcitx::Option<CandidateLayout, fcitx::NoConstrain<CandidateLayout>,
                                            fcitx::DefaultMarshaller<CandidateLayout>, CandidateLayoutI18n>;

// The choice lists shared by several options.
const Choices& autoLearnChoices();
// Shared by the CodeDisplay options of the pinyin and the shape group, so a value added here
// appears in both. Each annotation copies the list when its option is constructed.
const Choices& codeDisplayChoices();

// Every entry gives the member, the stored key, the label and the default; a number adds its
// range. The key is what files contain, so renaming one loses the user's stored value, while
// renaming the member does not. Ranges are enforced: a page size of 10 is refused by {1, 9}, and a
// default must lie within its own range. In choice options the two empty braces stand for the
// constraint and the marshaller, which come before the annotation.
FCITX_CONFIGURATION(
    PinyinEngineConfig,
    NumberOption pageSize{this, "PageSize", fcitx::translate("每页候选数"), 5, {1, 9}};
    SwitchOption persistentFrequency{this, "PersistentFrequency", fcitx::translate("智能调频（跨会话记住选过的词）"),
                                     true};
    NumberOption promoteAfter{this, "PromoteAfter", fcitx::translate("调频生效次数"), 2, {1, 99}};
    ChoiceOption autoLearn{this, "AutoLearn", fcitx::translate("自动造词"), "save_selected", {}, {},
                           ChoiceAnnotation{autoLearnChoices()}};
    NumberOption autoPhraseSaveAfter{this, "AutoPhraseSaveAfter", fcitx::translate("确认次数（智能保存）"), 2, {1, 99}};
    SwitchOption lexiconAbbreviations{this, "LexiconAbbreviations", fcitx::translate("双拼：启用词库简拼"), false};
    SwitchOption userAbbreviations{this, "UserAbbreviations", fcitx::translate("双拼：启用用户简拼"), false};
    SwitchOption grammar{this, "Grammar", fcitx::translate("本地整句（智能重排，不上传输入内容）"), true};
    SwitchOption syllableSeparator{this, "SyllableSeparator", fcitx::translate("候选窗里分隔音节"), true};
    TextOption separator{this, "Separator", fcitx::translate("音节分隔符"), " "};
    ChoiceOption codeDisplay{this, "CodeDisplay", fcitx::translate("编码显示位置"), "both", {}, {},
                             ChoiceAnnotation{codeDisplayChoices()}};
    SwitchOption doublePinyinShowPinyin{this, "DoublePinyinShowPinyin", fcitx::translate("双拼候选窗里显示还原的拼音"),
                                        false};
    SwitchOption supplementalLexicons{this, "SupplementalLexicons", fcitx::translate("挂载英文／IT 附加词库"), true};
    SwitchOption latestLexicon{this, "LatestLexicon", fcitx::translate("启用最新词源"), true};
    SwitchOption supplementalPostposed{this, "SupplementalPostposed", fcitx::translate("附加词库的候选后置"), true};
    NumberOption supplementalPostposePages{this, "SupplementalPostposePages", fcitx::translate("附加词库后置页数"), 1,
                                           {1, 10}};
    SwitchOption emojiCandidates{this, "EmojiCandidates", fcitx::translate("Emoji 候选（如 weixiao → 😊）"), true};
    SwitchOption kaomojiCandidates{this, "KaomojiCandidates", fcitx::translate("颜文字候选"), false};);

// Repeats keys of the pinyin group such as PageSize and PromoteAfter, but as a separate group with
// values of its own; AutoLearn even differs in its default, "disabled" against "save_selected".
// The two code-length choices hold text, not numbers: "0" means off and "4" the fourth code, so
// readers must compare or convert strings. CharacterScope and SearchNonGeneralOnEmpty are also
// changed from the status menu, whose rows must use the same scope texts as the list here.
FCITX_CONFIGURATION(
    ShapeEngineConfig,
    ChoiceOption codeDisplay{this, "CodeDisplay", fcitx::translate("形码编码显示区域"), "both", {}, {},
                             ChoiceAnnotation{codeDisplayChoices()}};
    NumberOption pageSize{this, "PageSize", fcitx::translate("每页候选数"), 5, {1, 9}};
    SwitchOption showDecomposition{this, "ShowDecomposition", fcitx::translate("显示候选拆分（有数据时）"), false};
    SwitchOption showDuplicates{this, "ShowDuplicates", fcitx::translate("显示重码"), true};
    SwitchOption autoSelect{this, "AutoSelect", fcitx::translate("候选唯一时自动上屏"), false};
    NumberOption autoSelectMinimum{this, "AutoSelectMinimum", fcitx::translate("自动上屏的最短码长"), 4, {1, 6}};
    SwitchOption autoAdjust{this, "AutoAdjust", fcitx::translate("自动调频"), true};
    NumberOption promoteAfter{this, "PromoteAfter", fcitx::translate("调频生效次数"), 2, {1, 99}};
    ChoiceOption autoLearn{this, "AutoLearn", fcitx::translate("自动造词"), "disabled", {}, {},
                           ChoiceAnnotation{autoLearnChoices()}};
    SwitchOption showPrefixHints{this, "ShowPrefixHints", fcitx::translate("显示后续编码提示"), true};
    ChoiceOption candidateOrder{this, "CandidateOrder", fcitx::translate("候选排序（仅完整同码）"), "fixed", {}, {},
                                ChoiceAnnotation{{{"fixed", "固定词序"}, {"single_first", "单字优先"},
                                                  {"frequency", "按词频"}}}};
    ChoiceOption prefixHintOrder{this, "PrefixHintOrder", fcitx::translate("提示排序"), "fixed", {}, {},
                                 ChoiceAnnotation{{{"fixed", "固定顺序"}, {"frequency", "按词频"}}}};
    NumberOption prefixHintLimit{this, "PrefixHintLimit", fcitx::translate("提示数量"), 5, {1, 20}};
    SwitchOption completionCandidates{this, "CompletionCandidates", fcitx::translate("补全候选"), true};
    SwitchOption phraseOnFullCode{this, "PhraseOnFullCode", fcitx::translate("满码只出词"), false};
    SwitchOption singleWordOnly{this, "SingleWordOnly", fcitx::translate("只出单字"), false};
    SwitchOption newCodeCommit{this, "NewCodeCommit", fcitx::translate("敲新码时把已选的上屏"), true};
    ChoiceOption firstCandidateCommitCodeLength{
        this, "FirstCandidateCommitCodeLength", fcitx::translate("第 N 码首选自动上屏"), "0", {}, {},
        ChoiceAnnotation{{{"0", "关闭"}, {"4", "第 4 码"}, {"5", "第 5 码"}, {"6", "第 6 码"}}}};
    ChoiceOption clearOnNoCandidateCodeLength{
        this, "ClearOnNoCandidateCodeLength", fcitx::translate("第 N 码候选落空时清空输入"), "0", {}, {},
        ChoiceAnnotation{{{"0", "关闭"}, {"2", "第 2 码"}, {"3", "第 3 码"}, {"4", "第 4 码"}, {"5", "第 5 码"},
                          {"6", "第 6 码"}}}};
    SwitchOption punctuationCommit{this, "PunctuationCommit", fcitx::translate("标点顶字（敲标点上屏首选）"), false};
    SwitchOption followTableCodeLength{this, "FollowTableCodeLength", fcitx::translate("码长跟随当前码表"), true};
    NumberOption fullCodeLength{this, "FullCodeLength", fcitx::translate("自定义全码长度"), 4, {1, 16}};
    NumberOption autoPhraseSaveAfter{this, "AutoPhraseSaveAfter", fcitx::translate("确认次数（智能保存）"), 2, {1, 99}};
    ChoiceOption characterScope{this, "CharacterScope", fcitx::translate("检字范围"), "all", {}, {},
                                ChoiceAnnotation{{{"all", "全部"}, {"gb18030", "GB18030"},
                                                  {"general_standard", "通用规范汉字"}}}};
    SwitchOption searchNonGeneralOnEmpty{this, "SearchNonGeneralOnEmpty", fcitx::translate("空码时检索非通用规范汉字"),
                                         false};
    SwitchOption waitForLongerCode{this, "WaitForLongerCode", fcitx::translate("自动上屏前等更长的编码"), true};);

// The default of EnterAction is "commit_code", the second row of its list: a default is given by
// text and need not come first. Reordering the rows changes the display but not the default.
FCITX_CONFIGURATION(
    InputBehaviourConfig,
    SwitchOption englishOnOpen{this, "EnglishOnOpen", fcitx::translate("启动时处于英文状态"), false};
    SwitchOption shiftLetterToEnglish{this, "ShiftLetterToEnglish", fcitx::translate("Shift+字母 临时英文"), true};
    SwitchOption switchToEnglishCommits{this, "SwitchToEnglishCommits", fcitx::translate("切到英文时把已敲的编码上屏"),
                                        true};
    ChoiceOption enterAction{this, "EnterAction", fcitx::translate("回车键的行为"), "commit_code", {}, {},
                             ChoiceAnnotation{{{"clear_composition", "清空编码"}, {"commit_code", "把编码原样上屏"}}}};
    SwitchOption simplifiedCodeOutput{this, "SimplifiedCodeOutput", fcitx::translate("简码输出"), false};);

// Keys are plain text and are not checked here, so a misspelt name is stored like a valid one.
// SpaceCandidate may be anything from 1 to 9 and is not tied to the page size: 7 is accepted even
// while a page holds five candidates.
FCITX_CONFIGURATION(
    SelectionConfig,
    NumberOption spaceCandidate{this, "SpaceCandidate", fcitx::translate("空格上屏第几个候选"), 1, {1, 9}};
    SwitchOption shiftSelection{this, "ShiftSelection", fcitx::translate("Shift+数字 选词"), false};
    SwitchOption rightShiftSecond{this, "RightShiftSecond", fcitx::translate("右 Shift 选第二个"), true};
    TextOption secondKey{this, "SecondKey", fcitx::translate("第二候选键"), ";"};
    TextOption thirdKey{this, "ThirdKey", fcitx::translate("第三候选键"), "'"};
    TextOption nextPageKey{this, "NextPageKey", fcitx::translate("下一页"), "="};
    TextOption previousPageKey{this, "PreviousPageKey", fcitx::translate("上一页"), "-"};
    TextOption firstPageKey{this, "FirstPageKey", fcitx::translate("首页"), "Home"};
    TextOption lastPageKey{this, "LastPageKey", fcitx::translate("末页"), "End"};
    TextOption deleteCandidateKey{this, "DeleteCandidateKey", fcitx::translate("候选删词前缀键"), "Del"};
    TextOption quickDeleteFirstKey{this, "QuickDeleteFirstKey", fcitx::translate("快速删除首选"), "Ctrl+Del"};);

// PinyinAutoReturnAfter is a count from 1 to 9, so zero cannot be used to turn the return off;
// that is what the PinyinAutoReturn switch is for, which is off by default.
FCITX_CONFIGURATION(
    LookupBehaviourConfig,
    SwitchOption normalOnly{this, "NormalOnly", fcitx::translate("只出常用字"), true};
    SwitchOption tolerantCodes{this, "TolerantCodes", fcitx::translate("启用容错码"), true};
    SwitchOption rareAfterCode{this, "RareAfterCode", fcitx::translate("满码后转生僻字"), true};
    TextOption rareOrPinyinKey{this, "RareOrPinyinKey", fcitx::translate("生僻字／临时拼音键"), "`"};
    SwitchOption pinyinAutoReturn{this, "PinyinAutoReturn", fcitx::translate("临时拼音上屏后自动切回形码"), false};
    NumberOption pinyinAutoReturnAfter{this, "PinyinAutoReturnAfter", fcitx::translate("上屏几次后切回"), 1, {1, 9}};);

// Key texts again, with one special default: TemporaryEnglishKey holds the word "disable" instead
// of a key. No comparison is made between entries or with the selection group, so equal texts can
// stand in both; "=" is the default of AddWordKey here and of NextPageKey there.
FCITX_CONFIGURATION(
    HotkeyConfig,
    TextOption temporaryEnglishKey{this, "TemporaryEnglishKey", fcitx::translate("临时英文切换"), "disable"};
    TextOption manualAddWordKey{this, "ManualAddWordKey", fcitx::translate("剪贴板造词（打开确认页）"), "Ctrl+Alt+="};
    TextOption reverseLookupKey{this, "ReverseLookupKey", fcitx::translate("编码反查"), "Alt+Z"};
    TextOption settingsKey{this, "SettingsKey", fcitx::translate("打开功能设置"), "Ctrl+/"};
    TextOption vocabularyKey{this, "VocabularyKey", fcitx::translate("打开词库管理"), "Ctrl+Shift+/"};
    TextOption cnEnKey{this, "CnEnKey", fcitx::translate("中英文切换键"), "Shift"};
    TextOption fullHalfKey{this, "FullHalfKey", fcitx::translate("全角／半角"), "Shift+Space"};
    TextOption punctuationKey{this, "PunctuationKey", fcitx::translate("中／英文标点"), "Ctrl+."};
    TextOption schemeSwitcherKey{this, "SchemeSwitcherKey", fcitx::translate("方案选择面板"), "Ctrl+~"};
    TextOption addWordKey{this, "AddWordKey", fcitx::translate("造词键"), "="};
    TextOption deleteWordKey{this, "DeleteWordKey", fcitx::translate("删词键"), "-"};
    SwitchOption repeatInput{this, "RepeatInput", fcitx::translate("重复上一次输入"), false};);

// These are defaults held in the configuration, not the live state. The punctuation and width
// switches in the status area follow the flags of the session's snapshots, so toggling one there
// is not read back from this group.
FCITX_CONFIGURATION(
    SymbolDefaultsConfig,
    SwitchOption chinese{this, "Chinese", fcitx::translate("默认中文标点"), true};
    SwitchOption fullWidth{this, "FullWidth", fcitx::translate("默认全角"), false};
    SwitchOption smart{this, "Smart", fcitx::translate("智能配对（括号、引号）"), true};
    SwitchOption legacyVariveKeys{this, "LegacyVariveKeys", fcitx::translate("Varive旧按键映射（@、&）"), false};);

// Each nested group is stored under its own key, which keeps equal option names apart:
// PinyinEngine/PageSize and ShapeEngine/PageSize are different settings. InputMode selects between
// the two scheme options, with shape and mixed mode both using ShapeScheme. Scheme values are file
// names and must equal the file of a listed scheme for its menu entry to be ticked. Code reads a
// nested option through the group, as in config.shapeEngine->characterScope, and changes it
// through mutableValue().
FCITX_CONFIGURATION(
    Config,
    SkinOption skin{this, "Skin", fcitx::translate("候选窗皮肤"), "velto"};
    InputModeOption inputMode{this, "InputMode", fcitx::translate("默认输入模式"), InputMode::Pinyin};
    SchemeOption pinyinScheme{this, "PinyinScheme", fcitx::translate("拼音方案"), "morla-full-pinyin.vlx", {}, {},
                              SchemeAnnotation{true}};
    SchemeOption shapeScheme{this, "ShapeScheme", fcitx::translate("形码方案"), "wubi86-js60.mb", {}, {},
                             SchemeAnnotation{false}};
    CandidateLayoutOption candidateLayout{this, "CandidateLayout", fcitx::translate("候选排列"),
                                          CandidateLayout::Horizontal};
    SwitchOption shapePhraseAssociation{this, "ShapePhraseAssociation", fcitx::translate("形码词组联想"), false};
    SwitchOption pinyinPhraseAssociation{this, "PinyinPhraseAssociation", fcitx::translate("拼音词组联想"), false};
    fcitx::Option<PinyinEngineConfig> pinyinEngine{this, "PinyinEngine", fcitx::translate("拼音设置")};
    fcitx::Option<ShapeEngineConfig> shapeEngine{this, "ShapeEngine", fcitx::translate("形码设置")};
    fcitx::Option<InputBehaviourConfig> input{this, "Input", fcitx::translate("输入行为")};
    fcitx::Option<SelectionConfig> selection{this, "Selection", fcitx::translate("选词与翻页")};
    fcitx::Option<LookupBehaviourConfig> lookup{this, "Lookup", fcitx::translate("查找与容错")};
    fcitx::Option<HotkeyConfig> hotkeys{this, "Hotkeys", fcitx::translate("快捷键")};
    fcitx::Option<SymbolDefaultsConfig> symbols{this, "Symbols", fcitx::translate("标点与符号")};);

}  // namespace velto
