// Opening sessions in the background. Not built yet: no session is opened.
#include "velto_engine.hpp"

namespace velto {

void VeltoEngine::requestOpen() {}
void VeltoEngine::requestReopen() {}
void VeltoEngine::launchIfIdle() {}
void VeltoEngine::scheduleSessionPoll() {}
bool VeltoEngine::sessionReady() { return session.handle != 0; }

}  // namespace velto
