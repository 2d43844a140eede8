/*
 * Runs the private-file reads and writes against real temporary folders, with the system calls
 * swapped for a table that records them and can make a chosen one fail. A test usually lets a
 * first write succeed, puts the recorder in place, writes again, and then compares the recorded
 * order of calls or what is left on disk. The saved-call store and the deletion journal sit behind
 * one writer shape, so the same durability checks run on both. The table holds plain functions
 * that find their recorder through a shared static pointer, so one recorder at a time may be
 * alive.
 */
#include "Persistence/PrivateFiles.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/SessionStore.h"

#include "support/SavedCallFixture.h"
#include "support/TempHome.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(PrivateFiles, readWholeGivesEveryByteWhateverTheSizeAndStampsWhatItRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"file.json"_s);
    // Around the one spare byte the buffer starts with, and the 4 KiB it grows by.
    for (const qsizetype size : { 0, 1, 4095, 4096, 4097, 8193, 300000 }) {
        SCOPED_TRACE(size);
        QByteArray bytes(size, Qt::Uninitialized);
        // The cycle of 26 does not divide 4096: byte 0 is 'a' but byte 4096 is 'o' (4096 % 26 =
        // 14), so a block read twice or put in the wrong place shows up.
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char('a' + i % 26);
        ASSERT_NO_FATAL_FAILURE(test::write(path, bytes));

        PrivateFiles::FileStamp stamp;
        const std::optional<QByteArray> read = PrivateFiles::readWhole(path, &stamp);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, bytes);
        // Nothing touches the file in between, so the stamp taken while reading must equal one
        // taken afresh.
        EXPECT_EQ(stamp, PrivateFiles::stampOf(path));
    }
    EXPECT_EQ(PrivateFiles::readWhole(dir.filePath(u"missing.json"_s)), std::nullopt);
    EXPECT_EQ(PrivateFiles::readWhole(dir.path()), std::nullopt) << "a folder is not a file";
}

namespace {

// Puts a table of its own in place of the system calls for its lifetime: it records, as
// "call path" lines relative to `root` ("~tmp" for a temporary), what reaches the disk, and fails
// the named call with `code` (ENOSPC, as a full disk would, unless told).
class RecordedCalls final
{
public:
    explicit RecordedCalls(QString root)
        : m_root(std::move(root))
    {
        // Set before the table goes in, since the table's functions dereference it.
        current = this;
        PrivateFiles::setFileCalls(&table);
    }
    ~RecordedCalls()
    {
        // The reverse of the constructor: the table goes first, so none of its functions can run
        // with a null pointer.
        PrivateFiles::setFileCalls(nullptr);
        current = nullptr;
    }
    // A copy's destructor would take the table out while the first recorder still needs it.
    RecordedCalls(const RecordedCalls &) = delete;
    RecordedCalls &operator=(const RecordedCalls &) = delete;

    // "write", "fsync", "folder fsync" (only a folder's) or "rename"; empty: none fails.
    QString failing;
    int code = ENOSPC;
    QStringList events;

    // Where `event` stands in the record; -1 when it is not there.
    qsizetype indexOf(const QString &event) const { return events.indexOf(event); }

private:
    static const PrivateFiles::FileCalls &real() { return PrivateFiles::systemFileCalls(); }

    // With root "/tmp/x", "/tmp/x/made" becomes "/made" and the root itself "/"; "/tmp/xy" stays
    // whole because the slash is part of the match. Temporaries lose their varying name first, so
    // that expected events can be written down in advance.
    QString shown(const char *path) const
    {
        QString text = QFile::decodeName(path);
        if (PrivateFiles::isTemporaryName(QFileInfo(text).fileName()))
            text = QFileInfo(text).path() + u"/~tmp"_s;
        if (text == m_root)
            return u"/"_s;
        return text.startsWith(m_root + u'/') ? text.mid(m_root.size()) : text;
    }
    // Leaves errno as a failed system call would; the caller then returns -1 without making the
    // real call.
    bool fails(const char *call)
    {
        if (failing != QLatin1StringView(call))
            return false;
        errno = code;
        return true;
    }

    static int open(const char *path, int flags, mode_t mode)
    {
        const int fd = real().open(path, flags, mode);
        if (fd >= 0) {
            // fsync is given just a descriptor, so its path has to be remembered here.
            current->m_open.insert(fd, current->shown(path));
            if (flags & O_DIRECTORY)
                current->m_folders.insert(fd);
        }
        return fd;
    }
    static ssize_t write(int fd, const void *data, size_t size)
    {
        // Writes are not recorded, so the expected event lists do not depend on how many pieces
        // the data goes out in.
        return current->fails("write") ? -1 : real().write(fd, data, size);
    }
    static int fsync(int fd)
    {
        // Recorded before the outcome is decided, so a sync that fails is still in the record.
        // "fsync" fails files and folders alike, "folder fsync" just descriptors opened with
        // O_DIRECTORY.
        current->events.append(u"fsync "_s + current->m_open.value(fd));
        if (current->fails("fsync") || (current->m_folders.contains(fd) && current->fails("folder fsync")))
            return -1;
        return real().fsync(fd);
    }
    static int close(int fd)
    {
        // Forgotten before the real close, because the system may hand the same number out again:
        // a stale folder mark would make a later file's sync count as a folder's.
        current->m_open.remove(fd);
        current->m_folders.remove(fd);
        return real().close(fd);
    }
    static int rename(const char *from, const char *to)
    {
        current->events.append(u"rename "_s + current->shown(from) + u' ' + current->shown(to));
        return current->fails("rename") ? -1 : real().rename(from, to);
    }
    static int unlink(const char *path)
    {
        current->events.append(u"unlink "_s + current->shown(path));
        return real().unlink(path);
    }
    static int mkdir(const char *path, mode_t mode)
    {
        // Unlike the rename and unlink events, this one is recorded on success alone, so a folder
        // that already existed leaves no event.
        const int made = real().mkdir(path, mode);
        if (made == 0)
            current->events.append(u"mkdir "_s + current->shown(path));
        return made;
    }

    static inline RecordedCalls *current = nullptr;
    // Filled by position: the order must follow the fields of FileCalls.
    static constexpr PrivateFiles::FileCalls table { &open, &write, &fsync, &close, &rename, &unlink, &mkdir };
    QString m_root;
    QHash<int, QString> m_open;
    QSet<int> m_folders;
};

using test::contentsOf;

SavedSession savedCall(const QUuid &id, const QString &title)
{
    SavedSession session;
    session.id = id;
    session.title = title;
    session.startedAt = test::morning;
    session.savedAt = session.startedAt.addSecs(60);
    session.ownerAccountID = u"local-device"_s;
    return session;
}

// The two private stores that must survive a power cut: a saved call and the deletion journal.
struct DurableWriter
{
    const char *name;
    // Begins with a slash, the form the recorder gives its paths, so it serves both in expected
    // events and appended to the data home.
    QString file; // relative to the data home
    // Writes the given generation of the store's file; whether it reported success.
    std::function<bool(int generation)> write;
};

// The writers copy the id and the store, so they outlive this function, and each generation of the
// saved call goes to the same file. The journal writer is given no folder; the tests keep a
// TempHome alive around it.
QList<DurableWriter> durableWriters(const QString &dataHome)
{
    const QUuid id = QUuid::createUuid();
    const SessionStore store(dataHome + u"/Brindove/Sessions"_s);
    return {
        { "saved call", u"/Brindove/Sessions/"_s + json::uuidString(id) + u".json"_s,
            [=](int generation) {
                try {
                    store.save(savedCall(id, u"Generation %1"_s.arg(generation)));
                    return true;
                } catch (const SessionStoreError &error) {
                    // Holds the saved-call writer to ENOSPC, the recorder's default: a test that
                    // sets another code would fail here.
                    EXPECT_EQ(error.code(), ENOSPC);
                    return false;
                }
            } },
        { "deletion journal", u"/Velmora/MeetingDeletionOutbox/meeting-deletion-ledger-v2.json"_s,
            [=](int generation) {
                MeetingDeletionOutbox::Ledger ledger;
                // Generation 1 holds owner-0, generation 2 owner-0 and owner-1, so the two files
                // differ and a replaced one can be told from the old.
                for (int i = 0; i < generation; ++i)
                    ledger.importedLegacyOwnerKeys.insert(u"owner-%1"_s.arg(i));
                return MeetingDeletionOutbox::saveLedger(ledger, UserDefaults::inMemory());
            } },
    };
}

} // namespace

TEST(PrivateFiles, aWriteSyncsNewFoldersTheFileBeforeItsRenameAndTheFolderAfter)
{
    test::TempHome home;
    for (const DurableWriter &writer : durableWriters(home.dataHome())) {
        SCOPED_TRACE(writer.name);
        const QString file = writer.file;
        const QString folder = QFileInfo(file).path();
        // For "/Brindove/Sessions/x.json" the folder is "/Brindove/Sessions" and the parent
        // "/Brindove", whose own entry is in "/".
        const QString parent = QFileInfo(folder).path();
        RecordedCalls calls(home.dataHome());
        ASSERT_TRUE(writer.write(1));
        // The folders were made by this write: each new entry is synced in the folder holding it.
        EXPECT_LT(calls.indexOf(u"mkdir "_s + parent), calls.indexOf(u"fsync "_s + QFileInfo(parent).path()));
        EXPECT_LT(calls.indexOf(u"mkdir "_s + folder), calls.indexOf(u"fsync "_s + parent));
        // An event that is absent has index -1, so these state outright that both syncs took
        // place, and print the record if not.
        EXPECT_GE(calls.indexOf(u"fsync "_s + QFileInfo(parent).path()), 0) << calls.events.join(u", "_s).toStdString();
        EXPECT_GE(calls.indexOf(u"fsync "_s + parent), 0) << calls.events.join(u", "_s).toStdString();

        // The second write only replaces the file: synced, renamed into place, the rename synced.
        calls.events.clear();
        ASSERT_TRUE(writer.write(2));
        // The whole list is compared, so a stray mkdir, unlink or extra sync fails it too.
        EXPECT_EQ(calls.events,
            (QStringList {
                u"fsync "_s + folder + u"/~tmp"_s, u"rename "_s + folder + u"/~tmp "_s + file, u"fsync "_s + folder }));
    }
}

TEST(PrivateFiles, aFullDiskAtAnyStepFailsTheWriteKeepsThePreviousFileAndLeavesNoTemporary)
{
    test::TempHome home;
    for (const DurableWriter &writer : durableWriters(home.dataHome())) {
        ASSERT_TRUE(writer.write(1));
        const QString path = home.dataHome() + writer.file;
        const QByteArray before = contentsOf(path);
        // Hidden entries are listed as well, so a temporary with a leading dot would be noticed.
        const QStringList entries = QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden);
        // "fsync" stops the write at the temporary's sync, ahead of the rename. A failing folder
        // sync is not among these steps, since the new file is already in place by then.
        for (const char *step : { "write", "fsync", "rename" }) {
            SCOPED_TRACE(std::string(writer.name) + " failing at " + step);
            RecordedCalls calls(home.dataHome());
            calls.failing = QString::fromLatin1(step);
            EXPECT_FALSE(writer.write(2)) << "reported as a failure";
            EXPECT_EQ(contentsOf(path), before);
            EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), entries)
                << "no temporary left";
        }
    }
}

TEST(PrivateFiles, anExclusiveWriteMakesAPrivateNewFileOrNothing)
{
    test::TempHome home;
    const QString folder = home.dataHome();
    const QString path = folder + u"/status.json"_s;
    ASSERT_TRUE(PrivateFiles::writeExclusively(path, "first"));
    EXPECT_EQ(contentsOf(path), "first");
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // An existing file, or a link in its place, stays as it is.
    PrivateFiles::WriteFailure failure;
    EXPECT_FALSE(PrivateFiles::writeExclusively(path, "second", &failure));
    EXPECT_EQ(failure.code, EEXIST);
    EXPECT_EQ(contentsOf(path), "first");
    const QString link = folder + u"/link.json"_s;
    // The link's target does not exist, so an open that followed the link would create
    // elsewhere.json, which the check below rules out.
    ASSERT_TRUE(QFile::link(folder + u"/elsewhere.json"_s, link));
    EXPECT_FALSE(PrivateFiles::writeExclusively(link, "third"));
    EXPECT_FALSE(QFileInfo::exists(folder + u"/elsewhere.json"_s));
    // A write that fails part way leaves no file behind.
    for (const char *step : { "write", "fsync" }) {
        SCOPED_TRACE(step);
        // Both steps use the same name: a file left over from the first would turn the second's
        // ENOSPC into EEXIST.
        const QString fresh = folder + u"/fresh.json"_s;
        RecordedCalls calls(folder);
        calls.failing = QString::fromLatin1(step);
        EXPECT_FALSE(PrivateFiles::writeExclusively(fresh, "partial", &failure));
        EXPECT_EQ(failure.code, ENOSPC);
        EXPECT_FALSE(QFileInfo::exists(fresh));
    }
}

TEST(PrivateFiles, aFolderThatCannotBeSyncedFailsTheWriteOrTheFolderWithItsCode)
{
    // The new entry (a renamed file, a made folder) is in its folder only once that folder is
    // synced: until then a power cut can undo it, so the failed sync fails the operation.
    for (const int code : { ENOSPC, EIO }) {
        SCOPED_TRACE(code);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"file.json"_s);
        ASSERT_TRUE(PrivateFiles::writeAtomically(path, "old"));
        RecordedCalls calls(dir.path());
        calls.failing = u"folder fsync"_s;
        calls.code = code;

        PrivateFiles::WriteFailure failure;
        EXPECT_FALSE(PrivateFiles::writeAtomically(path, "new", &failure));
        EXPECT_EQ(failure.code, code);
        EXPECT_TRUE(failure.description.startsWith(u"\"file.json\" could not be written: "_s))
            << failure.description.toStdString();
        // As the last event, it also shows that nothing is unlinked or renamed back after the
        // failed sync.
        EXPECT_EQ(calls.events.last(), u"fsync /"_s) << "the rename happened; its sync failed";
        EXPECT_EQ(contentsOf(path), "new") << "in place, though it may not survive a power cut";

        // Cleared so that the code checked next can come from the folder call alone.
        failure = {};
        // Both levels are missing, so a complete run syncs twice: "/" for the entry "made" and
        // "/made" for "inner", the 2 counted at the end.
        const QString folder = dir.filePath(u"made/inner"_s);
        EXPECT_FALSE(PrivateFiles::makePrivateFolder(folder, &failure));
        EXPECT_EQ(failure.code, code);
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"made"_s))) << "removed, so the next attempt syncs it";

        calls.failing.clear();
        calls.events.clear();
        EXPECT_TRUE(PrivateFiles::makePrivateFolder(folder));
        EXPECT_EQ(calls.events.filter(u"fsync "_s).size(), 2) << calls.events.join(u", "_s).toStdString();
    }
}

TEST(PrivateFiles, theDurableStoresReportAFolderThatCannotBeSyncedAsAFailedWrite)
{
    test::TempHome home;
    for (const DurableWriter &writer : durableWriters(home.dataHome())) {
        SCOPED_TRACE(writer.name);
        // Makes the folders before the recorder is in place, so the sync that fails below is the
        // one after the second write's rename.
        ASSERT_TRUE(writer.write(1));
        RecordedCalls calls(home.dataHome());
        calls.failing = u"folder fsync"_s;
        EXPECT_FALSE(writer.write(2)) << "reported as a failure";
    }
}

} // namespace VELMORA_UNITY_ID
