// The on-device engine on the real ggml runtime: a generated model published on a loopback
// model hub, downloaded and verified on first use, then real speech decoded chunk by chunk.

#include "GgmlMicroWhisperFixture.h"

#include "Config/LocalWhisperModel.h"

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

} // namespace VELMORA_UNITY_ID
