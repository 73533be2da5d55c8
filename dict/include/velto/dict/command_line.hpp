#pragma once
// The dictionary tool's command line: a command, then options and positional
// arguments in any order, and the usage text shown for every usage error.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto::dict {

// Printed as it stands, final line feed included.
inline constexpr std::string_view kUsage =
    "Mivora输入法 词库管理\n"
    "\n"
    "  velto-dict list   [--profile pinyin|shape] [--limit N] [--search 文字]\n"
    "  velto-dict stats  [--profile pinyin|shape]\n"
    "  velto-dict add    [--profile pinyin|shape] <编码> <词>\n"
    "  velto-dict remove [--profile pinyin|shape] <编码> <词>\n"
    "  velto-dict export [--profile pinyin|shape] [--limit N]   # 每行 编码<TAB>词\n"
    "\n"
    "默认 --profile pinyin、--limit 200。--search 在编码与词两边都匹配。\n"
    "\n"
    "删除的是 velto 自己造的词条，删完还能重新造出来；它与长按候选的\"隐藏\"不是一回事，\n"
    "那个会在基础码表上留一条永久墓碑。\n";

struct CommandLine {
  std::string command;  // any text; checked only after the session is open
  std::string profile = "pinyin";
  std::uint64_t limit = 200;
  std::string search;
  std::vector<std::string> positionals;  // in order
  bool help = false;  // "--help" or "-h" came after the command
};

// `args` are the arguments after the program name, the command first; an
// empty list gives an empty command. Parsing stops at a help word. Of
// repeated options the last wins; an option without a value after it is a
// positional argument.
CommandLine parseCommandLine(std::span<const std::string> args);

// A limit as the C library's text-to-unsigned conversion reads it: leading
// white space and a sign accepted, digits up to the first other character,
// 0 without digits, the largest value on overflow (so "-1" asks for all).
std::uint64_t parseLimit(const std::string& text);

}  // namespace velto::dict
