/*
 * Drives Config::deviceId against an in-memory keychain row and an in-memory defaults entry, the
 * two places that hold one identifier. The tests seed one or both stores, call deviceId, then read
 * the stores back, so that the returned id and its copies are checked together. A usable row wins
 * over a usable defaults copy, a usable copy restores a missing or unusable row, and a new UUID is
 * made when neither can be used. The fixture's stores start empty for each test, and injected
 * keychain failures stay in force until clearFailures is called.
 */
#include "Config/ConfigDevice.h"

#include "Platform/Keychain/InMemoryKeychainStore.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

class DeviceId : public testing::Test
{
protected:
    // Looks at the row directly rather than through deviceId. It still answers while
    // Operation::read is set to fail, so a test can inspect the row during an injected failure. No
    // row gives nullopt, which stays distinct from an empty row.
    std::optional<QString> rowText() const
    {
        const auto row = keychain.row(Config::deviceIdKeychainKey());
        return row ? std::optional<QString>(QString::fromUtf8(*row)) : std::nullopt;
    }
    std::optional<QString> defaultsText() const { return defaults.string(Config::deviceIdDefaultsKey()); }
    void storeRow(const QByteArray &bytes) { keychain.set(bytes, Config::deviceIdKeychainKey()); }

    InMemoryKeychainStore keychain;
    UserDefaults defaults = UserDefaults::inMemory();
    const QString kept = u"0f8fad5b-d9cb-469f-a165-70867728950e"_s;
    const QString other = u"7c9e6679-7425-40de-944b-e07fc1f90ae7"_s;
};

TEST_F(DeviceId, firstCallMakesALowerCaseV4UuidKeptInBothCopies)
{
    EXPECT_EQ(Config::deviceIdKeychainKey(), u"brindove.device-id.v1"_s);
    EXPECT_EQ(Config::deviceIdDefaultsKey(), u"device.id"_s);

    const QString id = Config::deviceId(keychain, defaults);
    // The fixed 4 is the UUID version digit and [89ab] the variant digit; upper-case hex would
    // fail the match.
    static const QRegularExpression v4(u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s);
    EXPECT_TRUE(v4.match(id).hasMatch()) << qPrintable(id);
    EXPECT_EQ(rowText(), id);
    EXPECT_EQ(defaultsText(), id);
    EXPECT_EQ(Config::deviceId(keychain, defaults), id);
    InMemoryKeychainStore cleanKeychain;
    UserDefaults cleanDefaults = UserDefaults::inMemory();
    EXPECT_NE(Config::deviceId(cleanKeychain, cleanDefaults), id) << "another clean system gets another one";
}

TEST_F(DeviceId, eachCopyRepairsTheOtherAndTheKeychainWins)
{
    struct Case
    {
        const char *name;
        std::optional<QByteArray> row;
        std::optional<QString> stored;
        std::optional<QString> expected; // absent: a fresh identifier
    };
    const QByteArray keptBytes = kept.toUtf8();
    // Length is counted in visible characters, with 8 as the minimum. Each emoji here is a thumb
    // plus a skin tone: 4 UTF-16 units and 8 UTF-8 bytes, so seven make 28 units or 56 bytes and
    // are still refused. The eight Cyrillic letters pass. An accepted row need not be a UUID.
    const Case cases[] = {
        { "row deleted, defaults copy holds it", std::nullopt, kept, kept },
        { "defaults copy removed, row holds it", keptBytes, std::nullopt, kept },
        { "both valid and different: the keychain's wins", keptBytes, other, kept },
        { "row of 5 characters and no defaults copy", QByteArray("abcde"), std::nullopt, std::nullopt },
        { "row of 7 characters and a defaults copy", QByteArray("abcdefg"), kept, kept },
        { "row of exactly 8 characters counts", QByteArray("abcdefgh"), other, u"abcdefgh"_s },
        { "row that is not UTF-8", QByteArray("\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7", 9), kept, kept },
        { "seven emoji are seven characters", u"👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽"_s.toUtf8(), kept, kept },
        { "eight Cyrillic letters are enough", u"идентифи"_s.toUtf8(), other, u"идентифи"_s },
        { "defaults copy too short is no copy", std::nullopt, u"short"_s, std::nullopt },
    };
    for (const Case &c : cases) {
        InMemoryKeychainStore store;
        UserDefaults copy = UserDefaults::inMemory();
        if (c.row)
            store.set(*c.row, Config::deviceIdKeychainKey());
        if (c.stored)
            copy.setString(Config::deviceIdDefaultsKey(), *c.stored);

        const QString id = Config::deviceId(store, copy);
        if (c.expected) {
            EXPECT_EQ(id, *c.expected) << c.name;
        } else {
            // 32 hex digits and 4 hyphens: a new UUID, not a short value padded or reused.
            EXPECT_EQ(id.size(), 36) << c.name;
            EXPECT_NE(id, c.stored.value_or(QString())) << c.name;
        }
        // Whichever side won, both stores must end up with the returned id; with two valid copies
        // this means the defaults value is overwritten.
        EXPECT_EQ(store.row(Config::deviceIdKeychainKey()), id.toUtf8()) << c.name;
        EXPECT_EQ(copy.string(Config::deviceIdDefaultsKey()), id) << c.name;
    }
}

TEST_F(DeviceId, keychainFailuresNeverLoseTheIdentifier)
{
    // The failures are set before the row is seeded, so the keychain stays empty and only the
    // defaults copy can carry the identifier.
    keychain.failOperation(InMemoryKeychainStore::Operation::read, KeychainStatus::interactionNotAllowed);
    keychain.failOperation(InMemoryKeychainStore::Operation::set, KeychainStatus::interactionNotAllowed);
    storeRow("ignored"); // refused

    const QString first = Config::deviceId(keychain, defaults);
    EXPECT_EQ(defaultsText(), first);
    EXPECT_EQ(rowText(), std::nullopt) << "the write failed, and that is ignored";
    EXPECT_EQ(Config::deviceId(keychain, defaults), first) << "the defaults copy keeps it stable";

    keychain.clearFailures();
    EXPECT_EQ(Config::deviceId(keychain, defaults), first);
    EXPECT_EQ(rowText(), first) << "once the keychain works, the copy repairs the row";
}

TEST_F(DeviceId, failedReadFallsBackToTheCopyAndWritesItBack)
{
    storeRow(other.toUtf8());
    defaults.setString(Config::deviceIdDefaultsKey(), kept);
    // Injected after seeding, and for reads only: the row exists but can't be read, while writing
    // it back still works.
    keychain.failOperation(InMemoryKeychainStore::Operation::read, KeychainStatus::notAvailable);

    EXPECT_EQ(Config::deviceId(keychain, defaults), kept);
    EXPECT_EQ(rowText(), kept) << "an unreadable row is rewritten with the copy";
    EXPECT_EQ(defaultsText(), kept);
}

TEST_F(DeviceId, aMistypedDefaultsValueCountsAsNoCopy)
{
    // An integer under the key is not read as the string "123456789"; a new identifier replaces
    // it.
    defaults.setInteger(Config::deviceIdDefaultsKey(), 123456789);
    const QString id = Config::deviceId(keychain, defaults);
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(defaultsText(), id);
}

} // namespace

} // namespace VELMORA_UNITY_ID
