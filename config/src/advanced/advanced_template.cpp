/*
 * Holds the text that a blank advanced page is shown as, and from which advanced_editor_text takes
 * the sections a user's text lacks. That function cuts it where a line starts with "# ── " and
 * knows each section by its first line that begins with a bracket, so a new section needs both.
 * The tests address its lines by number, so an added line shifts them.
 */
#include "velto/config/advanced.hpp"

namespace vl_config::advanced {

namespace {

// Every format line is a comment, so the template reads as the defaults.
constexpr std::string_view kTemplate = R"TPL(# Mivora输入法 · 高级编辑
#
# 不常用的功能都放在这里，默认全部关闭。
# 用法：把 enabled 改成 true，再按需要改下面的值。# 后面是说明，不起作用。
# 改完点「应用」或「保存」生效；写错了不会保存，会指出第几行哪里不对。
# 整页删空 = 全部恢复默认；「恢复默认」按钮会还原这份模板。

# ── 形码：引导键唯一上屏 ──
# 编码的第一个键是 keys 里的键时，不论打到第几码，只要唯一就直接上屏，不用再按空格。
# 适合把 a、i、o、u、v 这类键留给英文、符号或特殊词条的码表。
[shape.lead_key_commit]
enabled = false
keys = "aiouv"
# true：还有更长的编码以当前码开头时先不上屏，保证长词打得出来（推荐）。
# false：当前码只剩一个候选就上屏，以它开头的更长编码就打不出来了。
wait_for_longer_code = true

# ── 形码：自造词取码规则 ──
# 自动造词、手动加词时，词的编码按规则从每个字的全码里取。
# 默认（enabled = false）自动：用方案自己声明的规则，没声明的按方案里现成的词推断。
# 推断得不对时改成 true，按下面几行取码；换了方案记得看看还对不对。
# 写法同 Rime：大写字母是第几个字（A 第一个、B 第二个……Z 最后一个、Y 倒数第二个），
# 小写字母是这个字的第几码（a 第一码、b 第二码……z 最后一码），一对一对写。
# "2" 是两字词，"3" 是三字词，"4+" 是四字及以上；引号要留着。
[shape.phrase_rules]
enabled = false
"2" = "AaAbBaBb"
"3" = "AaBaCaCb"
"4+" = "AaBaCaZa"

# ── 快捷日期时间 ──
# 打 date、time 时，候选里出当前的日期、时间。默认都不出：想要哪种，删掉那一行开头的 #。
# 也可以照着改。花括号里的换成当前的数，其余照原样出：
#   {年} {月} {日} {两位月} {两位日} {时} {分} {秒} {12时} {上下午}
#   {星期} {周} {年第几天} {全年天数} {中文年} {中文月} {中文日}
# {周} 按国际标准算（周一是一周的第一天）。
[quick_datetime]
date = [
#  "{年}-{两位月}-{两位日} 第{周}周",
#  "{年}年{两位月}月{两位日}日",
#  "{中文年}年{中文月}月{中文日}日",
#  "{年}-{两位月}-{两位日}｜{年第几天}/{全年天数}",
]
time = [
#  "{时}:{分}:{秒}",
#  "{年}-{两位月}-{两位日} {上下午}{12时}:{分}",
]
)TPL";

}  // namespace

// The view is of a constant with static storage, so it stays valid for the life of the program.
std::string_view advanced_template() noexcept { return kTemplate; }

}  // namespace vl_config::advanced
