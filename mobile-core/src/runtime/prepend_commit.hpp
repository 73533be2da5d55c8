#pragma once
// Ending a calculation with a character: the calculation's text is committed
// before whatever the character did, in the one action the host answers.
#include <string_view>

#include "snapshot/snapshot.hpp"

namespace vl_mobile::runtime {

// `first` is committed first; `character` is the key's text that ended the
// calculation; `action` is what the host did with that character and
// `host_state` the host's state afterwards (used when the action carries
// none). A committing action gets `first` prepended to its text; an action
// that commits nothing becomes a commit of `first` (plus the character when
// the host did not take it); a smart pair's caret moves past `first`.
HostAction prepend_commit(std::string_view first, std::string_view character, HostAction action,
                          const PreeditSnapshot& host_state);

}  // namespace vl_mobile::runtime
