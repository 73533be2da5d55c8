// The status-area actions and their menus. Not built yet: no action is
// registered, so activation shows none.
#include "velto_engine.hpp"

namespace velto {

void VeltoEngine::buildActions() {}
void VeltoEngine::rebuildSchemeMenu() {}
void VeltoEngine::refreshActions(fcitx::InputContext*, const Snapshot*) {}
void VeltoEngine::refreshCharacterScopeActions() {}
void VeltoEngine::refreshAuxiliaryActions() {}
void VeltoEngine::setAuxiliary(fcitx::InputContext*, AuxiliarySelection) {}

}  // namespace velto
