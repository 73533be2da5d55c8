#pragma once
// The input schemes a user can choose per profile: plain table files of the
// profile's tables directory, the built-in pinyin layouts in a fixed order,
// and the shape tables the core manages (imported or downloaded). Lists are
// built anew on every call; failures only shorten them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

struct Scheme {
  std::string file;  // empty: no scheme
  std::string displayName;
  std::string managedId;  // empty for plain files
};

// One row of the core's table list.
struct ManagedTable {
  std::string id;
  std::string file;
  std::string displayName;
  bool selectable = false;  // can serve as a shape scheme
};

// One entry of the scheme-switcher popup.
struct QuickInputScheme {
  std::uint8_t isPinyin = 0;
  std::uint8_t withPinyin = 0;  // the shape entry that also types pinyin
  Scheme scheme;
};

// The managed tables of the data root (which holds the "shape" profile), in
// the core's order; empty on any failure.
std::vector<ManagedTable> listTables(const std::string& dataRoot);

// The schemes of `profile` ("pinyin" or "shape") below the data root.
std::vector<Scheme> listSchemes(const std::string& dataRoot, const std::string& profile);

// The first entry whose file is the name, or has the name's stem; null when
// none does or the name is empty.
const Scheme* findScheme(const std::vector<Scheme>& list, const std::string& name);

// The first entry's file; with `preferFullPinyin` the first that is not
// double pinyin, if any. Empty for an empty list.
std::string defaultScheme(const std::vector<Scheme>& list, bool preferFullPinyin);

// The first of: the first choice, the second choice, the standard scheme of
// the wanted kind, the first listed scheme of that kind. All texts empty
// when nothing fits.
Scheme preferredPinyinScheme(const std::vector<Scheme>& list, const std::string& firstChoice,
                             const std::string& secondChoice, bool doubleWanted);

bool isDoublePinyinScheme(const std::string& name);

// The name a custom double-pinyin schema gives itself on its "name:" line.
std::string customPinyinDisplayName(const std::filesystem::path& schemaFile);
// The same for a schema's text.
std::string customPinyinNameIn(std::string_view text);

// The scheme-switcher popup: the shape scheme, the shape scheme with pinyin,
// a full and a double pinyin scheme. With `includeMissing` always these
// four, a missing shape scheme named "形码（未安装）".
std::vector<QuickInputScheme> quickInputSchemes(const std::string& dataRoot, const std::string& shapeScheme,
                                                const std::string& currentPinyin, const std::string& fullPinyin,
                                                const std::string& doublePinyin, bool includeMissing);

// The display name of a shipped table file, or the file name itself.
std::string displayNameOf(const std::string& file);

}  // namespace velto
