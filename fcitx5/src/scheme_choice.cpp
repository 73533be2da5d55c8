// Scheme choice and the selector popups: keeping the profile and scheme in
// step between the engine, its options and velto.toml, and the popups shown
// in the candidate window. Not built yet: these keep the engine's state as
// it is.
#include "velto_engine.hpp"

namespace velto {

void VeltoEngine::resolveScheme() {}
void VeltoEngine::rememberScheme() {}
void VeltoEngine::adoptExternalSelection() {}
void VeltoEngine::applyMixedMode() {}
void VeltoEngine::renderSchemeSelector(fcitx::InputContext*, const std::string&) {}
void VeltoEngine::moveSchemeSelector(fcitx::InputContext*, std::int32_t) {}
void VeltoEngine::closeSchemeSelector(fcitx::InputContext*) {}
void VeltoEngine::activateQuickScheme(fcitx::InputContext*, std::int32_t) {}
void VeltoEngine::showAuxiliarySelector(fcitx::InputContext*) {}

}  // namespace velto
