// The window's pages in sidebar order. A page that is not built yet keeps
// its place with a null builder.
#include "velto/settings/account_page.hpp"
#include "velto/settings/advanced_page.hpp"
#include "velto/settings/appearance.hpp"
#include "velto/settings/dict_page.hpp"
#include "velto/settings/scheme_page.hpp"
#include "velto/settings/frame.hpp"
#include "velto/settings/option_pages.hpp"
#include "velto/settings/remote_page.hpp"

namespace velto {

namespace {

// Lists the window's pages and hands the list out as a span. Pages that consist of option rows
// share one builder template: a table entry calls its builder without arguments, so the index into
// kPages is baked into a separate function for each page.
template <std::size_t Index>
GtkWidget* optionPage() {
  return buildOptionPage(kPages[Index]);
}

// Index 0 is absent because the mode page has its own builder. Reordering kPages means renumbering
// here: optionPage<2> must still land on the pinyin rows.
const PageEntry kPageTable[] = {
    {"mode", "输入模式", buildModePage, refreshModeSchemes, nullptr},
    {"schemes", "方案管理", buildSchemesPage, refreshSchemesPage, nullptr},
    {"候选设置", "候选设置", optionPage<1>, nullptr, nullptr},
    {"拼音", "拼音", optionPage<2>, nullptr, nullptr},
    {"形码", "形码", optionPage<3>, nullptr, nullptr},
    {"选词与翻页", "选词与翻页", optionPage<4>, nullptr, nullptr},
    {"查找与容错", "查找与容错", optionPage<5>, nullptr, nullptr},
    {"快捷键", "快捷键", optionPage<6>, nullptr, nullptr},
    {"输入行为", "输入行为", optionPage<7>, nullptr, nullptr},
    {"标点与符号", "标点与符号", optionPage<8>, nullptr, nullptr},
    {"appearance", "界面与外观", buildAppearancePage, nullptr, nullptr},
    {"dict", "词库", buildDictPage, reloadDict, reloadDict},
    {"remote", "在线码表", buildRemotePage, nullptr, nullptr},
    {"account", "账户与同步", buildAccountPage, nullptr, nullptr},
    {"advanced", "高级设置", buildAdvancedPage, refreshAdvancedPage, nullptr},
    {"about", "关于", buildAboutPage, nullptr, nullptr},
};

}  // namespace

// The span takes its length from the array, which lives as long as the program.
std::span<const PageEntry> pageTable() { return kPageTable; }

}  // namespace velto
