// The Russian engine's routing with the real on-device engine as its fallback: whatever the native
// recognizer cannot take is decoded by Whisper exactly as Whisper alone decodes it.
#include "GgmlMicroWhisperFixture.h"
#include "ScriptedZadazidER.h"

#include "Transcription/RussianLocalTranscription.h"

#include <gtest/gtest.h>

#include <list>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

// Every engine built here gets its own verdict list, so a test can tell which segments one
// particular engine judged.
class RussianRoutingOnWhisper : public GgmlMicroWhisperTest
{
protected:
    // A fresh Whisper engine, so no earlier chunk of the stream conditions its decode.
    std::shared_ptr<LocalWhisperTranscription> whisper()
    {
        // The list is added first because the engine is handed a reference to it and fills it
        // while decoding, which is what lets a caller read `verdicts.back()` after a
        // transcription.
        verdicts.emplace_back();
        engine(u"ru"_s, verdicts.back());
        return engines.back();
    }
    QString whisperAlone(const QByteArray &wav)
    {
        return runAsync(whisper()->transcribe(TaskContext(), wav, u"1:system"_s), std::chrono::minutes(2));
    }

    // A std::list never moves its elements when it grows, so the lists that earlier engines were
    // given stay where they are. A vector could relocate them on the next `whisper()` call.
    std::list<QList<Verdict>> verdicts;
};

TEST_F(RussianRoutingOnWhisper, whatTheNativeRecognizerCannotTakeIsWhispersOwnDecode)
{
    VELMORA_REQUIRE_SPEECH();
    const QByteArray spoken = speech(u"Let us look at the roadmap for the next quarter."_s);
    const QByteArray tooShort = makeWav(200);
    // The random micro model's text may be empty; the segments it judged name its decode.
    const QString spokenAlone = whisperAlone(spoken);
    const QList<Verdict> spokenJudged = verdicts.back();
    // An empty list here would match what the native case expects, and the later comparison could
    // no longer show whether Whisper ran.
    ASSERT_FALSE(spokenJudged.isEmpty());
    const QString shortAlone = whisperAlone(tooShort);
    const QList<Verdict> shortJudged = verdicts.back();

    const struct
    {
        const char *name;
        QString language;
        bool library; // a native recognizer at all
        bool nativeFails;
        std::optional<std::pair<QString, double>> detected;
        bool shortChunk;
        bool native;
        // what `backendFailed()` must say afterwards: true for a missing or failing recognizer,
        // false when only this chunk was unsuitable
        bool latched;
    } cases[] = {
        { "no native library", u"ru"_s, false, false, std::nullopt, false, false, true },
        { "a window under 320 samples", u"ru"_s, true, false, std::nullopt, true, false, false },
        { "the native recognizer fails", u"ru"_s, true, true, std::nullopt, false, false, true },
        { "English detected", u"multi"_s, true, false, { { u"en"_s, 0.99 } }, false, false, false },
        { "Russian set and recognized", u"ru"_s, true, false, std::nullopt, false, true, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto scripted = std::make_shared<ScriptedNative>();
        scripted->fail = c.nativeFails;
        std::shared_ptr<ZadazidERSpeechBackend> native = scripted;
        if (!c.library)
            native = std::make_shared<ZadazidERNativeBackend>();
        // A new engine per case keeps `judged` empty until this case's own decode writes to it.
        std::shared_ptr<LocalWhisperTranscription> fallback = whisper();
        const QList<Verdict> &judged = verdicts.back();
        // The two callbacks are canned: the first does nothing, and the second gives the case's
        // detected language whatever audio it is passed.
        const auto russian = RussianLocalTranscription::fallback(
            fallback, c.language, native, [](TaskContext) -> QCoro::Task<void> { co_return; },
            [detected = c.detected](TaskContext, QByteArray, std::optional<QString>)
                -> QCoro::Task<std::optional<std::pair<QString, double>>> { co_return detected; },
            u"/pack/model.gguf"_s);
        runAsync(russian->prewarm(TaskContext()), std::chrono::minutes(2));
        const RussianLocalResult result
            = runAsync(russian->transcribeDetailed(TaskContext(), c.shortChunk ? tooShort : spoken, u"1:system"_s),
                std::chrono::minutes(2));
        EXPECT_EQ(result.usedNativeRecognizer, c.native);
        EXPECT_EQ(result.text, c.native ? u"привет"_s : c.shortChunk ? shortAlone : spokenAlone);
        // An empty list in the native case proves that Whisper judged nothing, not merely that its
        // text was dropped.
        EXPECT_EQ(judged, c.native ? QList<Verdict>() : c.shortChunk ? shortJudged : spokenJudged);
        EXPECT_EQ(russian->backendFailed(), c.latched);
        if (c.shortChunk)
            EXPECT_TRUE(scripted->windows.empty()) << "a window it refuses never reaches the recognizer";
    }
    // Seven engines were made by now, two for the reference decodes and five for the cases.
    EXPECT_EQ(hub.requestCount(), 1) << "one download serves every engine";
}

} // namespace VELMORA_UNITY_ID
