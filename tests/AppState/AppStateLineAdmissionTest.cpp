// Transcript line admission and the decoded chunk's way into lines, on a real store.

#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppStateTestFixture.h"

#include "Audio/AudioTrackDiagnostics.h"
#include "Dev/DevCallDiagnostics.h"
#include "Transcription/LocalDiarizedTranscription.h"

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Test times are offsets from this fixed instant, so order and distance between lines don't depend
// on the clock. The test of lines after stop is the exception: it counts back from the real time.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Fractions of a second survive as milliseconds: 0.4 becomes t0 + 400 ms. The speaker is left
// empty, and the engine matters only where a test passes another one, as the glossary test does.
TranscriptEntry line(TranscriptSource source, const QString &text, double seconds,
    std::optional<TranscriptionEngine> engine = TranscriptionEngine::deepgram)
{
    return TranscriptEntry(
        QUuid::createUuid(), source, text, t0.addMSecs(qint64(seconds * 1000)), std::nullopt, engine);
}

// Tests start with a microphone that hears the loudspeakers, the setup in which echo removal is
// active. A test that needs headphones calls `build(true)` itself, which replaces the store and so
// starts with an empty transcript.
class Admission : public test::StoreFixture
{
protected:
    Admission() { build(false); }
    // A recording store in English whose microphone hears the speakers unless `microphoneIsolated`.
    void build(bool microphoneIsolated)
    {
        // The override travels in the dependencies, so changing it this way means building a new
        // store. Status and language are set afterwards because they belong to the new state; set
        // before, they would go to the one being replaced.
        AppStateDependencies dependencies;
        dependencies.hooks.microphoneIsolatedOverride = microphoneIsolated;
        rebuildStore(std::move(dependencies));
        test::seam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::recording));
        test::seam::setActiveSessionLanguage(*state, u"en"_s);
    }
    // Keeps the transcript's own order, so comparing with a list checks positions as well as
    // texts.
    QStringList texts() const
    {
        QStringList result;
        for (const TranscriptEntry &entry : state->recordingState().transcript.value())
            result.append(entry.text());
        return result;
    }
    // Writes to the standard defaults, the same place the glossary test stores its word, and takes
    // effect on a store that is already built.
    void setting(const QString &key, bool value) { UserDefaults::standard().setBool(key, value); }
};

// Not a labelling engine, so chunks that carry it enter as plain text without word times. The
// empty `transcribe` is enough because the tests fill in the decoded text themselves. The using
// line keeps the base overloads visible, which the override would otherwise hide.
class PlainEngine final : public TranscriptionService
{
public:
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return QString(); }
    using TranscriptionService::transcribe;
};

// Lets a chunk take the timed path: its type can supply the recording id that a line's audio range
// refers to. The samples are ignored because the tests write the words and speaker spans by hand.
class LabellingEngine final : public LocalDiarizedTranscription
{
public:
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return QString(); }
    using TranscriptionService::transcribe;
    void appendSystemSamples(std::span<const qint16>, qint64) override { }
};

} // namespace

// Admitted at 10, 10 and 2 seconds. The second line at 10 goes behind the first one, and the line
// at 2 goes in front of both, so late arrivals are placed by time and ties by arrival.
TEST_F(Admission, linesEnterInTimeOrderAndEqualTimesKeepAdmissionOrder)
{
    EXPECT_TRUE(state->chunkRoad().admitTranscriptEntry(
        line(TranscriptSource::system, u"second we agreed on the scope"_s, 10)));
    EXPECT_TRUE(state->chunkRoad().admitTranscriptEntry(
        line(TranscriptSource::system, u"third pricing comes next week"_s, 10)));
    EXPECT_TRUE(
        state->chunkRoad().admitTranscriptEntry(line(TranscriptSource::system, u"first hello everyone joining"_s, 2)));
    EXPECT_EQ(texts(),
        QStringList({ u"first hello everyone joining"_s, u"second we agreed on the scope"_s,
            u"third pricing comes next week"_s }));
}

TEST_F(Admission, artefactsAndStockClosingsFollowTheCallsLanguage)
{
    struct Case
    {
        const char *name;
        std::optional<QString> language;
        QString text;
        bool admitted;
    };
    // The last three cases share one text and differ only in language: the English closing is
    // refused in the Russian call, but kept where English is spoken or the language isn't settled.
    const Case cases[] = {
        { "a bracketed sound tag", u"en"_s, u"[music]"_s, false },
        { "inline markers removed, speech kept", u"en"_s, u"[BLANK_AUDIO] we can start now"_s, true },
        { "stock closing in a Russian call", u"ru"_s, u"Thank you. Bye!"_s, false },
        { "stock closing in an English call", u"en"_s, u"Thank you. Bye!"_s, true },
        { "stock closing when the language is unknown", u"multi"_s, u"Thank you. Bye!"_s, true },
    };
    // Times advance by 30 seconds per case, beyond the fourteen seconds in which a repeat is
    // dropped. Together with the cleared transcript this leaves a refusal with one cause, the text
    // itself.
    double at = 0;
    for (const Case &c : cases) {
        test::seam::setTranscript(*state, QList<TranscriptEntry>());
        test::seam::setActiveSessionLanguage(*state, c.language);
        EXPECT_EQ(state->chunkRoad().admitTranscriptEntry(line(TranscriptSource::system, c.text, at += 30)), c.admitted)
            << c.name;
    }
    // The transcript is cleared at the start of every round, so only the last case's line is left
    // here.
    EXPECT_EQ(texts(), QStringList({ u"Thank you. Bye!"_s }));
    // The table checks only that the line is admitted. This second admission, at 500 seconds,
    // shows that the marker is cut from the stored text.
    ASSERT_TRUE(state->chunkRoad().admitTranscriptEntry(
        line(TranscriptSource::system, u"[BLANK_AUDIO] we can start now"_s, 500)));
    EXPECT_EQ(texts().last(), u"we can start now"_s);
}

TEST_F(Admission, repeatsOfTheLastFourteenSecondsAreDroppedUnlessDeduplicationIsOff)
{
    // Said at 0, the sentence is refused at 5 and admitted again at 40, when the earlier one is
    // out of the window.
    const QString said = u"the launch moves to the second week of april"_s;
    EXPECT_TRUE(state->chunkRoad().admitTranscriptEntry(line(TranscriptSource::system, said, 0)));
    EXPECT_FALSE(state->chunkRoad().admitTranscriptEntry(line(TranscriptSource::system, said, 5)));
    EXPECT_TRUE(state->chunkRoad().admitTranscriptEntry(line(TranscriptSource::system, said, 40)));

    setting(u"transcription.deduplicate"_s, false);
    // Set by hand so that a re-evaluation would show: the flag has to be still true after the next
    // admission.
    test::seam::setSpeechQualityIsPoor(*state, true);
    // One second after the line at 40, this would be a repeat with de-duplication on. The three
    // lines counted below are those at 0, 40 and 41.
    EXPECT_TRUE(state->chunkRoad().admitTranscriptEntry(line(TranscriptSource::system, said, 41)));
    EXPECT_TRUE(state->recording().speechQualityIsPoor().value()); // not re-evaluated with de-duplication off
    EXPECT_EQ(state->recordingState().transcript.value().size(), 3);
}

TEST_F(Admission, aMicrophoneEchoGivesWayToTheSystemLineOnlyWhenTheMicrophoneHearsTheSpeakers)
{
    // The microphone caught the start of what the loudspeakers played.
    const QString heard = u"we should ship the"_s;
    // Starts with the same four words as the microphone line but arrives after it, so the echo has
    // to be taken out of a transcript it has already entered.
    const QString said = u"we should ship the release candidate on friday morning"_s;
    for (const bool isolated : { false, true }) {
        build(isolated);
        ASSERT_TRUE(state->chunkRoad().admitTranscriptEntry(line(TranscriptSource::mic, heard, 0)));
        // The return value is left unchecked; what matters is which sources remain afterwards.
        state->chunkRoad().admitTranscriptEntry(line(TranscriptSource::system, said, 0.4));
        QList<TranscriptSource::Value> sources;
        for (const TranscriptEntry &entry : state->recordingState().transcript.value())
            sources.append(entry.source().value);
        if (isolated)
            EXPECT_TRUE(sources.contains(TranscriptSource::mic)) << "headphones keep the microphone line";
        else
            EXPECT_EQ(sources, QList<TranscriptSource::Value>({ TranscriptSource::system }));
    }
}

TEST_F(Admission, whatIsANegationInAnEchoFollowsTheCallsLanguage)
{
    // The Dutch "nu" is "now"; the Romanian "nu" is "not", the user's answer to the words after it.
    const QString said = u"we moeten het contract vandaag naar het juridische team sturen"_s;
    const QString heard = u"nu we moeten het contract vandaag naar het juridische team sturen"_s;
    for (const QString &language : { u"nl"_s, u"ro"_s }) {
        // Both rounds use the same sentences at the same times. Without clearing, the second
        // round's system line would meet its own copy from the first.
        test::seam::setTranscript(*state, QList<TranscriptEntry>());
        test::seam::setActiveSessionLanguage(*state, language);
        ASSERT_TRUE(state->chunkRoad().admitTranscriptEntry(line(TranscriptSource::system, said, 0)));
        ASSERT_TRUE(state->chunkRoad().admitTranscriptEntry(line(TranscriptSource::mic, heard, 1)));
        // Ten of the microphone's eleven words are the far side's. In Dutch they go and "nu" stays
        // alone; in Romanian the leading "nu" turns the sentence into a reply, so the whole line
        // is kept.
        EXPECT_EQ(texts(), QStringList({ said, language == u"nl"_s ? u"nu"_s : heard })) << qPrintable(language);
    }
}

// Every word the user said stays: what the far side said is removed from the microphone track
// only when the loudspeakers could have played it into the microphone, and only those words.
TEST_F(Admission, everyWordOfTheUsersStaysAndOnlyTheEchoGoes)
{
    using S = TranscriptSource;
    // `entry` hands over a finished transcript entry; `streamed` hands over the loose text, source
    // and time, as a cloud engine's line arrives. Both must lead to the same rules about echo.
    enum class Road { entry, streamed };
    struct Step
    {
        S::Value source;
        QString text;
        double seconds;
        Road road = Road::entry;
    };
    struct Case
    {
        const char *name;
        bool isolated;
        QList<Step> steps;
        QStringList transcript; // "mic: …" and "system: …", in time order
    };
    const QString budget = u"the budget is fine for next quarter"_s;
    const QString budgetAndHiring = budget + u" and I also want to add the hiring plan"_s;
    // Six system lines, eight seconds apart from 0 to 40. They supply the vocabulary for the two
    // microphone sentences below, which reuse it without repeating any one of these lines.
    const QList<Step> farSideMinute = {
        { S::system, u"yes I think we agree on the agenda"_s, 0, Road::streamed },
        { S::system, u"we should start with the numbers first"_s, 8, Road::streamed },
        { S::system, u"and then go over the plan for the launch"_s, 16, Road::streamed },
        { S::system, u"I agree the numbers and the plan matter"_s, 24, Road::streamed },
        { S::system, u"we should go over the launch plan again"_s, 32, Road::streamed },
        { S::system, u"then start with the numbers next week"_s, 40, Road::streamed },
    };
    // Each word of these two sentences occurs somewhere in the far side's minute, and whole runs
    // such as "we should start with the numbers" do too. They are still the user's own sentences
    // and must stay complete, even with loudspeakers.
    const QString agreed = u"yes I agree we should start with the numbers and then go over the plan"_s;
    const QString numbers = u"I agree the numbers should go first and then the plan for the launch"_s;
    // Works on a copy of the minute, so both cases start from the same six lines. The user's
    // sentence comes at 55, fifteen seconds after the last far-side line began.
    const auto minuteThen = [&](const QString &mine) {
        QList<Step> steps = farSideMinute;
        steps.append({ S::mic, mine, 55, Road::streamed });
        return steps;
    };
    QStringList minuteTranscript;
    for (const Step &step : farSideMinute)
        minuteTranscript.append(u"system: "_s + step.text);
    const Case cases[] = {
        { "new words after the far side's, speakers", false,
            { { S::system, budget, 0 }, { S::mic, budgetAndHiring, 2 } },
            { u"system: "_s + budget, u"mic: and I also want to add the hiring plan"_s } },
        { "new words after the far side's, headphones", true,
            { { S::system, budget, 0 }, { S::mic, budgetAndHiring, 2 } },
            { u"system: "_s + budget, u"mic: "_s + budgetAndHiring } },
        { "only the far side's words, speakers", false, { { S::system, budget, 0 }, { S::mic, budget, 2 } },
            { u"system: "_s + budget } },
        { "only the far side's words, headphones", true, { { S::system, budget, 0 }, { S::mic, budget, 2 } },
            { u"system: "_s + budget, u"mic: "_s + budget } },
        { "a short question, headphones", true,
            { { S::system, u"can we ship the build on friday"_s, 0 }, { S::mic, u"on friday?"_s, 2 } },
            { u"system: can we ship the build on friday"_s, u"mic: on friday?"_s } },
        { "a short phrase, headphones", true,
            { { S::system, u"let us start with the budget review today"_s, 0 }, { S::mic, u"the budget review"_s, 3 } },
            { u"system: let us start with the budget review today"_s, u"mic: the budget review"_s } },
        { "a later far-side line in an earlier mic line, speakers", false,
            { { S::mic, u"yes I agree and "_s + budget, 0 }, { S::system, budget, 1 } },
            { u"mic: yes I agree and"_s, u"system: "_s + budget } },
        { "a later far-side line in an earlier mic line, headphones", true,
            { { S::mic, u"yes I agree and "_s + budget, 0 }, { S::system, budget, 1 } },
            { u"mic: yes I agree and "_s + budget, u"system: "_s + budget } },
        { "the far side agrees later, headphones", true,
            { { S::mic, u"we should ship on friday"_s, 0 }, { S::system, u"yes we should ship on friday"_s, 3 } },
            { u"mic: we should ship on friday"_s, u"system: yes we should ship on friday"_s } },
        { "the far side's words of the last minute, speakers", false, minuteThen(agreed),
            minuteTranscript + QStringList { u"mic: "_s + agreed } },
        { "the far side's words of the last minute, headphones", true, minuteThen(numbers),
            minuteTranscript + QStringList { u"mic: "_s + numbers } },
        { "a repeated opening on one track", false,
            { { S::system, u"we should ship the build on friday"_s, 0 },
                { S::system, u"ship the build on friday and then review"_s, 5 } },
            { u"system: we should ship the build on friday"_s, u"system: and then review"_s } },
    };
    for (const Case &c : cases) {
        // A new store per case: the same sentences return at the same times, and lines left from
        // the previous case would count as repeats or echoes.
        build(c.isolated);
        for (const Step &step : c.steps) {
            if (step.road == Road::streamed)
                state->chunkRoad().ingestStreamedLine(step.text, step.source, std::nullopt,
                    TranscriptionEngine::deepgram, t0.addMSecs(qint64(step.seconds * 1000)));
            else
                state->chunkRoad().admitTranscriptEntry(line(step.source, step.text, step.seconds));
        }
        QStringList shown;
        for (const TranscriptEntry &entry : state->recordingState().transcript.value())
            shown.append((entry.source() == S::mic ? u"mic: "_s : u"system: "_s) + entry.text());
        // Joined into one standard string so that a failure prints both transcripts in readable
        // form.
        EXPECT_EQ(shown.join(u" | "_s).toStdString(), c.transcript.join(u" | "_s).toStdString()) << c.name;
    }
}

TEST_F(Admission, aSystemLineWithoutWordsTakesNoMicrophoneLineWithIt)
{
    ASSERT_TRUE(state->chunkRoad().admitTranscriptEntry(line(TranscriptSource::mic, u"I think we are ready"_s, 0)));
    // A lone ellipsis has no words to compare. It must be refused without being taken for a match
    // with the microphone line two seconds earlier, although this microphone hears the
    // loudspeakers.
    EXPECT_FALSE(state->chunkRoad().admitTranscriptEntry(line(TranscriptSource::system, u"…"_s, 2)));
    EXPECT_EQ(texts(), QStringList { u"I think we are ready"_s });
}

TEST_F(Admission, aLineThatCarriesARecentOneOnTakesItsPlaceWithItsNewWords)
{
    // The later line contains this one whole, from its first word, and goes on. That differs from
    // the repeated opening in the table above, where only the end of the earlier line came back
    // and the new line was cut instead.
    const TranscriptEntry shorter = line(TranscriptSource::system, u"we ship the build on friday"_s, 0);
    ASSERT_TRUE(state->chunkRoad().admitTranscriptEntry(shorter));
    ASSERT_TRUE(state->chunkRoad().admitTranscriptEntry(line(TranscriptSource::mic, u"okay sounds good"_s, 3)));
    // Returns true although the number of lines stays at two: the words went into an existing
    // line.
    EXPECT_TRUE(state->chunkRoad().admitTranscriptEntry(
        line(TranscriptSource::system, u"we ship the build on friday and then review"_s, 5)));
    const QList<TranscriptEntry> &lines = state->recordingState().transcript.value();
    // The extended line stays first, ahead of the microphone line at 3, because it keeps the time
    // 0 of the line it replaced rather than its own 5.
    EXPECT_EQ(texts(), (QStringList { u"we ship the build on friday and then review"_s, u"okay sounds good"_s }));
    // Id and time remain those of the first version, so whatever refers to the line by id still
    // finds it after its text has grown.
    EXPECT_EQ(lines[0].id(), shorter.id());
    EXPECT_EQ(lines[0].timestamp(), shorter.timestamp());
}

TEST_F(Admission, onDeviceLinesTakeTheGlossarysSpellings)
{
    // The glossary is applied by engine: the local line gets the capital K, while the cloud line
    // keeps its spelling.
    UserDefaults::standard().setString(u"transcription.glossary"_s, u"Kubernetes"_s);
    ASSERT_TRUE(state->chunkRoad().admitTranscriptEntry(
        line(TranscriptSource::system, u"we deploy on kubernetes every day"_s, 0, TranscriptionEngine::local)));
    ASSERT_TRUE(state->chunkRoad().admitTranscriptEntry(line(
        TranscriptSource::system, u"the cloud says kubernetes as it heard it"_s, 30, TranscriptionEngine::deepgram)));
    EXPECT_EQ(texts(),
        QStringList({ u"we deploy on Kubernetes every day"_s, u"the cloud says kubernetes as it heard it"_s }));
}

TEST_F(Admission, timedLinesEnterOnlyWhenTheyAreExactlyTheSummarySplitUp)
{
    const auto summary = line(TranscriptSource::system, u"we ship on friday then we review the numbers"_s, 0);
    const QList<TranscriptEntry> split = { line(TranscriptSource::system, u"we ship on friday"_s, 0),
        line(TranscriptSource::system, u"then we review the numbers"_s, 2) };
    // Lacks the second "we" of the summary. One missing word is enough to reject the split.
    const QList<TranscriptEntry> offByOne = { line(TranscriptSource::system, u"we ship on friday"_s, 0),
        line(TranscriptSource::system, u"then review the numbers"_s, 2) };
    ASSERT_TRUE(state->chunkRoad().admitTimedTranscriptEntries(split, summary));
    EXPECT_EQ(texts(), QStringList({ u"we ship on friday"_s, u"then we review the numbers"_s }));

    test::seam::setTranscript(*state, QList<TranscriptEntry>());
    // Still true, because the summary enters as a single line in place of the rejected split. A
    // wrong split costs the finer times but no words.
    ASSERT_TRUE(state->chunkRoad().admitTimedTranscriptEntries(offByOne, summary));
    EXPECT_EQ(texts(), QStringList({ summary.text() }));

    // The summary repeats a line of a moment ago: none of its timed lines enter.
    const QList<TranscriptEntry> again = { line(TranscriptSource::system, u"we ship on friday"_s, 4),
        line(TranscriptSource::system, u"then we review the numbers"_s, 5) };
    // The split matches its summary here, so only the repeat can be the reason for refusal: the
    // same text stands at 0, four seconds earlier.
    EXPECT_FALSE(
        state->chunkRoad().admitTimedTranscriptEntries(again, line(TranscriptSource::system, summary.text(), 4)));
    EXPECT_EQ(texts(), QStringList({ summary.text() }));
}

TEST_F(Admission, cloudLinesAfterThisRecordingsStopAreKeptForThreeSeconds)
{
    struct Case
    {
        const char *name;
        double secondsSinceStop;
        std::optional<double> recordingStartedSecondsAgo; // none: no start time known
        appstate::RecordingStatus::Kind status;
        bool admitted;
    };
    // A stop counts against a line only if it belongs to the present recording. Started 600
    // seconds ago and stopped 2.5 ago, the recording is over and its late lines have three
    // seconds. Stopped 120 seconds ago but started 10 ago, the stop is older than the start and
    // doesn't apply. Without a start time, the three-second limit holds.
    const Case cases[] = {
        { "2.5 s after stop", 2.5, 600, appstate::RecordingStatus::idle, true },
        { "3.5 s after stop", 3.5, 600, appstate::RecordingStatus::idle, false },
        { "no start time known", 3.5, std::nullopt, appstate::RecordingStatus::idle, false },
        // The stop is an earlier call's: the next call is starting and its lines must enter.
        { "stop of an earlier call", 120, 10, appstate::RecordingStatus::starting, true },
        { "paused after an earlier call's stop", 120, 10, appstate::RecordingStatus::paused, true },
    };
    int n = 0;
    for (const Case &c : cases) {
        test::seam::setTranscript(*state, QList<TranscriptEntry>());
        // One reading of the clock serves for the stop, the start and the line itself, so the
        // distances in the table are exact to the millisecond.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        test::seam::setRecordingStoppedAt(*state, now.addMSecs(-qint64(c.secondsSinceStop * 1000)));
        // The explicit optional is needed because a plain date and `nullopt` have no common type
        // in a conditional expression.
        test::seam::setRecordingStartedAt(*state,
            c.recordingStartedSecondsAgo
                ? std::optional<QDateTime>(now.addMSecs(-qint64(*c.recordingStartedSecondsAgo * 1000)))
                : std::nullopt);
        test::seam::setStatus(*state, appstate::RecordingStatus(c.status));
        // The speaker name contains a control character, which must be gone from the stored line:
        // "Speaker 2" is expected below.
        state->chunkRoad().ingestStreamedLine(u"line %1 about the hiring plan for next quarter"_s.arg(++n),
            TranscriptSource::system, u"Speaker\u0001 2"_s, TranscriptionEngine::deepgram, now);
        EXPECT_EQ(state->recordingState().transcript.value().size(), c.admitted ? 1 : 0) << c.name;
        // The size check above doesn't stop the test, so the list is tested again before
        // `first()`, which must not be called on an empty list.
        if (c.admitted && !state->recordingState().transcript.value().isEmpty())
            EXPECT_EQ(state->recordingState().transcript.value().first().speaker(), u"Speaker 2"_s) << c.name;
    }
}

// --- Decoded chunk to lines -------------------------------------------------------------------

class DecodedChunkLines : public Admission
{
protected:
    // A chunk that is ready for admission: still current, captured at t0, decoded by an engine
    // without labelling. Tests change single fields afterwards, so each shows only what matters to
    // it.
    appstate::DecodedChunk chunk(TranscriptSource source, const QString &text, double seconds = 1)
    {
        appstate::DecodedChunk decoded;
        decoded.current = [] { return true; };
        decoded.capturedAt = t0;
        decoded.source = source;
        decoded.text = text;
        // Silence of the given length: 16000 samples a second at two bytes each make 32000 bytes,
        // after a 44-byte WAV header. The default of one second gives 32044 bytes.
        decoded.wav = QByteArray(44 + qsizetype(seconds * 32000), '\0');
        decoded.engine = TranscriptionEngine::local;
        decoded.transcriber = std::make_shared<PlainEngine>();
        return decoded;
    }
    // Spreads the words evenly, each filling four fifths of its step. "we ship friday" from 0 with
    // step 0.5 gives 0–0.4, 0.5–0.9 and 1.0–1.4.
    static QList<LocalTimedWord> timed(const QString &text, double start, double step)
    {
        QList<LocalTimedWord> words;
        for (const QString &word : text.split(u' ')) {
            words.append({ word, start, start + step * 0.8 });
            start += step;
        }
        return words;
    }
};

TEST_F(DecodedChunkLines, aChunkThatOnlyRepeatsThePreviousOneIsDropped)
{
    // Only the previous chunk's text is set and the transcript stays empty, so the drop must come
    // from comparing chunks and not from a repeated line. "ship it on friday" is the tail of that
    // text and adds nothing new.
    test::seam::setLastChunkText(*state, { { TranscriptSource::system, u"we will ship it on friday"_s } });
    auto decoded = chunk(TranscriptSource::system, u"ship it on friday"_s);
    decoded.transcriber = std::make_shared<PlainEngine>();
    EXPECT_FALSE(state->chunkRoad().admitDecodedChunk(decoded));
    EXPECT_TRUE(state->recordingState().transcript.value().isEmpty());
    // The next chunk overlaps this one: it is what that chunk is stitched to.
    EXPECT_EQ(state->recordingState().lastChunkText.value(TranscriptSource::system), u"ship it on friday"_s);
}

TEST_F(DecodedChunkLines, aMicrophoneChunkKeepsTheWordsTheFarSideDidNotSay)
{
    const QString budget = u"the budget is fine for next quarter"_s;
    struct Case
    {
        const char *name;
        bool isolated;
        QString kept;
    };
    // The same rule as for single lines, now for decoded chunks: with loudspeakers the far side's
    // sentence is cut from the front of the user's, with headphones nothing is.
    const Case cases[] = {
        { "speakers", false, u"but I need the budget first"_s },
        { "headphones", true, budget + u" but I need the budget first"_s },
    };
    for (const Case &c : cases) {
        build(c.isolated);
        auto far = chunk(TranscriptSource::system, budget, 3);
        state->chunkRoad().admitDecodedChunk(far);
        auto mine = chunk(TranscriptSource::mic, budget + u" but I need the budget first"_s, 6);
        // Two seconds after the far side's chunk began, close enough for its words to be an echo.
        mine.capturedAt = t0.addSecs(2);
        state->chunkRoad().admitDecodedChunk(mine);
        EXPECT_EQ(texts().join(u" | "_s).toStdString(), (QStringList { budget, c.kept }).join(u" | "_s).toStdString())
            << c.name;
    }
}

TEST_F(DecodedChunkLines, microphoneLinesAreYoursOnlyWhenTheFarSideCannotBeWhatItHeard)
{
    struct Case
    {
        // `gap` is the reason why microphone lines go unnamed. It is empty when the name "You" can
        // be given, as with headphones.
        const char *name;
        bool isolated;
        std::optional<QString> speaker;
        std::optional<MicrophoneNamingGap> gap;
    };
    // No system line and no system audio ever heard: the far side was not witnessed.
    const Case cases[] = {
        { "headphones", true, u"You"_s, std::nullopt },
        { "speakers, far side unwitnessed", false, std::nullopt,
            MicrophoneNamingGap(MicrophoneNamingGap::farSideUnwitnessed) },
    };
    const QString said[] = { u"I can take the action item"_s, u"let me check my calendar first"_s };
    double at = 0;
    int n = 0;
    for (const Case &c : cases) {
        build(c.isolated);
        auto decoded = chunk(TranscriptSource::mic, said[n++]);
        decoded.capturedAt = t0.addSecs(qint64(at += 60));
        // False doesn't mean the line was refused: the next check finds it in the transcript.
        ASSERT_FALSE(state->chunkRoad().admitDecodedChunk(decoded)) << c.name;
        ASSERT_FALSE(state->recordingState().transcript.value().isEmpty()) << c.name;
        EXPECT_EQ(state->recordingState().transcript.value().last().speaker(), c.speaker) << c.name;
        EXPECT_EQ(state->recording().microphoneNamingGap().value(), c.gap) << c.name;
    }
    auto far = chunk(TranscriptSource::system, u"the far side talks about the roadmap"_s);
    far.capturedAt = t0.addSecs(600);
    state->chunkRoad().admitDecodedChunk(far);
    // A system line from an engine without labelling gets the general name "Them". The store is
    // the one built last, with loudspeakers.
    EXPECT_EQ(state->recordingState().transcript.value().last().speaker(), u"Them"_s);
}

TEST_F(DecodedChunkLines, aLabellingEnginesWordsBecomeTimedSpeakerLinesWithTheirAudio)
{
    const auto wrapper = std::make_shared<LabellingEngine>();
    auto decoded = chunk(TranscriptSource::system, u"we ship friday then review numbers"_s, 6);
    decoded.transcriber = wrapper;
    // Not zero, so the audio ranges below show that the chunk's own position in the recording is
    // added to the word times.
    decoded.startSample = 32000;
    LocalDiarizedResult result;
    result.text = decoded.text;
    // Two groups of words, 0–1.4 and 3.0–4.4, each inside one speaker span (0–2 and 2.5–5). The
    // chunk therefore has to split into two lines, one per speaker.
    result.words = timed(u"we ship friday"_s, 0.0, 0.5);
    result.words += timed(u"then review numbers"_s, 3.0, 0.5);
    result.speakers = { { u"speaker_0"_s, 0.0f, 2.0f }, { u"speaker_1"_s, 2.5f, 5.0f } };
    result.speakerLabellingActive = true;
    decoded.result = result;
    QList<std::pair<QString, QVariantMap>> events;
    test::seam::setDevCallDiagnostics(
        *state, std::make_shared<DevCallDiagnostics>([&](const QString &event, const QVariantMap &fields) {
            events.append({ event, fields });
        }));

    EXPECT_FALSE(state->chunkRoad().admitDecodedChunk(decoded)); // no drift check for timed lines
    const QList<TranscriptEntry> lines = state->recordingState().transcript.value();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].text(), u"we ship friday"_s);
    EXPECT_EQ(lines[0].speaker(), u"Speaker 0"_s);
    EXPECT_EQ(lines[1].text(), u"then review numbers"_s);
    EXPECT_EQ(lines[1].speaker(), u"Speaker 1"_s);
    EXPECT_EQ(lines[1].timestamp(), t0.addSecs(3));
    ASSERT_TRUE(lines[1].localAudioRange());
    EXPECT_EQ(lines[1].localAudioRange()->recordingID, wrapper->recordingID());
    // The line's first word starts at 3.0 s, which is 48000 samples into the chunk, so 80000 in
    // the recording. Its last word ends at 4.4 s, or 70400 samples, which gives 102400 for the
    // end.
    EXPECT_EQ(lines[1].localAudioRange()->startSample, 32000 + 48000);
    EXPECT_EQ(lines[1].localAudioRange()->endSample, 32000 + qint64(4.4 * 16000));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].first, u"local_speaker_route"_s);
    // The diagnostic fields carry their counts as text, hence the comparison with strings.
    EXPECT_EQ(events[0].second.value(u"timedUtterances"_s).toString(), u"2"_s);
    EXPECT_EQ(events[0].second.value(u"speakerIntervals"_s).toString(), u"2"_s);

    // A microphone chunk's timed lines ignore the speaker spans and carry the chunk's speaker.
    test::seam::setMicrophoneIsolated(*state, true);
    auto mic = decoded;
    mic.source = TranscriptSource::mic;
    mic.capturedAt = t0.addSecs(120);
    mic.text = u"I will draft the plan"_s;
    mic.result->text = mic.text;
    // Five words from 0 to 1.92 s. The copied result still has speaker_0 at 0–2, so a line that
    // followed the spans would be called "Speaker 0" instead of "You".
    mic.result->words = timed(mic.text, 0.0, 0.4);
    state->chunkRoad().admitDecodedChunk(mic);
    ASSERT_EQ(state->recordingState().transcript.value().size(), 3);
    EXPECT_EQ(state->recordingState().transcript.value().last().speaker(), u"You"_s);
}

TEST_F(DecodedChunkLines, wordTimesThatAreAllUnusableStillLeaveTheChunksText)
{
    auto decoded = chunk(TranscriptSource::system, u"we ship friday"_s, 6);
    decoded.transcriber = std::make_shared<LabellingEngine>();
    LocalDiarizedResult result;
    result.text = decoded.text;
    result.words = timed(decoded.text, 0.0, 0.5);
    // NaN can't be ordered or turned into a position, so no word is left to build a timed line
    // from. The chunk's plain text must then enter as one line, or the speech would be lost.
    for (LocalTimedWord &word : result.words)
        word.start = std::numeric_limits<double>::quiet_NaN();
    decoded.result = result;
    state->chunkRoad().admitDecodedChunk(decoded);
    EXPECT_EQ(texts(), QStringList { u"we ship friday"_s });
}

TEST_F(DecodedChunkLines, aLineArrivingAfterStopIsSavedOnlyWhenAdmitted)
{
    // Recording is over before either chunk arrives. The first is refused for its text, a bare
    // sound tag; the second has good text but its `current` answers false, so it belongs to work
    // that no longer counts. Neither may leave a line behind.
    test::seam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::idle));
    const auto before = state->recordingState().transcript.value().size();
    auto decoded = chunk(TranscriptSource::system, u"[music]"_s);
    EXPECT_FALSE(state->chunkRoad().admitDecodedChunk(decoded));
    EXPECT_EQ(state->recordingState().transcript.value().size(), before);
    auto stale = chunk(TranscriptSource::system, u"a perfectly good line that is no longer current"_s);
    stale.current = [] { return false; };
    EXPECT_FALSE(state->chunkRoad().admitDecodedChunk(stale));
    EXPECT_TRUE(state->recordingState().transcript.value().isEmpty());
}

} // namespace VELMORA_UNITY_ID
