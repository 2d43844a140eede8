/*
 * Checks the two test helpers, one that redirects a process's standard locations and one that
 * turns a phrase into a cached speech file. The speech tests pass a phrase and options to
 * SpeechFixture::make, then load the returned path with readWav and judge the decoded samples. The
 * last test starts this same executable several times, with the disabled test as the child's body.
 * The phrase travels to the child in an environment variable, and a digest of the samples comes
 * back on standard output.
 */
#include "support/SpeechFixture.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace VELMORA_UNITY_ID {

using namespace velmora::test;

TEST(TempHome, redirectsEveryStandardLocationAndRestoresTheEnvironment)
{
    // qgetenv gives an empty array both for an unset variable and for one set to nothing, so the
    // flag on the next line is needed to tell the two apart after the restore.
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    {
        // The inner scope ends the helper's lifetime before the environment is compared below.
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

    // A file that cannot be opened gives empty samples, which callers can test for.
    EXPECT_TRUE(SpeechFixture::readWav(QStringLiteral("/nonexistent.wav")).samples.empty());

    // A cached file that was cut short (a maker that ran out of room) is made again, not handed out.
    {
        // Opening with Truncate leaves zero bytes at the cached path, and the scope closes the
        // handle before make looks at the file again.
        QFile cut(path);
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    EXPECT_EQ(SpeechFixture::make(
                  QStringLiteral("Let's ship the budget review on Friday; $HOME `x`"), { .padSeconds = 0.25 }),
        path);
    // Dithered, so not the same samples: as many of them.
    EXPECT_EQ(SpeechFixture::readWav(path).samples.size(), audio.samples.size());
}

namespace {

const char *const childPhrase = "VELMORA_SPEECH_CHILD_PHRASE";

// Hashes the raw bytes of the float samples, so 16000 samples feed 64000 bytes. Sample rate and
// channel count are not part of the digest. The result is 64 hex characters, a length the parent
// relies on when it cuts the digest out of the child's output.
QByteArray digestOf(const PcmAudio &audio)
{
    return QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char *>(audio.samples.data()),
                                        qsizetype(audio.samples.size() * sizeof(float))),
        QCryptographicHash::Sha256)
        .toHex();
}

} // namespace

// Run only as the child of the test below: speaks the phrase it is given and prints the digest.
TEST(SpeechFixture, DISABLED_speaksThePhraseItIsGiven)
{
    // An ordinary run with disabled tests enabled has no phrase set and fails here.
    const QString text = qEnvironmentVariable(childPhrase);
    ASSERT_FALSE(text.isEmpty());
    QString error;
    // Dither is off because dithered samples differ from one making to the next, and the digests
    // must match across processes.
    const QString path = SpeechFixture::make(text, { .dither = false }, &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    std::printf("[digest] %s\n", digestOf(SpeechFixture::readWav(path)).constData());
}

// Test programs run side by side and meet the same new phrase at once: each must get the whole
// file, the same one a single maker writes.
TEST(SpeechFixture, processesSpeakingTheSameNewPhraseAtOnceEachReadTheWholeFile)
{
    VELMORA_REQUIRE_SPEECH();
    // The random number makes the phrase new to the cache, so the children have to make the file
    // rather than find one from an earlier run.
    const QString text = QStringLiteral("Seam check %1: the quarterly numbers go to Maria before Friday, and the "
                                        "design review moves to Tuesday at ten.")
                             .arg(QRandomGenerator::global()->generate());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childPhrase), text);
    std::vector<std::unique_ptr<QProcess>> children;
    // start() does not wait for the child to finish, so all six are launched before the loop below
    // waits on the first, which lets their work overlap.
    for (int i = 0; i < 6; ++i) {
        auto child = std::make_unique<QProcess>();
        child->setProcessEnvironment(environment);
        child->start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_also_run_disabled_tests"),
                QStringLiteral("--gtest_filter=SpeechFixture.DISABLED_speaksThePhraseItIsGiven") });
        children.push_back(std::move(child));
    }
    QList<QByteArray> digests;
    for (const auto &child : children) {
        // The limit is two minutes for each wait, in milliseconds. If an assertion leaves the test
        // early, destroying the QProcess objects kills children still running.
        ASSERT_TRUE(child->waitForFinished(120000));
        const QByteArray out = child->readAllStandardOutput();
        EXPECT_EQ(child->exitCode(), 0) << out.toStdString();
        // The test framework prints to the same stream, so the digest is found by its marker. The
        // marker is 9 characters long, so with at = 200 the digest is the 64 characters from 209.
        const qsizetype at = out.indexOf("[digest] ");
        ASSERT_GE(at, 0) << out.toStdString();
        digests << out.mid(at + 9, 64);
    }

    // The file one maker alone writes.
    QString error;
    // This call serves to learn the path of the file the children left. Removing that file forces
    // the next call to make it afresh with no other maker running, which gives the reference.
    const QString path = SpeechFixture::make(text, { .dither = false }, &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    ASSERT_TRUE(QFile::remove(path));
    const QString alone = SpeechFixture::make(text, { .dither = false }, &error);
    ASSERT_FALSE(alone.isEmpty()) << error.toStdString();
    const PcmAudio audio = SpeechFixture::readWav(alone);
    // Matching digests alone would also pass if every file were equally short, so the length is
    // checked too.
    EXPECT_GT(audio.seconds(), 3.0);
    for (const QByteArray &digest : digests)
        EXPECT_EQ(digest.toStdString(), digestOf(audio).toStdString());
    // The phrase is unique to this run, so its file would be of no use to a later one.
    QFile::remove(alone);
}

} // namespace VELMORA_UNITY_ID
