/*
 * Drives a store's decision ledger against a loopback HTTP server and checks both the requests
 * that reach the server and the state the store publishes. The fixture wires a streaming model
 * gateway and a ledger backend into the store and signs an account in. A typical test seeds a
 * transcript, scripts the routes, starts the log request, waits for the review sheet, answers it
 * and waits for the run to end. The work is asynchronous, so routes must be in place before the
 * call that reaches them, and most outcomes are polled for before they are checked.
 */
#include "AI/BackendGateway.h"
#include "AI/DecisionLogService.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppStateTestFixture.h"
#include "Platform/Async/Clock.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTimeZone>

#include <algorithm>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Used both to script the model's replies and to count requests, so a count of 0 on this path
// means the model was not asked.
const QByteArray chatPath = "/api/llm/chat";
// With a single team the filing adopts t1 without asking. Two teams would stop it for a choice, so
// the test of that case brings its own body.
const QByteArray teams = R"({"success":true,"data":[{"id":"t1","name":"Product"}]})";
// A successful answer without rows: the read state becomes read, not unavailable.
const QByteArray noRows = R"({"success":true,"data":[]})";

// Splices both arguments into the JSON without escaping, so neither may contain a quote or a
// backslash. row("d1", "T2") gives an object with id d1 and title T2; the remaining fields are
// fixed.
QByteArray row(const char *id, const char *title)
{
    return QByteArray(R"({"id":")") + id + R"(","title":")" + title
        + R"(","status":"decided","goalType":"planning","createdAt":"2026-01-01T00:00:00Z"})";
}

// The model's reply streamed over the managed backend's wire format.
Response modelReply(const QString &text)
{
    // Compact output stays on one line, which an event's data line needs. The serializer also
    // escapes the quotes of a reply that is itself JSON, so the decision record travels as a plain
    // string inside delta.
    const QByteArray delta = QJsonDocument(QJsonObject { { u"delta"_s, text } }).toJson(QJsonDocument::Compact);
    Response response(200);
    response.header("Content-Type", "text/event-stream").chunked();
    // The whole text goes out as one delta, and the blank line after it ends the event.
    response.part(1ms, "data: " + delta + "\n\n");
    // The end marker is an event of its own, sent after the text.
    response.part(1ms, "data: [DONE]\n\n");
    return response;
}

// One store whose model and ledger are a loopback backend speaking the real wire formats.
class Decisions : public StoreFixture
{
protected:
    Decisions() { build(server.url("/").toString()); }
    // The server, the network manager and the defaults belong to this class and are destroyed
    // before the members of its base. Resetting the store here ends it while the manager its
    // ledger points to still exists.
    ~Decisions() override { state.reset(); }

    // Replaces the store. The argument sets the ledger's address alone; the model stays on the
    // loopback server, so build("off") gives a store that still gets model replies but has no
    // ledger to file to.
    void build(const QString &backendURL)
    {
        BackendGateway::Options options;
        // The model's token is a constant, unrelated to the account. A ledger request that carried
        // it would show "Bearer tok" and fail the check for "Bearer at-1".
        options.tokenProvider
            = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(u"tok"_s); };
        // Offers no replacement token after an unauthorized reply.
        options.unauthorizedRecovery
            = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        // An engaged optional around an empty list: the provider did answer, and the answer holds
        // no origins.
        options.originsProvider
            = [](TaskContext) -> QCoro::Task<std::optional<QStringList>> { co_return std::optional<QStringList>(); };
        auto ledger = std::make_shared<DecisionLogService::Backend>();
        ledger->environment.build.backendURL = backendURL;
        ledger->session = &network;
        AppStateDependencies dependencies;
        dependencies.defaults = defaults;
        dependencies.llm
            = std::make_shared<BackendGateway>(network, server.url("/").toString(), 120s, std::move(options));
        dependencies.decisionLedgerBackend = ledger;
        rebuildStore(std::move(dependencies));
        // Signing in comes last, on the new store. A test that wants a signed-out store has to
        // call signOut after build, because a sign-out before it would be undone here.
        signIn(account(u"u-1"_s));
    }

    // Seeds one spoken line at a fixed time. Without a transcript the log request opens a blank
    // sheet and skips the model, so tests that depend on a model reply call this first, and again
    // after a rebuild.
    void saySomething()
    {
        seam::setTranscript(*state,
            { TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"Let's ship on Friday, agreed."_s,
                QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC)) });
    }

    // Returns once the refresh has finished, so callers can check the result without polling. With
    // quiet set, a failed read leaves lastError as it was.
    void reload(bool quiet = false)
    {
        runAsync(state->decisionLedger().refreshLedger(TaskContext(), quiet, std::nullopt));
    }

    // Runs the request up to the review sheet.
    void logUntilReview()
    {
        // The run started here stays suspended on the sheet. The caller has to answer the review
        // before waiting for ended(), which would otherwise stay false.
        state->decisionLedger().runLogDecision(std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return state->decisionLedger().pendingDecisionReview().value().has_value(); }));
    }
    bool ended() const
    {
        // Both conditions are needed: streaming stops once the reply has been read, while the run
        // may still wait on the sheet or be filing. Having no run counts as ended, so this says
        // something only after a run was started.
        return !state->liveAnswer().streaming().value()
            && (!state->liveAnswer().run() || state->liveAnswer().run()->isFinished());
    }
    std::optional<WorkflowStep> fileStep() const
    {
        // Looks the step up by its app id and returns a copy. Steps without an app are passed
        // over, and no match gives an empty optional, which is why tests assert fileStep() before
        // they read through it.
        for (const WorkflowStep &step : state->liveAnswer().workflowSteps().value())
            if (step.app && step.app->id == u"api:decision-ledger"_s)
                return step;
        return std::nullopt;
    }
    int requestsTo(QByteArrayView method, QByteArrayView path) const
    {
        int count = 0;
        // The comparison yields 0 or 1, which is added to the count. Paths must match exactly: a
        // PUT to /api/decisions/d1 does not count towards /api/decisions.
        for (const RecordedRequest &request : server.requests())
            count += request.method == method && request.path == path;
        return count;
    }

    // Declared before the manager, so it exists when the constructor asks for its address and
    // outlives the manager on the way down.
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    // Handed to each store that build makes, and held in memory so that tests leave the machine's
    // real settings alone.
    UserDefaults defaults = UserDefaults::inMemory();
};

// --- Ledger state ---

TEST_F(Decisions, aReloadShowsTheLedgerAndDropsLocalCapturesTheServerNowHolds)
{
    CapturedDecision local = CapturedDecision::blank();
    local.title = u"Ship Friday"_s;
    // Stamped in the zone it was captured in, five hours behind UTC here.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    // The zone argument decides how the stamp is written: -5 * 3600 is -18000 seconds, which
    // appears as the suffix -05:00.
    state->decisionLedger().noteDecisionCapturedLocally(local, QTimeZone(-5 * 3600));
    local.title = u"Hire a designer"_s;
    // This second title is absent from the server's answer below, so this capture has to survive
    // the reload.
    state->decisionLedger().noteDecisionCapturedLocally(local);
    ASSERT_EQ(state->decisionLedger().locallyCapturedDecisions().value().size(), 2);
    const LedgerDecision kept = state->decisionLedger().locallyCapturedDecisions().value().first();
    EXPECT_TRUE(kept.id.startsWith(u"local-"_s));
    // mid(6) skips the six characters of "local-". Equality with its own upper case means the rest
    // of the id has no lower-case letters.
    EXPECT_EQ(kept.id.mid(6), kept.id.mid(6).toUpper());
    EXPECT_EQ(kept.isLocal, true);
    EXPECT_EQ(kept.status, u"decided"_s);
    EXPECT_TRUE(kept.createdAt.endsWith(u"-05:00"_s)) << kept.createdAt.toStdString();
    EXPECT_EQ(kept.decidedAt, kept.createdAt);
    const QDateTime stamped = QDateTime::fromString(kept.createdAt, Qt::ISODate);
    // The comparison point lies one second back because the stamp may drop fractions of a second:
    // a capture at 12:00:00.9 can be written as 12:00:00, which is still later than 11:59:59.9.
    EXPECT_GE(stamped, before);
    // The calendar day is that of the capture's zone: 02:00 UTC on the 2nd is 21:00 on the 1st, so
    // the stamp must start with the 1st.
    EXPECT_EQ(kept.createdAt.first(10), stamped.toOffsetFromUtc(-5 * 3600).date().toString(Qt::ISODate));

    // A stale message is planted to show that a successful read clears it, even a quiet one.
    seam::setLastError(*state, u"an older failure"_s);
    // The server's title differs from the local capture in letter case alone. The two must still
    // match, which drops the capture and marks d1 as filed during this call.
    server.on(
        "GET", "/api/decisions", Response::json("{\"success\":true,\"data\":[" + row("d1", "SHIP friday") + "]}"));
    reload(true);
    EXPECT_EQ(state->decisionLedger().ledgerReadState().value(), GroundingReadState::read);
    ASSERT_EQ(state->decisionLedger().ledgerDecisions().value().size(), 1);
    ASSERT_EQ(state->decisionLedger().locallyCapturedDecisions().value().size(), 1);
    EXPECT_EQ(state->decisionLedger().locallyCapturedDecisions().value().first().title, u"Hire a designer"_s);
    EXPECT_TRUE(state->decisionLedger().decisionIDsFiledThisCall().contains(u"d1"_s))
        << "the server's row of a decision filed here";
    EXPECT_FALSE(state->contextState().lastError.value());
    EXPECT_FALSE(state->decisionLedger().ledgerLoading().value());
    EXPECT_EQ(server.requests().constLast().header("Authorization"), "Bearer at-1");
}

TEST_F(Decisions, aFailedReloadIsUnavailableAndSpeaksOnlyWhenNotQuiet)
{
    server.on("GET", "/api/decisions", Response::json(R"({"error":"down"})", 503));
    // The planted message tells the two modes apart: the quiet failure must leave it, and the loud
    // one must replace it.
    seam::setLastError(*state, u"earlier"_s);
    reload(true);
    EXPECT_EQ(state->decisionLedger().ledgerReadState().value(), GroundingReadState::unavailable);
    EXPECT_EQ(state->contextState().lastError.value(), u"earlier"_s);
    reload(false);
    EXPECT_EQ(state->contextState().lastError.value(),
        u"Couldn't load the ledger: Ledger API error (503): {\"error\":\"down\"}"_s);
    EXPECT_FALSE(state->decisionLedger().ledgerLoading().value());

    // The route now answers well, so the signed-out result below cannot come from a failing
    // server. The unchanged request count shows that nothing was sent.
    server.on("GET", "/api/decisions", Response::json(noRows));
    signOut();
    const int before = server.requestCount();
    reload();
    EXPECT_EQ(state->decisionLedger().ledgerReadState().value(), GroundingReadState::signedOut);
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(Decisions, aReadCancelledWhileItWaitsForTheTokenChangesNothingAndLeavesTheNextReadFree)
{
    // A fetch given up either throws the cancellation or answers without a token.
    for (const bool throws : { true, false }) {
        SCOPED_TRACE(throws ? "the fetch throws" : "the fetch gives no token");
        auto ledger = std::make_shared<DecisionLogService::Backend>();
        ledger->environment.build.backendURL = server.url("/").toString();
        ledger->session = &network;
        AppStateDependencies dependencies;
        dependencies.defaults = defaults;
        dependencies.decisionLedgerBackend = ledger;
        // Shared between the test and the hook stored in the rebuilt store, so the test can let
        // token fetches through later in the same pass.
        auto slow = std::make_shared<bool>(true);
        dependencies.hooks.kestromAccessTokenOverride
            = [slow, throws](TaskContext context, bool) -> QCoro::Task<std::optional<QString>> {
            // The sleep lasts far longer than the test needs. Cancelling the context ends it by
            // throwing, which leaves the hook at this point.
            if (*slow && throws)
                co_await systemSleeper().sleep(context, std::chrono::seconds(20));
            // The quiet variant: yielding lets the event loop deliver the cancellation, which the
            // loop then notices for itself and ends without an exception.
            while (*slow && !context.isCancelled())
                co_await async::yield();
            if (context.isCancelled())
                co_return std::nullopt;
            co_return std::optional<QString>(u"tok"_s);
        };
        rebuildStore(std::move(dependencies));
        server.on("GET", "/api/decisions", Response::json(noRows));
        // The server lives through both passes, so requests are counted from here: the second pass
        // starts with the one read that the first pass completed.
        const int before = requestsTo("GET", "/api/decisions");

        const AnyTaskHandle read = state->decisionLedger().startLedgerReadAfter(AnyTaskHandle(), true);
        // The loading flag shows that the read has begun and is held at the token. Cancelling
        // earlier could stop it before it ever asked for one.
        ASSERT_TRUE(waitUntil([&] { return state->decisionLedger().ledgerLoading().value(); }));
        read.cancel();
        ASSERT_TRUE(waitUntil([&] { return !state->decisionLedger().ledgerLoading().value() && read.isFinished(); }));
        // The state stays notRead: giving up a read is not a failure, which would show as
        // unavailable.
        EXPECT_EQ(state->decisionLedger().ledgerReadState().value(), GroundingReadState::notRead);
        EXPECT_EQ(requestsTo("GET", "/api/decisions"), before);

        *slow = false;
        // The hook now hands out its token at once. That this read gets through shows the
        // cancelled one left no loading mark behind to block it.
        reload(true);
        EXPECT_EQ(state->decisionLedger().ledgerReadState().value(), GroundingReadState::read);
        EXPECT_EQ(requestsTo("GET", "/api/decisions"), before + 1);
    }
}

TEST_F(Decisions, theSkillQueryJoinsWhatThereIs)
{
    // A prompt of spaces, with neither goal nor transcript, contributes nothing, so the query is
    // empty.
    EXPECT_EQ(state->decisionLedger().bundledSkillQuery(u"  "_s), QString());
    state->liveWatches().setCallGoal(u" Pick a vendor "_s);
    // Parts are trimmed before they are joined with a line break: " Pick a vendor " and " pricing
    // " give "Pick a vendor", a break, then "pricing".
    EXPECT_EQ(state->decisionLedger().bundledSkillQuery(u" pricing "_s), u"Pick a vendor\npricing"_s);
    saySomething();
    // With no prompt the transcript follows the goal directly; its first line opens with a
    // bracket.
    EXPECT_TRUE(state->decisionLedger().bundledSkillQuery(std::nullopt).startsWith(u"Pick a vendor\n["_s));
}

// --- Review and edits ---

TEST_F(Decisions, aReviewIsResumedOnceAndANewReviewDismissesTheWaitingOne)
{
    CapturedDecision first = CapturedDecision::blank();
    first.title = u"First"_s;
    CapturedDecision second = first;
    second.title = u"Second"_s;
    // The outer optional says whether the review has returned, and the inner one holds its
    // verdict. An engaged outer with an empty inner therefore means dismissed, while an empty
    // outer means still waiting.
    auto firstResult = std::make_shared<std::optional<std::optional<CapturedDecision>>>();
    auto secondResult = std::make_shared<std::optional<std::optional<CapturedDecision>>>();
    TaskScope scope;
    scope.spawn([this, first, firstResult](TaskContext context) -> QCoro::Task<void> {
        *firstResult
            = co_await state->decisionLedger().reviewDecisionBeforeFiling(context, first, DecisionDraftOrigin::drafted);
    });
    // The first draft must be on the sheet before the second is offered; otherwise the test would
    // not pin down which one replaces the other.
    ASSERT_TRUE(waitUntil([&] { return state->decisionLedger().pendingDecisionReview().value() == first; }));
    scope.spawn([this, second, secondResult](TaskContext context) -> QCoro::Task<void> {
        *secondResult = co_await state->decisionLedger().reviewDecisionBeforeFiling(
            context, second, DecisionDraftOrigin::drafted);
    });
    ASSERT_TRUE(waitUntil([&] { return firstResult->has_value(); }));
    EXPECT_FALSE(firstResult->value()) << "dismissed";
    EXPECT_EQ(state->decisionLedger().pendingDecisionReview().value(), second);

    CapturedDecision edited = second;
    edited.statement = u"We ship."_s;
    state->decisionLedger().resumeDecisionReview(edited);
    // No review waits any more, so this dismissal must have no effect: the result stays the edited
    // decision.
    state->decisionLedger().resumeDecisionReview(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return secondResult->has_value(); }));
    EXPECT_EQ(secondResult->value(), edited);
    EXPECT_FALSE(state->decisionLedger().pendingDecisionReview().value());
    EXPECT_FALSE(state->decisionLedger().decisionReviewWaits());
}

// The review runs under the store's own lifetime context, so destroying the store is what ends the
// wait, while the test's scope is still alive.
TEST_F(Decisions, aReviewWaitingWhenTheStoreGoesEndsWithoutADecision)
{
    auto result = std::make_shared<std::optional<std::optional<CapturedDecision>>>();
    auto ended = std::make_shared<bool>(false);
    TaskScope scope;
    scope.spawn([this, result, ended](TaskContext context) -> QCoro::Task<void> {
        // The end may arrive as a thrown cancellation or as an ordinary return. Catching the
        // exception lets both paths reach the flag that the test polls.
        try {
            *result = co_await state->decisionLedger().reviewDecisionBeforeFiling(
                state->lifetime(), CapturedDecision::blank(), DecisionDraftOrigin::nothingFound);
        } catch (const CancellationError &) { }
        *ended = true;
        Q_UNUSED(context);
    });
    ASSERT_TRUE(waitUntil([&] { return state->decisionLedger().pendingDecisionReview().value().has_value(); }));
    state.reset();
    ASSERT_TRUE(waitUntil([&] { return *ended; }));
    // Accepts both endings: after a throw the result was not set, and after a return it holds an
    // empty verdict. What may not appear is a decision.
    EXPECT_FALSE(result->has_value() && result->value().has_value());
}

TEST_F(Decisions, savingAnEditClosesTheSheetAndReloadsOrKeepsItOpenWithTheReason)
{
    seam::setEditingLedgerDecision(*state, LedgerDecision { u"d1"_s, u"T"_s });
    server.on("PUT", "/api/decisions/d1", Response::json(R"({"success":true,"data":{}})"));
    server.on("GET", "/api/decisions", Response::json("{\"success\":true,\"data\":[" + row("d1", "T2") + "]}"));
    state->decisionLedger().saveLedgerDecisionEdit(u"d1"_s, u"T2"_s, std::nullopt, u"decided"_s, std::nullopt);
    // Called straight after the first save, before the test has waited for it, so it meets a save
    // in progress and is dropped together with its title.
    state->decisionLedger().saveLedgerDecisionEdit(u"d1"_s, u"ignored"_s, std::nullopt, u"decided"_s, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !state->decisionLedger().ledgerEditSaving().value(); }));
    EXPECT_EQ(requestsTo("PUT", "/api/decisions/d1"), 1) << "one save at a time";
    EXPECT_FALSE(state->decisionLedger().editingLedgerDecision().value());
    // T2 is read from the reloaded list, which the GET route supplies, so this shows that a
    // successful save triggers a reload.
    EXPECT_EQ(state->decisionLedger().ledgerDecisions().value().first().title, u"T2"_s);
    EXPECT_FALSE(state->decisionLedger().ledgerEditError().value());

    seam::setEditingLedgerDecision(*state, LedgerDecision { u"d1"_s, u"T"_s });
    // Scripts the same path again to turn the next save into a failure. The status and the raw
    // body both end up in the message on the sheet.
    server.on("PUT", "/api/decisions/d1", Response(500, "boom"));
    state->decisionLedger().saveLedgerDecisionEdit(u"d1"_s, u"T3"_s, std::nullopt, u"decided"_s, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !state->decisionLedger().ledgerEditSaving().value(); }));
    EXPECT_EQ(state->decisionLedger().ledgerEditError().value(), u"Couldn't save: Ledger API error (500): boom"_s);
    EXPECT_TRUE(state->decisionLedger().editingLedgerDecision().value()) << "the sheet stays open for a retry";

    // "No Content" saved the edit.
    server.on("PUT", "/api/decisions/d1", Response(204));
    // The retry uses the sheet that the failure left open. An empty 204 reply counts as success,
    // so it clears the earlier error and closes the sheet.
    state->decisionLedger().saveLedgerDecisionEdit(u"d1"_s, u"T4"_s, std::nullopt, u"decided"_s, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !state->decisionLedger().ledgerEditSaving().value(); }));
    EXPECT_FALSE(state->decisionLedger().ledgerEditError().value());
    EXPECT_FALSE(state->decisionLedger().editingLedgerDecision().value());

    // A decision kept on this device has no ledger row to edit: nothing is sent.
    const int sent = server.requestCount();
    seam::setEditingLedgerDecision(*state, LedgerDecision { u"local-1"_s, u"T"_s });
    state->decisionLedger().saveLedgerDecisionEdit(u"local-1"_s, u"T5"_s, std::nullopt, u"decided"_s, std::nullopt);
    // Checked without waiting: an id that starts with "local-" is turned away inside the call
    // itself, before any saving state is set.
    EXPECT_TRUE(state->decisionLedger().ledgerEditError().value());
    EXPECT_FALSE(state->decisionLedger().ledgerEditSaving().value());
    EXPECT_EQ(server.requestCount(), sent);

    signOut();
    state->decisionLedger().saveLedgerDecisionEdit(u"d1"_s, u"T3"_s, std::nullopt, u"decided"_s, std::nullopt);
    // Unlike the refusal of a local id, this outcome is polled for before the message is read.
    ASSERT_TRUE(waitUntil([&] { return !state->decisionLedger().ledgerEditSaving().value(); }));
    EXPECT_EQ(state->decisionLedger().ledgerEditError().value(), u"Sign in to edit filed decisions."_s);

    // Builds a fresh, signed-in store, so what stops this save is the missing backend and not the
    // sign-out above.
    build(u"off"_s);
    state->decisionLedger().saveLedgerDecisionEdit(u"d1"_s, u"T3"_s, std::nullopt, u"decided"_s, std::nullopt);
    EXPECT_EQ(state->decisionLedger().ledgerEditError().value(), u"Configure a backend to edit filed decisions."_s);
    EXPECT_FALSE(state->decisionLedger().ledgerEditSaving().value());
}

TEST_F(Decisions, cancellingAnEditStopsItsSaveAndALateOutcomeNeverReachesTheNextEdit)
{
    appstate::DecisionLedger &ledger = state->decisionLedger();
    const LedgerDecision first { u"d1"_s, u"T"_s };
    const LedgerDecision second { u"d2"_s, u"U"_s };
    // The body is held back until releaseHeldParts, which keeps the save in flight while the test
    // cancels it or opens another edit.
    server.on("PUT", "/api/decisions/d1", Response(500).heldPart("boom"));

    // Cancel while the save is on the wire: the sheet closes at once and the request is dropped.
    ledger.openLedgerDecisionEdit(first);
    ledger.saveLedgerDecisionEdit(u"d1"_s, u"T2"_s, std::nullopt, u"decided"_s, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("PUT", "/api/decisions/d1") == 1; }));
    // Taken before the cancel, because the wait below looks for one disconnect more than there
    // have been so far.
    const int disconnects = server.clientDisconnects();
    ledger.cancelLedgerDecisionEdit(ledger.ledgerEditToken().value());
    EXPECT_FALSE(ledger.editingLedgerDecision().value());
    EXPECT_FALSE(ledger.ledgerEditSaving().value());
    EXPECT_TRUE(server.waitForClientDisconnects(disconnects + 1)) << "the filing stops";
    // Read before the next edit opens. Opening the second edit moves the token on, so this value
    // no longer names the sheet on screen, and a cancel that carries it must do nothing.
    const quint64 stale = ledger.ledgerEditToken().value();
    ledger.openLedgerDecisionEdit(second);
    ledger.cancelLedgerDecisionEdit(stale);
    EXPECT_EQ(ledger.editingLedgerDecision().value(), second) << "a stale cancel closes nothing";
    server.releaseHeldParts();
    // The wait is expected to run out: it watches for 300 ms for an error that must not appear.
    EXPECT_FALSE(waitUntil([&] { return ledger.ledgerEditError().value().has_value(); }, 300ms));

    // Left running while another edit opens, its failure shows on neither.
    ledger.openLedgerDecisionEdit(first);
    ledger.saveLedgerDecisionEdit(u"d1"_s, u"T2"_s, std::nullopt, u"decided"_s, std::nullopt);
    // The count is 2 because the cancelled save in the first half of the test already sent one
    // PUT.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("PUT", "/api/decisions/d1") == 2; }));
    ledger.openLedgerDecisionEdit(second);
    EXPECT_FALSE(ledger.ledgerEditSaving().value()) << "the new edit can save";
    // This time the save was not cancelled, so its 500 reply can really complete. The outcome
    // belongs to the first edit and must not touch the second.
    server.releaseHeldParts();
    EXPECT_FALSE(waitUntil([&] { return ledger.ledgerEditError().value().has_value(); }, 300ms));
    EXPECT_EQ(ledger.editingLedgerDecision().value(), second);
    EXPECT_FALSE(ledger.ledgerEditSaving().value());
}

TEST_F(Decisions, aLateAnswerOfAnEndedReviewLeavesTheNextReviewWaiting)
{
    appstate::DecisionLedger &ledger = state->decisionLedger();
    CapturedDecision first = CapturedDecision::blank();
    first.title = u"First"_s;
    CapturedDecision second = first;
    second.title = u"Second"_s;
    // Verdicts are appended as reviews return, so the list records both their values and their
    // order.
    auto verdicts = std::make_shared<QList<std::optional<CapturedDecision>>>();
    TaskScope scope;
    const auto review = [&](const CapturedDecision &draft) {
        // The draft is captured by value because the helper returns while the coroutine is still
        // waiting; the ledger reference stays valid since the store is not rebuilt in this test.
        scope.spawn([&ledger, draft, verdicts](TaskContext context) -> QCoro::Task<void> {
            verdicts->append(co_await ledger.reviewDecisionBeforeFiling(context, draft, DecisionDraftOrigin::drafted));
        });
    };
    review(first);
    ASSERT_TRUE(waitUntil([&] { return ledger.pendingDecisionReview().value() == first; }));
    const quint64 firstID = ledger.decisionReviewID().value();
    // Answers by review id, unlike resumeDecisionReview, which takes no id. The id is what lets a
    // late answer be told from one meant for the sheet now open.
    ledger.answerDecisionReview(firstID, first);
    review(second);
    ASSERT_TRUE(waitUntil([&] { return ledger.pendingDecisionReview().value() == second; }));

    // The first sheet's dismissal, arriving after its own answer, names the first review.
    ledger.answerDecisionReview(firstID, std::nullopt);
    EXPECT_EQ(ledger.pendingDecisionReview().value(), second);
    EXPECT_TRUE(ledger.decisionReviewWaits());
    ledger.answerDecisionReview(ledger.decisionReviewID().value(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return verdicts->size() == 2; }));
    // The first review keeps the answer it was given and the second gets its own dismissal, so the
    // late call added nothing to either.
    EXPECT_EQ(*verdicts, (QList<std::optional<CapturedDecision>> { first, std::nullopt }));
}

// --- The decision log request ---

TEST_F(Decisions, aConfirmedDecisionIsFiledToTheTeamsLedgerAndTheLedgerReloads)
{
    saySomething();
    // The routes cover the whole chain: model reply, team lookup, filing, ledger reload, goal
    // contract and follow-up. Each must be ready before the review is confirmed, as the run goes
    // through them without stopping.
    server.on("POST", chatPath,
        modelReply(uR"({"decision":{"title":"Ship Friday","goalType":"planning","status":"decided"}})"_s));
    server.on("GET", "/api/teams", Response::json(teams));
    server.on("POST", "/api/decisions", Response::json(R"({"success":true,"data":{"id":"abcdef123456"}})"));
    server.on("GET", "/api/decisions",
        Response::json("{\"success\":true,\"data\":[" + row("abcdef123456", "Ship Friday") + "]}"));
    // The contract names owner before next_steps, and the printed follow-up has to keep that order
    // although the follow-up's own fields arrive the other way round.
    server.on("GET", "/api/goal-contracts", Response::json(R"({"success":true,"data":[
        {"goalType":"planning","label":"Planning","optimizes":"clarity","fields":["owner","next_steps"]}]})"));
    server.on("POST", "/api/decisions/abcdef123456/follow-up", Response::json(R"({"success":true,"data":{
        "goalType":"planning","label":"Planning","fields":{"next_steps":"Tell QA","owner":"Dana"},
        "actionItems":[{"title":"Tell QA","owner":"Dana","efficiency":{"score":0.5,"missing":["due_date"],"reasons":[]}}],
        "efficiencyScore":0.5}})"));
    logUntilReview();
    EXPECT_EQ(
        state->liveAnswer().answer().value().text, state->decisionLedger().pendingDecisionReview().value()->markdown());
    // No prompt was passed to the request, so the answer carries this default one.
    EXPECT_EQ(state->liveAnswer().answer().value().prompt, u"Log the decision just made."_s);

    CapturedDecision edited = *state->decisionLedger().pendingDecisionReview().value();
    edited.statement = u"We ship on Friday."_s;
    state->decisionLedger().resumeDecisionReview(edited);
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    // Compares the complete text. The id is cut to eight characters, so abcdef123456 shows as
    // abcdef12 and an ellipsis. A score of 0.5 on a bar of five cells is 2.5, drawn as three
    // filled cells, and due_date is written out as "Due date".
    EXPECT_EQ(state->liveAnswer().answer().value().text,
        edited.markdown() + u"\n\n✅ _Logged to the Decision Ledger (Product) — id `abcdef12…_"_s
            + u"\n\n### Follow-up — Planning\n- **Owner:** Dana\n- **Next steps:** Tell QA\n\n"_s
            + u"**Action items** — scored on owner, date, and one clear ask\n- ███░░ Tell QA — Dana\n"_s
            + u"  - _needs: Due date_"_s);
    ASSERT_TRUE(state->assistant().efficiencyFollowUp.value());
    EXPECT_EQ(state->assistant().efficiencyFollowUp.value()->label, u"Planning"_s);
    // The follow-up chips of the filed decision are asked for after it.
    const QList<RecordedRequest> requests = server.requests();
    // Searches the recorded requests rather than taking the last one, so the check does not depend
    // on which request came last.
    const auto followUp = std::find_if(requests.cbegin(), requests.cend(),
        [](const RecordedRequest &request) { return request.path == "/api/decisions/abcdef123456/follow-up"; });
    ASSERT_NE(followUp, requests.cend());
    EXPECT_TRUE(QJsonDocument::fromJson(followUp->body).object().contains(u"text"_s));
    // An immediately called lambda picks the body of the filing. If there was none, the empty
    // bytes parse to an empty object and the comparisons below fail cleanly.
    const QJsonObject filed = QJsonDocument::fromJson([&] {
        for (const RecordedRequest &request : server.requests())
            if (request.method == "POST" && request.path == "/api/decisions")
                return request.body;
        return QByteArray();
    }())
                                  .object();
    // The statement was typed on the sheet and is not in the model's reply, so this proves that
    // the reviewed version is what gets filed.
    EXPECT_EQ(filed.value(u"statement"_s).toString(), u"We ship on Friday."_s);
    EXPECT_EQ(filed.value(u"teamId"_s).toString(), u"t1"_s);
    EXPECT_TRUE(state->decisionLedger().decisionIDsFiledThisCall().contains(u"abcdef123456"_s));
    EXPECT_EQ(state->decisionLedger().ledgerDecisions().value().size(), 1);
    EXPECT_TRUE(state->decisionLedger().locallyCapturedDecisions().value().isEmpty());
    EXPECT_FALSE(state->assistant().assistantFailure.value());
    ASSERT_TRUE(fileStep());
    EXPECT_NE(fileStep()->status, WorkflowStep::Status::failed);
}

TEST_F(Decisions, aConfirmedDecisionTheLedgerCannotTakeIsKeptLocallyAndSaysWhy)
{
    struct Case
    {
        const char *name;
        // Sets up the obstacle of the case: a failing route, a store without a ledger backend, or
        // a signed-out session.
        std::function<void()> arrange;
        // The closing line of the answer, which tells the user why the decision stayed local.
        QString line;
        // The shorter reason shown on the ledger step of the workflow.
        QString detail;
    };
    const Case cases[] = {
        { "the ledger refuses the filing", [this] { server.on("POST", "/api/decisions", Response(500, "down")); },
            u"⚠️ _Ledger sync failed: Ledger API error (500): down — captured locally._"_s,
            u"Connection failed; capture kept locally"_s },
        { "no backend configured", [this] { build(u"off"_s); },
            u"_Captured locally — configure a backend to sync decisions to your ledger._"_s,
            u"Backend not configured"_s },
        { "no access token", [this] { signOut(); }, u"_Captured locally._"_s, u"No ledger session"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case restores the backend address and the session, and drops
        // earlier captures, so the size checked below is 1 each time.
        build(server.url("/").toString());
        // Must run after build, which would undo a sign-out, and before the transcript is seeded,
        // since one case rebuilds the store and would lose it.
        c.arrange();
        saySomething();
        server.on("POST", chatPath, modelReply(uR"({"decision":{"title":"Ship Friday","goalType":"planning"}})"_s));
        server.on("GET", "/api/teams", Response::json(teams));
        logUntilReview();
        state->decisionLedger().resumeDecisionReview(*state->decisionLedger().pendingDecisionReview().value());
        ASSERT_TRUE(waitUntil([&] { return ended(); }));
        EXPECT_TRUE(state->liveAnswer().answer().value().text.endsWith(u"\n\n"_s + c.line))
            << state->liveAnswer().answer().value().text.toStdString();
        ASSERT_EQ(state->decisionLedger().locallyCapturedDecisions().value().size(), 1);
        EXPECT_EQ(state->decisionLedger().locallyCapturedDecisions().value().first().title, u"Ship Friday"_s);
        ASSERT_TRUE(fileStep());
        EXPECT_EQ(fileStep()->detail, c.detail);
    }
}

TEST_F(Decisions, withSeveralTeamsTheUserChoosesTheLedgerBeforeAnythingIsFiled)
{
    // The second name contains Markdown characters on purpose, to check that they are escaped in
    // the answer.
    const QByteArray twoTeams
        = R"({"success":true,"data":[{"id":"t1","name":"Product"},{"id":"t2","name":"*Growth* [team]"}]})";
    saySomething();
    server.on("POST", chatPath, modelReply(uR"({"decision":{"title":"Ship Friday","goalType":"planning"}})"_s));
    server.on("GET", "/api/teams", Response::json(twoTeams));
    // Scripted although the first attempt must not use it, so the count of 0 below cannot be
    // blamed on a missing route. The id d7 is shorter than the eight characters shown, so it
    // appears whole, still followed by the ellipsis.
    server.on("POST", "/api/decisions", Response::json(R"({"success":true,"data":{"id":"d7"}})"));
    server.on("GET", "/api/decisions", Response::json(noRows));
    server.on("POST", "/api/decisions/d7/follow-up", Response::json(R"({"error":"Model *busy*_"})", 503));
    logUntilReview();
    state->decisionLedger().resumeDecisionReview(*state->decisionLedger().pendingDecisionReview().value());
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    EXPECT_TRUE(state->liveAnswer().answer().value().text.endsWith(
        u"\n\n_Captured locally — your account has several teams: choose the ledger your decisions go to._"_s));
    EXPECT_EQ(requestsTo("POST", "/api/decisions"), 0) << "no team adopted silently";
    EXPECT_EQ(state->decisionLedger().ledgerTeamChoice().value().size(), 2);
    EXPECT_EQ(state->decisionLedger().locallyCapturedDecisions().value().size(), 1);
    ASSERT_TRUE(fileStep());
    EXPECT_EQ(fileStep()->detail, u"Ledger team not chosen"_s);

    // An id outside the offered list is ignored and both choices stay open.
    state->decisionLedger().chooseLedgerTeam(u"not-offered"_s);
    EXPECT_EQ(state->decisionLedger().ledgerTeamChoice().value().size(), 2);
    state->decisionLedger().chooseLedgerTeam(u"t2"_s);
    EXPECT_TRUE(state->decisionLedger().ledgerTeamChoice().value().isEmpty());

    logUntilReview();
    state->decisionLedger().resumeDecisionReview(*state->decisionLedger().pendingDecisionReview().value());
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    // The count spans both attempts: the one POST is the second decision, so choosing a team did
    // not send the one kept earlier.
    ASSERT_EQ(requestsTo("POST", "/api/decisions"), 1);
    for (const RecordedRequest &request : server.requests())
        if (request.method == "POST" && request.path == "/api/decisions")
            EXPECT_EQ(QJsonDocument::fromJson(request.body).object().value(u"teamId"_s).toString(), u"t2"_s);
    // The backend's texts show as written, not as Markdown.
    EXPECT_TRUE(state->liveAnswer().answer().value().text.endsWith(
        u"✅ _Logged to the Decision Ledger (\\*Growth\\* \\[team\\]) — id `d7…_"_s
        u"\n\n_Follow-up unavailable: Model \\*busy\\*\\__"_s))
        << state->liveAnswer().answer().value().text.toStdString();
}

TEST_F(Decisions, stoppingWhileTheDecisionIsBeingFiledStillKeepsItLocally)
{
    saySomething();
    server.on("POST", chatPath, modelReply(uR"({"decision":{"title":"Ship Friday"}})"_s));
    server.on("GET", "/api/teams", Response::json(teams));
    // The reply never comes, which keeps the run inside the filing until it is stopped.
    server.on("POST", "/api/decisions", Response::hang());
    logUntilReview();
    state->decisionLedger().resumeDecisionReview(*state->decisionLedger().pendingDecisionReview().value());
    // Waits for the POST to arrive so that the stop lands during the filing and not during the
    // team lookup before it.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("POST", "/api/decisions") == 1; }));
    // Keeps a handle to this very run, so the wait below does not depend on what the store
    // publishes as its run after the stop.
    const AnyTaskHandle run = *state->liveAnswer().run();
    EXPECT_TRUE(state->conversation().stopAnswer());
    ASSERT_TRUE(waitUntil([&] { return run.isFinished(); }));
    ASSERT_EQ(state->decisionLedger().locallyCapturedDecisions().value().size(), 1);
    EXPECT_EQ(state->decisionLedger().locallyCapturedDecisions().value().first().title, u"Ship Friday"_s);
}

TEST_F(Decisions, withNoTranscriptTheSheetOpensBlankAndDismissingFilesNothing)
{
    logUntilReview();
    EXPECT_EQ(requestsTo("POST", chatPath), 0) << "nothing was sent to the model";
    EXPECT_EQ(state->decisionLedger().pendingDecisionReview().value(), CapturedDecision::blank());
    EXPECT_TRUE(state->liveAnswer().answer().value().text.startsWith(u"There is no transcript to read yet"_s));
    // An empty answer means dismissed; it differs from confirming a blank decision.
    state->decisionLedger().resumeDecisionReview(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    EXPECT_TRUE(state->liveAnswer().answer().value().text.endsWith(u"\n\n_Not filed — you dismissed the capture._"_s));
    ASSERT_TRUE(fileStep());
    // Dismissing is the user's choice, so the step is skipped and not failed.
    EXPECT_EQ(fileStep()->status, WorkflowStep::Status::skipped);
    EXPECT_EQ(fileStep()->detail, u"Dismissed"_s);
    EXPECT_TRUE(state->decisionLedger().locallyCapturedDecisions().value().isEmpty());
    EXPECT_EQ(requestsTo("POST", "/api/decisions"), 0);
}

TEST_F(Decisions, aNewRequestWhileTheSheetIsOpenLeavesTheFirstWithNothingToFile)
{
    saySomething();
    server.on("POST", chatPath, modelReply(uR"({"decision":{"title":"Ship Friday"}})"_s));
    logUntilReview();
    // Held so the test can see the first run finish once the second request takes its place.
    const AnyTaskHandle first = *state->liveAnswer().run();
    state->decisionLedger().runLogDecision(u"Log the pricing decision"_s);
    ASSERT_TRUE(waitUntil([&] { return first.isFinished(); }));
    EXPECT_EQ(state->liveAnswer().answer().value().prompt, u"Log the pricing decision"_s);
    // ended() would not do here, because the second run is suspended on its own sheet. Two model
    // requests and no streaming mean that its reply has been read.
    ASSERT_TRUE(
        waitUntil([&] { return requestsTo("POST", chatPath) == 2 && !state->liveAnswer().streaming().value(); }));
    state->decisionLedger().resumeDecisionReview(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    EXPECT_EQ(requestsTo("POST", "/api/decisions"), 0);
    EXPECT_TRUE(state->decisionLedger().locallyCapturedDecisions().value().isEmpty());
}

// The capture reads each line under the label of who spoke, the labels every other prompt of the
// call names, never the capture track's own name.
TEST_F(Decisions, theCaptureSendsTheTranscriptLabelledByWhoSpoke)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // One line for each label: the microphone becomes "You", a system line with a name becomes
    // "Other speaker" plus that name, and a system line without one becomes "Unidentified
    // speaker".
    seam::setTranscript(*state,
        { TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"I will own the rollout."_s, at),
            TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"Then we ship Friday, agreed."_s,
                at.addSecs(5), u"Dana"_s, TranscriptionEngine::deepgram),
            TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"Fine by me."_s, at.addSecs(9),
                std::nullopt, TranscriptionEngine::local) });
    // A null decision is a reply the capture can read, so the model is asked once; a prose reply
    // would lead to a second request.
    server.on("POST", chatPath, modelReply(uR"({"decision":null})"_s));
    logUntilReview();
    ASSERT_EQ(requestsTo("POST", chatPath), 1);
    QString sent;
    for (const RecordedRequest &request : server.requests())
        if (request.path == chatPath)
            sent = QString::fromUtf8(request.body);
    // The fragments begin with the bracket that closes the field before the label, so the label
    // has to follow it directly.
    for (const QString &said : { u"][You] I will own the rollout."_s, u"][Other speaker] Dana: Then we ship Friday"_s,
             u"][Unidentified speaker] Fine by me."_s })
        EXPECT_TRUE(sent.contains(said)) << said.toStdString();
    EXPECT_FALSE(sent.contains(u"[mic]"_s) || sent.contains(u"[system]"_s)) << sent.toStdString();
    state->decisionLedger().resumeDecisionReview(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
}

// A reply the capture could not read is a failure on the strip, never the answer's text, and the
// sheet it opens says why it is blank; writing the decision there answers the failure.
TEST_F(Decisions, aReplyInProseIsAFailureOnTheStripAndTheBlankSheetSaysWhy)
{
    saySomething();
    // The route stays scripted, so the stricter second request gets the same prose and fails as
    // well.
    server.on("POST", chatPath, modelReply(u"No decision was made in this part of the call."_s));
    logUntilReview();
    EXPECT_EQ(requestsTo("POST", chatPath), 2) << "asked once more, strictly";
    // A copy, kept so that the failure after the dismissal can be compared with this one.
    const std::optional<AssistantFailure> failure = state->assistant().assistantFailure.value();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->message.startsWith(u"The model answered in prose instead of a decision record, twice"_s))
        << failure->message.toStdString();
    EXPECT_TRUE(failure->canRetry);
    EXPECT_EQ(failure->retryRoute, AssistantFailure::RetryRoute::logDecision());
    EXPECT_EQ(state->liveAnswer().answer().value().text, QString()) << "the failure is not shown as an answer";
    EXPECT_EQ(state->decisionLedger().pendingDecisionReview().value(), CapturedDecision::blank());
    EXPECT_EQ(state->decisionLedger().decisionReviewOrigin().value(), DecisionDraftOrigin::unreadableReply);

    state->decisionLedger().resumeDecisionReview(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    // The answer was empty, so the note stands alone, without the blank line that separates it
    // from a text elsewhere.
    EXPECT_EQ(state->liveAnswer().answer().value().text, u"_Not filed — you dismissed the capture._"_s);
    EXPECT_EQ(state->assistant().assistantFailure.value(), failure) << "dismissing leaves the failure and its retry";

    // Asks again with the same prose route, which brings back the failure and a blank sheet; this
    // time a decision is written on it.
    logUntilReview();
    CapturedDecision written = CapturedDecision::blank();
    written.title = u"Ship Friday"_s;
    state->decisionLedger().resumeDecisionReview(written);
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    EXPECT_TRUE(state->liveAnswer().answer().value().text.startsWith(written.markdown()));
    EXPECT_FALSE(state->assistant().assistantFailure.value());
}

TEST_F(Decisions, aModelFailureShowsOnTheStripWithTheDecisionRetryRoute)
{
    saySomething();
    server.on("POST", chatPath, Response::json(R"({"error":"overloaded"})", 500));
    // Started directly and not through logUntilReview, because a failed model call opens no sheet
    // and that wait would run out.
    state->decisionLedger().runLogDecision(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    ASSERT_TRUE(state->assistant().assistantFailure.value());
    EXPECT_EQ(state->assistant().assistantFailure.value()->retryRoute, AssistantFailure::RetryRoute::logDecision());
    EXPECT_TRUE(state->assistant().assistantFailure.value()->canRetry);
    EXPECT_FALSE(state->decisionLedger().pendingDecisionReview().value());
    ASSERT_TRUE(state->decisionLedger().lastLogDecisionRun());
    // The stored run keeps the prompt as it was passed, here none, and not the default text shown
    // with the answer.
    EXPECT_FALSE(state->decisionLedger().lastLogDecisionRun()->originatingPrompt);
    EXPECT_EQ(state->decisionLedger().lastLogDecisionRun()->callID, state->contextState().currentSessionID);
}

TEST_F(Decisions, anAccountChangeBeforeTheRequestStartsOffersTheDecisionRetryAndAsksNothing)
{
    saySomething();
    state->decisionLedger().runLogDecision(std::nullopt);
    // The account changes before the test waits for anything, so the run started for u-1 finds u-2
    // signed in before it has asked the model.
    signIn(account(u"u-2"_s));
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    ASSERT_TRUE(state->assistant().assistantFailure.value());
    EXPECT_EQ(state->assistant().assistantFailure.value()->message,
        u"Couldn't log the decision — your account signed in or out while it started."_s);
    EXPECT_FALSE(state->assistant().assistantFailure.value()->canRetry) << "the request belongs to the other account";
    EXPECT_EQ(state->assistant().assistantFailure.value()->retryRoute, AssistantFailure::RetryRoute::logDecision());
    EXPECT_EQ(requestsTo("POST", chatPath), 0);
}

TEST_F(Decisions, signingOutWhileTheSheetIsOpenFilesNothingAndKeepsNothing)
{
    saySomething();
    server.on("POST", chatPath, modelReply(uR"({"decision":null})"_s));
    logUntilReview();
    // The expected word count is the characters read divided by six, rounded down: 65 characters
    // give about 10 words. The length is taken here, while the account whose call it is remains
    // signed in.
    const int read = int(state->conversation().promptTranscript(12000).size());
    EXPECT_TRUE(state->liveAnswer().answer().value().text.startsWith(
        u"I read the call so far (about %1 words) and found no committed decision"_s.arg(read / 6)));
    CapturedDecision written = *state->decisionLedger().pendingDecisionReview().value();
    written.title = u"Ship Friday"_s;
    // The sign-out comes between opening the sheet and answering it, so the confirmed decision
    // belongs to an account that has left. It is neither filed nor kept as a local capture.
    signOut();
    state->decisionLedger().resumeDecisionReview(written);
    ASSERT_TRUE(waitUntil([&] { return state->liveAnswer().run()->isFinished(); }));
    EXPECT_TRUE(state->decisionLedger().locallyCapturedDecisions().value().isEmpty())
        << "not into another account's captures";
    EXPECT_EQ(requestsTo("POST", "/api/decisions"), 0);
}

} // namespace

} // namespace VELMORA_UNITY_ID
