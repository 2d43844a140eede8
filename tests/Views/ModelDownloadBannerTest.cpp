// One banner for the on-device models' downloads: the model with something to say (a failure
// first), Try again where its download can start again, hidden once every model is ready.
#include "Views/ModelDownloadBanner.h"

#include "Platform/ModelDownloadStatus.h"
#include "Presentation/ModelDownloadStatusFacade.h"

#include <QAbstractButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(ModelDownloadBanner, showsTheModelWithSomethingToSayAndRetriesItsFailedDownload)
{
    ModelDownloadStatus graniteStatus, parakeetStatus;
    ModelDownloadStatusFacade granite(graniteStatus, u"the Granite English speech model"_s,
        u"English uses Whisper meanwhile."_s, u"English uses Whisper instead."_s);
    ModelDownloadStatusFacade parakeet(parakeetStatus, u"the Parakeet speech model"_s,
        u"Parakeet transcribes once it is ready."_s, u"Parakeet transcribes once it is ready."_s);
    parakeet.setFailureInOwnWords(true);
    int retries = 0;
    parakeet.setRetry([&] { ++retries; });
    QWidget window;
    ModelDownloadBanner banner({ &granite, &parakeet }, u"banner"_s, &window);
    window.show();
    auto *retry = banner.findChild<QAbstractButton *>(u"banner.retry"_s);
    ASSERT_TRUE(retry);
    EXPECT_FALSE(banner.isVisible()) << "nothing to say";

    graniteStatus.reportProgress(120'000'000, 480'000'000);
    EXPECT_TRUE(banner.isVisible());
    EXPECT_TRUE(banner.message().startsWith(u"Downloading the Granite English speech model: "_s))
        << banner.message().toStdString();
    EXPECT_FALSE(retry->isVisible());

    // A failure comes before another model's progress, in the downloader's own sentence.
    parakeetStatus.reportFailure(u"Brindove couldn't reach the model hub to download the Parakeet model."_s);
    EXPECT_EQ(banner.message(),
        u"Brindove couldn't reach the model hub to download the Parakeet model. Parakeet transcribes once it is ready."_s);
    ASSERT_TRUE(retry->isVisible());
    retry->click();
    EXPECT_EQ(retries, 1);

    // Started again: the other model's progress shows, with nothing to retry.
    parakeetStatus.begin();
    parakeetStatus.reportProgress(10, 100);
    EXPECT_TRUE(banner.message().startsWith(u"Downloading the Granite English speech model: "_s))
        << banner.message().toStdString();
    EXPECT_FALSE(retry->isVisible());
    graniteStatus.reportReady();
    EXPECT_TRUE(banner.message().startsWith(u"Downloading the Parakeet speech model: "_s))
        << banner.message().toStdString();
    parakeetStatus.reportReady();
    EXPECT_FALSE(banner.isVisible());
}

} // namespace VELMORA_UNITY_ID
