#pragma once

#include "AppState/AppStateDependencies.h"
#include "Platform/Settings/UserDefaults.h"

namespace velmora::test {

// A store's dependencies whose settings live in memory: what one test writes, no other reads.
inline AppStateDependencies withInMemorySettings()
{
    AppStateDependencies dependencies;
    dependencies.defaults = UserDefaults::inMemory();
    return dependencies;
}

} // namespace velmora::test
