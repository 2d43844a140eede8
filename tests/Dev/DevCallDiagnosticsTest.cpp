#include "Dev/DevCallDiagnostics.h"
#include "Dev/SortedJson.h"

#include "support/ArtifactRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

class CallDiagnosticsLog : public ::testing::Test
{
protected:
    test::ArtifactRoot artifacts;
    QString root = artifacts.root;
    QString logs = root + u"/dev-call-diagnostics"_s;

    DevCallDiagnostics::Configuration configuration(const QString &enabled = u"1"_s) const
    {
        return { .isDevBuild = true,
            .enabledValue = enabled,
            .nonce = u"00112233445566778899aabbccddeeff"_s,
            .artifactRoot = root,
            .currentUserID = ::getuid() };
    }

    QString fileOf(const QString &callID) const { return logs + u"/call-"_s + callID + u".jsonl"_s; }

    static QList<QByteArray> linesOf(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines = file.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    static QJsonObject parsed(const QByteArray &line) { return QJsonDocument::fromJson(line).object(); }
};

} // namespace

TEST_F(CallDiagnosticsLog, WritesOnlyWhenEveryConditionHolds)
{
    DevCallDiagnostics::Configuration release = configuration();
    release.isDevBuild = false;
    DevCallDiagnostics releaseLog(release, {});
    EXPECT_EQ(releaseLog.beginCall(u"S"_s, {}), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(logs)) << "a release build creates no directory";

    const std::pair<QString, bool> values[] = { { u" TRUE \n"_s, true }, { u"on"_s, true }, { u"Yes"_s, true },
        { u"enabled"_s, false }, { u"2"_s, false } };
    for (const auto &[value, enabled] : values)
        EXPECT_EQ(DevCallDiagnostics(configuration(value), {}).snapshot().enabled, enabled) << value.toStdString();

    DevCallDiagnostics::Configuration badNonce = configuration();
    badNonce.nonce = u"xyz"_s;
    EXPECT_FALSE(DevCallDiagnostics(badNonce, {}).snapshot().enabled);
    DevCallDiagnostics::Configuration noRoot = configuration();
    noRoot.artifactRoot = u""_s;
    EXPECT_FALSE(DevCallDiagnostics(noRoot, {}).snapshot().enabled);

    // The enabled ones made the directory 0700; opened up, it is refused.
    ASSERT_TRUE(QFileInfo(logs).isDir());
    ::chmod(QFile::encodeName(logs).constData(), 0755);
    EXPECT_FALSE(DevCallDiagnostics(configuration(), {}).snapshot().enabled) << "a shared log directory";
    ::chmod(QFile::encodeName(logs).constData(), 0700);
    EXPECT_TRUE(DevCallDiagnostics(configuration(), {}).snapshot().enabled);
}

TEST_F(CallDiagnosticsLog, CallFilesHoldWholeSortedLinesInSequence)
{
    DevCallDiagnostics log(configuration(), {});
    EXPECT_TRUE(QFileInfo(logs).isDir());
    EXPECT_EQ(QFileInfo(logs).permissions() & 0x0077, 0) << "0700";
    log.record(u"before"_s, {});
    EXPECT_EQ(log.snapshot().eventCount, 0);
    EXPECT_EQ(log.snapshot().callID, std::nullopt);

    const QString session(200, u's');
    const std::optional<QString> first = log.beginCall(session, { { u"engine"_s, u"local"_s } });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 36);
    EXPECT_EQ(*first, first->toLower());
    log.record(u"a/b"_s, { { u"apiKey"_s, u"sk-proj-abcdefgh"_s }, { u"note"_s, u"Bearer abcdefgh12"_s } });
    const std::optional<QString> second = log.beginCall(u"S2"_s, {});
    ASSERT_TRUE(second);

    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(fileOf(*first)).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const QList<QByteArray> old = linesOf(fileOf(*first));
    ASSERT_EQ(old.size(), 3);
    EXPECT_TRUE(old[0].startsWith(
        QByteArray("{\"callID\":\"" + first->toUtf8() + "\",\"event\":\"call_started\",\"fields\":{")));
    EXPECT_TRUE(old[1].contains(
        R"("event":"a\/b","fields":{"apiKey":"[REDACTED]","note":"Bearer [REDACTED]"},"schemaVersion":1,"sequence":2,"sessionID":")"))
        << old[1].toStdString();
    const QJsonObject replaced = parsed(old[2]);
    EXPECT_EQ(replaced[u"event"_s].toString(), u"call_replaced"_s);
    EXPECT_EQ(replaced[u"sequence"_s].toInt(), 3);
    EXPECT_EQ(replaced[u"fields"_s].toObject()[u"reason"_s].toString(), u"new_call"_s);
    EXPECT_EQ(replaced[u"sessionID"_s].toString(), QString(128, u's'));
    EXPECT_GT(replaced[u"timestamp"_s].toDouble(), 1.7e9);
    EXPECT_EQ(parsed(old[0]).keys(),
        (QStringList {
            u"callID"_s, u"event"_s, u"fields"_s, u"schemaVersion"_s, u"sequence"_s, u"sessionID"_s, u"timestamp"_s }));

    const QList<QByteArray> fresh = linesOf(fileOf(*second));
    ASSERT_EQ(fresh.size(), 1);
    EXPECT_EQ(parsed(fresh[0])[u"sequence"_s].toInt(), 1);

    log.endCall({ { u"reason"_s, u"stopped"_s } });
    log.record(u"after"_s, {});
    const DevCallDiagnostics::Snapshot ended = log.snapshot();
    EXPECT_EQ(ended.callID, second);
    EXPECT_EQ(ended.relativePath, u"dev-call-diagnostics/call-"_s + *second + u".jsonl"_s);
    EXPECT_EQ(ended.eventCount, 2);
    EXPECT_EQ(ended.droppedEventCount, 0);
    EXPECT_EQ(ended.bytesWritten, QFileInfo(fileOf(*second)).size());
    EXPECT_EQ(parsed(linesOf(fileOf(*second)).last())[u"event"_s].toString(), u"call_ended"_s);
}

TEST_F(CallDiagnosticsLog, EveryLineIsTheSortedWritersFormOfItself)
{
    DevCallDiagnostics log(configuration(), {});
    const std::optional<QString> call = log.beginCall(u"sé\"ssion/\U0001F600"_s, { { u"\uFF5E"_s, 1.5 } });
    ASSERT_TRUE(call);
    log.record(u"a\"b\\c/d\te\u00e9\U0001F600"_s,
        { { u"nested"_s,
              QVariantMap {
                  { u"\U0001F600"_s, QVariantList { 1, 2.25, true, QVariant() } }, { u"\uFF5E"_s, u"x"_s } } },
            { u"count"_s, qint64(42) }, { u"url"_s, QUrl(u"https://example.com/a/b"_s) } });
    log.record(u"plain"_s, {});
    const QList<QByteArray> lines = linesOf(fileOf(*call));
    ASSERT_EQ(lines.size(), 3);
    for (const QByteArray &line : lines) {
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_EQ(SortedJson::encode(document.object().toVariantMap()), line);
    }
}

TEST_F(CallDiagnosticsLog, OversizedEventsBecomeTruncationRecordsOrAreDropped)
{
    DevCallDiagnostics log(configuration(), {});
    const std::optional<QString> call = log.beginCall(u"S"_s, {});
    ASSERT_TRUE(call);
    QVariantMap big;
    for (int i = 0; i < 5; ++i)
        big.insert(u"f%1"_s.arg(4 - i), QString(60000, u'x'));
    log.record(u"big"_s, big);
    const QJsonObject truncated = parsed(linesOf(fileOf(*call)).last());
    const QJsonObject fields = truncated[u"fields"_s].toObject();
    EXPECT_TRUE(fields[u"payloadTruncated"_s].toBool());
    EXPECT_GT(fields[u"originalBytes"_s].toInt(), 300000);
    EXPECT_EQ(fields[u"fieldNames"_s].toVariant().toStringList(),
        (QStringList { u"f0"_s, u"f1"_s, u"f2"_s, u"f3"_s, u"f4"_s }));

    // 80 names of 4 KiB each: even the record of their names does not fit.
    QVariantMap wide;
    for (int i = 0; i < 80; ++i)
        wide.insert(QString(4096, QChar(u'a' + i % 26)) + QString::number(i), 1);
    log.record(u"wide"_s, wide);
    EXPECT_EQ(log.snapshot().droppedEventCount, 1);
    EXPECT_EQ(log.snapshot().eventCount, 2);
}

TEST_F(CallDiagnosticsLog, AFullFileDropsWhatDoesNotFitAndKeepsWritingWhatDoes)
{
    DevCallDiagnostics::Limits limits;
    limits.maximumFileBytes = 1000;
    DevCallDiagnostics log(configuration(), limits);
    ASSERT_TRUE(log.beginCall(u"S"_s, {}));
    log.record(u"filler"_s, { { u"t"_s, QString(500, u'x') } });
    log.record(u"too-big"_s, { { u"t"_s, QString(500, u'x') } });
    log.record(u"small"_s, {});
    const DevCallDiagnostics::Snapshot snapshot = log.snapshot();
    EXPECT_EQ(snapshot.eventCount, 3);
    EXPECT_EQ(snapshot.droppedEventCount, 1);
    EXPECT_LE(snapshot.bytesWritten, 1000);
}

TEST_F(CallDiagnosticsLog, RotationKeepsTheNewestCallFiles)
{
    for (const int present : { 8, 10 }) {
        QDir(logs).removeRecursively();
        ASSERT_TRUE(QDir().mkdir(logs));
        ::chmod(QFile::encodeName(logs).constData(), 0700);
        for (int i = 0; i < present; ++i) {
            const QString path = logs + u"/call-old%1.jsonl"_s.arg(i);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            const timeval times[2] = { { 1000000 + i, 0 }, { 1000000 + i, 0 } };
            ::utimes(QFile::encodeName(path).constData(), times);
        }
        for (const QString &name : { u"notes.txt"_s, u".call-hidden.jsonl"_s }) {
            QFile file(logs + u'/' + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(QDir(logs).mkdir(u"call-dir.jsonl"_s));

        DevCallDiagnostics log(configuration(), {});
        ASSERT_TRUE(log.beginCall(u"S"_s, {}));
        const int removed = present - 7;
        for (int i = 0; i < present; ++i)
            EXPECT_EQ(QFileInfo::exists(logs + u"/call-old%1.jsonl"_s.arg(i)), i >= removed) << present << " " << i;
        EXPECT_TRUE(QFileInfo::exists(logs + u"/notes.txt"_s));
        EXPECT_TRUE(QFileInfo::exists(logs + u"/.call-hidden.jsonl"_s));
        EXPECT_TRUE(QFileInfo(logs + u"/call-dir.jsonl"_s).isDir());
    }
}

TEST_F(CallDiagnosticsLog, TamperingMidCallIsRefused)
{
    DevCallDiagnostics log(configuration(), {});
    const std::optional<QString> call = log.beginCall(u"S"_s, {});
    ASSERT_TRUE(call);
    ::chmod(QFile::encodeName(fileOf(*call)).constData(), 0644);
    log.record(u"opened-up"_s, {});
    ::chmod(QFile::encodeName(fileOf(*call)).constData(), 0600);
    const QString moved = fileOf(*call) + u".moved"_s;
    ASSERT_TRUE(QFile::rename(fileOf(*call), moved));
    ASSERT_TRUE(QFile::link(moved, fileOf(*call)));
    log.record(u"linked"_s, {});
    EXPECT_EQ(log.snapshot().droppedEventCount, 2);
    EXPECT_EQ(linesOf(moved).size(), 1);

    ::chmod(QFile::encodeName(logs).constData(), 0755);
    EXPECT_EQ(log.beginCall(u"S2"_s, {}), std::nullopt);
    EXPECT_EQ(log.snapshot().callID, call) << "the previous call's state stays";
}

} // namespace VELMORA_UNITY_ID
