// The punctuation series in its fixed order.
#include "velto/engine/router/symbol_series.hpp"

namespace vl_engine::router {
namespace {

constexpr std::string_view kPunctuationSeries =
    "。，、；：？！…—·．ˉˇ¨‘’“”々～‖∶＂＇｀｜〔〕〈〉《》「」『』〖〗【】（）［］｛｝";

}  // namespace

std::optional<std::string_view> series_symbols(std::string_view code) noexcept {
  if (code == kPunctuationSeriesCode) return kPunctuationSeries;
  return std::nullopt;
}

}  // namespace vl_engine::router
