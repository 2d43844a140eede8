/*
 * Runs the follow-up chips of an answer through the store against a loopback chat server. A test
 * schedules an answer with an operation context and a model lease taken at that moment, waits for
 * the follow-up task to end and reads the published chips. These come from the model's reply or,
 * when it is unusable, from local suggestions. A held reply keeps the request open, so that the
 * account, the history or a newer schedule can change before the text arrives.
 */
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AssistantBackendFixture.h"
#include "Models/AI/FollowUpFallback.h"
#include "support/RunAsync.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The tests compare only the titles, in this order, so renaming or reordering an entry here breaks
// the expected lists.
const QString threeChips
    = uR"([{"icon":"🎯","title":"Ask Dana","prompt":"Ask Dana about the budget"},{"icon":"📅","title":"Set a date","prompt":"Propose a date for the beta"},{"icon":"⚠️","title":"Risks","prompt":"List the beta's risks"}])"_s;

QStringList titles(const QList<QuickPrompt> &prompts)
{
    QStringList result;
    for (const QuickPrompt &prompt : prompts)
        result << prompt.title;
    return result;
}

// Follow-up chips after an answer, asked of a loopback backend under the answer's account.
class FollowUps : public AssistantBackendFixture
{
protected:
    explicit FollowUps(AppStateDependencies dependencies = {})
        : AssistantBackendFixture(std::move(dependencies))
    { }
    // Dereferences the capture directly, so the store must be able to give a context for the
    // account state the test has set up.
    appstate::AccountOperationContext context(bool includeMCP = false) const
    {
        return *state->accountScope().captureOperationContext(includeMCP);
    }
    appstate::AccountBoundModelLease lease() const
    {
        return *runAsync(state->modelAccess().captureLease(state->lifetime(), std::nullopt, std::nullopt));
    }
    // Context and lease are captured anew on each call. A sign-in after the call therefore makes
    // this request stale, while the next call starts under the new account.
    void schedule(const QString &output, std::optional<quint64> scope = std::nullopt, bool includeMCP = false)
    {
        state->liveAnswer().scheduleFollowUps(
            u"Who owns the budget?"_s, u"Budget notes"_s, output, std::nullopt, context(includeMCP), lease(), scope);
    }
    // False until a first task exists. Tests poll this right after scheduling, so the new task has
    // to be in place when the scheduling returns, or an earlier finished task would end the wait
    // too soon.
    bool followUpEnded() const
    {
        return state->liveAnswer().followUpTask() && state->liveAnswer().followUpTask()->isFinished();
    }
    // Computes the expected local chips with the same function and leaves out the ids already in
    // the dock, so no suggestion repeats a docked chip.
    QList<QuickPrompt> fallbackFor(const QString &answer) const
    {
        QSet<QString> docked;
        for (const QuickPrompt &chip : state->liveAnswer().dockChips())
            docked.insert(chip.id);
        return FollowUpFallback::suggestions(std::nullopt, answer, docked, QuickPrompts::all());
    }
};

TEST_F(FollowUps, theModelsChipsArePublishedAndAnUnusableOrFailedReplyFallsBackToLocalChips)
{
    const QString answer = u"Dana owns the budget; the beta risk is the March date."_s;
    struct Case
    {
        const char *name;
        Response response;
        bool fromModel;
    };
    // The third row is well-formed JSON that merely repeats the placeholders of the instructions.
    // It must count as unusable although it parses.
    const Case cases[] = {
        { "three valid chips", reply(threeChips), true },
        { "no usable chips", reply(u"I have no suggestions."_s), false },
        { "the reply template echoed",
            reply(uR"([{"icon":"<one emoji>","title":"<max 4 words>","prompt":"Request:\n<full instruction>"}])"_s),
            false },
        { "the request fails", Response(500, "{\"error\":\"boom\"}"), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("POST", chatPath, c.response);
        schedule(answer);
        ASSERT_TRUE(waitUntil([&] { return followUpEnded(); }));
        if (c.fromModel)
            EXPECT_EQ(titles(state->liveAnswer().followUpPrompts().value()),
                (QStringList { u"Ask Dana"_s, u"Set a date"_s, u"Risks"_s }));
        else
            EXPECT_EQ(state->liveAnswer().followUpPrompts().value(), fallbackFor(answer));
        // Without this check a fallback row would also pass when the published and the expected
        // list are both empty.
        EXPECT_FALSE(state->liveAnswer().followUpPrompts().value().isEmpty());
        // The server keeps the requests of earlier rows too, so the last one belongs to this row.
        const QString sent = QString::fromUtf8(server.requests().constLast().body);
        EXPECT_TRUE(sent.contains(u"Who owns the budget?"_s) && sent.contains(u"Budget notes"_s));
    }
}

TEST_F(FollowUps, anEmptyOrErrorAnswerAsksForNothingAndKeepsTheChips)
{
    server.on("POST", chatPath, reply(threeChips));
    schedule(u"Dana owns the budget."_s);
    ASSERT_TRUE(waitUntil([&] { return followUpEnded(); }));
    const QList<QuickPrompt> chips = state->liveAnswer().followUpPrompts().value();
    ASSERT_EQ(chips.size(), 3);
    // One output is only white space, the other has blanks before its error prefix, so a test of
    // the first character alone would not catch either.
    for (const QString &output : { u"  \n\t "_s, u"  Error: the model is unavailable"_s }) {
        schedule(output);
        EXPECT_EQ(state->liveAnswer().followUpPrompts().value(), chips);
    }
    // The single request is the one of the valid answer above; neither rejected output reached the
    // server.
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(FollowUps, onlyTheLatestSchedulingPublishes)
{
    server.enqueue("POST", chatPath, reply(threeChips, true));
    server.enqueue("POST", chatPath, reply(u"[{\"title\":\"Second\",\"prompt\":\"The second request\"}]"_s));
    schedule(u"First answer."_s);
    // The first request must have taken the held reply before the second is scheduled, since
    // queued replies are handed out in order.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }));
    // Copied now, because the store's own handle refers to the second task after the next call.
    const AnyTaskHandle first = *state->liveAnswer().followUpTask();
    schedule(u"Second answer."_s);
    // The first task ends while its reply is still held, so it was stopped by the newer schedule
    // and not by an answer.
    ASSERT_TRUE(waitUntil([&] { return followUpEnded() && first.isFinished(); }));
    server.releaseHeldParts();
    EXPECT_EQ(titles(state->liveAnswer().followUpPrompts().value()), QStringList { u"Second"_s });
}

TEST_F(FollowUps, aReplyForAStaleAccountScopeOrHistoryIsDroppedWithoutFallbackChips)
{
    struct Case
    {
        const char *name;
        std::function<void()> change;
    };
    const Case cases[] = {
        { "another account signs in", [this] { signIn(account(u"u-2"_s)); } },
        { "the account signs out", [this] { signOut(); } },
        { "the call history moves", [this] { seam::setMeetingHistoryRevision(*state, 99); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts again from the same account and history revision, whatever the row
        // before changed.
        signIn(account(u"u-1"_s));
        seam::setMeetingHistoryRevision(*state, 0);
        server.on("POST", chatPath, reply(threeChips, true));
        const int before = server.requestCount();
        schedule(u"Dana owns the budget."_s);
        // The change has to fall between sending and answering. The count is relative because
        // requests of earlier rows stay recorded.
        ASSERT_TRUE(waitUntil([&] { return server.requestCount() == before + 1; }));
        c.change();
        server.releaseHeldParts();
        ASSERT_TRUE(waitUntil([&] { return followUpEnded(); }));
        // An empty list sets this apart from an unusable reply, which would have brought local
        // chips.
        EXPECT_TRUE(state->liveAnswer().followUpPrompts().value().isEmpty());
    }
}

TEST_F(FollowUps, withoutAConnectorManagerOnlyAnAnswerReadWithoutAScopeGetsChips)
{
    server.on("POST", chatPath, reply(threeChips));
    // With a scope of 7 and connectors included, the task still runs and ends, but it sends
    // nothing and publishes no chips.
    schedule(u"Dana owns the budget."_s, 7, true);
    ASSERT_TRUE(waitUntil([&] { return followUpEnded(); }));
    EXPECT_TRUE(state->liveAnswer().followUpPrompts().value().isEmpty());
    EXPECT_EQ(server.requestCount(), 0);
    schedule(u"Dana owns the budget."_s, std::nullopt, true);
    ASSERT_TRUE(waitUntil([&] { return followUpEnded(); }));
    EXPECT_EQ(state->liveAnswer().followUpPrompts().value().size(), 3);
}

TEST_F(FollowUps, theDockReadsTheLastTwelveLinesAndSkipsWhatWasJustAsked)
{
    QList<TranscriptEntry> lines;
    // Of 30 lines the last twelve are indexes 18 to 29. The figure at index 5 lies before them,
    // the one put at index 25 below lies inside.
    for (int index = 0; index < 30; ++index)
        lines.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
            index == 5 ? u"Revenue grew 12 % last year"_s : u"We talked it through"_s,
            QDateTime::currentDateTimeUtc()));
    seam::setTranscript(*state, lines);
    EXPECT_NE(state->liveAnswer().dockChips().value(0).id, u"factcheck"_s) << "line 6 of 30 is not read";
    lines[25] = TranscriptEntry(
        QUuid::createUuid(), TranscriptSource::system, u"Margins are 40 % now"_s, QDateTime::currentDateTimeUtc());
    seam::setTranscript(*state, lines);
    EXPECT_EQ(state->liveAnswer().dockChips().value(0).id, u"factcheck"_s);

    // The figure at index 25 is still in the transcript, so only the prompt id of the live answer
    // can remove the chip now.
    state->conversation().beginAssistantAnswer(u"Check the facts"_s, u"factcheck"_s, std::nullopt, QUuid::createUuid(),
        QDateTime::currentDateTimeUtc(), std::nullopt);
    for (const QuickPrompt &chip : state->liveAnswer().dockChips())
        EXPECT_NE(chip.id, u"factcheck"_s) << "the prompt of the live answer was just asked";
}

// The store awaits the history hook before it asks; the hook here records what was sent by then
// and can change the account while the store waits.
class FollowUpsBehindTheHistoryHook : public FollowUps
{
protected:
    // The base is built before this class's own members, so the hook may only store the pointer
    // here. The members are first touched when a test schedules something.
    FollowUpsBehindTheHistoryHook()
        : FollowUps(withHook(this))
    { }

    static AppStateDependencies withHook(FollowUpsBehindTheHistoryHook *fixture)
    {
        AppStateDependencies dependencies;
        dependencies.hooks.meetingHistoryBeforeProvider = [fixture](QString label) -> QCoro::Task<void> {
            fixture->labels << label;
            fixture->requestsDuringHook = fixture->server.requestCount();
            if (fixture->duringHook)
                fixture->duringHook();
            co_return;
        };
        return dependencies;
    }

    QStringList labels;
    // Stays at -1 if the hook never ran, which keeps that apart from a hook that saw zero
    // requests.
    int requestsDuringHook = -1;
    std::function<void()> duringHook;
};

TEST_F(FollowUpsBehindTheHistoryHook, nothingIsSentBeforeTheHookReturnsAndAnAccountChangeMeanwhileDropsTheRequest)
{
    server.on("POST", chatPath, reply(threeChips));
    schedule(u"Dana owns the budget."_s);
    ASSERT_TRUE(waitUntil([&] { return followUpEnded(); }));
    EXPECT_EQ(labels, QStringList { u"followup"_s });
    EXPECT_EQ(requestsDuringHook, 0);
    EXPECT_EQ(state->liveAnswer().followUpPrompts().value().size(), 3);

    // Set after the first half, so only the second schedule finds its account replaced while it
    // waits in the hook.
    duringHook = [this] { signIn(account(u"u-2"_s)); };
    signIn(account(u"u-1"_s));
    schedule(u"Dana owns the budget."_s);
    ASSERT_TRUE(waitUntil([&] { return followUpEnded(); }));
    EXPECT_EQ(server.requestCount(), 1) << "the second request was never sent";
}

} // namespace

} // namespace VELMORA_UNITY_ID
