/*
 * Publishes the manager through an atomic pointer it does not own and gives HubFlow's optional
 * calls their defaults: outputs reset through g_FrameIO if there is one, an empty refusal, no
 * sample dropped.
 */
#include "hub/hubmanager.h"

#include "foundation/foundationglobals.h"
#include "io/frameio.h"

#include <atomic>

namespace {
std::atomic<HubManager*> gHubManager{nullptr};
}  // namespace

HubFlow::~HubFlow() = default;

void HubFlow::settleOutputsOnWorkStart(const QString& path)
{
    if (FrameIO* io = g_FrameIO.data())
        io->IOSetOut_ResetAllKeep(path);
}

QString HubFlow::userFlowRefusal() const
{
    return QString();
}

void HubFlow::dropWaitingSamples(const QString&) {}

HubManager::~HubManager() = default;

HubManager* HubManager::instance()
{
    return gHubManager.load();
}

void HubManager::setInstance(HubManager* manager)
{
    gHubManager.store(manager);
}
