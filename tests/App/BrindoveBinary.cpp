#include "BrindoveBinary.h"

#include "support/TestPaths.h"

namespace velmora::test {

// The path, relative to the build folder, reaches this file only: in a define seen by the batched
// test files it would make their compiles differ between build folders.
QString brindoveBinary()
{
    return inBuildFolder(BRINDOVE_BINARY);
}

} // namespace velmora::test
