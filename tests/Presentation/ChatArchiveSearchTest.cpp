/*
 * Checks the archive search for owner, order and timing against a store in a temporary directory.
 * The fixture fills the store before a test body runs, and a manual clock stands in for the delay
 * before a typed query. The tests advance that clock, let the event loop catch up and read
 * finishedRuns() to learn whether a run has ended. An empty query needs no advance of the clock, a
 * typed one does.
 */
#include "Presentation/ChatArchiveSearch.h"
#include "Persistence/ChatArchiveStore.h"
#include "Platform/Async/Clock.h"
#include "support/RunAsync.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// An archive of 60 chats of one owner (titles "Chat 0" to "Chat 59", newest last) and one of
// another owner whose title would match every query.
class ChatArchiveSearchTest : public testing::Test
{
protected:
    ChatArchiveSearchTest()
    {
        QList<ChatArchiveEntry> entries;
        for (int i = 0; i < 60; ++i)
            entries.append(entry(u"chat-%1"_s.arg(i), owner, u"Chat %1"_s.arg(i), i));
        // Minute 100 makes this chat newer than "Chat 59", so without the owner filter it would
        // take the first row of an unfiltered list.
        entries.append(entry(u"other"_s, u"account:other"_s, u"Chat 7 of someone else"_s, 100));
        archive->add(entries);
    }

    static ChatArchiveEntry entry(const QString &id, const QString &ownerID, const QString &title, int minute)
    {
        ChatArchiveEntry made;
        made.id = id;
        made.source = u"claude"_s;
        made.ownerAccountID = ownerID;
        made.title = title;
        made.importedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        // The loop index becomes minutes, so a higher chat number means a later update, which is
        // what the newest-first expectations rest on.
        made.updated = made.importedAt.addSecs(minute * 60);
        made.turns = { { u"person"_s, u"About " + title } };
        return made;
    }

    static QStringList titles(const QList<ChatArchiveSummary> &rows)
    {
        QStringList out;
        for (const ChatArchiveSummary &row : rows)
            out.append(row.title);
        return out;
    }

    const QString owner = u"account:me"_s;
    QTemporaryDir dir;
    std::shared_ptr<const ChatArchiveStore> archive
        = std::make_shared<const ChatArchiveStore>(dir.filePath(u"ChatArchive"_s));
    ManualClock clock;
    // Declared last because its initialiser uses the archive and the clock and its callback reads
    // owner through this; members are destroyed in reverse order, so the search goes before them.
    ChatArchiveSearch search { archive, [this] { return owner; }, clock };
};

} // namespace

TEST_F(ChatArchiveSearchTest, anEmptyQueryListsTheOwnersFiftyNewestAtOnce)
{
    search.search(QString());
    ASSERT_TRUE(test::waitUntil([&] { return search.finishedRuns() == 1; }));
    const QStringList shown = titles(search.rows());
    ASSERT_EQ(shown.size(), 50);
    EXPECT_EQ(shown.first(), u"Chat 59"_s);
    // 60 chats less the 50 shown leaves out 0 to 9, so the last row is "Chat 10".
    EXPECT_EQ(shown.last(), u"Chat 10"_s);
    EXPECT_FALSE(shown.contains(u"Chat 7 of someone else"_s));
}

TEST_F(ChatArchiveSearchTest, aTypedQueryWaitsAndAKeystrokeMeanwhileStartsOver)
{
    search.search(QString());
    ASSERT_TRUE(test::waitUntil([&] { return search.finishedRuns() == 1; }));

    search.search(u"Chat 5"_s);
    // The wait has to be registered with the clock before time moves, or the advance would not
    // count towards it.
    ASSERT_TRUE(test::waitUntil([&] { return clock.sleeperCount() == 1; }));
    clock.advance(150ms);
    search.search(u"Chat 57"_s);
    ASSERT_TRUE(test::waitUntil([&] { return clock.sleeperCount() == 1; }));
    clock.advance(150ms);
    // The first query's wait would have ended by now; the second's has not.
    QCoreApplication::processEvents();
    // At 300 ms the first query is past its delay, but the second has waited only 150 ms. The
    // count and the 50 rows still come from the empty query.
    EXPECT_EQ(search.finishedRuns(), 1);
    EXPECT_EQ(search.rows().size(), 50);

    // This brings the second wait to 210 ms, so the delay under test lies above 150 ms and at most
    // at 210 ms.
    clock.advance(60ms);
    ASSERT_TRUE(test::waitUntil([&] { return search.finishedRuns() == 2; }));
    EXPECT_EQ(titles(search.rows()), QStringList { u"Chat 57"_s });
}

TEST_F(ChatArchiveSearchTest, stoppingKeepsTheRowsAndDropsThePendingRun)
{
    search.search(u"Chat 3"_s);
    ASSERT_TRUE(test::waitUntil([&] { return clock.sleeperCount() == 1; }));
    search.stop();
    // One second is well beyond the delay of a typed query, so a run that had survived stop()
    // would show up here.
    clock.advance(1s);
    QCoreApplication::processEvents();
    EXPECT_EQ(search.finishedRuns(), 0);
    EXPECT_TRUE(search.rows().isEmpty());
}

} // namespace VELMORA_UNITY_ID
