#include "TestPaths.h"

namespace velmora::test {

QString testsSourceDir()
{
    return QStringLiteral(VELMORA_TESTS_SOURCE_DIR);
}

QString testCacheDir()
{
    return QStringLiteral(VELMORA_TEST_CACHE_DIR);
}

QString testPeersDir()
{
    return QStringLiteral(VELMORA_TEST_PEERS_DIR);
}

} // namespace velmora::test
