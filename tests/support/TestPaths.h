#pragma once

#include <QString>

namespace velmora::test {

// The tests' folder of the source tree (fixtures, reference scripts, suppressions) and the build's
// cache of generated fixtures. Only TestPaths.cpp sees their absolute paths, so that every other
// test file compiles the same in any clone and the compiler cache serves it.
QString testsSourceDir();
QString testCacheDir();

} // namespace velmora::test
