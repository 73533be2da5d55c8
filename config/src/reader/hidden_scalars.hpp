#pragma once
// Scalars that error messages show as \u{hex} escapes: combining marks,
// controls and format characters, line and paragraph separators, surrogates,
// private use and unassigned code points. The table is generated from the
// Unicode Character Database at build time (tools/gen_hidden_scalars.py).
namespace vl_config::detail {

bool is_hidden_scalar(char32_t c) noexcept;

}  // namespace vl_config::detail
