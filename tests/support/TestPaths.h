#pragma once

#include <QString>

namespace velmora::test {

// The tests' folder of the source tree (fixtures, reference scripts, suppressions) and the build's
// cache of generated fixtures. Only TestPaths.cpp sees their absolute paths, so that every other
// test file compiles the same in any clone and the compiler cache serves it.
QString testsSourceDir();
QString testCacheDir();
// The folder where scripts/install-deps installs the tests' pinned node peers (tests/peers).
QString testPeersDir();

} // namespace velmora::test
