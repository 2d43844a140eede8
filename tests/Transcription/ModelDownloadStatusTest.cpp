#include "Transcription/ModelDownloadStatus.h"

#include "Platform/Async/Executor.h"

#include <gtest/gtest.h>

#include <thread>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// Reports from the thread that downloads reach the status on its own thread, in order.
TEST(ModelDownloadStatus, reportsFromAnotherThreadArriveOnItsOwnInOrder)
{
    ModelDownloadStatus status;
    QList<ModelDownloadStatus::State> seen;
    QObject::connect(&status, &ModelDownloadStatus::changed, [&] { seen.append(status.state()); });
    std::thread downloader([&] {
        status.reportProgress(25, 100);
        status.reportProgress(50, 100);
        status.reportFailure(u"The disk is full"_s);
    });
    downloader.join();
    EXPECT_TRUE(seen.isEmpty()); // nothing arrives before the status's thread runs its queue
    async::drainPostedWork();
    using Phase = ModelDownloadStatus::Phase;
    EXPECT_EQ(seen,
        (QList<ModelDownloadStatus::State> { { Phase::downloading, 25, 100, {} }, { Phase::downloading, 50, 100, {} },
            { Phase::failed, 0, std::nullopt, u"The disk is full"_s } }));

    status.reportReady(); // on its own thread: at once
    EXPECT_EQ(status.state(), ModelDownloadStatus::State {});
}

} // namespace VELMORA_UNITY_ID
