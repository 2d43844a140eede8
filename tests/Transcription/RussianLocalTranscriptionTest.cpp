// The Russian engine: per-stream routing between the native recognizer and the fallback, the
// latch that keeps a failed native path off, windows the recognizer refuses, and its words.
#include "Transcription/RussianLocalTranscription.h"

#include "Platform/Async.h"
#include "Transcription/ZadazidERNativeBackend.h"

#include "ScriptedWhisperRuntime.h"
#include "ScriptedZadazidER.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

// Checks which of two recognizers answers a chunk, and which windows, tokens and stream ids are
// accepted. Engine joins the real RussianLocalTranscription to a scripted native backend, a
// fallback that counts its calls and a detector that replays queued answers; its chunk() sends one
// window and waits for the result. Language streaks and the failure latch build up inside the
// engine, so the order of chunks within a test matters. The last tests call the parsing, word and
// validation functions directly, without an engine.
class TextEngine final : public TranscriptionService
{
public:
    using TranscriptionService::transcribe;
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override
    {
        ++calls;
        co_return u"fallback"_s;
    }
    int calls = 0;
};

struct Engine
{
    std::shared_ptr<TextEngine> fallback = std::make_shared<TextEngine>();
    std::shared_ptr<ScriptedNative> native = std::make_shared<ScriptedNative>();
    // One entry is used up by each detector call, in order. An inner empty value is a detector
    // that gave no answer.
    std::deque<std::optional<std::pair<QString, double>>> detections;
    int detectorCalls = 0;
    std::shared_ptr<RussianLocalTranscription> engine;

    explicit Engine(const QString &language)
    {
        // The detector lambda captures this, so an Engine must stay at its address: a copy or move
        // would leave the lambda pointing at the old object.
        engine = RussianLocalTranscription::fallback(
            fallback, language, native, [](TaskContext) -> QCoro::Task<void> { co_return; },
            [this](TaskContext, QByteArray,
                std::optional<QString>) -> QCoro::Task<std::optional<std::pair<QString, double>>> {
                ++detectorCalls;
                std::optional<std::pair<QString, double>> next;
                // An exhausted queue answers like a detector that found nothing, so extra chunks
                // do not fail.
                if (!detections.empty()) {
                    next = detections.front();
                    detections.pop_front();
                }
                co_return next;
            },
            u"/pack/model.gguf"_s);
        // Done here so that each test starts with a native backend that has already been
        // prewarmed.
        runAsync(engine->prewarm(TaskContext()));
    }
    // By default one second of audio, 16'000 samples at 16 kHz, on stream "system" of generation
    // 1.
    RussianLocalResult chunk(qsizetype samples = 16'000, std::optional<QString> streamID = u"1:system"_s)
    {
        return runAsync(engine->transcribeDetailed(TaskContext(), makeWav(samples), std::move(streamID)));
    }
};

TEST(RussianLocalTranscription, anAutomaticSettingGoesNativeFromTheSecondConfidentRussianChunk)
{
    // A chunk goes native when it and the one before it on its stream were both confident Russian.
    // In the first row ru, ru, ru, en, ru gives fallback, native, native, fallback, fallback: the
    // en answer ends the streak, and the last ru only starts a new one. In the second row 0.85
    // still counts and 0.849 does not, while 1.01 and NaN are no valid confidence and also end the
    // streak. The third row shows that a missing answer does not count.
    const struct
    {
        const char *language;
        std::vector<std::optional<std::pair<QString, double>>> detections;
        std::vector<bool> native;
    } cases[] = {
        { "multi",
            { { { u"ru"_s, 0.9 } }, { { u"ru"_s, 0.95 } }, { { u"ru"_s, 0.9 } }, { { u"en"_s, 0.99 } },
                { { u"ru"_s, 0.9 } } },
            { false, true, true, false, false } },
        { "auto",
            { { { u"RU-ru"_s, 0.85 } }, { { u"ru"_s, 0.85 } }, { { u"ru"_s, 0.849 } }, { { u"ru"_s, 0.9 } },
                { { u"ru"_s, 1.01 } }, { { u"ru"_s, 0.9 } }, { { u"ru"_s, std::nan("") } } },
            { false, true, false, false, false, false, false } },
        { "multi", { std::nullopt, { { u"ru"_s, 0.9 } }, { { u"ru"_s, 0.9 } } }, { false, false, true } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        Engine e(QString::fromLatin1(c.language));
        ASSERT_TRUE(e.engine->nativeReady());
        EXPECT_EQ(e.native->prewarmedWith, u"/pack/model.gguf"_s);
        e.detections.assign(c.detections.begin(), c.detections.end());
        for (size_t i = 0; i < c.native.size(); ++i) {
            const RussianLocalResult result = e.chunk();
            EXPECT_EQ(result.usedNativeRecognizer, c.native[i]) << i;
            EXPECT_EQ(result.text, c.native[i] ? u"привет"_s : u"fallback"_s) << i;
        }
    }
}

TEST(RussianLocalTranscription, streamsKeepTheirOwnStreaksAndARussianSettingNeverAsksTheDetector)
{
    Engine multi(u"multi"_s);
    multi.detections = { { { u"ru"_s, 0.9 } }, { { u"ru"_s, 0.9 } }, { { u"ru"_s, 0.9 } } };
    EXPECT_FALSE(multi.chunk(16'000, u"1:mic"_s).usedNativeRecognizer);
    EXPECT_FALSE(multi.chunk(16'000, u"1:system"_s).usedNativeRecognizer);
    // The streak belongs to the key after the generation, so "1:mic" followed by "2:mic" makes two
    // in a row, while the "1:system" chunk between them counts for its own stream.
    EXPECT_TRUE(multi.chunk(16'000, u"2:mic"_s).usedNativeRecognizer);

    // The setting is recognised despite the spaces, the capitals and the region suffix.
    Engine russian(u" ru-RU "_s);
    const RussianLocalResult result = russian.chunk();
    EXPECT_TRUE(result.usedNativeRecognizer);
    EXPECT_EQ(result.words, (QList<LocalTimedWord> { { u"привет"_s, 0.0, 0.04 } }));
    EXPECT_EQ(russian.detectorCalls, 0);
}

TEST(RussianLocalTranscription, windowsTheRecognizerRefusesGoToTheFallbackWithoutLatchingAFailure)
{
    const struct
    {
        // The accepted range is 320 to 400'000 samples with both ends included, which is 0.02 s to
        // 25 s at 16 kHz.
        qsizetype samples;
        bool native;
    } cases[] = { { 319, false }, { 320, true }, { 400'000, true }, { 400'001, false }, { 0, false } };
    // One engine serves all the rows, so a failure latched by a refused window would also show in
    // the rows after it.
    Engine e(u"ru"_s);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.samples);
        EXPECT_EQ(e.chunk(c.samples).usedNativeRecognizer, c.native);
        EXPECT_FALSE(e.engine->backendFailed());
    }
    // Refused windows never reach the native backend; it saw just the two accepted ones.
    EXPECT_EQ(e.native->windows, (std::vector<qsizetype> { 320, 400'000 }));
}

TEST(RussianLocalTranscription, aNativeFailureSwitchesToTheFallbackForGoodButAnEmptyTextDoesNot)
{
    Engine e(u"ru"_s);
    // An empty recognition sends this chunk to the fallback but leaves the native path open, so
    // the next chunk tries it again.
    e.native->text.clear();
    e.native->tokens.clear();
    EXPECT_FALSE(e.chunk().usedNativeRecognizer);
    EXPECT_FALSE(e.engine->backendFailed());
    EXPECT_EQ(e.fallback->calls, 1);

    e.native->fail = true;
    const RussianLocalResult failed = e.chunk();
    EXPECT_EQ(failed.text, u"fallback"_s);
    EXPECT_TRUE(failed.words.isEmpty());
    EXPECT_TRUE(e.engine->backendFailed());
    // The backend would work again from here on, yet neither this nor another prewarm lifts the
    // latch.
    e.native->fail = false;
    runAsync(e.engine->prewarm(TaskContext()));
    EXPECT_FALSE(e.chunk().usedNativeRecognizer);
    // Two windows: the one with the empty text and the one that failed. The third chunk went
    // straight to the fallback.
    EXPECT_EQ(e.native->windows.size(), 2u);
}

TEST(RussianLocalTranscription, staleAndOverflowingChunksFailAsCancelled)
{
    Engine e(u"ru"_s);
    // Chunks of a generation below 5 are now stale: "4:mic" is cancelled and "5:mic" still runs.
    // An id without a generation cannot be stale and runs too.
    runAsync(e.engine->cancelPendingTranscriptions(TaskContext(), 5));
    EXPECT_THROW(e.chunk(16'000, u"4:mic"_s), CancellationError);
    EXPECT_TRUE(e.chunk(16'000, u"5:mic"_s).usedNativeRecognizer);
    EXPECT_TRUE(e.chunk(16'000, u"mic"_s).usedNativeRecognizer);
    runAsync(e.engine->shutdown(TaskContext()));
    EXPECT_EQ(e.native->shutdowns, 1);
    // After shutdown a chunk is cancelled instead of being passed to the fallback.
    EXPECT_THROW(e.chunk(), CancellationError);
}

TEST(RussianLocalTranscription, withoutTheFrameworkTheNativeBackendIsUnavailableAndTheFallbackServes)
{
    auto fallback = std::make_shared<TextEngine>();
    const auto engine = RussianLocalTranscription::fallback(fallback, u"ru"_s,
        std::make_shared<ZadazidERNativeBackend>(), [](TaskContext) -> QCoro::Task<void> { co_return; }, {});
    // The engine's prewarm does not throw when the backend is unavailable. It latches the failure,
    // and the fallback takes the chunks.
    runAsync(engine->prewarm(TaskContext()));
    EXPECT_TRUE(engine->backendFailed());
    EXPECT_EQ(runAsync(engine->transcribe(TaskContext(), makeWav(16'000), u"1:system"_s)), u"fallback"_s);

    ZadazidERNativeBackend backend;
    try {
        // Called directly, the same backend does throw, and the kind tells a caller why.
        runAsync(backend.prewarm(TaskContext(), u"/pack/model.gguf"_s));
        ADD_FAILURE() << "prewarm cannot succeed without the framework";
    } catch (const ZadazidERNativeError &error) {
        EXPECT_EQ(error.kind(), ZadazidERNativeError::Kind::unavailable);
        EXPECT_EQ(error.userMessage(), u"The ZadazidER runtime is unavailable."_s);
    }
}

TEST(RussianLocalTranscription, streamIDsAreReadAsThisEngineReadsThem)
{
    // The id is split at colons and empty pieces are dropped. A first piece that is a whole number
    // gives the generation, and the pieces after it, joined again, give the key: "-2:a:b" yields
    // -2 and "a:b". A piece standing alone is also the key, so "7" yields 7 and "7". In " 5:mic"
    // the space keeps the first piece from being read as a number, but it is still left out of the
    // key. With no pieces at all the key is "default".
    const struct
    {
        std::optional<QString> id;
        std::optional<qint64> generation;
        QString key;
    } cases[] = {
        { u"12:mic"_s, 12, u"mic"_s },
        { u"mic"_s, std::nullopt, u"mic"_s },
        { u"7"_s, 7, u"7"_s },
        { u"::3:system"_s, 3, u"system"_s },
        { u"-2:a:b"_s, -2, u"a:b"_s },
        { u"4:"_s, 4, u"4"_s },
        { u":::"_s, std::nullopt, u"default"_s },
        { std::nullopt, std::nullopt, u"default"_s },
        { u" 5:mic"_s, std::nullopt, u"mic"_s },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id.value_or(u"<none>"_s).toStdString());
        const auto parsed = RussianLocalTranscription::parseStreamID(c.id);
        EXPECT_EQ(parsed.generation, c.generation);
        EXPECT_EQ(parsed.key, c.key);
    }
}

TEST(RussianLocalTranscription, wordsJoinSentencePiecesAndAreDroppedWhenTheyDoNotSpellTheText)
{
    // The mark U+2581 begins a new word, and a word runs from its first piece's start to its last
    // piece's end: 0.0 to 0.04 and 0.04 to 0.08 join into 0.0 to 0.08. A mark standing alone adds
    // no time, so the second row's word starts at 0.04. In the third row the comma is in the text
    // but in no token, so the whole list is dropped rather than returned with words that do not
    // match.
    const struct
    {
        QString text;
        QList<ZadazidERToken> tokens;
        QList<LocalTimedWord> words;
    } cases[] = {
        { u"привет мир"_s,
            { { 1, u"\u2581при"_s, 0.0, 0.04 }, { 2, u"вет"_s, 0.04, 0.08 }, { 3, u"\u2581мир"_s, 0.1, 0.14 } },
            { { u"привет"_s, 0.0, 0.08 }, { u"мир"_s, 0.1, 0.14 } } },
        { u"мир"_s, { { 1, u"\u2581"_s, 0.0, 0.04 }, { 2, u"мир"_s, 0.04, 0.08 } }, { { u"мир"_s, 0.04, 0.08 } } },
        { u"привет, мир"_s, { { 1, u"\u2581привет"_s, 0.0, 0.04 }, { 2, u"\u2581мир"_s, 0.1, 0.14 } }, {} },
    };
    for (const auto &c : cases) {
        const ZadazidERRecognition recognition = ZadazidERRecognition::validated(c.text, c.tokens, 16'000, 0.1);
        EXPECT_EQ(RussianLocalTranscription::words(recognition), c.words) << c.text.toStdString();
    }
}

TEST(ZadazidERRecognition, validationRefusesWhatTheCallerCannotTrust)
{
    const auto token = [](qint32 id, double start, double end) { return ZadazidERToken { id, u"x"_s, start, end }; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With 16'000 samples the window ends at 1.0 s. A token must start before that, may share its
    // start with the one before it but not go back, and must have some length: 0.035 s passes and
    // 0.05 s does not. Ids 1024 and -1 fall just outside the accepted range.
    const struct
    {
        const char *name;
        // No text at all is refused, while a blank text is a valid result as long as it has no
        // tokens.
        std::optional<QString> text;
        QList<ZadazidERToken> tokens;
        qint64 samples;
        double elapsed;
        bool valid;
    } cases[] = {
        { "empty text, no tokens", u"  "_s, {}, 16'000, 0, true },
        { "empty text with a token", u""_s, { token(1, 0, 0.02) }, 16'000, 0, false },
        { "text without tokens", u"да"_s, {}, 16'000, 0, false },
        { "no text", std::nullopt, {}, 16'000, 0, false },
        { "window too short", u""_s, {}, 319, 0, false },
        { "window too long", u""_s, {}, 400'001, 0, false },
        { "elapsed not finite", u""_s, {}, 16'000, nan, false },
        { "negative elapsed", u""_s, {}, 16'000, -0.1, false },
        { "same starts", u"да"_s, { token(1, 0.1, 0.12), token(2, 0.1, 0.13) }, 16'000, 0, true },
        { "start goes back", u"да"_s, { token(1, 0.1, 0.12), token(2, 0.09, 0.13) }, 16'000, 0, false },
        { "too long a token", u"да"_s, { token(1, 0.1, 0.15) }, 16'000, 0, false },
        { "starts at the window's end", u"да"_s, { token(1, 1.0, 1.02) }, 16'000, 0, false },
        { "ends 0.03 s after the window", u"да"_s, { token(1, 0.995, 1.03) }, 16'000, 0, true },
        { "id 1024", u"да"_s, { token(1024, 0, 0.02) }, 16'000, 0, false },
        { "id -1", u"да"_s, { token(-1, 0, 0.02) }, 16'000, 0, false },
        { "empty token text", u"да"_s, { { 1, QString(), 0, 0.02 } }, 16'000, 0, false },
        { "zero-length token", u"да"_s, { token(1, 0.1, 0.1) }, 16'000, 0, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool valid = true;
        try {
            const ZadazidERRecognition recognition
                = ZadazidERRecognition::validated(c.text, c.tokens, c.samples, c.elapsed);
            // Tokens that run slightly past the window are kept but cut to its end: the one ending
            // at 1.03 comes back ending no later than 1.0.
            for (const ZadazidERToken &kept : recognition.tokens)
                EXPECT_LE(kept.end, double(c.samples) / 16'000);
        } catch (const ZadazidERNativeError &error) {
            EXPECT_EQ(error.kind(), ZadazidERNativeError::Kind::invalidResult);
            valid = false;
        }
        EXPECT_EQ(valid, c.valid);
    }
    // At most 10 tokens per started 40 ms: 250 for one second.
    QList<ZadazidERToken> many;
    // Starts are 0.0039 s apart, so the last token, i = 250, runs from 0.975 to 0.976 and lies
    // inside the window. Order and length are fine as well, which leaves the count, 251 against 25
    // * 10 = 250, as the only reason to refuse.
    for (int i = 0; i < 251; ++i)
        many.append(token(1, i * 0.0039, i * 0.0039 + 0.001));
    EXPECT_THROW(ZadazidERRecognition::validated(u"да"_s, many, 16'000, 0), ZadazidERNativeError);
    many.removeLast();
    EXPECT_NO_THROW(ZadazidERRecognition::validated(u"да"_s, many, 16'000, 0));
}

TEST(ZadazidERNativeBackend, windowsOutsideTheRecognizersRangeAreRefused)
{
    // Fills the whole window with one value, so each call below tests either a length or an
    // amplitude.
    const auto window = [](qsizetype length, float value = 0.5f) { return std::vector<float>(size_t(length), value); };
    EXPECT_FALSE(ZadazidERNativeBackend::acceptsWindow(window(319)));
    EXPECT_TRUE(ZadazidERNativeBackend::acceptsWindow(window(320)));
    EXPECT_TRUE(ZadazidERNativeBackend::acceptsWindow(window(400'000, -1.0f)));
    EXPECT_FALSE(ZadazidERNativeBackend::acceptsWindow(window(400'001)));
    EXPECT_TRUE(ZadazidERNativeBackend::acceptsWindow(window(320, 1.0f)));
    // Samples from -1 to 1 are accepted with both ends included, and the smallest step outside
    // tried here is already refused.
    EXPECT_FALSE(ZadazidERNativeBackend::acceptsWindow(window(320, 1.0001f)));
    EXPECT_FALSE(ZadazidERNativeBackend::acceptsWindow(window(320, std::numeric_limits<float>::infinity())));
    // NaN compares false with both limits, so a check written only as "greater than 1 or less than
    // -1" would let it through.
    EXPECT_FALSE(ZadazidERNativeBackend::acceptsWindow(window(320, std::numeric_limits<float>::quiet_NaN())));
}

} // namespace VELMORA_UNITY_ID
