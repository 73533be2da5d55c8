#pragma once
// The backup read from a document parsed whole (vl_config::parse_toml_document),
// without the bounds of personal_lexicon::parse, which reads the text as it
// parses it: the reference that reading is checked against.
#include "velto/config/read_rules.hpp"
#include "velto/config/toml_document.hpp"
#include "velto/user_data/personal_lexicon.hpp"

namespace vl_user_data::personal_lexicon {

// The manifest of a parsed document, or the first fault of its keys and
// values (format and version unchecked).
vl_config::ReadResult<PersonalLexiconManifest> read_document(const vl_config::TomlValue& root);

}  // namespace vl_user_data::personal_lexicon
