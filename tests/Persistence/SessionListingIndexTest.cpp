/*
 * Drives the listing index of a saved-call folder through the store that fills it. A row ties a
 * file's name and stamp to what was decoded from it, so a later listing can reuse the row while
 * the file is unchanged, and filesDecoded() shows how much was reused. The fixture saves three
 * calls; launch() plays one run of the program, and truth() gives the same listing from a fresh
 * store with no index to lean on. The last two tests need no folder: one checks how much of a
 * digest is kept, the other when index writes fall due, with the time passed in as a value.
 */
#include "Persistence/SessionListingIndex.h"
#include "Models/Persistence/PastCallPreview.h"
#include "Persistence/SessionStore.h"

#include "support/SavedCallFixture.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using test::morning;

// A call as long as a real one, with a digest and an answer: what the index's rows preview.
SavedSession call(const QDateTime &startedAt, const QString &title = u"Weekly sync"_s)
{
    SavedSession session = test::savedCall(startedAt, test::owner, title);
    // The fixture's own lines go first, so that the transcript is just what fillLines() puts in.
    session.entries.clear();
    test::fillLines(session, 40);
    // Three sentences, one more than the two an opening keeps, so a row's digest is really cut.
    session.digest = u"We agreed on the plan. Dana owns the rollout now. Budget review on Friday."_s;
    AIExchange exchange;
    exchange.id = QUuid::createUuid();
    exchange.prompt = u"What now?"_s;
    exchange.at = startedAt;
    // Set so that the later check that a listing carries no AI history has something to drop.
    session.aiHistory = QList<AIExchange> { exchange };
    return session;
}

using test::contentsOf;
using test::write;

// Public: the cases' changes act on the fixture.
class SessionListingIndexTest : public testing::Test
{
public:
    // Members are initialised in the order they are declared: root asks dir for its path and store
    // takes root, so the three must stay in this order. Destruction runs backwards, so the folder
    // outlives the store.
    QTemporaryDir dir;
    QString root = dir.filePath(u"Sessions"_s);
    SessionStore store { root };
    QList<SavedSession> calls;

    void SetUp() override
    {
        // The starts are 0, 1 and 2 days before morning, so calls is already in listing order,
        // newest first. Tests compare by position and rely on this.
        for (int i = 0; i < 3; ++i) {
            calls.append(call(morning.addDays(-i), u"Call %1"_s.arg(i)));
            store.save(calls.last());
        }
    }

    // What the index must list: the folder decoded afresh, as the rows keep it.
    QList<SavedSessionSummary> truth() const
    {
        QList<SavedSessionSummary> listed;
        for (const SavedSessionSummary &summary : SessionStore(root).listSummaries())
            listed.append(SessionListingIndex::listed(summary));
        return listed;
    }

    // A launch: the index from disk, the listing through it, the index written back.
    QList<SavedSessionSummary> launch(quint64 *decoded = nullptr) const
    {
        // The index is read anew while the store stays the same object. The cases below still
        // expect a missing index to cost a decode of each file, so nothing the store remembers may
        // stand in for the index.
        SessionListingIndex index = SessionListingIndex::read(store.listingIndexPath(), root);
        // The counter is a running total over the store's life, so one launch's share is the
        // difference.
        const quint64 before = store.filesDecoded();
        const QList<SavedSessionSummary> listed = store.listIndexed(index);
        if (decoded)
            *decoded = store.filesDecoded() - before;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(index.write(store.listingIndexPath()));
        return listed;
    }

    // Reads the index as plain JSON, past the index's own decoder, so that a case can change one
    // field and write the rest back as it was.
    QJsonObject indexDocument() const { return QJsonDocument::fromJson(contentsOf(store.listingIndexPath())).object(); }
};

} // namespace

// The saved calls write a copy of their index on one thread while their listing goes on putting rows
// into the index on another, each under the index's lock only for the copy and the put: the copy
// shares no storage with the rows the listing changes.
TEST_F(SessionListingIndexTest, aCopyIsEncodedOnAnotherThreadWhileTheOriginalTakesItsRowsAgain)
{
    // Built in memory and bound to the folder; the listing below gives it its rows.
    SessionListingIndex index(root);
    store.listIndexed(index);
    const QList<SessionListingIndex::FolderFile> files = store.callFiles();
    // Rows of files that did not decode, as a listing puts them: nothing in them is shared.
    for (const SessionListingIndex::FolderFile &file : files)
        index.put(file.name, { file.stamp, std::nullopt });
    // The puts below repeat the same names and stamps, so the right encoding never changes. Any
    // other bytes mean that a copy was disturbed while it was being read.
    const QByteArray whole = index.encoded();
    std::mutex lock;
    std::atomic<bool> written { false };
    // Each write is followed by a pause, as the writer's thread waits for its next job: puts that
    // come then follow its encoding with nothing in between.
    std::thread writer([&] {
        for (int i = 0; i < 40; ++i) {
            // An optional lets the copy be made inside the locked block and encoded after it, so
            // the lock is not held during the encoding.
            std::optional<SessionListingIndex> copy;
            {
                const std::lock_guard guard(lock);
                copy = index;
            }
            if (copy->encoded() != whole)
                ADD_FAILURE() << "the copy changed while it was encoded";
            // Dropped before the pause, so that puts made during the pause meet an index with no
            // copy alive.
            copy.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        written = true;
    });
    // The flag is looked at once per pass over the files, so a few puts may still follow the last
    // write; they change nothing in the content.
    while (!written)
        for (const SessionListingIndex::FolderFile &file : files) {
            {
                const std::lock_guard guard(lock);
                index.put(file.name, { file.stamp, std::nullopt });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    // Joined first, because the next line reads the index without the lock.
    writer.join();
    EXPECT_EQ(index.encoded(), whole);
}

TEST_F(SessionListingIndexTest, aLaunchUsesTheRowsOfUnchangedFilesAndDecodesTheRest)
{
    // Gives back a change for the table below. The title is captured by value, as the change runs
    // long after this call has returned. "Call X" is as long as "Call 1", so that edit keeps the
    // file's size.
    const auto retitledInPlace = [](QString title) {
        return [title](SessionListingIndexTest &t) {
            SavedSession edited = t.calls[1];
            edited.title = title;
            write(t.store.fileOf(edited.id), edited.encoded());
        };
    };
    // The cases share one folder and their changes add up. From the missing index on it holds 3 +
    // 1 - 1 + 1 = 4 files: the three calls, the new one, less the removed one, plus the damaged
    // one.
    const struct
    {
        const char *name;
        std::function<void(SessionListingIndexTest &)> change;
        std::optional<quint64> decoded; // none: every file in the folder
    } cases[] = {
        { "nothing changed", [](SessionListingIndexTest &) {}, 0 },
        { "edited in place to the same size (only the times differ)", retitledInPlace(u"Call X"_s), 1 },
        { "edited in place, longer", retitledInPlace(u"A longer title than before"_s), 1 },
        { "replaced by a save (a new inode)",
            [](SessionListingIndexTest &t) {
                SavedSession saved = t.calls[2];
                saved.goal = u"Decide"_s;
                t.store.save(saved);
            },
            1 },
        { "a new call", [](SessionListingIndexTest &t) { t.store.save(call(morning.addDays(1), u"New"_s)); }, 1 },
        { "a call removed", [](SessionListingIndexTest &t) { QFile::remove(t.store.fileOf(t.calls[0].id)); }, 0 },
        { "a damaged call file stays listed as damaged",
            [](SessionListingIndexTest &t) { write(t.root + u"/damaged.json"_s, "{\"id\":"); }, 1 },
        { "the index is missing", [](SessionListingIndexTest &t) { QFile::remove(t.store.listingIndexPath()); },
            std::nullopt },
        { "the index is damaged",
            [](SessionListingIndexTest &t) {
                // The cut leaves the JSON unclosed, so nothing of the index can be used.
                write(t.store.listingIndexPath(), contentsOf(t.store.listingIndexPath()).left(200));
            },
            std::nullopt },
        { "one row of the index is damaged",
            [](SessionListingIndexTest &t) {
                // One bad row costs the whole index: the expected count is that of all files, not
                // 1.
                QJsonObject document = t.indexDocument();
                QJsonArray rows = document.value(u"rows"_s).toArray();
                QJsonObject row = rows.at(1).toObject();
                row.insert(u"inode"_s, 12); // a number, not decimal text
                // Qt's JSON values are copies, so the changed row has to be put back into the
                // array, and the array into the document.
                rows.replace(1, row);
                document.insert(u"rows"_s, rows);
                write(t.store.listingIndexPath(), QJsonDocument(document).toJson());
            },
            std::nullopt },
        { "the index of another folder",
            [](SessionListingIndexTest &t) {
                QJsonObject document = t.indexDocument();
                // The rows stay as they were; a folder other than the one given to read() is
                // enough for none of them to be used.
                document.insert(u"folder"_s, t.dir.filePath(u"Recovery"_s));
                write(t.store.listingIndexPath(), QJsonDocument(document).toJson());
            },
            std::nullopt },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Brings the index level with the folder, including what the case before left behind, so
        // that the count below comes from this case's change alone.
        launch();
        test.change(*this);
        quint64 decoded = 0;
        const QList<SavedSessionSummary> listed = launch(&decoded);
        // The file count is taken after the change, so it includes what the change added or
        // removed.
        EXPECT_EQ(decoded, test.decoded.value_or(quint64(store.callFiles().size())));
        EXPECT_EQ(listed, truth());
        // The rows written back are the folder's files, no more, and list the same on the next launch.
        const QJsonArray rows = indexDocument().value(u"rows"_s).toArray();
        EXPECT_EQ(rows.size(), store.callFiles().size());
        // A third launch finds a row for each file, also for the damaged one, which is therefore
        // not read again.
        EXPECT_EQ(launch(&decoded), listed);
        EXPECT_EQ(decoded, 0u);
    }
}

// A folder removed while its index is held (the saved calls write theirs at quit): no index of it
// is made beside where it was.
TEST_F(SessionListingIndexTest, theIndexOfAFolderThatIsGoneIsNotWrittenBesideIt)
{
    // Nothing has written an index yet, so this one starts empty and the listing fills it from the
    // three calls.
    SessionListingIndex index = SessionListingIndex::read(store.listingIndexPath(), root);
    EXPECT_EQ(store.listIndexed(index).size(), 3);
    // The index in memory keeps its rows when the folder goes, so the write below does have
    // something to write.
    ASSERT_TRUE(QDir(root).removeRecursively());
    PrivateFiles::WriteFailure failure;
    EXPECT_FALSE(index.write(store.listingIndexPath(), &failure));
    EXPECT_EQ(failure.code, ENOENT);
    // dir is the parent, where the index file would lie. Hidden and system entries are asked for
    // too, so that a leftover temporary would show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList());
}

TEST_F(SessionListingIndexTest, theListingHoldsNoLinesAndReListsOnlyANewCallWhileOpenReadsTheWholeCall)
{
    SessionListingIndex index(root);
    const QList<SavedSessionSummary> first = store.listIndexed(index);
    ASSERT_EQ(first.size(), 3);
    for (qsizetype i = 0; i < first.size(); ++i)
        EXPECT_EQ(first[i].session.id, calls[i].id) << "newest start first";
    // Made from the whole call in memory, as the measure for what the listing got from the file.
    const SavedSessionSummary whole = SavedSessionSummary::of(calls[0]);
    for (const SavedSessionSummary &summary : first) {
        EXPECT_TRUE(summary.session.entries.isEmpty());
        EXPECT_FALSE(summary.session.aiHistory) << "only what the list shows is kept";
    }
    EXPECT_EQ(first[0].transcript, whole.transcript);
    EXPECT_EQ(first[0].displayTitle(), whole.displayTitle());
    EXPECT_EQ(first[0].rowMetaLine(), whole.rowMetaLine());

    const quint64 before = store.filesDecoded();
    // A day later than the rest, so it must come first, and without a title, so that one has to be
    // derived.
    const SavedSession added = call(morning.addDays(1), QString());
    store.save(added);
    // The same index is passed again: its three rows still match their files, which leaves the new
    // call to decode.
    const QList<SavedSessionSummary> again = store.listIndexed(index);
    EXPECT_EQ(store.filesDecoded(), before + 1) << "a re-list after one new call decodes exactly one file";
    ASSERT_EQ(again.size(), 4);
    EXPECT_EQ(again[0].session.id, added.id);
    EXPECT_EQ(again[0].displayTitle(), SavedSessionSummary::of(added).displayTitle()) << "derived from the digest";
    // Equality covers the lines and the AI history, which the summary lacks, so they must come
    // from the file.
    EXPECT_EQ(store.open(again[0]), added);

    ASSERT_TRUE(index.write(store.listingIndexPath()));
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(store.listingIndexPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "private";
    // Three calls from SetUp() and the added one. The index was written just before, so a fifth
    // entry would mean it lies in the folder.
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden).size(), 4) << "the folder holds only calls";
}

TEST_F(SessionListingIndexTest, identitiesAndNumbersRoundTripExactlyAndAnyMalformedPartDamagesTheWhole)
{
    SessionListingIndex index(root);
    SavedSessionSummary summary = SavedSessionSummary::of(calls[0]);
    // Seventeen significant digits, the most a double needs to be read back exactly, so any
    // rounding in the text would show.
    summary.transcript.duration = 1234.5678901234567;
    // A 64-bit inode can be 18446744073709551615, which neither a double nor a signed 64-bit
    // number holds exactly. That is why identities are written as decimal text.
    const PrivateFiles::FileStamp extreme { std::numeric_limits<dev_t>::max(), std::numeric_limits<ino_t>::max(),
        std::numeric_limits<off_t>::max(), std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max() };
    index.put(u"A.json"_s, { extreme, summary });
    // A row without a call stands for a file that did not decode: its stamp must survive too,
    // negative value included.
    index.put(u"damaged.json"_s, { PrivateFiles::FileStamp { 1, 2, 3, -4, 5 }, std::nullopt });
    const QByteArray bytes = index.encoded();
    const SessionListingIndex decoded = SessionListingIndex::decoded(bytes);
    EXPECT_EQ(decoded.folder(), index.folder());
    EXPECT_EQ(decoded.rows(), index.rows());
    EXPECT_EQ(decoded.encoded(), bytes);

    // Parses the good bytes afresh for each edit, so each document made here differs from a valid
    // one by that edit alone.
    const auto withDocument = [&](const std::function<void(QJsonObject &)> &edit) {
        QJsonObject document = QJsonDocument::fromJson(bytes).object();
        edit(document);
        return QJsonDocument(document).toJson();
    };
    const auto withRow = [&](const std::function<void(QJsonObject &)> &edit) {
        return withDocument([&](QJsonObject &document) {
            QJsonArray rows = document.value(u"rows"_s).toArray();
            // Row 0 must be that of A.json: it has the call and the outline to damage, and
            // renaming it to damaged.json is what makes a duplicate.
            QJsonObject row = rows.at(0).toObject();
            edit(row);
            rows.replace(0, row);
            document.insert(u"rows"_s, rows);
        });
    };
    // The two numbers out of range are just one past their limits: 18446744073709551616 is 2^64
    // and 9223372036854775808 is 2^63.
    const struct
    {
        const char *name;
        QByteArray bytes;
    } damaged[] = {
        { "not JSON", "{\"version\":1," },
        { "another version", withDocument([](QJsonObject &document) { document.insert(u"version"_s, 2); }) },
        { "rows not a list", withDocument([](QJsonObject &document) { document.insert(u"rows"_s, QJsonObject()); }) },
        { "an inode as a number", withRow([](QJsonObject &row) { row.insert(u"inode"_s, 7); }) },
        { "an inode with a sign", withRow([](QJsonObject &row) { row.insert(u"inode"_s, u"+7"_s); }) },
        { "an inode beyond 64 bits",
            withRow([](QJsonObject &row) { row.insert(u"inode"_s, u"18446744073709551616"_s); }) },
        { "a time beyond 63 bits",
            withRow([](QJsonObject &row) { row.insert(u"modifiedNs"_s, u"9223372036854775808"_s); }) },
        { "a call without its outline", withRow([](QJsonObject &row) { row.remove(u"outline"_s); }) },
        { "a line count as text", withRow([](QJsonObject &row) {
             row.insert(u"outline"_s, QJsonObject { { u"lineCount"_s, u"40"_s } });
         }) },
        { "a call of the wrong shape", withRow([](QJsonObject &row) {
             QJsonObject call = row.value(u"call"_s).toObject();
             call.insert(u"title"_s, 3);
             row.insert(u"call"_s, call);
         }) },
        { "a file listed twice", withRow([](QJsonObject &row) { row.insert(u"file"_s, u"damaged.json"_s); }) },
    };
    for (const auto &test : damaged) {
        SCOPED_TRACE(test.name);
        EXPECT_THROW(SessionListingIndex::decoded(test.bytes), DecodingError);
        write(store.listingIndexPath(), test.bytes);
        // The same bytes that make decoded() throw give an empty index here, still bound to the
        // folder asked for, so a launch can go on and fill it again.
        const SessionListingIndex read = SessionListingIndex::read(store.listingIndexPath(), root);
        EXPECT_TRUE(read.isEmpty());
        EXPECT_EQ(read.folder(), index.folder());
    }
}

TEST(SessionListingIndexDigest, theOpeningKeepsTheSentencesTheListShows)
{
    // From no digest and too few words to sentences ended by line breaks, an ellipsis or other
    // marks, with short ones in between.
    const QString digests[] = {
        QString(),
        u"Too short."_s,
        u"Only one sentence of enough words"_s,
        u"Ok. We agreed on the plan! Yes. Dana owns the rollout now? And a third sentence here. More."_s,
        u"- We agreed on the plan\n- Dana owns the rollout now\n- Budget review on Friday"_s,
        u"We agreed on the plan… and Dana. Owns. The rollout now, friends! Budget review on Friday."_s,
    };
    for (const QString &digest : digests) {
        SCOPED_TRACE(digest.toStdString());
        const QString opening = SessionListingIndex::digestOpening(digest);
        // The opening is a cut from the start of the digest, not a text put together again.
        EXPECT_TRUE(digest.startsWith(opening));
        EXPECT_EQ(PastCallPreview::sentences(opening), PastCallPreview::sentences(digest).mid(0, 2));
        EXPECT_EQ(PastCallPreview::previewLine(opening, {}), PastCallPreview::previewLine(digest, {}));
    }
    // "Ok." and "Yes." stay in the text but do not count as sentences, so the cut falls after the
    // second one that does, at "now?".
    EXPECT_EQ(SessionListingIndex::digestOpening(digests[3]),
        u"Ok. We agreed on the plan! Yes. Dana owns the rollout now?"_s);
}

TEST(SessionListingIndexCoalescer, writesAtMostOncePerIntervalAndOnceMoreAtQuit)
{
    using namespace std::chrono_literals;
    // Any fixed moment will do, since the times are passed in and the test never waits.
    const SessionListingIndexCoalescer::Clock::time_point start {};
    SessionListingIndexCoalescer writes(2s);
    EXPECT_FALSE(writes.takeDue(start)) << "nothing changed";
    EXPECT_FALSE(writes.takeAtQuit());
    writes.changed();
    EXPECT_TRUE(writes.takeDue(start)) << "the first change is written at once";
    writes.changed();
    writes.changed();
    // The write at 0 s holds the next one back until 2 s. The refusal keeps the changes pending.
    EXPECT_FALSE(writes.takeDue(start + 1s));
    EXPECT_EQ(writes.dueAt(), start + 2s);
    EXPECT_TRUE(writes.takeDue(start + 2s)) << "both changes in one write";
    // The interval is long over, but nothing changed since the last write, so no write is due and
    // dueAt() has no time to give.
    EXPECT_FALSE(writes.takeDue(start + 5s));
    EXPECT_EQ(writes.dueAt(), std::nullopt);
    writes.changed();
    // Takes no time, so the interval has no say. It also clears the change, which keeps it from
    // being written twice.
    EXPECT_TRUE(writes.takeAtQuit()) << "held back by the interval, written at quit";
    EXPECT_FALSE(writes.pending());
}

} // namespace VELMORA_UNITY_ID
