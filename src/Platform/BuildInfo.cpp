/*
 * Keeps one process-wide identity behind a mutex, copied in and out so no caller holds a reference
 * to it.
 */
#include "Platform/BuildInfo.h"

#include <mutex>

namespace velmora::BuildInfo {

namespace {

std::mutex identityLock;
Identity &current()
{
    static Identity identity;
    return identity;
}

} // namespace

void install(const Identity &identity)
{
    std::lock_guard guard(identityLock);
    current() = identity;
}

Identity installed()
{
    std::lock_guard guard(identityLock);
    return current();
}

} // namespace velmora::BuildInfo
