#include "Config/ConfigSelection.h"
#include "Platform/ModelDownloadStatus.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/RealWhisperModels.h"

#include <QDir>
#include <QLockFile>

#include <gtest/gtest.h>

#include <iostream>

using namespace Qt::StringLiterals;

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;

// Every published model the speech suites run on, fetched and verified before them: scripts/test
// runs this suite as a phase of its own, so that the downloads show with their bytes and time
// apart from the suites. A warm cache only checks the files. One test a model, so that a model
// that can't be had leaves the others fetched.
TEST(PublishedModels, theWhisperModelsAreFetchedAndVerified)
{
    const qint64 before = fetchedBytes();
    // The speech suites' two, and the one a new user's first run gets on this machine, whose
    // checkpoint the first-run test serves to the app.
    UserDefaults fresh = UserDefaults::inMemory();
    QStringList names { u"tiny"_s, u"base"_s };
    if (const QString chosen = Config::localWhisperModel(fresh); !names.contains(chosen))
        names.append(chosen);
    for (const QString &name : names) {
        VELMORA_REQUIRE_REAL_WHISPER(model, name);
        EXPECT_FALSE(model.path.isEmpty());
    }
    std::cout << "[ fetched ] " << fetchedBytes() - before << " bytes\n";
}

// Parakeet's published weights, downloaded and converted by the app's own toolkit where its suite
// reads them.
TEST(PublishedModels, theParakeetModelIsFetchedAndConverted)
{
    const QString parakeet = QDir(modelCacheRoot()).filePath(u"parakeet"_s);
    ASSERT_TRUE(QDir().mkpath(parakeet));
    QLockFile lock(QDir(parakeet).filePath(u".test-lock"_s));
    lock.setStaleLockTime(0);
    ASSERT_TRUE(lock.tryLock(std::chrono::minutes(20)));
    qint64 fetched = 0;
    if (!LocalParakeetToolkit::isReady(parakeet)) {
        ModelDownloadStatus status;
        LocalParakeetToolkit toolkit({ .root = parakeet, .status = &status });
        try {
            toolkit.downloadModels({});
        } catch (const ParakeetToolkitError &error) {
            VELMORA_SKIP_OR_FAIL(
                qPrintable(u"the published Parakeet model couldn't be fetched: "_s + error.userMessage()));
        }
        fetched = status.state().receivedBytes;
    }
    EXPECT_TRUE(LocalParakeetToolkit::isReady(parakeet));
    std::cout << "[ fetched ] " << fetched << " bytes\n";
}

} // namespace VELMORA_UNITY_ID
