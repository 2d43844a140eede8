/*
 * Runs the two upload engines against a loopback HTTP server and checks both directions: the bytes
 * a request carries, and the text or error that comes back. A test scripts a reply, builds an
 * engine and passes audio through run, which folds a transcript or a DomainError into one Outcome.
 * Expected bodies are rebuilt from the boundary found in the request itself, so they compare byte
 * for byte. The server's request count tells whether a refusal came before or after sending.
 */
#include "Models/Coding/JsonCoding.h"
#include "Net/DomainError.h"
#include "Net/MultipartForm.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Transcription/ServerWhisperTranscription.h"
#include "Transcription/WhisperAPITranscription.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

Config::Environment backendAt(const QString &url)
{
    Config::Environment environment = Config::Environment::current();
    environment.build.backendURL = url;
    return environment;
}

// Fixed token; the currency check says yes for the first `allowed` checks (-1: always).
ManagedAudioAuthorization authorization(
    std::shared_ptr<int> allowed = std::make_shared<int>(-1), std::optional<QString> token = u"account-token"_s)
{
    // Held by shared pointer so that copies of the check closure go on counting together instead
    // of restarting at zero.
    auto checks = std::make_shared<int>(0);
    return { [token](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); },
        [checks, allowed](TaskContext) -> QCoro::Task<bool> {
            // Counts before it compares: with allowed at 2, calls one and two pass and call three,
            // 3 <= 2, fails; with 0 the very first call fails.
            ++*checks;
            co_return *allowed < 0 || *checks <= *allowed;
        } };
}

QByteArray boundaryOf(const RecordedRequest &request)
{
    const QByteArray type = request.header("Content-Type");
    const QByteArray prefix = "multipart/form-data; boundary=";
    return type.startsWith(prefix) ? type.mid(prefix.size()) : QByteArray();
}

QByteArray expectedBody(
    const QByteArray &boundary, const QList<std::pair<QByteArray, QByteArray>> &fields, const QByteArray &wav)
{
    // Parts follow the order of the list and the file comes last, so comparing whole bodies also
    // pins the order in which the engine writes its fields.
    QByteArray body;
    for (const auto &[name, value] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    body += "--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
          "Content-Type: audio/wav\r\n\r\n";
    body += wav + "\r\n--" + boundary + "--\r\n";
    return body;
}

struct Outcome
{
    std::string text; // the result, or the error's description
    std::optional<QString> domain;
    int code = 0;
};

// Catches DomainError alone. Other types pass through, and the tests that expect DecodingError or
// MultipartFieldError from this call depend on that.
Outcome run(TranscriptionService &engine, const QByteArray &wav)
{
    try {
        return { runAsync(engine.transcribe(TaskContext(), wav)).toStdString(), std::nullopt, 0 };
    } catch (const DomainError &error) {
        return { error.userMessage().toStdString(), error.domain(), error.code() };
    }
}

// 51 bytes holding a line break, dashes, a zero byte and 0xFF, so text handling or a stop at the
// zero would show in the body comparison. The explicit length 7 keeps the bytes from the zero
// onwards.
const QByteArray wav = QByteArray("RIFF") + QByteArray(40, '\x01') + QByteArray("\r\n--x\x00\xff", 7);

class ServerWhisperTest : public testing::Test
{
protected:
    std::unique_ptr<ServerWhisperTranscription> engine(QString language = u"en"_s, QString glossary = {},
        std::optional<ManagedAudioAuthorization> auth = authorization(), QString base = {})
    {
        // Tests for null, not for empty: a test that names a base gets that one, and the loopback
        // server is the default.
        return std::make_unique<ServerWhisperTranscription>(
            network, language, glossary, auth, backendAt(base.isNull() ? server.url("/").toString() : base));
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

} // namespace

TEST_F(ServerWhisperTest, uploadsTheChunkAsTheExactFormAndCleansTheText)
{
    server.on("POST", "/api/transcribe", Response::json(R"({"text":" [MUSIC] Hello  there ","language":"de"})"));
    // The language loses its outer whitespace. The glossary splits at commas, semicolons and line
    // breaks, and acme falls away as a repeat of Acme regardless of case, leaving "Acme, Beta,
    // Gamma".
    auto e = engine(u" de \n"_s, u"Acme, Beta;acme\nGamma"_s);
    EXPECT_EQ(run(*e, wav).text, "Hello there");

    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer account-token"));
    const QByteArray boundary = boundaryOf(request);
    EXPECT_TRUE(QRegularExpression(u"^velmora-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s)
                    .match(QString::fromLatin1(boundary))
                    .hasMatch())
        << boundary.toStdString();
    EXPECT_EQ(request.body,
        expectedBody(
            boundary, { { "response_format", "json" }, { "language", "de" }, { "prompt", "Acme, Beta, Gamma" } }, wav));

    run(*e, wav);
    EXPECT_NE(boundaryOf(server.requests().last()), boundary); // a new boundary per chunk
}

TEST_F(ServerWhisperTest, automaticLanguageAndAnEmptyGlossarySendOnlyTheFormat)
{
    server.on("POST", "/api/transcribe", Response::json(R"({"text":"ok"})"));
    for (const QString &language : { u"multi"_s, u""_s, u"  "_s }) {
        // A glossary of separators alone yields no terms, so the prompt field is left out rather
        // than sent empty; the three language settings likewise produce no language field.
        auto e = engine(language, u" ,;\n"_s);
        EXPECT_EQ(run(*e, wav).text, "ok");
        const RecordedRequest request = server.requests().last();
        EXPECT_EQ(request.body, expectedBody(boundaryOf(request), { { "response_format", "json" } }, wav))
            << language.toStdString();
    }
}

TEST_F(ServerWhisperTest, failuresCarryTheBackendDomainAndCode)
{
    struct Case
    {
        const char *name;
        Response reply;
        int code;
        std::string text;
    };
    // The detail after the prefix is the error member when that is a non-empty string, otherwise
    // the body as text, and HTTP plus the status when the body is not UTF-8. An empty body leaves
    // the bare prefix.
    const Case cases[] = {
        { "empty 500", Response(500), 500, "Brindove Whisper: " },
        { "error member", Response::json(R"({"error":"Language not supported."})", 400), 400,
            "Brindove Whisper: Language not supported." },
        { "empty error member", Response::json(R"({"error":""})", 400), 400, R"(Brindove Whisper: {"error":""})" },
        { "error not text", Response::json(R"({"error":5})", 401), 401, R"(Brindove Whisper: {"error":5})" },
        { "not utf-8", Response(502, QByteArray("\xff\xfe\xfd", 3)), 502, "Brindove Whisper: HTTP 502" },
        { "html", Response(503, "<h1>down</h1>"), 503, "Brindove Whisper: <h1>down</h1>" },
    };
    auto e = engine();
    for (const Case &c : cases) {
        server.on("POST", "/api/transcribe", c.reply);
        const Outcome outcome = run(*e, wav);
        EXPECT_EQ(outcome.domain, u"BrindoveWhisper"_s) << c.name;
        EXPECT_EQ(outcome.code, c.code) << c.name;
        EXPECT_EQ(outcome.text, c.text) << c.name;
    }

    server.on("POST", "/api/transcribe", Response(400, QByteArray(100000, 'x')));
    // The prefix takes 18 characters, which leaves at most 502 for the excerpt of the 100000-byte
    // page.
    EXPECT_LE(QString::fromStdString(run(*e, wav).text).size(), 520); // a huge error page stays a short notice
}

TEST_F(ServerWhisperTest, refusesBeforeSendingWhenTheBackendOrAuthorizationIsMissing)
{
    // An absent authorization, an absent token and a lapsed check share this message and code 401;
    // a missing backend is told apart by 503.
    const std::string stale = "This recording's managed transcription authorization is no longer current.";
    struct Case
    {
        const char *name;
        std::unique_ptr<ServerWhisperTranscription> engine;
        int code;
        std::string text;
    };
    // Each authorization has its own counter. A limit of 2 still ends without a request while the
    // next test's limit of 3 lets one out, so the engine checks three times before sending;
    // another check there would shift both numbers.
    Case cases[] = {
        { "no backend", engine(u"en"_s, {}, authorization(), u"off"_s), 503,
            "Brindove Whisper needs BACKEND_URL configured in this build." },
        { "no authorization", engine(u"en"_s, {}, std::nullopt), 401, stale },
        { "no token", engine(u"en"_s, {}, authorization(std::make_shared<int>(-1), std::nullopt)), 401, stale },
        { "stale at first", engine(u"en"_s, {}, authorization(std::make_shared<int>(0))), 401, stale },
        { "stale before sending", engine(u"en"_s, {}, authorization(std::make_shared<int>(2))), 401, stale },
    };
    for (Case &c : cases) {
        const Outcome outcome = run(*c.engine, wav);
        EXPECT_EQ(outcome.code, c.code) << c.name;
        EXPECT_EQ(outcome.text, c.text) << c.name;
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ServerWhisperTest, aReplyAfterTheAuthorizationLapsedIsDropped)
{
    server.on("POST", "/api/transcribe", Response::json(R"({"text":"secret words"})"));
    // Three passes let the upload go; the fourth check follows the reply and fails, so the text is
    // discarded though the server was reached.
    auto e = engine(u"en"_s, {}, authorization(std::make_shared<int>(3)));
    const Outcome outcome = run(*e, wav);
    EXPECT_EQ(outcome.code, 401);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(ServerWhisperTest, chunkSizeLimitAndTheTreatmentOfReplies)
{
    server.on("POST", "/api/transcribe", Response::json(R"({"text":"Thanks for watching!"})"));
    auto e = engine();
    EXPECT_EQ(run(*e, wav).text, ""); // a closing formula alone is a hallucination

    // 26214400 is 25 × 1024 × 1024. One byte more is refused with the request count still at 1
    // from the run above, while exactly the limit is sent.
    const Outcome tooLarge = run(*e, QByteArray(26214401, '\0'));
    EXPECT_EQ(tooLarge.code, 413);
    EXPECT_EQ(tooLarge.text, "Audio is too large to transcribe (max ~25 MB / ~13 min). Use a shorter clip.");
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(run(*e, QByteArray(26214400, '\0')).text, "");
    EXPECT_EQ(server.requestCount(), 2);

    server.on("POST", "/api/transcribe", Response::json(R"({"transcript":"x"})"));
    EXPECT_THROW(run(*e, wav), DecodingError);
    server.on("POST", "/api/transcribe", Response::closeWithoutResponse());
    EXPECT_EQ(run(*e, wav).domain, URLTransportError::urlDomain);
}

TEST_F(ServerWhisperTest, aLineBreakInsideAFieldValueIsRefused)
{
    // Trimming takes outer whitespace only, so this inner break survives as far as the form, which
    // refuses it before anything is sent.
    auto e = engine(u"d\ne"_s);
    EXPECT_THROW(run(*e, wav), MultipartFieldError);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(WhisperAPITranscription, anEmptyKeyRefusesEveryChunkWithoutTraffic)
{
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    WhisperAPITranscription engine(server.url("/v1/audio/transcriptions"), network, {}, u"whisper-1"_s, u"en"_s, {});
    for (int i = 0; i < 2; ++i) {
        const Outcome outcome = run(engine, wav);
        EXPECT_EQ(outcome.domain, u"Whisper"_s);
        EXPECT_EQ(outcome.code, 401);
        EXPECT_EQ(outcome.text,
            "Cloud transcription isn't available in this build — the on-device engine (the default) needs no key.");
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(WhisperAPITranscription, uploadsWithTheKeyAndModelAndShowsTheWholeRefusal)
{
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    server.on("POST", "/v1/audio/transcriptions", Response::json(R"({"text":"(laughs) Hi"})"));
    // The two-space key goes out untrimmed, hence three spaces after Bearer below, and the raw
    // request is searched because those trailing spaces matter.
    WhisperAPITranscription engine(
        server.url("/v1/audio/transcriptions"), network, u"  "_s, u"whisper-1"_s, u"multi"_s, u"Kestrom"_s);
    EXPECT_EQ(run(engine, wav).text, "(laughs) Hi");
    const RecordedRequest request = server.requests().first();
    EXPECT_TRUE(request.raw.contains("\r\nAuthorization: Bearer   \r\n")) << request.raw.left(400).toStdString();
    EXPECT_EQ(request.body,
        expectedBody(boundaryOf(request),
            { { "model", "whisper-1" }, { "response_format", "json" }, { "prompt", "Kestrom" } }, wav));

    server.on("POST", "/v1/audio/transcriptions", Response::json(R"({"error":{"message":"bad key"}})", 401));
    const Outcome refused = run(engine, wav);
    EXPECT_EQ(refused.code, 401);
    EXPECT_EQ(refused.text, R"(Whisper API error: {"error":{"message":"bad key"}})");
    EXPECT_EQ(run(engine, QByteArray(26214401, '\0')).code, 413);
}

TEST(WhisperAPITranscription, languageFieldDropsAutomaticAndBlankSettings)
{
    EXPECT_FALSE(WhisperAPITranscription::languageField(u"multi"_s));
    EXPECT_FALSE(WhisperAPITranscription::languageField(u" \n"_s));
    // The match with multi is case-sensitive, so Multi is passed on as a language of its own.
    EXPECT_EQ(WhisperAPITranscription::languageField(u"Multi"_s), u"Multi"_s);
    EXPECT_EQ(WhisperAPITranscription::languageField(u" en "_s), u"en"_s);
}

TEST_F(ServerWhisperTest, anEngineCalledFromItsOwnThreadUsesTheMainThreadsNetwork)
{
    server.on("POST", "/api/transcribe", Response::json(R"({"text":"from a worker"})"));
    auto e = engine();
    // A QNetworkAccessManager may be used only from the thread it lives in, so the engine must
    // move the request off this worker. Declared after e, the worker is also destroyed before it.
    SerialExecutor worker(u"engine"_s);
    const QString text = runAsync(
        async::runOn(worker, TaskContext(), [&](TaskContext context) { return e->transcribe(context, wav); }));
    EXPECT_EQ(text, u"from a worker"_s);
}

} // namespace VELMORA_UNITY_ID
