// Parsing the tool's arguments.
#include "velto/dict/command_line.hpp"

#include <cstdlib>

namespace velto::dict {

// Turns the argument list into a `CommandLine` in one pass from left to right, with no error
// result: words it does not recognise become positional arguments, and limits go through
// `parseLimit`.
std::uint64_t parseLimit(const std::string& text) {
  static_assert(sizeof(unsigned long long) == sizeof(std::uint64_t));
  return std::strtoull(text.c_str(), nullptr, 10);
}

CommandLine parseCommandLine(std::span<const std::string> args) {
  CommandLine line;
  if (args.empty()) return line;
  line.command = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    // The next word is taken unseen, so "--search --help" searches for "--help" instead of asking
    // for help.
    if (hasValue && arg == "--profile") {
      line.profile = args[++i];
    } else if (hasValue && arg == "--limit") {
      line.limit = parseLimit(args[++i]);
    } else if (hasValue && arg == "--search") {
      line.search = args[++i];
    } else if (arg == "--help" || arg == "-h") {
      line.help = true;
      return line;
    } else {
      line.positionals.push_back(arg);
    }
  }
  return line;
}

}  // namespace velto::dict
