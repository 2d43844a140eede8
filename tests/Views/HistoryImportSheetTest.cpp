/*
 * Runs the import sheet on a real coordinator and real files in temporary folders. A test chooses
 * a source, adds the files and has the plan built, then finds the sheet's widgets by object name
 * and compares them with the coordinator's selection and step. Planning and importing finish
 * later, so the tests wait on the coordinator with waitUntil() and call settle() to let the sheet
 * catch up. The two long tests also hold on to widgets across a change, to see that they are
 * updated in place and not replaced.
 */
#include "Views/HistoryImportSheet.h"

#include "Integrations/HistoryImport/HistoryImportCoordinator.h"
#include "Persistence/ChatArchiveStore.h"
#include "Persistence/ImportBatchStore.h"
#include "Persistence/SessionStore.h"
#include "Presentation/ConversationPickerText.h"
#include "support/RunAsync.h"
#include "support/TestFiles.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Runs several passes because handling one event can queue another, such as a layout after a
// change of content. It does not wait for background work; waitUntil() is used for that.
void settle()
{
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
}

// The review's meeting and conversation rows built so far, in order: the list's buttons without
// an identifier of their own.
QList<QAbstractButton *> reviewRows(const HistoryImportSheet &sheet)
{
    QList<QAbstractButton *> rows;
    const auto *scroll = sheet.findChild<QScrollArea *>(u"history.import.review"_s);
    // Without a review on screen there is nothing to search, so the caller gets an empty list.
    if (!scroll || !scroll->widget())
        return rows;
    for (QAbstractButton *button : scroll->widget()->findChildren<QAbstractButton *>())
        if (button->objectName().isEmpty())
            rows.append(button);
    return rows;
}

TEST(HistoryImportSheet, aLongReviewIsBuiltAsItScrollsAndATogglePutsNothingElseBack)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    constexpr int count = 2000;
    // The number is padded to four digits, as in "Call 0007 2024-03-05.txt", so sorting by name
    // matches sorting by number. The text carries the number too, which keeps the files from
    // having equal content.
    for (int call = 0; call < count; ++call)
        test::write(folder.filePath(u"Call %1 2024-03-05.txt"_s.arg(call, 4, 10, QLatin1Char('0'))),
            "Alice: Call " + QByteArray::number(call) + "\nBob: Noted\n");
    // An owner is all this test hands over, as it plans and selects but does not start an import.
    HistoryImportCoordinator import(u"account:user-42"_s);
    import.choose(*HistoryImportSource::withID(u"file"_s));
    import.add({ QUrl::fromLocalFile(folder.path()) });
    import.buildPlan();
    ASSERT_TRUE(test::waitUntil([&] { return !import.isPlanning(); }, std::chrono::seconds(60)));
    ASSERT_EQ(import.plan()->candidates.size(), count);
    // Every candidate starts out selected, which the count after the toggle builds on.
    ASSERT_EQ(import.selectedCandidateIDs().size(), count);

    HistoryImportSheet sheet(import);
    sheet.show();
    settle();
    auto *scroll = sheet.findChild<QScrollArea *>(u"history.import.review"_s);
    ASSERT_NE(scroll, nullptr);
    QScrollBar *bar = scroll->verticalScrollBar();
    const qsizetype first = reviewRows(sheet).size();
    EXPECT_GT(first, 0);
    EXPECT_LT(first, count) << "rows are built as they come into view";
    // Scrolling on builds more, never all of them at once.
    for (int page = 0; page < 5; ++page) {
        // The maximum is read again on each page, because rows built by the last scroll can make
        // the list longer.
        bar->setValue(bar->maximum());
        settle();
    }
    const QList<QAbstractButton *> built = reviewRows(sheet);
    EXPECT_GT(built.size(), first);
    EXPECT_LT(built.size(), count);

    // The middle is chosen so that a jump to the top or the bottom would show. The check that
    // place is above 0 matters for the same reason: at 0, a reset to the top would go unnoticed.
    bar->setValue(bar->maximum() / 2);
    settle();
    const int place = bar->value();
    ASSERT_GT(place, 0);
    // A row scrolled out of view has an empty visible region. The click below needs a row that is
    // on screen, so the first such row is taken.
    const auto inView = std::find_if(
        built.cbegin(), built.cend(), [](QAbstractButton *row) { return !row->visibleRegion().isEmpty(); });
    ASSERT_NE(inView, built.cend());
    const QPointer<QAbstractButton> toggled = *inView;
    EXPECT_TRUE(toggled->isChecked());
    // Comparing addresses alone could miss a rebuild, since a new row may be placed where an old
    // one was. A QPointer turns null when its row is deleted, so it shows the change even then.
    QList<QPointer<QAbstractButton>> kept;
    for (QAbstractButton *row : built)
        kept.append(row);

    QTest::mouseClick(toggled.data(), Qt::LeftButton);
    settle();
    EXPECT_EQ(import.selectedCandidateIDs().size(), count - 1);
    EXPECT_EQ(bar->value(), place) << "the list keeps its place";
    ASSERT_FALSE(toggled.isNull()) << "the toggled row was rebuilt";
    EXPECT_FALSE(toggled->isChecked());
    const QList<QAbstractButton *> after = reviewRows(sheet);
    ASSERT_EQ(after.size(), built.size());
    for (qsizetype index = 0; index < after.size(); ++index) {
        ASSERT_FALSE(kept.at(index).isNull()) << "row " << index << " was rebuilt";
        EXPECT_EQ(after.at(index), kept.at(index).data());
        // Exactly one row may differ: the toggled one is unchecked and all others are still
        // checked.
        EXPECT_EQ(after.at(index)->isChecked(), after.at(index) != toggled.data());
    }
    // The button counts what is selected, so with one of 2000 meetings unticked it reads "Import
    // 1999 meetings".
    EXPECT_EQ(
        sheet.findChild<QAbstractButton *>(u"history.import.start"_s)->text(), u"Import %1 meetings"_s.arg(count - 1));
    // With one meeting unticked the selection is no longer complete, so the button offers to
    // select all.
    EXPECT_EQ(sheet.findChild<QAbstractButton *>(u"history.import.select-meetings"_s)->text(), u"Select all"_s);
}

// Each meeting written moves the importing step's bar and count where they are: a long import
// does not build the step again for every one of its meetings.
TEST(HistoryImportSheet, aLongImportMovesItsProgressInPlace)
{
    QTemporaryDir folder;
    QTemporaryDir home;
    ASSERT_TRUE(folder.isValid() && home.isValid());
    constexpr int count = 300;
    for (int call = 0; call < count; ++call)
        test::write(folder.filePath(u"Call %1 2024-03-05.txt"_s.arg(call, 4, 10, QLatin1Char('0'))),
            "Alice: Call " + QByteArray::number(call) + "\nBob: Noted\n");
    const auto sessions = std::make_shared<SessionStore>(home.filePath(u"Sessions"_s));
    // This import is really started, so the coordinator gets stores that write below the temporary
    // home. The lambda holds its own shared pointer to the session store, which keeps the store
    // alive for as long as the lambda exists.
    HistoryImportCoordinator import(HistoryImportCoordinator::Dependencies {
        .ownerID = u"account:user-42"_s,
        .sessions = sessions,
        .batches = std::make_shared<ImportBatchStore>(home.filePath(u"Imports"_s)),
        .chats = std::make_shared<ChatArchiveStore>(home.filePath(u"ChatArchive"_s)),
        .existingSessions = [sessions] { return sessions->list(); },
    });
    import.choose(*HistoryImportSource::withID(u"file"_s));
    import.add({ QUrl::fromLocalFile(folder.path()) });
    import.buildPlan();
    ASSERT_TRUE(test::waitUntil([&] { return !import.isPlanning(); }, std::chrono::seconds(60)));
    ASSERT_EQ(import.plan()->candidates.size(), count);

    HistoryImportSheet sheet(import);
    sheet.show();
    settle();
    import.start(QDateTime::currentDateTimeUtc());
    // Lets the sheet move on to its importing step, so that the bar and the count can be found.
    settle();
    // Both pointers are taken once and not looked up again. If the step were built anew, they
    // would turn null and the values recorded below would stop short of the end.
    const QPointer<QProgressBar> bar = sheet.findChild<QProgressBar *>(u"history.import.progress"_s);
    const QPointer<QLabel> written = sheet.findChild<QLabel *>(u"history.import.progress-count"_s);
    ASSERT_TRUE(bar && written);
    QList<int> values;
    QString last;
    // The count is read while the bar's change is being signalled. The final check therefore holds
    // only if the label is written before the bar moves: at 300 the label must already say so.
    // Passing the bar as context ends the connection when the bar is destroyed.
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) {
        values.append(value);
        last = written ? written->text() : QString();
    });
    ASSERT_TRUE(test::waitUntil(
        [&] { return import.step() == HistoryImportCoordinator::Step::done; }, std::chrono::seconds(60)));
    // Must stop the test here, as constLast() may not be called on an empty list.
    ASSERT_FALSE(values.isEmpty());
    EXPECT_EQ(values.constLast(), count) << "the first bar shown is the one that reached the end";
    // The bar may skip values but must not go back, so the order is checked and not the number of
    // steps.
    EXPECT_TRUE(std::is_sorted(values.cbegin(), values.cend()));
    // Both places are filled by the one argument, giving "300 of 300".
    EXPECT_EQ(last, u"%1 of %1"_s.arg(count));
}

// Each source card shows and reads out what its source brings; a conversation row shows its date
// at its end, and every row carries its selection as its checked state.
TEST(HistoryImportSheet, cardsSayWhatTheyBringAndRowsTheirDateAndSelection)
{
    HistoryImportCoordinator import(u"account:user-42"_s);
    HistoryImportSheet sheet(import);
    sheet.show();
    settle();
    for (const HistoryImportSource &source : HistoryImportSource::all()) {
        SCOPED_TRACE(source.id.toStdString());
        auto *card = sheet.findChild<QAbstractButton *>(u"history.import.source."_s + source.id);
        ASSERT_NE(card, nullptr);
        // The card is read out as one sentence pair, the name and what it brings, joined by a full
        // stop.
        EXPECT_EQ(card->accessibleName(), source.name + u". "_s + source.brings);
        QStringList texts;
        for (const QLabel *label : card->findChildren<QLabel *>())
            texts.append(label->text());
        // The whole list is compared, so a further label or a different order fails as well.
        EXPECT_EQ(texts, QStringList({ source.name, source.brings }));
    }

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The second conversation has an empty title and no update time, so its row has to do without
    // both.
    test::write(folder.filePath(u"conversations.json"_s), R"([
      {"id": "c-dated", "title": "Trip", "update_time": 1710000000, "current_node": "b",
       "mapping": {"a": {"message": {"author": {"role": "user"}, "content": {"parts": ["Plan it"]}}, "children": ["b"]},
                   "b": {"parent": "a", "message": {"author": {"role": "assistant"}, "content": {"parts": ["Sure"]}}}}},
      {"id": "c-undated", "title": "", "current_node": "d",
       "mapping": {"c": {"message": {"author": {"role": "user"}, "content": {"parts": ["Hi"]}}, "children": ["d"]},
                   "d": {"parent": "c", "message": {"author": {"role": "assistant"}, "content": {"parts": ["Hello"]}}}}}
    ])");
    import.choose(*HistoryImportSource::withID(u"chatgpt"_s));
    import.add({ QUrl::fromLocalFile(folder.filePath(u"conversations.json"_s)) });
    import.buildPlan();
    // The sheet is already open while the plan is built, so it is given its turns during the wait
    // too.
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return !import.isPlanning();
    }));
    settle();
    ASSERT_EQ(import.plan()->conversations.size(), 2);
    const QList<QAbstractButton *> rows = reviewRows(sheet);
    ASSERT_EQ(rows.size(), 2);
    // The expected text comes from the formatter itself, so no date format or time zone is fixed
    // here. Only the first conversation has a time to read.
    const QString date = ConversationPickerText::abbreviatedDate(*import.plan()->conversations.first().updated);
    const auto textsOf = [](const QAbstractButton *row) {
        QStringList texts;
        for (const QLabel *label : row->findChildren<QLabel *>())
            texts.append(label->text());
        return texts;
    };
    EXPECT_EQ(textsOf(rows.at(0)), QStringList({ u"Trip"_s, date }));
    // A single text is expected: an undated row has no date label, not even an empty one.
    EXPECT_EQ(textsOf(rows.at(1)), QStringList({ u"Untitled conversation"_s }));
    for (const QAbstractButton *row : rows)
        EXPECT_TRUE(row->isChecked());
    QTest::mouseClick(rows.at(1), Qt::LeftButton);
    settle();
    EXPECT_EQ(import.selectedConversationIDs(), QSet<QString> { u"c-dated"_s });
    // The rows found before the click are used again, so they have to survive the toggle.
    EXPECT_TRUE(rows.at(0)->isChecked());
    EXPECT_FALSE(rows.at(1)->isChecked());
}

} // namespace

} // namespace VELMORA_UNITY_ID
