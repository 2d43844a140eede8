#include "Diagnostics/SupportBundleExporter.h"

#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"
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
    bundle.macOSVersion = u"Debian GNU/Linux 12 (bookworm)"_s;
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

TEST(SupportBundleExporter, theFileIsNamedByVersionAndArchitectureAndListsEveryKeyButAbsentCounts)
{
    SupportBundle bundle = sampleBundle();
    EXPECT_EQ(SupportBundleExporter::proposedFileName(bundle), u"brindove-support-1.4.0-x86_64.json"_s);

    QJsonObject encoded = QJsonDocument::fromJson(bundle.encoded()).object();
    EXPECT_EQ(encoded.keys(),
        (QStringList { u"appVersion"_s, u"architecture"_s, u"build"_s, u"bundleFormat"_s, u"commit"_s,
            u"connectedApps"_s, u"engine"_s, u"isTranslated"_s, u"language"_s, u"localModel"_s, u"macOSVersion"_s,
            u"permissions"_s, u"recentErrors"_s }))
        << "no sessionStats without a transcript, never null";
    EXPECT_EQ(encoded.value(u"bundleFormat"_s).toInt(), 1);
    EXPECT_EQ(encoded.value(u"connectedApps"_s), QJsonArray());
    EXPECT_EQ(encoded.value(u"recentErrors"_s), QJsonArray());

    bundle.sessionStats = SupportBundle::SessionStats {
        .transcriptLineCount = 2, .transcriptCharacterCount = 40, .engineTransitionCount = 3, .durationSeconds = 61
    };
    encoded = QJsonDocument::fromJson(bundle.encoded()).object();
    EXPECT_EQ(encoded.value(u"sessionStats"_s).toObject(),
        (QJsonObject { { u"durationSeconds"_s, 61 }, { u"engineTransitionCount"_s, 3 },
            { u"transcriptCharacterCount"_s, 40 }, { u"transcriptLineCount"_s, 2 } }));
}

TEST(SupportBundleExporter, credentialsAndAddressesAreRedactedAndLookalikesKept)
{
    const struct
    {
        QString text;
        QString expected;
    } cases[] = {
        { u"token eyJhbGciOi.eyJzdWIi.SflKxwRJ failed"_s, u"token [redacted] failed"_s },
        { u"version 1.42.0 on api.example.com"_s, u"version 1.42.0 on api.example.com"_s },
        { u"open recording.backup.json"_s, u"open [redacted]"_s },
        { u"sent Bearer abc.def/ghi now"_s, u"sent [redacted] now"_s },
        { u"sent bearer abc now"_s, u"sent bearer abc now"_s },
        { u"mail jane.doe+calls@example.org soon"_s, u"mail [redacted] soon"_s },
        { u"key sk-abcdefghijk end"_s, u"key sk-abcdefghijk end"_s },
        { u"key sk-abcdefghijkl end"_s, u"key [redacted] end"_s },
        { u"key xsk-abcdefghijkl end"_s, u"key xsk-abcdefghijkl end"_s },
        { u"pat-ABCDEFGHIJKLMN tok-0123456789ab_ key-zzzzzzzzzzzz"_s, u"[redacted] [redacted] [redacted]"_s },
        { u"Bearer\u00a0abc"_s, u"[redacted]"_s }, // any white space, as the system's regular expressions read it
    };
    for (const auto &entry : cases)
        EXPECT_EQ(SupportBundle::redact(entry.text), entry.expected) << entry.text.toStdString();
}

TEST(SupportBundleExporter, buildKeepsTheLastTwentyErrorsRedactedThenCut)
{
    SupportBundle::Inputs inputs;
    inputs.appVersion = u"1.4.0"_s;
    inputs.build = u"unknown"_s;
    inputs.commit = u"unbaked"_s;
    inputs.permissions = { { u"microphone"_s, u"granted"_s }, { u"screenRecording"_s, u"denied"_s } };
    inputs.connectedApps = { u"Zed"_s, u"Alpha"_s };
    for (int i = 0; i < 25; ++i)
        inputs.recentErrors.append(u"error %1"_s.arg(i));
    SupportBundle bundle = SupportBundle::buildFrom(inputs);
    EXPECT_EQ(bundle.bundleFormat, 1);
    ASSERT_EQ(bundle.recentErrors.size(), 20);
    EXPECT_EQ(bundle.recentErrors.first(), u"error 5"_s);
    EXPECT_EQ(bundle.recentErrors.last(), u"error 24"_s);
    EXPECT_EQ(bundle.connectedApps, inputs.connectedApps) << "in the order given";
    EXPECT_EQ(bundle.permissions, inputs.permissions);
    EXPECT_EQ(bundle.commit, u"unbaked"_s);

    // The address sits past the cut: redacted first, so the kept part is the shortened text.
    const QString address = u"someone@example.com"_s;
    inputs.recentErrors = { address + u" "_s + QString(480, u'\u00e9') };
    bundle = SupportBundle::buildFrom(inputs);
    ASSERT_EQ(bundle.recentErrors.size(), 1);
    EXPECT_EQ(bundle.recentErrors.first(), u"[redacted] "_s + QString(300 - 11, u'\u00e9'));
    // An emoji of two UTF-16 units is one character.
    inputs.recentErrors = { QString(400, u'x').replace(0, 1, u"\U0001F600"_s) };
    EXPECT_EQ(text::characterCount(SupportBundle::buildFrom(inputs).recentErrors.first()), 300);
}

TEST(SupportBundleExporter, aWriteReplacesTheFileWholeAndAFailedOneLeavesItAsItWas)
{
    test::TempHome home;
    const QString path = QDir(home.path()).filePath(u"bundle.json"_s);
    SupportBundle first = sampleBundle();
    SupportBundleExporter::write(first, path);
    EXPECT_EQ(readAll(path), first.encoded());

    SupportBundle second = first;
    second.connectedApps = { u"Notes"_s };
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
