/*
 * Exercises the browser for past calls: its list, its transcript view, the picking of excerpts for
 * a live call, and its sheet, embedded and narrow forms. Tests save calls with generated
 * transcripts, list them, build a browser over the fixture's store and wait until a call has been
 * opened. They then act on it through visible controls and mouse events and read the outcome from
 * the models, the labels and the store. Attaching excerpts needs a live call, which the test seam
 * sets up without a recording.
 */
#include "Views/LiveHistoryBrowser.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Typo.h"
#include "Models/Coding/JsonCoding.h"
#include "Persistence/SessionStore.h"
#include "Presentation/Presentation.h"
#include "Views/PastCallContextToggle.h"
#include "Views/PastCallTranscriptLines.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;
using Status = appstate::RecordingStatus;

class LiveHistoryBrowserTest : public testing::Test
{
protected:
    // Posted events go first, so that pending layout and update requests are handled before the
    // remaining events are processed.
    static void turn()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    SavedSession save(const QString &title, int daysAgo, int lines)
    {
        SavedSession call;
        call.id = QUuid::createUuid();
        call.title = title;
        call.startedAt = QDateTime::currentDateTimeUtc().addDays(-daysAgo);
        call.savedAt = call.startedAt.addSecs(900);
        call.goal = u"   "_s;
        call.ownerAccountID = store.accountScope().historyOwnerID();
        for (int at = 0; at < lines; ++at)
            call.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
                u"We keep the tier, line "_s + QString::number(at), call.startedAt.addSecs(at), u"Anna"_s));
        store.savedCalls().sessionStore()->save(call);
        return call;
    }
    void list()
    {
        store.savedCalls().reload();
        ASSERT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed(); }));
        turn();
    }
    // The owner matches the one on the saved calls, so the live call and the past calls belong to
    // the same account.
    void goLive()
    {
        Seam::setStatus(store, Status(Status::recording));
        Seam::setCurrentSessionOwnerAccountID(store, store.accountScope().historyOwnerID());
        turn();
    }
    // Returns once a call is open or there is nothing to list. Without that wait a test could read
    // the transcript before the call is loaded. The caller owns the browser, which is destroyed at
    // the end of the test, before the fixture's store.
    std::unique_ptr<LiveHistoryBrowser> shown(std::optional<QUuid> initial, bool embedded, bool narrow)
    {
        auto browser = std::make_unique<LiveHistoryBrowser>(presentation, initial, embedded, narrow);
        browser->resize(900, 700);
        browser->show();
        turn();
        EXPECT_TRUE(test::waitUntil([&] {
            turn();
            return browser->openedCall().has_value() || browser->rowCount() == 0;
        }));
        turn();
        return browser;
    }
    // Skips controls that are hidden inside the browser, so null means absent or hidden. Tests use
    // this to check that a control is not on offer.
    template<typename T = QAbstractButton> static T *find(const QWidget &browser, const QString &name)
    {
        for (T *child : browser.findChildren<T *>(name))
            if (child->isVisibleTo(&browser))
                return child;
        return nullptr;
    }
    static void click(QWidget *button)
    {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        turn();
    }
    // Clicks the checkbox of the call's line at `line`.
    static void pickLine(LiveHistoryBrowser &browser, int line)
    {
        // `line` counts the call's entries, while the view works in rows, so rowOf() translates
        // between them. The line is scrolled into view first, since a click can only reach what
        // lies inside the viewport.
        PastCallTranscriptLines &view = *browser.transcript();
        const QModelIndex index = view.lines().index(view.lines().rowOf(line));
        view.scrollTo(index);
        turn();
        // The checkbox is painted by the delegate and is not a widget, so its place is computed
        // from the line's rectangle. Item views take their mouse events on the viewport, so the
        // click goes there.
        const QRect box = PastCallTranscriptDelegate::checkboxFrame(view.visualRect(index));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, box.center());
        turn();
    }
    // An absent or hidden label gives an empty text, so a comparison fails instead of
    // dereferencing null.
    static QString labelText(const QWidget &browser, const QString &name)
    {
        const QLabel *label = find<QLabel>(browser, name);
        return label ? label->text() : QString();
    }

    // Takes the home as an argument and uses no other member, so it can be called while the
    // fixture is still being constructed.
    static AppStateDependencies ownFolders(const test::TempHome &home)
    {
        AppStateDependencies dependencies;
        dependencies.sessionStore = std::make_shared<SessionStore>(home.path() + u"/Sessions"_s);
        dependencies.recoveryStore = std::make_shared<SessionStore>(home.path() + u"/Recovery"_s);
        return dependencies;
    }

    // Declared in order of dependence: the store lives in the home's folders and the presentation
    // refers to the store. Destruction runs the other way round.
    test::TempHome home;
    AppState store { ownFolders(home) };
    Presentation presentation { store };
};

TEST_F(LiveHistoryBrowserTest, theSheetHasItsHeaderAndTheEmbeddedFormNone)
{
    save(u"Pricing review"_s, 2, 3);
    list();
    QDialog sheet;
    auto *browser = new LiveHistoryBrowser(presentation, std::nullopt, false, false, &sheet);
    sheet.show();
    turn();
    EXPECT_EQ(browser->minimumSize(), QSize(760, 500));
    // The width is set on the container around the list: 250 in the sheet and 210 in the embedded
    // form below.
    EXPECT_EQ(browser->sessionList()->parentWidget()->width(), 250);
    QAbstractButton *done = find(*browser, u"liveHistory.done"_s);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->accessibleName(), u"Close past call history"_s);
    click(done);
    EXPECT_FALSE(sheet.isVisible()) << "Done closes the sheet";

    const auto embedded = shown(std::nullopt, true, false);
    EXPECT_EQ(find(*embedded, u"liveHistory.done"_s), nullptr);
    EXPECT_EQ(embedded->sessionList()->parentWidget()->width(), 210);
    EXPECT_EQ(embedded->accessibleName(), u"Past call history"_s);
}

TEST_F(LiveHistoryBrowserTest, picksAreAttachedAsAnExcerptAndSeedTheNextOpening)
{
    // The call from two days ago is the newer of the two, so it comes first and is the one opened
    // when no call is given.
    const SavedSession call = save(u"Pricing review"_s, 2, 12);
    save(u"Older sync"_s, 9, 0);
    list();
    goLive();
    const auto browser = shown(std::nullopt, false, false);
    ASSERT_EQ(browser->rowCount(), 2);
    ASSERT_EQ(browser->shownSessionID(), call.id);
    EXPECT_EQ(find(*browser, u"liveHistory.contextToggle"_s)->text(), u"Add as context"_s);

    QAbstractButton *mode = find(*browser, u"liveHistory.selectExcerpts"_s);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->text(), u"Select excerpts…"_s);
    click(mode);
    EXPECT_EQ(browser->transcriptMode(), PastCallTranscriptMode::selectingExcerpts);
    EXPECT_EQ(find(*browser, u"liveHistory.selectExcerpts"_s), nullptr) << "hidden while picking";
    EXPECT_EQ(labelText(*browser, u"liveHistory.pickedCount"_s), u"0 of 12 lines"_s);
    EXPECT_EQ(find(*browser, u"liveHistory.attachSelected"_s)->text(), u"Attach selected"_s);
    // Nothing is picked yet, so there is nothing to attach.
    EXPECT_FALSE(find(*browser, u"liveHistory.attachSelected"_s)->isEnabled());

    for (const int line : { 2, 5, 9 })
        pickLine(*browser, line);
    EXPECT_EQ(browser->pickedLines().size(), 3);
    const PastCallTranscriptModel &lines = browser->transcript()->lines();
    // The picks show up as check states in the model, which is where the view's painted checkboxes
    // get them.
    EXPECT_EQ(lines.index(lines.rowOf(5)).data(Qt::CheckStateRole), Qt::Checked);
    EXPECT_EQ(lines.index(lines.rowOf(5)).data(PastCallTranscriptModel::identifierRole).toString(),
        u"liveHistory.transcriptLine."_s + json::uuidString(call.entries.at(5).id()));
    QAbstractButton *attach = find(*browser, u"liveHistory.attachSelected"_s);
    EXPECT_EQ(attach->text(), u"Attach 3 lines"_s);
    EXPECT_EQ(attach->accessibleName(), u"Attach 3 lines from Pricing review for AI context"_s);
    click(attach);
    EXPECT_EQ(browser->transcriptMode(), PastCallTranscriptMode::reading);
    const QList<ImportedContextFile> files = store.contextState().contextFiles.value();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.first().sourceSelectedLineIDs,
        (QList<QUuid> { call.entries.at(2).id(), call.entries.at(5).id(), call.entries.at(9).id() }));
    EXPECT_EQ(find(*browser, u"liveHistory.contextToggle"_s)->text(), u"Remove context"_s);

    // Editing starts from the attached lines; Cancel drops changed picks.
    mode = find(*browser, u"liveHistory.selectExcerpts"_s);
    EXPECT_EQ(mode->text(), u"Edit excerpt…"_s);
    click(mode);
    EXPECT_EQ(browser->pickedLines().size(), 3);
    EXPECT_EQ(find(*browser, u"liveHistory.attachSelected"_s)->text(), u"Update to 3 lines"_s);
    pickLine(*browser, 0);
    EXPECT_EQ(browser->pickedLines().size(), 4);
    click(find(*browser, u"liveHistory.cancelExcerptSelection"_s));
    EXPECT_EQ(browser->pickedLines().size(), 3);

    // Select all, then clear all; attaching what is already attached still closes the bar.
    click(find(*browser, u"liveHistory.selectExcerpts"_s));
    QAbstractButton *selectAll = find(*browser, u"liveHistory.selectAll"_s);
    EXPECT_EQ(selectAll->text(), u"Select all"_s);
    click(selectAll);
    EXPECT_EQ(browser->pickedLines().size(), 12);
    EXPECT_EQ(find(*browser, u"liveHistory.selectAll"_s)->text(), u"Clear all"_s);
    click(find(*browser, u"liveHistory.selectAll"_s));
    EXPECT_TRUE(browser->pickedLines().isEmpty());
    // Cancelling after "Clear all" brings the attached lines back, so the next attach has the same
    // three lines as before and changes nothing.
    click(find(*browser, u"liveHistory.cancelExcerptSelection"_s));
    click(find(*browser, u"liveHistory.selectExcerpts"_s));
    click(find(*browser, u"liveHistory.attachSelected"_s));
    EXPECT_EQ(browser->transcriptMode(), PastCallTranscriptMode::reading);

    // The list's badge follows the store; ending the call leaves reading only.
    EXPECT_TRUE(browser->sessionList()->model()->index(0, 0).data(Qt::UserRole + 4).toBool());
    click(find(*browser, u"liveHistory.selectExcerpts"_s));
    // Excerpts are context for a live call. When it ends, the picking mode has to close by itself,
    // the controls disappear and the lines no longer report a check state.
    Seam::setStatus(store, Status(Status::idle));
    turn();
    EXPECT_EQ(browser->transcriptMode(), PastCallTranscriptMode::reading);
    EXPECT_EQ(find(*browser, u"liveHistory.selectExcerpts"_s), nullptr);
    EXPECT_EQ(find(*browser, u"liveHistory.contextToggle"_s), nullptr);
    EXPECT_FALSE(lines.index(lines.rowOf(0)).data(Qt::CheckStateRole).isValid());
}

TEST_F(LiveHistoryBrowserTest, theNarrowFormOpensOnTheFirstCallWhenTheSelectionIsNotListedAndGoesBack)
{
    // Saved in the opposite order to the list, so that "first" is shown to mean the newest call
    // and not the one saved first.
    save(u"Older sync"_s, 9, 0);
    const SavedSession newest = save(u"Pricing review"_s, 2, 2);
    list();
    // A fresh ID matches no listed call, so the browser has to fall back to the first row.
    const auto browser = shown(QUuid::createUuid(), true, true);
    EXPECT_TRUE(browser->showingDetail());
    EXPECT_EQ(browser->selectedSessionID(), newest.id);
    EXPECT_FALSE(browser->sessionList()->isVisible());
    click(find(*browser, u"liveHistory.back"_s));
    EXPECT_FALSE(browser->showingDetail());
    EXPECT_TRUE(browser->sessionList()->isVisible());

    // The older call has no lines: it says so, and no mode button shows even during a call.
    goLive();
    // Row 1 is the older call; the list model gives a call's ID under Qt::UserRole.
    browser->select(browser->sessionList()->model()->index(1, 0).data(Qt::UserRole).toUuid());
    // The call opened before may still be the current one for a few turns. Since it has two lines,
    // waiting for empty entries tells the two apart.
    ASSERT_TRUE(test::waitUntil([&] {
        turn();
        return browser->openedCall() && browser->openedCall()->entries.isEmpty();
    }));
    turn();
    EXPECT_TRUE(browser->showingDetail());
    EXPECT_EQ(find(*browser, u"liveHistory.selectExcerpts"_s), nullptr);
    // The message is found by its text. Hidden labels are ignored, so it counts only when the
    // reader can see it.
    bool saysNoTranscript = false;
    for (const QLabel *label : browser->findChildren<QLabel *>())
        saysNoTranscript
            |= label->isVisibleTo(browser.get()) && label->text() == u"No transcript was saved for this call."_s;
    EXPECT_TRUE(saysNoTranscript);
}

TEST_F(LiveHistoryBrowserTest, aPolishedLineShowsItsWordingWithTheTranscribedTextAsTooltip)
{
    SavedSession call = save(u"Pricing review"_s, 2, 2);
    call.polishedLines = SavedSession::polishedLinesFrom({ { call.entries.at(0).id(), u"We keep the tier."_s } });
    // Saved a second time under the same ID, now with the polished wording, before the browser
    // reads it.
    store.savedCalls().sessionStore()->save(call);
    list();
    const auto browser = shown(std::nullopt, false, false);
    const PastCallTranscriptModel &lines = browser->transcript()->lines();
    EXPECT_EQ(lines.index(lines.rowOf(0)).data().toString(), u"We keep the tier."_s);
    EXPECT_EQ(lines.index(lines.rowOf(0)).data(Qt::ToolTipRole).toString(), u"As said: We keep the tier, line 0"_s);
    // A line without polished wording already shows what was said, so it has no tooltip.
    EXPECT_FALSE(lines.index(lines.rowOf(1)).data(Qt::ToolTipRole).isValid());
    EXPECT_EQ(lines.index(lines.rowOf(1)).data(PastCallTranscriptModel::speakerRole).toString(), u"Anna"_s);
}

TEST_F(LiveHistoryBrowserTest, theLineUnderThePointerIsSelectableTextAndASelectionStays)
{
    save(u"Pricing review"_s, 2, 3);
    list();
    const auto browser = shown(std::nullopt, false, false);
    PastCallTranscriptLines &view = *browser->transcript();
    // Moves the pointer to the middle of a line and returns its index, so that the caller can ask
    // which widget the view has placed over it.
    const auto hoverLine = [&](int line) {
        const QModelIndex index = view.lines().index(view.lines().rowOf(line));
        view.scrollTo(index);
        turn();
        QTest::mouseMove(view.viewport(), view.visualRect(index).center());
        turn();
        return index;
    };
    const QModelIndex first = hoverLine(0);
    // The lines are painted, and painted text cannot be selected. The view therefore lays a label
    // over the line under the pointer, and indexWidget() returns it.
    auto *text = qobject_cast<QLabel *>(view.indexWidget(first));
    ASSERT_NE(text, nullptr) << "the hovered line offers its text for selection";
    EXPECT_EQ(text->text(), first.data().toString());
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(text->textFormat(), Qt::PlainText) << "a transcript is never read as markup";
    EXPECT_TRUE(view.visualRect(first).contains(text->geometry())) << "over its own line";

    const QModelIndex second = hoverLine(1);
    EXPECT_EQ(view.indexWidget(first), nullptr) << "without a selection a line gives its text up";
    auto *next = qobject_cast<QLabel *>(view.indexWidget(second));
    ASSERT_NE(next, nullptr);

    // Part of the line selected, as a reader would before copying it.
    next->setSelection(0, 5);
    ASSERT_TRUE(next->hasSelectedText());
    hoverLine(0);
    // The same label must remain, since a replacement would have lost the selection. While it
    // stays, the newly hovered line gets no label.
    EXPECT_EQ(view.indexWidget(second), next) << "moving on keeps a selection made";
    EXPECT_EQ(view.indexWidget(first), nullptr);
}

TEST_F(LiveHistoryBrowserTest, aLongLineWrapsBetweenWordsAndBreaksOnlyATokenWiderThanTheLine)
{
    SavedSession call = save(u"Pricing review"_s, 2, 1);
    // 180 characters without a space, wider than a line of this view can hold, so it is the one
    // place where a break inside a word is allowed.
    const QString token = u"https://example.com/"_s + u"x"_s.repeated(160);
    const QString said = u"Thanks for joining the Cloud today, we will walk through the pricing tiers, the "_s
                         u"renewal dates and the open questions from last week before "_s
        + token + u" closes it"_s;
    // Keeps the entry's ID and time and replaces its text.
    call.entries[0] = TranscriptEntry(
        call.entries.at(0).id(), TranscriptSource::system, said, call.entries.at(0).timestamp(), u"Anna"_s);
    store.savedCalls().sessionStore()->save(call);
    list();
    const auto browser = shown(std::nullopt, false, false);
    // Resized before the width is taken from the viewport, so that the layout is computed for the
    // narrow view.
    browser->resize(640, 700);
    turn();
    PastCallTranscriptLines &view = *browser->transcript();
    const QModelIndex index = view.lines().index(view.lines().rowOf(0));
    ASSERT_EQ(index.data().toString(), said);
    const int width = PastCallTranscriptDelegate::bodyWidth(view.viewport()->width(), false);
    const QStringList laidOut = PastCallTranscriptDelegate::bodyLines(said, width);
    ASSERT_GE(laidOut.size(), 4) << "narrow enough to wrap several times";
    // Joining without a separator has to restore the text exactly, so each line keeps the space at
    // which it was broken.
    EXPECT_EQ(laidOut.join(QString()), said) << "nothing dropped or repeated";

    const QFontMetrics body(Typo::font(Typo::body));
    const qsizetype tokenAt = said.indexOf(token);
    // `at` and `end` are the offsets of the current line in the full text. If the first line holds
    // 40 characters, `end` is 40 and character 39 has to be a space.
    qsizetype at = 0;
    for (const QString &line : laidOut) {
        const qsizetype end = at + line.size();
        // The space at a break may hang over the edge without being seen, so it is trimmed before
        // measuring.
        EXPECT_LE(body.horizontalAdvance(line.trimmed()), width) << line.toStdString();
        // A break lands after a space, or inside the token only, which no line could hold whole.
        if (end < said.size() && !(end > tokenAt && end < tokenAt + token.size()))
            EXPECT_TRUE(said.at(end - 1).isSpace()) << "broken inside a word: " << line.toStdString();
        at = end;
    }
}

TEST_F(LiveHistoryBrowserTest, withoutListedCallsTheEmptyStateShows)
{
    // Nothing is saved, so shown() returns because the list has no rows and not because a call was
    // opened.
    const auto browser = shown(std::nullopt, false, false);
    EXPECT_EQ(browser->rowCount(), 0);
    EXPECT_TRUE(browser->findChild<QWidget *>(u"liveHistory.empty"_s)->isVisible());
    EXPECT_FALSE(browser->selectedSessionID());
}

} // namespace VELMORA_UNITY_ID
