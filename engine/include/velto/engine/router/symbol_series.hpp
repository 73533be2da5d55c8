#pragma once
// Symbol series: ordered lists of symbols behind a series code. Only the
// punctuation series is used, to order punctuation completions of shape tables.
#include <optional>
#include <string_view>

namespace vl_engine::router {

inline constexpr std::string_view kPunctuationSeriesCode = "zzbd";

// The symbols of a series code, in series order; none for an unknown code.
std::optional<std::string_view> series_symbols(std::string_view code) noexcept;

}  // namespace vl_engine::router
