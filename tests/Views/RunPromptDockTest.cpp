/*
 * Drives a prompt dock widget over a real AppState and Presentation and checks that widgets and
 * store stay in step. State goes in through the store, the Seam or MCPConnectionFixture and is
 * read back from the widgets, or a widget is clicked and the store is read. Since updates may
 * arrive as posted events, turn() runs between a change and the checks that depend on it. The
 * standard UserDefaults outlive a single fixture, so the fixture removes its keys there both
 * before and after a test.
 */
#include "Views/Live/RunPromptDock.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/StyledButton.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/ImportedContextFile.h"
#include "Models/Persistence/SavedSession.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/PromptDockFacade.h"
#include "Views/Context/ContextSection.h"
#include "Views/ControlChips.h"
#include "Views/Live/AskComposer.h"
#include "Views/Live/ComposerMeter.h"
#include "Views/Live/QuickPromptsBar.h"
#include "Views/LiveHistorySuggestionRow.h"
#include "Views/PastCallContextToggle.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

// A signed-in connector manager whose grounding round finds one page after one suspension, as a
// real read does.
class OnePageConnectors final : public MCPConnectionManager
{
public:
    // The manager gets the same standard defaults into which a test below writes "apps.muted".
    OnePageConnectors()
        : MCPConnectionManager(MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }))
    {
        // Account state is set directly through the fixture, so no sign-in flow has to run before
        // the connectors count as usable.
        MCPConnectionFixture::setAccountContextActivated(*this, true);
        MCPConnectionFixture::setTokenAccountScope(*this, MCPTokenAccountScope::account(u"u-1"_s));
        MCPConnectionFixture::setTokenGeneration(*this, 1);
    }
    // The parameters are unnamed and unused: whatever goal, filter or limit the caller passes, the
    // round gives the same single page.
    QCoro::Task<GroundingRound> groundingSnippets(TaskContext, QString, std::optional<QSet<QString>>, bool, int,
        std::optional<int>, std::optional<MCPAccountLease>, GroundingRoundHooks, std::optional<QString>) override
    {
        // Without a suspension the round could finish inside the click that starts it, and no test
        // could observe the running state. The sleep needs a turning event loop to end.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        GroundingSnippet page;
        page.sourceID = u"mcp:notion"_s;
        page.serverName = u"Notion"_s;
        page.text = u"Launch plan"_s;
        // The snippet and its read record carry the same source ID, "mcp:notion". One page is what
        // later makes the context button read "Context · 1".
        co_return GroundingRound { { page }, { { u"mcp:notion"_s, u"Notion"_s, GroundingReadState::read } } };
    }
};

class RunPromptDockTest : public testing::Test
{
protected:
    RunPromptDockTest()
    {
        // A mute left in the shared defaults would hide the research chip, so it goes before any
        // test reads the dock.
        UserDefaults::standard().removeObject(u"apps.muted"_s);
        // The store receives a bare pointer. connectors is declared before store and is therefore
        // destroyed after it, which keeps the pointer valid for the store's whole life.
        store.assistantSettings().setMCP(&connectors);
        dock.resize(336, dock.heightForWidth(336));
        // isVisible() is true only for a widget whose ancestors are all shown, so without this
        // call every visibility check below would read false.
        dock.show();
        turn();
    }
    ~RunPromptDockTest() override
    {
        UserDefaults::standard().removeObject(u"apps.muted"_s);
        UserDefaults::standard().removeObject(u"brainstorm.enabled"_s);
    }

    // Delivers what is already queued, then lets the event loop handle what is pending. It does
    // not wait for timers that are not yet due; work that sleeps needs test::waitUntil instead.
    static void turn()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // Adds a server and marks it connected, then turns the loop so the dock is current when this
    // returns. Callers pass the bare id, such as "notion", while mutes and snippets use
    // "mcp:notion".
    void connect(const QString &id, const QString &name)
    {
        MCPServerDescriptor server;
        server.id = id;
        server.name = name;
        MCPConnectionFixture::addServer(connectors, server);
        MCPConnectionFixture::setState(connectors, id, MCPConnectionManager::ConnectionState::connected(0));
        // One more than the current revision is a changed value whatever number came before, so
        // repeated calls each move it on.
        MCPConnectionFixture::setCapabilityRevision(connectors, connectors.capabilityRevision + 1);
        turn();
    }
    StyledButton *research() const { return dock.researchChip()->button(); }
    StyledButton *context() const { return dock.contextButton()->button(); }

    // Declaration order matters here. Members are built top to bottom and destroyed bottom to top,
    // so the dock goes before the presentation it refers to, that before the store, and the
    // temporary home goes last.
    test::TempHome home;
    OnePageConnectors connectors;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    RunPromptDock dock { presentation };
};

TEST_F(RunPromptDockTest, theResearchChipShowsOnlyWithAConnectedUnmutedAppAndAGoal)
{
    // The goal is set first so that the missing app is the one reason left for the chip to be
    // hidden.
    store.liveWatches().setCallGoal(u"Agree the launch date"_s);
    turn();
    EXPECT_FALSE(dock.researchChip()->isVisible()) << "no connected app";
    EXPECT_TRUE(dock.contextButton()->isVisible());

    connect(u"notion"_s, u"Notion"_s);
    ASSERT_TRUE(dock.researchChip()->isVisible());
    EXPECT_EQ(research()->objectName(), u"composer.research"_s);
    EXPECT_EQ(research()->accessibleName(), u"Research connected apps"_s);
    EXPECT_EQ(research()->toolTip(), u"Read your connected apps for material about this call's goal."_s);
    EXPECT_EQ(research()->text(), u"Research"_s);

    // The mute is written straight to the defaults, past the facade, so reloadConnectors() is
    // called by hand to make the dock read it.
    UserDefaults::standard().setStringList(u"apps.muted"_s, { u"mcp:notion"_s });
    presentation.promptDock().reloadConnectors();
    turn();
    EXPECT_FALSE(dock.researchChip()->isVisible()) << "every connected app muted";
    // Unmuting again leaves the app connected and audible, so the last check depends on the goal
    // alone.
    UserDefaults::standard().removeObject(u"apps.muted"_s);

    store.liveWatches().setCallGoal(QString());
    presentation.promptDock().reloadConnectors();
    turn();
    EXPECT_FALSE(dock.researchChip()->isVisible()) << "no goal";
}

TEST_F(RunPromptDockTest, aRunningPassDisablesTheChipUntilTheStoreEndsIt)
{
    store.liveWatches().setCallGoal(u"Agree the launch date"_s);
    connect(u"notion"_s, u"Notion"_s);
    QTest::mouseClick(research(), Qt::LeftButton);
    // Read before turn(): the store must raise the flag during the click itself, while the chip's
    // look is checked only after events have run.
    ASSERT_TRUE(store.assistant().researchIsRunning.value());
    turn();
    EXPECT_FALSE(research()->isEnabled());
    EXPECT_EQ(research()->text(), u"Researching…"_s);
    // The pass ends after a real sleep, so a single turn() might come too early; this keeps
    // waiting until the store lowers the flag.
    ASSERT_TRUE(test::waitUntil([&] { return !store.assistant().researchIsRunning.value(); }));
    turn();
    EXPECT_TRUE(research()->isEnabled());
    EXPECT_EQ(research()->text(), u"Research"_s);
    // The findings join the call's context, and the button counts them.
    EXPECT_EQ(context()->text(), u"Context · 1"_s);
}

TEST_F(RunPromptDockTest, theContextButtonCountsWhatIsAttached)
{
    EXPECT_EQ(context()->text(), u"Add context"_s);
    EXPECT_EQ(context()->accessibleName(), u"Add context"_s);
    EXPECT_EQ(context()->toolTip(), u"Documents and notes the model may quote for this call"_s);
    // Notes count as one attached item even with no file present.
    Seam::setContextNotes(store, u"Renewal is due in June"_s);
    turn();
    EXPECT_EQ(context()->text(), u"Context · 1"_s);
    EXPECT_EQ(context()->accessibleName(), u"Context, 1 items attached"_s);
}

TEST_F(RunPromptDockTest, theBlindSpotSwitchAsksTheStoreAndFollowsIt)
{
    BlindSpotComposerControl *control = dock.blindSpots();
    Seam::setStatus(store, appstate::RecordingStatus::recording);
    // Starting from a known "off" makes the click below a switch to "on".
    store.liveWatches().setBlindSpotsEnabled(false);
    turn();
    ASSERT_TRUE(control->autoSwitch()->isVisible());
    EXPECT_FALSE(control->autoSwitch()->isChecked());
    EXPECT_TRUE(control->status()->text().isEmpty());

    // A check box reacts only over its indicator and label, and a default click lands in the
    // widget's centre, which may be blank. This one aims 4 pixels in from the left edge, halfway
    // down.
    QTest::mouseClick(control->autoSwitch(), Qt::LeftButton, {}, QPoint(4, control->autoSwitch()->height() / 2));
    turn();
    EXPECT_TRUE(store.liveWatches().blindSpotsEnabled().value());
    EXPECT_TRUE(control->autoSwitch()->isChecked());
    // No goal was set in this test, so switching on succeeds in the store but the status asks for
    // a goal.
    EXPECT_EQ(control->status()->text(), u"Set a goal to start auto scans"_s);
    EXPECT_EQ(control->status()->accessibleName(), u"Set a goal to start auto scans"_s);

    // Snoozing swaps the switch for the resume button. Resuming clears the snooze flag in the
    // store and brings the switch back.
    Seam::setSuggestionsSnoozedThisCall(store, true);
    turn();
    EXPECT_FALSE(control->autoSwitch()->isVisible());
    ASSERT_TRUE(control->resume()->isVisible());
    EXPECT_EQ(control->status()->text(), u"Paused this call"_s);
    EXPECT_EQ(control->resume()->toolTip(), u"Resume automatic blind-spot scans for this call"_s);
    QTest::mouseClick(control->resume(), Qt::LeftButton);
    turn();
    EXPECT_FALSE(store.assistant().suggestionsSnoozedThisCall.value());
    EXPECT_TRUE(control->autoSwitch()->isVisible());
}

TEST_F(RunPromptDockTest, thePopoverOffersRecentCallsAndARowAttachesAndDetachesItsCall)
{
    SavedSessionSummary summary;
    summary.session.id = QUuid::createUuid();
    summary.session.title = QString();
    // The summary is given the current account's owner ID, so it belongs to the history of the
    // account in use.
    summary.session.ownerAccountID = store.accountScope().historyOwnerID();
    Seam::setSavedSessions(store, { summary });
    turn();
    dock.contextButton()->openPopover();
    turn();
    ContextPopover *popover = dock.contextButton()->popover();
    ASSERT_TRUE(popover && popover->isVisible());
    EXPECT_LE(popover->width(), 342);
    EXPECT_LE(popover->height(), 422);
    ASSERT_TRUE(popover->pastCalls()->isVisible());
    QList<LiveHistorySuggestionRow *> rows = popover->findChildren<LiveHistorySuggestionRow *>();
    ASSERT_EQ(rows.size(), 1);
    // Named as the past-calls list names it: an untitled call without lines by its start time.
    EXPECT_EQ(rows.first()->accessibleName(), u"Suggested past call: "_s + summary.displayTitle() + u". Recent call"_s);
    EXPECT_FALSE(rows.first()->attached());

    // A past-call file of that call marks the row; using it detaches the call.
    ImportedContextFile past;
    past.id = QUuid::createUuid();
    past.name = u"Past call · Untitled meeting"_s;
    // This ID ties the file to the saved call; the file's name is only what the section lists.
    past.sourceSessionID = summary.session.id;
    Seam::setContextFiles(store, { past });
    turn();
    rows = popover->findChildren<LiveHistorySuggestionRow *>();
    // findChildren also returns hidden widgets, so rows that are no longer shown are dropped
    // before counting.
    rows.removeIf([](LiveHistorySuggestionRow *row) { return !row->isVisible(); });
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows.first()->attached());
    EXPECT_EQ(popover->section()->rowTexts(), (QStringList { u"Past call · Untitled meeting"_s }));
    QTest::mouseClick(rows.first()->toggle()->button(), Qt::LeftButton);
    turn();
    EXPECT_TRUE(store.contextState().contextFiles.value().isEmpty());

    Seam::setSavedSessions(store, {});
    turn();
    EXPECT_FALSE(popover->pastCalls()->isVisible()) << "no saved calls: no caption either";
}

TEST_F(RunPromptDockTest, theNewPromptButtonAndSaveAsPromptOpenThePromptEditor)
{
    ComposerFacade &composer = presentation.composer();
    auto *add = dock.quickPrompts()->findChild<QAbstractButton *>(u"composer.newPrompt"_s);
    ASSERT_TRUE(add);
    QTest::mouseClick(add, Qt::LeftButton);
    turn();
    ASSERT_TRUE(composer.hasPromptDraft());
    EXPECT_TRUE(composer.promptDraft().isNew);
    EXPECT_TRUE(composer.promptDraft().prompt.isEmpty());

    AskComposer *ask = dock.composer();
    EXPECT_FALSE(ask->saveAsPromptAction()->isVisible()) << "nothing typed yet";
    // The spaces at both ends are deliberate: the draft checked below holds the text without them.
    QTest::keyClicks(ask->editor(), u"  Summarise the pricing options  "_s);
    ASSERT_TRUE(ask->saveAsPromptAction()->isVisible());
    ask->saveAsPromptAction()->trigger();
    turn();
    EXPECT_EQ(composer.promptDraft().prompt, u"Summarise the pricing options"_s);
    EXPECT_TRUE(composer.promptDraft().isNew);
}

TEST_F(RunPromptDockTest, theDocksRowsStackWithoutOverlapping)
{
    Seam::setStatus(store, appstate::RecordingStatus::recording);
    store.liveWatches().setBlindSpotsEnabled(true);
    turn();
    // The height for a given width depends on which rows are shown, so it is worked out again
    // after recording and blind spots are on.
    dock.resize(336, dock.heightForWidth(336));
    turn();
    AskComposer *composer = dock.composer();
    // These widgets may have different parents, so their corners are mapped into the dock's
    // coordinates before the rectangles are compared.
    const QRect editor(composer->editor()->mapTo(&dock, QPoint()), composer->editor()->size());
    const QRect attach(composer->attachButton()->mapTo(&dock, QPoint()), composer->attachButton()->size());
    const QRect send(composer->send()->mapTo(&dock, QPoint()), composer->send()->size());
    EXPECT_FALSE(editor.intersects(attach)) << "editor " << editor.x() << ", attach " << attach.right();
    EXPECT_FALSE(editor.intersects(send)) << "editor " << editor.right() << ", send " << send.x();
    EXPECT_LE(editor.bottom(), dock.height());
    EXPECT_LE(send.right(), dock.width());

    // The quick prompts take at most two rows, the new-prompt and "All prompts" chips included.
    QuickPromptsBar *prompts = dock.quickPrompts();
    const QList<QWidget *> chips = prompts->shownChips();
    ASSERT_FALSE(chips.isEmpty());
    QSet<int> rows;
    // Chips of one row share their middle line.
    for (const QWidget *chip : chips)
        rows.insert(chip->geometry().center().y());
    ASSERT_TRUE(prompts->allPromptsChip());
    EXPECT_TRUE(prompts->allPromptsChip()->isVisible()) << "the way to every prompt stays";
    // The chip sits inside a wrapper, and its own geometry is relative to that. The wrapper's
    // middle line is the one comparable with the other chips: middles at 14, 14 and 46, for
    // example, make two rows.
    rows.insert(prompts->allPromptsChip()->parentWidget()->geometry().center().y());
    EXPECT_LE(rows.size(), 2);
    const QRect bar(prompts->mapTo(&dock, QPoint()), prompts->size());
    EXPECT_GE(editor.top(), bar.bottom()) << "the chips stay above the composer";
}

} // namespace

} // namespace VELMORA_UNITY_ID
