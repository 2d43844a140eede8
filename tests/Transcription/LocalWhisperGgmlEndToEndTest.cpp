// The on-device engine on the real ggml runtime: a generated model published on a loopback
// model hub, downloaded and verified on first use, then real speech decoded chunk by chunk.

#include "GgmlMicroWhisperFixture.h"

#include "Config/LocalWhisperModel.h"
#include "support/ModelHubRepository.h"
#include "support/WhisperTestCheckpoint.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using namespace velmora;

using LocalWhisperGgmlEndToEnd = test::GgmlMicroWhisperTest;

TEST_F(LocalWhisperGgmlEndToEnd, SpeechChunksAreDownloadedForDecodedAndFilteredTheSameWayEveryTime)
{
    VELMORA_REQUIRE_SPEECH();
    const QByteArray first = speech(u"Let us look at the roadmap for the next quarter."_s);
    const QByteArray second = speech(u"The budget review moves to Thursday afternoon."_s);
    ASSERT_GT(first.size(), 44 + 2 * 16000);

    // A pinned language, and the automatic mode that detects and may re-decode.
    for (const QString &language : { u"en"_s, u"multi"_s }) {
        SCOPED_TRACE(language.toStdString());
        QList<Verdict> verdicts;
        LocalWhisperTranscription &engine = this->engine(language, verdicts);
        const QString a = test::runAsync(engine.transcribe(TaskContext(), first, u"1:mic"_s), std::chrono::minutes(2));
        const QString b
            = test::runAsync(engine.transcribe(TaskContext(), second, u"1:system"_s), std::chrono::minutes(2));
        // Pinned, every decoded segment goes through the acceptance filters. (In automatic mode
        // the random model names a language the app doesn't support and the English re-decode
        // explains the audio worse, so the engine keeps nothing of either: no segment is judged.)
        if (language == u"en"_s)
            EXPECT_FALSE(verdicts.isEmpty());
        // Text only ever comes from accepted segments.
        const bool anyAccepted
            = std::any_of(verdicts.begin(), verdicts.end(), [](const Verdict &v) { return v.accepted; });
        if (!anyAccepted) {
            EXPECT_EQ(a, QString());
            EXPECT_EQ(b, QString());
        }

        // A second engine on the installed model: no download, the same texts and verdicts.
        QList<Verdict> again;
        LocalWhisperTranscription &repeat = this->engine(language, again);
        EXPECT_EQ(test::runAsync(repeat.transcribe(TaskContext(), first, u"1:mic"_s), std::chrono::minutes(2)), a);
        EXPECT_EQ(test::runAsync(repeat.transcribe(TaskContext(), second, u"1:system"_s), std::chrono::minutes(2)), b);
        EXPECT_EQ(again, verdicts);
    }

    // Downloaded once, verified, and the monitor idle again.
    EXPECT_EQ(hub.requestCount(), 1);
    EXPECT_TRUE(LocalWhisperModel::isDownloaded(u"base"_s, *runtime, documents()));
    async::drainPostedWork();
    EXPECT_FALSE(monitor.fraction().has_value());
}

TEST_F(LocalWhisperGgmlEndToEnd, ACheckpointIsDownloadedAndConvertedOnFirstUseWithTheConversionsOwnProgress)
{
    // The catalogue's form of a model: its publisher's checkpoint at a pinned commit.
    test::ModelHubRepository repository;
    repository.id = u"tests/whisper-checkpoint"_s;
    WhisperModelSource source;
    source.model = u"base"_s;
    source.format = WhisperModelSource::Format::checkpoint;
    source.manifest = { repository.id, repository.commit, u"openai_whisper-base"_s, {} };
    const QMap<QString, QByteArray> files = test::whisperTestCheckpoint();
    for (auto file = files.begin(); file != files.end(); ++file) {
        const bool large = file.key() == u"model.safetensors"_s;
        repository.files.insert(file.key(), { *file, large });
        WhisperModelFile listed { file.key(), file->size(), {} };
        if (large)
            listed.sha256 = QCryptographicHash::hash(*file, QCryptographicHash::Sha256).toHex();
        else
            listed.gitBlobSha1 = test::ModelHubRepository::gitBlobSha1(*file);
        source.manifest.files.append(listed);
    }
    repository.serve(hub);
    GgmlWhisperRuntime::Options options;
    options.models = { source };
    options.hubEndpoint = hub.url(QByteArrayView(""));
    options.threads = 2;
    runtime = std::make_shared<GgmlWhisperRuntime>(options);

    struct Shown
    {
        QString status;
        bool bytes;
    };
    QList<Shown> shown;
    QObject::connect(&monitor, &LocalModelDownloadMonitor::fractionChanged, &monitor, [&] {
        shown.append(
            { monitor.status(QDateTime::currentDateTimeUtc()).value_or(QString()), monitor.bytes().has_value() });
    });
    EXPECT_FALSE(LocalWhisperModel::isDownloaded(u"base"_s, *runtime, documents()));
    QList<Verdict> verdicts;
    test::runAsync(engine(u"en"_s, verdicts).prewarm(TaskContext()), std::chrono::minutes(2));
    async::drainPostedWork();

    // The download's share with its bytes, then the whole-file check with no share, then the
    // conversion's with its own text and no bytes.
    const auto checking = std::find_if(
        shown.begin(), shown.end(), [](const Shown &s) { return s.status == u"Checking the download…"_s; });
    ASSERT_NE(checking, shown.end());
    EXPECT_TRUE(std::any_of(shown.begin(), checking,
        [](const Shown &s) { return s.bytes && QRegularExpression(u"\\A\\d+%"_s).match(s.status).hasMatch(); }));
    const auto converting = std::find_if(
        checking, shown.end(), [](const Shown &s) { return s.status.startsWith(u"Converting the model… "_s); });
    ASSERT_NE(converting, shown.end());
    EXPECT_TRUE(std::none_of(converting, shown.end(), [](const Shown &s) { return s.bytes; }));
    EXPECT_TRUE(std::any_of(
        converting, shown.end(), [](const Shown &s) { return s.status == u"Converting the model… 100%"_s; }));
    EXPECT_FALSE(monitor.fraction().has_value());
    // Installed as the settings ask it, and loaded by the next engine without a request.
    EXPECT_TRUE(LocalWhisperModel::isDownloaded(u"base"_s, *runtime, documents()));
    const int requests = hub.requestCount();
    QList<Verdict> again;
    test::runAsync(engine(u"en"_s, again).prewarm(TaskContext()), std::chrono::minutes(2));
    EXPECT_EQ(hub.requestCount(), requests);
}

} // namespace VELMORA_UNITY_ID
