#include "support/SpeechFixture.h"
#include "support/TempHome.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora::test;

TEST(TempHome, redirectsEveryStandardLocationAndRestoresTheEnvironment)
{
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    {
        TempHome home;
        ASSERT_TRUE(home.isValid());
        EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).startsWith(home.path()));
        EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).startsWith(home.path()));
        EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).startsWith(home.path()));
        EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::HomeLocation).startsWith(home.path()));
        EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).startsWith(home.path()));
    }
    EXPECT_EQ(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"), wasSet);
    EXPECT_EQ(qgetenv("XDG_CONFIG_HOME"), before);
}

TEST(SpeechFixture, makesRealSixteenKilohertzSpeechOnceAndCachesIt)
{
    VELMORA_REQUIRE_SPEECH();
    QString error;
    // Shell metacharacters in the phrase must reach espeak-ng as text.
    const QString path = SpeechFixture::make(
        QStringLiteral("Let's ship the budget review on Friday; $HOME `x`"), { .padSeconds = 0.25 }, &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    EXPECT_EQ(SpeechFixture::make(
                  QStringLiteral("Let's ship the budget review on Friday; $HOME `x`"), { .padSeconds = 0.25 }),
        path);

    const PcmAudio audio = SpeechFixture::readWav(path);
    EXPECT_EQ(audio.sampleRate, 16000);
    EXPECT_EQ(audio.channels, 1);
    EXPECT_GT(audio.seconds(), 1.0);
    EXPECT_LT(audio.seconds(), 10.0);
    EXPECT_GT(audio.rms(), 0.01) << "speech, not silence";

    EXPECT_TRUE(SpeechFixture::readWav(QStringLiteral("/nonexistent.wav")).samples.empty());
}

} // namespace VELMORA_UNITY_ID
