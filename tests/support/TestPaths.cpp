/*
 * Finds the build folder from the running program's real path and resolves the paths compiled into
 * the tests against it.
 */
#include "TestPaths.h"

#include <QDir>
#include <QFileInfo>

namespace velmora::test {

QString buildFolder()
{
    // Searched for once a process: with /b/CMakeCache.txt, a program in /b/tests/unit climbs two
    // folders and gets /b.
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

QString inBuildFolder(const char *path)
{
    // filePath() hands an absolute path back unchanged; cleanPath() folds the `..` steps of a
    // relative one.
    return QDir::cleanPath(QDir(buildFolder()).filePath(QString::fromUtf8(path)));
}

QString testsSourceDir()
{
    return inBuildFolder(VELMORA_TESTS_SOURCE_DIR);
}

QString testCacheDir()
{
    return inBuildFolder(VELMORA_TEST_CACHE_DIR);
}

QString testPeersDir()
{
    return inBuildFolder(VELMORA_TEST_PEERS_DIR);
}

QString sharedFixtureCacheDir()
{
    const QString shared = qEnvironmentVariable("VELMORA_TEST_FIXTURE_CACHE");
    return shared.isEmpty() ? testCacheDir() : shared;
}

} // namespace velmora::test
