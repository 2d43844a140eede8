#include "Presentation/ModelDownloadStatusFacade.h"

#include "Platform/ModelDownloadStatus.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QString model = u"the Granite English speech model"_s;
const QString meanwhile = u"English uses Whisper meanwhile."_s;
const QString instead = u"English uses Whisper instead."_s;

} // namespace

TEST(ModelDownloadStatusText, saysTheBytesOrThatItFailedInPlainWords)
{
    using Phase = ModelDownloadStatus::Phase;
    const QLocale english(QLocale::English, QLocale::UnitedKingdom);
    const struct
    {
        ModelDownloadStatus::State state;
        QString text;
    } cases[] = {
        { {}, QString() },
        { { Phase::ready, 480'000'000, 480'000'000, {} }, QString() },
        { { Phase::checking, 0, std::nullopt, {} },
            u"Checking the Granite English speech model… English uses Whisper meanwhile."_s },
        { { Phase::converting, 480'000'000, 480'000'000, {}, 0.5 },
            u"Preparing the Granite English speech model for this computer… English uses Whisper meanwhile."_s },
        { { Phase::downloading, 120'000'000, 480'000'000, {} },
            u"Downloading the Granite English speech model: 120 MB of 480 MB. English uses Whisper meanwhile."_s },
        // More bytes than expected never reads as more than the whole.
        { { Phase::downloading, 500'000'000, 480'000'000, {} },
            u"Downloading the Granite English speech model: 480 MB of 480 MB. English uses Whisper meanwhile."_s },
        // The whole file came down and is checked against its digest: no bytes, no full bar.
        { { Phase::downloading, 480'000'000, 480'000'000, {}, 0, true },
            u"Checking the download of the Granite English speech model… English uses Whisper meanwhile."_s },
        { { Phase::downloading, 3'000'000, std::nullopt, {} },
            u"Downloading the Granite English speech model: 3 MB so far. English uses Whisper meanwhile."_s },
        // Why it failed or is unusable is for the log (a downloader's codes and details, a tensor's
        // name), and neither becomes ready by waiting: no "meanwhile".
        { { Phase::failed, 0, std::nullopt,
              u"[GMLX-MODEL-005] Could not download `brindove/granite`. Technical details: cache=file:///x."_s },
            u"The Granite English speech model couldn't be downloaded. English uses Whisper instead."_s },
        { { Phase::unusable, 0, std::nullopt,
              u"Tensor encoder.out.weight holds values that are not finite numbers."_s },
            u"The Granite English speech model on this computer is damaged, so it can't be used. English uses "
            u"Whisper instead."_s },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ModelDownloadStatusFacade::describe(c.state, model, meanwhile, instead, english), c.text)
            << c.text.toStdString();
}

// The facade follows its status: a failure shows as one, a ready model shows nothing.
TEST(ModelDownloadStatusFacade, followsItsStatus)
{
    ModelDownloadStatus status;
    ModelDownloadStatusFacade facade(status, model, meanwhile, instead);
    EXPECT_FALSE(facade.shown());
    EXPECT_EQ(facade.fraction(), -1.0);
    status.reportProgress(25, 100);
    EXPECT_TRUE(facade.shown());
    EXPECT_FALSE(facade.failed());
    EXPECT_EQ(facade.fraction(), 0.25);
    status.reportFailure(u"The disk is full"_s);
    EXPECT_TRUE(facade.failed());
    EXPECT_EQ(facade.fraction(), -1.0);
    EXPECT_EQ(
        facade.text(), u"The Granite English speech model couldn't be downloaded. English uses Whisper instead."_s);
    status.reportConverting(0.5);
    EXPECT_EQ(facade.fraction(), 0.5);
    status.reportReady();
    EXPECT_FALSE(facade.shown());
    EXPECT_FALSE(facade.failed());
    EXPECT_EQ(facade.text(), QString());
}

// A failed or cancelled download can start again where the facade was given a way to; a model on
// disk that can't be used is not mended by downloading it again.
TEST(ModelDownloadStatusFacade, offersToRetryAFailedOrCancelledDownload)
{
    ModelDownloadStatus status;
    ModelDownloadStatusFacade facade(status, model, meanwhile, instead);
    status.reportFailure(u"The hub did not answer"_s);
    EXPECT_FALSE(facade.canRetry()) << "no way to retry given";
    int retries = 0;
    facade.setRetry([&] { ++retries; });
    using Phase = ModelDownloadStatus::Phase;
    const struct
    {
        Phase phase;
        bool canRetry;
    } cases[] = {
        { Phase::failed, true },
        { Phase::cancelled, true },
        { Phase::unusable, false },
        { Phase::downloading, false },
        { Phase::ready, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.phase));
        switch (c.phase) {
        case Phase::failed:
            status.reportFailure(u"The hub did not answer"_s);
            break;
        case Phase::cancelled:
            status.reportCancelled(u"Cancelled."_s);
            break;
        case Phase::unusable:
            status.reportUnusable(u"Tensor w holds values that are not finite numbers."_s);
            break;
        case Phase::downloading:
            status.reportProgress(1, 2);
            break;
        default:
            status.reportReady();
        }
        EXPECT_EQ(facade.canRetry(), c.canRetry);
        const int before = retries;
        facade.retry();
        EXPECT_EQ(retries, before + (c.canRetry ? 1 : 0));
    }

    // A downloader whose failures are whole sentences: shown as they are.
    facade.setFailureInOwnWords(true);
    status.reportFailure(u"Brindove couldn't reach the model hub."_s);
    EXPECT_EQ(facade.text(), u"Brindove couldn't reach the model hub. English uses Whisper instead."_s);
}

} // namespace VELMORA_UNITY_ID
