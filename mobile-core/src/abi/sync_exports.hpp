#pragma once
// What the sync exports share with their tests.
#include <string>
#include <string_view>

namespace vl_mobile::abi {

// A JSON reader's message with the values it quotes removed and their kinds
// kept ("invalid type: string, expected u32 at line 1 column 9"), for texts
// about decrypted data that reach callers' logs.
std::string without_quoted_values(std::string_view message);

}  // namespace vl_mobile::abi
