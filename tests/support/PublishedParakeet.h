#pragma once

// The published Parakeet model in the tests' model cache, fetched and converted once per machine by
// the app's own toolkit. Header-only: only programs that link the toolkit include it.
#include "Platform/Parakeet/LocalParakeetToolkit.h"

#include <QDir>
#include <QLockFile>
#include <QString>

#include <chrono>

namespace velmora::test {

struct PublishedParakeet
{
    bool ready = false;
    bool fetchFailed = false; // the hub's refusal, which a run outside CI may skip on
    QString why;
};

// Fetches the model into `root` unless it is there; another test run on this machine may be
// fetching it too, so under the folder's lock.
inline PublishedParakeet fetchPublishedParakeet(LocalParakeetToolkit &toolkit, const QString &root)
{
    if (!QDir().mkpath(root))
        return { false, false, QStringLiteral("the model folder can't be made: ") + root };
    QLockFile lock(QDir(root).filePath(QStringLiteral(".test-lock")));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(std::chrono::minutes(20)))
        return { false, false, QStringLiteral("another run held the model folder's lock for 20 minutes") };
    if (!LocalParakeetToolkit::isReady(root)) {
        try {
            toolkit.downloadModels({});
        } catch (const ParakeetToolkitError &error) {
            return { false, true,
                QStringLiteral("the published Parakeet model couldn't be fetched: ") + error.userMessage() };
        }
    }
    if (!LocalParakeetToolkit::isReady(root))
        return { false, false, QStringLiteral("the fetched Parakeet model is not ready") };
    return { true, false, {} };
}

} // namespace velmora::test
