// Key handling. Not built yet: every key goes on to the application.
#include "velto_engine.hpp"

namespace velto {

void VeltoEngine::keyEvent(const fcitx::InputMethodEntry&, fcitx::KeyEvent&) {}
void VeltoEngine::toggle(fcitx::InputContext*, std::uint32_t) {}
void VeltoEngine::captureConfigStamps() {}

}  // namespace velto
