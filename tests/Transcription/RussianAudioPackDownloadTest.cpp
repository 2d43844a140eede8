// The pack's download against a loopback TLS peer that only this client trusts: the body lands in
// the staging file as it arrives, and anything short of a whole 200 answer over https fails.
#include "Transcription/RussianAudioModelPack.h"

#include "Platform/Async.h"

#include "support/LoopbackTlsServer.h"
#include "support/RunAsync.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

class RussianAudioPackDownload : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tls.start()) << qPrintable(tls.error);
        tls.server->setHandler([this](const RecordedRequest &) { return answer; });
    }
    // The download's error kind, or nothing when it succeeded.
    std::optional<RussianAudioPackError::Kind> fetch(const QUrl &url, const QString &target)
    {
        try {
            runAsync(RussianAudioModelStore::httpsDownload(session, tls.trusting())(
                TaskContext(), url.toString(), target, [this](qint64 n) { progress.append(n); }));
        } catch (const RussianAudioPackError &error) {
            return error.kind();
        }
        return std::nullopt;
    }

    OwnTlsPeer tls;
    QNetworkAccessManager session;
    TlsResponse answer;
    QList<qint64> progress;
    QTemporaryDir staging;
};

TEST_F(RussianAudioPackDownload, aWholeAnswerIsStreamedIntoTheStagingFile)
{
    answer.body = QByteArray(3 * 1'048'576 + 3, 'x');
    answer.contentType = "application/octet-stream";
    const QString target = staging.filePath(u"A1"_s);
    EXPECT_EQ(fetch(tls.server->url("/acme/repo/resolve/rev/model.gguf"), target), std::nullopt);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), answer.body);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), answer.body.size());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(tls.server->requests().first().target, "/acme/repo/resolve/rev/model.gguf");
}

TEST_F(RussianAudioPackDownload, anythingButAWholeHttpsAnswerFails)
{
    answer.status = 404;
    answer.body = "not here";
    EXPECT_EQ(
        fetch(tls.server->url("/missing"), staging.filePath(u"B1"_s)), RussianAudioPackError::Kind::downloadFailed);
    EXPECT_TRUE(progress.isEmpty()) << "an error page is never taken for the file";

    const int before = tls.server->requestCount();
    QUrl plain = tls.server->url("/plain");
    plain.setScheme(u"http"_s);
    EXPECT_EQ(fetch(plain, staging.filePath(u"B3"_s)), RussianAudioPackError::Kind::downloadFailed);
    EXPECT_EQ(tls.server->requestCount(), before) << "nothing is asked for over plain http";

    // The staging name must be new: a link planted there is never written through.
    ASSERT_EQ(::symlink("/tmp/elsewhere", QFile::encodeName(staging.filePath(u"B4"_s)).constData()), 0);
    EXPECT_THROW(fetch(tls.server->url("/file"), staging.filePath(u"B4"_s)), Error);
}

} // namespace VELMORA_UNITY_ID
