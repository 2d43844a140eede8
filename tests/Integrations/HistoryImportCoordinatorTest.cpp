#include "Integrations/HistoryImport/HistoryImportCoordinator.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

QUrl localFile(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

TEST(HistoryImportCoordinator, addQueuesOnlyFilesNotQueuedBeforeAndAlwaysClearsTheError)
{
    const QUrl notes = localFile(u"/exports/notes.vtt"_s);
    const QUrl board = localFile(u"/exports/board.docx"_s);
    const QUrl chats = localFile(u"/exports/chats.zip"_s);
    const struct
    {
        const char *name;
        QList<QUrl> queued, given, expected;
    } cases[] = {
        { "new files follow the queued ones in the order given", { notes }, { chats, board }, { notes, chats, board } },
        { "the same file through a current-directory component is not added again", { notes },
            { localFile(u"/exports/./notes.vtt"_s) }, { notes } },
        { "the same file through a parent-directory component", { notes },
            { localFile(u"/exports/old/../notes.vtt"_s) }, { notes } },
        { "all already queued", { notes, board }, { board, notes }, { notes, board } },
        // Compared with the queue as it stood, not with one another.
        { "one file given twice in one call is queued twice", {}, { notes, notes }, { notes, notes } },
        { "nothing given", { notes }, {}, { notes } },
    };
    for (const auto &c : cases) {
        HistoryImportCoordinator import(u"local-device"_s);
        import.choose(HistoryImportSource::all().last());
        import.add(c.queued);
        import.add(c.given);
        EXPECT_EQ(import.urls(), c.expected) << c.name;
        EXPECT_FALSE(import.error().has_value()) << c.name;
    }
}

TEST(HistoryImportCoordinator, choosingASourceMovesToItsFilesAndGoingBackEmptiesTheQueue)
{
    HistoryImportCoordinator import(u"account:42"_s);
    EXPECT_EQ(import.ownerID(), u"account:42"_s);
    EXPECT_EQ(import.step(), HistoryImportCoordinator::Step::source);
    import.choose(HistoryImportSource::all().last());
    EXPECT_EQ(import.step(), HistoryImportCoordinator::Step::files);
    EXPECT_EQ(import.source()->id, u"file"_s);
    const QUrl notes = localFile(u"/exports/notes.vtt"_s);
    import.add({ notes, localFile(u"/exports/board.docx"_s) });
    import.remove(notes);
    EXPECT_EQ(import.urls(), QList<QUrl> { localFile(u"/exports/board.docx"_s) });
    import.backToSources();
    EXPECT_EQ(import.step(), HistoryImportCoordinator::Step::source);
    EXPECT_FALSE(import.source().has_value());
    EXPECT_TRUE(import.urls().isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
