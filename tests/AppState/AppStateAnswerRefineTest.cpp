/*
 * Rewrites answers through the app store against a loopback chat server and checks what the user
 * would see afterwards. The fixture seeds one live answer and two archived exchanges, and each
 * test scripts the server's reply, starts a rewrite and waits until no target is being refined.
 * From there the tests look at the text, at whether a revert is offered, at the last error and at
 * the recorded request bodies. Replies can hold back a part, which lets a test change the account
 * while a rewrite is still running.
 */
#include "LoopbackAnswerFixture.h"

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using Target = AnswerRefine::Target;
using Kind = AnswerRefine::Kind;

// Shared by the sign-out case and the account-switch case, which must report the same message.
const QString accountFailure
    = u"Couldn't rewrite the answer — your account signed in or out while it ran. The original is unchanged."_s;

// A finished live answer and one archived exchange, each rewritten through the loopback backend.
class AnswerRefineRun : public LoopbackAnswerFixture
{
protected:
    // Runs after the members below have their values, so the two ids can be used here although
    // they are declared further down.
    AnswerRefineRun()
    {
        seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, u"Live answer, long."_s);
        seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::promptID, std::optional<QString>(u"risks"_s));
        AIExchange archived;
        archived.id = exchangeID;
        archived.answer = u"Archived answer, long."_s;
        archived.promptID = u"freeform"_s;
        archived.status = AIExchangeStatus::succeeded;
        // Copied from the finished exchange, so only the id, the text and the status differ. The
        // refusal tested later therefore comes from the superseded status and not from a missing
        // prompt or text.
        AIExchange stopped = archived;
        stopped.id = stoppedID;
        stopped.answer = u"Annual stays at the current price; monthly goes up by"_s;
        stopped.status = AIExchangeStatus::superseded;
        seam::setAIHistory(*state, QList<AIExchange> { archived, stopped });
    }

    // Starts a rewrite and returns once it is over, whether it succeeded or failed. The caller has
    // to check the resulting text itself.
    void refineAndWait(Kind kind, const Target &target)
    {
        state->answerRefinement().refine(kind, target);
        // The target must be set by the time refine returns. Without this check, the wait below
        // would pass at once for a rewrite that never began.
        ASSERT_EQ(state->answerRefinement().refiningTarget().value(), target);
        ASSERT_TRUE(waitUntil([&] { return !state->answerRefinement().refiningTarget().value(); }));
    }

    const QUuid exchangeID = QUuid::createUuid();
    // An earlier answer a newer question stopped before its end.
    const QUuid stoppedID = QUuid::createUuid();
};

TEST_F(AnswerRefineRun, aRewriteReplacesTheTextInPlaceAndOnlyTheLastOneIsReverted)
{
    // Both kinds of target go through the same steps: live first, then the archived exchange.
    for (const Target &target : { Target::makeLive(), Target::makeExchange(exchangeID) }) {
        SCOPED_TRACE(target.kind == Target::live ? "live" : "exchange");
        // Read before the rewrite, since the request must carry this text and the store will hold
        // the new one afterwards.
        const QString original = *state->answerRefinement().answerText(target);
        server.on("POST", chatPath, chatStream({ "  Short.", "\\n" }));
        state->answerRefinement().refine(Kind::condense, target);
        // Asked about the live answer in both rounds. In the second round the exchange is the one
        // being rewritten, which shows that a running rewrite blocks other targets too.
        EXPECT_FALSE(state->answerRefinement().canRefine(Target::makeLive()));
        EXPECT_EQ(
            state->answerRefinement().unavailableReason(Target::makeLive()), u"Another answer is being rewritten."_s);
        ASSERT_TRUE(waitUntil([&] { return !state->answerRefinement().refiningTarget().value(); }));
        EXPECT_EQ(state->answerRefinement().answerText(target), u"Short."_s) << "the reply, trimmed";
        const QByteArray body = server.requests().constLast().body;
        EXPECT_TRUE(body.contains("Make it SHORTER and tighter"));
        // The doubled backslash matches the line break as it stands escaped in the raw JSON body.
        // The seeded texts hold nothing that JSON would escape, so they can be searched for as
        // they are.
        EXPECT_TRUE(body.contains(QByteArray(QByteArray("Answer to refine:\\n") + original.toUtf8())));
        EXPECT_TRUE(state->answerRefinement().canRevert(target));

        // The second rewrite starts from "Short.", so the text has now gone from the original to
        // "Short." to the longer one.
        server.on("POST", chatPath, chatStream({ "Short, with its reasons." }));
        refineAndWait(Kind::elaborate, target);
        EXPECT_TRUE(server.requests().constLast().body.contains("Make it fuller"));
        EXPECT_EQ(state->answerRefinement().answerText(target), u"Short, with its reasons."_s);

        state->answerRefinement().revert(target);
        EXPECT_EQ(state->answerRefinement().answerText(target), u"Short."_s)
            << "back to the text before the last rewrite";
        // Only one step back is kept: after the revert to "Short." the original long text can no
        // longer be reached.
        EXPECT_FALSE(state->answerRefinement().canRevert(target));
        state->answerRefinement().revert(target);
        EXPECT_EQ(state->answerRefinement().answerText(target), u"Short."_s) << "a second revert changes nothing";
        EXPECT_FALSE(state->contextState().lastError.value());
    }
}

TEST_F(AnswerRefineRun, aRewriteThatCannotStartSaysWhy)
{
    // One situation in which a rewrite is asked for. An empty reason means the rewrite is
    // available.
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        Target target;
        std::optional<QString> reason;
    };
    const Case cases[] = {
        { "a typed question with text", [] {}, Target::makeExchange(exchangeID), std::nullopt },
        { "an answer still streaming", [this] { seam::setAnswerStreaming(*state, true); }, Target::makeLive(),
            u"Wait for the answer to finish."_s },
        { "an answer with a fixed structure",
            [this] {
                // The same live text is refused here because of its prompt id alone; the loop
                // clears that id again before the next case.
                seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::promptID, std::optional<QString>(u"Tasks"_s));
            },
            Target::makeLive(), u"This answer has a fixed structure — condensing it would break what it promises."_s },
        { "an answer of spaces and tabs",
            [this] { seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, u" \t "_s); }, Target::makeLive(),
            u"There is nothing to rewrite yet."_s },
        { "an exchange no longer in the history", [] {}, Target::makeExchange(QUuid::createUuid()),
            u"There is nothing to rewrite yet."_s },
        { "an answer a newer question stopped", [] {}, Target::makeExchange(stoppedID),
            u"This answer was stopped before it finished, so it cannot be rewritten."_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the live answer back to a plain, finished, rewritable state, so that each case is
        // refused only for what its own arrange step changes.
        seam::setAnswerStreaming(*state, false);
        seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, u"Live answer."_s);
        seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::promptID, std::optional<QString>());
        seam::setLastError(*state, std::nullopt);
        c.arrange();
        EXPECT_EQ(state->answerRefinement().canRefine(c.target), !c.reason);
        EXPECT_EQ(state->answerRefinement().unavailableReason(c.target), c.reason);
        // The available case stops here: starting it would send a request and spoil the count
        // after the loop.
        if (!c.reason)
            continue;
        // Calls refine despite the refusal, as a caller that skipped canRefine would. The reason
        // must then show up as the last error, and no target may be left marked as running.
        state->answerRefinement().refine(Kind::condense, c.target);
        EXPECT_EQ(state->contextState().lastError.value(), c.reason);
        EXPECT_FALSE(state->answerRefinement().refiningTarget().value());
    }
    // Checked once for all cases together, since a refusal must come before anything is sent.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AnswerRefineRun, aFailedOrStaleRewriteLeavesTheOriginalAndSaysSoOnce)
{
    // One way for a started rewrite to fail. An empty whileRunning means that the reply alone
    // causes the failure.
    struct Case
    {
        const char *name;
        Kind kind;
        Response reply;
        std::function<void()> whileRunning;
        QString message;
    };
    // In the account cases the second argument of chatStream is the held part: "Short" arrives,
    // and "er." waits until the test lets it go.
    const Case cases[] = {
        { "a blank reply", Kind::condense, chatStream({ "  ", "\\n" }), nullptr,
            u"Couldn't condense the answer — the original is unchanged."_s },
        { "the backend fails", Kind::elaborate, Response(500, "busy"), nullptr,
            u"Couldn't elaborate the answer — the original is unchanged."_s },
        { "the account signs out", Kind::condense, chatStream({ "Short" }, "er."), [this] { signOut(); },
            accountFailure },
        { "another account signs in", Kind::condense, chatStream({ "Short" }, "er."),
            [this] { signIn(account(u"u-2"_s)); }, accountFailure },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have left the store signed out or signed in as u-2, so each one
        // starts from u-1 again.
        signIn(account(u"u-1"_s));
        seam::setLastError(*state, std::nullopt);
        // The server keeps its requests across cases, so a new one shows only as growth over this
        // count.
        const int before = int(server.requests().size());
        server.on("POST", chatPath, c.reply);
        state->answerRefinement().refine(c.kind, Target::makeLive());
        if (c.whileRunning) {
            // The account may change only after the request has reached the server; otherwise the
            // case would test a rewrite that had not been sent.
            ASSERT_TRUE(waitUntil([&] { return server.requests().size() > before; }));
            c.whileRunning();
            // The held part is released once the server has reached it.
            int released = 0;
            // Each poll adds the number of parts it released. Early polls may add 0, and the wait
            // ends when the single held part has gone out.
            ASSERT_TRUE(waitUntil([&] { return (released += server.releaseHeldParts()) == 1; }));
        }
        ASSERT_TRUE(waitUntil([&] { return !state->answerRefinement().refiningTarget().value(); }));
        // No case may alter this text, which is why all of them can share the one seeded answer.
        EXPECT_EQ(state->liveAnswer().answer().value().text, u"Live answer, long."_s);
        EXPECT_EQ(state->contextState().lastError.value(), c.message);
        EXPECT_FALSE(state->answerRefinement().canRevert(Target::makeLive()));
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
