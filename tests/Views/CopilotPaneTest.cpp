/*
 * Drives the copilot pane over a real store and checks that the two stay in step in both
 * directions. Clicks and keystrokes go in through the widgets and are read back from the store,
 * while the test seam and the facades change the store and the pane has to follow. The tab a user
 * picked and the tab on show are kept apart: the pane may show another one when the stored tab is
 * unavailable or a tour asks for its own. Changes reach the widgets through the event queue, so a
 * turn of it comes between an action and its checks.
 */
#include "Views/AIStudioView.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/PillTabStrip.h"
#include "Models/AI/PromptDraft.h"
#include "Models/AI/SignalSeenLedger.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/Suggestion.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Views/AIResponseView.h"
#include "Views/AnswerExportMenu.h"
#include "Views/BrainstormSection.h"
#include "Views/HeadsUpsPane.h"
#include "Views/Live/PaneHeader.h"
#include "Views/LiveHistoryBrowser.h"
#include "Views/PromptEditorView.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

class CopilotPaneTest : public testing::Test
{
protected:
    // Delivers the events already posted and then runs the queue once, so the pane has caught up
    // with the store before it is examined.
    static void turn()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // The default is a callable that does nothing, which is not the same as an empty
    // std::function: with the empty one the header has no collapse button at all.
    std::unique_ptr<AIStudioView> shownPane(std::function<void()> onCollapse = [] {})
    {
        auto pane = std::make_unique<AIStudioView>(presentation, std::move(onCollapse));
        pane->resize(336, 720);
        pane->show();
        turn();
        return pane;
    }

    static PillButton *pill(const AIStudioView &pane, CopilotTab tab)
    {
        for (PillButton *pill : pane.tabStrip()->pills()) {
            if (pill->tab().value<CopilotTab>() == tab)
                return pill;
        }
        // Null means that the tab has no pill at the moment, as with past calls before there are
        // any.
        return nullptr;
    }

    static QStringList pillTitles(const AIStudioView &pane)
    {
        QStringList titles;
        for (const PillButton *pill : pane.tabStrip()->pills())
            titles << pill->accessibleName();
        return titles;
    }

    // Reads the selection from the strip itself, so it can be compared with both the shown content
    // and the stored tab. Empty means that no pill is selected.
    static std::optional<CopilotTab> highlighted(const AIStudioView &pane)
    {
        for (const PillButton *pill : pane.tabStrip()->pills()) {
            if (pill->isSelected())
                return pill->tab().value<CopilotTab>();
        }
        return std::nullopt;
    }

    void press(const AIStudioView &pane, CopilotTab tab)
    {
        PillButton *button = pill(pane, tab);
        // ASSERT leaves just this helper, not the calling test, which goes on after the failure
        // has been recorded.
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        turn();
    }

    CopilotTab stored() const { return store.navigation().copilotTab().value(); }

    void giveHistory()
    {
        SavedSessionSummary saved;
        saved.session.id = QUuid::createUuid();
        saved.session.title = u"Pricing retro"_s;
        saved.session.startedAt = QDateTime::currentDateTimeUtc().addDays(-3);
        // The call is saved under the store's current history owner. With it in place the pane
        // offers the past calls pill.
        saved.session.ownerAccountID = store.accountScope().historyOwnerID();
        Seam::setSavedSessions(store, { saved });
        turn();
    }

    // The order matters: the presentation refers to the store, so it is declared after it and
    // destroyed before it. Panes are locals of the tests and are gone before both.
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
};

TEST_F(CopilotPaneTest, pickingAPillWritesTheStoredTabAndShowsItsContent)
{
    const auto pane = shownPane();
    EXPECT_EQ(pillTitles(*pane), (QStringList { u"Chat"_s, u"Ridav uzivu"_s }));
    EXPECT_EQ(pill(*pane, CopilotTab::headsUps)->objectName(), u"copilot.tabstrip.headsUps"_s);
    EXPECT_EQ(pane->tabStrip()->accessibleName(), u"Copilot view"_s);
    EXPECT_EQ(pane->shownContent(), pane->feed());

    press(*pane, CopilotTab::headsUps);
    EXPECT_EQ(stored(), CopilotTab::headsUps);
    EXPECT_EQ(pane->shownContent(), pane->headsUps());
    EXPECT_EQ(highlighted(*pane), CopilotTab::headsUps);

    giveHistory();
    ASSERT_EQ(pillTitles(*pane).size(), 3);
    press(*pane, CopilotTab::pastCalls);
    EXPECT_EQ(stored(), CopilotTab::pastCalls);
    EXPECT_EQ(pane->shownContent(), pane->pastCalls());
    EXPECT_EQ(pane->pastCalls()->rowCount(), 1);
}

TEST_F(CopilotPaneTest, anUnavailableStoredTabShowsTheChatAndStaysStored)
{
    // Stored before the pane exists, while there are no past calls to show.
    Seam::setCopilotTab(store, CopilotTab::pastCalls);
    const auto pane = shownPane();
    EXPECT_EQ(pane->shownContent(), pane->feed());
    EXPECT_EQ(highlighted(*pane), CopilotTab::chat);
    // Falling back to the chat changes the display and not the stored choice. Overwriting it would
    // leave nothing to return to once past calls arrive.
    EXPECT_EQ(stored(), CopilotTab::pastCalls);
    // Once there are past calls, the stored tab is back.
    giveHistory();
    EXPECT_EQ(pane->shownContent(), pane->pastCalls());
    EXPECT_EQ(highlighted(*pane), CopilotTab::pastCalls);
}

TEST_F(CopilotPaneTest, theToursTabStaysShownWhateverIsPickedUntilTheTourLetsGo)
{
    const auto pane = shownPane();
    presentation.navigation().setTourPresence({ .isActive = true, .copilotTab = CopilotTab::headsUps });
    turn();
    EXPECT_EQ(pane->shownContent(), pane->headsUps());
    press(*pane, CopilotTab::chat);
    // During the tour a press is still recorded, although the pane keeps showing the tour's tab.
    // The chat picked here is what appears when the tour lets go.
    EXPECT_EQ(stored(), CopilotTab::chat);
    EXPECT_EQ(pane->shownContent(), pane->headsUps());
    EXPECT_EQ(highlighted(*pane), CopilotTab::headsUps);

    // Past calls the user does not have yet, shown by the tour all the same.
    presentation.navigation().setTourPresence({ .isActive = true, .copilotTab = CopilotTab::pastCalls });
    turn();
    EXPECT_EQ(pillTitles(*pane), (QStringList { u"Chat"_s, u"Ridav uzivu"_s, u"Past calls"_s }));
    EXPECT_EQ(pane->shownContent(), pane->pastCalls());
    EXPECT_EQ(highlighted(*pane), CopilotTab::pastCalls);

    // A default presence ends the tour. The past calls pill goes with it, since it was there for
    // the tour's sake alone and the user has no calls.
    presentation.navigation().setTourPresence({});
    turn();
    EXPECT_EQ(pillTitles(*pane).size(), 2);
    EXPECT_EQ(pane->shownContent(), pane->feed());
    EXPECT_EQ(highlighted(*pane), CopilotTab::chat);
}

TEST_F(CopilotPaneTest, theHeadsUpsPillCountsTheListedCardsNotYetSeen)
{
    const QList<Suggestion> cards { { .title = u"Nobody has said who signs off the budget."_s },
        { .title = u"Ask what happens if the vendor slips."_s }, { .title = u"Pilot scope is open."_s } };
    Seam::setSuggestions(store, cards);
    // The count is the number of ids in the ledger that belong to a listed card. Two of these
    // three do and the random one matches none, which gives 2. With an empty ledger the count
    // disappears, although all three cards are still listed.
    Seam::setSignalLedger(store, SignalSeenLedger { { cards[0].id, cards[1].id, QUuid::createUuid() } });
    const auto pane = shownPane();
    EXPECT_EQ(pillTitles(*pane).at(1), u"Ridav uzivu • 2"_s);
    EXPECT_EQ(pane->headsUps()->cardCount(), 3);
    // The chat tab is on show, so isVisible() would be false for anything in this pane.
    // isVisibleTo asks whether the button would appear if the pane itself did.
    ASSERT_TRUE(pane->headsUps()->unreadButton()->isVisibleTo(pane->headsUps()));
    EXPECT_EQ(pane->headsUps()->unreadButton()->text(), u"2 new"_s);

    Seam::setSignalLedger(store, SignalSeenLedger {});
    turn();
    EXPECT_EQ(pillTitles(*pane).at(1), u"Ridav uzivu"_s);
    EXPECT_FALSE(pane->headsUps()->unreadButton()->isVisibleTo(pane->headsUps()));
}

TEST_F(CopilotPaneTest, theHeaderOffersCollapseOnlyWithAnActionAndBreathesWhileAnAnswerStreams)
{
    int collapsed = 0;
    const auto pane = shownPane([&collapsed] { ++collapsed; });
    ASSERT_NE(pane->header()->collapseButton(), nullptr);
    pane->header()->collapseButton()->click();
    EXPECT_EQ(collapsed, 1);
    // An empty function instead of a callable: there is nothing to run, so the button is not
    // created.
    const auto bare = std::make_unique<AIStudioView>(presentation, std::function<void()>());
    EXPECT_EQ(bare->header()->collapseButton(), nullptr);

    EXPECT_FALSE(pane->streamingDots()->isVisibleTo(pane.get()));
    Seam::setAnswerStreaming(store, true);
    turn();
    EXPECT_TRUE(pane->streamingDots()->isVisibleTo(pane.get()));
}

TEST_F(CopilotPaneTest, theTrailingSlotTakesTheWidgetsGiven)
{
    const auto pane = shownPane();
    // Created without a parent. The header takes it in when it is handed over, which is why it is
    // then found below the header.
    auto *menu = new QWidget;
    menu->setObjectName(u"trailing.menu"_s);
    pane->setTrailingWidgets({ menu });
    turn();
    EXPECT_TRUE(pane->header()->isAncestorOf(menu));
    EXPECT_TRUE(menu->isVisibleTo(pane.get()));
    // The pane's own export controls went with the replacement, not into a window of their own
    // that would outlive their facades.
    for (QWidget *window : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<AnswerExportControls *>(window), nullptr);
    pane->setTrailingWidgets({});
    EXPECT_FALSE(pane->header()->isAncestorOf(menu));
    // After the empty list the widget no longer belongs to the header, so the header will not
    // delete it and the test has to.
    delete menu;
}

TEST_F(CopilotPaneTest, thePromptEditorOpensForADraftAndClosingItEndsTheDraft)
{
    const auto pane = shownPane();
    // The pane's own editor first.
    presentation.composer().beginNewPrompt();
    turn();
    // Without a factory the pane builds its own editor; the cast confirms the type and gives
    // access to its Cancel button.
    auto *editor = qobject_cast<PromptEditorView *>(pane->promptEditor());
    ASSERT_NE(editor, nullptr);
    editor->cancelButton()->click();
    turn();
    EXPECT_FALSE(store.composer().promptDraft().value().has_value());
    EXPECT_EQ(pane->promptEditor(), nullptr);

    QList<PromptDraft> made;
    // Records each draft it is called with, so the test can count how many editors were built. The
    // dialog gets the parent it is offered.
    pane->setPromptEditorFactory([&made](const PromptDraft &draft, QWidget *parent) {
        made << draft;
        return new QDialog(parent);
    });
    EXPECT_EQ(pane->promptEditor(), nullptr);
    presentation.composer().beginPromptFromText(u"What did we promise the vendor?"_s);
    turn();
    ASSERT_NE(pane->promptEditor(), nullptr);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.first().prompt, u"What did we promise the vendor?"_s);

    // From the dialog to the store: rejecting the sheet must end the draft, or the store would
    // still hold one with no editor open for it.
    pane->promptEditor()->reject();
    turn();
    EXPECT_FALSE(store.composer().promptDraft().value().has_value());
    EXPECT_EQ(pane->promptEditor(), nullptr);

    // Ended by the store: the sheet goes without asking again.
    presentation.composer().beginNewPrompt();
    turn();
    ASSERT_NE(pane->promptEditor(), nullptr);
    // The opposite direction: the store ends the draft and the open sheet has to go.
    store.composer().dismissPromptDraft();
    turn();
    EXPECT_EQ(pane->promptEditor(), nullptr);
    // One draft from the text and one new prompt. The first editor of the test predates the
    // factory, and closing a sheet has not built another.
    EXPECT_EQ(made.size(), 2);
}

TEST_F(CopilotPaneTest, theGoalCardWritesEachKeystrokeAndSettlesOnAGoal)
{
    const auto pane = shownPane();
    GoalCard *card = pane->copilotBlock()->goalCard();
    EXPECT_EQ(card->property("tourAnchor").toString(), u"goal"_s);
    ASSERT_FALSE(card->isSettled());
    card->field()->setFocus();
    QTest::keyClicks(card->field(), u"Agree the date"_s);
    turn();
    // The goal is already in the store before Return is pressed; Return just turns the card from
    // its field to the settled text.
    EXPECT_EQ(presentation.composer().callGoal(), u"Agree the date"_s);
    QTest::keyClick(card->field(), Qt::Key_Return);
    turn();
    EXPECT_TRUE(card->isSettled());
    EXPECT_EQ(card->shownText(), u"Agree the date"_s);
    EXPECT_EQ(card->accessibleName(), u"Goal: Agree the date"_s);

    card->editButton()->click();
    turn();
    EXPECT_FALSE(card->isSettled());
    EXPECT_TRUE(card->field()->isVisibleTo(pane.get()));
}

} // namespace

} // namespace VELMORA_UNITY_ID
