#include "BrindoveBinary.h"
#include "Persistence/FolderLock.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/SessionStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Every file under `folder` with its bytes.
QMap<QString, QByteArray> filesUnder(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator all(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (all.hasNext()) {
        QFile file(all.next());
        files.insert(file.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return files;
}

} // namespace

// Two instances meet on one data folder when there is no session bus to keep the second away:
// the one that comes second refuses to start and writes nothing, though the folder holds work a
// launch would do (a deletion the journal confirmed, a temporary of a write still under way).
TEST(SecondInstance, aLaunchWhoseDataFolderIsHeldRefusesToStartAndWritesNothing)
{
    QTemporaryDir root;
    const QString home = root.filePath(u"home"_s);
    const QString data = home + u"/.local/share"_s;
    const SessionStore sessions(data + u"/Brindove/Sessions"_s);
    SavedSession deleted;
    deleted.id = QUuid::createUuid();
    deleted.title = u"Deleted, not yet from the disk"_s;
    deleted.startedAt = QDateTime(QDate(2026, 2, 3), QTime(9, 0), Qt::UTC);
    deleted.savedAt = deleted.startedAt.addSecs(60);
    deleted.ownerAccountID = u"local-device"_s;
    sessions.save(deleted);
    MeetingDeletionOutbox::Ledger journal;
    const QString owner = *MeetingDeletionOutbox::encodedOwner(u"local-device"_s);
    journal.owners[owner].pendingLocalSessionIDs.insert(deleted.id);
    journal.importedLegacyOwnerKeys.insert(owner);
    ASSERT_TRUE(QDir().mkpath(data + u"/Velmora/MeetingDeletionOutbox"_s));
    QFile journalFile(data + u"/Velmora/MeetingDeletionOutbox/meeting-deletion-ledger-v2.json"_s);
    ASSERT_TRUE(journalFile.open(QIODevice::WriteOnly));
    journalFile.write(journal.encoded());
    journalFile.close();
    QFile inFlight(sessions.root() + u"/.velmora-write-"_s + json::uuidString(QUuid::createUuid()) + u".json.1.tmp"_s);
    ASSERT_TRUE(inFlight.open(QIODevice::WriteOnly));
    inFlight.write("{\"id\":");
    inFlight.close();

    // The instance that came first, holding the folder for its whole run.
    const FolderLock first(data + u"/Brindove"_s);
    ASSERT_TRUE(first.isHeld());
    const QMap<QString, QByteArray> before = filesUnder(home);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home);
    for (const char *variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
        environment.remove(QString::fromLatin1(variable));
    environment.insert(u"XDG_RUNTIME_DIR"_s, root.path());
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + root.filePath(u"no-bus"_s));
    environment.remove(u"DISPLAY"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(velmora::test::brindoveBinary(), {});
    ASSERT_TRUE(second.waitForStarted(10000));
    const bool ended = second.waitForFinished(30000);
    if (!ended) {
        second.kill();
        second.waitForFinished(5000);
    }
    const QString errors = QString::fromUtf8(second.readAllStandardError());
    ASSERT_TRUE(ended) << "the second instance ran on beside the first\n" << errors.toStdString();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(errors.contains(u"brindove: Another Brindove is already using the data folder \""_s + data
        + u"/Brindove\". Quit it, then open Brindove again."_s))
        << errors.toStdString();
    EXPECT_EQ(filesUnder(home), before) << "the second instance wrote to the folder";
}

} // namespace VELMORA_UNITY_ID
