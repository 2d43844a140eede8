/*
 * Drives the context panel through its toolbar menus, rows, sheets and message boxes, over a real
 * store, and reads the result from the store or the panel. The fixture wires a temporary chat
 * archive and a connector manager under test control into the store and puts the panel in a shown
 * window. Changes go in through a click, the test seam or the store's own calls; turn() delivers
 * the queued updates, and waitUntil or qWaitFor covers work that ends later, such as file reads
 * and archive searches. Menus are read after aboutToShow, as they refresh when they open.
 */
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/ContextImport/ContextImport.h"
#include "AppState/ContextSuggestions/ContextSuggestions.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/ThemedSelect.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPToolCalling.h"
#include "Persistence/ChatArchiveStore.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/GoogleActionLease.h"
#include "Presentation/Presentation.h"
#include "Views/Context/ContextPanelToolbar.h"
#include "Views/Context/ContextSection.h"
#include "Views/Context/ConversationPickers.h"
#include "Views/Context/SaveSetSheet.h"
#include "Views/Context/SourcePromptSheet.h"
#include "Views/Context/SuggestionRow.h"
#include "Views/MCPImportSheet.h"
#include "Views/ThemedWidgets.h"
#include "support/FileDialogs.h"
#include "support/HostileOffice.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

class Connectors final : public MCPConnectionManager
{
public:
    Connectors()
        : MCPConnectionManager(MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }))
    { }
};

// The panel over a store whose chat archive lies in the test's own folder, shown in a window that
// stands in for the main window.
class ContextPanelTest : public testing::Test
{
protected:
    ContextPanelTest()
    {
        // The store keeps using this pointer without owning it; connectors is declared before
        // store and is therefore destroyed after it.
        store.assistantSettings().setMCP(&connectors);
        window.resize(400, 600);
        // By the time this body runs the panel is already a child of the window, so showing the
        // window shows it too and isVisible() means something in the tests.
        window.show();
        turn();
    }

    static void turn()
    {
        // Posted events go out first, then whatever else is pending, without waiting. Work that
        // needs a timer or another thread may not be done after one turn; tests wait for that with
        // waitUntil or qWaitFor.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // Static because the store's member initialiser calls it before the constructor body runs. The
    // fixture keeps its own shared pointer, so chats it adds later land in the archive that the
    // store reads.
    static AppStateDependencies withArchive(std::shared_ptr<const ChatArchiveStore> archive)
    {
        AppStateDependencies dependencies;
        dependencies.chatArchiveStore = std::move(archive);
        return dependencies;
    }

    // The entries of a menu as it opens: titles, enabled ones marked with "+".
    static QStringList entries(QMenu *menu)
    {
        // Emitting aboutToShow makes the menu refresh itself as if it were opening, with no popup
        // that would block the test. A result reads like “+Notion page…”, or “-Notion page…” while
        // that entry is disabled.
        Q_EMIT menu->aboutToShow();
        QStringList out;
        for (QAction *action : menu->actions())
            out.append(action->isSeparator() ? u"—"_s : (action->isEnabled() ? u"+"_s : u"-"_s) + action->text());
        return out;
    }
    // Refreshes the menu first, then compares whole titles, without the “+” or “-” that entries()
    // adds. Null means that there is no such entry, which some tests check for; a disabled entry
    // is still returned, and trigger() on it does nothing.
    static QAction *entry(QMenu *menu, const QString &title)
    {
        Q_EMIT menu->aboutToShow();
        for (QAction *action : menu->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }
    void setState(const QString &id, const QString &name, MCPConnectionManager::ConnectionState state)
    {
        // A server is added the first time its id is seen; later calls change its state alone, so
        // a test can take “linear” from connected to failed without a second entry.
        if (std::ranges::none_of(
                connectors.servers(), [&](const MCPServerDescriptor &server) { return server.id == id; })) {
            MCPServerDescriptor server;
            server.id = id;
            server.name = name;
            server.symbol = u"checklist"_s;
            MCPConnectionFixture::addServer(connectors, server);
        }
        MCPConnectionFixture::setState(connectors, id, state);
    }
    ImportedContextFile file(const QString &name)
    {
        ImportedContextFile made;
        made.id = QUuid::createUuid();
        made.name = name;
        made.text = u"Text of "_s + name;
        made.origin = ImportedContextOrigin::local;
        return made;
    }
    ContextSet set(const QString &name, int files, const QString &notes)
    {
        ContextSet made;
        made.id = QUuid::createUuid();
        made.name = name;
        for (int i = 0; i < files; ++i)
            made.files.append(file(u"file %1"_s.arg(i)));
        made.notes = notes;
        return made;
    }
    void archiveChat(const QString &id, const QString &title, const QString &owner, int minute)
    {
        ChatArchiveEntry entry;
        entry.id = id;
        entry.source = u"claude"_s;
        entry.ownerAccountID = owner;
        entry.title = title;
        entry.importedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        // The minute sets the chats' order: importedAt is the same for each of them, and minute 2
        // gives an update time of 00:02 UTC, later than minute 1.
        entry.updated = entry.importedAt.addSecs(minute * 60);
        entry.turns = { { u"person"_s, u"About "_s + title } };
        archive->add({ entry });
    }
    static ContextToolbarMenus::SetRow facadeRow(const ContextSet &set)
    {
        return { set.id, set.name, set.sourceCount() };
    }
    ContextPanelToolbar *toolbar() const { return panel->toolbar(); }

    // The order matters: the archive needs dir's path, the store needs the archive, and the
    // presentation needs the store. Destruction runs backwards, so the window and its panel go
    // while the presentation and store they use still exist.
    test::TempHome home;
    QTemporaryDir dir;
    std::shared_ptr<const ChatArchiveStore> archive
        = std::make_shared<const ChatArchiveStore>(dir.filePath(u"ChatArchive"_s));
    Connectors connectors;
    AppState store { withArchive(archive) };
    Presentation presentation { store };
    QWidget window;
    ContextSection *panel = new ContextSection(presentation, &window);
};

} // namespace

TEST_F(ContextPanelTest, theAddMenuFollowsConnectorsAsItOpens)
{
    QMenu *add = toolbar()->addMenu();
    QStringList shown = entries(add);
    EXPECT_TRUE(shown.contains(u"-Notion page…"_s));
    EXPECT_TRUE(shown.contains(u"+Connect an app…"_s));
    EXPECT_TRUE(shown.contains(u"+Google Sheet…"_s));
    EXPECT_TRUE(shown.contains(u"-Google Doc…"_s));
    EXPECT_EQ(entry(add, u"Files — PDF, Word, Excel, PowerPoint…"_s)->toolTip(), ComposerFacade::fileImportSummary());

    MCPConnectionFixture::authorize(connectors, u"notion"_s);
    setState(u"linear"_s, u"Linear"_s, MCPConnectionManager::ConnectionState::connected(0));
    shown = entries(add);
    EXPECT_TRUE(shown.contains(u"+Notion page…"_s)) << "authorised but not connected";
    EXPECT_TRUE(shown.contains(u"+From Linear…"_s));
    EXPECT_TRUE(shown.contains(u"+Connect another app…"_s));

    // The spy has to exist before the trigger, as it records only signals sent after it was made.
    // first().first() is then the first argument of the first signal: the server's id, not its
    // title.
    QSignalSpy asked(toolbar(), &ContextPanelToolbar::connectorImportRequested);
    entry(add, u"From Linear…"_s)->trigger();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first().first().toString(), u"linear"_s);

    setState(u"linear"_s, u"Linear"_s, MCPConnectionManager::ConnectionState::failed(QString()));
    shown = entries(add);
    // The check concerns the enabled form, the one that carries the “+”. With Linear failed the
    // wording is back from “Connect another app…” to “Connect an app…”, the title that the trigger
    // below looks up.
    EXPECT_FALSE(shown.contains(u"+From Linear…"_s));
    QSignalSpy settings(panel, &ContextSection::settingsRequested);
    entry(add, u"Connect an app…"_s)->trigger();
    EXPECT_EQ(settings.size(), 1);
    EXPECT_EQ(store.navigation().selectedSettingsTab().value(), SettingsTab::connectedApps);
}

TEST_F(ContextPanelTest, theCalendarButtonAlwaysOpensThePreparationSheetButTheMenuEntryNeedsAGrant)
{
    QAction *prepare = entry(toolbar()->addMenu(), u"Prepare event…"_s);
    ASSERT_TRUE(prepare);
    EXPECT_FALSE(prepare->isEnabled()) << "no Google grant";
    EXPECT_EQ(prepare->toolTip(), u"Needs Google Calendar access — enable Calendar and reconnect in Connected Apps."_s);
    ASSERT_TRUE(toolbar()->prepareButton()->isVisible());
    EXPECT_EQ(toolbar()->prepareButton()->toolTip(), u"Prepare an upcoming call"_s);
    // Without the calendar the button asks for no lease (which would say so); the sheet's own read
    // reports what it lacks.
    std::optional<bool> leased;
    // leased starts out empty, so after the click three cases can be told apart: no signal, a
    // signal with an empty lease (false) and one with a held lease (true). Comparing with false
    // passes for the second alone.
    QObject::connect(toolbar(), &ContextPanelToolbar::prepareRequested, toolbar(),
        [&](const GoogleActionLease &lease) { leased = bool(lease); });
    toolbar()->prepareButton()->click();
    EXPECT_EQ(leased, false);
    // lastError may hold no text; value_or turns that into an empty string, so the check rules out
    // this one message and lets others through.
    EXPECT_NE(store.contextState().lastError.value().value_or(QString()), u"Connect Google Calendar first."_s);
    turn();
    ASSERT_TRUE(panel->prepareSheet());
    EXPECT_TRUE(panel->prepareSheet()->isVisible());
    EXPECT_EQ(panel->prepareSheet()->parentWidget(), &window);

    // Event preparation switched off: no button, no calendar group in the menu.
    store.userDefaults().setBool(u"prep.eventBindings"_s, false);
    EXPECT_FALSE(entry(toolbar()->addMenu(), u"Prepare event…"_s));
    // The calendar group brings the add menu's separator with it, so no separator left means that
    // the whole group is gone.
    EXPECT_FALSE(entries(toolbar()->addMenu()).contains(u"—"_s));
    EXPECT_TRUE(toolbar()->prepareButton()->isHidden());
}

TEST_F(ContextPanelTest, anImportDisablesTheAddMenuAndShowsTheSpinnerWhileTheSetsMenuStaysUsable)
{
    EXPECT_TRUE(toolbar()->spinner()->isHidden());
    Seam::setContextImporting(store, true);
    turn();
    EXPECT_FALSE(toolbar()->addButton()->isEnabled());
    EXPECT_TRUE(toolbar()->spinner()->isVisible());
    EXPECT_TRUE(toolbar()->setsButton()->isEnabled());
    Seam::setContextImporting(store, false);
    turn();
    EXPECT_TRUE(toolbar()->addButton()->isEnabled());
    EXPECT_TRUE(toolbar()->spinner()->isHidden());
}

TEST_F(ContextPanelTest, theLinkAndSaveEntriesOpenTheirSheetsOverTheWindow)
{
    entry(toolbar()->addMenu(), u"Google Sheet…"_s)->trigger();
    auto *link = qobject_cast<SourcePromptSheet *>(panel->sourcePromptSheet());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->kind(), SourceKind::sheet);
    EXPECT_EQ(link->parentWidget(), &window);
    EXPECT_EQ(link->windowModality(), Qt::WindowModal);
    // Opening it again replaces the open sheet.
    QPointer<QDialog> first = link;
    entry(toolbar()->addMenu(), u"Google Sheet…"_s)->trigger();
    turn();
    // The QPointer turns null if the replaced sheet has been deleted, so this passes whether the
    // old one is gone or merely hidden.
    EXPECT_FALSE(first && first->isVisible());

    // Saving needs something to save: with an empty context the entry is disabled, and triggering
    // it would do nothing.
    Seam::setContextFiles(store, { file(u"brief.pdf"_s) });
    turn();
    entry(toolbar()->setsMenu(), u"Save current as set…"_s)->trigger();
    auto *save = qobject_cast<SaveSetSheet *>(panel->saveSetSheet());
    ASSERT_TRUE(save);
    EXPECT_EQ(save->parentWidget(), &window);
}

TEST_F(ContextPanelTest, suggestionsShowAsRowsAndADismissedOneLeaves)
{
    EXPECT_TRUE(panel->suggestionRows().isEmpty());
    const ContextSuggestionEngine::Suggestion set { u"set:acme"_s, { ContextSuggestionEngine::Kind::contextSet },
        u"Acme weekly"_s, u"Saved set named like this meeting"_s, 1 };
    const ContextSuggestionEngine::Suggestion doc { u"doc:brief"_s, { ContextSuggestionEngine::Kind::priorFile },
        u"brief.pdf"_s, u"Attached to your last call"_s, 1 };
    store.contextSuggestions().showSuggestions({ set, doc });
    turn();
    QList<SuggestionRow *> rows = panel->suggestionRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->suggestion().key, set.key);
    EXPECT_EQ(rows[1]->suggestion().key, doc.key);
    // Under their caption, right after the toolbar and above what the call already holds.
    auto *caption = panel->findChild<QLabel *>(u"context.suggestions.caption"_s);
    ASSERT_NE(caption, nullptr);
    EXPECT_TRUE(caption->isVisible());
    EXPECT_EQ(caption->text(), u"Suggested for this call"_s);
    const auto place
        = [this](const QString &name) { return panel->layout()->indexOf(panel->findChild<QWidget *>(name)); };
    EXPECT_LT(caption->mapTo(panel, QPoint()).y(), rows[0]->mapTo(panel, QPoint()).y());
    // indexOf gives -1 for a widget that is not in the panel's layout. Without this check a
    // missing suggestions block would pass the two comparisons below, as -1 is less than a real
    // index.
    EXPECT_GE(place(u"context.suggestions"_s), 0);
    EXPECT_LT(place(u"context.suggestions"_s), place(u"context.files"_s));
    EXPECT_LT(place(u"context.suggestions"_s), place(u"context.folders"_s));

    rows[0]->dismissButton()->click();
    turn();
    rows = panel->suggestionRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->suggestion().key, doc.key);
}

TEST_F(ContextPanelTest, applyingASetAsksFirstOnlyWhenSomethingWouldBeReplaced)
{
    // Acme has two files and a note, so the menu shows 3; the other set's notes are three spaces,
    // which do not count as a source, so it shows 2.
    const ContextSet acme = set(u"Acme"_s, 2, u"Agenda"_s);
    const ContextSet blank = set(u"Blank notes"_s, 2, u"   "_s);
    Seam::setStoredContextSets(store, { acme, blank });
    turn();
    QMenu *sets = toolbar()->setsMenu();
    EXPECT_EQ(
        entries(sets), (QStringList { u"-Save current as set…"_s, u"—"_s, u"+Acme · 3"_s, u"+Blank notes · 2"_s }));

    // Nothing attached: at once.
    toolbar()->applySet(facadeRow(acme));
    turn();
    EXPECT_FALSE(toolbar()->confirmation());
    EXPECT_EQ(store.contextState().contextFiles.value().size(), 2);

    // Now the call has something: the replace question, and Cancel changes nothing.
    Seam::setContextFiles(store, { file(u"mine.txt"_s) });
    turn();
    toolbar()->applySet(facadeRow(blank));
    // The question does not block: applySet() returns with the message box open, and the chosen
    // set waits in pendingApplySet() until it is answered.
    QMessageBox *question = toolbar()->confirmation();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), u"Replace this call's context with “Blank notes”?"_s);
    ASSERT_TRUE(toolbar()->pendingApplySet());
    question->findChild<QAbstractButton *>(u"context.sets.confirm.cancel"_s)->click();
    turn();
    EXPECT_FALSE(toolbar()->pendingApplySet());
    EXPECT_EQ(store.contextState().contextFiles.value().first().name, u"mine.txt"_s);

    toolbar()->applySet(facadeRow(blank));
    toolbar()->confirmation()->findChild<QAbstractButton *>(u"context.sets.confirm.yes"_s)->click();
    turn();
    EXPECT_EQ(store.contextState().contextFiles.value().size(), 2);
    // Blank notes do not count as a source, yet applying the set copies them exactly, three spaces
    // included.
    EXPECT_EQ(store.contextState().contextNotes.value(), u"   "_s);
}

TEST_F(ContextPanelTest, deletingASetAlwaysAsksAndCountsItsPreparedMeetings)
{
    // A prepared context is saved from what the call holds now, so a file is attached first. The
    // saved set takes its name from the meeting, “Acme sync”.
    Seam::setContextFiles(store, { file(u"brief.pdf"_s) });
    UpcomingMeeting meeting;
    meeting.id = u"event-1"_s;
    meeting.title = u"Acme sync"_s;
    meeting.start = QDateTime::currentDateTimeUtc().addDays(1);
    ASSERT_TRUE(store.eventPrep().savePreparedContext(meeting, false));
    turn();
    const QList<ContextToolbarMenus::SetRow> rows = presentation.context().contextSetRows();
    ASSERT_EQ(rows.size(), 1);

    toolbar()->deleteSet(rows.first());
    QMessageBox *question = toolbar()->confirmation();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), u"Delete the set “Acme sync”?"_s);
    EXPECT_EQ(question->informativeText(),
        u"The files and notes saved in this set are removed. This cannot be undone. One prepared meeting uses "
        u"this set and will lose its context."_s);
    question->reject();
    turn();
    EXPECT_FALSE(toolbar()->pendingDeleteSet());
    EXPECT_EQ(presentation.context().contextSetRows().size(), 1);

    toolbar()->deleteSet(rows.first());
    toolbar()->confirmation()->findChild<QAbstractButton *>(u"context.sets.confirm.yes"_s)->click();
    turn();
    EXPECT_TRUE(presentation.context().contextSetRows().isEmpty());
    // Deleting the set takes the meeting's binding along, so no event is left pointing to a set
    // that no longer exists.
    EXPECT_TRUE(store.contextState().eventBindings.value().isEmpty());
}

TEST_F(ContextPanelTest, clearShowsForRemovableContextAndOnlyClearsWhenConfirmed)
{
    EXPECT_TRUE(panel->clearButton()->isHidden());
    // Typing goes through the editor, so this also covers the way from the widget to the store. A
    // single character in the notes is enough for the Clear button to appear.
    QTest::keyClicks(panel->notes(), u"x"_s);
    turn();
    EXPECT_EQ(store.contextState().contextNotes.value(), u"x"_s);
    EXPECT_TRUE(panel->clearButton()->isVisible());

    ContextFolder folder;
    folder.id = QUuid::createUuid();
    folder.name = u"Specs"_s;
    folder.path = u"/srv/specs"_s;
    folder.files = { file(u"a.md"_s), file(u"b.md"_s), file(u"c.md"_s), file(u"d.md"_s) };
    folder.skipped = { u"big.bin"_s, u"x.exe"_s };
    Seam::setContextFolders(store, { folder });
    turn();
    ASSERT_EQ(panel->folderChips().size(), 1);
    FolderChip *chip = panel->folderChips().first();
    // Four files were read and two names are in skipped, hence 4 and 2; the amber colour goes with
    // files being left out.
    EXPECT_EQ(chip->subtitle()->text(), u"4 files · 2 left out"_s);
    EXPECT_EQ(chip->subtitle()->color(), Theme::amber);
    EXPECT_EQ(chip->toolTip(), u"/srv/specs"_s);
    EXPECT_EQ(chip->refreshButton()->accessibleName(), u"Refresh Specs"_s);

    panel->clearButton()->click();
    auto *question = qobject_cast<QMessageBox *>(panel->confirmation());
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), u"Clear this call's context?"_s);
    question->findChild<QAbstractButton *>(u"context.confirmClear.cancel"_s)->click();
    turn();
    EXPECT_EQ(store.contextState().contextFolders.value().size(), 1);

    panel->clearButton()->click();
    qobject_cast<QMessageBox *>(panel->confirmation())
        ->findChild<QAbstractButton *>(u"context.confirmClear.clear"_s)
        ->click();
    turn();
    EXPECT_TRUE(store.contextState().contextFolders.value().isEmpty());
    EXPECT_TRUE(store.contextState().contextNotes.value().isEmpty());
    // The store's empty notes have to come back to the editor; otherwise it would still show text
    // that the call no longer holds.
    EXPECT_TRUE(panel->notes()->toPlainText().isEmpty());
    EXPECT_TRUE(panel->clearButton()->isHidden());
}

TEST_F(ContextPanelTest, thePendingConversationChoiceOpensThePickerUntilAPickOrCancel)
{
    AIDialogImport::Conversation first;
    first.id = u"1"_s;
    first.title = u"Launch plan"_s;
    first.turns = { { AIDialogImport::Speaker::person, u"Plan the launch"_s } };
    AIDialogImport::Conversation second = first;
    second.id = u"2"_s;
    second.title = u"Pricing"_s;
    // The panel reacts to the pending choice in the store: filling it opens the picker, and
    // emptying it, by a pick or by Cancel, closes it.
    Seam::setPendingAIDialogChoice(store, { first, second });
    turn();
    AIDialogPicker *picker = panel->conversationPicker();
    ASSERT_TRUE(picker && picker->isVisible());
    EXPECT_EQ(picker->parentWidget(), &window);
    picker->findChild<QAbstractButton *>(u"aiDialog.cancel"_s)->click();
    turn();
    EXPECT_TRUE(store.contextState().pendingAIDialogChoice.value().isEmpty());
    EXPECT_FALSE(panel->conversationPicker());
    EXPECT_TRUE(store.contextState().contextFiles.value().isEmpty());

    Seam::setPendingAIDialogChoice(store, { first, second });
    turn();
    picker = panel->conversationPicker();
    ASSERT_TRUE(picker);
    const QList<QAbstractButton *> rows = picker->findChildren<QAbstractButton *>(u"aiDialog.choose"_s);
    ASSERT_EQ(rows.size(), 2);
    rows.at(1)->click();
    turn();
    EXPECT_TRUE(store.contextState().pendingAIDialogChoice.value().isEmpty());
    ASSERT_EQ(store.contextState().contextFiles.value().size(), 1);
    EXPECT_EQ(store.contextState().contextFiles.value().first().name, u"ChatGPT · Pricing"_s);
}

TEST_F(ContextPanelTest, theArchivePickerListsTheOwnersChatsAtOnceAndAttachesOne)
{
    const QString owner = store.accountScope().historyOwnerID();
    archiveChat(u"a"_s, u"Pricing review"_s, owner, 1);
    archiveChat(u"b"_s, u"Hiring plan"_s, owner, 2);
    // This chat is the newest and its title contains “pric”, so if the other account's chats were
    // let in, it would show both in the first list and in the search.
    archiveChat(u"c"_s, u"Pricing of theirs"_s, u"account:other"_s, 3);
    store.historyImport().didFinish({});
    QMenu *add = toolbar()->addMenu();
    QAction *fromArchive = entry(add, u"From my chat archive…"_s);
    ASSERT_TRUE(fromArchive);
    EXPECT_EQ(fromArchive->objectName(), u"context.add.chat-archive"_s);
    fromArchive->trigger();
    turn();
    ChatArchivePicker *picker = panel->chatArchivePicker();
    ASSERT_TRUE(picker && picker->isVisible());
    // Rows are looked up on each call, as the picker fills and filters them while the test waits.
    // Those that a search leaves out may remain as hidden widgets, so visibleRows skips them.
    const auto rows = [&] { return picker->findChildren<QAbstractButton *>(u"chat.archive.row"_s); };
    const auto visibleRows = [&] {
        QStringList names;
        for (QAbstractButton *row : rows())
            if (!row->isHidden())
                names.append(row->accessibleName());
        return names;
    };
    ASSERT_TRUE(test::waitUntil([&] { return visibleRows().size() == 2; }));
    // Most recently updated first: minute 2 comes before minute 1. The accessible name joins the
    // title with the text of the chat's turn.
    EXPECT_EQ(visibleRows().first(), u"Hiring plan, About Hiring plan"_s);

    QTest::keyClicks(picker->searchField(), u"pric"_s);
    // The search ignores case, as “pric” finds “Pricing review”, and its result may arrive later
    // than the key presses.
    ASSERT_TRUE(test::waitUntil([&] { return visibleRows().size() == 1; }));
    EXPECT_EQ(visibleRows().first(), u"Pricing review, About Pricing review"_s);
    picker->searchField()->setText(u"zzz"_s);
    ASSERT_TRUE(test::waitUntil([&] { return visibleRows().isEmpty(); }));
    EXPECT_EQ(picker->emptyLine()->text(), u"Nothing matches."_s);
    EXPECT_TRUE(picker->emptyHint()->isHidden());

    picker->searchField()->setText(u"hiring"_s);
    ASSERT_TRUE(test::waitUntil([&] { return visibleRows().size() == 1; }));
    for (QAbstractButton *row : rows())
        if (!row->isHidden())
            row->click();
    turn();
    EXPECT_FALSE(panel->chatArchivePicker() && panel->chatArchivePicker()->isVisible());
    ASSERT_EQ(store.contextState().contextFiles.value().size(), 1);
    EXPECT_EQ(store.contextState().contextFiles.value().first().name, u"Claude · Hiring plan"_s);
}

TEST_F(ContextPanelTest, theFileImporterOffersTheImportersTypesAndAttachesWhatIsPicked)
{
    panel->openImporter(SourceImporterMode::files);
    QFileDialog *importer = panel->importer();
    ASSERT_TRUE(importer);
    EXPECT_EQ(importer->fileMode(), QFileDialog::ExistingFiles);
    // The lists are joined into plain strings so that a failed comparison prints the filters in
    // readable form.
    EXPECT_EQ(importer->nameFilters().join(u'\n').toStdString(),
        ComposerFacade::fileImportFilters().join(u'\n').toStdString());
    // Titles only: the filter it opens on reads as the first's title.
    EXPECT_EQ(
        importer->selectedNameFilter() + u" ("_s + test::patternsOf(importer->nameFilters().first()).join(u' ') + u')',
        ComposerFacade::fileImportFilters().first())
        << "every readable kind shows at first";

    QTemporaryDir picked;
    const QString path = picked.filePath(u"agenda.txt"_s);
    QFile text(path);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("Agree the launch date.");
    text.close();
    // Picked in Qt's own dialog, which never signals the URLs a native one does.
    ASSERT_TRUE(test::acceptFiles(importer, picked.path(), { u"agenda.txt"_s }));
    ASSERT_TRUE(test::waitUntil([&] { return store.contextState().contextFiles.value().size() == 1; }));
    EXPECT_EQ(store.contextState().contextFiles.value().first().name, u"agenda.txt"_s);
    turn();
    EXPECT_EQ(panel->rowTexts(), QStringList { u"agenda.txt"_s });

    panel->openImporter(SourceImporterMode::folder);
    EXPECT_EQ(panel->importer()->fileMode(), QFileDialog::Directory);
}

// While a folder is read the panel says which, and its Cancel stops the read: the folder is not
// attached, and the row goes once nothing is read any more.
TEST_F(ContextPanelTest, aFolderBeingReadCanBeCancelledFromThePanel)
{
    const QString heavy = dir.filePath(u"Heavy"_s);
    ASSERT_TRUE(QDir().mkpath(heavy));
    const QByteArray workbook = test::HostileOffice::repeatedSheetWorkbook(10, 48LL * 1024 * 1024);
    // Forty copies of a heavy workbook keep the read going long enough for the test to find the
    // row and press Cancel.
    for (int i = 0; i < 40; ++i) {
        QFile out(heavy + u"/book%1.xlsx"_s.arg(i));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(workbook);
    }

    presentation.context().attachContextFolder(QUrl::fromLocalFile(heavy));
    // Gives null both when there is no row and when it is hidden, so the same helper serves to
    // wait for its arrival and to check that it has gone.
    const auto readingRow = [this] {
        QWidget *row = panel->findChild<QWidget *>(u"context.folder.reading"_s);
        return row && row->isVisible() ? row : nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return readingRow() != nullptr; }, 10'000));
    QWidget *row = readingRow();
    const QList<ThemedLabel *> labels = row->findChildren<ThemedLabel *>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first()->text(), u"Reading “Heavy”…"_s);
    auto *cancel = row->findChild<QAbstractButton *>(u"context.folder.cancel"_s);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->accessibleName(), u"Stop reading Heavy"_s);
    QTest::mouseClick(cancel, Qt::LeftButton);

    // The read stops at some point after the click, not necessarily within it; the importing flag
    // going false marks its end. Looking at the folders earlier could miss one attached late.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.contextState().contextImporting.value(); }, 10'000));
    turn();
    EXPECT_EQ(readingRow(), nullptr);
    EXPECT_TRUE(store.contextState().contextFolders.value().isEmpty());
    EXPECT_TRUE(panel->folderChips().isEmpty());
}

// The connector's live transport: answers every tool with its name.
struct NamedAnswers final : MCPToolCalling
{
    bool hasLiveClient(const QString &) const override { return true; }
    QCoro::Task<QString> callTool(TaskContext, QString, QString tool, QJsonObject) override
    {
        // The co_return makes this a coroutine, though it awaits nothing. For list_issues the
        // answer is “Text from list_issues”, which the test below looks for in the attached file.
        co_return u"Text from "_s + tool;
    }
};

TEST_F(ContextPanelTest, aConnectorEntryOpensTheImportWithItsAppAndTheFileJoinsOnlyItsCall)
{
    MCPConnectionFixture::setAccount(connectors, MCPTokenAccountScope::account(u"ada"_s));
    MCPConnectionFixture::setToolTransport(connectors, std::make_shared<NamedAnswers>());
    setState(u"linear"_s, u"Linear"_s, MCPConnectionManager::ConnectionState::connected(1));
    // Gives the connector the one tool that the sheet can list. Account, transport, state and
    // tools are all in place before the menu opens.
    MCPConnectionFixture::connect(connectors, u"linear"_s, { MCPTool { .name = u"list_issues"_s } });
    entry(toolbar()->addMenu(), u"From Linear…"_s)->trigger();
    auto *sheet = qobject_cast<MCPImportSheet *>(panel->connectorImportSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), &window);
    auto *app = sheet->findChild<ThemedSelect *>(u"connected-import.app"_s);
    EXPECT_EQ(app->selectedLabel(), u"Linear"_s);
    auto *tool = sheet->findChild<ThemedSelect *>(u"connected-import.tool"_s);
    ASSERT_TRUE(tool->isVisibleTo(sheet));
    // Armed before openMenu(), so that the timer fires from the event loop once the menu is up;
    // the Return key then picks the last action and closes the menu, which a line after openMenu()
    // could not do if that call waits for the menu.
    QTimer::singleShot(0, tool, [tool] {
        tool->menu()->setActiveAction(tool->menu()->actions().last());
        QTest::keyClick(tool->menu(), Qt::Key_Return);
    });
    tool->openMenu();
    sheet->findChild<QAbstractButton *>(u"connected-import.run"_s)->click();
    ASSERT_TRUE(test::waitUntil([&] { return !store.contextState().contextFiles.value().isEmpty(); }));
    const ImportedContextFile file = store.contextState().contextFiles.value().first();
    EXPECT_EQ(file.name, u"Linear · list_issues"_s);
    EXPECT_EQ(file.text, u"Text from list_issues"_s);
    EXPECT_EQ(file.origin, ImportedContextOrigin::mcp);
    ASSERT_TRUE(file.mcpProvenance);
    // The provenance holds the server's id “linear”, while the file name uses its display name
    // “Linear”.
    EXPECT_EQ(file.mcpProvenance->providerID, u"linear"_s);
    turn();
    EXPECT_FALSE(panel->connectorImportSheet()) << "the sheet closed";

    // The store takes a connector's file only for the call it was made for.
    EXPECT_FALSE(store.contextImport().appendFileForCall(QUuid::createUuid(), file));
    // The same file is accepted a second time for the current call: a file already attached is not
    // turned away as a duplicate, so the count goes from one to two.
    EXPECT_TRUE(store.contextImport().appendFileForCall(store.contextState().currentSessionID, file));
    EXPECT_EQ(store.contextState().contextFiles.value().size(), 2);
}

} // namespace VELMORA_UNITY_ID
