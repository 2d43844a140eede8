/*
 * Checks how the assistant's facades mirror the store: which properties they show, when they
 * announce a change, and how an answer's end, failure and export offer appear. Nearly every test
 * has the same rhythm: seed() or a store operation changes state, turn() lets the facades catch
 * up, and then properties and signal counts are read. Between the change and the turn a facade
 * still shows the old values, and some tests depend on that. Signal spies are attached after the
 * first turn where the seeding itself must not be counted.
 */
#include "Presentation/AnswerFacade.h"
#include "AppState/AppState.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/StoreTestSeam.h"
#include "AppState/Workspace/Workspace.h"
#include "FacadeTestFixture.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/ExportFacade.h"
#include "Presentation/SignalCardsFacade.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using AnswerStatus = AnswerFacade::AnswerStatus;

// Store states that no store operation reaches yet; the one place that writes store fields.
struct Seed
{
    // An unset field means "leave the store as it is", which lets a test seed again with just the
    // values that change. An empty value is different: it is set, and overwrites. Designated
    // initializers must follow the order of declaration, so moving a field here can break the
    // calls below.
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
    std::optional<bool> socratic;
    std::optional<bool> socraticBrokenOut;
    std::optional<QList<Suggestion>> suggestions;
    std::optional<QSet<QUuid>> unseen;
    std::optional<bool> snoozed;
    std::optional<QString> blindSpotFailure;
};

// Writes the set fields one after another and does not run the event loop, so the caller must call
// turn() before reading a facade. Because of that, two calls in a row reach the facades as one
// change. The order of the writes matters for the streaming flag, which has to come after the id,
// status and completion time it refers to.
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
    if (values.streaming)
        appstate::StoreTestSeam::setAnswerStreaming(store, *values.streaming);
    if (values.history)
        appstate::StoreTestSeam::setAIHistory(store, *values.history);
    if (values.followUps)
        appstate::StoreTestSeam::setFollowUpPrompts(store, *values.followUps);
    if (values.customPrompts)
        appstate::StoreTestSeam::setCustomPrompts(store, *values.customPrompts);
    if (values.composerDraft)
        appstate::StoreTestSeam::setComposerDraft(store, *values.composerDraft);
    if (values.socratic)
        appstate::StoreTestSeam::setSocraticModeEnabled(store, *values.socratic);
    if (values.socraticBrokenOut)
        appstate::StoreTestSeam::setSocraticBrokenOut(store, *values.socraticBrokenOut);
    if (values.suggestions)
        appstate::StoreTestSeam::setSuggestions(store, *values.suggestions);
    // Replaces the whole ledger, so ids that were unseen before and are not in the new set count
    // as unseen no longer.
    if (values.unseen)
        appstate::StoreTestSeam::setSignalLedger(store, SignalSeenLedger { *values.unseen });
    if (values.snoozed)
        appstate::StoreTestSeam::setSuggestionsSnoozedThisCall(store, *values.snoozed);
    if (values.blindSpotFailure)
        appstate::StoreTestSeam::setBlindSpotFailureMessage(store, *values.blindSpotFailure);
}

// The title serves as the prompt text too, as these tests do not tell the two apart.
QuickPrompt prompt(const QString &id, const QString &title)
{
    QuickPrompt quick;
    quick.id = id;
    quick.title = title;
    quick.prompt = title;
    return quick;
}

// The id is left as Suggestion provides it; a test that needs one reads it from the card.
Suggestion card(const QString &title)
{
    Suggestion suggestion;
    suggestion.title = title;
    return suggestion;
}

using AnswerFacadeTest = test::FacadeTest<AnswerFacade>;

TEST_F(AnswerFacadeTest, severalChangesOfOneOperationAreAnnouncedOnceAfterItAndTogether)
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
    // Publishes the seeded state before the spies exist, so the counts below belong to clearAll()
    // alone.
    turn();
    ASSERT_EQ(facade.answer(), u"The launch moves to May."_s);

    QSignalSpy answer(&facade, &AnswerFacade::answerChanged);
    QSignalSpy status(&facade, &AnswerFacade::answerStatusChanged);
    QSignalSpy history(&facade, &AnswerFacade::historyChanged);
    QSignalSpy followUps(&facade, &AnswerFacade::followUpPromptsChanged);
    QSignalSpy finished(&facade, &AnswerFacade::answerFinished);
    bool restClearedWithAnswer = false;
    // Reads the other properties from inside the answer's own signal. The flag becomes true only
    // if history, follow-ups, status and id are all cleared at that moment, so a facade that
    // updated and announced one property at a time would fail here.
    QObject::connect(&facade, &AnswerFacade::answerChanged, [&] {
        restClearedWithAnswer = facade.history().isEmpty() && facade.followUpPrompts().isEmpty()
            && facade.answerStatus() == AnswerStatus::none && facade.answerID().isNull();
    });

    // One operation that changes answer, status, history and follow-ups together. The two checks
    // after it run before any turn, where the facade must still be silent and show the old text.
    store.workspace().clearAll(false);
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

    turn();
    EXPECT_EQ(answer.count(), 1) << "nothing changed, nothing announced";
}

TEST_F(AnswerFacadeTest, showsTheStoresAssistantFields)
{
    // Three facades share the one store, so a single seed and a single turn must reach them all.
    ComposerFacade composer(store);
    SignalCardsFacade signalCards(store);
    // Kept in a variable because the ids are needed again: the second card alone is marked unseen,
    // which gives a count of 1 out of two cards.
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
    EXPECT_EQ(composer.customPrompts().size(), 1);
    EXPECT_EQ(composer.composerDraft(), u"About this part of the call:"_s);
    EXPECT_TRUE(composer.socraticModeEnabled());
    EXPECT_TRUE(composer.socraticBrokenOut());
    EXPECT_EQ(signalCards.suggestions(), cards);
    EXPECT_EQ(signalCards.unseenSuggestionIDs(), QSet<QUuid> { cards[1].id });
    EXPECT_EQ(signalCards.unseenSignalCount(), 1);
    EXPECT_TRUE(signalCards.suggestionsSnoozed());
    EXPECT_EQ(signalCards.blindSpotFailureMessage(), u"The scan failed."_s);

    // Pairs each stored status with the one shown. A missing status is not in the table; the test
    // of clearing an answer covers it, where the facade shows none.
    const struct
    {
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
        // Changes nothing but the status, and needs its own turn, since otherwise the facade would
        // just see the last row.
        seed(store, { .status = row.stored });
        turn();
        EXPECT_EQ(facade.answerStatus(), row.shown) << row.stored->rawValue().toStdString();
    }
}

TEST_F(AnswerFacadeTest, announcesEachEndedAnswerOnceWithTheEndedAnswerShown)
{
    QList<std::pair<QUuid, AnswerStatus>> endings;
    QString answerWhenEnded;
    // Keeps each ending and also the text shown at that moment, because a listener must find the
    // finished answer in place when the signal arrives.
    QObject::connect(&facade, &AnswerFacade::answerFinished, [&](const QUuid &id, AnswerStatus status) {
        endings.append({ id, status });
        answerWhenEnded = facade.answer();
    });

    const QUuid first = QUuid::createUuid();
    // Starts with a partial text and streaming on, the state from which an ending can follow.
    seed(store, { .answer = u"The"_s, .answerID = first, .status = AIExchangeStatus::inProgress, .streaming = true });
    turn();
    EXPECT_TRUE(endings.isEmpty()) << "a streaming answer has not ended";

    // The id is not repeated: the field is unset, so the first answer's id stays in the store, and
    // the ending is expected under it.
    seed(store,
        { .answer = u"The launch moves to May."_s,
            .status = AIExchangeStatus::succeeded,
            .completedAt = QDateTime::currentDateTimeUtc(),
            .streaming = false });
    turn();
    ASSERT_EQ(endings.size(), 1);
    EXPECT_EQ(endings[0], std::pair(first, AnswerStatus::succeeded));
    EXPECT_EQ(answerWhenEnded, u"The launch moves to May."_s);

    seed(store, { .suggestions = QList<Suggestion> { card(u"Risk"_s) } });
    turn();
    EXPECT_EQ(endings.size(), 1) << "a later refresh does not announce the same ending again";

    // A whole answer within one turn: started, failed and ended before the facade looked.
    const QUuid second = QUuid::createUuid();
    // With no turn between the two calls, the new id and the end of streaming arrive together. A
    // facade that had to see the answer streaming first would miss this ending.
    seed(store, { .answerID = second, .status = AIExchangeStatus::inProgress, .streaming = true });
    seed(store,
        { .status = AIExchangeStatus::failed, .completedAt = QDateTime::currentDateTimeUtc(), .streaming = false });
    turn();
    ASSERT_EQ(endings.size(), 2);
    EXPECT_EQ(endings[1], std::pair(second, AnswerStatus::failed));

    // Built when the second answer has already failed. The stage is then changed to make this
    // facade update once, which is when it could wrongly report the old ending.
    AnswerFacade later(store);
    QSignalSpy laterEndings(&later, &AnswerFacade::answerFinished);
    seed(store, { .stage = u"Done"_s });
    turn();
    EXPECT_EQ(laterEndings.count(), 0) << "an answer that ended before the facade existed is state, not an event";
}

TEST_F(AnswerFacadeTest, theFailureStripShowsTheStoresFailureAndOffersItsRetryOnlyWhenAllowed)
{
    EXPECT_TRUE(facade.answerFailureMessage().isEmpty());
    EXPECT_FALSE(facade.canRetryAnswerFailure());
    // It names a retry route and still is not retryable: the flag before the route decides. The
    // second failure below has the same route with the flag set, and there the retry is offered.
    const AssistantFailure cancelled { u"Answer cancelled."_s, false,
        AssistantFailure::RetryRoute::lastAssistantRun() };
    appstate::StoreTestSeam::setAssistantFailure(store, cancelled);
    turn();
    EXPECT_EQ(facade.answerFailureMessage(), u"Answer cancelled."_s);
    EXPECT_FALSE(facade.canRetryAnswerFailure());
    // Called although the facade does not offer it, so a view that calls it at the wrong time
    // changes nothing.
    facade.retryAnswerFailure();
    EXPECT_EQ(store.assistant().assistantFailure.value(), cancelled) << "a final failure is not retried";

    appstate::StoreTestSeam::setAssistantFailure(
        store, AssistantFailure { u"The backend is busy."_s, true, AssistantFailure::RetryRoute::lastAssistantRun() });
    turn();
    EXPECT_TRUE(facade.canRetryAnswerFailure());
    // Being retryable is not enough, as there must also be a request to repeat. Without one the
    // failure stays in the store, so the user still sees it and can dismiss it.
    facade.retryAnswerFailure();
    EXPECT_TRUE(store.assistant().assistantFailure.value()) << "no request of this call was kept: nothing to repeat";

    // Dismissing writes to the store, and the facade's message goes with the next turn.
    facade.dismissAnswerFailure();
    turn();
    EXPECT_FALSE(store.assistant().assistantFailure.value()) << "Dismiss clears even a retryable failure";
    EXPECT_TRUE(facade.answerFailureMessage().isEmpty());
    EXPECT_FALSE(facade.canRetryAnswerFailure());
}

// The copy offer and the export offer read the same live answer from two facades.
class AnswerFacadeFeed : public test::FacadeTest<AnswerFacade>
{
protected:
    // Built on the base class's store, which exists by the time this member is initialized and
    // outlives it.
    ExportFacade exports { store };
};

TEST_F(AnswerFacadeFeed, theCopyAndExportOffersFollowTheLiveAnswer)
{
    // With no answer yet, neither offer may appear; this is the baseline for the checks that
    // follow.
    turn();
    EXPECT_FALSE(facade.hasAnswerContent());
    EXPECT_FALSE(exports.canExportAnswer());
    // Begins the answer through the real store operation, which records the question. The text is
    // then set through the seam, as if it had been received.
    store.conversation().beginAssistantAnswer(u"Who owns the budget?"_s, std::nullopt, std::nullopt,
        QUuid::createUuid(), QDateTime::currentDateTimeUtc(), std::nullopt);
    appstate::StoreTestSeam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, u"Dana owns the budget."_s);
    turn();
    EXPECT_TRUE(facade.hasAnswerContent());
    EXPECT_TRUE(exports.canExportAnswer());
    // The copied text is the question, an empty line and then the answer, so it can be understood
    // where it is pasted.
    EXPECT_EQ(facade.clipboardText(), u"Who owns the budget?\n\nDana owns the budget."_s);
    // The text stays as it was and only the flag changes, so having content is not enough for an
    // export.
    appstate::StoreTestSeam::setAnswerStreaming(store, true);
    turn();
    EXPECT_FALSE(exports.canExportAnswer()) << "not while it streams";
}

} // namespace

} // namespace VELMORA_UNITY_ID
