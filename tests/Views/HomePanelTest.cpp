/*
 * Drives the home screen's side column, a new-call button above a history section, with synthetic
 * clicks, drops and menu triggers over a store kept in a temporary folder. A test usually writes
 * calls through the session store, relists them so that their rows appear, acts on a widget and
 * then compares widgets, sheets and store state. Recording states are set through the store's test
 * seam, so no audio is involved. Results that arrive on a later turn or from another thread are
 * awaited with waitUntil, while settle() runs the event loop so that widgets catch up before they
 * are read. Sheets and question boxes are asked for again after an action, because the one held
 * before may be closed or replaced.
 */
#include "Views/HomePanel.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "AppState/Workspace/Workspace.h"
#include "DesignSystem/StyledButton.h"
#include "Integrations/HistoryImport/HistoryImportCoordinator.h"
#include "Persistence/SessionStore.h"
#include "Presentation/Presentation.h"
#include "Views/FirefliesImportPicker.h"
#include "Views/HistoryImportSheet.h"
#include "Views/LiveHistoryBrowser.h"
#include "Views/LiveHistorySuggestionRow.h"
#include "Views/PastCallContextToggle.h"
#include "support/FileDialogs.h"
#include "support/RunAsync.h"
#include "support/SavedCallFixture.h"
#include "support/ScriptedMeetingNotes.h"
#include "support/TempHome.h"
#include "support/ZipWriter.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;
using Status = appstate::RecordingStatus;

namespace {

// The home screen's side column over a store whose saved calls live in the test's folder.
class HomePanel : public testing::Test
{
protected:
    // The first listing has to end before the widgets are built, so that they start from a listed
    // store. The check is an EXPECT because googletest's fatal assertions return from the
    // function, which a constructor does not allow.
    HomePanel()
    {
        EXPECT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed(); }));
        auto *column = new QVBoxLayout(&window);
        newCall = new NewCallButton(presentation, &window);
        section = new HistorySection(presentation, &window);
        column->addWidget(newCall);
        column->addWidget(section);
        column->addStretch();
        window.resize(320, 900);
        // With this attribute show() makes the window visible to Qt and lays it out without
        // putting it on the screen. The isVisible() checks need a window that has been shown.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        settle();
    }
    // This body runs before the members are destroyed, so dialogs still open are hidden while the
    // store and the presentation exist.
    ~HomePanel() override
    {
        for (QDialog *dialog : window.findChildren<QDialog *>())
            dialog->hide();
    }
    // One turn is not always enough: handling a store change can post a redraw, which can post a
    // further event. Deletions asked for with deleteLater are not delivered here, so tests that
    // depend on them send those events themselves.
    static void settle()
    {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }
    // Both stores lie under the temporary home, which keeps the tests away from the user's own
    // calls. This runs inside the initializer of `store`, so it may use just the members declared
    // before it, which means `home`.
    AppStateDependencies dependencies()
    {
        AppStateDependencies made;
        made.sessionStore = std::make_shared<SessionStore>(home.path() + u"/Sessions"_s);
        made.recoveryStore = std::make_shared<SessionStore>(home.path() + u"/Recovery"_s);
        return made;
    }
    QString owner() const { return store.accountScope().historyOwnerID(); }
    // Writes a call straight to disk, so the section does not show it until relist() has run. A
    // larger `hoursAgo` means an older call: 3 moves its time back by 10800 seconds.
    SavedSession file(const QString &title, int hoursAgo)
    {
        SavedSession call = test::savedCall(QDateTime::currentDateTimeUtc().addSecs(-3600 * hoursAgo), owner(), title);
        store.savedCalls().sessionStore()->save(call);
        return call;
    }
    // Reloading may finish after the call returns, hence the wait. A failed ASSERT here leaves
    // this helper alone, and the calling test runs on.
    void relist()
    {
        store.savedCalls().reload();
        ASSERT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed(); }));
        settle();
    }
    // The session and its owner are set before the status, so whatever reacts to the change to
    // recording already finds a complete live call. The owner is the one that file() gives saved
    // calls, so both belong to the same account.
    void goLive()
    {
        Seam::setCurrentSessionID(store, QUuid::createUuid());
        Seam::setCurrentSessionOwnerAccountID(store, owner());
        Seam::setStatus(store, Status { Status::recording });
        settle();
    }
    // Rows come in child order, which the tests compare with the order of the list. Visibility is
    // judged relative to the section, so rows that are hidden inside it are left out even though
    // findChildren returns them.
    QList<HistoryRow *> rows() const
    {
        QList<HistoryRow *> shown;
        for (HistoryRow *row : section->findChildren<HistoryRow *>())
            if (row->isVisibleTo(section))
                shown.append(row);
        return shown;
    }
    // Row names hold the ID in upper case without braces, while QUuid prints lower case. Object
    // names are compared case-sensitively, so without toUpper() no row would be found. The result
    // is null when the call has no row.
    HistoryRow *row(const QUuid &id) const
    {
        return section->findChild<HistoryRow *>(u"history.row."_s + id.toString(QUuid::WithoutBraces).toUpper());
    }
    // Searches the entries the menu holds at this moment. Disabled entries are returned too, so a
    // test can check isEnabled(); an absent entry gives null.
    QAction *menuEntry(const QString &identifier) const
    {
        for (QAction *action : section->actionsMenu()->actions())
            if (action->objectName() == identifier)
                return action;
        return nullptr;
    }
    // Finds hidden buttons as well, which lets a test ask whether one is visible.
    QAbstractButton *button(const QString &identifier) const
    {
        return section->findChild<QAbstractButton *>(identifier);
    }
    // Returns nullopt both when no browser is open and when it was opened without a call. A test
    // that expects nullopt therefore has to check separately that the sheet exists.
    std::optional<QUuid> browserSelection() const
    {
        QDialog *sheet = section->browserSheet();
        if (!sheet)
            return std::nullopt;
        // The browser opens on the call it was given; without one it shows the first listed.
        const std::optional<QUuid> initial = section->initialBrowserSelection();
        if (initial)
            EXPECT_EQ(sheet->findChild<LiveHistoryBrowser *>()->selectedSessionID(), initial);
        return initial;
    }
    // Rejecting the sheet closes it as a user would. A deletion posted by that is not delivered by
    // settle(), so it is sent by hand, and the next browser a test opens is not confused with this
    // one.
    void closeBrowser()
    {
        ASSERT_NE(section->browserSheet(), nullptr);
        section->browserSheet()->reject();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Sends the events directly to the section in the order of a real drag: enter first, and the
    // drop only if the enter was accepted. False means that either step was refused.
    bool drop(const QList<QUrl> &urls)
    {
        // The mime data lives on this stack frame, so the section has to copy the URLs while it
        // handles the event.
        QMimeData data;
        data.setUrls(urls);
        const QPoint at(10, 10);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(section, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(section, &dropped);
        settle();
        return dropped.isAccepted();
    }

    // The order of these members matters. The store's initializer reads `home`, the presentation
    // refers to the store, and the window comes after both, so its widgets are destroyed while the
    // objects they use still exist.
    test::TempHome home;
    AppState store { dependencies() };
    Presentation presentation { store };
    QWidget window;
    // Both widgets are children of `window`, which deletes them; these pointers own nothing.
    NewCallButton *newCall = nullptr;
    HistorySection *section = nullptr;
};

// The case with twenty calls shows that the cap of 15 applies to the rows and not to the count,
// which still reads 20. The cases run on the same section, so going from twenty calls to three
// also shows that surplus rows disappear.
TEST_F(HomePanel, theSectionListsFifteenRowsCountsEveryCallAndOffersTheEmptyStateWithout)
{
    const struct
    {
        const char *name;
        int calls, rows;
        bool emptyState, link;
    } cases[] = {
        { "no saved calls", 0, 0, true, false },
        { "twenty saved calls", 20, 15, false, true },
        { "three saved calls", 3, 3, false, true },
    };
    for (const auto &c : cases) {
        QList<SavedSessionSummary> saved;
        // Each call is ten minutes older than the one before: the first is at `morning` and the
        // twentieth is 19 × 600 = 11400 seconds earlier. The list is thus newest first, and row
        // `at` must show call `at`.
        for (int at = 0; at < c.calls; ++at) {
            SavedSessionSummary summary;
            summary.session = test::savedCall(test::morning.addSecs(-600 * at), owner(), u"Call %1"_s.arg(at));
            saved.append(summary);
        }
        // The seam hands the list to the store directly, so this test needs neither saving nor
        // relisting.
        Seam::setSavedSessions(store, saved);
        settle();
        EXPECT_TRUE(section->isVisible()) << c.name;
        EXPECT_EQ(section->findChild<QLabel *>(u"history.count"_s)->text(), QString::number(c.calls)) << c.name;
        // Fatal on purpose, since the loop below would index past the end if rows were missing.
        ASSERT_EQ(rows().size(), c.rows) << c.name;
        for (int at = 0; at < c.rows; ++at)
            EXPECT_EQ(rows().at(at)->call().id, saved.at(at).session.id) << c.name;
        EXPECT_EQ(section->findChild<QWidget *>(u"history.empty"_s)->isVisible(), c.emptyState) << c.name;
        EXPECT_EQ(button(u"history.browse"_s)->isVisible(), c.link) << c.name;
    }
}

TEST_F(HomePanel, aRowOpensItsCallWhileIdleAndTheNewCallButtonThenLeadsOut)
{
    const SavedSession call = file(u"Pricing review"_s, 2);
    relist();
    EXPECT_FALSE(newCall->isVisible());
    ASSERT_NE(row(call.id), nullptr);
    EXPECT_EQ(row(call.id)->toolTip(), u"Open this meeting"_s);
    QTest::mouseClick(row(call.id), Qt::LeftButton);
    // Opening reads the saved call, which can take more than one turn, so the button is awaited
    // and not checked at once.
    ASSERT_TRUE(test::waitUntil([&] { return newCall->isVisible(); }));
    EXPECT_TRUE(store.workspace().isViewingRestoredSession().value());
    // While idle the call opens in the workspace itself. The browser is for previews during a live
    // call.
    EXPECT_EQ(section->browserSheet(), nullptr);

    QTest::mouseClick(newCall, Qt::LeftButton);
    // It fades out, then goes.
    EXPECT_TRUE(test::waitUntil([&] { return !newCall->isVisible(); }));
    EXPECT_FALSE(store.workspace().isViewingRestoredSession().value());
    // The saved call is still in the history.
    ASSERT_TRUE(test::waitUntil([&] { return row(call.id) != nullptr; }));
}

// During a live call a row must not replace what is being recorded, so it opens the browser on its
// call and the session stays live throughout.
TEST_F(HomePanel, whileLiveARowPreviewsItsCallInTheBrowserAndTheLinkOpensItWithNone)
{
    const SavedSession retro = file(u"Q2 pricing retro"_s, 30);
    relist();
    goLive();
    ASSERT_NE(row(retro.id), nullptr);
    EXPECT_EQ(row(retro.id)->toolTip(), u"Preview without replacing the live call"_s);
    EXPECT_EQ(row(retro.id)->accessibleName(), u"Preview Q2 pricing retro without leaving the live call"_s);
    QTest::mouseClick(row(retro.id), Qt::LeftButton);
    settle();
    EXPECT_EQ(browserSelection(), retro.id);
    EXPECT_TRUE(store.recording().isSessionLive());
    closeBrowser();

    // "Browse past calls" keeps the row's call; the link opens the browser with none.
    ASSERT_NE(menuEntry(u"history.menu.browse"_s), nullptr);
    // These two entries stay in the menu during a live call but cannot be used, while browsing
    // still works.
    EXPECT_FALSE(menuEntry(u"history.import.open"_s)->isEnabled());
    EXPECT_FALSE(menuEntry(u"history.menu.clear"_s)->isEnabled());
    menuEntry(u"history.menu.browse"_s)->trigger();
    settle();
    EXPECT_EQ(browserSelection(), retro.id);
    closeBrowser();
    QTest::mouseClick(button(u"history.browse"_s), Qt::LeftButton);
    settle();
    // Checked first because browserSelection() gives the same nullopt when no sheet is open at
    // all.
    ASSERT_NE(section->browserSheet(), nullptr);
    EXPECT_EQ(browserSelection(), std::nullopt);
}

// No call is saved here, so a live section has neither rows nor suggestions to show.
TEST_F(HomePanel, whileLiveWithNothingToOfferTheSectionIsAbsentAndRefusesDrops)
{
    goLive();
    EXPECT_FALSE(section->isVisible());
    // Dropping this same path is accepted while idle, as the drop test shows, so the refusal comes
    // from the state of the section and not from the file.
    EXPECT_FALSE(drop({ QUrl::fromLocalFile(home.path() + u"/notes.vtt"_s) }));
    EXPECT_EQ(section->importSheet(), nullptr);
}

TEST_F(HomePanel, aSuggestedCallOfTheLiveCallTogglesBetweenAttachedAndDetached)
{
    const SavedSession retro = file(u"Q2 pricing retro"_s, 30);
    // The saved call is listed before the title is set and the call goes live, so there is
    // something to match when suggestions are worked out.
    relist();
    // The store proposes the saved call whose title matches the live call's.
    Seam::setMeetingTitle(store, u"Q2 pricing retro"_s);
    goLive();
    // Looked up on each use, because a change in attachment may rebuild the row and leave a stored
    // pointer dangling. The waits below test it for null for the same reason.
    auto suggestion = [&] { return section->findChild<LiveHistorySuggestionRow *>(); };
    ASSERT_TRUE(test::waitUntil([&] { return suggestion() != nullptr; }));
    EXPECT_EQ(suggestion()->suggestion().sessionID, retro.id);
    EXPECT_FALSE(suggestion()->attached());
    // Only the row's toggle acts; the row itself does nothing.
    auto toggle = [&] { return suggestion()->findChild<PastCallContextToggle *>()->button(); };
    QTest::mouseClick(toggle(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return suggestion() && suggestion()->attached(); }));
    QTest::mouseClick(toggle(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return suggestion() && !suggestion()->attached(); }));
}

TEST_F(HomePanel, aDimmedRowDoesNotOpenButItsDeleteStillAsksAndDeletes)
{
    // The title is left null to show the wording that stands in for it in the question below.
    const SavedSession untitled = file(QString(), 3);
    const SavedSession kept = file(u"Kept"_s, 4);
    relist();
    // Starting is a transition between idle and recording. Opening a call now could collide with
    // it, so the row is dimmed and its tooltip tells the user to wait.
    Seam::setStatus(store, Status { Status::starting });
    settle();
    HistoryRow *dimmed = row(untitled.id);
    ASSERT_NE(dimmed, nullptr);
    EXPECT_TRUE(dimmed->isDisabled());
    EXPECT_EQ(dimmed->toolTip(), u"Wait for the recording transition to finish"_s);
    QTest::mouseClick(dimmed, Qt::LeftButton);
    settle();
    EXPECT_FALSE(store.workspace().isViewingRestoredSession().value());

    // Dimming blocks opening the call, not deleting it.
    QTest::mouseClick(dimmed->deleteButton(), Qt::LeftButton);
    settle();
    QMessageBox *confirmation = section->confirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), u"Delete “Untitled meeting”?"_s);
    EXPECT_EQ(confirmation->windowModality(), Qt::WindowModal);
    confirmation->findChild<QPushButton *>(u"history.confirmDelete.delete"_s)->click();
    settle();
    // The row is searched for again instead of reusing `dimmed`, which may have been deleted along
    // with its call. The other row has to survive, which shows that the deletion is limited to the
    // chosen call.
    EXPECT_EQ(row(untitled.id), nullptr);
    EXPECT_NE(row(kept.id), nullptr);
    EXPECT_FALSE(QFileInfo::exists(store.savedCalls().sessionStore()->fileOf(untitled.id)));
}

// Takes both ways out of the same question in turn: first Cancel, which must leave the two rows,
// then the removal. The button has to state the number of calls at stake, here 2.
TEST_F(HomePanel, clearingAllNamesHowManyCallsGoAndCancelKeepsThem)
{
    const SavedSession first = file(u"First"_s, 3);
    file(u"Second"_s, 4);
    relist();
    menuEntry(u"history.menu.clear"_s)->trigger();
    settle();
    QMessageBox *confirmation = section->confirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), u"Remove all history?"_s);
    EXPECT_EQ(
        confirmation->findChild<QPushButton *>(u"history.confirmClear.remove"_s)->text(), u"Remove all 2 meetings"_s);
    confirmation->findChild<QPushButton *>(u"history.confirmClear.cancel"_s)->click();
    settle();
    EXPECT_EQ(rows().size(), 2);
    // The question is asked anew, so the box is fetched from the section again and the earlier
    // pointer is not reused.
    menuEntry(u"history.menu.clear"_s)->trigger();
    settle();
    section->confirmation()->findChild<QPushButton *>(u"history.confirmClear.remove"_s)->click();
    settle();
    // The rows are already gone at this point, while the files may still be on disk. The check of
    // the disk therefore has to come after the wait below.
    EXPECT_TRUE(rows().isEmpty());
    // The files go on the deletion thread.
    ASSERT_TRUE(test::waitUntil([&] { return !store.workspace().clearsHistory(); }));
    EXPECT_FALSE(QFileInfo::exists(store.savedCalls().sessionStore()->fileOf(first.id)));
}

TEST_F(HomePanel, droppedFilesOpenTheSheetOnTheGenericSourceWithThemQueued)
{
    // Neither of these files is written in this test. Queuing keeps their URLs without needing the
    // files, and reading is never started here.
    const QUrl notes = QUrl::fromLocalFile(home.path() + u"/notes.vtt"_s);
    const QUrl board = QUrl::fromLocalFile(home.path() + u"/board.docx"_s);
    ASSERT_TRUE(drop({ notes, board }));
    HistoryImportSheet *sheet = section->importSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(sheet->coordinator().source().has_value());
    EXPECT_EQ(sheet->coordinator().source()->id, u"file"_s);
    EXPECT_EQ(sheet->coordinator().urls(), (QList<QUrl> { notes, board }));
    EXPECT_EQ(sheet->coordinator().ownerID(), owner());
    // The sheet queues a file once, however its path is written.
    sheet->addFiles({ QUrl::fromLocalFile(home.path() + u"/./notes.vtt"_s) });
    settle();
    // Widgets of the earlier queue may still await deletion, and findChildren would count them
    // too. Sending the deletions first leaves the current entries: two, because the path with
    // "/./" names a file already queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(sheet->findChildren<QWidget *>(u"history.import.file"_s).size(), 2);
    // A file chosen in Qt's own dialog joins them.
    QFile agenda(home.path() + u"/agenda.vtt"_s);
    // The dialog chooses among existing files, so this one has to be on disk before the dialog
    // opens.
    ASSERT_TRUE(agenda.open(QIODevice::WriteOnly));
    agenda.write("WEBVTT\n");
    agenda.close();
    QTest::mouseClick(sheet->findChild<QAbstractButton *>(u"history.import.choose"_s), Qt::LeftButton);
    ASSERT_TRUE(test::acceptFiles(
        sheet->findChild<QFileDialog *>(u"history.import.picker"_s), home.path(), { u"agenda.vtt"_s }));
    settle();
    EXPECT_EQ(sheet->coordinator().urls(), (QList<QUrl> { notes, board, QUrl::fromLocalFile(agenda.fileName()) }));
    // A folder is taken as it stands, alone or with files, instead of being opened.
    ASSERT_TRUE(QDir().mkpath(home.path() + u"/Otter export"_s));
    // Left empty, since the file is chosen here but never read.
    QFile minutes(home.path() + u"/minutes.txt"_s);
    ASSERT_TRUE(minutes.open(QIODevice::WriteOnly));
    minutes.close();
    QTest::mouseClick(sheet->findChild<QAbstractButton *>(u"history.import.choose"_s), Qt::LeftButton);
    ASSERT_TRUE(test::acceptFiles(sheet->findChild<QFileDialog *>(u"history.import.picker"_s), home.path(),
        { u"Otter export"_s, u"minutes.txt"_s }));
    settle();
    // The first three URLs are the two dropped files and the agenda, so mid(3) leaves what this
    // second choice added, in the order it was chosen.
    EXPECT_EQ(sheet->coordinator().urls().mid(3),
        (QList<QUrl> {
            QUrl::fromLocalFile(home.path() + u"/Otter export"_s), QUrl::fromLocalFile(minutes.fileName()) }));

    // Without files the sheet opens on its sources, with a new import.
    QTest::mouseClick(button(u"history.import.empty-state"_s), Qt::LeftButton);
    settle();
    // The sheet is asked for again because a new import may come with a new sheet. From here on
    // `sheet` is not used.
    ASSERT_NE(section->importSheet(), nullptr);
    EXPECT_EQ(section->importSheet()->coordinator().step(), HistoryImportCoordinator::Step::source);
    EXPECT_TRUE(section->importSheet()->coordinator().urls().isEmpty());
}

// A folder as a user gathers one: a transcript, a zip of another and the notes service's account
// CSV (byte-order mark, CR LF, a quoted line break), beside a recording that is no transcript.
TEST_F(HomePanel, aDroppedFolderIsReadReviewedImportedAndUndoneThroughTheSheet)
{
    const QString folder = home.path() + u"/Otter export"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    // The file is closed when it leaves this scope, so its bytes are on disk before the folder is
    // dropped. A failed ASSERT ends the lambda, not the test.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write(bytes);
    };
    // The date in the file name must not end up in the title: this file is expected as "Standup"
    // further down, and the zipped one as "Retro".
    write(u"Standup 2024-03-05.txt"_s, "Alice: Morning, all\nBob: Hi there\n");
    // This is the one file that should be skipped, and it accounts for the "1 skipped" in the
    // review and in the summary.
    write(u"Standup.mp3"_s, "ID3");
    write(u"Retro.zip"_s,
        test::ZipWriter().add(u"Retro 2024-03-12.txt"_s, "Alice: What went well\nBob: The release\n").archive());
    // One header and one record, although the record runs over two physical lines. A reader that
    // split at each CR LF would see two records, and one that kept the byte-order mark would not
    // recognise the "Title" column.
    write(u"granola-export.csv"_s,
        "\xEF\xBB\xBFTitle,Created At,Attendees,Summary,Transcript\r\n"
        "Planning,2024-03-19T10:00:00Z,\"Alice, Bob\",Agreed the plan,\"Alice: Shall we plan\r\nBob: Yes\"\r\n");
    relist();
    ASSERT_TRUE(drop({ QUrl::fromLocalFile(folder) }));
    HistoryImportSheet *sheet = section->importSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->show();
    settle();
    // Clicking a disabled control does nothing, and the test would then fail somewhere later for
    // no visible reason. Checking here names the control that was missing or disabled.
    const auto click = [&](const QString &identifier) {
        auto *control = sheet->findChild<QAbstractButton *>(identifier);
        ASSERT_NE(control, nullptr) << identifier.toStdString();
        ASSERT_TRUE(control->isEnabled()) << identifier.toStdString();
        QTest::mouseClick(control, Qt::LeftButton);
        settle();
    };
    const auto title = [&] { return sheet->findChild<QLabel *>(u"history.import.title"_s)->text(); };
    // Reading and importing run on; the sheet redraws on the next turn.
    const auto reach = [&](HistoryImportCoordinator::Step step) {
        // Events are processed inside the condition, so the work and the sheet can advance between
        // polls. The result is returned and not asserted, so that a timeout is reported at the
        // caller's line.
        const bool reached = test::waitUntil([&] {
            settle();
            return sheet->coordinator().step() == step;
        });
        settle();
        return reached;
    };

    // The guide's heading fits its column: a long one goes on to a second line.
    auto *heading = sheet->findChild<QWidget *>(u"history.import.guideHeading"_s);
    ASSERT_NE(heading, nullptr);
    const QFontMetrics metrics(heading->font());
    EXPECT_LE(QFontMetrics(heading->font())
                  .boundingRect(QRect(0, 0, heading->width(), 1000), Qt::TextWordWrap, heading->accessibleName())
                  .width(),
        heading->width());
    // heightForWidth() counts the wrapped lines, so a heading that wraps but keeps the height of a
    // single line fails here.
    EXPECT_GE(heading->height(), heading->heightForWidth(heading->width()));

    click(u"history.import.read"_s);
    ASSERT_TRUE(reach(HistoryImportCoordinator::Step::review));
    // Three meetings come from three different containers: the text file, the text inside the zip
    // and the single CSV record.
    EXPECT_EQ(title(), u"Review 3 meetings"_s);
    EXPECT_EQ(sheet->findChild<QAbstractButton *>(u"history.import.start"_s)->text(), u"Import 3 meetings"_s);
    const auto buttonText
        = [&](const QString &identifier) { return sheet->findChild<QAbstractButton *>(identifier)->text(); };
    // The review starts with each meeting chosen, so the button first offers to clear the choice.
    EXPECT_EQ(buttonText(u"history.import.select-meetings"_s), u"Select none"_s);
    click(u"history.import.select-meetings"_s);
    EXPECT_EQ(buttonText(u"history.import.select-meetings"_s), u"Select all"_s);
    // With nothing chosen there is nothing to import, so the start button must be off until the
    // choice is restored.
    EXPECT_FALSE(sheet->findChild<QAbstractButton *>(u"history.import.start"_s)->isEnabled());
    click(u"history.import.select-meetings"_s);
    EXPECT_EQ(buttonText(u"history.import.start"_s), u"Import 3 meetings"_s);
    // The skipped files open in the review and stay open in the done step.
    const auto skippedList = [&] { return sheet->findChild<QWidget *>(u"history.import.skipped.list"_s); };
    EXPECT_EQ(buttonText(u"history.import.skipped.toggle"_s), u"1 skipped — why"_s);
    EXPECT_FALSE(skippedList()->isVisible());
    click(u"history.import.skipped.toggle"_s);
    EXPECT_TRUE(skippedList()->isVisible());
    click(u"history.import.start"_s);
    ASSERT_TRUE(reach(HistoryImportCoordinator::Step::done));
    EXPECT_EQ(title(), u"Done"_s);
    EXPECT_EQ(sheet->findChild<QLabel *>(u"history.import.summary"_s)->text(), u"3 calls added. 1 skipped."_s);
    // The list is looked up again because the done step may have built its own widget; the null
    // check protects the next line.
    ASSERT_NE(skippedList(), nullptr);
    EXPECT_TRUE(skippedList()->isVisible());
    EXPECT_NE(sheet->findChild<QAbstractButton *>(u"history.import.open-history"_s), nullptr);
    // isListed() alone could still be true from before the import, so the row count is awaited
    // together with it.
    ASSERT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed() && rows().size() == 3; }));
    // Copied out before the undo, so that the IDs remain available for checking that the files are
    // gone.
    const QList<QUuid> created = sheet->coordinator().outcome()->batch.createdSessionIDs;
    ASSERT_EQ(created.size(), 3);
    QStringList titles;
    for (const QUuid &id : created) {
        EXPECT_TRUE(QFileInfo::exists(store.savedCalls().sessionStore()->fileOf(id)));
        // Loading with the current owner shows that the imported calls were saved under this
        // account.
        const std::optional<SavedSession> saved = store.savedCalls().sessionStore()->load(id, owner());
        ASSERT_TRUE(saved.has_value());
        titles.append(saved->title);
    }
    // Sorted because the order in which the meetings are created is not part of what is tested.
    titles.sort();
    EXPECT_EQ(titles, QStringList({ u"Planning"_s, u"Retro"_s, u"Standup"_s }));

    click(u"history.import.undo"_s);
    for (const QUuid &id : created)
        EXPECT_FALSE(QFileInfo::exists(store.savedCalls().sessionStore()->fileOf(id)));
    EXPECT_EQ(sheet->findChild<QLabel *>(u"history.import.summary"_s)->text(),
        u"Undone. History is as it was before this import."_s);
    // After an undo there is no batch left to undo or to open, so both buttons have to go.
    EXPECT_EQ(sheet->findChild<QAbstractButton *>(u"history.import.undo"_s), nullptr);
    EXPECT_EQ(sheet->findChild<QAbstractButton *>(u"history.import.open-history"_s), nullptr);
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return store.savedCalls().isListed() && rows().isEmpty();
    }));

    click(u"history.import.done"_s);
    EXPECT_EQ(section->importSheet(), nullptr);

    // Once more; "Open History" closes the sheet, then the browser opens over the listed calls.
    ASSERT_TRUE(drop({ QUrl::fromLocalFile(folder) }));
    // The lambdas above capture `sheet` by reference, so assigning it here makes click() and
    // reach() work on the new sheet.
    sheet = section->importSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->show();
    settle();
    click(u"history.import.read"_s);
    ASSERT_TRUE(reach(HistoryImportCoordinator::Step::review));
    click(u"history.import.start"_s);
    ASSERT_TRUE(reach(HistoryImportCoordinator::Step::done));
    // Requests for the browser are a running number, so the test compares against the value before
    // the click and not against a fixed one.
    const quint64 requests = store.contextState().historyBrowserRequest.value();
    click(u"history.import.open-history"_s);
    EXPECT_EQ(store.contextState().historyBrowserRequest.value(), requests + 1);
    // Both conditions are awaited together, since the browser may follow the closing of the import
    // sheet on a later turn.
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return section->importSheet() == nullptr && section->browserSheet() != nullptr;
    }));
    ASSERT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed() && rows().size() == 3; }));
    closeBrowser();
}

TEST_F(HomePanel, theSheetOffersEverySourceAndAKeySourceAsksForItsKeyBeforeItFetches)
{
    menuEntry(u"history.import.open"_s)->trigger();
    settle();
    HistoryImportSheet *sheet = section->importSheet();
    ASSERT_NE(sheet, nullptr);
    QStringList cards;
    // Source cards are recognised by their object name. The prefix is 22 characters long, so
    // mid(22) turns "history.import.source.chatgpt" into "chatgpt".
    for (const QAbstractButton *card : sheet->findChildren<QAbstractButton *>())
        if (card->objectName().startsWith(u"history.import.source."_s))
            cards.append(card->objectName().mid(22));
    // An exact count, so adding or removing a source means changing this number.
    EXPECT_EQ(cards.size(), 21);
    EXPECT_TRUE(cards.contains(u"chatgpt"_s) && cards.contains(u"file"_s));
    QTest::mouseClick(sheet->findChild<QAbstractButton *>(u"history.import.source.fireflies-api"_s), Qt::LeftButton);
    settle();
    // A stored key is looked up first, and the field is read once that has ended.
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return !sheet->coordinator().isLoadingKey();
    }));
    settle();
    auto *field = sheet->findChild<QLineEdit *>(u"history.import.api-key"_s);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    auto *fetch = sheet->findChild<QAbstractButton *>(u"history.import.fetch"_s);
    ASSERT_NE(fetch, nullptr);
    EXPECT_FALSE(fetch->isEnabled());
    QTest::keyClicks(field, u"  "_s);
    EXPECT_FALSE(fetch->isEnabled()) << "a blank key fetches nothing";
    QTest::keyClicks(field, u"ff-key"_s);
    EXPECT_TRUE(fetch->isEnabled());
    // The coordinator keeps the text as typed: two blanks, then "ff-key". Blanks count for nothing
    // when deciding whether to enable the button, but they are not stripped here.
    EXPECT_EQ(sheet->coordinator().apiKey(), u"  ff-key"_s);
    // Were the field rebuilt on each keystroke, the user would lose the focus and the cursor
    // position.
    EXPECT_EQ(field, sheet->findChild<QLineEdit *>(u"history.import.api-key"_s)) << "typing keeps the field";
    sheet->reject();
    settle();
    EXPECT_EQ(section->importSheet(), nullptr);
}

TEST_F(HomePanel, theFirefliesEntryOpensThePickerWhoseMeetingIsImportedAndOpenedAsASavedCall)
{
    MCPServerDescriptor server;
    const std::unique_ptr<MCPConnectionManager> manager = test::scriptedMeetingNotes(server);
    ASSERT_TRUE(manager);
    // The menu is never really opened, so its signal is emitted by hand. The menu decides at that
    // moment whether to offer this entry, which is why the signal is sent again once a connector
    // is set.
    Q_EMIT section->actionsMenu()->aboutToShow();
    EXPECT_EQ(menuEntry(u"history.import.fireflies"_s), nullptr) << "no connector, no entry";

    // The settings receive a raw pointer while this test keeps the ownership.
    store.assistantSettings().setMCP(manager.get());
    // Scripts the two answers the import needs: the list of meetings, and the transcript under a
    // key that ends in the meeting's ID, "m1".
    test::scriptMeetingNotes(*manager, server,
        { { u"fireflies_get_transcripts"_s,
              u"{\"transcripts\": [{\"id\": \"m1\", \"title\": \"Standup\", \"duration\": 90, "
              u"\"participants\": [\"Ann\", \"Bob\"]}]}"_s },
            { u"fireflies_get_transcript:m1"_s, u"Ann: we ship\nBob: on Friday"_s } });
    Q_EMIT section->actionsMenu()->aboutToShow();
    QAction *entry = menuEntry(u"history.import.fireflies"_s);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), u"Import from Fireflies"_s);
    entry->trigger();
    // A QPointer becomes null when the picker is deleted, so the wait below can handle a picker
    // that was destroyed as well as one that was hidden.
    const QPointer<FirefliesImportPicker> picker = section->firefliesPicker();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(test::waitUntil([&] { return picker->findChild<FirefliesMeetingRow *>() != nullptr; }));
    FirefliesMeetingRow *row = picker->findChild<FirefliesMeetingRow *>();
    // The scripted duration of 90 reads "2 min", which fits 90 seconds, or 1.5 minutes, rounded to
    // a whole minute.
    EXPECT_EQ(row->accessibleName(), u"Standup. 2 min · Ann, Bob"_s);
    EXPECT_TRUE(row->isEnabled());

    row->click();
    ASSERT_TRUE(test::waitUntil([&] { return !picker || !picker->isVisible(); }));
    EXPECT_TRUE(store.workspace().isViewingRestoredSession().value());
    relist();
    // The folder started empty, so the single row must be the imported meeting.
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows().first()->call().displayTitle, u"Standup"_s);
    // `manager` is destroyed at the end of this test, before the fixture's store, so the store
    // must let go of it first.
    store.assistantSettings().setMCP(nullptr);
}

TEST_F(HomePanel, aBrowserRequestWaitsForTheImportSheetToCloseAndThenOpensWithNoCallChosen)
{
    // With a call listed the browser has something it could preselect, which gives meaning to the
    // check for no chosen call at the end.
    file(u"Pricing review"_s, 2);
    relist();
    menuEntry(u"history.import.open"_s)->trigger();
    settle();
    ASSERT_NE(section->importSheet(), nullptr);
    // Stands for a request made elsewhere in the application while the import sheet is open.
    Seam::setHistoryBrowserRequest(store, 1);
    settle();
    EXPECT_EQ(section->browserSheet(), nullptr);
    // Closing the import sheet is what releases the held request; no second request is made.
    section->importSheet()->reject();
    settle();
    EXPECT_EQ(section->importSheet(), nullptr);
    ASSERT_NE(section->browserSheet(), nullptr);
    EXPECT_EQ(browserSelection(), std::nullopt);
}

} // namespace

} // namespace VELMORA_UNITY_ID
