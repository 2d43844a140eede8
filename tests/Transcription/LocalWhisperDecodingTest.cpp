#include "LocalWhisperEngineFixture.h"

#include "Transcription/ChunkStitcher.h"
#include "Transcription/SpeechQualityMonitor.h"

#include "Transcription/TranscriptArtifacts.h"
#include <QLoggingCategory>

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray speech = makeWav(16000 * 6);

using Results = QList<WhisperDecodingResult>;

ScriptedPipeline::Answer answering(Results results)
{
    return [results](const QList<float> &, const WhisperDecodingOptions &) { return results; };
}

// Each decode's samples and whether it asked to take its opening's encoding as the last decode
// left it; the n-th decode hears `said(n)` as one segment, or nothing when that is empty.
struct HeardDecodes
{
    QList<QList<float>> samples;
    QList<bool> reused;
};

void recordDecodes(ScriptedPipeline &pipeline, HeardDecodes &heard, std::function<QString(qsizetype)> said)
{
    pipeline.words.timestamps = 50364;
    pipeline.answer = [&heard, said](const QList<float> &samples, const WhisperDecodingOptions &decoding) {
        heard.samples.append(samples);
        heard.reused.append(decoding.reuseEncodedOpening);
        const QString text = said(heard.samples.size() - 1);
        return text.isEmpty() ? Results { result(u"en"_s, {}) }
                              : Results { result(u"en"_s, { segment(text, -0.2f, 0.05f, 1.3f, 0.0f, 1.0f) }) };
    };
}

} // namespace

TEST_F(LocalWhisperEngineTest, chunksOfAtMost4800SamplesAreEmptyWithoutTouchingTheRuntime)
{
    Engine &whisper = engine();
    EXPECT_EQ(transcribe(whisper, makeWav(4800), u"1:mic"_s), QString());
    EXPECT_TRUE(runtime->configurations.isEmpty());
    EXPECT_EQ(transcribe(whisper, makeWav(4801), u"1:mic"_s), u"we will ship on friday"_s);
    EXPECT_EQ(runtime->pipeline->calls.size(), 1);
}

TEST_F(LocalWhisperEngineTest, pinnedLanguageDecodesWithTheFixedOptions)
{
    Engine &whisper = engine({ .model = u"small"_s,
        .language = u"de"_s,
        .temperatureFallbackCount = 3,
        .chunkingStrategy = WhisperChunkingStrategy::vad });
    transcribe(whisper, speech, u"1:mic"_s);
    ASSERT_EQ(runtime->pipeline->calls.size(), 1);
    WhisperDecodingOptions expected;
    expected.language = u"de"_s;
    expected.temperatureFallbackCount = 3;
    expected.sampleLength = 224;
    expected.chunkingStrategy = WhisperChunkingStrategy::vad;
    EXPECT_EQ(runtime->pipeline->calls.first(), expected);
    EXPECT_EQ(expected.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(expected.noSpeechThreshold, 0.6f);
    EXPECT_EQ(expected.topK, 5);
}

TEST_F(LocalWhisperEngineTest, aChunkWhoseGenerationWentStaleDuringItsDecodeIsEmpty)
{
    Engine &whisper = engine();
    runAsync(whisper.prewarm(TaskContext()));
    runtime->pipeline->holdDecodes = true;
    auto old = startTranscribe(whisper, speech, u"2:mic"_s);
    settle();
    runAsync(whisper.cancelPendingTranscriptions(TaskContext(), 3));
    runtime->pipeline->releaseOne();
    ASSERT_TRUE(waitUntil([&] { return old.isFinished(); }));
    EXPECT_EQ(runAsync(old.value()), QString());
}

TEST_F(LocalWhisperEngineTest, aCoreMLFailureRebuildsOnCpuAndGpuOnceThenSuspendsTheGeneration)
{
    Engine &whisper = engine();
    runAsync(whisper.prewarm(TaskContext()));
    runtime->pipeline->failures.push_back(coreMLFailure());
    EXPECT_EQ(transcribe(whisper, speech, u"1:mic"_s), u"we will ship on friday"_s);
    EXPECT_EQ(defaults.boolean(u"transcription.localCompatibilityMode"_s), true);
    EXPECT_EQ(runtime->pipeline->calls.size(), 2);
    EXPECT_TRUE(runtime->configurations.constLast().computeOptions.has_value());

    // "Language detection failed" counts as such a failure too; the retry failing suspends.
    runtime->pipeline->failures
        = { std::make_exception_ptr(Error(u"Language detection failed"_s)), std::make_exception_ptr(Error(u"boom"_s)) };
    EXPECT_THROW(transcribe(whisper, speech, u"1:mic"_s), LocalWhisperTranscriptionError);
    const int calls = int(runtime->pipeline->calls.size());
    try {
        transcribe(whisper, speech, u"1:system"_s);
        ADD_FAILURE() << "a suspended generation decoded";
    } catch (const LocalWhisperTranscriptionError &error) {
        EXPECT_EQ(error.userMessage(),
            u"On-device transcription couldn't recover from an error of the speech model runtime. Stop and start "
            u"recording, or choose another transcription engine in Settings."_s);
    }
    EXPECT_EQ(runtime->pipeline->calls.size(), calls);
    EXPECT_EQ(transcribe(whisper, speech, u"2:mic"_s), u"we will ship on friday"_s);

    // Any other runtime error passes unchanged, without a retry.
    runtime->pipeline->failures = { std::make_exception_ptr(Error(u"out of memory"_s)) };
    EXPECT_THROW(
        {
            try {
                transcribe(whisper, speech, u"2:mic"_s);
            } catch (const LocalWhisperTranscriptionError &) {
                ADD_FAILURE() << "wrapped";
            }
        },
        Error);
}

TEST(LocalWhisperRepeats, repeatedCandidatesFoldWithinASeekGroup)
{
    using RC = LocalWhisperTranscription::ResultCandidates;
    EXPECT_EQ(
        LocalWhisperTranscription::collapseResultRepeats({ RC { 0.0f, { u"we should ship it on monday"_s } },
            RC { 0.0f, { u"We should ship it on Monday!"_s } }, RC { 30.0f, { u"we should ship it on monday"_s } } }),
        (QStringList { u"we should ship it on monday"_s, u"we should ship it on monday"_s }));
    EXPECT_EQ(
        LocalWhisperTranscription::collapseIntraChunkRepeats({ u"okay"_s, u"okay"_s }), QStringList { u"okay"_s });
    EXPECT_EQ(LocalWhisperTranscription::collapseIntraChunkRepeats({ u"okay"_s, u"Okay."_s }),
        (QStringList { u"okay"_s, u"Okay."_s }));
    EXPECT_EQ(LocalWhisperTranscription::collapseIntraChunkRepeats(
                  { u"so we should ship it now"_s, u"so we should ship it"_s }),
        QStringList { u"so we should ship it now"_s });
    EXPECT_EQ(LocalWhisperTranscription::collapseIntraChunkRepeats(
                  { u"the budget is final"_s, u"send me the slides tomorrow"_s }),
        (QStringList { u"the budget is final"_s, u"send me the slides tomorrow"_s }));
    // Absent seek times group together.
    EXPECT_EQ(LocalWhisperTranscription::collapseResultRepeats({ RC { std::nullopt, { u"one two three four"_s } },
                  RC { std::nullopt, { u"one two three four"_s } } }),
        QStringList { u"one two three four"_s });
}

// Within one decode a repeated sentence stays when the decoder placed the copies one after the
// other at a speaking pace inside the audio, as a speaker who says it twice is decoded; a loop
// lays the copy over the earlier one, packs it into too little time or runs past the audio.
TEST(LocalWhisperRepeats, aSentenceSaidTwiceStaysAndADecoderLoopFolds)
{
    using C = LocalWhisperTranscription::Candidate;
    const QString send = u"Please send the numbers to Maria."_s;
    const QString renews = u"The vendor contract renews in March."_s;
    struct Case
    {
        const char *name;
        QList<C> candidates;
        QStringList kept;
    };
    const Case cases[] = {
        { "said twice", { C(send, 0.0f, 2.6f), C(send, 2.8f, 5.4f) }, { send, send } },
        { "said twice with a sentence between", { C(send, 0.0f, 2.0f), C(renews, 2.0f, 4.0f), C(send, 4.0f, 5.9f) },
            { send, renews, send } },
        { "said again in other words", { C(send, 0.0f, 2.6f), C(u"Please send the numbers to Nadia."_s, 2.6f, 5.2f) },
            { send, u"Please send the numbers to Nadia."_s } },
        { "copies sharing a time step", { C(send, 0.0f, 2.6f), C(send, 2.58f, 5.2f) }, { send, send } },
        { "decoded twice over the same audio", { C(send, 0.0f, 2.6f), C(send, 0.0f, 2.6f) }, { send } },
        { "laid over the earlier copy", { C(send, 0.0f, 2.6f), C(send, 1.2f, 3.8f) }, { send } },
        { "times that do not advance", { C(send, 0.0f, 2.6f), C(send, 2.6f, 2.6f) }, { send } },
        { "too fast to be said", { C(send, 0.0f, 2.6f), C(send, 2.6f, 3.2f) }, { send } },
        { "past the end of the audio", { C(send, 0.0f, 2.6f), C(send, 5.0f, 7.6f) }, { send } },
        { "without times", { C(send), C(send) }, { send } },
        { "short texts said twice", { C(u"Okay."_s, 0.0f, 0.6f), C(u"Okay."_s, 1.0f, 1.6f) },
            { u"Okay."_s, u"Okay."_s } },
        // What the left context was heard as is held against the chunk's own words, never kept:
        // at a cut in speech the decoder loops back into it, and a sentence of it said again stays.
        { "a loop into the context at the cut",
            { C(u"Second, the launch moves to early spring."_s, 8.78f, 10.88f, true), C(send, 10.88f, 14.52f),
                C(u"Third, the launch moves to early spring."_s, 14.52f, 14.72f) },
            { send } },
        { "the context's sentence said again", { C(send, 0.0f, 2.6f, true), C(send, 2.8f, 5.4f) }, { send } },
        { "only the context", { C(send, 0.0f, 2.6f, true) }, {} },
    };
    for (const Case &c : cases)
        EXPECT_EQ(LocalWhisperTranscription::collapseIntraChunkRepeats(c.candidates, 6.0f), c.kept) << c.name;
}

TEST_F(LocalWhisperEngineTest, aTwelveSecondWindowKeepsTheSentencesItsSpeakerRepeats)
{
    Engine &whisper = engine();
    const QString send = u"Please send the quarterly numbers to Maria."_s;
    const QString renews = u"The vendor contract renews in March."_s;
    runtime->pipeline->answer = answering({ result(u"en"_s,
        { segment(send, -0.2f, 0.05f, 1.3f, 0.0f, 3.0f), segment(send, -0.2f, 0.05f, 1.3f, 3.2f, 6.1f),
            segment(renews, -0.2f, 0.05f, 1.3f, 6.4f, 9.0f), segment(renews, -0.2f, 0.05f, 1.3f, 9.2f, 11.8f) }) });
    EXPECT_EQ(transcribe(whisper, makeWav(16000 * 12), u"1:system"_s),
        QStringList({ send, send, renews, renews }).join(u' '));
}

// A chunk after a silence, at once after the last one or sharing audio with it is heard over its
// track's last whole chunks that fit the context (or, not cut in speech, those since the one the
// last decode's context opened on), each after the pause it followed, up to its
// own first sample, after the silence before it (none at once after the last); only the words
// after those the chunks were heard as are the chunk's, wherever the decoder placed its segments,
// and a sentence said again after them stays. One without a start sample, another track's first,
// one after a long silence (and the next after it) and one of a new generation hear only what
// came after the silence.
TEST_F(LocalWhisperEngineTest, aChunkAfterASilenceOrAPauseHearsItsTracksLastChunksAndKeepsOnlyItsOwnWords)
{
    LocalWhisperTranscription::Options options;
    options.leftContextSeconds = 8;
    Engine &whisper = engine(options);
    QList<QList<float>> heard;
    std::deque<Results> answers;
    runtime->pipeline->answer = [&](const QList<float> &samples, const WhisperDecodingOptions &) {
        heard.append(samples);
        Results next = answers.empty() ? Results {} : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return next;
    };
    const auto at = [&](const QByteArray &wav, const QString &stream, std::optional<qint64> start) {
        return runAsync(whisper.transcribeAt(TaskContext(), wav, stream, start));
    };
    const auto pause = [](qsizetype seconds) { return QList<float>(16000 * seconds, 0.0f); };
    const QByteArray first = makeWav(16000 * 3, 0.1), second = makeWav(16000 * 4, 0.2), third = makeWav(16000 * 3, 0.3);
    const QString firstText = u"I have the numbers from last quarter, four point two million"_s;
    answers.push_back({ result(u"en"_s, { segment(firstText, -0.2f, 0.05f, 1.3f, 0.0f, 3.0f) }) });
    EXPECT_EQ(at(first, u"1:system"_s, 0), firstText);
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard[0], LocalWhisperTranscription::floatSamples(first));

    // 5 s without voice left out: the first chunk and a 1 s pause, then this one. The decoder hears
    // the context's last word otherwise and places the chunk's first segment inside the context.
    answers.push_back({ result(u"en"_s,
        { segment(u"Four point two millions."_s, -0.2f, 0.05f, 1.3f, 0.0f, 1.8f),
            segment(u"Most of the growth"_s, -0.2f, 0.05f, 1.3f, 1.0f, 3.9f),
            segment(u"came from Germany."_s, -0.2f, 0.05f, 1.3f, 3.9f, 7.0f) }) });
    EXPECT_EQ(at(second, u"1:system"_s, 16000 * 8), u"Most of the growth came from Germany."_s);
    ASSERT_EQ(heard.size(), 2);
    EXPECT_EQ(heard[1],
        LocalWhisperTranscription::floatSamples(first) + pause(1) + LocalWhisperTranscription::floatSamples(second));

    // At once after it: both chunks, 8 s with the pause between them, and then this one as it was
    // spoken, with nothing put between: whatever pause the cut lay in is in the audio, and a cut
    // that lay in speech must not hear a silence inside a word. A sentence that opens as the last
    // one ended was said twice.
    answers.push_back({ result(u"en"_s,
        { segment(firstText + u"."_s, -0.2f, 0.05f, 1.3f, 0.0f, 3.0f),
            segment(u"Most of the growth came from Germany."_s, -0.2f, 0.05f, 1.3f, 3.0f, 8.5f),
            segment(u"Germany first, then the rest."_s, -0.2f, 0.05f, 1.3f, 8.5f, 12.0f) }) });
    EXPECT_EQ(at(third, u"1:system"_s, 16000 * 12), u"Germany first, then the rest."_s);
    ASSERT_EQ(heard.size(), 3);
    EXPECT_EQ(heard[2],
        LocalWhisperTranscription::floatSamples(first) + pause(1) + LocalWhisperTranscription::floatSamples(second)
            + LocalWhisperTranscription::floatSamples(third));

    // After a silence again: what the last decode heard, the one that followed at once joined to
    // the one before as it was spoken, still fits a window with this one, so the context opens
    // where that decode's did. The decoder left the context out: no word of it is found, so every
    // word is the chunk's.
    answers.push_back({ result(u"en"_s, { segment(u"Thanks, Maria."_s, -0.2f, 0.05f, 1.3f, 0.0f, 10.0f) }) });
    const QByteArray fourth = makeWav(16000 * 2, 0.4);
    EXPECT_EQ(at(fourth, u"1:system"_s, 16000 * 17), u"Thanks, Maria."_s);
    ASSERT_EQ(heard.size(), 4);
    EXPECT_EQ(heard[3], heard[2] + pause(1) + LocalWhisperTranscription::floatSamples(fourth));

    const qint64 lastEnd = 16000 * 19;
    const QByteArray fifth = makeWav(16000 * 3);
    at(fifth, u"1:system"_s, lastEnd - 16000); // shares its first second with the last
    at(makeWav(16000 * 2), u"1:mic"_s, lastEnd); // another track's first
    at(makeWav(16000 * 2), u"1:system"_s, std::nullopt);
    const qint64 afterSilence = lastEnd + 16000 * 2 + 16000 * 31;
    at(makeWav(16000 * 2), u"1:system"_s, afterSilence); // after 31 s of silence
    at(makeWav(16000 * 2), u"1:system"_s, afterSilence + 16000 * 2); // at once after it
    at(makeWav(16000 * 2), u"2:system"_s, afterSilence + 16000 * 40); // a new generation
    ASSERT_EQ(heard.size(), 10);
    // Cut in speech: the context runs on into the chunk as it was spoken, without the second the
    // chunk holds itself.
    EXPECT_EQ(heard[4],
        LocalWhisperTranscription::floatSamples(third) + pause(1)
            + LocalWhisperTranscription::floatSamples(fourth).mid(0, 16000)
            + LocalWhisperTranscription::floatSamples(fifth));
    for (const qsizetype i : { 5, 6, 7, 9 })
        EXPECT_EQ(heard[i].size(), 16000 * 2) << "decode " << i;
    EXPECT_EQ(heard[8].size(), 16000 * (2 + 2)) << "only the chunk after the long silence before it";

    // Two chunks of a track waiting for the slot together: the second hears the first with its text.
    runtime->pipeline->holdDecodes = true;
    answers.push_back({ result(u"en"_s, { segment(u"The budget is used up."_s) }) });
    answers.push_back({ result(u"en"_s,
        { segment(u"The budget is used up."_s, -0.2f, 0.05f, 1.3f, 0.0f, 2.0f),
            segment(u"We need a decision."_s, -0.2f, 0.05f, 1.3f, 2.0f, 5.0f) }) });
    const qint64 queued = afterSilence + 16000 * 60;
    auto waiting = async::spawn(TaskContext(),
        [&](TaskContext context) { return whisper.transcribeAt(context, makeWav(16000 * 2), u"3:system"_s, queued); });
    auto behind = async::spawn(TaskContext(), [&](TaskContext context) {
        return whisper.transcribeAt(context, makeWav(16000 * 2), u"3:system"_s, queued + 16000 * 2);
    });
    ASSERT_TRUE(waitUntil([&] { return runtime->pipeline->held.size() == 1; }));
    runtime->pipeline->releaseOne();
    ASSERT_TRUE(waitUntil([&] { return waiting.isFinished() && runtime->pipeline->held.size() == 1; }));
    runtime->pipeline->releaseOne();
    ASSERT_TRUE(waitUntil([&] { return behind.isFinished(); }));
    EXPECT_EQ(runAsync(waiting.value()), u"The budget is used up."_s);
    EXPECT_EQ(runAsync(behind.value()), u"We need a decision."_s);
    runtime->pipeline->holdDecodes = false;
    ASSERT_EQ(heard.size(), 12);
    EXPECT_EQ(heard[11].size(), 16000 * (2 + 2));

    // Without a left context the engine hears only the chunk, as before.
    Engine &plain = engine();
    runAsync(plain.transcribeAt(TaskContext(), makeWav(16000 * 3), u"1:system"_s, 0));
    runAsync(plain.transcribeAt(TaskContext(), makeWav(16000 * 2), u"1:system"_s, 16000 * 3));
    runAsync(plain.transcribeAt(TaskContext(), makeWav(16000 * 2), u"1:system"_s, 16000 * 8));
    ASSERT_EQ(heard.size(), 15);
    EXPECT_EQ(heard[13].size(), 16000 * 2);
    EXPECT_EQ(heard[14].size(), 16000 * 2);
}

// A chunk after a pause hears the context the last decode opened with and every chunk since while
// they fit a window with it (22 s), and asks the runtime to take the audio it shares with that
// decode as encoded then; past that, or cut in speech, it hears its track's last chunks that fit
// the context, and a chunk cut in speech has its context's audio encoded again.
TEST_F(LocalWhisperEngineTest, aChunkAfterAPauseOpensWhereTheLastDecodeOpenedWhileItFitsAWindow)
{
    LocalWhisperTranscription::Options options;
    options.leftContextSeconds = 8;
    Engine &whisper = engine(options);
    const QStringList said { u"The budget is used up."_s, u"We need a decision."_s, u"Friday at the latest."_s,
        u"Maria sends the contract."_s, u"Thanks, everyone."_s, u"See you next week."_s, u"One more thing."_s };
    HeardDecodes decodes;
    recordDecodes(*runtime->pipeline, decodes, [said](qsizetype n) { return said[n % said.size()]; });
    const QList<QList<float>> &heard = decodes.samples;
    const QList<bool> &reused = decodes.reused;
    QList<QList<float>> chunks;
    const auto at = [&](qint64 second) {
        const QByteArray wav = makeWav(16000 * 4, 0.05 * double(chunks.size() + 1));
        chunks.append(LocalWhisperTranscription::floatSamples(wav));
        runAsync(whisper.transcribeAt(TaskContext(), wav, u"1:system"_s, 16000 * second));
    };
    const QList<float> pause(16000, 0.0f);
    // 4 s chunks, each after a second's pause: the first three, then the fourth at 19 s in all.
    for (const qint64 second : { 0, 5, 10, 15 })
        at(second);
    ASSERT_EQ(heard.size(), 4);
    EXPECT_EQ(heard[1], chunks[0] + pause + chunks[1]);
    EXPECT_EQ(heard[2], heard[1] + pause + chunks[2]) << "not only the chunk that fits 8 s";
    EXPECT_EQ(heard[3], heard[2] + pause + chunks[3]);
    EXPECT_EQ(reused, QList<bool>({ false, true, true, true }));
    // The fifth would make 24 s: the context is the last chunks that fit 8 s, heard again, and
    // the next chunk opens there.
    at(20);
    at(25);
    ASSERT_EQ(heard.size(), 6);
    EXPECT_EQ(heard[4], chunks[3] + pause + chunks[4]);
    EXPECT_EQ(heard[5], heard[4] + pause + chunks[5]);
    // Cut in speech, sharing its first second with the last chunk: its context is the chunks that
    // fit 8 s up to its first sample, sampled and encoded again.
    at(28);
    ASSERT_EQ(heard.size(), 7);
    EXPECT_EQ(heard[6], chunks[5].mid(0, 16000 * 3) + chunks[6]);
    EXPECT_EQ(reused.mid(4), QList<bool>({ true, true, false }));
}

// Chunks heard as no words give no text to open the decode with, so a context of them would be
// encoded and sampled again whole: it does not grow past the chunks that fit the context, until a
// chunk is heard as words again.
TEST_F(LocalWhisperEngineTest, aContextOfChunksHeardAsNoWordsDoesNotGrowPastTheContextsLength)
{
    LocalWhisperTranscription::Options options;
    options.leftContextSeconds = 8;
    Engine &whisper = engine(options);
    // The first three chunks are heard as no words.
    HeardDecodes decodes;
    recordDecodes(*runtime->pipeline, decodes, [](qsizetype n) {
        return n < 3 ? QString() : n == 3 ? u"The budget is used up."_s : u"We need a decision."_s;
    });
    const QList<QList<float>> &heard = decodes.samples;
    QList<QList<float>> chunks;
    for (const qint64 second : { 0, 5, 10, 15, 20 }) {
        const QByteArray wav = makeWav(16000 * 4, 0.05 * double(chunks.size() + 1));
        chunks.append(LocalWhisperTranscription::floatSamples(wav));
        runAsync(whisper.transcribeAt(TaskContext(), wav, u"1:system"_s, 16000 * second));
    }
    const QList<float> pause(16000, 0.0f);
    ASSERT_EQ(heard.size(), 5);
    EXPECT_EQ(heard[1], chunks[0] + pause + chunks[1]);
    EXPECT_EQ(heard[2], chunks[1] + pause + chunks[2]) << "not the first chunk, heard as no words";
    EXPECT_EQ(heard[3], chunks[2] + pause + chunks[3]);
    // Heard as words, the chunk is the context the next decode opens with and grows from.
    EXPECT_EQ(heard[4], heard[3] + pause + chunks[4]);
    EXPECT_EQ(decodes.reused, QList<bool>({ false, false, false, false, true }));
}

// Past the 22 s window, a chunk after a pause hears only its track's last chunks that fit half
// the context, their text given: the window that opens there grows over three more chunks, not
// one, before it is encoded anew.
TEST_F(LocalWhisperEngineTest, aChunkPastTheWindowHearsHalfTheContextAndTheNextWindowGrowsFromThere)
{
    LocalWhisperTranscription::Options options;
    options.leftContextSeconds = 12;
    Engine &whisper = engine(options);
    HeardDecodes decodes;
    recordDecodes(*runtime->pipeline, decodes, [](qsizetype n) { return u"Sentence %1."_s.arg(n); });
    QList<QList<float>> chunks;
    for (const qint64 second : { 0, 5, 10, 15, 20, 25, 30 }) {
        const QByteArray wav = makeWav(16000 * 4, 0.05 * double(chunks.size() + 1));
        chunks.append(LocalWhisperTranscription::floatSamples(wav));
        runAsync(whisper.transcribeAt(TaskContext(), wav, u"1:system"_s, 16000 * second));
    }
    const QList<float> pause(16000, 0.0f);
    const QList<QList<float>> &heard = decodes.samples;
    ASSERT_EQ(heard.size(), 7);
    EXPECT_EQ(heard[3], chunks[0] + pause + chunks[1] + pause + chunks[2] + pause + chunks[3]);
    EXPECT_EQ(heard[4], chunks[3] + pause + chunks[4]) << "not the chunks that fit the whole 12 s";
    EXPECT_EQ(heard[5], heard[4] + pause + chunks[5]);
    EXPECT_EQ(heard[6], heard[5] + pause + chunks[6]);
    EXPECT_EQ(decodes.reused, QList<bool>({ false, true, true, true, true, true, true }));
}

// A chunk that shares its opening with the last one, cut in speech: where the decode hears the
// last chunk's final words otherwise, the chunk opens with the last chunk's own words up to the
// last one both heard alike, so the stitch finds the seam and lets the later words win; where it
// hears them alike, only its own words are kept. A segment that opens in the context is judged
// as the decoder wrote it, not as the few words left of it after the context's.
TEST_F(LocalWhisperEngineTest, aChunkCutInSpeechKeepsTheSeamWhereItHeardTheLastChunksCutOtherwise)
{
    LocalWhisperTranscription::Options options;
    options.leftContextSeconds = 8;
    Engine &whisper = engine(options);
    std::deque<Results> answers;
    runtime->pipeline->answer = [&](const QList<float> &, const WhisperDecodingOptions &) {
        Results next = answers.empty() ? Results {} : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return next;
    };
    const auto at = [&](const QString &stream, qint64 start) {
        return runAsync(whisper.transcribeAt(TaskContext(), makeWav(16000 * 3), stream, start));
    };
    struct Case
    {
        const char *name;
        QString cut;
        QList<WhisperSegment> heard;
        QString kept;
        QString line; // the two chunks stitched
    };
    const QString agreed = u"We agreed on the terms, so please send it."_s;
    const QList<Case> cases {
        { "the cut heard otherwise", agreed,
            { segment(u"We agreed on the terms, so"_s, -0.2f, 0.05f, 1.3f, 0.0f, 1.6f),
                segment(u"please send the signed contract to Maria."_s, -0.2f, 0.05f, 1.3f, 1.6f, 5.0f) },
            u"so please send the signed contract to Maria."_s,
            u"We agreed on the terms, so please send the signed contract to Maria."_s },
        { "the cut heard alike", agreed,
            { segment(u"We agreed on the terms, so"_s, -0.2f, 0.05f, 1.3f, 0.0f, 1.6f),
                segment(u"please send it to Maria by Friday."_s, -0.2f, 0.05f, 1.3f, 1.6f, 5.0f) },
            u"to Maria by Friday."_s, u"We agreed on the terms, so please send it. to Maria by Friday."_s },
        { "the words before the cut heard otherwise too", agreed,
            { segment(u"We agreed on the terms, sew"_s, -0.2f, 0.05f, 1.3f, 0.0f, 1.6f),
                segment(u"please sent the signed contract to Maria."_s, -0.2f, 0.05f, 1.3f, 1.6f, 5.0f) },
            u"terms, so please sent the signed contract to Maria."_s,
            u"We agreed on the terms, so please sent the signed contract to Maria."_s },
        // Its last words alone would be a short fragment, held to a surer gate than the segment.
        { "a fair segment over the seam", u"Yes, I already spoke with the account map."_s,
            { segment(u"Yes, I already spoke with the account manager."_s, -0.8f, 0.05f, 1.3f, 0.0f, 2.5f),
                segment(u"Good, then let us talk about the dates."_s, -0.2f, 0.05f, 1.3f, 2.5f, 5.0f) },
            u"with the account manager. Good, then let us talk about the dates."_s,
            u"Yes, I already spoke with the account manager. Good, then let us talk about the dates."_s },
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const QString stream = u"%1:system"_s.arg(i + 1);
        answers.push_back({ result(u"en"_s, { segment(c.cut, -0.2f, 0.05f, 1.3f, 0.0f, 3.0f) }) });
        EXPECT_EQ(at(stream, 0), c.cut);
        answers.push_back({ result(u"en"_s, c.heard) });
        const QString kept = at(stream, 16000 * 2);
        EXPECT_EQ(kept, c.kept);
        const ChunkStitcher::Seamed seamed = ChunkStitcher::seamed(c.cut, kept, ChunkStitcher::Seam::sharesAudio);
        const QString shown = seamed.retractedWords > 0
            ? ChunkStitcher::withoutRetractedWords(c.cut, c.cut, seamed.retractedWords).value_or(c.cut)
            : c.cut;
        EXPECT_EQ(shown + u' ' + seamed.text, c.line);
    }
}

// On a model with timestamps, a chunk whose context ends in a pause or a left-out silence opens
// its decode with the context's text as given, one segment from 0.00 s to the context's end, so
// the decoder samples only the chunk's words and every word it writes is the chunk's, though one
// repeats a word of the context; a loop that writes the context again folds, and a decode that
// gives nothing after it is decoded again. A chunk cut in speech has its context's last words
// sampled again; its track's first, a model without timestamps and automatic language sample
// all of it.
// A chunk heard again with audio before it (the live road's second hearing of a chunk heard in
// part) takes the place of the chunk it covers in its track's context: the next chunk's context
// gives the words it was heard as the second time, not those of the first hearing too.
TEST_F(LocalWhisperEngineTest, aChunkHeardAgainWithAudioBeforeItReplacesTheChunkItCoversInTheContext)
{
    LocalWhisperTranscription::Options options;
    options.leftContextSeconds = 8;
    Engine &whisper = engine(options);
    runtime->pipeline->words.timestamps = 50364;
    std::deque<Results> answers;
    QList<qsizetype> heard;
    runtime->pipeline->answer = [&](const QList<float> &samples, const WhisperDecodingOptions &) {
        heard.append(samples.size());
        Results next = answers.empty() ? Results {} : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return next;
    };
    const auto at = [&](qint64 start, qsizetype seconds) {
        return runAsync(whisper.transcribeAt(TaskContext(), makeWav(16000 * seconds), u"1:system"_s, start));
    };
    const QString first = u"The budget is used up"_s;
    answers.push_back({ result(u"en"_s, { segment(first, -0.2f, 0.05f, 1.3f, 0.0f, 3.0f) }) });
    EXPECT_EQ(at(0, 3), first);
    answers.push_back({ result(u"en"_s, { segment(u"We need"_s, -0.2f, 0.05f, 1.3f, 3.0f, 6.0f) }) });
    EXPECT_EQ(at(16000 * 3, 3), u"We need"_s);
    // Heard again from the first chunk's second second: its last two seconds are its context.
    answers.push_back(
        { result(u"en"_s, { segment(u"is used up. We need more money."_s, -0.2f, 0.05f, 1.3f, 0.0f, 5.0f) }) });
    EXPECT_EQ(at(16000 * 1, 5), u"We need more money."_s);
    ASSERT_EQ(heard.size(), 3);
    EXPECT_EQ(heard[2], 16000 * 5 + 16000 * 1);
    answers.push_back({ result(u"en"_s, { segment(u"By Friday."_s, -0.2f, 0.05f, 1.3f, 6.0f, 8.0f) }) });
    EXPECT_EQ(at(16000 * 6, 2), u"By Friday."_s);
    ASSERT_EQ(heard.size(), 4);
    EXPECT_EQ(heard[3], 16000 * (6 + 2)) << "every second of the track once";
    EXPECT_EQ(runtime->pipeline->words.encoded.last(), u" The budget is used up We need more money."_s);
}

TEST_F(LocalWhisperEngineTest, aChunkAfterAPauseOpensItsDecodeWithItsContextsTextInsteadOfSamplingItAgain)
{
    constexpr int timestamps = 50364;
    LocalWhisperTranscription::Options options;
    options.leftContextSeconds = 8;
    Engine &whisper = engine(options);
    runtime->pipeline->words.timestamps = timestamps;
    QList<std::optional<QList<int>>> prefixes;
    QList<bool> reused;
    QList<qsizetype> heard;
    std::deque<Results> answers;
    runtime->pipeline->answer = [&](const QList<float> &samples, const WhisperDecodingOptions &decoding) {
        prefixes.append(decoding.prefixTokens);
        reused.append(decoding.reuseEncodedOpening);
        heard.append(samples.size());
        Results next = answers.empty() ? Results {} : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return next;
    };
    const auto at = [&](const QString &stream, qint64 start, qsizetype seconds = 3) {
        return runAsync(whisper.transcribeAt(TaskContext(), makeWav(16000 * seconds), stream, start));
    };
    const QString first = u"The budget is used up"_s;
    answers.push_back({ result(u"en"_s, { segment(first, -0.2f, 0.05f, 1.3f, 0.0f, 3.0f) }) });
    EXPECT_EQ(at(u"1:system"_s, 0), first);
    ASSERT_EQ(prefixes.size(), 1);
    EXPECT_EQ(prefixes[0], std::nullopt) << "a track's first chunk has no context";

    // 2 s left out: the first chunk and a second's pause, 4 s, end at timestamp 200.
    answers.push_back(
        { result(u"en"_s, { segment(u"So the budget needs a decision."_s, -0.2f, 0.05f, 1.3f, 4.0f, 7.0f) }) });
    EXPECT_EQ(at(u"1:system"_s, 16000 * 5), u"So the budget needs a decision."_s);
    ASSERT_EQ(prefixes.size(), 2);
    EXPECT_EQ(heard[1], 16000 * (3 + 1 + 3)) << "the context's audio is still heard";
    EXPECT_EQ(prefixes[1], QList<int>({ timestamps, 10, 11, 12, 13, 14, timestamps + 200 }));
    EXPECT_EQ(runtime->pipeline->words.encoded.last(), u" "_s + first);

    // At once after it, the decoder looping back into the context at the cut: the loop folds.
    answers.push_back({ result(u"en"_s,
        { segment(u"So the budget needs a decision."_s, -0.2f, 0.05f, 1.3f, 7.0f, 7.5f),
            segment(u"Friday at the latest."_s, -0.2f, 0.05f, 1.3f, 7.5f, 10.0f) }) });
    EXPECT_EQ(at(u"1:system"_s, 16000 * 8), u"Friday at the latest."_s);
    ASSERT_EQ(prefixes.size(), 3);
    ASSERT_TRUE(prefixes[2]);
    EXPECT_EQ(prefixes[2]->first(), timestamps);
    EXPECT_EQ(prefixes[2]->last(), timestamps + 16000 * 7 / 320);

    // Cut in speech, sharing its first second with the last chunk: the context's text is given
    // but for its last nine words (three for the shared second, and twice the seam's anchors), its
    // segment left open, and those words are sampled again with the chunk's.
    answers.push_back({ result(u"en"_s,
        { segment(u"the budget needs a decision. Friday at the latest."_s, -0.2f, 0.05f, 1.3f, 0.5f, 6.0f),
            segment(u"Please send it."_s, -0.2f, 0.05f, 1.3f, 6.0f, 8.0f) }) });
    EXPECT_EQ(at(u"1:system"_s, 16000 * 10), u"Please send it."_s);
    ASSERT_EQ(prefixes.size(), 4);
    EXPECT_EQ(prefixes[3], QList<int>({ timestamps, 10 })) << "no timestamp closes it";
    EXPECT_EQ(runtime->pipeline->words.encoded.last(), u" So"_s);

    // A model without timestamps samples the context again.
    runtime->pipeline->words.timestamps.reset();
    answers.push_back({ result(u"en"_s, { segment(u"latest, please. Thanks."_s, -0.2f, 0.05f, 1.3f, 0.0f, 9.0f) }) });
    at(u"1:system"_s, 16000 * 15);
    ASSERT_EQ(prefixes.size(), 5);
    EXPECT_EQ(prefixes[4], std::nullopt);
    // Sampled again, the context is heard with what follows it: its encoding is not taken as the
    // last decode left it.
    EXPECT_EQ(reused.mid(0, 5), QList<bool>({ false, true, true, false, false }));

    // A decode that gives nothing after the context's text took the chunk's speech for it: the
    // chunk is decoded again with the context's last words left open, then, giving nothing again,
    // with the context sampled.
    runtime->pipeline->words.timestamps = timestamps;
    answers.push_back({ result(u"en"_s, {}) });
    answers.push_back({ result(u"en"_s, {}) });
    answers.push_back({ result(u"en"_s, { segment(u"Agreed."_s, -0.2f, 0.05f, 1.3f, 4.0f, 5.0f) }) });
    EXPECT_EQ(at(u"1:system"_s, 16000 * 19, 2), u"Agreed."_s);
    ASSERT_EQ(prefixes.size(), 8);
    ASSERT_TRUE(prefixes[5] && prefixes[6]);
    EXPECT_GE(prefixes[5]->last(), timestamps) << "closed";
    EXPECT_LT(prefixes[6]->last(), timestamps) << "left open";
    EXPECT_LT(prefixes[6]->size(), prefixes[5]->size() - 1);
    EXPECT_EQ(prefixes[7], std::nullopt);
    EXPECT_EQ(heard[7], heard[5]);
    // Left open, the decoder goes on with the context's last words and the chunk's, and only the
    // chunk's are kept.
    answers.push_back({ result(u"en"_s, {}) });
    answers.push_back(
        { result(u"en"_s, { segment(u"send it. Agreed. That works."_s, -0.2f, 0.05f, 1.3f, 5.0f, 9.0f) }) });
    EXPECT_EQ(at(u"1:system"_s, 16000 * 22, 2), u"That works."_s);
    ASSERT_EQ(prefixes.size(), 10);
    EXPECT_EQ(
        runtime->pipeline->words.encoded.last(), u" So the budget needs a decision. Friday at the latest. Please"_s);
    // A decode that heard none of the chunk's own words goes on whatever it wrote: left open, it
    // wrote the context's last words again and a doubtful sentence; sampled, the context alone;
    // the chunk is then heard alone.
    answers.push_back({ result(u"en"_s, {}) });
    answers.push_back({ result(u"en"_s,
        { segment(u"That works."_s, -0.2f, 0.05f, 1.3f, 5.0f, 6.0f),
            segment(u"I'm sorry."_s, -2.4f, 0.05f, 1.3f, 7.0f, 8.0f) }) });
    answers.push_back({ result(u"en"_s, { segment(u"Agreed. That works."_s, -0.2f, 0.05f, 1.3f, 0.0f, 5.0f) }) });
    answers.push_back({ result(u"en"_s, { segment(u"Good, thanks."_s, -0.2f, 0.05f, 1.3f, 0.0f, 2.0f) }) });
    EXPECT_EQ(at(u"1:system"_s, 16000 * 25, 2), u"Good, thanks."_s);
    ASSERT_EQ(prefixes.size(), 14);
    ASSERT_TRUE(prefixes[11]);
    EXPECT_LT(prefixes[11]->last(), timestamps) << "left open";
    EXPECT_EQ(prefixes[12], std::nullopt);
    EXPECT_EQ(heard[12], heard[10]);
    EXPECT_EQ(prefixes[13], std::nullopt);
    EXPECT_EQ(heard[13], 16000 * 2) << "the chunk alone";

    LocalWhisperTranscription::Options automatic = options;
    automatic.language = u"multi"_s;
    Engine &multi = engine(automatic);
    answers.push_back({ result(u"en"_s, { segment(first, -0.2f, 0.05f, 1.3f, 0.0f, 3.0f) }) });
    answers.push_back({ result(u"en"_s, { segment(u"The budget is used up. Now what?"_s) }) });
    runAsync(multi.transcribeAt(TaskContext(), makeWav(16000 * 3), u"1:system"_s, 0));
    runAsync(multi.transcribeAt(TaskContext(), makeWav(16000 * 3), u"1:system"_s, 16000 * 5));
    ASSERT_GE(prefixes.size(), 16);
    for (qsizetype i = 14; i < prefixes.size(); ++i)
        EXPECT_EQ(prefixes[i], std::nullopt) << "decode " << i;

    // Cut in speech on a model without timestamps, a chunk is given none of its context, so a
    // decode of it without words is not repeated.
    runtime->pipeline->words.timestamps.reset();
    answers.clear();
    answers.push_back({ result(u"en"_s,
        { segment(u"The budget is used up and we need a decision by Friday"_s, -0.2f, 0.05f, 1.3f, 0.0f, 3.0f) }) });
    answers.push_back({ result(u"en"_s, {}) });
    const qsizetype before = prefixes.size();
    at(u"2:system"_s, 0);
    EXPECT_EQ(at(u"2:system"_s, 16000 * 2), QString());
    EXPECT_EQ(prefixes.size(), before + 2);
}

TEST_F(LocalWhisperEngineTest, aChunkThatIsOnlyAClosingFormulaYieldsNothing)
{
    Engine &whisper = engine();
    runtime->pipeline->answer = answering({ result(u"en"_s,
        { segment(u"Thanks for"_s, -0.1f, 0.01f, 1.0f, 0, 1), segment(u"watching!"_s, -0.1f, 0.01f, 1.0f, 1, 2) }) });
    EXPECT_EQ(transcribe(whisper, speech, u"1:mic"_s), QString());
    runtime->pipeline->answer = answering({ result(u"en"_s, { segment(u"[Music] so the plan holds"_s) }) });
    EXPECT_EQ(transcribe(whisper, speech, u"1:mic"_s), u"so the plan holds"_s);
}

namespace {
WhisperSegment withOwnLogProb(WhisperSegment segment, float logProb)
{
    segment.textLogprob = logProb;
    return segment;
}
} // namespace

struct GateCase
{
    const char *name;
    WhisperSegment segment;
    QString language = u"en"_s;
    bool accepted;
    std::optional<bool> verdict; // what the observer heard, if anything
};

TEST_F(LocalWhisperEngineTest, segmentsPassTheConfidenceGatesOrAreDroppedWithTheirVerdict)
{
    const QList<GateCase> cases {
        { "base gate edge", segment(u"the numbers look right to me"_s, -0.85f, 0.5f, 2.2f), u"en"_s, true, true },
        { "log-probability below the floor", segment(u"the numbers look right to me"_s, -0.86f), u"en"_s, false,
            false },
        // Right speech in another language reads lower than English: the decoder's own threshold.
        { "French under the English floor", segment(u"nous devons finir le rapport avant vendredi"_s, -0.93f), u"fr"_s,
            true, true },
        { "French under the decoder's threshold", segment(u"nous devons finir le rapport avant vendredi"_s, -1.05f),
            u"fr"_s, false, false },
        { "no-speech above 0.5, doubtful words", segment(u"the numbers look right to me"_s, -0.6f, 0.51f), u"en"_s,
            false, false },
        // A window is silent only when its words are doubtful too: sure speech under a high no-speech stays.
        { "no-speech above 0.5, sure words",
            withOwnLogProb(segment(u"the numbers look right to me"_s, -0.3f, 0.63f), -0.05f), u"en"_s, true, true },
        { "no-speech above 0.5, words below the floor",
            withOwnLogProb(segment(u"the numbers look right to me"_s, -0.3f, 0.63f), -1.5f), u"en"_s, false, false },
        { "compression above 2.2", segment(u"the numbers look right to me"_s, -0.2f, 0.05f, 2.21f), u"en"_s, false,
            false },
        { "not a number", segment(u"the numbers look right to me"_s, std::nanf("")), u"en"_s, false, false },
        { "confident closing", segment(u"thank you."_s, -0.4f, 0.1f, 1.5f), u"en"_s, true, true },
        { "uncertain closing", segment(u"thank you."_s, -0.4f, 0.3f, 1.5f), u"en"_s, false, false },
        { "Russian closing", segment(u"спасибо большое!"_s, -0.4f, 0.3f, 1.5f), u"ru"_s, false, false },
        { "English stock phrase in German", segment(u"thanks for watching"_s, -0.1f, 0.0f, 1.0f), u"de-DE"_s, false,
            false },
        { "damn in Spanish", segment(u"damn"_s, -0.1f, 0.0f, 1.0f), u"es"_s, false, false },
        { "damn in English", segment(u"damn"_s, -0.1f, 0.0f, 1.0f), u"en"_s, true, true },
        { "uncertain short fragment", segment(u"see you then"_s, -0.8f, 0.1f, 1.2f), u"en"_s, false, std::nullopt },
        { "certain short fragment", segment(u"see you then"_s, -0.7f, 0.1f, 1.2f), u"en"_s, true, true },
        { "only a marker", segment(u"[BLANK_AUDIO]"_s), u"en"_s, false, std::nullopt },
        // A runtime that gives each segment's own log-probability is judged by it, not by its window's.
        { "sure words in a doubtful window", withOwnLogProb(segment(u"the numbers look right to me"_s, -1.3f), -0.3f),
            u"en"_s, true, true },
        { "doubtful words in a sure window", withOwnLogProb(segment(u"the numbers look right to me"_s, -0.2f), -0.9f),
            u"en"_s, false, false },
        { "own log-probability not a number",
            withOwnLogProb(segment(u"the numbers look right to me"_s, -0.2f), std::nanf("")), u"en"_s, false, false },
        { "an uncertain fragment in a sure window", withOwnLogProb(segment(u"see you then"_s, -0.3f), -0.8f), u"en"_s,
            false, std::nullopt },
    };
    for (const GateCase &c : cases) {
        std::optional<bool> verdict;
        Engine &whisper
            = engine({ .onSegmentVerdict = [&verdict](bool accepted, const QString &) { verdict = accepted; } });
        runtime->pipeline->answer = answering({ result(c.language, { c.segment }) });
        SpeechQualityMonitor::shared().clear();
        const QString text = transcribe(whisper, speech, u"1:mic"_s);
        EXPECT_EQ(!text.isEmpty(), c.accepted) << c.name;
        EXPECT_EQ(verdict, c.verdict) << c.name;
        const QList<bool> counted = SpeechQualityMonitor::shared().window();
        if (std::string(c.name) == "only a marker")
            EXPECT_TRUE(counted.isEmpty()) << c.name;
        else
            EXPECT_EQ(counted, QList<bool> { c.accepted }) << c.name;
    }
}

namespace {
WhisperSegment onFittedWindow(WhisperSegment segment, float ownLogProb)
{
    segment.textLogprob = ownLogProb;
    segment.fittedWindow = true;
    return segment;
}
} // namespace

// A window fitted to the chunk reads a high no-speech probability under right speech: there it
// drops a segment only with doubtful words of its own, as on a 30 s window. Outside English, where
// right words read less sure, fairly sure ones are speech under a higher no-speech.
TEST_F(LocalWhisperEngineTest, onAFittedWindowAHighNoSpeechDropsOnlyASegmentWhoseOwnWordsAreDoubtful)
{
    const QString words = u"the numbers look right to me"_s;
    const QString spanish = u"quién se encarga de hablar con el cliente"_s;
    const QList<GateCase> cases {
        { "sure words", onFittedWindow(segment(words, -0.9f, 0.85f), -0.3f), u"en"_s, true, true },
        { "sure words at the edge", onFittedWindow(segment(words, -0.9f, 0.93f), -0.5f), u"en"_s, true, true },
        { "doubtful words", onFittedWindow(segment(words, -0.2f, 0.51f), -0.51f), u"en"_s, false, false },
        { "doubtful words, little no-speech", onFittedWindow(segment(words, -0.2f, 0.5f), -0.84f), u"en"_s, true,
            true },
        { "no-speech not a number", onFittedWindow(segment(words, -0.2f, std::nanf("")), -0.2f), u"en"_s, false,
            false },
        // As tiny's live engine decodes: 30 s windows though the engine fits them where it can.
        { "sure words on a 30 s window", withOwnLogProb(segment(words, -0.2f, 0.85f), -0.2f), u"en"_s, true, true },
        { "doubtful words on a 30 s window", withOwnLogProb(segment(words, -0.2f, 0.51f), -0.6f), u"en"_s, false,
            false },
        { "a closing under the strict gate", onFittedWindow(segment(u"thank you."_s, -0.1f, 0.7f), -0.1f), u"en"_s,
            false, false },
        { "a short fragment under its gate", onFittedWindow(segment(u"see you then"_s, -0.1f, 0.7f), -0.1f), u"en"_s,
            false, std::nullopt },
        // A call's last words at Stop: a short fragment, sure, on a fitted window whose no-speech reads high.
        { "a short last fragment", onFittedWindow(segment(u"in the morning."_s, -0.29f, 0.5f), -0.29f), u"en"_s, true,
            true },
        { "a doubtful short last fragment", onFittedWindow(segment(u"in the morning."_s, -0.6f, 0.5f), -0.6f), u"en"_s,
            false, std::nullopt },
        { "a short fragment on a 30 s window", withOwnLogProb(segment(u"in the morning."_s, -0.29f, 0.5f), -0.29f),
            u"en"_s, false, std::nullopt },
        // Outside English fairly sure words are speech under a higher no-speech; noise reads above it.
        { "Spanish fairly sure words", onFittedWindow(segment(spanish, -0.6f, 0.66f), -0.6f), u"es"_s, true, true },
        { "Spanish at the edge", onFittedWindow(segment(spanish, -0.6f, 0.7f), -0.75f), u"es-ES"_s, true, true },
        { "Spanish under noise's no-speech", onFittedWindow(segment(spanish, -0.6f, 0.71f), -0.6f), u"es"_s, false,
            false },
        { "Spanish doubtful words", onFittedWindow(segment(spanish, -0.6f, 0.66f), -0.76f), u"es"_s, false, false },
        { "Spanish on a 30 s window", withOwnLogProb(segment(spanish, -0.6f, 0.66f), -0.6f), u"es"_s, false, false },
        { "English fairly sure words", onFittedWindow(segment(words, -0.6f, 0.66f), -0.6f), u"en"_s, false, false },
    };
    for (const GateCase &c : cases) {
        std::optional<bool> verdict;
        Engine &whisper = engine({ .fitWindowToChunk = true,
            .onSegmentVerdict = [&verdict](bool accepted, const QString &) { verdict = accepted; } });
        runtime->pipeline->answer = answering({ result(c.language, { c.segment }) });
        EXPECT_EQ(!transcribe(whisper, speech, u"1:mic"_s).isEmpty(), c.accepted) << c.name;
        EXPECT_EQ(verdict, c.verdict) << c.name;
    }
}

TEST_F(LocalWhisperEngineTest, nearSilentChunksDropShortUncertainSegmentsMeasuredByTheChunkWhenTooShort)
{
    const QByteArray quiet = makeWav(16000 * 6, 0.0012); // about -61 dBFS
    const QByteArray moderate = makeWav(16000 * 6, 0.008); // about -45 dBFS
    // 0.05 s is too short to measure, so the chunk's level decides.
    const WhisperSegment brief = segment(u"right"_s, -0.6f, 0.1f, 1.2f, 1.0f, 1.05f);
    runtime->pipeline->answer = answering({ result(u"en"_s, { brief }) });
    std::optional<bool> verdict;
    Engine &whisper
        = engine({ .onSegmentVerdict = [&verdict](bool accepted, const QString &) { verdict = accepted; } });
    EXPECT_EQ(transcribe(whisper, moderate, u"1:mic"_s), u"right"_s);
    EXPECT_EQ(transcribe(whisper, quiet, u"1:mic"_s), QString());
    EXPECT_EQ(verdict, false);
}

TEST(LocalWhisperFilters, shortFragmentsAndLoudness)
{
    EXPECT_TRUE(LocalWhisperTranscription::isShortFragment(u"ok"_s));
    EXPECT_FALSE(LocalWhisperTranscription::isShortFragment(u"understood"_s));
    EXPECT_TRUE(LocalWhisperTranscription::isShortFragment(u"see you then"_s));
    EXPECT_FALSE(LocalWhisperTranscription::isShortFragment(u"we will ship on friday"_s));
    EXPECT_TRUE(LocalWhisperTranscription::isShortFragment(QString()));
    EXPECT_FALSE(LocalWhisperTranscription::isEnglishStockPhrase(u"thanks for watching"_s, u"EN-us"_s));
    EXPECT_FALSE(LocalWhisperTranscription::isEnglishStockPhrase(u"thanks for watching"_s, QString()));

    EXPECT_EQ(LocalWhisperTranscription::loudnessDBFS({}), -120.0f);
    EXPECT_EQ(LocalWhisperTranscription::loudnessDBFS(QList<float>(100, 0.0f)), -120.0f);
    EXPECT_NEAR(LocalWhisperTranscription::loudnessDBFS(QList<float>(100, 0.1f)), -20.0f, 1e-4);
    const QList<float> samples(16000, 0.1f);
    for (const auto &[from, to] :
        { std::pair { 0.5f, 0.5f }, { 0.6f, 0.5f }, { 0.0f, 0.09f }, { 2.0f, 3.0f }, { std::nanf(""), 1.0f } })
        EXPECT_EQ(LocalWhisperTranscription::loudnessDBFS(samples, from, to, 16000, -33), -33.0f) << from << " " << to;
    EXPECT_NEAR(LocalWhisperTranscription::loudnessDBFS(samples, -1.0f, 0.5f, 16000, -33), -20.0f, 1e-4);
}

TEST(TranscriptArtifacts, cleaningAndStandaloneHallucinations)
{
    EXPECT_EQ(TranscriptArtifacts::cleanInline(u"  [Speaker] hello  (coughing) there [MUSIC] "_s), u"hello there"_s);
    for (const QString &line : { u"(Music)"_s, u"Thank you for watching."_s, u"Subtitles by the Amara.org community"_s,
             u"Продолжение следует..."_s, u"Субтитры подготовила А. Семкин"_s, u"sighs"_s }) {
        EXPECT_TRUE(TranscriptArtifacts::isStandaloneHallucination(line)) << line.toStdString();
    }
    EXPECT_FALSE(TranscriptArtifacts::isStandaloneHallucination(u"thanks for watching the demo with us"_s));
    EXPECT_EQ(TranscriptArtifacts::standaloneHallucinationPatterns().size(), 13);
}

namespace {
QStringList capturedLog;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedLog.append(message);
}
} // namespace

TEST_F(LocalWhisperEngineTest, decodingDecisionsAreLoggedWithoutTheRecognisedText)
{
    QLoggingCategory::setFilterRules(u"ai.kestrom.velmora.transcription.debug=true"_s);
    capturedLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    Engine &whisper = engine({ .language = u"multi"_s });
    runtime->pipeline->answers = {
        answering({ result(u"ko"_s, { segment(u"secret merger with northwind"_s, -2.0f) }) }),
        answering({ result(u"en"_s,
            { segment(u"secret merger with northwind"_s, -0.2f), segment(u"thanks for watching"_s, -0.2f, 0.4f) }) }),
        answering({ result(u"de"_s, { segment(u"thank you so much"_s, -0.1f, 0.0f) }) }),
    };
    transcribe(whisper, speech, u"1:mic"_s);
    transcribe(whisper, speech, u"1:mic"_s);
    runAsync(whisper.shutdown(TaskContext()));
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    ASSERT_FALSE(capturedLog.isEmpty());
    for (const QString &line : std::as_const(capturedLog)) {
        EXPECT_FALSE(line.contains(u"merger"_s)) << line.toStdString();
        EXPECT_FALSE(line.contains(u"watching"_s)) << line.toStdString();
        EXPECT_FALSE(line.contains(u"thank you"_s)) << line.toStdString();
    }
}

} // namespace VELMORA_UNITY_ID
