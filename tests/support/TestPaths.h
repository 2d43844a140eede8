#pragma once

#include <QString>

namespace velmora::test {

// The build folder holding the running program: the nearest folder above it with a CMakeCache.txt.
QString buildFolder();
// A path relative to that folder (or an absolute one), made absolute.
QString inBuildFolder(const char *path);
// The tests' folder of the source tree (fixtures, reference scripts, suppressions) and the build's
// cache of generated fixtures. Only TestPaths.cpp sees where they lie, and only relative to the
// build folder, so that every test file and program builds the same in any clone and the caches
// serve them.
QString testsSourceDir();
QString testCacheDir();
// The folder where scripts/install-deps installs the tests' pinned node peers (tests/peers).
QString testPeersDir();
// Where fixtures named by everything that makes them are kept: the machine's cache that
// scripts/test names (VELMORA_TEST_FIXTURE_CACHE), shared by every clone and preset, else the
// build's test cache.
QString sharedFixtureCacheDir();

} // namespace velmora::test
