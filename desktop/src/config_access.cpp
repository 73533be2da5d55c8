// Configuration keys through the core, and the two compound choices.
#include "velto/desktop/config_access.hpp"

#include <vector>

#include "velto/desktop/session.hpp"
#include "velto/velto_mobile_core.h"

namespace velto {

// Gives the value only when the core reports success; an empty value is still a value, distinct
// from nullopt.
std::optional<std::string> configGet(const std::string& root, const std::string& key) {
  std::string value(1024, '\0');
  std::uint64_t length = 0;
  // Captures by reference, so the repeated call sees the resized buffer's new address and size.
  auto call = [&] {
    return velto_mobile_config_get(root.data(), root.size(), key.data(), key.size(),
                                   reinterpret_cast<std::uint8_t*>(value.data()), value.size(), &length);
  };
  std::int32_t status = call();
  if (status == VELTO_MOBILE_BUFFER_TOO_SMALL) {
    // Nothing is parked for configuration calls: ask again with room.
    value.resize(static_cast<std::size_t>(length));
    // There is one retry only: if the value has grown again in between, the status is still not OK
    // and the result is nullopt.
    status = call();
  }
  // The length check keeps the resize below a pure cut; a larger length would pad the value with
  // zero bytes.
  if (status != VELTO_MOBILE_OK || length > value.size()) return std::nullopt;
  value.resize(static_cast<std::size_t>(length));
  return value;
}

// Works as `configGet` does, on a different core call and from a 64-byte start: a 100-byte value
// takes two calls, the second with exactly 100 bytes.
std::optional<std::string> configStored(const std::string& root, const std::string& key) {
  std::string value(64, '\0');
  std::uint64_t length = 0;
  auto call = [&] {
    return velto_mobile_config_stored(root.data(), root.size(), key.data(), key.size(),
                                      reinterpret_cast<std::uint8_t*>(value.data()), value.size(), &length);
  };
  std::int32_t status = call();
  if (status == VELTO_MOBILE_BUFFER_TOO_SMALL) {
    value.resize(static_cast<std::size_t>(length));
    status = call();
  }
  if (status != VELTO_MOBILE_OK || length > value.size()) return std::nullopt;
  value.resize(static_cast<std::size_t>(length));
  return value;
}

// Any failed read counts as "pinyin", while an empty stored value is returned empty.
std::string inputModeSetting(const std::string& root) { return configStored(root, "input.mode").value_or("pinyin"); }

bool configSet(const std::string& root, const std::string& key, const std::string& value) {
  return velto_mobile_config_set(root.data(), root.size(), key.data(), key.size(), value.data(), value.size()) ==
         VELTO_MOBILE_OK;
}

namespace {

// Writes `first` then `second`; a failed second write puts the first key's
// earlier value back so the choice is never left half made.
bool writePair(const std::string& root, const std::string& firstKey, const std::string& firstValue,
               const std::string& secondKey, const std::string& secondValue) {
  // Read before anything is written: when the earlier value cannot be had there is nothing to put
  // back, so neither key is touched.
  const std::optional<std::string> previous = configGet(root, firstKey);
  if (!previous) return false;
  if (!configSet(root, firstKey, firstValue)) return false;
  if (!configSet(root, secondKey, secondValue)) {
    static_cast<void>(configSet(root, firstKey, *previous));
    return false;
  }
  return true;
}

}  // namespace

// Smart sentence is a single write and leaves the candidate order as it was. The other modes set
// the order first and switch smart sentence off last; a mode other than the two named here is
// written as "fixed".
bool setShapeQuickMode(const std::string& shapeRoot, ShapeQuickMode mode) {
  if (mode == ShapeQuickSmartSentence) return configSet(shapeRoot, "candidates.smart_sentence_enabled", "true");
  return writePair(shapeRoot, "candidates.shape_candidate_order", mode == ShapeQuickSingleFirst ? "single_first" : "fixed",
                   "candidates.smart_sentence_enabled", "false");
}

// Switching off keeps the stored mode. Switching on writes the mode before the enabling key, so a
// selection that was off does not become active with its old mode.
bool setAuxiliarySelection(const std::string& pinyinRoot, AuxiliarySelection selection) {
  if (selection == AuxiliaryOff) return configSet(pinyinRoot, "pinyin.auxiliary.enabled", "false");
  return writePair(pinyinRoot, "pinyin.auxiliary.mode", selection == AuxiliaryDirect ? "direct" : "indirect",
                   "pinyin.auxiliary.enabled", "true");
}

// The result is inverted: a text means the table failed to load, nullopt means any other status.
// The text is fetched right after the call, on the same thread, because another failing call would
// replace it.
std::optional<std::string> auxiliaryTableWithoutData(const std::string& table) {
  if (velto_mobile_auxiliary_table_status(table.data(), table.size()) != VELTO_MOBILE_LOAD_FAILED) return std::nullopt;
  return Session::lastError();
}

// A table setting that cannot be read gives nullopt too, the same answer as for a table without
// this failure.
std::optional<std::string> chosenAuxiliaryTableWithoutData(const std::string& pinyinRoot) {
  const std::optional<std::string> table = configGet(pinyinRoot, "pinyin.auxiliary.table");
  if (!table) return std::nullopt;
  return auxiliaryTableWithoutData(*table);
}

// The enabling key decides first, and only the exact text "true" counts. After that anything but
// "direct", a failed read included, means indirect.
AuxiliarySelection auxiliarySelection(const std::string& pinyinRoot) {
  if (configGet(pinyinRoot, "pinyin.auxiliary.enabled").value_or("false") != "true") return AuxiliaryOff;
  return configGet(pinyinRoot, "pinyin.auxiliary.mode").value_or("indirect") == "direct" ? AuxiliaryDirect
                                                                                          : AuxiliaryIndirect;
}

}  // namespace velto
