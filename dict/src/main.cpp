// velto-dict: the user's own words of one profile from a terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "velto/dict/dict_tool.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return velto::dict::run(args, stdout, stderr);
}
