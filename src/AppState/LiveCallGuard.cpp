/*
 * Holds the one process-wide guard, built on first use.
 */
#include "LiveCallGuard.h"

namespace velmora {

LiveCallGuard &LiveCallGuard::shared()
{
    static LiveCallGuard guard;
    return guard;
}

} // namespace velmora
