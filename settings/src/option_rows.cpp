// The constant option rows and combo choices of the settings pages. Stored
// values are the ones the core's configuration readers accept.
#include "velto/settings/option_pages.hpp"

#ifndef VELTO_UPDATE_HOST
#error "VELTO_UPDATE_HOST names the host the latest lexicon comes from"
#endif

namespace velto {

namespace {

// Describes eight of the settings pages, and the rows of the mode page, as constant data. Four
// small makers, one for each row kind, fill the Setting fields a kind has no use for with zero or
// null, so a row states only what matters to it. Combo rows point at the choice arrays, the item
// arrays gather rows into pages, and kPages ties each item array to its title and length.
// Everything is linked by plain pointers, so choices and items must stay in static storage, and
// must be declared before the table that names them.
constexpr Setting sw(const char* key, const char* label, std::uint32_t scope, const char* hint = nullptr) {
  return Setting{key, label, KindSwitch, scope, 0, 0, nullptr, 0, hint};
}
// The one maker that takes a range. Both ends are meant as allowed values: a page size of 1 to 9
// is written as 1, 9. The bounds are not compared here, so keep min at or below max.
constexpr Setting spin(const char* key, const char* label, std::uint32_t scope, std::int32_t min, std::int32_t max,
                       const char* hint = nullptr) {
  return Setting{key, label, KindSpin, scope, min, max, nullptr, 0, hint};
}
// For free text such as key names and separators. The row carries no range and no list of
// permitted values, so nothing in this table limits what may be typed; a format worth knowing
// belongs in the hint.
constexpr Setting entry(const char* key, const char* label, std::uint32_t scope, const char* hint = nullptr) {
  return Setting{key, label, KindEntry, scope, 0, 0, nullptr, 0, hint};
}
// Taking the choices as an array reference lets the compiler deduce N, so the stored count follows
// the array. A bare pointer would not match, which keeps a row from being made without a known
// length.
template <std::size_t N>
constexpr Setting combo(const char* key, const char* label, std::uint32_t scope, const SettingChoice (&choices)[N],
                        const char* hint = nullptr) {
  // The array decays to a pointer here and the choices are not copied: two rows using one array
  // share it, and an edit to the array shows in both.
  return Setting{key, label, KindCombo, scope, 0, 0, choices, N, hint};
}

}  // namespace

// In each choice the first string is the stored value and the second the label shown. Labels may
// be reworded freely; changing a first string would orphan values already saved.
const SettingChoice kAuxiliaryMode[2] = {{"indirect", "间接辅助码（引导符）"},
                                         {"direct", "直接辅助码（自由混合0/1/2码）"}};
// The stored value is the punctuation mark itself, while the label adds its name for reading.
const SettingChoice kAuxiliaryTrigger[3] = {{"/", "斜杠 /"}, {",", "逗号 ,"}, {";", "分号 ;"}};
// The last choice, custom, is the one that goes with the imported file named by
// pinyin.auxiliary.custom_file; the others name a table by its stored word alone.
const SettingChoice kAuxiliaryTable[10] = {
    {"natural", "自然码"},     {"flypy", "小鹤双形"},          {"moqi", "墨奇"},
    {"tiger_first_last", "虎码首末"}, {"wubi_first_two", "五笔前二"}, {"shouyou20", "首右2.0"},
    {"shouyou_plus", "首右plus"}, {"nightingale", "夜莺"},      {"hanxin", "汉心码"},
    {"custom", "自定义"}};
const SettingChoice kSentenceMode[2] = {{"full", "全识别（默认）：2/3/4 码混用"},
                                        {"two_code", "两码模式：每字前两码"}};
// Code lengths are kept as text because a combo stores strings. "0" means off, and length 1 is not
// offered, so the values jump from 0 to 2.
const SettingChoice kClearOnNoCandidateCodeLength[6] = {{"0", "关闭"},     {"2", "第 2 码"}, {"3", "第 3 码"},
                                                        {"4", "第 4 码"}, {"5", "第 5 码"}, {"6", "第 6 码"}};
// Same scheme as above, with "0" for off, but the shortest length on offer is 4: a first candidate
// cannot be set here to commit at the second or third code.
const SettingChoice kFirstCandidateCommitLength[4] = {{"0", "关闭"}, {"4", "第 4 码"}, {"5", "第 5 码"}, {"6", "第 6 码"}};
// Separate from the candidate order below because hints have no single-character-first choice;
// merging the two arrays would offer hints a value that is not listed for them now.
const SettingChoice kShapeHintOrder[2] = {{"fixed", "固定顺序"}, {"frequency", "按码表词频排序"}};
const SettingChoice kShapeCandidateOrder[3] = {
    {"fixed", "固定顺序"}, {"single_first", "单字优先"}, {"frequency", "按码表词频排序"}};
const SettingChoice kCharacterScope[3] = {{"all", "全部"}, {"gb18030", "GB18030"}, {"general_standard", "通用规范汉字"}};
const SettingChoice kCandidateLayout[2] = {{"horizontal", "横排"}, {"vertical", "竖排"}};
// The stored word is narrower than the label: "wubi" stands for shape codes in general. Keep the
// stored word even if the label changes.
const SettingChoice kInputMode[3] = {{"pinyin", "仅拼音"}, {"wubi", "仅形码"}, {"wubi_pinyin", "形码 + 拼音"}};
// Shared by the shape and the pinyin display rows, so a choice added here appears for both input
// kinds.
const SettingChoice kCodeDisplay[3] = {
    {"input_area", "应用的输入区"}, {"candidate_window", "候选窗顶部"}, {"both", "两处都显示"}};
const SettingChoice kEnterAction[2] = {{"commit_code", "上屏编码"}, {"clear_composition", "清除编码"}};
// Used by pinyin.auto_learn and phrases.auto_learn alike. The confirmation count rows repeat the
// label of save_selected in brackets, so rename them together.
const SettingChoice kAutoLearn[4] = {
    {"disabled", "关"}, {"session", "仅本次会话"}, {"save_selected", "智能保存"}, {"paged_selection", "翻页选字"}};

// The explicit length must match the rows. Too many rows will not compile, but too few leave
// zeroed rows at the end, with a null key and label.
const Setting kModeItems[2] = {
    combo("input.mode", "输入模式", ScopeBoth, kInputMode, "「形码 + 拼音」下，形码打不出的字按反引号转拼音查"),
    combo("candidates.layout", "候选排列", ScopeBoth, kCandidateLayout,
          "Fcitx5 与 IBus 共用；GNOME 可能按面板可用宽度自动换行"),
};

// Puts shape and pinyin settings side by side. Both page sizes and pinyin.code_display appear
// again on the pages of their own input kind under the same keys, so a changed range must be
// changed in both places: a page size of 1 to 9 here and 1 to 12 there would disagree over one
// stored value.
const Setting kCandidateItems[7] = {
    combo("input.enter_action", "编码时回车", ScopeBoth, kEnterAction),
    combo("candidates.shape_code_display", "形码编码显示区域", ScopeShape, kCodeDisplay),
    combo("pinyin.code_display", "拼音编码显示区域", ScopePinyin, kCodeDisplay),
    spin("candidates.page_size", "形码候选数量", ScopeShape, 1, 9),
    spin("pinyin.page_size", "拼音候选数量", ScopePinyin, 1, 9),
    sw("candidates.shape_phrase_association_enabled", "形码词组联想", ScopeShape),
    sw("candidates.pinyin_phrase_association_enabled", "拼音词组联想", ScopePinyin),
};

// VELTO_UPDATE_HOST has to be a string literal, since the latest lexicon hint is joined from
// adjacent literals at compile time and stays a constant. Rows that work together, such as a
// switch and its count, are linked only by standing next to each other: the table has no field for
// one row depending on another, so keep such neighbours in order. The punctuation row shares its
// key with one on the shape page and is therefore the same stored setting.
const Setting kPinyinItems[25] = {
    sw("pinyin.auxiliary.enabled", "启用双拼辅助码", ScopePinyin, "仅双拼生效；自造词参与整句识别，全拼不受影响"),
    combo("pinyin.auxiliary.mode", "辅助方式", ScopePinyin, kAuxiliaryMode,
          "直接：每字两码双拼后自由接0、1、2位辅码，句中任意混用；间接：先按引导键，再补辅码"),
    combo("pinyin.auxiliary.table", "辅助码方案", ScopePinyin, kAuxiliaryTable),
    combo("pinyin.auxiliary.trigger", "辅助码引导键", ScopePinyin, kAuxiliaryTrigger),
    entry("pinyin.auxiliary.custom_file", "已导入的自定义辅助表", ScopePinyin,
          "通过下方按钮导入 UTF-8 TSV；直接与间接方式共用辅助码表"),
    spin("pinyin.page_size", "每页候选数", ScopePinyin, 1, 9),
    sw("pinyin.persistent_frequency", "智能调频（跨会话记住选过的词）", ScopePinyin),
    spin("pinyin.frequency_promote_after", "调频生效次数", ScopePinyin, 1, 99),
    combo("pinyin.auto_learn", "自动造词", ScopePinyin, kAutoLearn),
    spin("pinyin.auto_phrase_save_after", "确认次数（智能保存）", ScopePinyin, 1, 99),
    sw("pinyin.double_pinyin_lexicon_abbreviations_enabled", "双拼：启用词库简拼", ScopePinyin,
       "内置和附加词库；默认关闭，避免干扰正常双拼"),
    sw("pinyin.double_pinyin_user_abbreviations_enabled", "双拼：启用用户简拼", ScopePinyin,
       "个人词库简拼与自定义码；默认关闭，主动开启后同码多个词全部保留"),
    sw("pinyin.grammar_enabled", "本地整句（智能重排）", ScopePinyin, "模型只在本机读取，不上传输入内容"),
    sw("pinyin.neural_rerank_enabled", "AI 候选重排（实验）", ScopePinyin,
       "采用自研小模型，优化候选排序；只调整词库自己猜的那几条，自造词与调频不受影响"),
    sw("pinyin.syllable_separator_enabled", "候选窗里分隔音节", ScopePinyin),
    entry("pinyin.syllable_separator", "音节分隔符", ScopePinyin),
    combo("pinyin.code_display", "编码显示位置", ScopePinyin, kCodeDisplay),
    sw("pinyin.double_pinyin_display_pinyin", "双拼候选窗里显示还原的拼音", ScopePinyin, "全拼不受影响"),
    sw("pinyin.supplemental_lexicons_enabled", "挂载英文／IT 附加词库", ScopePinyin),
    sw("pinyin.latest_lexicon_enabled", "启用最新词源", ScopePinyin,
       "随桌面后台同步从 " VELTO_UPDATE_HOST " 更新，不上传输入内容"),
    sw("pinyin.supplemental_lexicons_postposed", "附加词库的候选后置", ScopePinyin),
    spin("pinyin.supplemental_lexicons_postpose_pages", "附加词库后置页数", ScopePinyin, 1, 10),
    sw("pinyin.emoji_candidates_enabled", "Emoji 候选（如 weixiao → 😊）", ScopePinyin),
    sw("pinyin.kaomoji_candidates_enabled", "颜文字候选", ScopePinyin, "默认关闭，避免干扰中文候选"),
    sw("candidates.punctuation_commit", "标点顶字（敲标点上屏首选）", ScopePinyin,
       "组字中按标点一次上屏首选与标点；与形码页同一开关"),
};

// Some rows matter only in view of another: full_code_length is used once follow_table_code_length
// is off, as its hint says, and minimum_code_length belongs to the auto_select switch above it.
// Its limit of 6 is separate from the 16 allowed for a full code, so raising one does not raise
// the other.
const Setting kShapeItems[28] = {
    combo("lookup.character_scope", "检字范围", ScopeShape, kCharacterScope, "只约束候选中的汉字；默认全部"),
    sw("lookup.search_non_general_on_empty", "空码时检索非通用规范汉字", ScopeShape),
    combo("lookup.clear_on_no_candidate_code_length", "第 N 码候选落空时清空输入", ScopeShape,
          kClearOnNoCandidateCodeLength, "没有候选且不存在更长编码时才清空；默认关闭"),
    spin("candidates.page_size", "每页候选数", ScopeShape, 1, 9),
    sw("candidates.show_decomposition", "显示候选拆分（有数据时）", ScopeShape),
    sw("candidates.show_duplicates", "显示重码", ScopeShape),
    sw("candidates.auto_select.enabled", "候选唯一时自动上屏", ScopeShape),
    spin("candidates.auto_select.minimum_code_length", "自动上屏的最短码长", ScopeShape, 1, 6),
    sw("candidates.auto_select.wait_for_longer_code", "自动上屏前等更长的编码", ScopeShape),
    sw("candidates.show_prefix_hints", "显示后续编码提示", ScopeShape),
    combo("candidates.shape_candidate_order", "候选排序（仅完整同码）", ScopeShape, kShapeCandidateOrder,
          "单字优先不改变短码补全或后续编码提示；手工词序仍优先"),
    combo("candidates.shape_prefix_hint_order", "提示排序", ScopeShape, kShapeHintOrder),
    spin("candidates.prefix_hint_limit", "提示数量", ScopeShape, 1, 20),
    sw("candidates.shape_completion_candidates", "补全候选", ScopeShape),
    sw("candidates.smart_sentence_enabled", "形码智能整句（实验）", ScopeShape,
       "词组和自定义词组参与整句；编码按候选字界显示；首次需生成索引"),
    combo("candidates.smart_sentence_mode", "整句识别模式", ScopeShape, kSentenceMode),
    sw("candidates.phrase_on_full_code", "满码只出词", ScopeShape),
    sw("candidates.single_word_only", "只出单字", ScopeShape),
    sw("candidates.new_code_commit", "敲新码时把已选的上屏", ScopeShape),
    combo("candidates.first_candidate_commit_code_length", "第 N 码首选自动上屏", ScopeShape,
          kFirstCandidateCommitLength, "关闭为默认；仅对形码生效"),
    sw("candidates.punctuation_commit", "标点顶字（敲标点上屏首选）", ScopeBoth),
    sw("candidates.follow_table_code_length", "码长跟随当前码表", ScopeShape),
    spin("candidates.full_code_length", "自定义全码长度", ScopeShape, 1, 16, "关闭“跟随当前码表”后使用"),
    sw("phrases.auto_adjust", "自动调频", ScopeShape),
    sw("phrases.phrase_frequency", "词组自动调频", ScopeShape, "根据你的选词次数自动调整词组顺序；单字顺序不变"),
    spin("phrases.frequency_promote_after", "调频生效次数", ScopeShape, 1, 99),
    combo("phrases.auto_learn", "自动造词", ScopeShape, kAutoLearn),
    spin("phrases.auto_phrase_save_after", "确认次数（智能保存）", ScopeShape, 1, 99),
};

// The space row picks a candidate by its number from 1 to 9, the same span as the page sizes. The
// table does not tie them together: a page of 5 can stand beside a space choice of 9.
const Setting kSelectionItems[11] = {
    spin("selection.space_candidate", "空格上屏第几个候选", ScopeBoth, 1, 9),
    sw("selection.shift_selection", "Shift+数字 选词", ScopeBoth),
    sw("selection.right_shift_selects_second", "右 Shift 选第二个", ScopeBoth),
    entry("selection.second_key", "第二候选键", ScopeBoth),
    entry("selection.third_key", "第三候选键", ScopeBoth),
    entry("selection.next_page_key", "下一页", ScopeBoth),
    entry("selection.previous_page_key", "上一页", ScopeBoth),
    entry("selection.first_page_key", "首页", ScopeBoth),
    entry("selection.last_page_key", "末页", ScopeBoth),
    entry("selection.delete_candidate_key", "候选删词前缀键", ScopeBoth, "按前缀键后再按候选序号"),
    entry("selection.quick_delete_first_key", "快速删除首选", ScopeBoth, "默认 Ctrl+Del"),
};

// The count in the last row gives the number of commits for the automatic return in the row before
// it, and starts at 1 because zero commits would leave nothing to wait for.
const Setting kLookupItems[6] = {
    sw("lookup.normal_only", "只出常用字", ScopeBoth),
    sw("lookup.tolerant_codes", "启用容错码", ScopeBoth),
    sw("lookup.temporary_rare_after_code", "满码后转生僻字", ScopeBoth),
    entry("lookup.rare_or_pinyin_key", "生僻字／临时拼音键", ScopeBoth, "形码打不出来的字，按它转拼音查"),
    sw("lookup.pinyin_switch_auto_return", "临时拼音上屏后自动切回形码", ScopeBoth),
    spin("lookup.pinyin_switch_auto_return_after", "上屏几次后切回", ScopeBoth, 1, 9),
};

// Grouped by use and not by key prefix: input, phrases, shortcuts and quick_symbols all occur. A
// row moved to another page must keep its key, or the saved value is no longer found.
const Setting kHotkeyItems[16] = {
    entry("shortcuts.scheme_switcher_key", "方案选择面板", ScopeBoth),
    entry("shortcuts.auxiliary_menu_key", "辅助码菜单", ScopeBoth),
    entry("shortcuts.shape_mode_menu_key", "形码模式菜单", ScopeBoth),
    entry("shortcuts.settings_key", "打开功能设置", ScopeBoth),
    entry("shortcuts.vocabulary_key", "打开词库管理", ScopeBoth),
    entry("input.cn_en_key", "中英文切换键", ScopeBoth),
    entry("shortcuts.switch_key", "临时英文切换", ScopeBoth),
    entry("phrases.manual_add_word_key", "剪贴板造词", ScopeBoth,
          "默认 Ctrl+Alt+=；仅空闲时打开词库确认页，不自动保存；标音码表需手工核对词码"),
    entry("shortcuts.reverse_lookup_key", "进入／退出编码反查", ScopeBoth),
    entry("phrases.add_word_key", "造词键", ScopeBoth),
    entry("phrases.delete_word_key", "删词键", ScopeBoth),
    sw("phrases.repeat_input", "重复上一次输入", ScopeBoth),
    entry("shortcuts.full_half_key", "全角／半角", ScopeBoth),
    entry("shortcuts.punctuation_key", "中／英文标点", ScopeBoth),
    sw("quick_symbols.enabled", "启用快符功能", ScopeBoth),
    entry("quick_symbols.trigger", "快符引导符", ScopeBoth,
          "一个英文标点＋字母，例如 ;a → ！。空码直接输出，整句输入中留在编辑区；专用键优先。"),
};

const Setting kInputItems[4] = {
    sw("input.english_on_open", "启动时处于英文状态", ScopeBoth),
    sw("input.shift_letter_to_english", "Shift+字母 临时英文", ScopeBoth),
    sw("input.switch_to_english_commits", "切到英文时把已敲的编码上屏", ScopeBoth),
    sw("input.simplified_code_output", "简码输出", ScopeBoth),
};

const Setting kSymbolItems[4] = {
    sw("symbols.chinese", "默认中文标点", ScopeBoth),
    sw("symbols.full_width", "默认全角", ScopeBoth),
    sw("symbols.smart", "智能配对（括号、引号）", ScopeBoth),
    sw("symbols.legacy_varive_key_mapping", "Varive旧按键映射（@、&）", ScopeBoth),
};

// The counts are typed by hand beside the arrays, and nothing checks them: 24 for the pinyin rows
// would hide the last one, 26 would read past the end. Adding a row means raising both the array
// length and the count here. The position matters too, because pages are picked by index, 2 being
// pinyin.
const SettingsPage kPages[9] = {
    {"输入模式", kModeItems, 2},     {"候选设置", kCandidateItems, 7}, {"拼音", kPinyinItems, 25},
    {"形码", kShapeItems, 28},       {"选词与翻页", kSelectionItems, 11}, {"查找与容错", kLookupItems, 6},
    {"快捷键", kHotkeyItems, 16},    {"输入行为", kInputItems, 4},     {"标点与符号", kSymbolItems, 4},
};

}  // namespace velto
