/*
 * Presents a pinyin auxiliary table through the AuxiliaryCodeTable interface. The adapter shares
 * ownership of the table and forwards matches and reverse lookups to it unchanged.
 */
#include "velto/engine/search/auxiliary_code_table.hpp"

namespace vl_engine::query {
namespace {

class SchemeAuxiliaryTable final : public AuxiliaryCodeTable {
 public:
  explicit SchemeAuxiliaryTable(std::shared_ptr<const vl_pinyin_learning::AuxiliaryTable> table)
      : table_(std::move(table)) {}
  bool matches(char32_t character, std::string_view code) const override { return table_->matches(character, code); }
  std::optional<std::string> reverse_lookup_code(std::string_view text) const override {
    return table_->reverse_lookup_code(text);
  }

 private:
  std::shared_ptr<const vl_pinyin_learning::AuxiliaryTable> table_;
};

}  // namespace

std::shared_ptr<const AuxiliaryCodeTable> auxiliary_code_table(
    std::shared_ptr<const vl_pinyin_learning::AuxiliaryTable> table) {
  // No table gives no adapter, so the adapter's methods can use table_ without a null check.
  if (!table) return nullptr;
  return std::make_shared<const SchemeAuxiliaryTable>(std::move(table));
}

}  // namespace vl_engine::query
