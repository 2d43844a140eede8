#include "TestPaths.h"

#include <QDir>
#include <QFileInfo>

namespace velmora::test {

QString buildFolder()
{
    static const QString folder = [] {
        const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        QDir dir = QFileInfo(program).dir();
        do {
            if (dir.exists(QStringLiteral("CMakeCache.txt")))
                return dir.absolutePath();
        } while (dir.cdUp());
        // Outside a build folder the paths below name nothing, and the tests say which is missing.
        return QFileInfo(program).absolutePath();
    }();
    return folder;
}

static QString fromBuildFolder(const char *path)
{
    return QDir::cleanPath(QDir(buildFolder()).filePath(QString::fromUtf8(path)));
}

QString testsSourceDir()
{
    return fromBuildFolder(VELMORA_TESTS_SOURCE_DIR);
}

QString testCacheDir()
{
    return fromBuildFolder(VELMORA_TEST_CACHE_DIR);
}

QString testPeersDir()
{
    return fromBuildFolder(VELMORA_TEST_PEERS_DIR);
}

QString sharedFixtureCacheDir()
{
    const QString shared = qEnvironmentVariable("VELMORA_TEST_FIXTURE_CACHE");
    return shared.isEmpty() ? testCacheDir() : shared;
}

} // namespace velmora::test
