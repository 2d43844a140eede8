/*
 * Checks the menu-style commands against a real store: for signals, Socratic mode, stopping an
 * answer, quick prompts and handing text to the composer. Tests put the store into a state through
 * the seam, run a turn so that the facade catches up, and then compare what the facade offers with
 * what the store holds. Commands go the other way, from the facade into the store. Reading the
 * facade before the turn would show its earlier state.
 */
#include "Presentation/CommandsFacade.h"
#include "AppState/AppState.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/StoreTestSeam.h"
#include "FacadeTestFixture.h"
#include "Models/AI/SignalSeenLedger.h"
#include "Models/QuickPrompt.h"
#include "Models/RecordingContext.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QCoreApplication>

#include <algorithm>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

using CommandsFacadeTest = test::FacadeTest<CommandsFacade>;

// Sets only the text; the tests tell cards apart by the id that the suggestion has without their
// help.
Suggestion card(const QString &title)
{
    Suggestion made;
    made.title = title;
    made.detail = u"detail"_s;
    return made;
}

// Cards are listed oldest first, and the ledger holds the ids that are still unread. Here only the
// older card is unread, so the newest card and the newest unread card differ.
TEST_F(CommandsFacadeTest, blindSpotCommandsApplyToTheNewestUnreadCardOrTheNewestCard)
{
    EXPECT_FALSE(facade.hasSignals());
    EXPECT_FALSE(facade.hasUnreadSignal());
    const Suggestion older = card(u"Budget owner"_s);
    const Suggestion newer = card(u"Launch Date"_s);
    Seam::setSuggestions(store, QList<Suggestion> { older, newer });
    Seam::setSignalLedger(store, SignalSeenLedger { { older.id } });
    turn();
    EXPECT_TRUE(facade.hasSignals());
    EXPECT_TRUE(facade.hasUnreadSignal());
    EXPECT_EQ(
        SignalColumn::newestUnread(store.assistant().suggestions.value(), store.assistant().signalLedger.value())->id,
        older.id)
        << "the newest card that is still unread, not the newest card";

    facade.markSignalsSeen();
    turn();
    EXPECT_FALSE(facade.hasUnreadSignal()) << "all seen: asking no longer applies";
    EXPECT_TRUE(facade.hasSignals()) << "dismissing and marking still do";

    // With nothing unread the command falls back to the last card in the list, which removes
    // "Launch Date" and leaves the older one.
    facade.dismissNewestSignal();
    turn();
    ASSERT_EQ(store.assistant().suggestions.value().size(), 1);
    EXPECT_EQ(store.assistant().suggestions.value().first().id, older.id) << "nothing unread: the newest card goes";
    // The title is recorded in lower case, so a lookup has to use the same form.
    EXPECT_TRUE(store.promptRuns().dismissedSuggestionTitles().contains(u"launch date"_s));
}

// Starts on the context screen so that the move to the chat tab is a visible effect of asking. The
// run is then followed to its end.
TEST_F(CommandsFacadeTest, askingTheNewestUnreadCardMarksItReadAndRunsItsPrompt)
{
    const Suggestion asked = card(u"Who signs off?"_s);
    Seam::setSuggestions(store, QList<Suggestion> { asked });
    Seam::setSignalLedger(store, SignalSeenLedger { { asked.id } });
    Seam::setAppScreen(store, AppScreen::context);
    facade.askNewestUnreadSignal();
    turn();
    EXPECT_FALSE(store.assistant().signalLedger.value().unseen.contains(asked.id));
    EXPECT_EQ(store.navigation().copilotTab().value(), CopilotTab::chat);
    // The run is dereferenced next, so a missing one has to end the test here.
    ASSERT_TRUE(store.assistant().lastAssistantRun);
    EXPECT_TRUE(store.assistant().lastAssistantRun->prompt.startsWith(asked.title));
    // The failure is read only after streaming has ended, because the run finishes asynchronously.
    ASSERT_TRUE(test::waitUntil([&] { return !store.liveAnswer().streaming().value(); }));
    EXPECT_TRUE(store.assistant().assistantFailure.value()) << "an answer with no gateway to reach says why";
}

TEST_F(CommandsFacadeTest, pauseTurnsIntoResumeAndPlainAnswersApplyOnceInSocraticMode)
{
    EXPECT_FALSE(facade.signalsPaused());
    facade.toggleSignalsPaused();
    turn();
    EXPECT_TRUE(facade.signalsPaused());
    facade.toggleSignalsPaused();
    turn();
    EXPECT_FALSE(facade.signalsPaused());

    EXPECT_FALSE(facade.canAnswerPlainly());
    // Called although canAnswerPlainly() is false, to show that the command checks the mode itself
    // and does not rely on a disabled menu item.
    facade.answerPlainlyNext();
    EXPECT_FALSE(store.assistant().socraticBrokenOut.value()) << "outside Socratic mode it does nothing";
    Seam::setSocraticModeEnabled(store, true);
    turn();
    EXPECT_TRUE(facade.canAnswerPlainly());
    facade.answerPlainlyNext();
    turn();
    EXPECT_TRUE(store.assistant().socraticBrokenOut.value());
    // Once broken out, the command is no longer offered although Socratic mode is still on.
    EXPECT_FALSE(facade.canAnswerPlainly());
}

TEST_F(CommandsFacadeTest, stoppingAppliesOnlyWhileAnAnswerStreams)
{
    EXPECT_FALSE(facade.canStopAnswer());
    // The store reports through its return value that there was nothing to stop.
    EXPECT_FALSE(store.conversation().stopAnswer());
    Seam::setAnswerStreaming(store, true);
    turn();
    EXPECT_TRUE(facade.canStopAnswer());
    facade.stopAnswer();
    turn();
    EXPECT_FALSE(store.liveAnswer().streaming().value());
    EXPECT_FALSE(facade.canStopAnswer());
}

TEST_F(CommandsFacadeTest, promptsFollowTheRecordingKindAndTheUsersOwnStayAsWritten)
{
    QuickPrompt mine;
    mine.id = u"custom-1"_s;
    mine.title = u"My summary"_s;
    mine.prompt = u"Summarize it my way."_s;
    mine.isCustom = true;
    Seam::setCustomPrompts(store, QList<QuickPrompt> { mine });
    turn();
    const QList<QuickPrompt> &builtIn = QuickPrompts::all();
    // Built-in prompts come first and the user's own are appended, an order the later check on
    // last() depends on.
    EXPECT_EQ(facade.adaptedPrompts(), builtIn + QList<QuickPrompt> { mine }) << "a meeting changes no prompt";

    Seam::setRecordingContextSelection(store, RecordingContextSelection(RecordingContextSelection::Mode::lecture));
    turn();
    const QList<QuickPrompt> adapted = facade.adaptedPrompts();
    ASSERT_EQ(adapted.size(), builtIn.size() + 1);
    // Searched by id because adapting to a lecture changes the title; the iterator is checked
    // before it is dereferenced.
    const auto agenda
        = std::find_if(adapted.begin(), adapted.end(), [](const QuickPrompt &p) { return p.id == u"agenda"_s; });
    ASSERT_NE(agenda, adapted.end()) << "ids stay";
    EXPECT_EQ(agenda->title, u"Learning Plan"_s);
    EXPECT_EQ(adapted.last(), mine);
    // The single-prompt path has to give the same wording as the list.
    EXPECT_EQ(store.promptRuns().promptForCurrentRecording(builtIn.first()).title, u"Learning Plan"_s);
}

TEST_F(CommandsFacadeTest, textHandedToTheComposerWaitsBehindTextNotYetTakenUp)
{
    facade.handToComposer(QString());
    // An empty text must leave no draft at all, which is different from a draft holding an empty
    // string.
    EXPECT_EQ(store.composer().draft().value(), std::nullopt) << "nothing to hand over";
    facade.handToComposer(u"Who owns the budget?"_s);
    EXPECT_EQ(store.composer().draft().value(), u"Who owns the budget?"_s);
    // The composer is off screen and has not taken the first text up: neither is lost.
    facade.handToComposer(u"And the date?"_s);
    // Waiting text keeps its place in front, and a blank line separates the two pieces.
    EXPECT_EQ(store.composer().draft().value(), u"Who owns the budget?\n\nAnd the date?"_s);
    // Clearing the draft plays the part of the composer taking it up, so the next text stands
    // alone without a leading separator.
    Seam::setComposerDraft(store, std::optional<QString>());
    facade.handToComposer(u"Next"_s);
    EXPECT_EQ(store.composer().draft().value(), u"Next"_s);
    EXPECT_FALSE(store.liveAnswer().streaming().value()) << "handing text over never sends it";
}

} // namespace

} // namespace VELMORA_UNITY_ID
