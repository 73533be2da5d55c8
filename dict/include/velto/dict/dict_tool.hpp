#pragma once
// The dictionary tool's whole run: one command on the user entries of one
// profile, results on `out`, each failure one line on `err`.
#include <cstdio>
#include <span>
#include <string>

namespace velto::dict {

// Exit statuses.
inline constexpr int kSuccess = 0;
inline constexpr int kFailed = 1;      // open, add, remove, read or output failed
inline constexpr int kUsageError = 2;  // help, unknown command or bad arguments

// `args` are the arguments after the program name. The profile is opened
// below `velto::dataRoot()` for the length of the call.
int run(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace velto::dict
