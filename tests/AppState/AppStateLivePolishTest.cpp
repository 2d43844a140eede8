/*
 * Checks how live polish gathers transcript lines into batches, sends one at a time and stores the
 * rewrites by line id beside the unchanged transcript. A test admits lines, the store hands a
 * batch to the scripted polisher, and that batch stays out until the test answers or fails it; the
 * clock must then be settled so that the store's task can take in the result. The same fixture
 * also covers the notice raised when speech doesn't match the pinned language. A second fixture
 * leaves the polisher out and sends a batch through the production one to a loopback server.
 */
#include "AppStateTestFixture.h"
#include "LoopbackBackend.h"
#include "MCP/MCPConnectionFixture.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Config/ConfigKeys.h"
#include "MCP/MCPConnectionManager.h"
#include "Net/LLMError.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Continuation.h"
#include "support/RunAsync.h"

#include "AI/TranscriptPolishService.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A polisher the test answers batch by batch: each batch waits until the test resumes it.
struct ScriptedPolisher
{
    // Every batch sent since the list was last cleared, answered or not, while the list below has
    // only those still unanswered, oldest first.
    QList<QList<TranscriptPolishLine>> batches;
    QList<CheckedContinuation<QHash<QUuid, QString>>> waiting;

    // The returned function points back at this object, which therefore must not move and must
    // outlive the store that calls it.
    std::function<QCoro::Task<QHash<QUuid, QString>>(TaskContext, QList<TranscriptPolishLine>)> function()
    {
        return [this](TaskContext context, QList<TranscriptPolishLine> batch) -> QCoro::Task<QHash<QUuid, QString>> {
            // Noted before the wait begins, so a test can look at a batch as soon as it has been
            // sent.
            batches.append(batch);
            co_return co_await withCheckedContinuation<QHash<QUuid, QString>>(
                [this](CheckedContinuation<QHash<QUuid, QString>> continuation) { waiting.append(continuation); },
                { .name = "polish.batch", .fallback = QHash<QUuid, QString> {}, .context = context });
        };
    }
    // Answers the oldest waiting batch by upper-casing every line it carried.
    void answerUpperCased()
    {
        QHash<QUuid, QString> rewrites;
        // Finds the oldest unanswered batch by counting back from the end: with two sent and one
        // waiting, 2 - 1 = 1 is the second batch. This relies on batches being answered in order
        // and on neither list having been cleared on its own. The index has to be worked out
        // before takeFirst() shortens the waiting list.
        for (const TranscriptPolishLine &line : batches.at(batches.size() - waiting.size()))
            rewrites.insert(line.id, line.text.toUpper());
        waiting.takeFirst().resume(rewrites);
    }
    // Passes on any rewrites, even for lines the batch didn't carry. Like the other two replies it
    // needs a batch to be waiting.
    void answer(QHash<QUuid, QString> rewrites) { waiting.takeFirst().resume(std::move(rewrites)); }
    void fail(std::exception_ptr error) { waiting.takeFirst().resumeThrowing(std::move(error)); }
};

class LivePolish : public StoreFixture
{
protected:
    LivePolish()
    {
        AppStateDependencies dependencies;
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        dependencies.transcriptPolisher = polisher.function();
        rebuildStore(std::move(dependencies));
        state->assistantSettings().setMCP(&connectors); // a batch needs the connectors' grounding scope to stay current
        test::seam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::recording));
        test::seam::setCurrentSessionOwnerAccountID(*state, state->accountScope().historyOwnerID());
    }
    ~LivePolish() override
    {
        // Resume what is still out so no batch outlives the fixture.
        while (!polisher.waiting.isEmpty())
            polisher.waiting.takeFirst().resume({});
        // The resumed batches run to their end while the store is still there.
        clock.settle();
        state.reset(); // before the clock its tasks sleep on
        clock.settle(); // the cancelled tasks finish, so nothing is left behind
    }

    // Takes a line through the store as a recording would: into the transcript, into the polish
    // queue, then past the language watch. The transcript comes first because a rewrite is kept
    // only for a line still found there. The entry is returned so that a test can look up its
    // rewrite by id.
    TranscriptEntry admit(const QString &text)
    {
        const TranscriptEntry entry(QUuid::createUuid(), TranscriptSource::system, text, clock.now());
        QList<TranscriptEntry> lines = state->recordingState().transcript.value();
        lines.append(entry);
        test::seam::setTranscript(*state, lines);
        state->livePolish().enqueue(entry);
        state->engineSelection().observePinnedLanguage(entry);
        // Lets the store's task start, so a batch made due by this line has reached the polisher
        // when admit() returns.
        clock.settle();
        return entry;
    }
    // Counts lines still queued; those in the batch that is out are no longer among them.
    qsizetype pendingCount() const { return state->livePolish().pendingCount(); }

    ManualClock clock;
    MCPConnectionManager connectors { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }) };
    ScriptedPolisher polisher;
};

TEST_F(LivePolish, fiveLinesWaitAndTheSixthSendsAllSixAtOnce)
{
    // One line short of a full batch, so only the timer could send these, and the clock stands
    // still.
    for (int i = 0; i < 5; ++i)
        admit(u"line %1"_s.arg(i));
    EXPECT_TRUE(polisher.batches.isEmpty());
    EXPECT_EQ(pendingCount(), 5);
    admit(u"line 5"_s);
    ASSERT_EQ(polisher.batches.size(), 1);
    EXPECT_EQ(polisher.batches[0].size(), 6);
    EXPECT_EQ(polisher.batches[0][5].text, u"line 5"_s);
    EXPECT_EQ(pendingCount(), 0);
    EXPECT_TRUE(state->livePolish().inFlight());
    EXPECT_FALSE(state->livePolish().timer()); // a sent batch clears the timer
}

TEST_F(LivePolish, aSingleLineSendsItselfWhenTheTimerRunsOut)
{
    const TranscriptEntry line = admit(u"just one"_s);
    // The timer runs for 20 seconds from the first line: one millisecond earlier nothing has gone
    // out, and the next step reaches 20,000 ms exactly.
    clock.advance(19'999ms);
    EXPECT_TRUE(polisher.batches.isEmpty());
    clock.advance(1ms);
    ASSERT_EQ(polisher.batches.size(), 1);
    EXPECT_EQ(polisher.batches[0][0].id, line.id());
    polisher.answerUpperCased();
    clock.settle();
    EXPECT_EQ(state->livePolish().polished().value().value(line.id()), u"JUST ONE"_s);
    EXPECT_FALSE(state->livePolish().inFlight());
    EXPECT_EQ(
        state->recordingState().transcript.value().first().text(), u"just one"_s); // lines themselves never change
}

TEST_F(LivePolish, linesAdmittedWhileABatchIsOutGoInTheNextBatchWhenItReturns)
{
    for (int i = 0; i < 6; ++i)
        admit(u"first %1"_s.arg(i));
    // Seven lines are more than a full batch, but they have to wait for the one that is out. When
    // it returns they all go together, without a timer, so six is the number that triggers a batch
    // and not its largest size.
    for (int i = 0; i < 7; ++i)
        admit(u"second %1"_s.arg(i));
    ASSERT_EQ(polisher.batches.size(), 1); // only one batch is ever out
    EXPECT_EQ(pendingCount(), 7);
    polisher.answerUpperCased();
    clock.settle();
    ASSERT_EQ(polisher.batches.size(), 2);
    EXPECT_EQ(polisher.batches[1].size(), 7);
    EXPECT_EQ(polisher.batches[1][0].text, u"second 0"_s);
}

TEST_F(LivePolish, aRewriteOfALineRemovedMeanwhileIsNotStored)
{
    QList<TranscriptEntry> admitted;
    for (int i = 0; i < 6; ++i)
        admitted.append(admit(u"line %1"_s.arg(i)));
    QList<TranscriptEntry> lines = state->recordingState().transcript.value();
    lines.removeAt(2); // replaced as an echo while the batch was out
    test::seam::setTranscript(*state, lines);
    polisher.answerUpperCased();
    clock.settle();
    const auto polished = state->livePolish().polished().value();
    // Six rewrites came back and one had lost its line, which leaves five; the others are matched
    // by id, so the gap doesn't shift them.
    EXPECT_EQ(polished.size(), 5);
    EXPECT_FALSE(polished.contains(admitted[2].id()));
    EXPECT_EQ(polished.value(admitted[0].id()), u"LINE 0"_s);
}

TEST_F(LivePolish, onlyTheLinesABatchAskedAboutTakeARewriteAndItsTextIsMadeSafeToShow)
{
    QList<TranscriptEntry> first;
    for (int i = 0; i < 6; ++i)
        first.append(admit(u"line %1"_s.arg(i)));
    // In the transcript and in the queue, but not in the batch being answered. Being a known line
    // is not enough for it to take a rewrite.
    const TranscriptEntry later = admit(u"admitted while the batch was out"_s);
    // Each entry tries one way for a rewrite to be cut down or refused. Of the six, only the first
    // two are stored.
    polisher.answer({
        { first[0].id(), u"Line\u202e zero\n\x1b[31mred"_s },
        { first[1].id(), QString(3200, u'a') }, // as long as a batch line may be: shown whole
        { first[2].id(), u"\t\n"_s },
        { first[3].id(), QString(7000, u'b') }, // longer than any line sent: never shown cut
        { later.id(), u"not asked about"_s },
        { QUuid::createUuid(), u"no such line"_s },
    });
    clock.settle();
    const auto polished = state->livePolish().polished().value();
    // The direction override and the escape character are removed and the newline becomes a space.
    // The rest of the colour code is ordinary text and stays, hence the bracket and digits.
    EXPECT_EQ(polished.value(first[0].id()), u"Line zero [31mred"_s);
    EXPECT_EQ(polished.value(first[1].id()), QString(3200, u'a'));
    EXPECT_FALSE(polished.contains(first[2].id())); // nothing left to show
    EXPECT_FALSE(polished.contains(first[3].id()));
    EXPECT_FALSE(polished.contains(later.id()));
    EXPECT_EQ(polished.size(), 2);
}

TEST_F(LivePolish, aFailedBatchLosesOnlyItsLinesUnlessTheErrorSuspendsPolish)
{
    // Pairs an HTTP status with whether polish stops for good or just gives up that batch. Of
    // these, 429 and 401 stop it, while 500 and 402 don't.
    struct Case
    {
        const char *name;
        int status;
        bool suspends;
    };
    for (const Case &c : { Case { "server error", 500, false }, Case { "rate limited", 429, true },
             Case { "unauthorised", 401, true }, Case { "payment required", 402, false } }) {
        SCOPED_TRACE(c.name);
        // Lifts a suspension left by the row before and empties the queue, so that each row's
        // counts start from zero.
        state->livePolish().invalidate();
        // Cleared as well, so that a size of one means this row's batch.
        polisher.batches.clear();
        for (int i = 0; i < 6; ++i)
            admit(u"line %1"_s.arg(i));
        admit(u"waiting"_s); // queued behind the batch in flight
        ASSERT_EQ(polisher.batches.size(), 1);
        polisher.fail(std::make_exception_ptr(LLMError::http(LLMProvider::openAI, c.status, "{}")));
        clock.settle();
        EXPECT_EQ(state->livePolish().suspended(), c.suspends);
        EXPECT_FALSE(state->livePolish().inFlight());
        // After an ordinary failure the line queued behind the batch is kept, and the next one
        // makes two. A suspension drops the queued line too and takes no new ones, so both counts
        // are zero.
        EXPECT_EQ(pendingCount(), c.suspends ? 0 : 1);
        admit(u"after"_s);
        EXPECT_EQ(pendingCount(), c.suspends ? 0 : 2); // nothing more is queued once suspended
        // Two queued lines are below a full batch and the timer hasn't run out, so a second batch
        // could only be a retry.
        EXPECT_EQ(polisher.batches.size(), 1); // a failed batch is not retried
    }
}

TEST_F(LivePolish, signingInToAnotherAccountWhileABatchIsOutDropsItsResultAndResetsPolish)
{
    for (int i = 0; i < 6; ++i)
        admit(u"line %1"_s.arg(i));
    ASSERT_TRUE(state->livePolish().inFlight());
    // Kept for comparison: a reset gives polish a new generation, which marks results of the old
    // one as out of date.
    const QUuid generation = state->livePolish().generation();
    signIn(account(u"someone-else"_s));
    // The batch's task sees the change when it resumes, however the account code reacts.
    polisher.answerUpperCased();
    clock.settle();
    // The batch did come back with six rewrites, and none is stored, since they belong to the
    // earlier account's call.
    EXPECT_TRUE(state->livePolish().polished().value().isEmpty());
    EXPECT_NE(state->livePolish().generation(), generation);
    EXPECT_FALSE(state->livePolish().inFlight());
    EXPECT_EQ(pendingCount(), 0);
}

TEST_F(LivePolish, linesAreQueuedOnlyWhileRecordingWithPolishSwitchedOn)
{
    test::seam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::paused));
    admit(u"paused line"_s);
    EXPECT_EQ(pendingCount(), 0);
    test::seam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::recording));
    // Read again for each line, so the switch takes effect in the middle of a recording without a
    // new store.
    UserDefaults::standard().setBool(u"transcript.polishEnabled"_s, false);
    admit(u"switched off"_s);
    EXPECT_EQ(pendingCount(), 0);
    // A refused line doesn't start the timer either, so no empty batch can fall due later.
    EXPECT_FALSE(state->livePolish().timer());
}

TEST_F(LivePolish, aCallPinnedToEnglishGetsOneNoticeNamingRussianAndEnglish)
{
    // Starts the watch for this recording; admit() then shows it every line.
    state->engineSelection().watchPinnedLanguage(u"en"_s);
    for (int i = 0; i < 3; ++i)
        admit(u"Давайте обсудим план на следующую неделю"_s);
    ASSERT_TRUE(state->transcriptionRoute().transcriptionPerformanceNotice().value());
    const TranscriptionPerformanceNotice notice = *state->transcriptionRoute().transcriptionPerformanceNotice().value();
    EXPECT_EQ(notice.message, u"Speech in Russian detected — the transcript is pinned to English. Switch to Auto?"_s);
    EXPECT_EQ(notice.action, TranscriptionPerformanceNotice::Action::makeUseAutomaticTranscriptionLanguage());
    EXPECT_TRUE(state->engineSelection().pinnedLanguageNoticeRaised());

    // Takes the notice away as a dismissal would. The four lines that follow are more than the
    // three that raised it, so its absence is due to the once-per-recording rule and not to too
    // little speech.
    test::seam::setTranscriptionPerformanceNotice(*state, std::nullopt);
    for (int i = 0; i < 4; ++i)
        admit(u"Ещё одна длинная фраза по-русски"_s);
    EXPECT_FALSE(state->transcriptionRoute().transcriptionPerformanceNotice().value()); // once per recording

    // Saves the automatic setting and removes the notice, but leaves the raised mark, so the same
    // recording isn't asked a second time.
    state->engineSelection().useAutomaticTranscriptionLanguage();
    EXPECT_EQ(UserDefaults::standard().string(Config::Keys::transcriptionLanguage), u"multi"_s);
    EXPECT_FALSE(state->transcriptionRoute().transcriptionPerformanceNotice().value());
    EXPECT_TRUE(state->engineSelection().pinnedLanguageNoticeRaised());
}

TEST_F(LivePolish, aCallPinnedToRussianThatHearsLatinScriptNamesALatinScriptLanguage)
{
    // The reverse case. Latin letters are shared by many languages, so the message names the
    // script, where the Russian case could name the language.
    state->engineSelection().watchPinnedLanguage(u"ru"_s);
    for (int i = 0; i < 3; ++i)
        admit(u"We should ship the release candidate on Friday"_s);
    ASSERT_TRUE(state->transcriptionRoute().transcriptionPerformanceNotice().value());
    EXPECT_EQ(state->transcriptionRoute().transcriptionPerformanceNotice().value()->message,
        u"Speech in a Latin-script language detected — the transcript is pinned to Russian. Switch to Auto?"_s);
}

// The store as the app builds it: no polisher injected, so the production one sends the batch
// through the store's gateway, here the managed backend on a loopback port.
class LivePolishWired : public StoreFixture
{
protected:
    LivePolishWired()
    {
        AppStateDependencies dependencies;
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        // With no polisher given, this gateway is what carries the batch; it leads to the loopback
        // server.
        dependencies.llm = loopbackBackendGateway(network, server);
        rebuildStore(std::move(dependencies));
        state->assistantSettings().setMCP(&connectors);
        test::seam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::recording));
        test::seam::setCurrentSessionOwnerAccountID(*state, state->accountScope().historyOwnerID());
    }
    ~LivePolishWired() override
    {
        // There are no held batches to resume here, so dropping the store and letting its
        // cancelled tasks finish is enough.
        state.reset();
        clock.settle();
    }

    // Takes a finished entry, because the test needs the ids for its canned answer before the
    // first line is admitted.
    void admit(const TranscriptEntry &entry)
    {
        QList<TranscriptEntry> lines = state->recordingState().transcript.value();
        lines.append(entry);
        test::seam::setTranscript(*state, lines);
        state->livePolish().enqueue(entry);
        clock.settle();
    }
    // The backend's chat stream answering `reply` whole.
    void answer(const QString &reply) { server.on("POST", "/api/llm/chat", backendChatAnswer(reply)); }

    ManualClock clock;
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    MCPConnectionManager connectors { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }) };
};

TEST_F(LivePolishWired, aLiveLineIsPolishedThroughTheProductionPolisherAndAnUnsafeRewriteIsNot)
{
    QList<TranscriptEntry> lines;
    for (int i = 0; i < 6; ++i)
        lines.append(TranscriptEntry(
            QUuid::createUuid(), TranscriptSource::system, u"um so line %1 is is ready"_s.arg(i), clock.now()));
    // Ids travel in upper case and without braces; the request is checked for the same form
    // further down.
    const auto id = [&](int i) { return lines[i].id().toString(QUuid::WithoutBraces).toUpper(); };
    const QJsonArray rewrites {
        QJsonObject { { u"id"_s, id(0) }, { u"text"_s, u"So line 0 is ready."_s } },
        QJsonObject { { u"id"_s, id(1) }, { u"text"_s, u"So line 1 is not ready."_s } }, // a negation added
        QJsonObject { { u"id"_s, id(2) }, { u"text"_s, u"So line 7 is ready."_s } }, // a number changed
    };
    // The JSON is wrapped in a sentence and a code fence, as chat models often do, so the polisher
    // has to find it inside the reply. It must be in place before the lines are admitted, since
    // the sixth sends the batch at once.
    answer(u"Here you go:\n```json\n"_s
        + QString::fromUtf8(QJsonDocument(QJsonObject { { u"rewrites"_s, rewrites } }).toJson(QJsonDocument::Compact))
        + u"\n```"_s);
    for (const TranscriptEntry &line : lines)
        admit(line);
    // The reply comes over a real socket while the store's tasks run on the manual clock, so the
    // clock is settled on each try. The batch is already out at this point, so the first check
    // can't pass just because nothing has been sent.
    ASSERT_TRUE(waitUntil([&] {
        clock.settle();
        return !state->livePolish().inFlight();
    }));
    ASSERT_EQ(server.requestCount(), 1);
    const QString body = QString::fromUtf8(server.requests().constFirst().body);
    EXPECT_TRUE(body.contains(u"polish_transcript_lines"_s));
    // The id of the sixth line shows that the request carried the batch to its end.
    EXPECT_TRUE(body.contains(id(5)));
    const auto polished = state->livePolish().polished().value();
    // Compares the whole table, so an entry for the added "not" or for the 2 turned into 7 would
    // fail the test.
    EXPECT_EQ(polished, (QHash<QUuid, QString> { { lines[0].id(), u"So line 0 is ready."_s } }));
    EXPECT_EQ(state->recordingState().transcript.value().first().text(), lines[0].text());
}

} // namespace

} // namespace VELMORA_UNITY_ID
