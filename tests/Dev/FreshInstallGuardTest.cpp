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
        Decision expected;
    };
    const Case cases[] = {
        { std::nullopt, u"a"_s, false, {} },
        { u""_s, std::nullopt, false, {} },
        { u"b"_s, u"a"_s, true, { Kind::keep, u"b"_s } },
        { u"b"_s, std::nullopt, false, { Kind::wipe, u"b"_s } },
        { u"b"_s, u"b"_s, false, { Kind::keep, u"b"_s } },
        { u"b"_s, u"a"_s, false, { Kind::wipe, u"b"_s } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(FreshInstallGuard::decide(c.bundle, c.stored, c.keep), c.expected)
            << c.bundle.value_or(u"-"_s).toStdString() << " " << c.stored.value_or(u"-"_s).toStdString();

    QTemporaryDir bin;
    EXPECT_EQ(FreshInstallGuard::installToken(bin.path()), std::nullopt);
    put(bin.path() + u"/brindove-install-token"_s, "  \n");
    EXPECT_EQ(FreshInstallGuard::installToken(bin.path()), std::nullopt);
    put(bin.path() + u"/brindove-install-token"_s, "20261228-abc\n");
    EXPECT_EQ(FreshInstallGuard::installToken(bin.path()), u"20261228-abc"_s);
}

TEST(FreshInstallGuard, ANewInstallStartsAsANewUserWithoutFollowingLinks)
{
    QTemporaryDir dir;
    const QString data = dir.path() + u"/Brindove"_s;
    const QString outside = dir.path() + u"/outside"_s;
    ASSERT_TRUE(QDir().mkpath(data + u"/calls"_s));
    ASSERT_TRUE(QDir().mkpath(outside));
    put(data + u"/calls/one.json"_s, "{}");
    put(outside + u"/keep.txt"_s, "mine");
    ASSERT_TRUE(QFile::link(outside, data + u"/calls/link"_s));
    UserDefaults defaults = UserDefaults::fileBacked(dir.path() + u"/settings.json"_s);
    defaults.setString(u"general.language"_s, u"de"_s);
    InMemoryKeychainStore keychain;
    ASSERT_TRUE(keychain.set("device", u"brindove.device-id.v1"_s));
    ASSERT_TRUE(keychain.set("other", u"brindove.other"_s));

    test::CapturedLog log;
    FreshInstallGuard::run({ .bundleToken = u"t1"_s, .defaults = defaults, .keychain = &keychain, .dataFolder = data });
    EXPECT_TRUE(log.text().contains(u"FreshInstallGuard: new dev install — starting as a new user"_s));
    EXPECT_EQ(defaults.keys(), QStringList { u"dev.installToken"_s });
    EXPECT_EQ(defaults.string(u"dev.installToken"_s), u"t1"_s);
    EXPECT_FALSE(QFileInfo::exists(data));
    EXPECT_TRUE(QFileInfo::exists(outside + u"/keep.txt"_s)) << "the link's target stays";
    EXPECT_TRUE(keychain.read(u"brindove.device-id.v1"_s).isNotFound());
    EXPECT_TRUE(keychain.read(u"brindove.other"_s).isFound());

    // The same install again: nothing changes.
    defaults.setString(u"general.language"_s, u"fr"_s);
    FreshInstallGuard::run({ .bundleToken = u"t1"_s, .defaults = defaults, .keychain = &keychain, .dataFolder = data });
    EXPECT_EQ(defaults.string(u"general.language"_s), u"fr"_s);

    // A new install with the keep switch: logged once, state kept, token stored.
    defaults.setBool(u"dev.keepInstallState"_s, true);
    test::CapturedLog::clear();
    FreshInstallGuard::run({ .bundleToken = u"t2"_s, .defaults = defaults, .keychain = &keychain, .dataFolder = data });
    FreshInstallGuard::run({ .bundleToken = u"t2"_s, .defaults = defaults, .keychain = &keychain, .dataFolder = data });
    EXPECT_EQ(log.text().count(u"dev.keepInstallState is set — this install keeps the previous state"_s), 1);
    EXPECT_EQ(defaults.string(u"general.language"_s), u"fr"_s);
    EXPECT_EQ(defaults.string(u"dev.installToken"_s), u"t2"_s);

    // A data folder that is itself a link: the link goes, its target stays.
    ASSERT_TRUE(QFile::link(outside, data));
    defaults.setBool(u"dev.keepInstallState"_s, false);
    FreshInstallGuard::run({ .bundleToken = u"t3"_s, .defaults = defaults, .keychain = &keychain, .dataFolder = data });
    EXPECT_FALSE(QFileInfo(data).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + u"/keep.txt"_s));
    EXPECT_EQ(defaults.boolean(u"dev.keepInstallState"_s), std::nullopt);
}

} // namespace VELMORA_UNITY_ID
