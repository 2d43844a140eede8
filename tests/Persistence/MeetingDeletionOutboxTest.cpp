/*
 * Tests a ledger file that remembers, per owner, which call deletions are still to be carried out
 * here or on the backend. An owner id is trimmed, checked and turned into a key, older
 * user-defaults entries of that owner are folded in once, and a change is saved to the one JSON
 * file. Writers return false when the ledger cannot be read or saved, and reads then come back
 * marked corrupt, so that callers stop instead of acting on an empty state. The tests look at the
 * result through the public reads, the loaded ledger and the raw bytes.
 */
#include "Persistence/MeetingDeletionOutbox.h"

#include "Models/Coding/JsonCoding.h"
#include "support/TempHome.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

using namespace velmora;
using namespace Qt::StringLiterals;
namespace Outbox = velmora::MeetingDeletionOutbox;

// GoogleTest finds PrintTo through the argument's namespace, and QString lives in the global one,
// so this overload has to stay outside the namespaces below.
[[maybe_unused]] static void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace velmora::MeetingDeletionOutbox {

// Has to sit in the namespace of OwnerState to be found. Failures then show the state as the JSON
// the ledger would hold.
[[maybe_unused]] static void PrintTo(const OwnerState &state, std::ostream *out)
{
    *out << json::serialize(state.toJson()).toStdString();
}

[[maybe_unused]] static void PrintTo(const StateRead &read, std::ostream *out)
{
    *out << (read.corrupt ? "corrupt " : "readable ") << json::serialize(read.state.toJson()).toStdString();
}

} // namespace velmora::MeetingDeletionOutbox

namespace {

// The ids rise from A to D, so the order expected in the file's sorted arrays can be read off
// their first letters.
const QUuid idA = QUuid(u"AAAAAAAA-0000-4000-8000-000000000001"_s);
const QUuid idB = QUuid(u"BBBBBBBB-0000-4000-8000-000000000002"_s);
const QUuid idC = QUuid(u"CCCCCCCC-0000-4000-8000-000000000003"_s);
const QUuid idD = QUuid(u"DDDDDDDD-0000-4000-8000-000000000004"_s);

const QString device = u"local-device"_s;
// The key of `device`, written out so that some expectations do not rest on the encoder under
// test.
const QString deviceKey = u"bG9jYWwtZGV2aWNl"_s;
const QString alice = u"account:alice"_s;
const QString bob = u"account:bob"_s;
const QString carol = u"account:carol"_s;
const QString dave = u"account:dave"_s;

// For owners that qualify only: the result is dereferenced without a check, and other owners have
// no key.
QString key(const QString &owner)
{
    return *Outbox::encodedOwner(owner);
}

// Everything the app's categories write while it lives.
class CapturedLog
{
public:
    // The buffer is shared by all instances, so it is emptied before the handler goes in;
    // otherwise lines of an earlier test would be counted.
    CapturedLog()
    {
        clear();
        previous = qInstallMessageHandler(&CapturedLog::handle);
    }
    // The handler is set for the whole process, so the previous one has to come back when the
    // test's scope ends.
    ~CapturedLog() { qInstallMessageHandler(previous); }

    // Returns a copy made under the lock, since other threads may log at the same time.
    QStringList lines() const
    {
        QMutexLocker locker(&mutex);
        return captured;
    }
    static void clear()
    {
        QMutexLocker locker(&mutex);
        captured.clear();
    }

private:
    // Qt takes a plain function pointer, so the handler is static, and with it the buffer and its
    // lock. Messages are kept here and not passed on to the previous handler.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        QMutexLocker locker(&mutex);
        // Gives `category critical: message` for critical messages and `category: message` for the
        // other levels. The category can be null, which has to be caught before the conversion.
        captured.append(QString::fromUtf8(context.category ? context.category : "")
            + (type == QtCriticalMsg ? u" critical: "_s : u": "_s) + message);
    }

    static inline QMutex mutex;
    static inline QStringList captured;
    QtMessageHandler previous = nullptr;
};

// A fresh Application Support folder and an in-memory user-defaults store per test.
class MeetingDeletionOutboxTest : public testing::Test
{
protected:
    test::TempHome home;
    UserDefaults defaults = UserDefaults::inMemory();

    QString ledgerPath() const { return Outbox::productionLedgerURL(); }
    // Writes past the outbox, so a test can place content that the outbox itself would never save.
    // The folder may not exist yet and is made first.
    void writeLedger(const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(ledgerPath()).absolutePath());
        test::write(ledgerPath(), bytes);
    }
    QByteArray ledgerBytes() const { return test::contentsOf(ledgerPath()); }
    // Takes the storage lock around the load, as loadLedger is given no lock of its own here. An
    // unreadable ledger fails the test and yields an empty one, so that the caller can go on.
    Outbox::Ledger ledger() const
    {
        const QMutexLocker locker(&Outbox::storageLock());
        const Outbox::LedgerRead read = Outbox::loadLedger(defaults);
        EXPECT_TRUE(read.has_value());
        return read.value_or(Outbox::Ledger {});
    }
    Outbox::StateRead read(const QString &owner) const { return Outbox::readState(owner, defaults); }
    // A regular file where the ledger's first folder must go: every save fails.
    void blockLedgerFolder() const
    {
        QFile blocker(home.dataHome() + u"/Velmora"_s);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // Older releases kept each kind of entry under its own prefix followed by the owner's key, so
    // the value's type depends on the prefix: a list of ids for the first two, a flag for the
    // purge.
    void setLegacy(QStringView prefix, const QString &owner, const QVariant &value)
    {
        defaults.setObject(prefix.toString() + key(owner), value);
    }
    bool hasLegacy(const QString &owner) const
    {
        // One remaining entry of the three is enough, so a false result proves that the whole set
        // was removed.
        for (QStringView prefix :
            { Outbox::legacyPendingPrefix, Outbox::legacyDeletedPrefix, Outbox::legacyPurgePrefix }) {
            if (defaults.contains(prefix.toString() + key(owner)))
                return true;
        }
        return false;
    }
};

// The order matters, as the first three sets have the same type: waiting for the backend,
// tombstoned, waiting for local removal, and then the purge operations.
Outbox::OwnerState stateOf(QSet<QUuid> pending, QSet<QUuid> tombstoned, QSet<QUuid> local, QSet<QUuid> purges = {})
{
    return Outbox::OwnerState { std::move(pending), std::move(tombstoned), std::move(local), std::move(purges) };
}

// A minimal stand-alone call type for authorizedSessions, which is handed a list and a function
// that narrows it to one owner. The tests' own narrowing function reads `owner`.
struct Session
{
    QUuid id;
    QString owner;
};

} // namespace

// MARK: Owner keys

TEST(MeetingDeletionOutboxOwnerKeys, qualifyingOwnersEncodeToUrlSafeUnpaddedBase64AndDecodeBack)
{
    struct Case
    {
        QString owner;
        QString key;
        QString decoded;
    };
    const Case cases[] = {
        { u"local-device"_s, u"bG9jYWwtZGV2aWNl"_s, u"local-device"_s },
        { u"account:abc"_s, u"YWNjb3VudDphYmM"_s, u"account:abc"_s },
        { u"  account:abc\n"_s, u"YWNjb3VudDphYmM"_s, u"account:abc"_s },
        { u"\t local-device \r\n"_s, u"bG9jYWwtZGV2aWNl"_s, u"local-device"_s },
        { u"account:Пётр"_s, u"YWNjb3VudDrQn9GR0YLRgA"_s, u"account:Пётр"_s },
        { u"account:🙂👍🏽"_s, u"YWNjb3VudDrwn5mC8J-RjfCfj70"_s, u"account:🙂👍🏽"_s },
        { u"account:\?\?\?>"_s, u"YWNjb3VudDo_Pz8-"_s, u"account:\?\?\?>"_s },
        // The no-break space is trimmed as white space from the ends only.
        { u"account:\u00A0x"_s, u"YWNjb3VudDrCoHg"_s, u"account:\u00A0x"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.owner.toStdString());
        EXPECT_EQ(Outbox::encodedOwner(c.owner), c.key);
        // Decoding gives the trimmed id, not the spelling that was encoded, so owners with stray
        // white space come out as one.
        EXPECT_EQ(Outbox::decodedOwner(c.key), c.decoded);
    }
}

TEST(MeetingDeletionOutboxOwnerKeys, ownersThatDoNotQualifyHaveNoKey)
{
    // The prefix is matched by case and needs something after it once trimmed, and `local-device`
    // must match as a whole. The no-break and em spaces at the end trim away to nothing.
    for (const std::optional<QString> &owner : { std::optional<QString>(), std::optional(u""_s),
             std::optional(u"account:"_s), std::optional(u" account: \n"_s),
             std::optional(u"unresolved-account-scope"_s), std::optional(u"Account:x"_s),
             std::optional(u"local-device2"_s), std::optional(u"local device"_s), std::optional(u"\u00A0\u2003"_s) }) {
        SCOPED_TRACE(owner.value_or(u"<none>"_s).toStdString());
        EXPECT_EQ(Outbox::encodedOwner(owner), std::nullopt);
        EXPECT_EQ(Outbox::qualifiedOwnerID(owner), std::nullopt);
    }
}

TEST(MeetingDeletionOutboxOwnerKeys, keysThatAreNotBase64UtfEightOrAQualifyingOwnerDecodeToNothing)
{
    struct Case
    {
        const char *why;
        QString key;
    };
    // Each row breaks one condition. The key with a character too many has 17: four characters
    // carry three bytes, and a single one left over cannot carry any.
    const Case cases[] = {
        { "not the alphabet", u"bG9j!WwtZGV2aWNl"_s },
        { "padding inside", u"bG9j=WwtZGV2aWNl"_s },
        { "one character too many", u"bG9jYWwtZGV2aWNlA"_s },
        { "not UTF-8 bytes", u"YWNjb3VudDr__g"_s },
        { "account: alone", u"YWNjb3VudDo"_s },
        { "another owner kind", u"dW5yZXNvbHZlZC1hY2NvdW50LXNjb3Bl"_s },
        { "not Latin-1", u"bG9jYWwtZGV2aWNlП"_s },
        { "empty", u""_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Outbox::decodedOwner(c.key), std::nullopt);
    }
    // Encoding the result again gives a different key, so two keys may stand for one owner.
    EXPECT_EQ(Outbox::decodedOwner(u"IGxvY2FsLWRldmljZSA"_s), u"local-device"_s)
        << "a key of an untrimmed id decodes trimmed";
    EXPECT_EQ(Outbox::decodedOwner(u"bG9jYWwtZGV2aWNl"_s), u"local-device"_s);
}

// MARK: The file

TEST_F(MeetingDeletionOutboxTest, ledgerLivesInTheDataFolderUnderItsOwnSubfolder)
{
    EXPECT_EQ(ledgerPath(), home.dataHome() + u"/Velmora/MeetingDeletionOutbox/meeting-deletion-ledger-v2.json"_s);
}

TEST_F(MeetingDeletionOutboxTest, noLedgerFileReadsEmptyAndTheFirstUpdateCreatesFolderAndFile)
{
    // Not even the folder is there, so the update below has to make the whole path.
    ASSERT_FALSE(QFileInfo::exists(QFileInfo(ledgerPath()).absolutePath()));
    EXPECT_EQ(read(device), Outbox::StateRead {});
    EXPECT_EQ(read(alice), Outbox::StateRead {});
    EXPECT_FALSE(QFileInfo::exists(ledgerPath())) << "reads write nothing";

    // The ids go in as B, A and the file holds A, B, so the order comes from the writer and not
    // from the caller.
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idB, idA }, device, false, defaults));
    // The whole file is compared byte by byte: a change in key order, spacing or letter case of
    // the ids fails here even if the ledger still decodes.
    EXPECT_EQ(ledgerBytes(),
        "{\"importedLegacyOwnerKeys\":[\"bG9jYWwtZGV2aWNl\"],\"owners\":{\"bG9jYWwtZGV2aWNl\":"
        "{\"accountPurgeOperationIDs\":[],\"pendingLocalSessionIDs\":[\"AAAAAAAA-0000-4000-8000-000000000001\","
        "\"BBBBBBBB-0000-4000-8000-000000000002\"],\"pendingSessionIDs\":[],\"tombstonedSessionIDs\":[]}},"
        "\"version\":2}")
        << "sorted keys, compact, upper-case ids, no migration targets before the first move";
}

TEST_F(MeetingDeletionOutboxTest, ledgerWrittenFromTheFormatTablesDecodes)
{
    // Lower-case ids are read too; missing keys of an owner state read as empty; a null
    // migration map is absent.
    writeLedger(R"({"version":2,
        "owners":{
          "bG9jYWwtZGV2aWNl":{"pendingSessionIDs":["aaaaaaaa-0000-4000-8000-000000000001"],
                              "tombstonedSessionIDs":["AAAAAAAA-0000-4000-8000-000000000001","BBBBBBBB-0000-4000-8000-000000000002"],
                              "pendingLocalSessionIDs":["CCCCCCCC-0000-4000-8000-000000000003"],
                              "accountPurgeOperationIDs":["DDDDDDDD-0000-4000-8000-000000000004"]},
          "YWNjb3VudDphbGljZQ":{"tombstonedSessionIDs":["CCCCCCCC-0000-4000-8000-000000000003"]},
          "YWNjb3VudDpib2I":{}},
        "importedLegacyOwnerKeys":["bG9jYWwtZGV2aWNl"],
        "ownerMigrationTargets":null,
        "unknown":true})");
    EXPECT_EQ(read(device), (Outbox::StateRead { stateOf({ idA }, { idA, idB }, { idC }, { idD }), false }));
    // One set is given for this owner and the others read as empty. The owner's stray white space
    // does not matter, since the key is made from the trimmed id.
    EXPECT_EQ(read(u" account:alice\n"_s), (Outbox::StateRead { stateOf({}, { idC }, {}), false }));
    // An entry with an empty object reads like no entry, but it still counts among the three
    // owners of the decoded ledger below.
    EXPECT_EQ(read(bob), Outbox::StateRead {});

    const Outbox::Ledger decoded = ledger();
    EXPECT_EQ(decoded.version, 2);
    EXPECT_EQ(decoded.owners.size(), 3);
    EXPECT_EQ(decoded.importedLegacyOwnerKeys, QSet<QString> { deviceKey });
    EXPECT_EQ(decoded.ownerMigrationTargets, std::nullopt);

    writeLedger(R"({"version":2,"owners":{},"importedLegacyOwnerKeys":[],
                    "ownerMigrationTargets":{"YWNjb3VudDphbGljZQ":"YWNjb3VudDpib2I"}})");
    EXPECT_EQ(ledger().ownerMigrationTargets, (QMap<QString, QString> { { key(alice), key(bob) } }));
    // A recorded move is enough to block the owner: it has no entry here and the ledger itself is
    // readable, yet the read is marked corrupt.
    EXPECT_EQ(read(alice), (Outbox::StateRead { {}, true }));
}

TEST_F(MeetingDeletionOutboxTest, encodedLedgerDecodesToItself)
{
    // Each field is filled, so one that either direction forgets makes the comparison fail.
    Outbox::Ledger original;
    original.owners.insert(key(alice), stateOf({ idA }, { idA, idB }, { idC }, { idD }));
    original.importedLegacyOwnerKeys = { key(alice), deviceKey };
    original.ownerMigrationTargets = QMap<QString, QString> { { key(bob), key(alice) } };
    EXPECT_EQ(Outbox::Ledger::fromJson(json::parse(original.encoded())), original);
}

// Runs the public operations against files that must not be accepted. Reads report corrupt,
// writers return false, lists come back empty, and the bytes stay as they were. Treating such a
// file as empty would let the next save wipe deletions that are still recorded in it.
TEST_F(MeetingDeletionOutboxTest, unreadableLedgerFailsClosedAndIsNeverRewritten)
{
    struct Case
    {
        const char *why;
        QByteArray bytes;
    };
    // A valid entry with a deletion in it, so that the rows built on it are wrong in just the
    // point they name, and a lenient reader would show the id.
    const QByteArray owners
        = R"("owners":{"bG9jYWwtZGV2aWNl":{"pendingLocalSessionIDs":["AAAAAAAA-0000-4000-8000-000000000001"]}})";
    const Case cases[] = {
        { "bad JSON", "{\"version\":2," },
        { "not an object", "[]" },
        { "empty object", "{}" },
        { "version 1", "{\"version\":1," + owners + ",\"importedLegacyOwnerKeys\":[]}" },
        { "version 3", "{\"version\":3," + owners + ",\"importedLegacyOwnerKeys\":[]}" },
        { "version as text", "{\"version\":\"2\"," + owners + ",\"importedLegacyOwnerKeys\":[]}" },
        { "fractional version", "{\"version\":2.5," + owners + ",\"importedLegacyOwnerKeys\":[]}" },
        { "null version", "{\"version\":null," + owners + ",\"importedLegacyOwnerKeys\":[]}" },
        { "no owners", "{\"version\":2,\"importedLegacyOwnerKeys\":[]}" },
        { "owners as array", "{\"version\":2,\"owners\":[],\"importedLegacyOwnerKeys\":[]}" },
        { "no imported keys", "{\"version\":2," + owners + "}" },
        { "imported key not a text", "{\"version\":2," + owners + ",\"importedLegacyOwnerKeys\":[7]}" },
        { "owner state not an object",
            R"({"version":2,"owners":{"bG9jYWwtZGV2aWNl":[]},"importedLegacyOwnerKeys":[]})" },
        { "id not a UUID",
            R"({"version":2,"owners":{"bG9jYWwtZGV2aWNl":{"tombstonedSessionIDs":["AAAAAAAA-0000-4000-8000-000000000001","not-a-uuid"]}},"importedLegacyOwnerKeys":[]})" },
        { "braced UUID",
            R"({"version":2,"owners":{"bG9jYWwtZGV2aWNl":{"pendingSessionIDs":["{AAAAAAAA-0000-4000-8000-000000000001}"]}},"importedLegacyOwnerKeys":[]})" },
        { "id as number",
            R"({"version":2,"owners":{"bG9jYWwtZGV2aWNl":{"pendingSessionIDs":[1]}},"importedLegacyOwnerKeys":[]})" },
        { "id set as text",
            R"({"version":2,"owners":{"bG9jYWwtZGV2aWNl":{"pendingSessionIDs":"AAAAAAAA-0000-4000-8000-000000000001"}},"importedLegacyOwnerKeys":[]})" },
        { "migration targets as array",
            "{\"version\":2," + owners + ",\"importedLegacyOwnerKeys\":[],\"ownerMigrationTargets\":[]}" },
        { "migration target not a text",
            "{\"version\":2," + owners
                + ",\"importedLegacyOwnerKeys\":[],\"ownerMigrationTargets\":{\"YWNjb3VudDpib2I\":false}}" },
    };
    const QList<Session> sessions { { idA, device }, { idB, device } };
    // Narrows nothing, so an empty result below can come only from the outbox holding the calls
    // back.
    const auto allOf = [](const QList<Session> &all, const QString &) { return all; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        writeLedger(c.bytes);
        // Set again for each row. If the ledger were taken for empty, the first read would take
        // this entry over and remove it.
        setLegacy(Outbox::legacyPendingPrefix, alice, QStringList { idB.toString(QUuid::WithoutBraces) });
        // Made after the file is written and before the first read, so the count below covers this
        // row alone.
        CapturedLog log;

        EXPECT_EQ(read(device), (Outbox::StateRead { {}, true }));
        EXPECT_EQ(read(alice), (Outbox::StateRead { {}, true })) << "older entries are not taken over either";
        EXPECT_TRUE(hasLegacy(alice));
        EXPECT_FALSE(Outbox::updateState(device, defaults, [](Outbox::OwnerState &) {}));
        EXPECT_FALSE(Outbox::enqueueLocalDeletion({ idC }, device, true, defaults));
        EXPECT_FALSE(Outbox::enqueueAccountPurge({ idC }, alice, defaults));
        EXPECT_FALSE(Outbox::completeLocalDeletion(idA, device, defaults));
        EXPECT_FALSE(Outbox::recordServerDeletion(idA, alice, defaults));
        EXPECT_FALSE(Outbox::migrateOwnerState(device, alice, defaults));
        EXPECT_FALSE(Outbox::forgetState(alice, true, defaults));
        // A list has no way to say corrupt: an unreadable ledger looks the same as one without
        // work.
        EXPECT_TRUE(Outbox::ownersWithPendingLocalDeletions(defaults).isEmpty());
        EXPECT_TRUE(Outbox::predecessorOwnerIDs(bob, defaults).isEmpty());
        EXPECT_TRUE(Outbox::authorizedSessions(sessions, device, defaults, allOf).isEmpty());
        {
            const QMutexLocker locker(&Outbox::storageLock());
            EXPECT_EQ(Outbox::loadLedger(defaults), std::nullopt);
        }

        EXPECT_EQ(ledgerBytes(), c.bytes) << "the file is left as it was";
        // Hidden files are included, so neither a temporary file nor a backup may be left beside
        // the ledger.
        EXPECT_EQ(QDir(QFileInfo(ledgerPath()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
            QStringList { u"meeting-deletion-ledger-v2.json"_s });
        EXPECT_TRUE(hasLegacy(alice));
        const QStringList lines = log.lines();
        // The expected 13 is one line for each operation above: two reads, seven writers, three
        // lists and the direct load. Another call added to the loop changes this number.
        EXPECT_EQ(
            lines.count(
                u"ai.kestrom.velmora.general critical: meeting deletion ledger is unreadable; sync is blocked fail-closed"_s),
            13)
            << "one line per load: " << lines.join(u'\n').toStdString();
    }
}

TEST_F(MeetingDeletionOutboxTest, ledgerThatCannotBeReadFromDiskIsUnreadable)
{
    // A folder where the file should be cannot be read as a file (and cannot be replaced).
    ASSERT_TRUE(QDir().mkpath(ledgerPath()));
    // Something stands at the ledger's path, so this is not the case of a missing file, which
    // would read as empty and not corrupt.
    EXPECT_EQ(read(device), (Outbox::StateRead { {}, true }));
    EXPECT_FALSE(Outbox::enqueueLocalDeletion({ idA }, device, false, defaults));
    EXPECT_TRUE(QFileInfo(ledgerPath()).isDir());
}

TEST_F(MeetingDeletionOutboxTest, writeFailureReportsFalseLogsAndChangesNothing)
{
    blockLedgerFolder();
    CapturedLog log;
    EXPECT_FALSE(Outbox::enqueueLocalDeletion({ idA }, device, true, defaults));
    // The blocked folder means that no ledger exists, so the read is empty and not corrupt, and
    // the failed update left nothing in memory either.
    EXPECT_EQ(read(device), Outbox::StateRead {});
    const QStringList lines = log.lines();
    ASSERT_FALSE(lines.isEmpty());
    // Only the beginning is compared, as the reason that follows comes from the system.
    EXPECT_TRUE(
        lines.first().startsWith(u"ai.kestrom.velmora.general critical: meeting deletion ledger write failed: "_s))
        << lines.first().toStdString();
}

// MARK: Owners

TEST_F(MeetingDeletionOutboxTest, ownerIdsDifferingInSurroundingWhiteSpaceShareOneEntry)
{
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idA }, u" account:alice\n"_s, true, defaults));
    ASSERT_TRUE(Outbox::recordServerDeletion(idB, u"\taccount:alice"_s, defaults));
    // The first call puts A in three sets and the second adds B to the tombstones alone; both
    // landed in one entry although the ids were spelled differently.
    EXPECT_EQ(read(alice), (Outbox::StateRead { stateOf({ idA }, { idA, idB }, { idA }), false }));
    EXPECT_EQ(ledger().owners.keys(), QStringList { key(alice) });
}

TEST_F(MeetingDeletionOutboxTest, ownersThatDoNotQualifyNeverReachTheFile)
{
    for (const std::optional<QString> &owner : { std::optional<QString>(), std::optional(u"account:"_s),
             std::optional(u"unresolved-account-scope"_s), std::optional(u"  "_s) }) {
        SCOPED_TRACE(owner.value_or(u"<none>"_s).toStdString());
        // An owner without a key reads as empty and not as corrupt, while the writers below refuse
        // it.
        EXPECT_EQ(Outbox::readState(owner, defaults), Outbox::StateRead {});
        EXPECT_FALSE(Outbox::enqueueLocalDeletion({ idA }, owner, true, defaults));
        EXPECT_FALSE(Outbox::enqueueAccountPurge({ idA }, owner, defaults));
        EXPECT_FALSE(Outbox::completeLocalDeletion(idA, owner, defaults));
        EXPECT_FALSE(Outbox::recordServerDeletion(idA, owner, defaults));
        EXPECT_FALSE(Outbox::forgetState(owner, true, defaults));
        // Both ends of a move have to qualify, so each is tried with a good owner on the other
        // side.
        EXPECT_FALSE(Outbox::migrateOwnerState(owner, alice, defaults));
        EXPECT_FALSE(Outbox::migrateOwnerState(alice, owner, defaults));
        EXPECT_TRUE(Outbox::authorizedSessions(
            QList<Session> { { idA, alice } }, owner, defaults, [](const QList<Session> &all, const QString &) {
                return all;
            }).isEmpty());
    }
    // Covers the reads and refusals of all rows at once: none of them may create the file.
    EXPECT_FALSE(QFileInfo::exists(ledgerPath()));
}

// MARK: Queueing and completing

TEST_F(MeetingDeletionOutboxTest, localDeletionEntersTheRemoteSetsOnlyWhenAsked)
{
    // The flag decides whether the backend is involved: false records the local removal alone,
    // true also puts the ids among the pending and tombstoned ones.
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idA }, device, false, defaults));
    EXPECT_EQ(read(device).state, stateOf({}, {}, { idA }));
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idB, idC }, alice, true, defaults));
    EXPECT_EQ(read(alice).state, stateOf({ idB, idC }, { idB, idC }, { idB, idC }));

    ASSERT_TRUE(Outbox::completeLocalDeletion(idB, alice, defaults));
    // True means that the ledger took the update, not that the id was found.
    ASSERT_TRUE(Outbox::completeLocalDeletion(idD, alice, defaults)) << "an id that is not there changes nothing";
    // Finishing the local removal takes B out of the local set alone. The backend deletion is
    // still open, so its other two sets keep it.
    EXPECT_EQ(read(alice).state, stateOf({ idB, idC }, { idB, idC }, { idC }));
    ASSERT_TRUE(Outbox::recordServerDeletion(idD, alice, defaults));
    // A deletion reported by the server adds a tombstone and nothing else, so no work is queued
    // for it.
    EXPECT_EQ(read(alice).state, stateOf({ idB, idC }, { idB, idC, idD }, { idC }));
}

TEST_F(MeetingDeletionOutboxTest, manyLocalDeletionsCompleteTogether)
{
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idA, idB, idC }, alice, false, defaults));
    // D was never queued and is passed over; it does not stop A and C from being completed.
    ASSERT_TRUE(Outbox::completeLocalDeletions({ idA, idC, idD }, alice, defaults));
    EXPECT_EQ(read(alice).state, stateOf({}, {}, { idB }));
    ASSERT_TRUE(Outbox::completeLocalDeletions({}, alice, defaults)) << "nothing to complete changes nothing";
    EXPECT_EQ(read(alice).state, stateOf({}, {}, { idB }));
}

TEST_F(MeetingDeletionOutboxTest, onlyCallsWithACopyOnTheBackendQueueABackendDeletion)
{
    // C is not among the deleted calls: naming it as uploaded queues nothing for it.
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idA, idB }, alice, QSet<QUuid> { idB, idC }, defaults));
    // The backend sets get what is in both lists: {A, B} and {B, C} share B. The local set gets
    // the deleted calls, whether uploaded or not.
    EXPECT_EQ(read(alice).state, stateOf({ idB }, { idB }, { idA, idB }));
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idD }, alice, QSet<QUuid> {}, defaults));
    EXPECT_EQ(read(alice).state, stateOf({ idB }, { idB }, { idA, idB, idD }));
}

TEST_F(MeetingDeletionOutboxTest, accountPurgeKeepsOneOperationIdAndQueuesTheIds)
{
    ASSERT_TRUE(Outbox::enqueueAccountPurge({ idA }, alice, defaults));
    const Outbox::OwnerState first = read(alice).state;
    ASSERT_EQ(first.accountPurgeOperationIDs.size(), 1);
    // A null id would still make the set one long, so the size alone proves too little.
    EXPECT_FALSE(first.accountPurgeOperationIDs.begin()->isNull());
    ASSERT_TRUE(Outbox::enqueueAccountPurge({ idB }, alice, defaults));
    const Outbox::OwnerState second = read(alice).state;
    // The second request adds its id to the queue but keeps the operation id of the first, so both
    // belong to one purge. The local set stays empty.
    EXPECT_EQ(second, stateOf({ idA, idB }, { idA, idB }, {}, first.accountPurgeOperationIDs));

    // A purge without ids is still recorded as an operation, so the owner does not read as empty.
    ASSERT_TRUE(Outbox::enqueueAccountPurge({}, bob, defaults));
    EXPECT_NE(read(bob).state.accountPurgeOperationIDs, first.accountPurgeOperationIDs) << "a fresh id per owner";
}

TEST_F(MeetingDeletionOutboxTest, emptiedOwnerLeavesOwnersButStaysImported)
{
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idA }, device, false, defaults));
    ASSERT_TRUE(Outbox::completeLocalDeletion(idA, device, defaults));
    const Outbox::Ledger after = ledger();
    EXPECT_TRUE(after.owners.isEmpty());
    // The mark outlives the entry. Without it the next read would look for older user-defaults
    // entries again and could bring back finished work.
    EXPECT_EQ(after.importedLegacyOwnerKeys, QSet<QString> { deviceKey });
    EXPECT_EQ(read(device), Outbox::StateRead {});
}

TEST_F(MeetingDeletionOutboxTest, updatesFromManyThreadsAreEachKept)
{
    constexpr int threadCount = 8;
    std::vector<QUuid> ids;
    std::vector<std::unique_ptr<QThread>> threads;
    // The ids are made before any thread starts, and each thread then works on its own copy.
    for (int i = 0; i < threadCount; ++i)
        ids.push_back(QUuid::createUuid());
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back(QThread::create(
            [this, id = ids[size_t(i)]] { EXPECT_TRUE(Outbox::enqueueLocalDeletion({ id }, alice, true, defaults)); }));
        threads.back()->start();
    }
    // The wait has to come before the read, since a thread still running could have its id missing
    // from the result.
    for (const auto &thread : threads)
        thread->wait();
    // Two threads that loaded the same ledger and saved one after the other would lose an id, so
    // the sets are compared whole.
    EXPECT_EQ(read(alice).state.pendingLocalSessionIDs, QSet<QUuid>(ids.begin(), ids.end()))
        << "each read-modify-write runs whole under the lock";
}

// MARK: Older user-defaults entries

TEST_F(MeetingDeletionOutboxTest, olderEntriesAreTakenOverOnceByTheFirstRead)
{
    // An invalid value stands for an entry that is not there. Purges are given as a number because
    // the operation id is made anew and cannot be known beforehand.
    struct Case
    {
        const char *why;
        QVariant pending;
        QVariant deleted;
        QVariant purge;
        Outbox::OwnerState expected;
        int purges;
    };
    // One id in upper case and one as QUuid writes it, in lower case, so both spellings are
    // covered.
    const QString a = idA.toString(QUuid::WithoutBraces).toUpper();
    const QString b = idB.toString(QUuid::WithoutBraces);
    // A pending id also becomes a tombstone, as older entries kept the two apart, and the local
    // set stays empty. In the row with mixed elements the braced B is skipped from the pending
    // list and comes in through the deleted one.
    const Case cases[] = {
        { "pending, deleted and purge", QStringList { a }, QStringList { b }, true, stateOf({ idA }, { idA, idB }, {}),
            1 },
        { "only deleted", {}, QStringList { b }, {}, stateOf({}, { idB }, {}), 0 },
        { "only pending", QStringList { a }, {}, false, stateOf({ idA }, { idA }, {}), 0 },
        { "only the purge flag", {}, {}, true, stateOf({}, {}, {}), 1 },
        { "elements that are not UUID strings are skipped",
            QVariantList { QVariant(u"nope"_s), QVariant(5), QVariant(a), QVariant(u"{"_s + b + u"}"_s) },
            QVariantList { QVariant(true), QVariant(b) }, {}, stateOf({ idA }, { idA, idB }, {}), 0 },
        { "the store's lenient Boolean", {}, {}, u"yes"_s, stateOf({}, {}, {}), 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // A new home and new defaults for each row. With the ledger of the row before, the owner
        // would already be marked and its older entries ignored.
        test::TempHome caseHome;
        defaults = UserDefaults::inMemory();
        if (c.pending.isValid())
            setLegacy(Outbox::legacyPendingPrefix, alice, c.pending);
        if (c.deleted.isValid())
            setLegacy(Outbox::legacyDeletedPrefix, alice, c.deleted);
        if (c.purge.isValid())
            setLegacy(Outbox::legacyPurgePrefix, alice, c.purge);

        const Outbox::StateRead first = read(u" account:alice"_s);
        EXPECT_FALSE(first.corrupt);
        // The operation ids are taken out for the comparison, and their number is checked on its
        // own.
        Outbox::OwnerState withoutPurges = first.state;
        withoutPurges.accountPurgeOperationIDs.clear();
        EXPECT_EQ(withoutPurges, c.expected);
        EXPECT_EQ(first.state.accountPurgeOperationIDs.size(), c.purges);
        EXPECT_FALSE(hasLegacy(alice)) << "removed once the ledger holds them";
        // The read itself saved what it found: the ledger now holds the same state, operation id
        // included.
        EXPECT_EQ(ledger().owners.value(key(alice)), first.state);
        EXPECT_TRUE(ledger().importedLegacyOwnerKeys.contains(key(alice)));

        // Entries written again later (an older release running once more) are not taken again.
        setLegacy(Outbox::legacyPendingPrefix, alice, QStringList { idC.toString(QUuid::WithoutBraces) });
        EXPECT_EQ(read(alice), first);
        // Completing an id that is not there still runs an update, so C must not come in through
        // the writing path either.
        ASSERT_TRUE(Outbox::completeLocalDeletion(idD, alice, defaults));
        EXPECT_EQ(read(alice).state, first.state);
    }
}

TEST_F(MeetingDeletionOutboxTest, emptyOlderEntriesAreNotWrittenByAReadAndTheFirstUpdateMarksTheOwner)
{
    // Entries are present but hold no work, so a read has nothing to save and leaves them where
    // they are.
    setLegacy(Outbox::legacyPendingPrefix, alice, QStringList {});
    setLegacy(Outbox::legacyPurgePrefix, alice, false);
    EXPECT_EQ(read(alice), Outbox::StateRead {});
    EXPECT_FALSE(QFileInfo::exists(ledgerPath()));
    EXPECT_TRUE(hasLegacy(alice));

    // The id is unknown, yet the update marks the owner as imported, and with that the older
    // entries can go.
    ASSERT_TRUE(Outbox::completeLocalDeletion(idA, alice, defaults));
    EXPECT_TRUE(ledger().owners.isEmpty());
    EXPECT_EQ(ledger().importedLegacyOwnerKeys, QSet<QString> { key(alice) });
    EXPECT_FALSE(hasLegacy(alice));
}

TEST_F(MeetingDeletionOutboxTest, firstUpdateStartsFromTheOlderEntries)
{
    setLegacy(Outbox::legacyPendingPrefix, alice, QStringList { idA.toString(QUuid::WithoutBraces) });
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idB }, alice, false, defaults));
    // A comes from the older pending entry and gets its tombstone; B was queued as local only.
    // Starting from an empty state would have lost A.
    EXPECT_EQ(read(alice).state, stateOf({ idA }, { idA }, { idB }));
    EXPECT_FALSE(hasLegacy(alice));
}

TEST_F(MeetingDeletionOutboxTest, takeOverThatCannotBeSavedReadsCorruptAndKeepsTheOlderEntries)
{
    setLegacy(Outbox::legacyPendingPrefix, alice, QStringList { idA.toString(QUuid::WithoutBraces) });
    blockLedgerFolder();
    const Outbox::StateRead first = read(alice);
    EXPECT_TRUE(first.corrupt);
    // The ids found are still returned along with the mark, unlike with an unreadable ledger,
    // where the state is empty.
    EXPECT_EQ(first.state, stateOf({ idA }, { idA }, {}));
    // The older entries are dropped only after a save that worked; before that they are the one
    // place where the ids are kept.
    EXPECT_TRUE(hasLegacy(alice));
    EXPECT_FALSE(Outbox::enqueueLocalDeletion({ idB }, alice, true, defaults));
    EXPECT_TRUE(hasLegacy(alice));

    // Takes away the blocking file, so that the folder can be made and the take-over tried again.
    QFile::remove(home.dataHome() + u"/Velmora"_s);
    EXPECT_EQ(read(alice), (Outbox::StateRead { stateOf({ idA }, { idA }, {}), false }))
        << "the next attempt takes them over";
    EXPECT_FALSE(hasLegacy(alice));
}

// MARK: Lists

TEST_F(MeetingDeletionOutboxTest, ownersWithPendingLocalDeletionsAreSortedByCodePoint)
{
    // U+FF21 sorts before U+1F600 by code point but after it in UTF-16 units.
    const QString fullWidth = u"account:\uFF21"_s;
    // In UTF-16 this begins with the unit D83D, which is below FF21, so an ordinary QString
    // comparison would put it before the full-width letter.
    const QString emoji = u"account:😀"_s;
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idA }, device, false, defaults));
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idA }, emoji, true, defaults));
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idB }, fullWidth, false, defaults));
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idC }, bob, true, defaults));
    ASSERT_TRUE(Outbox::recordServerDeletion(idD, alice, defaults)) << "tombstones only: not listed";
    ASSERT_TRUE(Outbox::enqueueAccountPurge({ idD }, carol, defaults)) << "remote work only: not listed";
    // The owners starting with `account:` come before `local-device`, and the owners without local
    // work are left out.
    EXPECT_EQ(Outbox::ownersWithPendingLocalDeletions(defaults), (QStringList { bob, fullWidth, emoji, device }));
}

TEST_F(MeetingDeletionOutboxTest, ownersListSkipsKeysThatDoNotDecode)
{
    // The ledger as a whole is readable. Keys that give no owner are passed over one by one and do
    // not block the valid owner beside them.
    writeLedger(R"({"version":2,"importedLegacyOwnerKeys":[],"owners":{
        "bm9wZQ":{"pendingLocalSessionIDs":["AAAAAAAA-0000-4000-8000-000000000001"]},
        "***":{"pendingLocalSessionIDs":["AAAAAAAA-0000-4000-8000-000000000001"]},
        "bG9jYWwtZGV2aWNl":{"pendingLocalSessionIDs":["AAAAAAAA-0000-4000-8000-000000000001"]}}})");
    EXPECT_EQ(Outbox::ownersWithPendingLocalDeletions(defaults), QStringList { device });
}

TEST_F(MeetingDeletionOutboxTest, historyHidesPendingLocalDeletionsButKeepsTombstonedCallsInOrder)
{
    // The order D, A, B is not sorted and has another owner's call in between, so the results
    // below show that the given order is kept.
    const QList<Session> sessions { { idD, alice }, { idA, alice }, { idC, bob }, { idB, alice } };
    QStringList narrowedFor;
    // Notes the owner it is called with, so the test can see which spelling the outbox passes on.
    const auto ownersCalls = [&](const QList<Session> &all, const QString &owner) {
        narrowedFor.append(owner);
        QList<Session> mine;
        for (const Session &s : all) {
            if (s.owner == owner)
                mine.append(s);
        }
        return mine;
    };
    const auto ids = [](const QList<Session> &list) {
        QList<QUuid> result;
        for (const Session &s : list)
            result.append(s.id);
        return result;
    };
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idA }, alice, true, defaults));
    ASSERT_TRUE(Outbox::recordServerDeletion(idB, alice, defaults));
    // A waits for its local removal and is hidden; B has a tombstone alone and stays visible.
    EXPECT_EQ(ids(Outbox::authorizedSessions(sessions, u" account:alice\n"_s, defaults, ownersCalls)),
        (QList<QUuid> { idD, idB }));
    EXPECT_EQ(narrowedFor, QStringList { alice }) << "narrowed with the trimmed owner id";

    ASSERT_TRUE(Outbox::completeLocalDeletion(idA, alice, defaults));
    // A is back in its old place although it is still pending and tombstoned: the local set alone
    // decides what is hidden.
    EXPECT_EQ(
        ids(Outbox::authorizedSessions(sessions, alice, defaults, ownersCalls)), (QList<QUuid> { idD, idA, idB }));
}

// MARK: Moving owners

TEST_F(MeetingDeletionOutboxTest, movingAnOwnerMergesIntoTheTargetAndHoldsTheSourceBack)
{
    // Fills one set directly, where enqueueing would also add a tombstone, so it can be seen that
    // each set is merged on its own.
    ASSERT_TRUE(Outbox::updateState(alice, defaults, [](Outbox::OwnerState &s) { s.pendingSessionIDs.insert(idA); }));
    ASSERT_TRUE(Outbox::recordServerDeletion(idB, bob, defaults));
    ASSERT_TRUE(Outbox::migrateOwnerState(alice, bob, defaults));

    // A arrives as pending and gets no tombstone from the move, and B, which the target had
    // before, stays.
    EXPECT_EQ(read(bob), (Outbox::StateRead { stateOf({ idA }, { idB }, {}), false }));
    const Outbox::Ledger after = ledger();
    // The source loses its entry, and the move record below takes its place. That record is what
    // blocks the source from now on.
    EXPECT_FALSE(after.owners.contains(key(alice)));
    EXPECT_EQ(after.ownerMigrationTargets, (QMap<QString, QString> { { key(alice), key(bob) } }));
    EXPECT_EQ(after.importedLegacyOwnerKeys, (QSet<QString> { key(alice), key(bob) }));

    // The moved-away owner reads as unreadable and refuses work, though the ledger is readable.
    const QByteArray before = ledgerBytes();
    EXPECT_EQ(read(alice), (Outbox::StateRead { {}, true }));
    EXPECT_FALSE(Outbox::enqueueLocalDeletion({ idC }, alice, true, defaults));
    EXPECT_FALSE(Outbox::completeLocalDeletion(idA, alice, defaults));
    EXPECT_TRUE(Outbox::authorizedSessions(
        QList<Session> { { idC, alice } }, alice, defaults, [](const QList<Session> &all, const QString &) {
            return all;
        }).isEmpty());
    // The refused writes did not even save the ledger again.
    EXPECT_EQ(ledgerBytes(), before);
}

TEST_F(MeetingDeletionOutboxTest, movesAreOneWay)
{
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idA }, alice, true, defaults));
    EXPECT_FALSE(Outbox::migrateOwnerState(alice, alice, defaults)) << "to itself";
    EXPECT_FALSE(Outbox::migrateOwnerState(alice, u" account:alice"_s, defaults)) << "to another spelling of itself";
    // A refused move leaves no trace, not even an empty map.
    EXPECT_FALSE(ledger().ownerMigrationTargets.has_value());

    ASSERT_TRUE(Outbox::migrateOwnerState(alice, bob, defaults));
    const QByteArray moved = ledgerBytes();
    // Repeating a move succeeds without writing, so a caller that is not sure whether it went
    // through can ask again.
    EXPECT_TRUE(Outbox::migrateOwnerState(alice, bob, defaults)) << "the same move again";
    EXPECT_FALSE(Outbox::migrateOwnerState(alice, carol, defaults)) << "the same source elsewhere";
    EXPECT_EQ(ledgerBytes(), moved);

    EXPECT_TRUE(Outbox::migrateOwnerState(bob, carol, defaults)) << "the target moves on";
    EXPECT_FALSE(Outbox::migrateOwnerState(dave, bob, defaults)) << "into a moved-away owner";
    // A went from alice to bob and on to carol with its three sets, so a chain of moves loses
    // nothing.
    EXPECT_EQ(read(carol).state, stateOf({ idA }, { idA }, { idA }));
}

TEST_F(MeetingDeletionOutboxTest, movingTakesOverTheOlderEntriesOfBothOwners)
{
    setLegacy(Outbox::legacyPendingPrefix, alice, QStringList { idA.toString(QUuid::WithoutBraces) });
    setLegacy(Outbox::legacyDeletedPrefix, bob, QStringList { idB.toString(QUuid::WithoutBraces) });
    ASSERT_TRUE(Outbox::migrateOwnerState(alice, bob, defaults));
    // The source's pending A brings its tombstone along, and the target's older B joins it. Had
    // the target's entries been left unread, B would be missing.
    EXPECT_EQ(read(bob).state, stateOf({ idA }, { idA, idB }, {}));
    EXPECT_FALSE(hasLegacy(alice));
    EXPECT_FALSE(hasLegacy(bob));
}

TEST_F(MeetingDeletionOutboxTest, failedMoveLeavesEverythingAsItWas)
{
    setLegacy(Outbox::legacyPendingPrefix, alice, QStringList { idA.toString(QUuid::WithoutBraces) });
    blockLedgerFolder();
    EXPECT_FALSE(Outbox::migrateOwnerState(alice, bob, defaults));
    // The older entry may go only once the merged ledger is saved, so a failed move can be tried
    // again.
    EXPECT_TRUE(hasLegacy(alice));
}

TEST_F(MeetingDeletionOutboxTest, predecessorsAreTheDirectMovesIntoAnOwner)
{
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idA }, dave, false, defaults));
    ASSERT_TRUE(Outbox::migrateOwnerState(dave, bob, defaults));
    ASSERT_TRUE(Outbox::migrateOwnerState(alice, bob, defaults));
    ASSERT_TRUE(Outbox::migrateOwnerState(bob, carol, defaults));
    // The result is sorted and not in the order of the moves, as dave moved first. That bob has
    // moved on himself does not hide those who moved to him.
    EXPECT_EQ(Outbox::predecessorOwnerIDs(u" account:bob "_s, defaults), (QStringList { alice, dave }));
    EXPECT_EQ(Outbox::predecessorOwnerIDs(carol, defaults), QStringList { bob }) << "direct moves only";
    EXPECT_TRUE(Outbox::predecessorOwnerIDs(alice, defaults).isEmpty());
    EXPECT_TRUE(Outbox::predecessorOwnerIDs(u"account:"_s, defaults).isEmpty());
}

// MARK: Forgetting owners

TEST_F(MeetingDeletionOutboxTest, forgettingAnOwnerKeepsOnlyItsUnconfirmedLocalDeletionsWhenAsked)
{
    ASSERT_TRUE(Outbox::migrateOwnerState(alice, bob, defaults)) << "alice had no entry";
    // One id waits for local removal and the other for the backend, so the next check shows which
    // of the two is kept.
    ASSERT_TRUE(Outbox::updateState(bob, defaults, [](Outbox::OwnerState &s) {
        s.pendingLocalSessionIDs.insert(idA);
        s.pendingSessionIDs.insert(idB);
    }));
    ASSERT_TRUE(Outbox::forgetState(bob, true, defaults));
    // A stays because its files may still be on this machine; the backend work for B is dropped
    // with the account's state.
    EXPECT_EQ(read(bob), (Outbox::StateRead { stateOf({}, {}, { idA }), false }));
    EXPECT_EQ(read(alice), Outbox::StateRead {}) << "the move record is gone";
    // Once a move was recorded the map stays, empty, when its last record goes. A ledger that
    // never had one is saved without it.
    EXPECT_TRUE(ledger().ownerMigrationTargets.has_value() && ledger().ownerMigrationTargets->isEmpty());
    EXPECT_TRUE(Outbox::enqueueLocalDeletion({ idC }, alice, false, defaults)) << "a forgotten owner accepts new work";
}

TEST_F(MeetingDeletionOutboxTest, forgettingAMovedAwayOwnerKeepsTheSuccessorsState)
{
    ASSERT_TRUE(Outbox::migrateOwnerState(alice, bob, defaults));
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idC }, bob, true, defaults));
    ASSERT_TRUE(Outbox::forgetState(alice, true, defaults));
    // Just the record leading to bob is removed; bob's own work is no part of what is forgotten.
    EXPECT_EQ(read(bob).state, stateOf({ idC }, { idC }, { idC }));
    EXPECT_EQ(read(alice), Outbox::StateRead {});
    EXPECT_FALSE(ledger().ownerMigrationTargets->contains(key(alice)));
}

TEST_F(MeetingDeletionOutboxTest, forgettingMovesLocalDeletionsOfPredecessorsToTheOwner)
{
    // A predecessor's entry can only come from an older release's file; it is read as it is.
    writeLedger(R"({"version":2,"importedLegacyOwnerKeys":[],
        "owners":{"YWNjb3VudDphbGljZQ":{"pendingLocalSessionIDs":["AAAAAAAA-0000-4000-8000-000000000001"],
                                       "pendingSessionIDs":["BBBBBBBB-0000-4000-8000-000000000002"]}},
        "ownerMigrationTargets":{"YWNjb3VudDphbGljZQ":"YWNjb3VudDpib2I"}})");
    ASSERT_TRUE(Outbox::forgetState(bob, true, defaults));
    // The predecessor's local A moves to the owner being forgotten, as it would otherwise be lost
    // with the move record. Its backend work for B is dropped.
    EXPECT_EQ(read(bob).state, stateOf({}, {}, { idA }));
    EXPECT_EQ(read(alice), Outbox::StateRead {});
}

TEST_F(MeetingDeletionOutboxTest, forgettingWithoutPreservationLeavesNoEntry)
{
    setLegacy(Outbox::legacyPendingPrefix, alice, QStringList { idB.toString(QUuid::WithoutBraces) });
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ idA }, bob, true, defaults));
    // The move also takes alice's older entry in, so the owner forgotten next holds work from two
    // sources.
    ASSERT_TRUE(Outbox::migrateOwnerState(alice, bob, defaults));
    ASSERT_TRUE(Outbox::forgetState(bob, false, defaults));
    const Outbox::Ledger after = ledger();
    EXPECT_TRUE(after.owners.isEmpty());
    // The marks stay for both owners, so forgetting them does not open the way for their older
    // entries again.
    EXPECT_EQ(after.importedLegacyOwnerKeys, (QSet<QString> { key(alice), key(bob) }));
}

TEST_F(MeetingDeletionOutboxTest, forgettingAnOwnerWithNothingStillSavesAndDropsItsOlderEntries)
{
    setLegacy(Outbox::legacyDeletedPrefix, dave, QStringList { idA.toString(QUuid::WithoutBraces) });
    ASSERT_TRUE(Outbox::forgetState(dave, true, defaults));
    const Outbox::Ledger after = ledger();
    EXPECT_TRUE(after.owners.isEmpty());
    // The mark is the only thing saved for this owner, and it is what allows the older entry to be
    // dropped.
    EXPECT_EQ(after.importedLegacyOwnerKeys, QSet<QString> { key(dave) });
    EXPECT_FALSE(after.ownerMigrationTargets.has_value()) << "a ledger without moves is saved without the map";
    EXPECT_FALSE(hasLegacy(dave));
    EXPECT_EQ(read(dave), Outbox::StateRead {});

    // The save above made this folder, and the blocking file needs its name.
    ASSERT_TRUE(QDir(home.dataHome() + u"/Velmora"_s).removeRecursively());
    blockLedgerFolder();
    setLegacy(Outbox::legacyDeletedPrefix, carol, QStringList { idA.toString(QUuid::WithoutBraces) });
    EXPECT_FALSE(Outbox::forgetState(carol, true, defaults));
    EXPECT_TRUE(hasLegacy(carol)) << "a failed save keeps the older entries";
}
