#pragma once
// Single-key access to a profile's velto.toml through the core (the desktop
// programs never parse it themselves), the two choices the desktop menus
// switch as one, and the text grammar of the desktop hotkeys.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace velto {

// Modifier bits of every key function here, as the core's key calls take them.
inline constexpr std::uint32_t kModCtrl = 1;
inline constexpr std::uint32_t kModShift = 2;
inline constexpr std::uint32_t kModAlt = 4;

enum ShapeQuickMode : std::int32_t {
  ShapeQuickFixed = 0,          // fixed order, no smart sentence
  ShapeQuickSmartSentence = 1,  // smart sentence (the order key is left alone)
  ShapeQuickSingleFirst = 2,    // single characters first, no smart sentence
};
inline constexpr std::array<ShapeQuickMode, 3> kShapeQuickModes = {ShapeQuickFixed, ShapeQuickSmartSentence,
                                                                   ShapeQuickSingleFirst};

enum AuxiliarySelection : std::int32_t {
  AuxiliaryOff = 0,  // the mode key is left alone
  AuxiliaryDirect = 1,
  AuxiliaryIndirect = 2,
};
inline constexpr std::array<AuxiliarySelection, 3> kAuxiliarySelections = {AuxiliaryOff, AuxiliaryDirect,
                                                                           AuxiliaryIndirect};

// The key's effective value as the core renders it, or nothing on any error
// (the reason is the core's error text).
std::optional<std::string> configGet(const std::string& root, const std::string& key);
// The key's value as velto.toml itself holds it: nothing when the file is
// missing or unreadable, or leaves the key to its default.
std::optional<std::string> configStored(const std::string& root, const std::string& key);
// The input mode chosen in a root ("pinyin", "wubi", "wubi_pinyin", ...):
// "pinyin" when velto.toml is missing, unreadable or holds no input.mode,
// since the core's own default for a missing key is shape input, which a
// fresh or reset root never chose.
std::string inputModeSetting(const std::string& root);
// True when the core stored the value.
bool configSet(const std::string& root, const std::string& key, const std::string& value);

// Both write two keys; when the second write fails the first key gets its
// earlier value back, and when that value cannot be read nothing is written.
bool setShapeQuickMode(const std::string& shapeRoot, ShapeQuickMode mode);
bool setAuxiliarySelection(const std::string& pinyinRoot, AuxiliarySelection selection);
AuxiliarySelection auxiliarySelection(const std::string& pinyinRoot);

// Why the auxiliary-code table a value of pinyin.auxiliary.table names has
// nothing to type with, in the words a session uses when it falls back to
// plain double pinyin; nothing when it has data. The second asks about
// the table a pinyin root has chosen.
std::optional<std::string> auxiliaryTableWithoutData(const std::string& table);
std::optional<std::string> chosenAuxiliaryTableWithoutData(const std::string& pinyinRoot);

// Whether a hotkey text such as "Ctrl+Shift+/" names the key (the Unicode
// value the key produced) with exactly these modifiers. "disable", an empty
// text and malformed texts never match.
bool matchesDesktopKey(std::string hotkey, std::uint32_t key, std::uint32_t modifiers);

}  // namespace velto
