#include "Platform/ModelHubClient.h"

#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <optional>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QString commit = u"a1b2c3d4e5f60718293a4b5c6d7e8f9012345678"_s;
constexpr QByteArrayView filePath = "/acme/whisper/resolve/a1b2c3d4e5f60718293a4b5c6d7e8f9012345678/ggml-base.bin";
constexpr QByteArrayView treePath = "/api/models/acme/whisper/tree/a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";

enum class Ask { file, listing };

// What asking the hub for the file or the listing ended with; none when it succeeded.
std::optional<ModelHubError> failureOf(ModelHubClient &client, Ask ask)
{
    QTemporaryDir folder;
    try {
        if (ask == Ask::file)
            runAsync(client.downloadFile(
                TaskContext(), u"acme/whisper"_s, commit, u"ggml-base.bin"_s, folder.filePath(u"part"_s), 1000, {}));
        else
            runAsync(client.listFiles(TaskContext(), u"acme/whisper"_s, commit));
    } catch (const ModelHubError &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

// A refusal names the hub this computer reaches and what it does not offer; the token is named
// only when one went with the refused request, so never after a redirect to another host.
TEST(ModelHubClient, aRefusalSaysTheHubDoesNotOfferTheFileAndNamesTheTokenOnlyWhenOneWasSent)
{
    struct Case
    {
        const char *name;
        Ask ask;
        int status;
        QString token;
        bool redirectedElsewhere;
        QString message;
    };
    const QString notOffered = u"The model hub this computer reaches doesn't offer ggml-base.bin (HTTP %1)."_s;
    const QList<Case> cases {
        { "403 without a token", Ask::file, 403, {}, false, notOffered.arg(403) },
        { "404 without a token", Ask::file, 404, {}, false, notOffered.arg(404) },
        { "401 without a token", Ask::file, 401, {}, false, notOffered.arg(401) },
        { "listing refused without a token", Ask::listing, 403, {}, false,
            u"The model hub this computer reaches doesn't offer file listing of acme/whisper at "_s + commit
                + u" (HTTP 403)."_s },
        { "403 with a token", Ask::file, 403, u"hf_secret"_s, false,
            u"The model hub refused access to ggml-base.bin (HTTP 403): the access token sent is wrong or has no "_s
            u"access to it."_s },
        { "404 with a token", Ask::file, 404, u"hf_secret"_s, false, notOffered.arg(404) },
        { "403 from another host the token never went to", Ask::file, 403, u"hf_secret"_s, true, notOffered.arg(403) },
        { "a server error", Ask::file, 500, {}, false, u"The model hub answered 500 for ggml-base.bin."_s },
    };
    for (const Case &c : cases) {
        LoopbackHttpServer hub;
        QNetworkAccessManager network;
        ModelHubClient client(network, hub.url().adjusted(QUrl::StripTrailingSlash));
        client.setAccessToken(c.token);
        const QByteArrayView path = c.ask == Ask::file ? filePath : treePath;
        if (c.redirectedElsewhere) {
            // The same server under another host name: another origin for the client.
            QUrl elsewhere = hub.url("/storage/blob");
            elsewhere.setHost(u"localhost"_s);
            hub.on("GET", path, Response(302).header("Location", elsewhere.toEncoded()));
            hub.on("GET", "/storage/blob", Response(c.status, "Access denied"));
        } else {
            hub.on("GET", path, Response(c.status, "Access denied"));
        }
        const std::optional<ModelHubError> error = failureOf(client, c.ask);
        ASSERT_TRUE(error) << c.name << ": no error";
        EXPECT_EQ(error->message(), c.message) << c.name;
        EXPECT_EQ(error->status(), c.status) << c.name;
        EXPECT_EQ(error->isRefusal(), c.status != 500) << c.name;
        ASSERT_FALSE(hub.requests().isEmpty()) << c.name;
        EXPECT_EQ(
            hub.requests().constLast().header("Authorization").isEmpty(), c.token.isEmpty() || c.redirectedElsewhere)
            << c.name;
    }
}

// Only a request that never reached the hub reads as out of reach: an answer of any kind, a
// connection closed unanswered or a body cut short is the hub's, and asking again may help.
TEST(ModelHubClient, onlyARequestThatNeverReachedTheHubIsOutOfReach)
{
    struct Case
    {
        const char *name;
        Ask ask;
        std::optional<Response> answer; // none: the hub is down
        bool unreachable;
    };
    const QList<Case> cases {
        { "file, hub down", Ask::file, std::nullopt, true },
        { "listing, hub down", Ask::listing, std::nullopt, true },
        { "file, server error", Ask::file, Response(500, "busy"), false },
        { "file, closed unanswered", Ask::file, Response::closeWithoutResponse(), false },
        { "file, cut short", Ask::file, Response(200, QByteArray(400, 'x')).dropAfterBytes(100), false },
        { "listing, closed unanswered", Ask::listing, Response::closeWithoutResponse(), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer hub;
        QNetworkAccessManager network;
        ModelHubClient client(network, hub.url().adjusted(QUrl::StripTrailingSlash));
        if (c.answer)
            hub.on("GET", c.ask == Ask::file ? filePath : treePath, *c.answer);
        else
            hub.stopListening();
        const std::optional<ModelHubError> error = failureOf(client, c.ask);
        ASSERT_TRUE(error) << "no error";
        EXPECT_EQ(error->isUnreachable(), c.unreachable) << error->message().toStdString();
        EXPECT_FALSE(error->isRefusal());
    }
}

} // namespace VELMORA_UNITY_ID
