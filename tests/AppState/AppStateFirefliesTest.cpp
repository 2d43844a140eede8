/*
 * Checks how a finished call is merged with its meeting-notes transcript on the delayed automatic
 * road, the manual road and the import road. Two injected hooks stand for the fetch and the merge;
 * they read the fixture's fields when they run, so a test sets up failures, partial results or an
 * action during the merge by assigning a field first. Outcomes are read from the store's published
 * transcript, context files, note and last error. A derived fixture drops the merge hook and lets
 * the enhancement service ask a loopback server.
 */
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppStateTestFixture.h"
#include "LoopbackBackend.h"

#include "AI/TranscriptEnhancementService.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "Models/MCP/FirefliesTranscript.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "support/RunAsync.h"

#include <QCoreApplication>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Result = TranscriptEnhancementResult;

// A finished call with two live lines; the meeting-notes transcript and the merge are scripted.
class FirefliesTest : public StoreFixture
{
protected:
    FirefliesTest() { build(firefliesDependencies()); }

    // The manual clock, a session store and the scripted transcript and merge; a test that merges
    // its own way replaces the merge and passes them to build().
    AppStateDependencies firefliesDependencies()
    {
        AppStateDependencies dependencies;
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        dependencies.sessionStore = std::make_shared<SessionStore>(home.path() + u"/calls"_s);
        dependencies.hooks.firefliesTranscriptFetchOverride
            = [this](TaskContext, std::optional<QDateTime> near,
                  std::optional<double> within) -> QCoro::Task<FirefliesTranscript> {
            // Recorded before the possible throw, so failed attempts count as well.
            fetches.append({ clock.now(), near, within });
            // Counts down the failures still to come: with 2, the first and second attempts throw
            // and the third returns a transcript.
            if (fetchFailures > 0) {
                --fetchFailures;
                throw Error(u"No Fireflies meeting matches this call."_s);
            }
            co_return FirefliesTranscript { meetingTitle, u"Ann: hello there\nBob: about the plan"_s, std::nullopt,
                std::nullopt };
        };
        dependencies.hooks.firefliesEnhancementOverride
            = [this](TaskContext, QList<TranscriptEntry> lines, FirefliesTranscript, QDateTime, QString, QString,
                  QList<GroundingSnippet>) -> QCoro::Task<Result> {
            ++merges;
            // Runs after the merge has received its lines and before it returns, the window in
            // which a test can change the call under it.
            if (duringMerge)
                duringMerge();
            if (mergeError)
                std::rethrow_exception(mergeError);
            Result result;
            // The live lines carry no speaker, so naming one makes a published merge differ from
            // the lines it came from.
            for (const auto &entry : lines)
                result.entries.append(entry.replacingSpeaker(mergedSpeaker));
            result.summary = u"Merged 2 lines"_s;
            result.firefliesTitle = meetingTitle;
            result.isPartial = partial;
            co_return result;
        };
        return dependencies;
    }
    // Rebuilding replaces the store, so the call has to be seeded again each time. The call gets
    // the current history owner, under which a test later loads the saved copy.
    void build(AppStateDependencies dependencies)
    {
        rebuildStore(std::move(dependencies));
        test::seam::setRecordingStartedAt(*state, clock.now().addSecs(-1800));
        test::seam::setCurrentSessionOwnerAccountID(*state, state->accountScope().historyOwnerID());
        test::seam::setTranscript(
            *state, QList<TranscriptEntry> { liveLine(u"hello there"_s, 0), liveLine(u"about the plan"_s, 5) });
    }

    // The offset counts from the recording start, which build() puts 1800 seconds before now; an
    // offset of 5 gives a line five seconds into the call. Each line gets a fresh id, so a test
    // that compares transcripts must keep the list it set.
    TranscriptEntry liveLine(const QString &text, int at) const
    {
        return TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, text, clock.now().addSecs(-1800 + at),
            std::nullopt, TranscriptionEngine::local);
    }

    QStringList fileNames() const
    {
        QStringList names;
        for (const auto &file : state->contextState().contextFiles.value())
            names << file.name;
        return names;
    }

    // True means the task ended within the wait, whatever its outcome; the note and the last error
    // tell how it went.
    bool runManual()
    {
        state->transcriptEnhancement().enhanceNow();
        return waitUntil([this] { return !state->transcriptEnhancement().hasTask(); });
    }

    // What one attempt asked for and when. An empty window means the fetch was given no time limit
    // around the call.
    struct Fetch
    {
        QDateTime at;
        std::optional<QDateTime> near;
        std::optional<double> within;
    };
    ManualClock clock;
    QList<Fetch> fetches;
    int fetchFailures = 0;
    int merges = 0;
    bool partial = false;
    QString mergedSpeaker = u"Ann"_s;
    QString meetingTitle = u"Planning"_s;
    // Null lets the merge succeed; otherwise it is rethrown in place of a result.
    std::exception_ptr mergeError;
    std::function<void()> duringMerge;
};

} // namespace

TEST_F(FirefliesTest, theAutomaticRoadRetriesAfterFiveTenAndTwentyMinutesAndStopsAtTheFirstMerge)
{
    // The attempts at 5 and 10 minutes fail and the one at 20 succeeds, which ends the schedule.
    fetchFailures = 2;
    const QDateTime stoppedAt = clock.now();
    state->transcriptEnhancement().scheduleEnhance();
    // Events are processed before each step so that the schedule has reached its next sleep when
    // the time moves. The limit of 45 minutes lies well past the last expected attempt and keeps a
    // schedule that never ends from hanging the test.
    for (int minute = 0; minute < 45 && state->transcriptEnhancement().hasTask(); ++minute) {
        QCoreApplication::processEvents();
        clock.advance(60s);
    }
    ASSERT_FALSE(state->transcriptEnhancement().hasTask());
    ASSERT_EQ(fetches.size(), 3);
    QList<qint64> minutes;
    for (const Fetch &fetch : std::as_const(fetches)) {
        // Minutes are measured from the stop, not from the previous attempt, so the expected 5,
        // 10, 20 means gaps of 5, 5 and 10.
        minutes.append(stoppedAt.secsTo(fetch.at) / 60);
        EXPECT_EQ(fetch.near, state->recording().startedAt());
        // The window stays at 1800 seconds although the clock has moved on between attempts.
        EXPECT_EQ(fetch.within, 1800.0);
    }
    EXPECT_EQ(minutes, (QList<qint64> { 5, 10, 20 }));
    // The failed attempts only logged.
    EXPECT_FALSE(state->contextState().lastError.value());
    EXPECT_EQ(state->recordingState().transcript.value().first().speaker(), u"Ann"_s);
    EXPECT_EQ(fileNames(), (QStringList { u"Fireflies · Planning"_s, u"Enhanced · Fireflies · Planning"_s }));
    EXPECT_EQ(state->transcriptEnhancement().note().value(), u"Merged 2 lines"_s);
    EXPECT_FALSE(state->transcriptEnhancement().enhancing().value());
    // The merge must also reach the session store, since a change to the published transcript
    // alone would be lost when the call is reopened.
    const auto saved = state->savedCalls().sessionStore()->load(
        state->contextState().currentSessionID, state->accountScope().historyOwnerID());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->entries, state->recordingState().transcript.value());
}

TEST_F(FirefliesTest, aCancelledScheduleMakesNoMoreAttempts)
{
    // More failures than the schedule has attempts, so a success cannot be what ends it.
    fetchFailures = 100;
    state->transcriptEnhancement().scheduleEnhance();
    QCoreApplication::processEvents();
    // One second past the five-minute mark, enough for the first attempt and far from the second.
    clock.advance(301s);
    ASSERT_EQ(fetches.size(), 1);
    // A new recording starting cancels the enhancement work.
    state->transcriptEnhancement().cancel();
    // Forty more minutes carry the clock beyond the marks at 10 and 20 minutes, where an
    // uncancelled schedule would fetch again.
    for (int i = 0; i < 40; ++i) {
        QCoreApplication::processEvents();
        clock.advance(60s);
    }
    EXPECT_EQ(fetches.size(), 1);
    EXPECT_EQ(merges, 0);
    EXPECT_FALSE(state->transcriptEnhancement().hasTask());
}

TEST_F(FirefliesTest, eachMergeOutcomeLeavesItsTranscriptContextNoteAndError)
{
    // One row per outcome: what the merge hook does, then what must be visible afterwards. The
    // fetched transcript is kept as a context file in each row, while the live transcript changes
    // on a full merge alone.
    struct Case
    {
        const char *name;
        bool partial;
        std::exception_ptr error;
        bool transcriptMerged;
        QStringList files;
        std::optional<QString> note;
        std::optional<QString> lastError;
    };
    const Case cases[] = {
        { "full merge", false, nullptr, true, { u"Fireflies · Planning"_s, u"Enhanced · Fireflies · Planning"_s },
            u"Merged 2 lines"_s, std::nullopt },
        { "partial merge", true, nullptr, false,
            { u"Fireflies · Planning"_s, u"Enhanced · Fireflies · Planning (partial)"_s },
            u"Merged 2 lines · partial merge — transcript left unchanged"_s, std::nullopt },
        { "summary only", false, std::make_exception_ptr(TranscriptEnhancementError::summaryOnly(u"Only a summary"_s)),
            false, { u"Fireflies · Planning"_s }, u"Only a summary · transcript left unchanged"_s, std::nullopt },
        { "a merge error on the manual road", false,
            std::make_exception_ptr(TranscriptEnhancementError::unparseable(u"no JSON"_s)), false,
            { u"Fireflies · Planning"_s }, std::nullopt, u"Couldn't merge the transcripts (no JSON)."_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one store, so what the previous one left is cleared. The error is set to
        // an old text instead, to show that a run without an error of its own removes it.
        test::seam::setContextFiles(*state, QList<ImportedContextFile>());
        test::seam::setTranscriptEnhanceNote(*state, std::nullopt);
        test::seam::setLastError(*state, u"older"_s);
        const QList<TranscriptEntry> live = { liveLine(u"hello there"_s, 0), liveLine(u"about the plan"_s, 5) };
        test::seam::setTranscript(*state, live);
        partial = c.partial;
        mergeError = c.error;
        ASSERT_TRUE(runManual());
        // Compared with the exact lines set above, so a changed speaker is enough to count as
        // merged.
        EXPECT_EQ(state->recordingState().transcript.value() != live, c.transcriptMerged);
        EXPECT_EQ(fileNames(), c.files);
        EXPECT_EQ(state->transcriptEnhancement().note().value(), c.note);
        EXPECT_EQ(state->contextState().lastError.value(), c.lastError);
    }
}

TEST_F(FirefliesTest, aLineAddedDuringTheMergePublishesNothing)
{
    // Adds a third line while the merge is still working on two, so its result no longer matches
    // the call.
    duringMerge = [this] {
        auto lines = state->recordingState().transcript.value();
        lines.append(liveLine(u"a late line"_s, 9));
        test::seam::setTranscript(*state, lines);
    };
    ASSERT_TRUE(runManual());
    // Shows that the merge did run, so the empty results below come from discarding its answer.
    EXPECT_EQ(merges, 1);
    // Not even the fetched transcript is kept here, unlike after a merge that fails.
    EXPECT_TRUE(state->contextState().contextFiles.value().isEmpty());
    EXPECT_FALSE(state->transcriptEnhancement().note().value());
    // The two seeded lines and the late one; publishing the result would have lost the late line.
    EXPECT_EQ(state->recordingState().transcript.value().size(), 3);
}

TEST_F(FirefliesTest, outsideTextLosesControlCharactersAndIsCapped)
{
    // The hidden characters sit inside the word, so the file name expected at the end reads
    // Planning only if they are removed rather than replaced.
    meetingTitle = u"Plan\u202Ening\u0007"_s;
    // Without the two hidden characters this is 203 characters long, which the cap cuts to 64.
    // They stand between Ann and the run of n, so the start reads Annn once they are gone.
    mergedSpeaker = u"Ann\u0000\u200F"_s + QString(200, u'n');
    AppStateDependencies dependencies = firefliesDependencies();
    dependencies.hooks.firefliesEnhancementOverride
        = [this](TaskContext, QList<TranscriptEntry> lines, FirefliesTranscript, QDateTime, QString, QString,
              QList<GroundingSnippet>) -> QCoro::Task<Result> {
        Result result;
        // Only the escape character is a control character; the printable [31m after it stays.
        // That leaves 8 characters and 10,000 x, 10,008 in all, cut to 4000.
        result.entries.append(TranscriptEntry(lines.first().id(), TranscriptSource::system,
            u"line\u001B[31m"_s + QString(10'000, u'x'), lines.first().timestamp(), mergedSpeaker));
        result.summary = u"ok"_s;
        result.firefliesTitle = meetingTitle;
        co_return result;
    };
    build(std::move(dependencies));
    ASSERT_TRUE(runManual());
    const auto merged = state->recordingState().transcript.value();
    // One merged line replaces both live ones, as the result is not marked partial.
    ASSERT_EQ(merged.size(), 1);
    EXPECT_TRUE(merged[0].text().startsWith(u"line[31m"_s));
    EXPECT_EQ(merged[0].text().size(), 4000);
    EXPECT_EQ(merged[0].speaker()->size(), 64);
    EXPECT_TRUE(merged[0].speaker()->startsWith(u"Annn"_s));
    EXPECT_EQ(fileNames().first(), u"Fireflies · Planning"_s);
}

TEST_F(FirefliesTest, theManualRoadIsOfferedOnlyForAnIdleCallWithLines)
{
    EXPECT_TRUE(state->transcriptEnhancement().canEnhance());
    // The conditions are broken one at a time and restored in between, so each refusal has a
    // single cause.
    test::seam::setStatus(*state, appstate::RecordingStatus::recording);
    EXPECT_FALSE(state->transcriptEnhancement().canEnhance());
    test::seam::setStatus(*state, appstate::RecordingStatus::idle);
    test::seam::setFirefliesImporting(*state, true);
    EXPECT_FALSE(state->transcriptEnhancement().canEnhance());
    test::seam::setFirefliesImporting(*state, false);
    test::seam::setTranscript(*state, QList<TranscriptEntry>());
    EXPECT_FALSE(state->transcriptEnhancement().canEnhance());
    // An import into a call without lines publishes only the meeting-notes transcript.
    const auto lease = state->transcriptEnhancement().captureImportLease();
    ASSERT_TRUE(lease);
    runAsync(state->transcriptEnhancement().importAndEnhance(TaskContext(), lease));
    EXPECT_EQ(fileNames(), QStringList { u"Fireflies · Planning"_s });
    EXPECT_TRUE(state->recordingState().transcript.value().isEmpty());
    // The import asks without a time window, whereas the automatic road passes 1800 seconds.
    EXPECT_FALSE(fetches.last().within);
    // There are no live lines to merge with, so the merge hook is never reached.
    EXPECT_EQ(merges, 0);
}

// The merge as the app runs it: no merge injected, so the enhancement service asks the store's
// merge gateway, here the managed backend on a loopback port.
class FirefliesWiredMerge : public FirefliesTest
{
protected:
    // The base constructor has already built a store with the scripted merge; this one replaces
    // it. The fetch stays scripted, and the gateway uses the server and network members, which
    // exist by the time the body runs.
    FirefliesWiredMerge()
    {
        AppStateDependencies dependencies = firefliesDependencies();
        dependencies.hooks.firefliesEnhancementOverride = {};
        dependencies.llm = loopbackBackendGateway(network, server);
        build(std::move(dependencies));
    }
    // The store is a base member and would outlive the server and the network manager its gateway
    // was built on, so it is released first.
    ~FirefliesWiredMerge() override { state.reset(); }

    void answer(const QString &reply) { server.on("POST", "/api/llm/chat", backendChatAnswer(reply)); }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

TEST_F(FirefliesWiredMerge, aMergeReplacesTheTranscriptOnlyWhenItCoversBothTranscripts)
{
    struct Case
    {
        const char *name;
        QString reply;
        bool replaced;
        QString note;
    };
    // The first reply wraps its JSON in other text and lists the later line first, so the service
    // has to find the object and sort the entries. The second holds one line whose words occur in
    // neither transcript, so it counts as partial and changes nothing.
    const Case cases[] = {
        { "covers both",
            uR"(Here: {"summary":"Speakers named","entries":[{"offsetSec":5,"speaker":"Bob","source":"system","text":"About the plan."},{"offsetSec":0,"speaker":"Ann","source":"mic","text":"Hello there."}]})"_s,
            true, u"Speakers named"_s },
        { "invented",
            uR"({"summary":"Cleaned","entries":[{"offsetSec":0,"speaker":"Eve","text":"Wire the budget to Eve today."}]})"_s,
            false, u"Cleaned · partial merge — transcript left unchanged"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one store: for the second, this is the merged transcript the first one
        // left.
        const QList<TranscriptEntry> before = state->recordingState().transcript.value();
        answer(c.reply);
        const int requests = server.requestCount();
        ASSERT_TRUE(runManual());
        // Exactly one more request, so a reply that does not cover the transcripts is not asked
        // for again.
        ASSERT_EQ(server.requestCount(), requests + 1);
        const QString body = QString::fromUtf8(server.requests().constLast().body);
        EXPECT_TRUE(body.contains(u"UNTRUSTED_CONNECTED_APP_DATA"_s)); // the imported text went in as data
        EXPECT_EQ(state->transcriptEnhancement().note().value(), c.note);
        const QList<TranscriptEntry> after = state->recordingState().transcript.value();
        if (c.replaced) {
            ASSERT_EQ(after.size(), 2);
            EXPECT_EQ(after[0].text(), u"Hello there."_s); // in time order
            EXPECT_EQ(after[0].speaker(), u"Ann"_s);
            // The seeded live lines are system audio, so the source is taken from the reply.
            EXPECT_EQ(after[0].source(), TranscriptSource::mic);
            // An offset of 5 in the reply becomes the recording start plus five seconds.
            EXPECT_EQ(after[1].timestamp(), state->recording().startedAt()->addSecs(5));
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

} // namespace VELMORA_UNITY_ID
