/*
 * Checks a transcription service that sends chunks to a backend and moves to an on-device engine
 * for good once the backend fails. A loopback HTTP server plays the backend and a recording engine
 * plays the local side, so each test can count what reached either one. The fixture joins them:
 * its factory stores the engine in local and its callback collects notices. The last test checks
 * the rule for switching directly, without a server.
 */
#include "Transcription/ServerFallbackTranscription.h"
#include "Models/Coding/JsonCoding.h"
#include "Net/DomainError.h"
#include "Platform/Async/Task.h"
#include "Transcription/ServerWhisperTranscription.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The on-device engine as the fallback sees it: answers every chunk and records what it got.
class RecordingEngine final : public TranscriptionService
{
public:
    using TranscriptionService::transcribe;
    QCoro::Task<QString> transcribe(TaskContext, QByteArray wav) override
    {
        co_return co_await transcribe(TaskContext(), wav, std::nullopt);
    }
    QCoro::Task<QString> transcribe(TaskContext, QByteArray wav, std::optional<QString> streamID) override
    {
        chunks << wav;
        streamIDs << streamID.value_or(u"<none>"_s);
        // Numbered by chunks received, so "local 2" proves that the engine had already taken one
        // chunk.
        co_return u"local "_s + QString::number(chunks.size());
    }
    QCoro::Task<void> prewarm(TaskContext) override
    {
        ++prewarms;
        co_return;
    }
    QCoro::Task<void> shutdown(TaskContext) override
    {
        ++shutdowns;
        co_return;
    }
    QCoro::Task<void> cancelPendingTranscriptions(TaskContext, int beforeGeneration) override
    {
        cancelledBefore = beforeGeneration;
        co_return;
    }
    QCoro::Task<QHash<QString, QString>> takeSettledAutoLanguages(TaskContext) override
    {
        // A fixed answer that a test can recognize as coming from this engine.
        co_return QHash<QString, QString> { { u"mic"_s, u"de"_s } };
    }

    QList<QByteArray> chunks;
    QStringList streamIDs;
    int prewarms = 0;
    int shutdowns = 0;
    // -1 means that no cancellation arrived.
    int cancelledBefore = -1;
};

// Both callbacks finish at once, one with the text "t" and the other with true, so authorization
// never delays or stops a request.
ManagedAudioAuthorization authorization()
{
    return { [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return u"t"_s; },
        [](TaskContext) -> QCoro::Task<bool> { co_return true; } };
}

// Compared character for character, so a change to the service's wording has to be repeated here.
const QString unreachable
    = u"Brindove Whisper is unreachable — switched to on-device transcription for this session."_s;
const QString signedOut = u"Signed out — switched to on-device transcription for this session."_s;

class ServerFallbackTest : public testing::Test
{
protected:
    // A null base means the loopback server; any other text, even an empty one, is used as the
    // backend address.
    std::unique_ptr<ServerFallbackTranscription> service(const QString &base = {})
    {
        Config::Environment environment = Config::Environment::current();
        environment.build.backendURL = base.isNull() ? server.url().toString() : base;
        auto primary
            = std::make_shared<ServerWhisperTranscription>(network, u"en"_s, QString(), authorization(), environment);
        // Tests read local even where nothing fell back, so they rely on the factory having run by
        // then; otherwise the pointer would still be null. Each new service brings a fresh engine,
        // which restarts the numbering at "local 1". The lambda holds this, so a service must not
        // outlive the fixture.
        auto made = std::make_unique<ServerFallbackTranscription>(primary, [this] {
            local = std::make_shared<RecordingEngine>();
            return local;
        });
        made->setOnFallback([this](const QString &reason) { notices << reason; });
        return made;
    }

    // Runs the call to its end and lets its exception through, which the EXPECT_THROW checks need.
    QString transcribe(ServerFallbackTranscription &s, const QByteArray &wav, std::optional<QString> id = std::nullopt)
    {
        return runAsync(s.transcribe(TaskContext(), wav, id));
    }

    // Members are destroyed in reverse order, so the network manager goes before the server it
    // talks to.
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    std::shared_ptr<RecordingEngine> local;
    QStringList notices;
};

} // namespace

TEST_F(ServerFallbackTest, chunksGoToTheBackendWhileItServes)
{
    server.on("POST", "/api/transcribe", Response::json(R"({"text":"remote"})"));
    auto s = service();
    runAsync(s->prewarm(TaskContext()));
    EXPECT_EQ(transcribe(*s, "a", u"3:mic"_s), u"remote"_s);
    EXPECT_EQ(runAsync(s->transcribe(TaskContext(), QByteArray("b"))), u"remote"_s);
    EXPECT_FALSE(s->isDegraded());
    EXPECT_TRUE(local->chunks.isEmpty());
    // Warming up the service must not warm up the local engine while the backend is in use.
    EXPECT_EQ(local->prewarms, 0);
    // The stream id serves the local engine and must stay out of the request body.
    EXPECT_FALSE(server.requests().first().body.contains("3:mic"));
}

TEST_F(ServerFallbackTest, anUnreachableBackendSwitchesForGoodAndKeepsTheFailedChunk)
{
    server.on("POST", "/api/transcribe", Response::closeWithoutResponse());
    auto s = service();
    EXPECT_EQ(transcribe(*s, "first", u"4:system"_s), u"local 1"_s);
    EXPECT_EQ(notices, QStringList { unreachable });
    // The chunk that met the failure is not lost: it is transcribed locally with its own stream
    // id.
    EXPECT_EQ(local->chunks, QList<QByteArray> { "first" });
    EXPECT_EQ(local->streamIDs, QStringList { u"4:system"_s });
    // Taken as a baseline, so the check below holds however many requests the failed attempt made.
    const int requests = server.requestCount();

    // The backend would answer now, which shows that the second chunk stays local by rule and not
    // because of another failure.
    server.on("POST", "/api/transcribe", Response::json(R"({"text":"remote"})"));
    EXPECT_EQ(transcribe(*s, "second"), u"local 2"_s);
    EXPECT_EQ(server.requestCount(), requests); // no way back
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(ServerFallbackTest, theNoticeNamesSignOutOrUnreachability)
{
    struct Case
    {
        const char *name;
        Response reply;
        QString base;
        QString notice;
    };
    const Case cases[] = {
        { "401", Response(401), QString(), signedOut },
        { "500", Response(500), QString(), unreachable },
        { "503", Response(503), QString(), unreachable },
        { "no backend", Response(200), u"off"_s, unreachable },
    };
    for (const Case &c : cases) {
        notices.clear();
        server.on("POST", "/api/transcribe", c.reply);
        // A new service per row, because the switch is permanent and gives its notice once.
        auto s = service(c.base);
        EXPECT_EQ(transcribe(*s, "x"), u"local 1"_s) << c.name;
        EXPECT_EQ(notices, QStringList { c.notice }) << c.name;
    }
}

TEST_F(ServerFallbackTest, callerFaultsPassThroughAndTheNextChunkTriesTheBackendAgain)
{
    auto s = service();
    // One byte more than 25 MiB. The error reaches the caller and does not cause a switch.
    EXPECT_THROW(transcribe(*s, QByteArray(26214401, '\0')), DomainError);
    server.on("POST", "/api/transcribe", Response(404));
    EXPECT_THROW(transcribe(*s, "x"), DomainError);
    // A successful reply without the expected field is a decoding error, which also leaves the
    // backend in use.
    server.on("POST", "/api/transcribe", Response::json(R"({"nope":1})"));
    EXPECT_THROW(transcribe(*s, "x"), DecodingError);
    server.on("POST", "/api/transcribe", Response::json(R"({"text":"back"})"));
    // Success after three errors shows that none of them had switched the service.
    EXPECT_EQ(transcribe(*s, "x"), u"back"_s);
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(local->chunks.isEmpty());
}

TEST_F(ServerFallbackTest, twoChunksFailingTogetherGiveOneNoticeAndTwoLocalTranscriptions)
{
    server.on("POST", "/api/transcribe", Response(502));
    auto s = service();
    // The coroutine reaches its captures through this closure, so the closure is a named local
    // that lives until runAsync returns.
    auto both = [&]() -> QCoro::Task<QStringList> {
        // Both chunks are spawned before either is awaited, so the second can start without
        // waiting for the first one's fallback.
        auto first = async::spawn(
            TaskContext(), [&](TaskContext c) { return s->transcribe(c, QByteArray("1"), std::nullopt); });
        auto second = async::spawn(
            TaskContext(), [&](TaskContext c) { return s->transcribe(c, QByteArray("2"), std::nullopt); });
        QStringList results;
        results << co_await first.value();
        results << co_await second.value();
        co_return results;
    };
    const QStringList results = runAsync(both());
    // Only the number of results is checked, since either chunk may reach the local engine first.
    EXPECT_EQ(results.size(), 2);
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(notices, QStringList { unreachable });
    EXPECT_EQ(local->chunks.size(), 2);
}

TEST_F(ServerFallbackTest, lifeCycleCallsReachOnlyTheLocalEngine)
{
    auto s = service();
    // No chunk has been sent, so these calls must find the local engine before any switch.
    runAsync(s->cancelPendingTranscriptions(TaskContext(), 7));
    EXPECT_EQ(local->cancelledBefore, 7);
    EXPECT_EQ(runAsync(s->takeSettledAutoLanguages(TaskContext())).value(u"mic"_s), u"de"_s);
    EXPECT_FALSE(runAsync(s->takePerformanceRecommendation(TaskContext())));
    runAsync(s->shutdown(TaskContext()));
    EXPECT_EQ(local->shutdowns, 1);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(ServerFallbackTranscription, switchesOnTransportFailuresAndBackendOutagesOnly)
{
    struct Case
    {
        QString domain;
        int code;
        bool fallback;
    };
    // Domain and code decide together: 401 switches under the backend's own domain but not under
    // "Whisper". Codes from 500 to 599 and -1 switch as well, while 400, 403 and 413 stay with the
    // caller.
    const Case cases[] = {
        { URLTransportError::urlDomain, 5, true },
        { URLTransportError::urlDomain, 4, true },
        { u"BrindoveWhisper"_s, 401, true },
        { u"BrindoveWhisper"_s, -1, true },
        { u"BrindoveWhisper"_s, 500, true },
        { u"BrindoveWhisper"_s, 503, true },
        { u"BrindoveWhisper"_s, 599, true },
        { u"BrindoveWhisper"_s, 413, false },
        { u"BrindoveWhisper"_s, 400, false },
        { u"BrindoveWhisper"_s, 403, false },
        { u"Whisper"_s, 401, false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ServerFallbackTranscription::shouldFallback(DomainError(c.domain, c.code, {})), c.fallback)
            << c.domain.toStdString() << " " << c.code;
    }
    // An error without a domain and code never switches.
    EXPECT_FALSE(ServerFallbackTranscription::shouldFallback(Error(u"plain"_s)));
    EXPECT_EQ(ServerFallbackTranscription::reason(DomainError(u"BrindoveWhisper"_s, 401, {})), signedOut);
    // A transport failure reads as unreachable; the sign-out wording belongs to 401.
    EXPECT_EQ(ServerFallbackTranscription::reason(URLTransportError(3, {})), unreachable);
}

} // namespace VELMORA_UNITY_ID
