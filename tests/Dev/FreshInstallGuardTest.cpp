#include "Dev/FreshInstallGuard.h"

#include "Platform/Keychain/InMemoryKeychainStore.h"

#include "support/CapturedLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Decision = FreshInstallGuard::Decision;

namespace {

void put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(FreshInstallGuard, Decisions)
{
    using Kind = Decision::Kind;
    struct Case
    {
        std::optional<QString> bundle;
        std::optional<QString> stored;
        bool keep;
        bool secureRun;
        Decision expected;
    };
    const Case cases[] = {
        { std::nullopt, u"a"_s, false, true, {} },
        { u""_s, std::nullopt, false, true, {} },
        { u"b"_s, u"a"_s, true, true, { Kind::keep, u"b"_s } },
        { u"b"_s, std::nullopt, false, true, { Kind::wipe, u"b"_s } },
        { u"b"_s, u"b"_s, false, true, { Kind::keep, u"b"_s } },
        { u"b"_s, u"a"_s, false, true, { Kind::wipe, u"b"_s } },
        // An everyday launch of a new build is never a fresh start.
        { u"b"_s, std::nullopt, false, false, { Kind::keep, u"b"_s } },
        { u"b"_s, u"a"_s, false, false, { Kind::keep, u"b"_s } },
        { std::nullopt, u"a"_s, false, false, {} },
    };
    for (const Case &c : cases)
        EXPECT_EQ(FreshInstallGuard::decide(c.bundle, c.stored, c.keep, c.secureRun), c.expected)
            << c.bundle.value_or(u"-"_s).toStdString() << " " << c.stored.value_or(u"-"_s).toStdString() << " "
            << c.secureRun;

    QTemporaryDir bin;
    EXPECT_EQ(FreshInstallGuard::installToken(bin.path()), std::nullopt);
    put(bin.path() + u"/brindove-install-token"_s, "  \n");
    EXPECT_EQ(FreshInstallGuard::installToken(bin.path()), std::nullopt);
    put(bin.path() + u"/brindove-install-token"_s, "20261228-abc\n");
    EXPECT_EQ(FreshInstallGuard::installToken(bin.path()), u"20261228-abc"_s);
}

// A saved call and a setting of the user's, a link inside the data folder pointing outside it.
struct Home
{
    Home()
    {
        EXPECT_TRUE(QDir().mkpath(data + u"/calls"_s));
        EXPECT_TRUE(QDir().mkpath(outside));
        put(data + u"/calls/one.json"_s, "{}");
        put(outside + u"/keep.txt"_s, "mine");
        EXPECT_TRUE(QFile::link(outside, data + u"/calls/link"_s));
        defaults.setString(u"general.language"_s, u"de"_s);
        EXPECT_TRUE(keychain.set("device", u"brindove.device-id.v1"_s));
        EXPECT_TRUE(keychain.set("other", u"brindove.other"_s));
    }

    void launch(const QString &token, bool secureRun)
    {
        FreshInstallGuard::run({ .bundleToken = token,
            .defaults = defaults,
            .keychain = &keychain,
            .dataFolder = data,
            .secureRun = secureRun,
            .now = now });
    }

    QTemporaryDir dir;
    const QString data = dir.path() + u"/Brindove"_s;
    const QString outside = dir.path() + u"/outside"_s;
    UserDefaults defaults = UserDefaults::fileBacked(dir.path() + u"/settings.json"_s);
    InMemoryKeychainStore keychain;
    const QDateTime now = QDateTime(QDate(2026, 12, 30), QTime(1, 2, 3), Qt::UTC);
};

TEST(FreshInstallGuard, aNewInstallOutsideASecureRunKeepsEverything)
{
    Home home;
    test::CapturedLog log;
    test::CapturedLog::clear();
    for (const QString &token : { u"t1"_s, u"t2"_s })
        home.launch(token, false);
    EXPECT_EQ(
        log.text().count(u"FreshInstallGuard: new dev install outside a secure run — keeping the previous state"_s), 2);
    EXPECT_FALSE(log.text().contains(u"starting as a new user"_s));
    EXPECT_TRUE(QFileInfo::exists(home.data + u"/calls/one.json"_s));
    EXPECT_EQ(home.defaults.string(u"general.language"_s), u"de"_s);
    EXPECT_TRUE(home.keychain.read(u"brindove.device-id.v1"_s).isFound());
    EXPECT_EQ(QDir(home.dir.path()).entryList({ u"Brindove*"_s }, QDir::AllEntries), QStringList { u"Brindove"_s });
    // Unstored, so the first secure run of the install still starts fresh.
    EXPECT_EQ(home.defaults.string(u"dev.installToken"_s), std::nullopt);
}

TEST(FreshInstallGuard, aSecureRunOfANewInstallSetsTheOldStateAsideWithoutFollowingLinks)
{
    Home home;
    test::CapturedLog log;
    test::CapturedLog::clear();
    home.launch(u"t1"_s, true);
    const QString aside = home.data + u".before-new-user-20261230-010203"_s;
    EXPECT_TRUE(log.text().contains(u"FreshInstallGuard: new dev install — starting as a new user"_s));
    EXPECT_TRUE(log.text().contains(u"FreshInstallGuard: data folder moved to "_s + aside)) << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(u"FreshInstallGuard: settings copied to "_s + aside + u"/defaults.json"_s));
    EXPECT_EQ(home.defaults.keys(), QStringList { u"dev.installToken"_s });
    EXPECT_EQ(home.defaults.string(u"dev.installToken"_s), u"t1"_s);
    EXPECT_FALSE(QFileInfo::exists(home.data));
    QFile call(aside + u"/calls/one.json"_s);
    ASSERT_TRUE(call.open(QIODevice::ReadOnly));
    EXPECT_EQ(call.readAll(), "{}");
    EXPECT_TRUE(QFileInfo(aside + u"/calls/link"_s).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(home.outside + u"/keep.txt"_s)) << "the link's target stays";
    EXPECT_EQ(UserDefaults::fileBacked(aside + u"/defaults.json"_s).string(u"general.language"_s), u"de"_s);
    EXPECT_TRUE(home.keychain.read(u"brindove.device-id.v1"_s).isNotFound());
    EXPECT_TRUE(home.keychain.read(u"brindove.other"_s).isFound());

    // The same install again: nothing changes.
    home.defaults.setString(u"general.language"_s, u"fr"_s);
    home.launch(u"t1"_s, true);
    EXPECT_EQ(home.defaults.string(u"general.language"_s), u"fr"_s);

    // A new install with the keep switch: logged once, state kept, token stored.
    home.defaults.setBool(u"dev.keepInstallState"_s, true);
    test::CapturedLog::clear();
    home.launch(u"t2"_s, true);
    home.launch(u"t2"_s, true);
    EXPECT_EQ(log.text().count(u"dev.keepInstallState is set — this install keeps the previous state"_s), 1);
    EXPECT_EQ(home.defaults.string(u"general.language"_s), u"fr"_s);
    EXPECT_EQ(home.defaults.string(u"dev.installToken"_s), u"t2"_s);

    // A data folder that is itself a link, at the same second: the link moves, its target stays,
    // and the earlier set-aside folder is not touched.
    ASSERT_TRUE(QFile::link(home.outside, home.data));
    home.defaults.setBool(u"dev.keepInstallState"_s, false);
    home.launch(u"t3"_s, true);
    EXPECT_FALSE(QFileInfo::exists(home.data));
    EXPECT_TRUE(QFileInfo(aside + u"-2"_s).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(home.outside + u"/keep.txt"_s));
    EXPECT_TRUE(QFileInfo::exists(aside + u"/calls/one.json"_s));
    EXPECT_EQ(home.defaults.boolean(u"dev.keepInstallState"_s), std::nullopt);
}

TEST(FreshInstallGuard, oldStateThatCannotBeSetAsideIsKept)
{
    Home home;
    // The settings copy has nowhere to go: the data folder holds a file of its name, never
    // written over. The folder goes back where it was.
    put(home.data + u"/defaults.json"_s, "theirs");
    test::CapturedLog log;
    test::CapturedLog::clear();
    home.launch(u"t1"_s, true);
    EXPECT_TRUE(log.text().contains(u"this install keeps the previous state"_s)) << log.text().toStdString();
    EXPECT_FALSE(log.text().contains(u"data folder moved to"_s));
    EXPECT_TRUE(QFileInfo::exists(home.data + u"/calls/one.json"_s));
    EXPECT_FALSE(QFileInfo::exists(home.data + u".before-new-user-20261230-010203"_s));
    EXPECT_EQ(home.defaults.string(u"general.language"_s), u"de"_s);
    EXPECT_TRUE(home.keychain.read(u"brindove.device-id.v1"_s).isFound());
    EXPECT_EQ(home.defaults.string(u"dev.installToken"_s), std::nullopt);
}

} // namespace VELMORA_UNITY_ID
