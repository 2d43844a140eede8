/*
 * Checks the store that keeps each saved call as a JSON file of its own in one folder: saving,
 * listing, loading by owner, deletion, opening from a summary and picking up interrupted writes.
 * The tests look at the folder itself, often byte for byte, to hold what the store reports against
 * what is on disk. Failed file operations are expected as SessionStoreError and unreadable
 * documents as DecodingError, while a call that is missing or belongs to someone else is an
 * ordinary answer. The fixture gives each test its own folder; the SessionStores tests use the
 * process-wide stores, so what they save there must be removed again.
 */
#include "Persistence/SessionStore.h"

#include "support/RequiredPeers.h"
#include "support/SavedCallFixture.h"
#include "support/SmallDisk.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using test::contentsOf;
using test::morning;
using test::owner;
using test::savedCall;
using test::write;

// Hidden and system entries are included, so temporaries with a leading dot and dangling links
// show up. The order by name lets two snapshots be compared directly.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Keeps the order of the sessions, so the result also tells how a listing was sorted.
QList<QUuid> idsOf(const QList<SavedSession> &sessions)
{
    QList<QUuid> ids;
    for (const SavedSession &session : sessions)
        ids.append(session.id);
    return ids;
}

class SessionStoreTest : public testing::Test
{
protected:
    QTemporaryDir dir;
    // Just a path: the temporary folder is made, but Sessions inside it is not, so the first save
    // has to create it.
    QString root = dir.filePath(u"Sessions"_s);
    SessionStore store { root };
};

} // namespace

// A missing folder is the state before the first save, so it counts as empty, not as an error.
TEST_F(SessionStoreTest, listingAFolderThatDoesNotExistGivesNothingAndCreatesNothing)
{
    EXPECT_TRUE(store.list().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST_F(SessionStoreTest, saveWritesOneFileNamedByTheUpperCaseIdAndReplacesItOnTheNextSave)
{
    SavedSession session = savedCall(morning);
    store.save(session);
    const QString name = json::uuidString(session.id) + u".json"_s;
    EXPECT_EQ(store.fileOf(session.id), root + u'/' + name);
    EXPECT_EQ(entriesOf(root), QStringList { name });
    // The file is encoded() byte for byte, which is why other tests can put a call in place by
    // writing those bytes themselves.
    EXPECT_EQ(contentsOf(store.fileOf(session.id)), session.encoded());

    session.title = u"Renamed"_s;
    // Title and time both change, so a load that still gave the first document would not compare
    // equal.
    session.savedAt = session.savedAt.addSecs(60);
    store.save(session);
    EXPECT_EQ(entriesOf(root), QStringList { name }) << "one file, no temporary left behind";
    EXPECT_EQ(store.load(session.id, owner), session);
}

TEST_F(SessionStoreTest, saveIntoAPathThatCannotBeAFolderFailsAndWritesNothing)
{
    // A plain file stands where the folder should be, so the folder can be neither made nor used.
    write(root, "not a folder");
    EXPECT_THROW(store.save(savedCall(morning)), SessionStoreError);
    EXPECT_EQ(contentsOf(root), QByteArray("not a folder"));
}

// On a full disk where one can be had (else in a read-only folder).
TEST_F(SessionStoreTest, aFailedSaveLeavesThePreviousDocumentWhole)
{
    test::SmallDisk disk;
    if (!disk.usable())
        VELMORA_SKIP_OR_FAIL(disk.how().toStdString());
    // A store of its own on the small disk; the fixture's folder has no part in this test.
    const SessionStore small(disk.path() + u"/Sessions"_s);
    SavedSession session = savedCall(morning);
    small.save(session);
    // Taken before the disk is filled, as the measure for the file after the failed save.
    const QByteArray before = contentsOf(small.fileOf(session.id));
    ASSERT_TRUE(disk.fill()) << disk.how().toStdString();
    session.title = u"Never written"_s;
    EXPECT_THROW(small.save(session), SessionStoreError) << disk.how().toStdString();
    // Undone before the checks, so that they run on a disk in its normal state.
    disk.free();
    EXPECT_EQ(contentsOf(small.fileOf(session.id)), before);
    // Hidden files are listed as well, since the store's temporaries begin with a dot. section()
    // with -1 takes the last part of the path, the file's name.
    EXPECT_EQ(QDir(small.root()).entryList(QDir::Files | QDir::Hidden),
        QStringList { small.fileOf(session.id).section(u'/', -1) })
        << "no temporary is left behind";
}

TEST_F(SessionStoreTest, listIsNewestFirstAndKeepsCallsWithTheSameStartTime)
{
    const SavedSession oldest = savedCall(morning.addDays(-2));
    const SavedSession newest = savedCall(morning.addDays(1));
    const SavedSession twinA = savedCall(morning, u"local-device"_s);
    const SavedSession twinB = savedCall(morning, std::nullopt);
    // Saved in an order that is not the expected one, so that the sorting has to come from the
    // start times.
    for (const SavedSession &session : { oldest, twinA, newest, twinB })
        store.save(session);

    const QList<QUuid> ids = idsOf(store.list());
    ASSERT_EQ(ids.size(), 4) << "not filtered by owner";
    EXPECT_EQ(ids.first(), newest.id);
    EXPECT_EQ(ids.last(), oldest.id);
    // Equal start times leave the order of the two open. Both must be there, between the newest
    // and the oldest.
    EXPECT_TRUE((ids.mid(1, 2) == QList<QUuid> { twinA.id, twinB.id })
        || (ids.mid(1, 2) == QList<QUuid> { twinB.id, twinA.id }));
}

TEST_F(SessionStoreTest, undecodableAndForeignFilesAreSkippedAndLeftByteIdentical)
{
    const SavedSession good = savedCall(morning);
    store.save(good);
    const QByteArray document = good.encoded();
    // A hidden entry with the right extension is listed like any other.
    const SavedSession hidden = savedCall(morning.addDays(-1));
    // The name holds no id: a listing goes by the extension and takes the id from the document.
    write(root + u"/.copy.json"_s, hidden.encoded());

    // Valid JSON that lacks one required field, so it parses but does not decode.
    QJsonObject withoutDigest = good.toJson();
    withoutDigest.remove(u"digest"_s);
    const QUuid damagedID = QUuid::createUuid();
    // The first four end in .json and fail to decode: cut in half, without a digest, empty, not
    // JSON. The last three hold a whole document under a name that does not end in lower-case
    // .json, so they are passed over and not counted. The length of 11 keeps the zero byte, at
    // which a plain C string would end.
    const QMap<QString, QByteArray> skipped {
        { json::uuidString(damagedID) + u".json"_s, document.left(document.size() / 2) },
        { json::uuidString(QUuid::createUuid()) + u".json"_s, QJsonDocument(withoutDigest).toJson() },
        { u"empty.json"_s, QByteArray() },
        { u"not-json.json"_s, QByteArray("\xff\xfe binary \x00", 11) },
        { u"UPPER.JSON"_s, document },
        { u"no-extension"_s, document },
        { u"notes.json.bak"_s, document },
    };
    for (auto it = skipped.constBegin(); it != skipped.constEnd(); ++it)
        write(root + u'/' + it.key(), it.value());
    // A folder, a pipe and a link to nothing, each with the right extension: none is a regular
    // file, so none may be read or counted as unreadable.
    ASSERT_TRUE(QDir(root).mkdir(u"folder.json"_s));
    ASSERT_EQ(mkfifo(QFile::encodeName(root + u"/pipe.json"_s).constData(), 0600), 0) << "a pipe would block a read";
    ASSERT_TRUE(QFile::link(root + u"/gone"_s, root + u"/dangling.json"_s));
    // Taken once everything is in place; the listings and the refused deletions below must leave
    // the same names.
    const QStringList before = entriesOf(root);

    EXPECT_EQ(idsOf(store.list()), (QList<QUuid> { good.id, hidden.id }));
    for (int listing = 0; listing < 2; ++listing) {
        const SessionStore::Contents contents = store.contents();
        EXPECT_EQ(idsOf(contents.sessions), (QList<QUuid> { good.id, hidden.id }));
        EXPECT_EQ(contents.unreadable, 4) << "the four saved-call files that do not decode, read again or remembered";
    }
    // load() answers a damaged file as it does a missing one, with nothing. The two deletion
    // methods must tell them apart, so they throw.
    EXPECT_EQ(store.load(damagedID, owner), std::nullopt);
    EXPECT_THROW(store.inspectForDeletion(damagedID, owner), DecodingError)
        << "a damaged file is never taken for a missing one";
    EXPECT_THROW(store.deleteVerified(damagedID, owner), DecodingError);

    EXPECT_EQ(entriesOf(root), before);
    for (auto it = skipped.constBegin(); it != skipped.constEnd(); ++it)
        EXPECT_EQ(contentsOf(root + u'/' + it.key()), it.value()) << it.key().toStdString();
}

TEST_F(SessionStoreTest, loadGivesACallOnlyToItsOwner)
{
    const SavedSession mine = savedCall(morning);
    const SavedSession ownerless = savedCall(morning, std::nullopt);
    store.save(mine);
    store.save(ownerless);

    EXPECT_EQ(store.load(mine.id, owner), mine);
    EXPECT_EQ(store.load(mine.id, u"account:someone-else"_s), std::nullopt);
    EXPECT_EQ(store.load(mine.id, u"ACCOUNT:USER-42"_s), std::nullopt) << "exact comparison";
    // The empty QString() is among them because having no owner must not match an owner without a
    // name.
    for (const QString &anyone : { owner, u"local-device"_s, u"unresolved-account-scope"_s, QString() })
        EXPECT_EQ(store.load(ownerless.id, anyone), std::nullopt);
    EXPECT_EQ(store.load(QUuid::createUuid(), owner), std::nullopt);
}

// Asking about a file and removing it are separate steps: the inspection gives three answers,
// where deleteVerified() has one false for both missing and not owned.
TEST_F(SessionStoreTest, inspectionTellsMissingOwnedAndNotOwnedApart)
{
    const SavedSession mine = savedCall(morning);
    const SavedSession ownerless = savedCall(morning, std::nullopt);
    store.save(mine);
    store.save(ownerless);
    using Inspection = SessionStore::DeletionInspection;
    EXPECT_EQ(store.inspectForDeletion(QUuid::createUuid(), owner), Inspection::missing);
    EXPECT_EQ(store.inspectForDeletion(mine.id, owner), Inspection::owned);
    EXPECT_EQ(store.inspectForDeletion(mine.id, u"local-device"_s), Inspection::notOwned);
    // A call without an owner belongs to nobody, not to whoever asks.
    EXPECT_EQ(store.inspectForDeletion(ownerless.id, owner), Inspection::notOwned);
}

TEST_F(SessionStoreTest, verifiedDeletionRefusesAnotherOwnerAndRemovesOnlyTheOwnersFile)
{
    const SavedSession mine = savedCall(morning);
    const SavedSession theirs = savedCall(morning, u"account:someone-else"_s);
    store.save(mine);
    store.save(theirs);
    // Kept to show that the refused deletion below does not touch the file at all.
    const QByteArray theirBytes = contentsOf(store.fileOf(theirs.id));

    EXPECT_FALSE(store.deleteVerified(theirs.id, owner));
    EXPECT_EQ(contentsOf(store.fileOf(theirs.id)), theirBytes) << "another owner's call is left as it was";
    EXPECT_FALSE(store.deleteVerified(QUuid::createUuid(), owner)) << "nothing to delete";
    // Both refusals come first, while both files are there, so a removal of the wrong one would
    // show in the count.
    EXPECT_EQ(entriesOf(root).size(), 2);

    EXPECT_TRUE(store.deleteVerified(mine.id, owner));
    EXPECT_FALSE(QFileInfo::exists(store.fileOf(mine.id)));
    // list() does not filter by owner, so it can show that the other call is still there.
    EXPECT_EQ(idsOf(store.list()), QList<QUuid> { theirs.id });
    EXPECT_FALSE(store.deleteVerified(mine.id, owner)) << "already gone";
}

TEST_F(SessionStoreTest, verifiedDeletionFailsWhenTheFileOutlivesItsRemoval)
{
    QStringList removed;
    // The second argument replaces the store's removal. This one notes the path and leaves the
    // file alone, so the check that follows a removal finds it still there. removed is declared
    // first, as the store's function keeps a reference to it.
    const SessionStore keeping(root, [&](const QString &path) { removed.append(path); });
    const SavedSession mine = savedCall(morning);
    keeping.save(mine);
    try {
        keeping.deleteVerified(mine.id, owner);
        ADD_FAILURE() << "a file still there was reported deleted";
    } catch (const SessionStoreError &error) {
        EXPECT_EQ(error.domain(), u"SessionStore"_s);
        // Code 1 of the store's own domain marks a file that is still there after its removal, as
        // opposed to a removal that failed.
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.userMessage(), u"The saved meeting file still exists after deletion."_s);
    }
    EXPECT_EQ(removed, QStringList { keeping.fileOf(mine.id) }) << "deletion goes through the store's operation";

    // Here the removal itself throws. The error must reach the caller, and the call's file stays.
    const SessionStore failing(root, [](const QString &) { throw SessionStoreError(u"file"_s, 5, u"Device busy"_s); });
    EXPECT_THROW(failing.deleteVerified(mine.id, owner), SessionStoreError);
    EXPECT_TRUE(QFileInfo::exists(keeping.fileOf(mine.id)));
}

TEST_F(SessionStoreTest, defaultRemovalReportsAFileThatIsNotThere)
{
    // removeItemAtURL() hands out the removal function, which is then called with a path. Unlike
    // deleteVerified(), which gives false for a missing file, the bare removal throws.
    EXPECT_THROW(store.removeItemAtURL()(store.fileOf(QUuid::createUuid())), SessionStoreError);
}

TEST(SessionStores, sharedAndRecoveryStoresLiveInTheAppDataFolder)
{
    // Read from the environment, so the expected paths follow the folder the test run was given.
    const QString data = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    ASSERT_FALSE(data.isEmpty()) << "the test main redirects the data folder";
    EXPECT_EQ(SessionStore::shared().root(), data + u"/Brindove/Sessions"_s);
    EXPECT_EQ(SessionStore::recovery().root(), data + u"/Brindove/Recovery"_s);
    // Compares addresses: both calls must give the same object, not two equal ones.
    EXPECT_EQ(&SessionStore::shared(), &SessionStore::shared()) << "made once";
}

TEST(SessionStores, recoveryCopyIsOwnedByNobodyAndDroppedByItsFileName)
{
    // This store belongs to the whole process, and the listing below expects exactly one call, so
    // the folder has to be empty when the test starts.
    const SessionStore &recovery = SessionStore::recovery();
    const SavedSession copy = savedCall(morning, std::nullopt);
    recovery.save(copy);
    const QList<SavedSession> listed = recovery.list();
    ASSERT_EQ(idsOf(listed), QList<QUuid> { copy.id });
    EXPECT_EQ(listed.first(), copy);
    EXPECT_EQ(recovery.load(copy.id, owner), std::nullopt);
    EXPECT_EQ(recovery.inspectForDeletion(copy.id, owner), SessionStore::DeletionInspection::notOwned);
    // No owner can match, so the verified way never removes a recovery copy, whoever asks.
    EXPECT_FALSE(recovery.deleteVerified(copy.id, owner));
    EXPECT_TRUE(SessionStore::shared().list().isEmpty()) << "the two stores are separate folders";

    // Removed by its path, with no question about the owner. It also leaves the folder empty for
    // whatever runs next in this process.
    recovery.removeItemAtURL()(recovery.fileOf(copy.id));
    EXPECT_TRUE(recovery.list().isEmpty());
}

TEST_F(SessionStoreTest, savedCallsArePrivateWhateverTheUmask)
{
    // With a umask of 0 nothing is masked away, so private modes can come only from the store
    // itself. The umask holds for the whole process and is put back right after the save, before
    // an assertion can leave the test early.
    const mode_t previous = ::umask(0);
    // Neither a nor a/b exists, so the save has to make three folders, and each of them must be
    // private.
    const QString nested = dir.filePath(u"a/b/Sessions"_s);
    SessionStore deep(nested);
    const SavedSession session = savedCall(morning);
    deep.save(session);
    ::umask(previous);

    struct stat info
    {
    };
    for (const QString &folder : { dir.filePath(u"a"_s), dir.filePath(u"a/b"_s), nested }) {
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // The mask drops the file type bits and leaves the permissions.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder.toStdString();
    }
    ASSERT_EQ(::stat(QFile::encodeName(deep.fileOf(session.id)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // An existing folder that was left open to others is closed by the next save.
    ASSERT_EQ(::chmod(QFile::encodeName(nested).constData(), 0755), 0);
    // The same call saved again: the folder now exists with mode 0755, and the save must bring it
    // back to 0700.
    deep.save(session);
    ASSERT_EQ(::stat(QFile::encodeName(nested).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SessionStoreTest, aFullDiskFailsTheSaveAndKeepsThePreviousFile)
{
    SavedSession session = savedCall(morning);
    store.save(session);
    const QByteArray before = contentsOf(store.fileOf(session.id));

    // A file-size limit below the new document makes the write fail as a full disk would.
    for (int i = 0; i < 2000; ++i)
        session.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
            u"A long line that makes the document larger than the limit."_s, morning.addSecs(i)));
    struct rlimit saved
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowers the soft limit alone. The hard limit stays, so the old value can be set again without
    // special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for anything this process writes, so the error is only kept here and is
    // checked once the limit has been lifted.
    std::optional<SessionStoreError> failure;
    try {
        store.save(session);
    } catch (const SessionStoreError &error) {
        failure = error;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain(), u"file"_s);
    // For the "file" domain the code is the system's error number, so the cause of the failure can
    // be told.
    EXPECT_EQ(failure->code(), EFBIG);
    EXPECT_EQ(contentsOf(store.fileOf(session.id)), before);
    EXPECT_EQ(entriesOf(root), QStringList { json::uuidString(session.id) + u".json"_s }) << "no temporary left";
}

TEST_F(SessionStoreTest, aListingReadsOnlyTheFilesChangedSinceTheLastOne)
{
    QList<SavedSession> sessions;
    for (int i = 0; i < 5; ++i) {
        // Starts one minute apart, so the listing gives the calls in reverse: sessions[4] first,
        // sessions[0] last.
        sessions.append(savedCall(morning.addSecs(i * 60)));
        store.save(sessions.last());
    }
    ASSERT_EQ(store.list().size(), 5);
    const quint64 afterFirst = store.filesDecoded();
    EXPECT_EQ(afterFirst, 5u);
    EXPECT_EQ(store.list().size(), 5);
    EXPECT_EQ(store.filesDecoded(), afterFirst) << "nothing changed, nothing read";

    sessions[2].title = u"Changed"_s;
    store.save(sessions[2]);
    // A removed file costs no decode, so the count rises by 1 for the saved call and not by 2.
    ASSERT_TRUE(QFile::remove(store.fileOf(sessions[4].id)));
    const QList<SavedSession> listed = store.list();
    EXPECT_EQ(store.filesDecoded(), afterFirst + 1);
    ASSERT_EQ(listed.size(), 4);
    // With sessions[4] gone the order is 3, 2, 1, 0, which puts sessions[2] at position 1.
    EXPECT_EQ(listed.at(1).title, u"Changed"_s);

    // A copy shares what the listing remembers, and sees an edit made in place.
    const SessionStore copy = store;
    // Written past the store, so a change of the file itself is all that can give the edit away.
    QJsonObject edited = sessions[0].toJson();
    edited.insert(u"title"_s, u"Edited by hand, and longer"_s);
    write(store.fileOf(sessions[0].id), QJsonDocument(edited).toJson(QJsonDocument::Compact));
    EXPECT_EQ(copy.list().last().title, u"Edited by hand, and longer"_s);
    // The copy did the decoding, yet the original's counter shows it: 5, then 1 for the save, then
    // 1 for this edit.
    EXPECT_EQ(store.filesDecoded(), afterFirst + 2);
}

TEST_F(SessionStoreTest, summariesListWhatListDoesWithoutTheLinesAndOpenReadsTheWholeCall)
{
    SavedSession longer = savedCall(morning);
    test::fillLines(longer, 40);
    const SavedSession older = savedCall(morning.addDays(-1), u"local-device"_s);
    store.save(longer);
    store.save(older);
    // The first 100 bytes of a real call: it has the right extension but cannot be decoded.
    write(root + u"/damaged.json"_s, longer.encoded().left(100));

    const QList<SavedSessionSummary> summaries = store.listSummaries();
    ASSERT_EQ(summaries.size(), 2) << "a damaged document is skipped as by list()";
    EXPECT_EQ(summaries.first().session.id, longer.id);
    EXPECT_TRUE(summaries.first().session.entries.isEmpty());
    EXPECT_EQ(summaries.first().transcript.lineCount, 40);
    EXPECT_EQ(summaries.last().session.id, older.id);
    // Two calls and the damaged file, which was read to find that out. The failure is remembered
    // as well, so the next listing stays at 3.
    EXPECT_EQ(store.filesDecoded(), 3u);
    EXPECT_EQ(store.listSummaries().size(), 2);
    EXPECT_EQ(store.filesDecoded(), 3u) << "nothing changed, nothing read";
    EXPECT_EQ(idsOf(store.list()), (QList<QUuid> { longer.id, older.id }));
    // list() needs the lines, which remembered summaries lack, so all three files are decoded
    // again: 3 + 3 = 6.
    EXPECT_EQ(store.filesDecoded(), 6u) << "a summary is never given out as a whole call";

    EXPECT_EQ(store.open(summaries.first()), longer);
    // Saved again since the listing: the call as it is now.
    longer.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"One more."_s, morning));
    store.save(longer);
    // The summary is older than the file by now. open() takes the id and owner from it and the
    // content from the disk.
    EXPECT_EQ(store.open(summaries.first()), longer);
}

TEST_F(SessionStoreTest, openingASummaryWhoseFileChangedOrVanishedFailsClearly)
{
    SavedSession listed = savedCall(morning);
    listed.entries = {
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"Let's begin with the roadmap."_s, morning),
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"Thanks, bye."_s, morning.addSecs(600)),
    };
    const SavedSession other = savedCall(morning.addDays(1), u"account:someone-else"_s);
    // The same id under another owner, so the file still has the right name but no longer belongs
    // to the one the listing showed.
    SavedSession movedAway = listed;
    movedAway.ownerAccountID = u"account:someone-else"_s;
    QJsonObject damagedLine = listed.toJson(CodingOptions { DateStrategy::Iso8601 });
    QJsonArray lines = damagedLine.value(u"entries"_s).toArray();
    // The bad line, with a number as its text, goes between the two good ones. First and last stay
    // whole, which the end of this test relies on.
    lines.insert(1, QJsonObject { { u"text"_s, 7 } });
    damagedLine.insert(u"entries"_s, lines);

    // Code 2 of the store's domain stands for a document that no longer fits the summary, be it by
    // its id or its owner. Damage of any extent is a DecodingError.
    const struct
    {
        const char *name;
        std::optional<QByteArray> replacement; // none: removed
        QString domain; // empty: a DecodingError
        int code;
    } cases[] = {
        { "gone", std::nullopt, u"file"_s, int(QFileDevice::OpenError) },
        { "another call's document", other.encoded(), u"SessionStore"_s, 2 },
        { "another owner's now", movedAway.encoded(), u"SessionStore"_s, 2 },
        { "half written", listed.encoded().left(40), QString(), 0 },
        { "a damaged line", QJsonDocument(damagedLine).toJson(QJsonDocument::Compact), QString(), 0 },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Puts back the good file that the case before replaced or removed, so each summary is
        // taken from a whole call.
        store.save(listed);
        const QList<SavedSessionSummary> summaries = store.listSummaries();
        ASSERT_EQ(summaries.size(), 1);
        // The change comes after the listing, so the summary speaks of a file that is no longer as
        // it was.
        if (test.replacement)
            write(store.fileOf(listed.id), *test.replacement);
        else
            ASSERT_TRUE(QFile::remove(store.fileOf(listed.id)));
        if (test.domain.isEmpty()) {
            EXPECT_THROW(store.open(summaries.first()), DecodingError);
            continue;
        }
        try {
            store.open(summaries.first());
            ADD_FAILURE() << "opened";
        } catch (const SessionStoreError &error) {
            EXPECT_EQ(error.domain(), test.domain);
            EXPECT_EQ(error.code(), test.code);
            // These errors are meant to be shown, so each must bring a text.
            EXPECT_FALSE(error.userMessage().isEmpty());
        }
    }
    // A damaged line other than those the listing shows is met only when the call is opened.
    write(store.fileOf(listed.id), QJsonDocument(damagedLine).toJson(QJsonDocument::Compact));
    EXPECT_EQ(store.listSummaries().size(), 1);
    // list() decodes all the lines and so meets the bad one; the summary of the same file, just
    // above, does not.
    EXPECT_TRUE(store.list().isEmpty());
}

TEST_F(SessionStoreTest, aWholeTemporaryLeftByAStoppedWriteIsPutInPlaceWhenNewerAndOthersGo)
{
    // The dividing line: a temporary last written before this moment was left by an earlier run, a
    // later one may still be in use.
    const QDateTime launch = QDateTime::currentDateTimeUtc();
    const QDateTime earlier = launch.addSecs(-60);
    const QDateTime earliest = launch.addSecs(-120);
    // The files are written directly here, with no save before them to create the folder.
    ASSERT_TRUE(QDir().mkpath(root));
    auto stamped = [](const QString &path, const QByteArray &bytes, const QDateTime &at) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // Flushed first: a write after the stamp would move it to now.
        ASSERT_TRUE(file.flush());
        // The age of a file is judged by its modification time, so it is set by hand rather than
        // by waiting.
        ASSERT_TRUE(file.setFileTime(at, QFileDevice::FileModificationTime));
    };
    // One starting state and what must become of it. A temporary is adopted only if it is from
    // before the launch, decodes, holds the call its name speaks of and is newer than that call's
    // file.
    struct Case
    {
        const char *why;
        std::optional<QDateTime> savedAt; // the call's file, when there is one
        QDateTime temporaryAt;
        enum { whole, torn, anotherCall } temporary;
        enum { adopted, removed, leftAlone } outcome;
    };
    const Case cases[] = {
        { "whole, with no file yet", std::nullopt, earlier, Case::whole, Case::adopted },
        { "whole, newer than the file", earliest, earlier, Case::whole, Case::adopted },
        { "whole, older than the file", earlier, earliest, Case::whole, Case::removed },
        { "torn", earliest, earlier, Case::torn, Case::removed },
        { "holding another call", earliest, earlier, Case::anotherCall, Case::removed },
        { "written by this run", earliest, launch.addSecs(1), Case::whole, Case::leftAlone },
        { "torn, written by this run", earliest, launch.addSecs(1), Case::torn, Case::leftAlone },
    };
    struct Placed
    {
        const Case *what;
        QString file, temporary;
        QByteArray fileBytes, temporaryBytes;
    };
    QList<Placed> placed;
    // Each case has a call with an id of its own, so all seven can lie in one folder and be
    // handled by a single recovery.
    for (const Case &c : cases) {
        SavedSession session = savedCall(morning);
        const QString file = store.fileOf(session.id);
        QByteArray fileBytes;
        if (c.savedAt) {
            fileBytes = session.encoded();
            stamped(file, fileBytes, *c.savedAt);
        }
        // The title tells the two documents apart, so the bytes found at the end show which of
        // them is in place.
        session.title = u"The newer document"_s;
        QByteArray bytes = session.encoded();
        if (c.temporary == Case::torn)
            bytes.truncate(bytes.size() / 2);
        if (c.temporary == Case::anotherCall)
            bytes = savedCall(morning).encoded();
        // The name of the call's file stands in the middle of the temporary's name, which is how a
        // leftover can be matched to its call.
        const QString temporary = root + u"/.velmora-write-"_s + QFileInfo(file).fileName() + u".k3x9q.tmp"_s;
        stamped(temporary, bytes, c.temporaryAt);
        // Keeps a pointer into cases, which lives until the test ends, and both contents as they
        // were written.
        placed.append({ &c, file, temporary, fileBytes, bytes });
    }
    // Not this store's to touch: a link that looks like a temporary.
    const QString link = root + u"/.velmora-write-"_s + json::uuidString(QUuid::createUuid()) + u".json.a.tmp"_s;
    // The link points at the first case's temporary, so following it would lead to a real
    // document.
    ASSERT_TRUE(QFile::link(placed.first().temporary, link));

    // Only adoptions are counted. Of the seven temporaries two are put in place, three removed and
    // two left alone.
    EXPECT_EQ(store.recoverTemporaries(launch), 2);
    for (const Placed &p : std::as_const(placed)) {
        SCOPED_TRACE(p.what->why);
        switch (p.what->outcome) {
        case Case::adopted:
            EXPECT_EQ(contentsOf(p.file), p.temporaryBytes);
            EXPECT_FALSE(QFileInfo::exists(p.temporary));
            break;
        case Case::removed:
            EXPECT_EQ(contentsOf(p.file), p.fileBytes);
            EXPECT_FALSE(QFileInfo::exists(p.temporary));
            break;
        case Case::leftAlone:
            EXPECT_EQ(contentsOf(p.file), p.fileBytes);
            EXPECT_EQ(contentsOf(p.temporary), p.temporaryBytes);
            break;
        }
    }
    // Its target has been moved into place by now, so the link leads nowhere. isSymLink() looks at
    // the link itself, where exists() would follow it and say no.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

} // namespace VELMORA_UNITY_ID
