#pragma once
// A session's user words moved out to a file text and back in: which store
// is read or written, what an export holds and in which order, which texts
// an import takes, and the summary the user is shown. The formats themselves
// are the user-data module's (lexicon_text, personal_lexicon).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "runtime/runtime_error.hpp"
#include "velto/user_data/store.hpp"

namespace vl_mobile::runtime {

// Pinyin for a pinyin session and for a session with a pinyin store (a mixed
// one); shape otherwise.
enum class LexiconFamily { Pinyin, Shape };

// The numbers front ends pass: 0 TSV, 1 CSV, 2 Rime dictionary (read only),
// 3 the .vllex backup.
inline constexpr std::uint32_t kLexiconFormatVllex = 3;

// The text of the user data in `store` (the session's target store; null:
// the session has none). Line formats hold the user entries with their use
// counts, sorted by code then word as bytes; the backup holds every list.
// Numbers above 3 are refused before anything is read.
std::expected<std::string, RuntimeError> export_lexicon_text(const vl_user_data::UserDataStore* store,
                                                             LexiconFamily family, std::uint32_t format,
                                                             std::string_view scheme_name);

// Merges what `text` adds without contradicting the store and returns the
// one-line summary. A negative format detects the backup by its tag, else a
// line format by content. A backup must be of the session's family, and a
// shape backup of the store's own table. Nothing is written on failure.
std::expected<std::string, RuntimeError> import_lexicon_text(const vl_user_data::UserDataStore* store,
                                                             LexiconFamily family, std::int32_t format,
                                                             std::string_view text);

}  // namespace vl_mobile::runtime
