/*
 * Pins the rules by which the final pass decodes a recording's retained audio again and puts the
 * result in place of the live transcript's lines. The tests of plain functions use fixed times and
 * numbered words; the decode tests feed synthetic 16 kHz audio to a scripted engine that records
 * its calls. Decoded windows, with offsets in seconds from the recording's start, are what
 * replacingRefinementTarget turns into transcript lines. polishCarriedOver needs that result
 * together with the live list, so it comes after the replacement.
 */
#include "Transcription/LocalFinalPass.h"

#include "Platform/Async/Errors.h"
#include "support/RunAsync.h"
#include "support/ScriptedTranscriptionService.h"

#include <QStringList>

#include <cmath>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace F = LocalFinalPass;

namespace {
// A fixed UTC instant that the offsets below are added to, so that no result depends on the
// machine's clock or time zone.
const QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

// Builds an entry `at` seconds after start, without a speaker or an end time. With the default
// engine a system line inside the recording counts as replaceable; tests pass another engine, or
// none, to make one that must stay.
TranscriptEntry line(TranscriptSource source, const QString &text, double at,
    std::optional<TranscriptionEngine> engine = TranscriptionEngine::local)
{
    return TranscriptEntry(QUuid::createUuid(), source, text, start.addMSecs(qint64(at * 1000)), std::nullopt, engine);
}

// Numbered words never repeat, so recall can be counted exactly, and ranges join up: words(0, 60)
// and words(60, 40) together hold the same 100 words as words(0, 100).
QString words(int from, int count)
{
    QStringList list;
    for (int i = from; i < from + count; ++i)
        list << u"w%1"_s.arg(i);
    return list.join(u' ');
}
} // namespace

// The first two rows give the large model, whichever was asked for. The second and third differ in
// the last argument alone: with it false, small stays small. With 8 in place of 32, small stays
// too, even with the last two arguments true. Asking for large-v3 gives its newer id even where
// the last argument is false. The second field is filled just where small gave way to the large
// model, and then names small.
TEST(LocalFinalPass, modelSelectionPrefersTheLargeModelWhereItFits)
{
    using S = F::ModelSelection;
    EXPECT_EQ(F::modelSelection(u"large-v3"_s, false, 64, true, true), (S { u"large-v3-v20240930"_s, std::nullopt }));
    EXPECT_EQ(F::modelSelection(u"small"_s, true, 32, false, true), (S { u"large-v3-v20240930"_s, u"small"_s }));
    EXPECT_EQ(F::modelSelection(u"small"_s, true, 32, false, false), (S { u"small"_s, std::nullopt }));
    EXPECT_EQ(F::modelSelection(u"small"_s, true, 8, true, true), (S { u"small"_s, std::nullopt }));
    EXPECT_EQ(F::modelSelection(u"large-v3"_s, true, 32, true, false), (S { u"large-v3-v20240930"_s, std::nullopt }));
}

TEST(LocalFinalPass, retainedSpanAndCoverage)
{
    const QDateTime stop = start.addSecs(600);
    EXPECT_EQ(F::retainedAudioEnd(start, stop, 0), std::nullopt);
    EXPECT_EQ(F::retainedAudioEnd(start, start.addSecs(-1), 10), std::nullopt);
    // More retained audio than the recording lasted (900 s against 600 s) is clamped to the stop
    // time; less of it ends the span early, at start plus 300 s.
    EXPECT_EQ(F::retainedAudioEnd(start, stop, 900), stop);
    EXPECT_EQ(F::retainedAudioEnd(start, stop, 300), start.addSecs(300));
    // A small shortfall is tolerated: 1.5 s missing of 600 passes, 3 s does not. The last argument
    // lifts this check, so that even half the audio passes, but it does not excuse a zero duration
    // or one that is not a number.
    EXPECT_EQ(F::audioCoverageRefusal(600, 598.5, false), std::nullopt);
    EXPECT_EQ(F::audioCoverageRefusal(600, 597, false), F::Reason::incompleteRetainedAudio);
    EXPECT_EQ(F::audioCoverageRefusal(600, 300, true), std::nullopt);
    EXPECT_EQ(F::audioCoverageRefusal(0, 300, true), F::Reason::invalidRecordingDuration);
    EXPECT_EQ(F::audioCoverageRefusal(600, std::nan(""), true), F::Reason::invalidRetainedDuration);
}

TEST(LocalFinalPass, evaluateChecksWordCountsAndRecall)
{
    // The system lines hold 60 + 40 = 100 words, the base of each ratio below. The three mic words
    // must not count, or liveWords would be 103.
    const QList<TranscriptEntry> live = { line(TranscriptSource::system, words(0, 60), 1),
        line(TranscriptSource::mic, u"ignored mic words"_s, 2), line(TranscriptSource::system, words(60, 40), 3) };
    struct Case
    {
        const char *name;
        QString refined;
        F::Reason reason;
    };
    // The same 100 words backwards: word count and unordered recall are both perfect, so the order
    // of the words is all that can refuse it.
    QStringList reversed = words(0, 100).split(u' ');
    std::reverse(reversed.begin(), reversed.end());
    // With 100 live words the upper limit lies at 150, which still passes, while 151 is refused
    // although it holds all the live words in order. Fewer words than the live ones are refused as
    // well, at 99 as at 89. The 100 foreign words pass the count and fail on recall. A lone
    // ellipsis holds no words, so it is an empty decode and not a short one.
    const Case cases[] = {
        { "151 tokens", words(0, 151), F::Reason::excessiveWordExpansion },
        { "89 tokens", words(0, 89), F::Reason::insufficientWordCoverage },
        { "99 tokens", words(0, 99), F::Reason::insufficientWordCoverage },
        { "100 tokens", words(0, 100), F::Reason::accepted },
        { "150 tokens with all live ones in order", words(0, 150), F::Reason::accepted },
        { "all live words reversed", reversed.join(u' '), F::Reason::insufficientOrderedLiveTokenRecall },
        { "other words", words(500, 100), F::Reason::insufficientLiveTokenRecall },
        { "nothing decoded", u" … "_s, F::Reason::emptyDecode },
    };
    for (const Case &c : cases) {
        const F::Decision decision = F::evaluate(live, c.refined, 600, 599, false);
        EXPECT_EQ(decision.reason, c.reason) << c.name;
        EXPECT_EQ(decision.accepted, c.reason == F::Reason::accepted) << c.name;
        // The live count is filled in for refusals too, including the empty decode.
        EXPECT_EQ(decision.liveWords, 100) << c.name;
    }
    const QList<TranscriptEntry> micOnly = { line(TranscriptSource::mic, words(0, 10), 1) };
    EXPECT_EQ(F::evaluate(micOnly, words(0, 10), 600, 599, false).reason, F::Reason::missingLiveEvidence);
    // With the last argument true, 300 s of 600 is reported as full coverage with nothing
    // unretained, not as 0.5 and 300 s. Without it, the same perfect text is refused at 500 s,
    // because the audio is judged as well as the words.
    const F::Decision truncated = F::evaluate(live, words(0, 100), 600, 300, true);
    EXPECT_EQ(truncated.reason, F::Reason::accepted);
    EXPECT_DOUBLE_EQ(truncated.audioCoverage, 1.0);
    EXPECT_DOUBLE_EQ(truncated.unretainedAudioSeconds, 0.0);
    EXPECT_EQ(F::evaluate(live, words(0, 100), 600, 500, false).reason, F::Reason::incompleteRetainedAudio);
    // The raw spelling and the number of reasons are both pinned, so renaming or adding a reason
    // has to be matched here.
    EXPECT_EQ(F::Reason::fromRawValue(u"insufficient_ordered_live_token_recall"_s),
        F::Reason::insufficientOrderedLiveTokenRecall);
    EXPECT_EQ(F::Reason::allCases().size(), 19);
}

TEST(LocalFinalPass, replacementKeepsLinesOutsideTheTarget)
{
    const QDateTime end = start.addSecs(30);
    // One line for each ground of exclusion: the mic, another engine, no engine, and a start
    // exactly at the end time, which lies outside the span. The line at 8 s stands after the one
    // at 30 s on purpose, to show that the result is sorted by time.
    const QList<TranscriptEntry> live = {
        line(TranscriptSource::system, u"old local"_s, 5),
        line(TranscriptSource::mic, u"mine"_s, 6),
        line(TranscriptSource::system, u"cloud line"_s, 7, TranscriptionEngine::deepgram),
        line(TranscriptSource::system, u"at the end"_s, 30),
        line(TranscriptSource::system, u"no engine"_s, 8, std::nullopt),
    };
    EXPECT_EQ(F::refinementTarget(live, start, end).size(), 1);
    const QList<F::DecodedWindow> windows = { { u"new first"_s, 0, 12 }, { u"new second"_s, 10.5, 12 } };
    const auto replaced = F::replacingRefinementTarget(live, windows, start, end);
    QStringList texts;
    for (const auto &entry : replaced)
        texts << entry.text();
    // The new lines stand at 0 s and 10.5 s, so the kept ones at 6, 7 and 8 s fall between them
    // and the one at 30 s comes last.
    EXPECT_EQ(texts,
        (QStringList { u"new first"_s, u"mine"_s, u"cloud line"_s, u"no engine"_s, u"new second"_s, u"at the end"_s }));
    EXPECT_EQ(replaced[0].speaker(), u"Them"_s);
    EXPECT_EQ(replaced[0].transcriptionEngine(), TranscriptionEngine::local);
}

namespace {

using Engine = velmora::test::ScriptedTranscriptionService;

// A 440 Hz tone (voiced) or silence, `seconds` long at 16 kHz.
std::vector<qint16> audio(double seconds, bool voiced = true)
{
    // Rounded rather than cut off, so that a length such as 13.97 s gives 223520 samples even if
    // the product falls just below that.
    std::vector<qint16> samples(size_t(std::llround(seconds * 16000)), 0);
    if (voiced)
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = qint16(6000 * std::sin(2 * M_PI * 440 * double(i) / 16000));
    return samples;
}

std::shared_ptr<const std::vector<qint16>> shared(std::vector<qint16> samples)
{
    return std::make_shared<const std::vector<qint16>>(std::move(samples));
}

// Runs the decode to its end before returning, so an error or a cancellation inside it reaches the
// test as an ordinary exception.
QList<F::DecodedWindow> decode(std::vector<qint16> samples, const std::shared_ptr<Engine> &engine,
    F::DecodeConfiguration configuration = {}, TaskContext context = {})
{
    return velmora::test::runAsync(
        F::decodeRetainedAudio(context, shared(std::move(samples)), engine, u"7:final-system"_s, configuration));
}

} // namespace

TEST(LocalFinalPassDecode, cutsTwelveSecondWindowsEveryTenAndAHalfSecondsAndDecodesTheRestLast)
{
    auto engine = std::make_shared<Engine>();
    engine->reply = [](int index, const Engine::Call &) { return u" window %1 "_s.arg(index); };
    const auto windows = decode(audio(30), engine);
    // Each window starts 12 - 1.5 = 10.5 s after the one before, which leaves 9 s for the third.
    // The spaces around the scripted replies are trimmed.
    EXPECT_EQ(windows,
        (QList<F::DecodedWindow> { { u"window 0"_s, 0, 12 }, { u"window 1"_s, 10.5, 12 }, { u"window 2"_s, 21, 9 } }));
    ASSERT_EQ(engine->calls.size(), 3);
    EXPECT_DOUBLE_EQ(engine->calls[2].seconds(), 9.0);
    EXPECT_EQ(engine->calls[0].streamID, u"7:final-system"_s);
    EXPECT_EQ(engine->calls[0].wav.left(4), QByteArray("RIFF"));
}

TEST(LocalFinalPassDecode, skipsSilentWindowsAndStitchesOverlappingText)
{
    // Voiced 0-12 s, silent 12-26 s, voiced 26-34 s, in 8-second windows with 1 s of overlap:
    // 0-8, 7-15, 14-22 (wholly silent: skipped), 21-29, 28-34.
    std::vector<qint16> samples = audio(12);
    const auto quiet = audio(14, false);
    samples.insert(samples.end(), quiet.begin(), quiet.end());
    const auto tail = audio(8);
    samples.insert(samples.end(), tail.begin(), tail.end());
    auto engine = std::make_shared<Engine>();
    const QStringList replies
        = { u"we ship the new build on friday"_s, u"on friday"_s, u"and then we rest"_s, u"rest and talk"_s };
    // The index counts calls, not windows: the silent window uses up no reply, so the third one
    // goes to the window at 21 s. A call too many would get an empty string from value().
    engine->reply = [&](int index, const Engine::Call &) { return replies.value(index); };
    F::DecodeConfiguration configuration;
    configuration.windowSeconds = 8;
    configuration.overlapSeconds = 1;
    const auto windows = decode(samples, engine, configuration);
    EXPECT_EQ(engine->calls.size(), 4);
    QStringList texts;
    for (const auto &window : windows)
        texts << u"%1@%2"_s.arg(window.text).arg(window.startOffset);
    // The second window only repeated the first's ending and is dropped; the window after the
    // skipped one has nothing to be stitched against; the last loses what it repeats (one word:
    // the windows share the audio it was heard in).
    EXPECT_EQ(
        texts, (QStringList { u"we ship the new build on friday@0"_s, u"and then we rest@21"_s, u"and talk@28"_s }));
}

// A window's last words, heard at its cut, give way to the next window's over the audio both hold.
TEST(LocalFinalPassDecode, theNextWindowsWordsWinWhereTheWindowBeforeWasCut)
{
    auto engine = std::make_shared<Engine>();
    const QStringList replies = { u"we agreed on the terms so please send it."_s,
        u"please send the signed contract to Maria by Friday"_s, u"by Friday and then we rest"_s };
    engine->reply = [&](int index, const Engine::Call &) { return replies.value(index); };
    QStringList texts;
    for (const auto &window : decode(audio(30), engine))
        texts << window.text;
    // "please send" is the last thing the first two windows agree on. The first loses the "it."
    // after it, and the second loses its own copy of the shared words. "by Friday" stays in the
    // second window and is cut from the third.
    EXPECT_EQ(texts,
        (QStringList { u"we agreed on the terms so please send"_s, u"the signed contract to Maria by Friday"_s,
            u"and then we rest"_s }));
}

TEST(LocalFinalPassDecode, aVoicedWindowWithoutTextFailsTheDecodeWithItsStartSecond)
{
    auto engine = std::make_shared<Engine>();
    // The 20 s of tone make two windows, at 0 and 10.5 s, and the second gets blanks, which count
    // as no text. The message gives its start as the whole second 10.
    engine->reply = [](int index, const Engine::Call &) { return index == 1 ? u"  "_s : u"words"_s; };
    try {
        decode(audio(20), engine);
        FAIL() << "expected a decode error";
    } catch (const F::DecodeError &error) {
        EXPECT_EQ(error.userMessage(), u"The local decoder returned no text for voiced audio at 10 seconds."_s);
    }
    // Unless the decode lets a voiced window be empty (a cough on a microphone): the others stay.
    F::DecodeConfiguration tolerant;
    tolerant.emptyVoicedWindowFails = false;
    // A fresh engine starts its call index at 0 again, so the blank reply falls on the second
    // window once more.
    auto coughing = std::make_shared<Engine>();
    coughing->reply = engine->reply;
    const auto windows = decode(audio(20), coughing, tolerant);
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows[0].startOffset, 0);
    // A silent window that comes back empty is simply dropped (with skipping switched off).
    F::DecodeConfiguration configuration;
    // The window now reaches the engine, as the single call shows, and its empty result is no
    // error although emptyVoicedWindowFails keeps its default: that rule concerns voiced windows.
    configuration.skipsUnvoicedWindows = false;
    auto quietEngine = std::make_shared<Engine>();
    EXPECT_TRUE(decode(audio(5, false), quietEngine, configuration).isEmpty());
    EXPECT_EQ(quietEngine->calls.size(), 1);
}

TEST(LocalFinalPassDecode, nothingToDecodeCallsNoEngineAndCancellationStopsBeforeTheNextWindow)
{
    auto engine = std::make_shared<Engine>();
    EXPECT_TRUE(decode({}, engine).isEmpty());
    F::DecodeConfiguration noWindow;
    // A window of no length gives an empty result even with 3 s of audio at hand. Both decodes
    // share the engine, so one check of its calls covers them.
    noWindow.windowSeconds = 0;
    EXPECT_TRUE(decode(audio(3), engine, noWindow).isEmpty());
    EXPECT_TRUE(engine->calls.isEmpty());

    const TaskContext context = TaskContext().child();
    // Cancels while the first of three windows is being decoded. The call still returns its text,
    // but the decode then throws, so that text is lost and the second window is never sent.
    engine->reply = [&](int, const Engine::Call &) {
        context.cancel();
        return u"first"_s;
    };
    EXPECT_THROW(decode(audio(30), engine, {}, context), CancellationError);
    EXPECT_EQ(engine->calls.size(), 1);
}

TEST(LocalFinalPass, refinedLinesKeepTheFarSideSpeakerAndTheirWindowsSpan)
{
    const QDateTime end = start.addSecs(40);
    // Unlike line(), gives the entry a speaker and an end time, which are needed to measure how
    // long it overlaps a window.
    auto labelled = [](const QString &text, double at, double until, const QString &speaker) {
        return TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, text, start.addMSecs(qint64(at * 1000)),
            speaker, TranscriptionEngine::local, std::nullopt, std::nullopt, start.addMSecs(qint64(until * 1000)));
    };
    const QList<TranscriptEntry> live = { labelled(u"a"_s, 1, 3, u"Speaker A"_s),
        labelled(u"b"_s, 4, 11, u"Speaker B"_s), line(TranscriptSource::system, u"unnamed"_s, 25) };
    const QList<F::DecodedWindow> windows = { { u"first"_s, 0, 12 }, { u"second"_s, 24, 9 } };
    const auto replaced = F::replacingRefinementTarget(live, windows, start, end);
    ASSERT_EQ(replaced.size(), 2);
    // 0-12 s overlaps A for 2 s and B for 7 s; the unnamed line keeps the far side's default.
    EXPECT_EQ(replaced[0].speaker(), u"Speaker B"_s);
    // The end time comes from the window and not from the lines it replaced: 0 + 12 s here, though
    // B stopped at 11 s, and 24 + 9 = 33 s for the second.
    EXPECT_EQ(replaced[0].endTimestamp(), start.addSecs(12));
    EXPECT_EQ(replaced[1].speaker(), u"Them"_s);
    EXPECT_EQ(replaced[1].timestamp(), start.addSecs(24));
    EXPECT_EQ(replaced[1].endTimestamp(), start.addSecs(33));
}

TEST(LocalFinalPassDecode, aLastPieceWhollyInsideThePreviousWindowIsNotDecoded)
{
    // With boundary slack the first cut lands on the only silent 30 ms, at the very end, so what
    // is left after the overlap lies wholly inside that window; decoding it (and getting nothing
    // back from so short a stretch) would fail the whole run.
    std::vector<qint16> samples = audio(13.97);
    // Adds 480 zero samples, 30 ms, after the tone. The cut moves there from 12 s, within the
    // slack of 4 s; with the default overlap of 1.5 s the next window would start at 12.5 s and
    // end at 14 s, where the first one ends.
    samples.resize(size_t(14 * 16000), 0);
    auto engine = std::make_shared<Engine>();
    engine->reply = [](int index, const Engine::Call &) { return index == 0 ? u"all of it"_s : QString(); };
    F::DecodeConfiguration configuration;
    configuration.boundarySlackSeconds = 4;
    EXPECT_EQ(decode(samples, engine, configuration), (QList<F::DecodedWindow> { { u"all of it"_s, 0, 14 } }));
    EXPECT_EQ(engine->calls.size(), 1);
}

TEST(LocalFinalPass, acceptedPolishMovesToTheLinesThatReplaceItsLines)
{
    const QDateTime end = start.addSecs(30);
    const TranscriptEntry first = line(TranscriptSource::system, u"uh we ship friday"_s, 2);
    const TranscriptEntry second = line(TranscriptSource::system, u"then review"_s, 6);
    const TranscriptEntry half = line(TranscriptSource::system, u"later words"_s, 14);
    const TranscriptEntry unpolished = line(TranscriptSource::system, u"more words"_s, 16);
    const TranscriptEntry mine = line(TranscriptSource::mic, u"okay"_s, 7);
    const QList<TranscriptEntry> live = { first, second, mine, half, unpolished };
    // Keyed by the ids of live lines. The line at 16 s is left out on purpose, so that the second
    // window replaces a mix of polished and unpolished text.
    const QHash<QUuid, QString> polished = { { first.id(), u"We ship Friday."_s }, { second.id(), u"Then review."_s },
        { half.id(), u"Later words."_s }, { mine.id(), u"Okay."_s } };
    // The windows overlap from 10.5 to 12 s, but no live line starts there: those at 2 and 6 s
    // belong to the first window, those at 14 and 16 s to the second.
    const QList<F::DecodedWindow> windows
        = { { u"we ship on friday then review"_s, 0, 12 }, { u"later words and more words"_s, 10.5, 12 } };
    const auto replaced = F::replacingRefinementTarget(live, windows, start, end);
    // Polished texts that fall to one window are joined in time order with a space and filed under
    // the new line's id. A window with even one unpolished line gets no entry, since a partial
    // polish would hide words it had decoded.
    const QHash<QUuid, QString> carried = F::polishCarriedOver(live, replaced, polished, start, end);
    ASSERT_EQ(replaced.size(), 3);
    // The first window replaced two polished lines; the second one polished and one not, so it
    // keeps its own decode; the mic line was never replaced.
    EXPECT_EQ(carried,
        (QHash<QUuid, QString> { { replaced[0].id(), u"We ship Friday. Then review."_s }, { mine.id(), u"Okay."_s } }));
}

} // namespace VELMORA_UNITY_ID
