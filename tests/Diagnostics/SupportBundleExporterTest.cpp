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
#include <QRandomGenerator>
#include <QRegularExpression>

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
        { u"sent bearer abc now"_s, u"sent [redacted] now"_s },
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

TEST(SupportBundleExporter, providerTokensKeysAndBasicCredentialsAreRedacted)
{
    const QString hex32 = u"0123456789abcdef0123456789ABCDEF"_s;
    const QString hex40 = hex32 + u"01234567"_s;
    const struct
    {
        QString text;
        QString expected;
    } cases[] = {
        { u"access ya29.a0AfH6SMBxq-Zk_Lp9 expired"_s, u"access [redacted] expired"_s },
        { u"refresh 1//0gLmN3xQwErTy-uIoP_as refused"_s, u"refresh [redacted] refused"_s },
        { u"key=AIzaSyA1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q"_s, u"key=[redacted]"_s },
        { u"x "_s + hex32 + u" y"_s, u"x [redacted] y"_s },
        { u"commit "_s + hex40 + u"."_s, u"commit [redacted]."_s },
        { u"digest "_s + hex32 + u"0 kept"_s, u"digest "_s + hex32 + u"0 kept"_s }, // 33 digits: no key shape
        { u"Authorization: Basic dXNlcjpwYXNzd29yZA== sent"_s, u"Authorization: [redacted] sent"_s },
        { u"authorization:basic\tdXNlcjpw"_s, u"authorization:[redacted]"_s },
        { u"a basic question"_s, u"a basic question"_s },
        { u"BEARER abc.def"_s, u"[redacted]"_s },
        { u"gh ghp_ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ok"_s, u"gh [redacted] ok"_s },
        { u"bot xoxb-1234567890-0987654321-AbCdEfGh ok"_s, u"bot [redacted] ok"_s },
        { u"not a key: xya29.a0AfH6SMBxq-Zk_Lp9"_s, u"not a key: xya29.a0AfH6SMBxq-Zk_Lp9"_s },
        { u"short ghp_abc"_s, u"short ghp_abc"_s },
    };
    for (const auto &entry : cases)
        EXPECT_EQ(SupportBundle::redact(entry.text), entry.expected) << entry.text.toStdString();
}

// The shapes as regular expressions, applied one after the other: what the redaction must give.
QString redactedByExpressions(const QString &text)
{
    static const QList<std::pair<QRegularExpression, QString>> patterns = [] {
        QList<std::pair<QRegularExpression, QString>> list;
        const std::pair<QString, QString> sources[] = {
            { uR"((?<![\p{L}\p{N}_])(?:ya29\.[A-Za-z0-9_.-]{10,}|1//[A-Za-z0-9_-]{10,}|AIza[A-Za-z0-9_-]{30,}|gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|xox[abeprs]-[A-Za-z0-9-]{10,}))"_s,
                u"[redacted]"_s },
            { uR"((?<![\p{L}\p{N}_])(?:[0-9A-Fa-f]{40}|[0-9A-Fa-f]{32})(?![\p{L}\p{N}_]))"_s, u"[redacted]"_s },
            { uR"(((?i)authorization\s*:\s*)(?i:basic)\s+\S+)"_s, u"\\1[redacted]"_s },
            { uR"([A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,})"_s, u"[redacted]"_s },
            { uR"(\b(?:sk|key|tok|pat)-[A-Za-z0-9_-]{12,}\b)"_s, u"[redacted]"_s },
            { uR"(\b(?i:bearer)\s+\S+)"_s, u"[redacted]"_s },
            { uR"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"_s, u"[redacted]"_s },
        };
        for (const auto &[pattern, replacement] : sources)
            list.append({ QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption), replacement });
        return list;
    }();
    QString redacted = text;
    for (const auto &[pattern, replacement] : patterns)
        redacted.replace(pattern, replacement);
    return redacted;
}

TEST(SupportBundleExporter, redactionFindsWhatTheExpressionsFindInRandomText)
{
    // Pieces of every shape and of the characters around their edges, joined at random.
    const QStringList pieces
        = { u"a"_s, u"Z"_s, u"7"_s, u"f"_s, u"_"_s, u"-"_s, u"."_s, u"@"_s, u" "_s, u"\t"_s, u"\u00a0"_s, u"\u00e9"_s,
              u"e\u0301"_s, u"\U0001D400"_s, u"\U0001F600"_s, u":"_s, u"/"_s, u"+"_s, u"%"_s, u"sk-"_s, u"key-"_s,
              u"tok"_s, u"pat-"_s, u"Bearer"_s, u"bEaRer"_s, u"ya29."_s, u"1//"_s, u"AIza"_s, u"ghp_"_s, u"xoxb-"_s,
              u"Authorization"_s, u"basic"_s, u"abcdefgh"_s, u"0123456789abcdef"_s, u"com"_s, u"x.y"_s, u"mail"_s };
    QRandomGenerator random(20261230);
    for (int round = 0; round < 4000; ++round) {
        QString text;
        const int count = int(random.bounded(1, 24));
        for (int i = 0; i < count; ++i)
            text += pieces.at(qsizetype(random.bounded(int(pieces.size()))));
        ASSERT_EQ(SupportBundle::redact(text), redactedByExpressions(text)) << text.toStdString();
    }
}

TEST(SupportBundleExporter, longRunsOfTokenCharactersAreRedactedWhole)
{
    // Runs that made the expressions backtrack over every start: one token, one address.
    const QString run(40'000, u'a');
    EXPECT_EQ(SupportBundle::redact(run + u".bbbb.cccc"_s), u"[redacted]"_s);
    EXPECT_EQ(SupportBundle::redact(run + u"@"_s + run + u".io"_s), u"[redacted]"_s);
    EXPECT_EQ(SupportBundle::redact(u"sk-"_s + run + u"\u00e9"_s), u"sk-"_s + run + u"\u00e9"_s);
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
