#include "BrindoveBinary.h"

namespace velmora::test {

// The path reaches this file only: in a define seen by the batched test files it would make their
// compiles differ between clones, and the compiler cache would serve none of them to CI's.
QString brindoveBinary()
{
    return QStringLiteral(BRINDOVE_BINARY);
}

} // namespace velmora::test
