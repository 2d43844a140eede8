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

TEST(ModelDownloadStatusText, saysTheBytesTheFailureOrWhyTheModelCannotBeUsed)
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
        { { Phase::downloading, 3'000'000, std::nullopt, {} },
            u"Downloading the Granite English speech model: 3 MB so far. English uses Whisper meanwhile."_s },
        { { Phase::failed, 0, std::nullopt, u"The hub did not answer."_s },
            u"The Granite English speech model couldn't be downloaded: The hub did not answer. English uses Whisper "
            u"meanwhile."_s },
        // What makes it unusable is for the log: no tensor's name, and no "meanwhile" for a model
        // that does not become ready by waiting.
        { { Phase::unusable, 0, std::nullopt,
              u"Tensor encoder.out.weight holds values that are not finite numbers."_s },
            u"The Granite English speech model on this computer is damaged, so it can't be used. English uses "
            u"Whisper instead."_s },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ModelDownloadStatusFacade::describe(c.state, model, meanwhile, instead, english), c.text)
            << c.text.toStdString();
}

// The facade follows its status: a failure shows with its reason, a ready model shows nothing.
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
    EXPECT_TRUE(facade.text().contains(u"The disk is full."_s)) << facade.text().toStdString();
    status.reportConverting(0.5);
    EXPECT_EQ(facade.fraction(), 0.5);
    status.reportReady();
    EXPECT_FALSE(facade.shown());
    EXPECT_FALSE(facade.failed());
    EXPECT_EQ(facade.text(), QString());
}

} // namespace VELMORA_UNITY_ID
