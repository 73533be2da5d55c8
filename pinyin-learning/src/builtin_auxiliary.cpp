// The auxiliary-code tables shipped in the library. Each kind is parsed on
// its first request and kept for the life of the process. Only the Wubi
// first-two-letters table has a data source here (generated at build time
// from the Wubi 86 dictionary); the other kinds have none and say so.
#include <array>
#include <mutex>
#include <optional>

#include "velto/base/text_format.hpp"
#include "velto/pinyin_learning/auxiliary_table.hpp"

namespace vl_pinyin_learning {

namespace detail {
std::string_view wubi_first_two_text();
}  // namespace detail

namespace pinyin_auxiliary {

namespace {

using Outcome = std::expected<std::shared_ptr<const AuxiliaryTable>, AuxiliaryTableError>;

constexpr std::size_t kBuiltinKinds = 9;

std::optional<std::string_view> shipped_text(vl_config::PinyinAuxiliaryTable kind) {
  if (kind == vl_config::PinyinAuxiliaryTable::wubi_first_two) return detail::wubi_first_two_text();
  return std::nullopt;
}

AuxiliaryTableError not_shipped(vl_config::PinyinAuxiliaryTable kind) {
  return AuxiliaryTableError{vl_base::fill("本版本未附带内置辅助码表 {}，请导入自定义辅助码", vl_config::enum_name(kind)), 0};
}

Outcome build(vl_config::PinyinAuxiliaryTable kind) {
  const auto text = shipped_text(kind);
  if (!text) return std::unexpected(not_shipped(kind));
  auto table = AuxiliaryTable::parse(*text);
  if (!table) return std::unexpected(table.error());
  return std::make_shared<const AuxiliaryTable>(std::move(*table));
}

AuxiliaryTableError custom_first() { return AuxiliaryTableError{"请先导入自定义辅助码", 0}; }

}  // namespace

std::expected<void, AuxiliaryTableError> builtin_shipped(vl_config::PinyinAuxiliaryTable kind) {
  if (static_cast<std::size_t>(kind) >= kBuiltinKinds) return std::unexpected(custom_first());
  if (!shipped_text(kind)) return std::unexpected(not_shipped(kind));
  return {};
}

Outcome builtin_table(vl_config::PinyinAuxiliaryTable kind) {
  const auto index = static_cast<std::size_t>(kind);
  if (index >= kBuiltinKinds) return std::unexpected(custom_first());
  struct Cell {
    std::once_flag once;
    std::optional<Outcome> outcome;
  };
  static std::array<Cell, kBuiltinKinds> cells;
  Cell& cell = cells[index];
  std::call_once(cell.once, [&] { cell.outcome = build(kind); });
  return *cell.outcome;
}

}  // namespace pinyin_auxiliary

}  // namespace vl_pinyin_learning
