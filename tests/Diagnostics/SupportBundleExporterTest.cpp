#include "Diagnostics/SupportBundleExporter.h"

#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

SupportBundle sampleBundle()
{
    SupportBundle bundle;
    bundle.appVersion = u"1.4.0"_s;
    bundle.architecture = u"x86_64"_s;
    bundle.osVersion = u"Debian GNU/Linux 12 (bookworm)"_s;
    bundle.engine = u"local"_s;
    bundle.localModel = u"default"_s;
    bundle.language = u"multi"_s;
    return bundle;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SupportBundleExporter, theFileIsNamedByVersionAndArchitectureAndListsOnlyWhatItHas)
{
    SupportBundle bundle = sampleBundle();
    EXPECT_EQ(SupportBundleExporter::proposedFileName(bundle), u"brindove-support-1.4.0-x86_64.json"_s);

    QJsonObject encoded = QJsonDocument::fromJson(bundle.encoded()).object();
    EXPECT_FALSE(encoded.contains(u"sessionStats"_s)) << "absent, never null";
    EXPECT_EQ(encoded.value(u"connectedApps"_s).toArray().size(), 0);
    EXPECT_TRUE(encoded.value(u"settings"_s).isObject());

    bundle.sessionStats = SupportBundle::SessionStats {
        .transcriptLineCount = 2, .transcriptCharacterCount = 40, .durationSeconds = 61
    };
    encoded = QJsonDocument::fromJson(bundle.encoded()).object();
    EXPECT_EQ(encoded.value(u"sessionStats"_s).toObject().value(u"durationSeconds"_s).toInt(), 61);
}

TEST(SupportBundleExporter, onlyAllowListedSwitchesStoredAsBooleansAreTaken)
{
    test::TempHome home;
    UserDefaults defaults = UserDefaults::inMemory();
    defaults.setBool(u"privacy.outboundRedaction"_s, false);
    defaults.setString(u"calldetect.enabled"_s, u"secret text"_s); // not a Boolean
    defaults.setBool(u"some.other.flag"_s, true); // not on the list
    defaults.setString(u"privacy.redactionTerms"_s, u"Nightjar"_s);
    const QMap<QString, bool> switches = SupportBundleExporter::allowedSwitches(defaults);
    EXPECT_EQ(switches, (QMap<QString, bool> { { u"privacy.outboundRedaction"_s, false } }));

    EXPECT_EQ(SupportBundleExporter::allowListed(u"en"_s, { u"en"_s, u"ru"_s }, u"other"_s), u"en"_s);
    EXPECT_EQ(SupportBundleExporter::allowListed(u"my secret"_s, { u"en"_s }, u"other"_s), u"other"_s);
}

TEST(SupportBundleExporter, aWriteReplacesTheFileWholeAndAFailedOneLeavesItAsItWas)
{
    test::TempHome home;
    const QString path = QDir(home.path()).filePath(u"bundle.json"_s);
    SupportBundle first = sampleBundle();
    SupportBundleExporter::write(first, path);
    EXPECT_EQ(readAll(path), first.encoded());

    SupportBundle second = first;
    second.savedCallCount = 7;
    SupportBundleExporter::write(second, path);
    EXPECT_EQ(readAll(path), second.encoded());

    // A folder stands at the chosen name, or the chosen folder is gone: the system's reason.
    const QString folder = QDir(home.path()).filePath(u"taken"_s);
    ASSERT_TRUE(QDir().mkpath(folder + u"/inside"_s));
    for (const QString &target : { folder, QDir(home.path()).filePath(u"gone/bundle.json"_s) }) {
        SCOPED_TRACE(target.toStdString());
        try {
            SupportBundleExporter::write(first, target);
            ADD_FAILURE() << "the write should fail";
        } catch (const Error &error) {
            EXPECT_FALSE(error.userMessage().isEmpty());
        }
    }
    EXPECT_TRUE(QFileInfo(folder + u"/inside"_s).isDir());
    EXPECT_EQ(readAll(path), second.encoded());
}

} // namespace

} // namespace VELMORA_UNITY_ID
