/*
 * Exercises the records of history imports on disk: saving them, listing them per owner, and
 * undoing a run against a session store and an optional chat store. The tests build a record by
 * hand, put the calls on disk in the state a user may have left them in, call undo, and compare
 * its counts, the kept ids and the remaining files. Where the record has post-import dates, a call
 * still saved at its date is deleted or put back to its snapshot, and one saved later is kept and
 * reported. Undo also rewrites the record, so the tests read the list again afterwards.
 */
#include "Persistence/ImportBatchStore.h"
#include "Persistence/ChatArchiveStore.h"
#include "Persistence/PrivateFiles.h"
#include "Persistence/SessionStore.h"

#include "Models/Coding/JsonCoding.h"

#include "support/SavedCallFixture.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using test::morning;

const QString ann = u"account:ann"_s;

// The saved date is set by hand because undo compares it with the date the run recorded; the
// default matches a call left exactly as imported.
SavedSession call(const QString &owner, const QString &title, const QDateTime &savedAt = morning)
{
    SavedSession session = test::savedCall(morning.addDays(-3), owner, title);
    session.savedAt = savedAt;
    return session;
}

// finishedAt stays unset, so the record describes a run that never ended until a test gives it an
// end.
HistoryImportBatch batch(const QString &owner, const QDateTime &startedAt)
{
    HistoryImportBatch run;
    run.id = QUuid::createUuid();
    run.tool = u"fireflies"_s;
    run.ownerAccountID = owner;
    run.startedAt = startedAt;
    return run;
}

using test::write;

// The stores take their paths from `dir`, which therefore has to be declared before them. The
// folders are siblings, so a test can block the batch folder and leave the sessions usable.
class ImportBatchStoreTest : public testing::Test
{
protected:
    QTemporaryDir dir;
    ImportBatchStore batches { dir.filePath(u"Imports"_s) };
    SessionStore sessions { dir.filePath(u"Sessions"_s) };
    ChatArchiveStore chats { dir.filePath(u"ChatArchive"_s) };
};

} // namespace

TEST_F(ImportBatchStoreTest, batchesAreListedPerOwnerNewestFirstAndUnreadableFilesAreLeftOut)
{
    EXPECT_TRUE(batches.list(ann).isEmpty());
    // This record fills the optional fields and `newer` leaves them unset, so the comparisons
    // below cover both forms after a trip through the file.
    HistoryImportBatch older = batch(ann, morning.addDays(-1));
    older.finishedAt = morning.addDays(-1).addSecs(90);
    older.createdSessionIDs = { QUuid::createUuid() };
    older.chatEntryIDs = { u"c-1"_s };
    older.postImportSavedAt = QMap<QUuid, QDateTime> { { older.createdSessionIDs.first(), morning } };
    const HistoryImportBatch newer = batch(ann, morning);
    // Dated a day after `newer`: without the owner filter it would come first and make the list
    // three long.
    const HistoryImportBatch foreign = batch(u"local-device"_s, morning.addDays(1));
    for (const HistoryImportBatch &run : { older, newer, foreign })
        batches.save(run);

    const QList<HistoryImportBatch> listed = batches.list(ann);
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed.first(), newer);
    EXPECT_EQ(listed.last(), older) << "every field, the post-import dates included, round-trips";

    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(batches.fileOf(newer.id)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A record without this key is left out of the list instead of being read with a default.
    QJsonObject withoutCancelled = newer.toJson();
    withoutCancelled.remove(u"cancelled"_s);
    write(batches.root() + u"/damaged.json"_s, QJsonDocument(withoutCancelled).toJson());
    // The content is a valid record of the same owner, so its name alone keeps it out: the ending
    // is matched by case.
    write(batches.root() + u"/upper.JSON"_s, QJsonDocument(batch(ann, morning).toJson()).toJson());
    EXPECT_EQ(batches.list(ann).size(), 2);
    EXPECT_TRUE(QFile::exists(batches.root() + u"/damaged.json"_s));
}

TEST_F(ImportBatchStoreTest, batchesArePrivateWhateverTheUmask)
{
    // With a mask of 0 nothing is taken off the requested modes, so private modes must come from
    // the store itself. The mask belongs to the whole process and is put back straight after the
    // save.
    const mode_t previous = ::umask(0);
    // Both `a` and `Imports` are missing, so the test covers the parents made on the way and not
    // just the last folder.
    const ImportBatchStore deep(dir.filePath(u"a/Imports"_s));
    HistoryImportBatch run = batch(ann, morning);
    deep.save(run);
    ::umask(previous);
    struct stat info
    {
    };
    for (const QString &folder : { dir.filePath(u"a"_s), deep.root() }) {
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder.toStdString();
    }
    ASSERT_EQ(::stat(QFile::encodeName(deep.fileOf(run.id)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Rewritten as undone, the file stays private.
    ::umask(0);
    // The run holds no calls or chats, so the undo just marks the record and saves it again, which
    // must not widen the file's mode.
    deep.undo(run, sessions, &chats, morning.addSecs(60));
    ::umask(previous);
    ASSERT_EQ(::stat(QFile::encodeName(deep.fileOf(run.id)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(deep.list(ann).constFirst().undoneAt);
}

// Runs one undo over seven calls, each in a different state, and checks that each is treated by
// its own state: one is deleted, one restored, three are reported as kept, and two are passed over
// without a report.
TEST_F(ImportBatchStoreTest, undoRemovesAndRestoresOnlyWhatTheUserLeftAsTheImportLeftIt)
{
    const SavedSession created = call(ann, u"Imported"_s);
    const SavedSession createdThenEdited = call(ann, u"Imported, then edited"_s);
    const SavedSession createdThenDeleted = call(ann, u"Imported, then deleted"_s);
    const SavedSession createdNowForeign = call(u"account:bob"_s, u"Moved away"_s);
    const SavedSession merged = call(ann, u"Merged into"_s);
    const SavedSession mergedThenEdited = call(ann, u"Merged, then edited"_s);
    const SavedSession mergedThenDeleted = call(ann, u"Merged, then deleted"_s);

    HistoryImportBatch run = batch(ann, morning);
    run.createdSessionIDs = { created.id, createdThenEdited.id, createdThenDeleted.id, createdNowForeign.id };
    // createdThenDeleted gets no date here and no file below. Undo finds nothing to do for it, so
    // it shows neither in the count nor among the kept ids.
    QMap<QUuid, QDateTime> leftAt;
    for (const SavedSession &session : { created, createdThenEdited, createdNowForeign })
        leftAt.insert(session.id, morning);
    // The snapshots are the calls before the run; the run left them saved four hours later.
    for (const SavedSession &session : { merged, mergedThenEdited, mergedThenDeleted })
        leftAt.insert(session.id, morning.addSecs(4 * 3600));
    run.mergedSnapshots = { merged, mergedThenEdited, mergedThenDeleted };
    run.postImportSavedAt = leftAt;
    chats.add({ ChatArchiveEntry { .id = u"c-1"_s,
        .source = u"claude"_s,
        .ownerAccountID = ann,
        .title = u"Chat"_s,
        .turns = {},
        .importedAt = morning } });
    // The second id is not in the archive, so one chat is counted as removed although two are
    // listed.
    run.chatEntryIDs = { u"c-1"_s, u"c-unknown"_s };
    batches.save(run);

    // What the disk holds at undo time.
    for (const SavedSession &session : { created, createdNowForeign })
        sessions.save(session);
    sessions.save(call(ann, u"x"_s, morning)); // unrelated
    SavedSession edited = createdThenEdited;
    // One minute past the recorded date is enough to make the call the user's own.
    edited.savedAt = morning.addSecs(60);
    sessions.save(edited);
    // The loop variable is a copy, so `merged` stays the call as it was before the run and can be
    // compared with the restored one.
    for (SavedSession session : { merged, mergedThenEdited }) {
        session.title += u" (with imported lines)"_s;
        session.savedAt = morning.addSecs(4 * 3600);
        sessions.save(session);
    }
    SavedSession laterEdit = *sessions.load(mergedThenEdited.id, ann);
    // Saved at four hours and ten minutes past `morning`, while the record says four hours, so the
    // call counts as edited.
    laterEdit.savedAt = laterEdit.savedAt.addSecs(600);
    sessions.save(laterEdit);

    const ImportBatchStore::UndoResult result = batches.undo(run, sessions, &chats, morning.addDays(1));
    EXPECT_EQ(result.deleted, 1);
    EXPECT_EQ(result.restored, 1);
    EXPECT_EQ(result.chatsRemoved, 1);
    // Created calls come first, then merged ones. A merged call that is gone is reported as kept,
    // while a created call that is gone or belongs to another owner is not reported.
    EXPECT_EQ(result.keptChanged, (QList<QUuid> { createdThenEdited.id, mergedThenEdited.id, mergedThenDeleted.id }));
    EXPECT_FALSE(QFile::exists(sessions.fileOf(created.id)));
    EXPECT_EQ(sessions.load(createdThenEdited.id, ann), edited);
    EXPECT_TRUE(QFile::exists(sessions.fileOf(createdNowForeign.id)));
    EXPECT_EQ(sessions.load(merged.id, ann), merged);
    EXPECT_EQ(sessions.load(mergedThenEdited.id, ann), laterEdit);
    EXPECT_FALSE(QFile::exists(sessions.fileOf(mergedThenDeleted.id))) << "a deleted call is not brought back";
    EXPECT_FALSE(chats.load(u"c-1"_s, ann));

    const HistoryImportBatch undone = batches.list(ann).first();
    EXPECT_EQ(undone.undoneAt, morning.addDays(1));
    // The record read back carries its undo date, so a second undo does nothing and returns zero
    // counts and no ids.
    EXPECT_EQ(batches.undo(undone, sessions, &chats, morning.addDays(2)), ImportBatchStore::UndoResult {});
}

// A call the run wrote that does not read back (its date written as nothing) is still the run's:
// the undo removes it instead of leaving a file History never lists. A file written there after
// the run ended, or by a run that never ended, may be later work and stays.
TEST_F(ImportBatchStoreTest, undoRemovesACreatedCallWhoseFileDoesNotReadBackOnlyWhenTheRunWroteIt)
{
    // One row per file time: `ended` says whether the run has an end, and the offset places the
    // file's modification time before or after that moment.
    struct Case
    {
        const char *name;
        bool ended;
        qint64 writtenAfterEndSeconds;
        bool removed;
    };
    const Case cases[] = {
        { "written before the run ended", true, -60, true },
        { "written within the second the run ended", true, 0, true },
        { "written an hour after the run ended", true, 3600, false },
        { "a run that never ended", false, -60, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SavedSession created = call(ann, u"Imported"_s);
        HistoryImportBatch run = batch(ann, morning);
        run.createdSessionIDs = { created.id };
        run.postImportSavedAt = QMap<QUuid, QDateTime> { { created.id, morning } };
        // File times are set relative to this moment, so the cases do not depend on how long the
        // writes take.
        const QDateTime end = QDateTime::currentDateTimeUtc();
        if (c.ended)
            run.finishedAt = end;
        batches.save(run);
        QByteArray bytes = created.encoded();
        // Takes the start date's text out wherever it stands, so that the file exists but does not
        // load.
        bytes.replace(json::iso8601(created.startedAt).toUtf8(), QByteArray());
        const QString path = sessions.fileOf(created.id);
        // Nothing has been saved through the session store here, so the test makes its folder
        // before writing the file directly.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        write(path, bytes);
        QFile file(path);
        // setFileTime needs an open file, and ReadWrite keeps the content. The time is set after
        // the last write, as a later write would move it.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(end.addSecs(c.writtenAfterEndSeconds), QFileDevice::FileModificationTime));
        file.close();
        // If the file still loaded, the saved date would decide and the file time would go
        // untested.
        ASSERT_FALSE(sessions.load(created.id, ann));

        const ImportBatchStore::UndoResult result = batches.undo(run, sessions, &chats, morning.addDays(1));
        EXPECT_EQ(result.deleted, c.removed ? 1 : 0);
        EXPECT_EQ(result.keptChanged, c.removed ? QList<QUuid> {} : QList<QUuid> { created.id });
        EXPECT_EQ(QFile::exists(path), !c.removed);
    }
}

TEST_F(ImportBatchStoreTest, aMergedCallBeingDeletedIsNotRestoredAndAFailedFinalSaveCanBeUndoneAgain)
{
    const SavedSession merged = call(ann, u"Merged"_s);
    const SavedSession pending = call(ann, u"Deletion pending"_s);
    sessions.save(merged);
    sessions.save(pending);
    HistoryImportBatch run = batch(ann, morning);
    // The record has no post-import dates here, so there is nothing to compare with the saved
    // date, and `merged` is restored all the same.
    run.mergedSnapshots = { merged, pending };
    const SavedSession created = call(ann, u"Created"_s);
    sessions.save(created);
    run.createdSessionIDs = { created.id };

    // The batch folder cannot be written: the final save throws, the work done stays done.
    write(batches.root(), "not a folder");
    // The last argument names calls whose deletion is under way. The file of `pending` is still
    // there, so this argument alone stops the restore. The null chat store fits a run without
    // chats.
    EXPECT_THROW(batches.undo(run, sessions, nullptr, morning, { pending.id }), PrivateFiles::WriteError);
    EXPECT_FALSE(QFile::exists(sessions.fileOf(created.id)));
    QFile::remove(batches.root());
    // The same unmarked record is used again once the blocking file is gone. The created call was
    // deleted the first time, so it adds nothing to the count now.
    const ImportBatchStore::UndoResult again = batches.undo(run, sessions, nullptr, morning, { pending.id });
    EXPECT_EQ(again.deleted, 0);
    EXPECT_EQ(again.restored, 1);
    EXPECT_EQ(again.keptChanged, QList<QUuid> { pending.id });
}

TEST_F(ImportBatchStoreTest, aRunThatNeverEndedListsAndUndoesTheCallsItWroteOfThoseItHadPlanned)
{
    const SavedSession written = call(ann, u"Written"_s);
    const SavedSession alsoWritten = call(ann, u"Also written"_s);
    const SavedSession unrelated = call(ann, u"Not the run's"_s);
    for (const SavedSession &session : { written, alsoWritten, unrelated })
        sessions.save(session);
    const QUuid neverWritten = QUuid::createUuid();
    HistoryImportBatch run = batch(ann, morning);
    run.createdSessionIDs = { written.id };
    // Three calls were planned and one is recorded as created. alsoWritten has a file although the
    // created list lacks it, and neverWritten has none.
    run.pendingSessionIDs = { written.id, neverWritten, alsoWritten.id };
    run.postImportSavedAt
        = QMap<QUuid, QDateTime> { { written.id, morning }, { neverWritten, morning }, { alsoWritten.id, morning } };
    batches.save(run);

    EXPECT_EQ(batches.list(ann).first(), run) << "as stored, without the calls to settle it";
    // With the session store at hand, planned calls that have a file become created ones, in
    // planned order and without listing `written` twice; the rest are dropped.
    HistoryImportBatch settled = batches.list(ann, &sessions).first();
    EXPECT_EQ(settled.createdSessionIDs, (QList<QUuid> { written.id, alsoWritten.id }));
    EXPECT_TRUE(settled.pendingSessionIDs.isEmpty());

    // Undo gets the unsettled record and has to settle it itself, or alsoWritten would stay behind
    // and the count would be 1.
    const ImportBatchStore::UndoResult result = batches.undo(run, sessions, &chats, morning.addSecs(60));
    EXPECT_EQ(result.deleted, 2);
    EXPECT_FALSE(QFile::exists(sessions.fileOf(written.id)));
    EXPECT_FALSE(QFile::exists(sessions.fileOf(alsoWritten.id)));
    EXPECT_EQ(sessions.load(unrelated.id, ann), unrelated);
    // The saved record is the settled one plus the undo date: the ids of the deleted calls stay in
    // it.
    settled.undoneAt = morning.addSecs(60);
    EXPECT_EQ(batches.list(ann).first(), settled);

    // An ended run's record has no pending key, so what read it before reads it the same.
    EXPECT_FALSE(batches.list(ann).first().toJson().contains(u"pendingSessionIDs"_s));
    EXPECT_TRUE(run.toJson().contains(u"pendingSessionIDs"_s));
}

} // namespace VELMORA_UNITY_ID
