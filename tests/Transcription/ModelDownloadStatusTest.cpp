#include "Platform/ModelDownloadStatus.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// Reports from the thread that downloads are the state at once, for any thread; a receiver on
// another thread gets each change queued to its own and reads the state whole.
TEST(ModelDownloadStatus, reportsFromAnotherThreadAreReadAtOnceAndReachAReceiverOnItsOwnThread)
{
    ModelDownloadStatus status;
    QObject receiver;
    QList<ModelDownloadStatus::State> seen;
    QObject::connect(&status, &ModelDownloadStatus::changed, &receiver, [&] { seen.append(status.state()); });
    using Phase = ModelDownloadStatus::Phase;
    std::thread downloader([&] {
        status.begin();
        status.reportProgress(25, 100);
        status.reportProgress(50); // against the total reported
        status.reportFailure(u"The disk is full"_s);
    });
    downloader.join();
    const ModelDownloadStatus::State failed { Phase::failed, 50, 100, u"The disk is full"_s };
    EXPECT_EQ(status.state(), failed);
    EXPECT_TRUE(seen.isEmpty()); // nothing arrives before the receiver's thread runs its queue
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(seen, QList<ModelDownloadStatus::State>(4, failed));

    // A cancel counts only while something runs, and a new attempt starts without it.
    status.cancel();
    EXPECT_FALSE(status.cancelRequested());
    status.begin();
    status.cancel();
    EXPECT_TRUE(status.cancelRequested());
    status.reportCancelled(u"Cancelled."_s);
    EXPECT_FALSE(status.cancelRequested());
    status.reportConverting(2.0);
    EXPECT_EQ(status.state().conversion, 1.0);
    EXPECT_EQ(status.state().receivedBytes, 100) << "converting, the whole download is in";
    status.reportReady();
    EXPECT_EQ(status.state().phase, Phase::ready);
}

} // namespace VELMORA_UNITY_ID
