/*
 * Checks a settings store that answers from memory and, when it has a file, carries its values to
 * JSON and back. The first tests use in-memory stores to pin down value kinds, refusals and
 * sharing between handles. The later ones work in a temporary home and compare three views: the
 * writing handle, a second store on the same path, and the raw bytes parsed as JSON. File writes
 * may lag behind memory, so a test that reads the file first calls synchronize() or flushAll(),
 * lets the writing handle go, or polls. Two disabled tests are bodies for child processes, which
 * the tests after them start to get real concurrency and real kills.
 */
#include "Platform/Settings/UserDefaults.h"

#include "Platform/Settings/UserDefaultsNotifier.h"
#include "support/KilledChild.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

TEST(UserDefaults, valuesKeepTheKindTheyWereStoredWith)
{
    UserDefaults defaults = UserDefaults::inMemory();
    defaults.setBool(u"b"_s, true);
    defaults.setInteger(u"i"_s, 3);
    EXPECT_TRUE(defaults.setFloating(u"f"_s, 3.0));
    defaults.setString(u"s"_s, u"Привет 👋🏽"_s);
    defaults.setStringList(u"l"_s, { u"a"_s, u"b"_s });
    // The length is given because the first byte is zero: built from the bare literal, the array
    // would end there and hold nothing.
    defaults.setData(u"d"_s, QByteArray("\x00\xff", 2));
    EXPECT_TRUE(
        defaults.setDictionary(u"m"_s, { { u"k"_s, qint64(1) }, { u"nested"_s, QVariantMap { { u"x"_s, true } } } }));

    EXPECT_EQ(defaults.boolean(u"b"_s), true);
    EXPECT_EQ(defaults.integer(u"i"_s), 3);
    EXPECT_EQ(defaults.floating(u"f"_s), 3.0);
    EXPECT_EQ(defaults.string(u"s"_s), u"Привет 👋🏽"_s);
    EXPECT_EQ(defaults.stringList(u"l"_s), (QStringList { u"a"_s, u"b"_s }));
    EXPECT_EQ(defaults.data(u"d"_s), QByteArray("\x00\xff", 2));
    EXPECT_EQ(defaults.dictionary(u"m"_s)->value(u"nested"_s).toMap().value(u"x"_s), QVariant(true));

    // A typed reader never converts another kind.
    EXPECT_EQ(defaults.integer(u"f"_s), std::nullopt) << "3.0 stays floating";
    EXPECT_EQ(defaults.floating(u"i"_s), std::nullopt) << "3 stays integer";
    EXPECT_EQ(defaults.boolean(u"i"_s), std::nullopt);
    EXPECT_EQ(defaults.string(u"d"_s), std::nullopt);
    EXPECT_EQ(defaults.data(u"s"_s), std::nullopt);
    EXPECT_EQ(defaults.stringList(u"s"_s), std::nullopt);
    EXPECT_EQ(defaults.dictionary(u"l"_s), std::nullopt);
    EXPECT_EQ(defaults.data(u"missing"_s), std::nullopt);
    EXPECT_EQ(defaults.data(u"D"_s), std::nullopt) << "keys are case-sensitive";

    defaults.setData(u"empty"_s, QByteArray());
    // The readers return optionals, so this tells a stored empty array from nullopt, which is what
    // a missing key gives.
    EXPECT_EQ(defaults.data(u"empty"_s), QByteArray()) << "empty data is still data";
    defaults.removeObject(u"d"_s);
    EXPECT_FALSE(defaults.contains(u"d"_s));
    EXPECT_FALSE(defaults.object(u"d"_s).isValid());
}

TEST(UserDefaults, storesOnlyKindsASettingsFileCanHold)
{
    UserDefaults defaults = UserDefaults::inMemory();
    defaults.setString(u"k"_s, u"kept"_s);
    // One of each sort of refusal: a type with no stored kind, numbers JSON cannot write, an
    // unsigned value above the qint64 maximum (18446744073709551615 against 9223372036854775807),
    // a list spoiled by a single element, and an invalid variant. The list shows that the check
    // goes into containers and that nothing is stored in part.
    const QVariant refused[] = {
        QVariant(QUuid::createUuid()),
        QVariant(std::numeric_limits<double>::quiet_NaN()),
        QVariant(std::numeric_limits<double>::infinity()),
        QVariant(std::numeric_limits<qulonglong>::max()),
        QVariant(QVariantList { u"ok"_s, QVariant(QUuid()) }),
        QVariant(),
    };
    for (const QVariant &value : refused) {
        EXPECT_FALSE(defaults.setObject(u"k"_s, value)) << value.typeName();
        EXPECT_EQ(defaults.string(u"k"_s), u"kept"_s) << "a refused write leaves the old value";
    }
    // The typed setter has to refuse as setObject() does. It returns a bool for this reason, while
    // setters such as setBool() and setString() are called here with no result to check.
    EXPECT_FALSE(defaults.setFloating(u"k"_s, -std::numeric_limits<double>::infinity()));

    // Narrower numbers are widened to the stored kinds; a list of texts reads as a text list.
    EXPECT_TRUE(defaults.setObject(u"int"_s, QVariant(int(-7))));
    EXPECT_EQ(defaults.integer(u"int"_s), -7);
    EXPECT_TRUE(defaults.setObject(u"float"_s, QVariant(1.5f)));
    // 1.5 is exact in both float and double, so the widened value can be compared with ==. With
    // 0.1f the comparison would fail from rounding alone.
    EXPECT_EQ(defaults.floating(u"float"_s), 1.5);
    EXPECT_TRUE(defaults.setObject(u"texts"_s, QVariantList { u"a"_s, u"b"_s }));
    EXPECT_EQ(defaults.stringList(u"texts"_s), (QStringList { u"a"_s, u"b"_s }));
    // Storing succeeds because each element is a kind the store holds; only the text list reader
    // declines, since the second element is a number.
    EXPECT_TRUE(defaults.setObject(u"mixed"_s, QVariantList { u"a"_s, qint64(1) }));
    EXPECT_EQ(defaults.stringList(u"mixed"_s), std::nullopt);
}

TEST(UserDefaults, lenientBooleanReadingFollowsTheStoresRules)
{
    UserDefaults defaults = UserDefaults::inMemory();
    struct Case
    {
        QVariant stored;
        bool expected;
    };
    // Numbers count as true when not zero, so 0.5 must not be cut to 0 first. Text is matched
    // without regard to case or outer spaces, yet "on" is not among the accepted words. Bytes and
    // lists give false even when their content would pass as text.
    const Case cases[] = {
        { QVariant(true), true },
        { QVariant(false), false },
        { QVariant(qint64(2)), true },
        { QVariant(qint64(0)), false },
        { QVariant(0.5), true },
        { QVariant(u"YES"_s), true },
        { QVariant(u" true "_s), true },
        { QVariant(u"1"_s), true },
        { QVariant(u"0"_s), false },
        { QVariant(u"on"_s), false },
        { QVariant(QByteArray("1")), false },
        { QVariant(QStringList { u"true"_s }), false },
    };
    for (const Case &c : cases) {
        // An assertion, because a refused write would leave the previous case's value under the
        // same key and the next line would judge the wrong one.
        ASSERT_TRUE(defaults.setObject(u"flag"_s, c.stored));
        EXPECT_EQ(defaults.boolValue(u"flag"_s), c.expected) << c.stored.toString().toStdString();
    }
    // A missing key gives plain false here, where the strict typed readers give nullopt.
    EXPECT_FALSE(defaults.boolValue(u"absent"_s));
}

TEST(UserDefaults, handlesOfOneSuiteShareValuesAndSuitesAreApart)
{
    const test::TempHome home;
    // The random name keeps this suite apart from any other used in the same process, so the
    // checks for absence cannot meet old values.
    const QString name = u"test.suite."_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    UserDefaults first(name);
    UserDefaults second(name);
    first.setInteger(u"n"_s, 5);
    // Nothing was synchronized in between: two handles opened by the same name see each other's
    // writes through memory.
    EXPECT_EQ(second.integer(u"n"_s), 5);
    EXPECT_EQ(second.suiteName(), name);
    EXPECT_FALSE(UserDefaults(name + u"x"_s).contains(u"n"_s));
    EXPECT_FALSE(UserDefaults::standard().contains(u"n"_s));

    UserDefaults memory = UserDefaults::inMemory();
    // Copying a handle does not copy the values. Both handles stand for one store, so a write
    // through either is seen by the other.
    UserDefaults copy = memory;
    copy.setString(u"n"_s, u"shared"_s);
    EXPECT_EQ(memory.string(u"n"_s), u"shared"_s);
    EXPECT_FALSE(UserDefaults::inMemory().contains(u"n"_s)) << "each in-memory store is private";
    EXPECT_TRUE(memory.synchronize());
    EXPECT_EQ(&UserDefaults::standard(), &UserDefaults::standard());
}

TEST(UserDefaults, concurrentWritersOfDistinctKeysAllLand)
{
    UserDefaults defaults = UserDefaults::inMemory();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // Each thread captures its own copy of the handle, and all the copies lead to the same
        // store. The lambda is mutable so that the setter can be called on the captured copy.
        writers.emplace_back([defaults, t]() mutable {
            for (int i = 0; i < 200; ++i)
                defaults.setInteger(u"k%1.%2"_s.arg(t).arg(i), i);
        });
    }
    for (auto &writer : writers)
        writer.join();
    // 4 threads times 200 keys, from k0.0 to k3.199. No two threads share a key, so a lower count
    // means that a write was lost.
    EXPECT_EQ(defaults.keys().size(), 800);
}

// --- Kept in a file -----------------------------------------------------------------------

QByteArray readAll(const QString &path)
{
    // A file that is missing or cannot be opened reads as empty bytes, the same as an empty file.
    // Parsed as JSON that gives an empty object, which lets a polling test call this before the
    // file exists.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, so tests can place a file before a store has made its folder.
// The file is closed on return, so its bytes are there for the next reader.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // On failure this leaves only the helper, not the test that called it, and it compiles only
    // because the helper returns void.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList corruptCopies(const QString &folder)
{
    // Gives bare file names, so callers put the folder in front before opening or removing one. A
    // folder that does not exist gives an empty list.
    return QDir(folder).entryList({ u"*.corrupt-*"_s }, QDir::Files, QDir::Name);
}

// Gives each test a temporary home of its own, since GoogleTest builds a new fixture object per
// test. Files left by one test are therefore not found by the next.
class UserDefaultsFile : public testing::Test
{
protected:
    test::TempHome home;
    QString folder() const { return home.configHome() + u"/Brindove"_s; }
    QString standardFile() const { return folder() + u"/defaults.json"_s; }
};

TEST_F(UserDefaultsFile, everyKindSurvivesAReloadFromTheFile)
{
    const QString path = home.path() + u"/store/kinds.json"_s;
    {
        // The handle ends with this block and synchronize() is not called, so the check that
        // follows also requires pending writes to be in the file once the last handle is gone.
        UserDefaults defaults = UserDefaults::fileBacked(path);
        defaults.setBool(u"b"_s, false);
        // Both qint64 limits lie far beyond 2^53, up to which a double holds every whole number.
        // If the file format passed integers through a double, 9223372036854775807 would come back
        // changed.
        defaults.setInteger(u"max"_s, std::numeric_limits<qint64>::max());
        defaults.setInteger(u"min"_s, std::numeric_limits<qint64>::min());
        EXPECT_TRUE(defaults.setFloating(u"whole"_s, 3.0));
        // The smallest positive double: the next one down is 0, so any loss in writing or reading
        // it shows.
        EXPECT_TRUE(defaults.setFloating(u"tiny"_s, 5e-324));
        defaults.setString(u"ключ 👋🏽"_s, u"Приве́т 👩‍👩‍👧"_s);
        defaults.setStringList(u"texts"_s, { u"a"_s, QString() });
        // Four bytes, with a zero, one that is not valid UTF-8, and a brace and quote that mean
        // something in JSON, so they cannot be written as raw text.
        defaults.setData(u"bytes"_s, QByteArray("\x00\xff{\"", 4));
        defaults.setData(u"empty"_s, QByteArray());
        EXPECT_TRUE(defaults.setObject(u"array"_s, QVariantList { qint64(1), 1.5, u"x"_s, QVariantList {} }));
        EXPECT_TRUE(defaults.setDictionary(
            u"dict"_s, { { u"n"_s, qint64(2) }, { u"inner"_s, QVariantMap { { u"f"_s, 2.0 } } } }));
    }
    ASSERT_TRUE(QFile::exists(path));
    const UserDefaults reloaded = UserDefaults::fileBacked(path);
    EXPECT_EQ(reloaded.boolean(u"b"_s), false);
    EXPECT_EQ(reloaded.integer(u"max"_s), std::numeric_limits<qint64>::max());
    EXPECT_EQ(reloaded.integer(u"min"_s), std::numeric_limits<qint64>::min());
    EXPECT_EQ(reloaded.floating(u"whole"_s), 3.0) << "3.0 stays floating after the file";
    EXPECT_EQ(reloaded.integer(u"whole"_s), std::nullopt);
    EXPECT_EQ(reloaded.floating(u"tiny"_s), 5e-324);
    EXPECT_EQ(reloaded.string(u"ключ 👋🏽"_s), u"Приве́т 👩‍👩‍👧"_s);
    EXPECT_EQ(reloaded.stringList(u"texts"_s), (QStringList { u"a"_s, QString() }));
    EXPECT_EQ(reloaded.data(u"bytes"_s), QByteArray("\x00\xff{\"", 4));
    EXPECT_EQ(reloaded.data(u"empty"_s), QByteArray());
    EXPECT_EQ(reloaded.object(u"array"_s), QVariant(QVariantList { qint64(1), 1.5, u"x"_s, QVariantList {} }));
    const QVariantMap dict = reloaded.dictionary(u"dict"_s).value_or(QVariantMap());
    // The type is checked rather than the value because variants compare numbers across numeric
    // types: 2.0 read back as the integer 2 would still compare equal.
    EXPECT_EQ(dict.value(u"n"_s).typeId(), QMetaType::LongLong);
    EXPECT_EQ(dict.value(u"inner"_s).toMap().value(u"f"_s).typeId(), QMetaType::Double);
    EXPECT_EQ(reloaded.keys().size(), 11);
}

TEST_F(UserDefaultsFile, readsAHandWrittenFileAndKeepsEntriesItCannotRead)
{
    // Covers both ways of writing a value. A bare number takes its kind from its form, 7 as
    // integer and 2.5 as floating, while a one-member object names the kind, which is how a
    // floating 1 can be told from an integer 1. The last five entries fit no kind the store reads.
    writeAll(standardFile(), R"({
        "on": true,
        "count": {"int": 5},
        "plain integer": 7,
        "plain floating": 2.5,
        "scale": {"double": 1},
        "blob": {"data": "AP8="},
        "names": ["a", "b"],
        "future": {"date": "2026-01-05T09:00:00Z"},
        "bad base64": {"data": "***"},
        "fraction as int": {"int": 1.5},
        "mixed list": ["a", 1],
        "nothing": null
    })");
    UserDefaults &defaults = UserDefaults::standard();
    EXPECT_EQ(defaults.filePath(), standardFile());
    EXPECT_EQ(defaults.boolean(u"on"_s), true);
    EXPECT_EQ(defaults.integer(u"count"_s), 5);
    EXPECT_EQ(defaults.integer(u"plain integer"_s), 7);
    EXPECT_EQ(defaults.floating(u"plain floating"_s), 2.5);
    EXPECT_EQ(defaults.floating(u"scale"_s), 1.0);
    EXPECT_EQ(defaults.data(u"blob"_s), QByteArray("\x00\xff", 2));
    EXPECT_EQ(defaults.stringList(u"names"_s), (QStringList { u"a"_s, u"b"_s }));
    for (const QString &key : { u"future"_s, u"bad base64"_s, u"fraction as int"_s, u"mixed list"_s, u"nothing"_s })
        EXPECT_FALSE(defaults.contains(key)) << key.toStdString();

    defaults.setString(u"new"_s, u"value"_s);
    defaults.removeObject(u"mixed list"_s);
    ASSERT_TRUE(defaults.synchronize());
    // The file is parsed directly because the entries under test are invisible through the store:
    // contains() has just denied them.
    const QJsonObject written = QJsonDocument::fromJson(readAll(standardFile())).object();
    EXPECT_EQ(written.value(u"future"_s).toObject().value(u"date"_s).toString(), u"2026-01-05T09:00:00Z"_s)
        << "an entry of a later build is written back unchanged";
    // A missing member reads as undefined, for which isNull() is false, so this proves that the
    // key is still there with its null.
    EXPECT_TRUE(written.value(u"nothing"_s).isNull());
    EXPECT_FALSE(written.contains(u"mixed list"_s)) << "a removal drops the unreadable entry too";
    EXPECT_EQ(written.value(u"new"_s).toString(), u"value"_s);
    EXPECT_EQ(written.value(u"count"_s).toObject().value(u"int"_s).toInteger(), 5);
}

TEST_F(UserDefaultsFile, twoStoresOnOneFileNeverLoseEachOthersKeys)
{
    const QString path = home.path() + u"/shared.json"_s;
    UserDefaults first = UserDefaults::fileBacked(path);
    UserDefaults second = UserDefaults::fileBacked(path);
    // Each step reaches the file before the next, as two processes' writes do over time.
    auto step = [](UserDefaults &store, auto change) {
        change(store);
        // synchronize() has to succeed at each step; otherwise the next store would work on a file
        // that lacks this change.
        EXPECT_TRUE(store.synchronize());
    };
    step(first, [](UserDefaults &d) { d.setInteger(u"a"_s, 1); });
    step(second, [](UserDefaults &d) { d.setInteger(u"b"_s, 2); });
    step(first, [](UserDefaults &d) { d.setInteger(u"c"_s, 3); });
    step(second, [](UserDefaults &d) { d.removeObject(u"a"_s); });
    // The first store wrote "a" itself and has not been asked about it since the second removed
    // it. Were it to write out its whole memory, "a" would return; it must apply only its own
    // change to what the file now holds.
    step(first, [](UserDefaults &d) { d.setInteger(u"d"_s, 4); });

    const UserDefaults third = UserDefaults::fileBacked(path);
    EXPECT_EQ(third.keys(), (QStringList { u"b"_s, u"c"_s, u"d"_s })) << "no write undid another's write or removal";
    // Synchronizing with nothing of its own to write still brings in the other store's changes:
    // "b" appears and "a" goes.
    EXPECT_TRUE(first.synchronize());
    EXPECT_EQ(first.integer(u"b"_s), 2);
    EXPECT_FALSE(first.contains(u"a"_s));

    // Threads writing through separate stores, as two processes would.
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([path, t] {
            // Opened inside the thread, so each writer has its own store and they meet only at the
            // file. The handle ends with the thread, and its pending writes must be in the file by
            // then.
            UserDefaults own = UserDefaults::fileBacked(path);
            for (int i = 0; i < 20; ++i)
                own.setInteger(u"t%1.%2"_s.arg(t).arg(i), i);
        });
    }
    for (auto &writer : writers)
        writer.join();
    // The keys b, c and d from the steps above, plus 3 threads times 20 keys, make 63.
    EXPECT_EQ(UserDefaults::fileBacked(path).keys().size(), 3 + 60);
}

TEST_F(UserDefaultsFile, aLockFileThatNamesNoOwnerDoesNotBlockWrites)
{
    // What a process killed between creating its lock file and writing its name leaves behind.
    const QString path = home.path() + u"/ownerless.json"_s;
    // The lock file's name is the store's full file name with .lock added, so it lies in the same
    // folder.
    writeAll(path + u".lock"_s, "");
    UserDefaults store = UserDefaults::fileBacked(path);
    store.setString(u"after"_s, u"the crash"_s);
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(QJsonDocument::fromJson(readAll(path)).object().value(u"after"_s).toString(), u"the crash"_s);
}

// Run only as the child of the next test, which points it at a file.
TEST(UserDefaultsChildProcess, DISABLED_writesItsKeys)
{
    const QString path = qEnvironmentVariable("VELMORA_DEFAULTS_CHILD_FILE");
    // Started without the variable, the test fails here and opens no store.
    ASSERT_FALSE(path.isEmpty());
    UserDefaults own = UserDefaults::fileBacked(path);
    for (int i = 0; i < 30; ++i)
        own.setInteger(u"child.%1"_s.arg(i), i);
    EXPECT_TRUE(own.synchronize());
}

TEST_F(UserDefaultsFile, anotherProcessWritingAtTheSameTimeLosesNothing)
{
    const QString path = home.path() + u"/two-processes.json"_s;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"VELMORA_DEFAULTS_CHILD_FILE"_s, path);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The child is this same test program, filtered to one test. That test is disabled so that
    // ordinary runs pass over it, hence the second flag.
    child.start(QCoreApplication::applicationFilePath(),
        { u"--gtest_filter=UserDefaultsChildProcess.DISABLED_writesItsKeys"_s, u"--gtest_also_run_disabled_tests"_s });
    ASSERT_TRUE(child.waitForStarted(10000));
    // Keeps writing for as long as the child runs, so that the two overlap.
    UserDefaults own = UserDefaults::fileBacked(path);
    int written = 0;
    // The short wait at the end of each turn paces the writes and lets the process state update.
    // The cap of 300 ends the loop even if the child hangs, and the longer wait below then
    // decides.
    while (child.state() != QProcess::NotRunning && written < 300) {
        own.setInteger(u"parent.%1"_s.arg(written), written);
        ++written;
        child.waitForFinished(3);
    }
    // waitForFinished() returns false for a process that has already ended, so it is called only
    // while the child still runs.
    if (child.state() != QProcess::NotRunning)
        ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_GT(written, 0);
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    EXPECT_TRUE(own.synchronize());
    // The child's keys and the parent's have different prefixes, so the counts simply add: after
    // 40 turns of the loop, 70 keys are expected.
    EXPECT_EQ(own.keys().size(), 30 + written);
    EXPECT_EQ(own.integer(u"child.29"_s), 29);
}

TEST_F(UserDefaultsFile, aCorruptFileIsKeptAsideAndTheStoreStartsEmpty)
{
    // A cut-off object, two well-formed JSON texts whose root is not an object, an empty file, and
    // bytes that are not UTF-8. All of them count as corrupt, the empty file included.
    const QByteArray unreadable[] = { "{\"cut\": tr", "[1, 2]", "\"text\"", "", "\xff\xfe" };
    for (const QByteArray &bytes : unreadable) {
        // Clears the copy made in the previous round, so that the count of one below speaks for
        // this round alone.
        for (const QString &copy : corruptCopies(folder()))
            QFile::remove(folder() + u'/' + copy);
        writeAll(standardFile(), bytes);
        UserDefaults &defaults = UserDefaults::standard();
        // Read again now rather than when the folder's watch reports the new file.
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_TRUE(defaults.keys().isEmpty()) << bytes.constData();
        const QStringList copies = corruptCopies(folder());
        ASSERT_EQ(copies.size(), 1) << bytes.constData();
        EXPECT_TRUE(copies.first().startsWith(u"defaults.json.corrupt-"_s));
        EXPECT_EQ(readAll(folder() + u'/' + copies.first()), bytes) << "the copy holds the bytes as they were";

        defaults.setBool(u"fresh"_s, true);
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(QJsonDocument::fromJson(readAll(standardFile())).object().keys(), QStringList { u"fresh"_s });
        // Writing over the file that was set aside makes no second copy.
        EXPECT_EQ(corruptCopies(folder()).size(), 1);
        // Written now: a delayed write still pending would race the next hand-written file.
        defaults.removeObject(u"fresh"_s);
        ASSERT_TRUE(defaults.synchronize());
    }
}

TEST_F(UserDefaultsFile, suiteNamesNeverLeaveTheFolder)
{
    // Names that would climb out of the folder, need a subfolder, or mean something special to a
    // shell or in percent encoding, and one outside ASCII.
    const QString escaping[] = { u"../outside"_s, u"a/b"_s, u".."_s, u"~"_s, u"%2F"_s, u"Ж😀"_s };
    for (const QString &name : escaping) {
        std::optional<UserDefaults> suite = UserDefaults::open(name);
        ASSERT_TRUE(suite) << name.toStdString();
        suite->setBool(u"k"_s, true);
        ASSERT_TRUE(suite->synchronize());
        const QFileInfo file(suite->filePath());
        EXPECT_EQ(file.absolutePath(), folder()) << name.toStdString();
        EXPECT_TRUE(file.exists()) << name.toStdString();
    }
    // Hidden files are included so that a file name starting with a dot would be counted too. The
    // standard store has not written its file in this test, so only the six suites are there.
    EXPECT_EQ(QDir(folder()).entryList({ u"*.json"_s }, QDir::Files | QDir::Hidden).size(), 6)
        << "distinct names, distinct files";
    // Where "../outside" would land if the name were used as it stands, one level above the
    // folder.
    EXPECT_FALSE(QFileInfo::exists(home.configHome() + u"/outside.json"_s));

    EXPECT_FALSE(UserDefaults::open(u"defaults"_s)) << "the standard store's file";
    // 300 characters are more than the 255 that common file systems allow in one name.
    EXPECT_FALSE(UserDefaults::open(QString(300, u'x')));
    EXPECT_EQ(UserDefaults::open(QString())->filePath(), standardFile());
    // open() can refuse a name by returning nothing, but a constructor cannot. For a reserved name
    // it gives a store with no file, whose values stay apart from the standard store's.
    UserDefaults reserved(u"defaults"_s);
    reserved.setBool(u"only.in.memory"_s, true);
    EXPECT_TRUE(reserved.filePath().isEmpty());
    EXPECT_FALSE(UserDefaults::standard().contains(u"only.in.memory"_s));
}

TEST_F(UserDefaultsFile, aWriteThatCannotReachTheFileStaysAndIsRetried)
{
    const QString blocker = home.path() + u"/blocked"_s;
    // A plain file in the folder's place makes creating the folder fail, and with it every write
    // below it.
    writeAll(blocker, "a file where the folder should be");
    UserDefaults defaults = UserDefaults::fileBacked(blocker + u"/store.json"_s);
    defaults.setString(u"kept"_s, u"in memory"_s);
    EXPECT_EQ(defaults.string(u"kept"_s), u"in memory"_s);
    EXPECT_FALSE(defaults.synchronize());

    QFile::remove(blocker);
    // Nothing is set again after the failure, so success here means the earlier change was still
    // waiting to be written.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults::fileBacked(blocker + u"/store.json"_s).string(u"kept"_s), u"in memory"_s);
}

TEST(UserDefaultsHome, theStandardStoreFollowsTheConfigFolderOfEachHome)
{
    {
        const test::TempHome first;
        UserDefaults::standard().setString(u"home"_s, u"first"_s);
        ASSERT_TRUE(UserDefaults::standard().synchronize());
        EXPECT_TRUE(QFile::exists(first.configHome() + u"/Brindove/defaults.json"_s));
    }
    const test::TempHome second;
    // The first home is gone by now. The standard store must have let go of its values and moved
    // to the new folder, although it is one object for the whole process.
    EXPECT_FALSE(UserDefaults::standard().contains(u"home"_s));
    EXPECT_EQ(UserDefaults::directory(), second.configHome() + u"/Brindove"_s);
}

// --- Memory first, the file after ---------------------------------------------------------

// The keys a store announces, collected on the test's thread whichever thread announced them.
class Announcements
{
public:
    // The context object lives on the thread that builds this one. A signal from that thread calls
    // the lambda directly, and one from another thread is queued to it, so the list needs no lock.
    // Queued announcements arrive only while this thread processes events.
    explicit Announcements(const UserDefaults &store)
    {
        QObject::connect(store.notifier(), &UserDefaultsNotifier::changed, &m_context,
            [this](const QString &key) { keys.append(key); });
    }
    QStringList keys;

private:
    // Declared after the list, so it is destroyed first. That breaks the connection before the
    // list the lambda appends to goes away.
    QObject m_context;
};

TEST(UserDefaults, everyChangeOfAKeyIsAnnouncedOnceAndOnlyChangesAre)
{
    for (const bool inFile : { false, true }) {
        const test::TempHome home;
        UserDefaults store
            = inFile ? UserDefaults::fileBacked(home.path() + u"/announce.json"_s) : UserDefaults::inMemory();
        Announcements seen(store);
        store.setInteger(u"n"_s, 1);
        store.setInteger(u"n"_s, 1);
        // The same digit as text is a different value, so a change of kind is announced. The six
        // calls give: announced, quiet, announced, announced, quiet, announced.
        store.setString(u"n"_s, u"1"_s);
        store.removeObject(u"n"_s);
        store.removeObject(u"n"_s);
        store.setBool(u"other"_s, true);
        EXPECT_TRUE(store.synchronize());
        EXPECT_EQ(seen.keys, (QStringList { u"n"_s, u"n"_s, u"n"_s, u"other"_s }))
            << "announced as the writes return; a write that changes nothing is quiet" << inFile;
    }
}

TEST_F(UserDefaultsFile, aBurstOfWritesReachesTheFileUnaskedInFewWrites)
{
    const QString path = home.path() + u"/burst.json"_s;
    UserDefaults store = UserDefaults::fileBacked(path);
    constexpr int writes = 1000;
    for (int i = 0; i < writes; ++i)
        store.setInteger(u"k%1"_s.arg(i), i);
    EXPECT_EQ(store.integer(u"k999"_s), 999) << "memory has every write at once";
    // Waits for the full count rather than for the file to exist, since a burst written in parts
    // would first show fewer keys.
    ASSERT_TRUE(test::waitUntil([&] { return QJsonDocument::fromJson(readAll(path)).object().size() == writes; }))
        << "the writes reach the file without synchronize()";
    // The exact figure (one) is the benchmark's; a slow machine may split the burst.
    EXPECT_LE(store.fileWrites(), 5u);
}

TEST_F(UserDefaultsFile, flushAllWritesWhatIsPendingAtOnce)
{
    const QString path = home.path() + u"/quit.json"_s;
    UserDefaults store = UserDefaults::fileBacked(path);
    store.setString(u"at quit"_s, u"kept"_s);
    // A static call with no handle passed: it has to find the open stores by itself and finish
    // before it returns, as the file is read on the next line without waiting.
    UserDefaults::flushAll();
    EXPECT_EQ(QJsonDocument::fromJson(readAll(path)).object().value(u"at quit"_s).toString(), u"kept"_s);
}

TEST_F(UserDefaultsFile, aWriteOfAnotherProcessIsSeenAndAnnouncedWithoutAsking)
{
    const QString path = home.path() + u"/watched.json"_s;
    UserDefaults other = UserDefaults::fileBacked(path);
    other.setString(u"kept"_s, u"before"_s);
    // Must be in the file before the second store opens, so that "kept" is part of its first load
    // and the later announcement is for a change.
    ASSERT_TRUE(other.synchronize());

    UserDefaults own = UserDefaults::fileBacked(path);
    EXPECT_EQ(own.string(u"kept"_s), u"before"_s);
    Announcements seen(own);
    other.setString(u"kept"_s, u"after"_s);
    other.setInteger(u"new"_s, 3);
    ASSERT_TRUE(other.synchronize());
    ASSERT_TRUE(test::waitUntil([&] { return seen.keys.size() == 2; })) << seen.keys.join(u',').toStdString();
    // Compared as a set because the two keys may be announced in either order.
    EXPECT_EQ(QSet<QString>(seen.keys.begin(), seen.keys.end()), (QSet<QString> { u"kept"_s, u"new"_s }));
    EXPECT_EQ(own.string(u"kept"_s), u"after"_s);
    EXPECT_EQ(own.integer(u"new"_s), 3);

    // The file replaced by hand, as an editor or a sync tool would.
    writeAll(path + u".new"_s, R"({"kept": "by hand"})");
    // QFile::rename() does not replace an existing file, so the old one is removed first. For a
    // moment the path has no file, and the watching store must get through that gap.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(path + u".new"_s, path));
    ASSERT_TRUE(test::waitUntil([&] { return own.string(u"kept"_s) == u"by hand"_s; }));
    // The new file has no such key, so the store drops the value it had loaded earlier instead of
    // merging the two.
    EXPECT_FALSE(own.contains(u"new"_s));
}

// Run only as the child of the next test: writes numbered keys until it is killed.
TEST(UserDefaultsChildProcess, DISABLED_writesUntilKilled)
{
    const QString path = qEnvironmentVariable("VELMORA_DEFAULTS_CHILD_FILE");
    ASSERT_FALSE(path.isEmpty());
    UserDefaults own = UserDefaults::fileBacked(path);
    own.setString(u"durable"_s, u"yes"_s);
    // Confirmed in the file before the loop starts, so this key must survive whenever the kill
    // comes.
    ASSERT_TRUE(own.synchronize());
    for (int i = 0;; ++i) {
        own.setInteger(u"loop.%1"_s.arg(i, 6, 10, QLatin1Char('0')), i);
        // Tells the parent that writing is under way. The flush is needed because output to a pipe
        // is buffered, and a killed process does not empty its buffer.
        if (i == 50) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
        QThread::usleep(300);
    }
}

TEST_F(UserDefaultsFile, aKillLosesOnlyTheLatestWritesNeverTheFile)
{
    const QString path = home.path() + u"/killed.json"_s;
    for (int round = 0; round < 4; ++round) {
        // Killed somewhere in the flush cycle: before, during or after a file write.
        QByteArray output;
        // A fatal failure inside the helper would return only from the helper; the wrapper ends
        // this test as well, so that no file from a failed run is judged.
        ASSERT_NO_FATAL_FAILURE(test::runUntilKilled({ .test = u"UserDefaultsChildProcess.DISABLED_writesUntilKilled"_s,
                                                         .environment = { { u"VELMORA_DEFAULTS_CHILD_FILE"_s, path } },
                                                         .awaited = "ready",
                                                         .reachWithin = 30s,
                                                         .randomDelay = 400ms,
                                                         .label = "round " + std::to_string(round) },
            output));

        QJsonParseError error;
        const QJsonObject file = QJsonDocument::fromJson(readAll(path), &error).object();
        // Without this check a cut-off or missing file would only look like an empty object, as
        // the parser returns no document on error.
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "round " << round;
        EXPECT_EQ(file.value(u"durable"_s).toString(), u"yes"_s);
        // Writes reach the file in order: what is there is every key up to some point.
        int loopKeys = 0;
        for (const QString &key : file.keys())
            loopKeys += key.startsWith(u"loop."_s) ? 1 : 0;
        // If the file holds 120 loop keys, they must be loop.000000 to loop.000119. A gap would
        // push some key past that range and leave a number below 120 missing.
        for (int i = 0; i < loopKeys; ++i)
            EXPECT_TRUE(file.contains(u"loop.%1"_s.arg(i, 6, 10, QLatin1Char('0')))) << i;
        // The next round starts without a file; keys left from this one could fill a gap and hide
        // it.
        QFile::remove(path);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
