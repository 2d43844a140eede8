/*
 * Tests the assistant facade as a delayed mirror of the store. Commands on the facade reach the
 * store, while store changes show up in the facade's properties and signals after turn() has let
 * the pending refresh run. The tests therefore write state, often through seed(), run a turn and
 * then compare values and count signals; a spy attached before or after a turn decides which
 * announcements it sees. Work that finishes asynchronously, such as the Word export and the
 * decision review, is awaited with waitUntil instead.
 */
#include "Presentation/AssistantFacade.h"
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "Config/Config.h"
#include "FacadeTestFixture.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using AnswerStatus = AssistantFacade::AnswerStatus;

// Store states that no store operation reaches yet; the one place that writes store fields.
struct Seed
{
    // An empty optional leaves the store's value as it is, so successive seeds in a test build on
    // each other. A value that is present is written even when it is false or an empty string.
    std::optional<QString> answer;
    std::optional<QString> prompt;
    std::optional<QString> preview;
    std::optional<QUuid> answerID;
    std::optional<AIExchangeStatus> status;
    std::optional<QString> stage;
    std::optional<QDateTime> completedAt;
    // Written after the answer's fields, as an answer's end is: the store's trace reads them.
    std::optional<bool> streaming;
    std::optional<QList<AIExchange>> history;
    std::optional<QList<QuickPrompt>> followUps;
    std::optional<QList<QuickPrompt>> customPrompts;
    std::optional<QString> composerDraft;
    std::optional<int> focusToken;
    std::optional<bool> socratic;
    std::optional<bool> socraticBrokenOut;
    std::optional<QList<Suggestion>> suggestions;
    std::optional<QSet<QUuid>> unseen;
    std::optional<bool> snoozed;
    std::optional<QString> blindSpotFailure;
};

// Writes the given values straight into the store without running a turn. Several calls before the
// next turn() therefore reach the facade as one change.
void seed(AppState &store, const Seed &values)
{
    if (values.answer)
        appstate::StoreTestSeam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, *values.answer);
    if (values.prompt)
        appstate::StoreTestSeam::setLiveAnswer(store, &appstate::LiveAnswerValue::prompt, *values.prompt);
    if (values.preview)
        appstate::StoreTestSeam::setLiveAnswer(
            store, &appstate::LiveAnswerValue::submittedPromptPreview, *values.preview);
    if (values.answerID)
        appstate::StoreTestSeam::setLiveAnswer(store, &appstate::LiveAnswerValue::id, *values.answerID);
    if (values.status)
        appstate::StoreTestSeam::setLiveAnswer(store, &appstate::LiveAnswerValue::status, *values.status);
    if (values.stage)
        appstate::StoreTestSeam::setAnswerStage(store, *values.stage);
    if (values.completedAt)
        appstate::StoreTestSeam::setLiveAnswer(store, &appstate::LiveAnswerValue::completedAt, *values.completedAt);
    // Must stay below the writes of the answer's fields: when streaming is switched off, the text,
    // status and completion time of the ended answer have to be in place already.
    if (values.streaming)
        appstate::StoreTestSeam::setAnswerStreaming(store, *values.streaming);
    if (values.history)
        appstate::StoreTestSeam::set(store.aiHistory, *values.history);
    if (values.followUps)
        appstate::StoreTestSeam::set(store.followUpPrompts, *values.followUps);
    if (values.customPrompts)
        appstate::StoreTestSeam::set(store.customPrompts, *values.customPrompts);
    if (values.composerDraft)
        appstate::StoreTestSeam::set(store.composerDraft, *values.composerDraft);
    if (values.focusToken)
        appstate::StoreTestSeam::set(store.composerFocusToken, *values.focusToken);
    if (values.socratic)
        appstate::StoreTestSeam::set(store.socraticModeEnabled, *values.socratic);
    if (values.socraticBrokenOut)
        appstate::StoreTestSeam::set(store.socraticBrokenOut, *values.socraticBrokenOut);
    if (values.suggestions)
        appstate::StoreTestSeam::set(store.suggestions, *values.suggestions);
    // Replaces the whole ledger, so ids that were unseen before and are not in the given set are
    // dropped.
    if (values.unseen)
        appstate::StoreTestSeam::set(store.signalLedger, SignalSeenLedger { *values.unseen });
    if (values.snoozed)
        appstate::StoreTestSeam::set(store.suggestionsSnoozedThisCall, *values.snoozed);
    if (values.blindSpotFailure)
        appstate::StoreTestSeam::set(store.blindSpotFailureMessage, *values.blindSpotFailure);
}

// The title doubles as the prompt text, which is enough for tests that just need a recognisable
// prompt.
QuickPrompt prompt(const QString &id, const QString &title)
{
    QuickPrompt quick;
    quick.id = id;
    quick.title = title;
    quick.prompt = title;
    return quick;
}

// The id is left to the type's default. Tests use it to tell cards apart, for instance to mark one
// of two cards as unseen.
Suggestion card(const QString &title)
{
    Suggestion suggestion;
    suggestion.title = title;
    return suggestion;
}

using AssistantFacadeTest = test::FacadeTest<AssistantFacade>;

TEST_F(AssistantFacadeTest, severalChangesOfOneOperationAreAnnouncedOnceAfterItAndTogether)
{
    AIExchange earlier;
    earlier.id = QUuid::createUuid();
    earlier.answer = u"Earlier answer"_s;
    seed(store,
        { .answer = u"The launch moves to May."_s,
            .prompt = u"When is the launch?"_s,
            .answerID = QUuid::createUuid(),
            .status = AIExchangeStatus::succeeded,
            .history = QList<AIExchange> { earlier },
            .followUps = QList<QuickPrompt> { prompt(u"why"_s, u"Why May?"_s) } });
    // Brings the seeded state into the facade before the spies are attached, so their counts start
    // from the clearing alone.
    turn();
    ASSERT_EQ(facade.answer(), u"The launch moves to May."_s);

    QSignalSpy answer(&facade, &AssistantFacade::answerChanged);
    QSignalSpy status(&facade, &AssistantFacade::answerStatusChanged);
    QSignalSpy history(&facade, &AssistantFacade::historyChanged);
    QSignalSpy followUps(&facade, &AssistantFacade::followUpPromptsChanged);
    QSignalSpy finished(&facade, &AssistantFacade::answerFinished);
    bool restClearedWithAnswer = false;
    // Reads the other properties from inside a signal handler. If the facade updated and announced
    // them one by one, some would still hold old values here and the flag would stay false.
    QObject::connect(&facade, &AssistantFacade::answerChanged, [&] {
        restClearedWithAnswer = facade.history().isEmpty() && facade.followUpPrompts().isEmpty()
            && facade.answerStatus() == AnswerStatus::none && facade.answerID().isNull();
    });

    // The store is cleared at once, but the facade keeps showing the old answer until the turn
    // below.
    store.clearAll(false);
    EXPECT_EQ(answer.count(), 0) << "no view code runs inside the store's operation";
    EXPECT_EQ(facade.answer(), u"The launch moves to May."_s);

    turn();
    EXPECT_EQ(answer.count(), 1);
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(history.count(), 1);
    EXPECT_EQ(followUps.count(), 1);
    EXPECT_TRUE(restClearedWithAnswer) << "every property holds its new value when the first one announces";
    EXPECT_TRUE(facade.answerPrompt().isEmpty());
    EXPECT_EQ(finished.count(), 0) << "a cleared answer did not finish";

    // A further turn without a store change must stay silent; otherwise views would redraw for
    // nothing.
    turn();
    EXPECT_EQ(answer.count(), 1) << "nothing changed, nothing announced";
}

TEST_F(AssistantFacadeTest, showsTheStoresAssistantFields)
{
    // Two cards with one of them unseen make the unseen count of 1 differ from the number of
    // cards.
    const QList<Suggestion> cards { card(u"Budget owner unknown"_s), card(u"Ask about the deadline"_s) };
    const QDateTime completed = QDateTime::fromString(u"2026-03-02T10:15:00Z"_s, Qt::ISODate);
    seed(store,
        { .preview = u"When is the launch?"_s,
            .stage = u"Reading the transcript"_s,
            .completedAt = completed,
            .customPrompts = QList<QuickPrompt> { prompt(u"custom-1"_s, u"Pricing?"_s) },
            .composerDraft = u"About this part of the call:"_s,
            .socratic = true,
            .socraticBrokenOut = true,
            .suggestions = cards,
            .unseen = QSet<QUuid> { cards[1].id },
            .snoozed = true,
            .blindSpotFailure = u"The scan failed."_s });
    turn();
    EXPECT_EQ(facade.submittedPromptPreview(), u"When is the launch?"_s);
    EXPECT_EQ(facade.stage(), u"Reading the transcript"_s);
    EXPECT_EQ(facade.answerCompletedAt(), completed);
    EXPECT_EQ(facade.customPrompts().size(), 1);
    EXPECT_EQ(facade.composerDraft(), u"About this part of the call:"_s);
    EXPECT_TRUE(facade.socraticModeEnabled());
    EXPECT_TRUE(facade.socraticBrokenOut());
    EXPECT_EQ(facade.suggestions(), cards);
    EXPECT_EQ(facade.unseenSuggestionIDs(), QSet<QUuid> { cards[1].id });
    EXPECT_EQ(facade.unseenSignalCount(), 1);
    EXPECT_TRUE(facade.suggestionsSnoozed());
    EXPECT_EQ(facade.blindSpotFailureMessage(), u"The scan failed."_s);

    const struct
    {
        // Optional so that a row can be handed to the seed as it is. The state without a status is
        // checked by the clearing test above.
        std::optional<AIExchangeStatus> stored;
        AnswerStatus shown;
    } statuses[] = {
        { AIExchangeStatus::inProgress, AnswerStatus::inProgress },
        { AIExchangeStatus::succeeded, AnswerStatus::succeeded },
        { AIExchangeStatus::failed, AnswerStatus::failed },
        { AIExchangeStatus::cancelled, AnswerStatus::cancelled },
        { AIExchangeStatus::superseded, AnswerStatus::superseded },
    };
    for (const auto &row : statuses) {
        // Just the status is written; the other seeded values stay, so the shown status has to
        // come from this field.
        seed(store, { .status = row.stored });
        turn();
        EXPECT_EQ(facade.answerStatus(), row.shown) << row.stored->rawValue().toStdString();
    }
}

TEST_F(AssistantFacadeTest, announcesEachEndedAnswerOnceWithTheEndedAnswerShown)
{
    QList<std::pair<QUuid, AnswerStatus>> endings;
    QString answerWhenEnded;
    // Keeps the answer as seen at the moment of the signal, which shows that the final text is
    // already in the facade when the ending is announced.
    QObject::connect(&facade, &AssistantFacade::answerFinished, [&](const QUuid &id, AnswerStatus status) {
        endings.append({ id, status });
        answerWhenEnded = facade.answer();
    });

    const QUuid first = QUuid::createUuid();
    // The partial text and the running state are taken over by the facade first, so the next seed
    // is a real transition from streaming to ended.
    seed(store, { .answer = u"The"_s, .answerID = first, .status = AIExchangeStatus::inProgress, .streaming = true });
    turn();
    EXPECT_TRUE(endings.isEmpty()) << "a streaming answer has not ended";

    // No id is given, so the answer keeps the first one, and the ending must carry that id.
    seed(store,
        { .answer = u"The launch moves to May."_s,
            .status = AIExchangeStatus::succeeded,
            .completedAt = QDateTime::currentDateTimeUtc(),
            .streaming = false });
    turn();
    ASSERT_EQ(endings.size(), 1);
    EXPECT_EQ(endings[0], std::pair(first, AnswerStatus::succeeded));
    EXPECT_EQ(answerWhenEnded, u"The launch moves to May."_s);

    // An unrelated change forces a refresh while the ended answer is still in the store.
    seed(store, { .suggestions = QList<Suggestion> { card(u"Risk"_s) } });
    turn();
    EXPECT_EQ(endings.size(), 1) << "a later refresh does not announce the same ending again";

    // A whole answer within one turn: started, failed and ended before the facade looked.
    const QUuid second = QUuid::createUuid();
    // Both seeds land before a single turn, so the facade never sees the streaming flag set.
    // Detecting an ending by watching that flag fall would miss this answer.
    seed(store, { .answerID = second, .status = AIExchangeStatus::inProgress, .streaming = true });
    seed(store,
        { .status = AIExchangeStatus::failed, .completedAt = QDateTime::currentDateTimeUtc(), .streaming = false });
    turn();
    ASSERT_EQ(endings.size(), 2);
    EXPECT_EQ(endings[1], std::pair(second, AnswerStatus::failed));

    // A second facade on the same store starts with the failed answer already present and must
    // treat it as its starting point.
    AssistantFacade later(store);
    QSignalSpy laterEndings(&later, &AssistantFacade::answerFinished);
    // Gives the new facade a reason to refresh; without a change the silence would prove little.
    seed(store, { .stage = u"Done"_s });
    turn();
    EXPECT_EQ(laterEndings.count(), 0) << "an answer that ended before the facade existed is state, not an event";
}

TEST_F(AssistantFacadeTest, aRaisedFocusTokenAsksForPromptFocus)
{
    // The token is raised before the second facade is built, so 3 is its baseline and the later
    // step to 4 is the first request it may announce.
    seed(store, { .focusToken = 3 });
    AssistantFacade later(store);
    QSignalSpy focus(&later, &AssistantFacade::promptFocusRequested);
    turn();
    EXPECT_EQ(focus.count(), 0) << "a token raised before the facade existed asks nothing of it";

    seed(store, { .focusToken = 4 });
    turn();
    EXPECT_EQ(focus.count(), 1);
    // The token still stands at 4. Focus is requested when it rises, not for as long as it is set.
    turn();
    EXPECT_EQ(focus.count(), 1);
}

TEST_F(AssistantFacadeTest, commandsReachTheStore)
{
    facade.setCallGoal(u"Agree the launch date"_s);
    // Read from the store without a turn: commands act at once, and just the way back to the
    // facade is delayed.
    EXPECT_EQ(store.callGoal.value(), u"Agree the launch date"_s);
    EXPECT_FALSE(store.goalWasProposed.value());

    // The opposite of the current value is used, so the checks cannot pass merely because the
    // switch already had it.
    const bool grounding = !store.useConnectedAppsInPrompts.value();
    facade.setUseConnectedAppsInPrompts(grounding);
    EXPECT_EQ(store.useConnectedAppsInPrompts.value(), grounding);
    EXPECT_EQ(Config::connectedAppsGroundingEnabled(), grounding) << "the store persists the switch";

    // Attaching the spy after the command still catches the signal, since the facade announces the
    // new goal during the coming turn.
    QSignalSpy goal(&facade, &AssistantFacade::callGoalChanged);
    turn();
    EXPECT_EQ(facade.callGoal(), u"Agree the launch date"_s);
    EXPECT_EQ(facade.useConnectedAppsInPrompts(), grounding);
    EXPECT_EQ(goal.count(), 1);
}

TEST_F(AssistantFacadeTest, askingAndDismissingCardsReachTheStoresCardsAndLedger)
{
    // Odd spacing and capitals are deliberate: the dismissed title must be remembered as "budget
    // owner", trimmed, lower-cased and with inner runs of spaces reduced to one.
    const Suggestion older { .title = u"  Budget   Owner "_s, .kind = SuggestionKind::risk };
    const Suggestion newer { .title = u"Timeline"_s };
    const Suggestion stray { .title = u"Not listed"_s };
    // The copy shares its id with the newer card and differs in title, giving the list two entries
    // for one id.
    Suggestion twin = newer;
    twin.title = u"Timeline again"_s;
    appstate::StoreTestSeam::set(store.suggestions, QList<Suggestion> { older, newer, twin });
    // The stray card is unseen in the ledger but missing from the list, which separates the
    // handling of the two.
    appstate::StoreTestSeam::set(store.signalLedger, SignalSeenLedger { { older.id, newer.id, stray.id } });
    turn();

    facade.askSuggestion(stray);
    EXPECT_TRUE(store.signalLedger.value().unseen.contains(stray.id)) << "a card no longer listed changes nothing";
    facade.askSuggestion(older);
    // Asking a listed card removes its unseen mark and leaves the other two marks alone.
    EXPECT_EQ(store.signalLedger.value().unseen, (QSet<QUuid> { newer.id, stray.id }));
    EXPECT_EQ(store.suggestions.value().size(), 3) << "asking keeps the card";

    // Dismissing goes further than asking for an unlisted card: its unseen mark is cleared. No
    // title is remembered, as there is no card to take one from.
    facade.dismissSuggestion(stray.id);
    EXPECT_EQ(store.signalLedger.value().unseen, QSet<QUuid> { newer.id });
    EXPECT_TRUE(store.dismissedSuggestionTitles.isEmpty());

    facade.dismissSuggestion(newer.id);
    EXPECT_EQ(store.suggestions.value(), QList<Suggestion> { older }) << "every card with the id goes";
    EXPECT_TRUE(store.signalLedger.value().unseen.isEmpty());
    // Two cards went, but one title is kept: "timeline" from the first card with that id, and not
    // "timeline again" from its twin.
    EXPECT_EQ(store.dismissedSuggestionTitles, QSet<QString> { u"timeline"_s });
    facade.dismissSuggestion(older.id);
    EXPECT_TRUE(store.dismissedSuggestionTitles.contains(u"budget owner"_s));

    // No turn has run since the dismissals began, so all of them arrive together as one signal.
    QSignalSpy cards(&facade, &AssistantFacade::suggestionsChanged);
    turn();
    EXPECT_TRUE(facade.suggestions().isEmpty());
    EXPECT_EQ(cards.count(), 1);
}

TEST_F(AssistantFacadeTest, theAskRowOpensTheCommandPalette)
{
    // The palette has to start closed, or the check after the call would prove nothing.
    ASSERT_FALSE(store.paletteOpen.value());
    facade.openCommandPalette();
    EXPECT_TRUE(store.paletteOpen.value());
}

} // namespace

TEST_F(AssistantFacadeTest, theFailureStripShowsTheStoresFailureAndOffersItsRetryOnlyWhenAllowed)
{
    EXPECT_TRUE(facade.answerFailureMessage().isEmpty());
    EXPECT_FALSE(facade.canRetryAnswerFailure());
    // The failure names a retry route but forbids retrying; the flag decides, not the presence of
    // a route.
    const AssistantFailure cancelled { u"Answer cancelled."_s, false,
        AssistantFailure::RetryRoute::lastAssistantRun() };
    appstate::StoreTestSeam::set(store.assistantFailure, cancelled);
    turn();
    EXPECT_EQ(facade.answerFailureMessage(), u"Answer cancelled."_s);
    EXPECT_FALSE(facade.canRetryAnswerFailure());
    // Called although the facade offers no retry, to show that the command itself also leaves such
    // a failure untouched.
    facade.retryAnswerFailure();
    EXPECT_EQ(store.assistantFailure.value(), cancelled) << "a final failure is not retried";

    // The same route with retrying allowed. The offer appears, but with no earlier request to
    // repeat, the failure message must stay visible.
    appstate::StoreTestSeam::set(store.assistantFailure,
        AssistantFailure { u"The backend is busy."_s, true, AssistantFailure::RetryRoute::lastAssistantRun() });
    turn();
    EXPECT_TRUE(facade.canRetryAnswerFailure());
    facade.retryAnswerFailure();
    EXPECT_TRUE(store.assistantFailure.value()) << "no request of this call was kept: nothing to repeat";
}

namespace {

TEST_F(AssistantFacadeTest, theWordChipSavesTheAnswerWhereTheSaveDialogSays)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString proposed;
    // Takes the place of the save dialog: it receives the proposed file name and returns the path
    // to write to. The path points into the temporary folder, which is removed with the test.
    facade.setWordFileLocation([&](const QString &name) -> std::optional<QString> {
        proposed = name;
        return folder.filePath(u"Answer.docx"_s);
    });
    appstate::StoreTestSeam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, u"Ship in March."_s);
    facade.exportAnswerAsWordFile();
    // The export finishes later than the call; its result message is the sign that the file can be
    // looked for.
    ASSERT_TRUE(test::waitUntil([&] { return store.answerActionResult.value().has_value(); }));
    EXPECT_EQ(store.answerActionResult.value(), u"Saved Answer.docx."_s);
    EXPECT_TRUE(proposed.endsWith(u".docx"_s));
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(u"Answer.docx"_s)));
}

TEST_F(AssistantFacadeTest, theDecisionSheetsShowTheStoresDraftAndTheirAnswersReachTheWaitingRequest)
{
    EXPECT_FALSE(facade.decisionReviewPending());
    // With no review waiting, the facade hands out a blank decision, so a view can read the draft
    // at any time.
    EXPECT_EQ(facade.decisionReviewDraft(), CapturedDecision::blank());
    CapturedDecision draft = CapturedDecision::blank();
    draft.title = u"Ship Friday"_s;
    // Shared with the spawned tasks, each of which holds its own reference to the list and appends
    // its verdict when its review ends.
    auto verdicts = std::make_shared<QList<std::optional<CapturedDecision>>>();
    TaskScope scope;
    // Starts a request that stays suspended in the store until the sheet is answered, then waits
    // for the store to publish it and runs a turn so that the facade shows it. It is used once for
    // filing and once for dismissing.
    const auto review = [&] {
        scope.spawn([this, draft, verdicts](TaskContext context) -> QCoro::Task<void> {
            verdicts->append(co_await store.reviewDecisionBeforeFiling(context, draft));
        });
        ASSERT_TRUE(test::waitUntil([&] { return store.pendingDecisionReview.value().has_value(); }));
        turn();
    };

    review();
    EXPECT_TRUE(facade.decisionReviewPending());
    EXPECT_EQ(facade.decisionReviewDraft(), draft);
    // Differs from the draft in its rationale, so the verdict shows whether the edited version or
    // the original came back.
    CapturedDecision edited = draft;
    edited.rationale = u"QA is done"_s;
    facade.fileReviewedDecision(edited);
    turn();
    EXPECT_FALSE(facade.decisionReviewPending());

    review();
    facade.dismissDecisionReview();
    // Both requests resume asynchronously, so the list is compared after the second verdict has
    // arrived.
    ASSERT_TRUE(test::waitUntil([&] { return verdicts->size() == 2; }));
    // Filing yields the edited decision and dismissing yields no value, in the order in which the
    // sheets were answered.
    EXPECT_EQ(*verdicts, (QList<std::optional<CapturedDecision>> { edited, std::nullopt }));

    // Editing a decision already in the ledger is separate state: it is set directly here and
    // needs no waiting request.
    const LedgerDecision filed { u"d1"_s, u"Ship Friday"_s };
    appstate::StoreTestSeam::set(store.editingLedgerDecision, filed);
    turn();
    EXPECT_TRUE(facade.ledgerDecisionEditing());
    EXPECT_EQ(facade.editingLedgerDecision(), filed);
}

} // namespace

} // namespace VELMORA_UNITY_ID
