// Interim bodies of the neighbours' operations that the transcriber area calls, until their
// owners' code lands: the least that keeps a route working, nothing more.

#include "AppState.h"

namespace velmora {

void AppState::invalidateBlindSpotWork()
{
    invalidateOpportunitySelection();
}

} // namespace velmora
