// The bridge between the add-on's options and the profiles' velto.toml.
// Not built yet: the options keep what conf/velto.conf holds, and saving in
// Fcitx5's configuration tool changes nothing.
#include "velto_engine.hpp"

namespace velto {

void VeltoEngine::reloadConfig() {}
void VeltoEngine::setConfig(const fcitx::RawConfig&) {}
void VeltoEngine::fillEngineConfig(bool) {}
bool VeltoEngine::pushEngineConfig() { return false; }
void VeltoEngine::pullEngineConfig() {}
void VeltoEngine::applySkin() {}

}  // namespace velto
