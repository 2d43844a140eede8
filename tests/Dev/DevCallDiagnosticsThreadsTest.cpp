#include "Dev/DevCallDiagnostics.h"

#include "support/ArtifactRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(CallDiagnosticsThreads, ConcurrentCallersWriteWholeLinesInSequence)
{
    const test::ArtifactRoot artifacts;
    const QString &root = artifacts.root;
    DevCallDiagnostics log({ .isDevBuild = true,
                               .enabledValue = u"1"_s,
                               .nonce = u"00112233445566778899aabbccddeeff"_s,
                               .artifactRoot = root,
                               .currentUserID = ::getuid() },
        {});
    const std::optional<QString> call = log.beginCall(u"S"_s, {});
    ASSERT_TRUE(call);
    const auto writer = [&log](const QString &name) {
        for (int i = 0; i < 100; ++i)
            log.record(name, { { u"i"_s, i }, { u"text"_s, QString(300, u'x') } });
    };
    std::thread first(writer, u"gateway"_s);
    std::thread second(writer, u"store"_s);
    first.join();
    second.join();

    QFile file(root + u"/dev-call-diagnostics/call-"_s + *call + u".jsonl"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 202); // the start, 200 events and the empty rest after the last line feed
    for (int at = 0; at < 201; ++at)
        EXPECT_EQ(QJsonDocument::fromJson(lines[at]).object()[u"sequence"_s].toInt(), at + 1);
    EXPECT_EQ(log.snapshot().eventCount, 201);
}

} // namespace VELMORA_UNITY_ID
