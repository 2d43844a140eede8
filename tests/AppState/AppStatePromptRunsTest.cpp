/*
 * Runs quick prompts against the store and checks where each one ends: a refusal, an injected
 * route, or an ordinary answer. The injected lambdas write into one shared record, and outcome()
 * reads that record first and the store's kept run second, so a loop over prompts needs reset()
 * before each run or it would see the previous result. Rebuilding the store drops the injected
 * routes; a test then installs them again or lets the store's own operations run. Later tests
 * cover the Socratic count, saved custom prompts, an answer streamed from a loopback server, and
 * retries of failed requests.
 */
#include "AI/StructuredButtonService.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Config/Config.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Integrations/FunnelTracker.h"
#include "LoopbackAnswerFixture.h"
#include "Models/PromptSkill.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "support/LoopbackHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Compared with the failure's message for exact equality, so a change of wording in the store has
// to be repeated here.
const QString nothingRecorded = u"Nothing has been recorded yet, so there is nothing to analyze."_s;
const QString nothingToCoach = u"You have not spoken in this recording yet, so there is nothing to coach."_s;

// A missing id adds a non-fatal failure and yields a default prompt, because a function that
// returns a value can't use the ASSERT macros. The test runs on, so look at this failure first
// when later ones follow it.
QuickPrompt builtIn(const QString &id)
{
    for (const QuickPrompt &prompt : QuickPrompts::all())
        if (prompt.id == id)
            return prompt;
    ADD_FAILURE() << "no built-in prompt " << id.toStdString();
    return {};
}

// Gives the line a new id and the present time, so two lines with the same text are still separate
// entries.
TranscriptEntry line(TranscriptSource source, const QString &text)
{
    return TranscriptEntry(QUuid::createUuid(), source, text, QDateTime::currentDateTimeUtc());
}

// Which route a prompt took, with what it was given.
struct Routed
{
    QString route;
    QString text;
    // Filled from the kept run of an ordinary answer. The three injected routes leave it empty, so
    // a missing skill says something only when the route is "answer".
    std::optional<QString> skill;
    std::optional<QString> promptID;
    // Set by the fact-check route alone; it stays empty on the others.
    std::optional<bool> searchWeb;
    std::optional<StructuredButtonService::Kind> kind;
};

// The constructor puts the recording routes on the store that the base fixture has made. They
// belong to that store object: after rebuildStore() a test must call giveRoutes() again if it
// still wants them.
class PromptRuns : public StoreFixture
{
protected:
    PromptRuns() { giveRoutes(); }

    // The lambdas only note what they were given and start nothing, so a routed prompt leaves no
    // answer behind. A prompt passed as nullopt is noted as an empty text, and the two can't be
    // told apart afterwards.
    void giveRoutes()
    {
        seam::promptRoutes(*state).factCheck = [this](const std::optional<QString> &prompt, bool searchWeb) {
            routed = Routed { u"factcheck"_s, prompt.value_or(QString()), {}, {}, searchWeb, {} };
        };
        seam::promptRoutes(*state).logDecision = [this](const std::optional<QString> &prompt) {
            routed = Routed { u"logdecision"_s, prompt.value_or(QString()), {}, {}, {}, {} };
        };
        seam::promptRoutes(*state).structuredButton
            = [this](const QString &id, StructuredButtonService::Kind kind, const std::optional<QString> &prompt) {
                  routed = Routed { u"structured"_s, prompt.value_or(QString()), {}, id, {}, kind };
              };
    }
    // What the last prompt did: a route, an ordinary answer (kept for retry first), or nothing.
    std::optional<Routed> outcome() const
    {
        // The route wins if a prompt both took one and left a kept run, so the two are not
        // reported as a plain answer.
        if (routed)
            return routed;
        if (const auto &run = state->assistant().lastAssistantRun)
            return Routed { u"answer"_s, run->prompt, run->skillID, run->promptID, {}, {} };
        return std::nullopt;
    }
    // Clears the three places where a result can linger: the recorded route, the kept run and the
    // failure. Without this, a prompt that did nothing would be taken for the one before it.
    void reset()
    {
        routed.reset();
        seam::setLastAssistantRun(*state, std::nullopt);
        seam::setAssistantFailure(*state, std::optional<AssistantFailure>());
    }

    std::optional<Routed> routed;
};

TEST_F(PromptRuns, aPromptWithNothingToWorkOnIsRefusedWithItsReasonButStillOpensTheChat)
{
    // Same text as the built-in summary, with only the id and the custom flag changed. The
    // differing results of the first two cases therefore come from the prompt being the user's
    // own.
    QuickPrompt custom = builtIn(u"summary"_s);
    custom.id = u"custom-1"_s;
    custom.isCustom = true;
    struct Case
    {
        const char *name;
        QList<TranscriptEntry> transcript;
        QString goal;
        QuickPrompt prompt;
        // Empty means that the prompt is expected to run.
        std::optional<QString> refusal;
    };
    // A goal is enough to work on even without a transcript, as the third case shows. Coaching
    // needs a line from the microphone: one system line is refused, and adding one mic line lets
    // the same prompt through.
    const Case cases[] = {
        { "an empty call", {}, {}, builtIn(u"summary"_s), nothingRecorded },
        { "the user's own prompt on an empty call", {}, {}, custom, std::nullopt },
        { "an empty call with a goal", {}, u"Agree the budget"_s, builtIn(u"summary"_s), std::nullopt },
        { "coaching with only the others' lines", { line(TranscriptSource::system, u"Hello"_s) }, {},
            builtIn(u"coachme"_s), nothingToCoach },
        { "coaching once the user spoke",
            { line(TranscriptSource::system, u"Hello"_s), line(TranscriptSource::mic, u"Hi"_s) }, {},
            builtIn(u"coachme"_s), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        seam::setTranscript(*state, c.transcript);
        state->liveWatches().setCallGoal(c.goal);
        // The flag, the screen and the tab all start at values other than those expected later.
        // The checks can then pass only if runPrompt() moved them, which for the screen and tab
        // includes the refused cases.
        state->recording().setUsedAI(false);
        seam::setAppScreen(*state, AppScreen::apps);
        seam::setCopilotTab(*state, CopilotTab::headsUps);

        state->promptRuns().runPrompt(c.prompt);
        EXPECT_EQ(state->navigation().appScreen().value(), AppScreen::live);
        EXPECT_EQ(state->navigation().copilotTab().value(), CopilotTab::chat);
        if (c.refusal) {
            ASSERT_TRUE(state->assistant().assistantFailure.value());
            EXPECT_EQ(state->assistant().assistantFailure.value()->message, *c.refusal);
            // A refusal left no request behind that could be repeated, so it must not offer a
            // retry.
            EXPECT_FALSE(state->assistant().assistantFailure.value()->canRetry);
            EXPECT_FALSE(outcome()) << "no answer begins";
            EXPECT_FALSE(state->recording().usedAI());
        } else {
            ASSERT_TRUE(outcome());
            // The structured route and the ordinary answer both carry the prompt's id, so this
            // holds whichever of them the prompt took.
            EXPECT_EQ(outcome()->promptID, c.prompt.id);
            EXPECT_TRUE(state->recording().usedAI());
        }
        // Ends the answer this case may have begun before the next case sets up its own transcript
        // and flags.
        state->conversation().stopAnswer();
    }
}

TEST_F(PromptRuns, anAdaptedOrStyledPromptIsAnsweredAsAnOrdinaryAnswerAndNeverTakesAStructuredRoute)
{
    seam::setTranscript(*state, { line(TranscriptSource::mic, u"Let's ship on Friday."_s) });
    // instruction() yields an optional, and dereferencing it relies on the concise style having an
    // instruction. The text is later looked for at the very end of the prompts.
    const QString concise = *AnswerStyle(AnswerStyle::concise).instruction();
    const QString risksGuidance = PromptSkills::byID().value(u"risks"_s).guidance;
    // Makes sure the later comparison of the skill is made against real guidance and not an empty
    // string.
    ASSERT_FALSE(risksGuidance.isEmpty());
    using Mode = RecordingContextSelection::Mode;
    struct Case
    {
        const char *name;
        QString id;
        Mode mode;
        AnswerStyle style;
        QString route;
        std::function<void(const Routed &)> check;
    };
    // In a meeting with the standard style, tasks, summary and the decision log keep their own
    // routes. A changed style or a lecture rewrites the prompt, and tasks or the decision log then
    // go out as ordinary answers without a skill. The fact check is the exception: it keeps its
    // route and gets the style's instruction appended.
    const Case cases[] = {
        { "the fact check, whatever the style", u"factcheck"_s, Mode::meeting, AnswerStyle::concise, u"factcheck"_s,
            [&](const Routed &r) {
                // An empty optional is not equal to false, so this also shows that the fact-check
                // route did supply the flag.
                EXPECT_EQ(r.searchWeb, false);
                EXPECT_TRUE(r.text.endsWith(concise));
            } },
        { "tasks in a meeting", u"tasks"_s, Mode::meeting, AnswerStyle::standard, u"structured"_s,
            [](const Routed &r) {
                EXPECT_EQ(r.promptID, u"tasks"_s);
                EXPECT_EQ(r.kind, StructuredButtonService::Kind::tasks);
            } },
        { "a summary in a meeting", u"summary"_s, Mode::meeting, AnswerStyle::standard, u"structured"_s,
            [](const Routed &r) { EXPECT_EQ(r.kind, StructuredButtonService::Kind::summary); } },
        { "tasks rewritten for a lecture", u"tasks"_s, Mode::lecture, AnswerStyle::standard, u"answer"_s,
            [](const Routed &r) {
                // The lecture replaces the wording of the tasks prompt from its first words on, so
                // guidance written for the built-in text is no longer attached.
                EXPECT_TRUE(r.text.startsWith(u"Create an implementation checklist from this lecture"_s));
                EXPECT_FALSE(r.skill);
            } },
        { "the decision log in a meeting", u"logdecision"_s, Mode::meeting, AnswerStyle::standard, u"logdecision"_s,
            [](const Routed &) {} },
        { "the decision log with a style", u"logdecision"_s, Mode::meeting, AnswerStyle::concise, u"answer"_s,
            [&](const Routed &r) {
                EXPECT_TRUE(r.text.endsWith(concise));
                EXPECT_FALSE(r.skill);
                EXPECT_EQ(r.promptID, u"logdecision"_s);
            } },
        { "an ordinary prompt gets its skill", u"risks"_s, Mode::meeting, AnswerStyle::standard, u"answer"_s,
            [&](const Routed &r) {
                EXPECT_EQ(r.skill, risksGuidance);
                EXPECT_EQ(r.text, builtIn(u"risks"_s).prompt);
            } },
        { "a styled ordinary prompt loses it", u"risks"_s, Mode::meeting, AnswerStyle::formal, u"answer"_s,
            [](const Routed &r) { EXPECT_FALSE(r.skill); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // runPrompt() takes the mode and the style from the store, not as arguments, so both must
        // be in place before the call.
        seam::setRecordingContextSelection(*state, RecordingContextSelection(c.mode));
        seam::setAnswerStyle(*state, c.style);
        state->promptRuns().runPrompt(builtIn(c.id));
        const std::optional<Routed> r = outcome();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->route, c.route);
        c.check(*r);
        state->conversation().stopAnswer();
    }
}

TEST_F(PromptRuns, eachQuickPromptReportsItsRunThroughTheSinkAndOnlyTheFirstReachesTheFunnelAsAMilestone)
{
    LoopbackHttpServer funnel;
    funnel.on("POST", "/api/funnel", Response(204));
    // The sink holds its own reference to the list, so an event that arrives late still has
    // somewhere to go whichever side is released first.
    auto events = std::make_shared<QList<AnalyticsEvent>>();
    AppStateDependencies dependencies;
    dependencies.analytics = [events](const AnalyticsEvent &event) { events->append(event); };
    // Points the funnel at the loopback server and gives it a keychain held in memory, so the test
    // touches neither a remote service nor the user's keychain.
    dependencies.funnelRoute = std::make_shared<const FunnelTracker::Route>(FunnelTracker::Route {
        .baseURL = funnel.url().toString(), .keychain = std::make_shared<InMemoryKeychainStore>() });
    rebuildStore(std::move(dependencies));
    giveRoutes();
    seam::setTranscript(*state, { line(TranscriptSource::mic, u"Let's ship on Friday."_s) });
    seam::setAnswerStyle(*state, AnswerStyle::concise);
    QuickPrompt own = builtIn(u"summary"_s);
    // The id carries a unique part that must not reach analytics: the event for this prompt
    // reports just "custom".
    own.id = u"custom-6F1C2C1E-0B8B-4C57-9E0A-3B1E0F6D2A11"_s;
    own.isCustom = true;

    for (const QuickPrompt &prompt : { builtIn(u"tasks"_s), own }) {
        reset();
        state->promptRuns().runPrompt(prompt);
        state->conversation().stopAnswer();
    }

    ASSERT_EQ(events->size(), 2) << "one run, one event";
    EXPECT_EQ(events->at(0), AnalyticsEvent::promptRun(u"tasks"_s, AnswerStyle::concise));
    EXPECT_EQ(
        events->at(0).wireProperties(), (QJsonObject { { u"prompt"_s, u"tasks"_s }, { u"style"_s, u"concise"_s } }));
    EXPECT_EQ(events->at(1).wireProperties().value(u"prompt"_s), u"custom"_s);
    // The sink sends each run to the funnel too; the milestone goes once. Sends are not ordered.
    ASSERT_TRUE(funnel.waitForRequests(3));
    QStringList stages;
    for (const RecordedRequest &request : funnel.requests())
        stages.append(QJsonDocument::fromJson(request.body).object().value(u"stage"_s).toString());
    // Arrival order isn't fixed, so the stages are sorted before the comparison; "first_ai_action"
    // then comes ahead of the two "prompt_run" entries.
    stages.sort();
    EXPECT_EQ(stages, (QStringList { u"first_ai_action"_s, u"prompt_run"_s, u"prompt_run"_s }))
        << "the second prompt's milestone was already sent";
    EXPECT_EQ(UserDefaults::standard().boolean(u"funnel.fired.first_ai_action"_s), true);
    // Locals are destroyed before the fixture's members, so the store is released here while the
    // funnel server it sends to still exists.
    state.reset();
}

TEST_F(PromptRuns, withoutAnInjectedRouteEachPromptRunsTheStoresOwnOperation)
{
    // The new store has none of the routes given in the fixture's constructor, and they are not
    // installed again here.
    rebuildStore(AppStateDependencies {});
    seam::setTranscript(*state, { line(TranscriptSource::mic, u"Budget is 40k."_s) });
    struct Case
    {
        QString id;
        // Looks for the trace that the store's own operation leaves: a shown sheet, a kept
        // decision request, or an answer or failure for tasks.
        std::function<bool()> started;
    };
    const QList<Case> cases {
        { u"factcheck"_s, [this] { return state->factCheck().sheetShown().value(); } },
        { u"logdecision"_s, [this] { return state->decisionLedger().lastLogDecisionRun().has_value(); } },
        { u"tasks"_s,
            [this] {
                // No gateway was given, so the operation may already have failed by now. Either
                // result proves that it was started.
                return state->liveAnswer().answer().value().promptID == u"tasks"_s
                    || state->assistant().assistantFailure.value();
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        reset();
        state->promptRuns().runPrompt(builtIn(c.id));
        EXPECT_TRUE(c.started());
        // A failure is acceptable here, except the one reporting that the prompt has no operation
        // behind it.
        if (const std::optional<AssistantFailure> failure = state->assistant().assistantFailure.value())
            EXPECT_NE(failure->message, u"This prompt isn't available in this build yet."_s);
        state->conversation().stopAnswer();
    }
}

TEST_F(PromptRuns, withoutAnInjectedGatewayAnAnswerFailsAtOnceInsteadOfReachingTheNetwork)
{
    seam::setTranscript(*state, { line(TranscriptSource::mic, u"Budget is 40k."_s) });
    state->promptRuns().runPrompt(builtIn(u"risks"_s));
    ASSERT_TRUE(waitUntil([&] { return !state->liveAnswer().streaming().value(); }));
    ASSERT_TRUE(state->assistant().assistantFailure.value());
    // Unlike a refusal for lack of material, this failure follows a request that was really made,
    // so it can be repeated.
    EXPECT_TRUE(state->assistant().assistantFailure.value()->canRetry);
    EXPECT_EQ(state->liveAnswer().answer().value().status, AIExchangeStatus::failed);
}

// The count left is the limit less the exchanges made, and not below zero: recording has a limit
// of 1, so one exchange leaves 0; idle has 3, so one leaves 2 and five leave 0 rather than -2.
// Breaking out stops the withholding but does not use up the count, which is why that row still
// has 3 left.
TEST_F(PromptRuns, socraticModeAsksBackOnceWhileRecordingAndThreeTimesOtherwise)
{
    seam::setSocraticModeEnabled(*state, true);
    struct Case
    {
        appstate::RecordingStatus::Kind status;
        int exchanges;
        bool brokenOut;
        bool withholds;
        int remaining;
    };
    const Case cases[] = {
        { appstate::RecordingStatus::recording, 0, false, true, 1 },
        { appstate::RecordingStatus::recording, 1, false, false, 0 },
        { appstate::RecordingStatus::idle, 1, false, true, 2 },
        { appstate::RecordingStatus::paused, 3, false, false, 0 },
        { appstate::RecordingStatus::idle, 0, true, false, 3 },
        { appstate::RecordingStatus::idle, 5, false, false, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.exchanges << " " << c.brokenOut);
        seam::setStatus(*state, appstate::RecordingStatus(c.status));
        seam::setSocraticExchanges(*state, c.exchanges);
        seam::setSocraticBrokenOut(*state, c.brokenOut);
        EXPECT_EQ(state->promptRuns().socraticWillWithhold(), c.withholds);
        EXPECT_EQ(state->promptRuns().socraticRemainingExchanges(), c.remaining);
    }
    // Both values are moved away from their defaults first, so that the reset done by switching
    // the mode off and on can be seen.
    seam::setSocraticExchanges(*state, 2);
    seam::setSocraticBrokenOut(*state, true);
    seam::setSocraticModeEnabled(*state, false);
    seam::setSocraticModeEnabled(*state, true);
    EXPECT_EQ(state->assistant().socraticExchanges.value(), 0) << "toggling the mode starts the count again";
    EXPECT_FALSE(state->assistant().socraticBrokenOut.value());
}

TEST_F(PromptRuns, theUsersOwnPromptsAreSavedWhenTheListChanges)
{
    QuickPrompt mine = builtIn(u"summary"_s);
    mine.id = u"custom-7"_s;
    mine.isCustom = true;
    seam::setCustomPrompts(*state, QList<QuickPrompt> { mine });
    EXPECT_EQ(Config::customPrompts(UserDefaults::standard()), QList<QuickPrompt> { mine });
    // Removing the last prompt has to be written too, or the stored list would still hold the
    // deleted one.
    seam::setCustomPrompts(*state, QList<QuickPrompt>());
    EXPECT_TRUE(Config::customPrompts(UserDefaults::standard()).isEmpty());
}

// No routes are installed in this fixture, so a prompt goes all the way to a request, which the
// loopback server answers.
class PromptRunsOverTheBackend : public LoopbackAnswerFixture
{
};

TEST_F(PromptRunsOverTheBackend, aQuickPromptStreamsItsAnswerAndKeepsItsRequestForRetry)
{
    seam::setTranscript(*state, { line(TranscriptSource::mic, u"We might slip the launch."_s) });
    server.on("POST", chatPath, chatStream({ "Main risk: ", "the launch date." }));
    const QuickPrompt risks = builtIn(u"risks"_s);
    state->promptRuns().runPrompt(risks);
    // The request is kept as soon as the prompt runs, before the stream has been waited for, so a
    // stream that breaks off can still be retried.
    ASSERT_TRUE(state->assistant().lastAssistantRun);
    EXPECT_EQ(state->assistant().lastAssistantRun->promptID, u"risks"_s);
    ASSERT_TRUE(waitUntil([&] { return !state->liveAnswer().streaming().value(); }));
    EXPECT_EQ(state->liveAnswer().answer().value().text, u"Main risk: the launch date."_s);
    EXPECT_EQ(state->liveAnswer().answer().value().status, AIExchangeStatus::succeeded);
    EXPECT_EQ(state->liveAnswer().answer().value().promptID, u"risks"_s);
    ASSERT_EQ(server.requests().size(), 1);
    // The raw body is searched without decoding its JSON, so the prefix must appear in it
    // unescaped. Forty characters are enough to tie the request to this prompt.
    EXPECT_TRUE(server.requests().constFirst().body.contains(risks.prompt.left(40).toUtf8()));
}

} // namespace

TEST_F(PromptRuns, theFactCheckAndDecisionRetriesRunTheirOwnRequestOnlyWhileItIsStillTheCallsAndAccounts)
{
    rebuildStore(AppStateDependencies {});
    seam::setTranscript(*state, { line(TranscriptSource::mic, u"Budget is 40k."_s) });
    // Plants a retryable failure with the given route. Its message, "failed", is what later tells
    // this planted failure from a new one.
    const auto failWith = [this](AssistantFailure::RetryRoute route) {
        seam::setAssistantFailure(
            *state, std::optional<AssistantFailure>(AssistantFailure { u"failed"_s, true, route }));
    };

    failWith(AssistantFailure::RetryRoute::factCheck(true));
    EXPECT_TRUE(state->answerRun().retryFailure());
    EXPECT_TRUE(state->factCheck().sheetShown().value());
    state->conversation().stopAnswer();

    // No decision request of this call to repeat: nothing runs and the strip stays.
    failWith(AssistantFailure::RetryRoute::logDecision());
    seam::setLastLogDecisionRun(*state, std::nullopt);
    EXPECT_FALSE(state->answerRun().retryFailure());
    EXPECT_TRUE(state->assistant().assistantFailure.value());
    const std::optional<appstate::AccountOperationContext> account
        = state->accountScope().captureOperationContext(false);
    ASSERT_TRUE(account);
    // A random session id stands for a request made in another call, which must not be repeated in
    // this one even though the account matches.
    seam::setLastLogDecisionRun(
        *state, appstate::LogDecisionRunInputs { u"what did we decide?"_s, QUuid::createUuid(), *account });
    EXPECT_FALSE(state->answerRun().retryFailure()) << "a request of another call";
    // The same request with the current session's id. The id is the one thing that changed, so it
    // is what now lets the retry run.
    seam::setLastLogDecisionRun(*state,
        appstate::LogDecisionRunInputs { u"what did we decide?"_s, state->contextState().currentSessionID, *account });
    EXPECT_TRUE(state->answerRun().retryFailure());
    // The repeated request may fail by itself, so a new failure is accepted; the planted one must
    // be gone.
    EXPECT_FALSE(state->assistant().assistantFailure.value()
        && state->assistant().assistantFailure.value()->message == u"failed"_s);
    // The repeated request is kept in its turn, with its prompt unchanged, so it could be retried
    // once more.
    ASSERT_TRUE(state->decisionLedger().lastLogDecisionRun());
    EXPECT_EQ(state->decisionLedger().lastLogDecisionRun()->originatingPrompt, u"what did we decide?"_s);
    state->conversation().stopAnswer();
}

} // namespace VELMORA_UNITY_ID
