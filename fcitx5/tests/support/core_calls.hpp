#pragma once
// Which core calls were made, in order. A test program that compiles
// core_calls.cpp defines the session calls of the C interface itself and
// exports them, so the add-on Fcitx5 loads binds to them; each records its
// name and forwards to the core library.
#include <string>
#include <vector>

namespace core_calls {

// The names of the calls since the last `clear`, without the
// "velto_mobile_" prefix, in call order.
std::vector<std::string> recorded();
void clear();

// While held, session opens wait (on their worker thread) until released,
// so a test decides when a background open finishes.
void holdOpens(bool hold);
// The next session open throws std::bad_alloc instead of opening (with
// false: opens as usual again).
void failNextOpen(bool fail = true);

}  // namespace core_calls
