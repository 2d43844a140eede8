/*
 * Pins the wording, progress value and retry offer derived from a model download's state, first on
 * the pure rules and then on a live facade. The rules test feeds hand-made states with a fixed
 * size and locale, so the expected texts don't depend on the computer's settings. The facade test
 * lets a second thread write to a shared ModelDownloadStatus and waits for the facade to show the
 * outcome.
 */
#include "Presentation/SentenceEmbeddingFacade.h"

#include "support/RunAsync.h"

#include <QCoreApplication>

#include <thread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

using Kind = SentenceEmbeddingStatus::Kind;
using Phase = ModelDownloadStatus::Phase;

TEST(SentenceEmbeddingRules, SaysWhatTheModelIsDoingAndOffersTryAgainOnlyWhereItHelps)
{
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const qint64 size = 91'600'000;
    struct Case
    {
        ModelDownloadStatus::State state;
        SentenceEmbeddingStatus expected;
    };
    const QString byWords = u"Until then, skills and past calls are matched by their words."_s;
    // -1 takes the place of a fraction when there is none to show, also while a fully received
    // download is being checked; 22.9 MB of 91.6 MB gives 0.25. An unusable model shares
    // Kind::failed with a failed download but offers no retry.
    const QList<Case> cases {
        { {},
            { Kind::waiting, u"Downloads by itself when Brindove first needs it (91.6 MB). "_s + byWords, -1, false } },
        { { .phase = Phase::downloading, .receivedBytes = 22'900'000, .totalBytes = size },
            { Kind::downloading, u"Downloading: 22.9 MB of 91.6 MB. "_s + byWords, 0.25, false } },
        { { .phase = Phase::downloading, .receivedBytes = size, .totalBytes = size, .checkingDownload = true },
            { Kind::downloading, u"Checking the download… "_s + byWords, -1, false } },
        { { .phase = Phase::failed, .reason = u"The model hub couldn't be reached."_s },
            { Kind::failed,
                u"The model couldn't be downloaded. The model hub couldn't be reached. Skills and past calls are "
                u"matched by their words meanwhile."_s,
                -1, true } },
        { { .phase = Phase::unusable, .reason = u"The model's files can't be read."_s },
            { Kind::failed,
                u"The model on this computer can't be read. Skills and past calls are matched by their words."_s, -1,
                false } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.text.toStdString());
        EXPECT_EQ(SentenceEmbeddingRules::status(c.state, size, locale), c.expected);
    }
    // The rest of the ready text is left open, so it can be reworded without breaking this test.
    const SentenceEmbeddingStatus ready = SentenceEmbeddingRules::status({ .phase = Phase::ready }, size, locale);
    EXPECT_EQ(ready.kind, Kind::ready);
    EXPECT_TRUE(ready.text.startsWith(u"Ready."_s));
}

// Reports written on another thread reach the facade on its own; Try again runs only after a failure.
TEST(SentenceEmbeddingFacade, FollowsTheDownloadFromItsWorkerAndRetriesAfterAFailure)
{
    ModelDownloadStatus download;
    int retries = 0;
    SentenceEmbeddingFacade facade(download, [&](TaskScope &) { ++retries; });
    EXPECT_EQ(facade.status().kind, Kind::waiting);
    facade.retry();
    EXPECT_EQ(retries, 0);
    std::thread worker([&] {
        download.begin();
        download.reportProgress(10, 100);
        download.reportFailure(u"The model hub couldn't be reached."_s);
    });
    // After the join the reports are written, but the facade may still lag behind them, hence
    // waitUntil below rather than a direct check.
    worker.join();
    EXPECT_TRUE(test::waitUntil([&] { return facade.status().kind == Kind::failed; }));
    EXPECT_TRUE(facade.status().canRetry);
    facade.retry();
    EXPECT_EQ(retries, 1);
}

} // namespace
} // namespace velmora
