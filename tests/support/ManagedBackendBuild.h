#pragma once

#include "Config/ConfigEnvironment.h"

#include <QString>

namespace velmora::test {

// The address a test program of the managed route uses for the backend in place of the build's,
// which names none by default. The reserved ".test" domain resolves nowhere: a request that
// escapes a test's loopback peers fails at once instead of leaving the machine.
inline QString managedBackendForTests()
{
    return QStringLiteral("https://backend.brindove.test");
}

// Called from a static initialiser of the program, before main and any thread: every reader of
// the build values then sees the stand-in address.
inline bool standInManagedBackend()
{
    Config::BuildValues::standInBackendForTests(managedBackendForTests());
    return true;
}

} // namespace velmora::test
