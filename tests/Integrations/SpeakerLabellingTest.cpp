/*
 * Checks two ways of telling the speakers of a recorded call apart. The first posts the audio as a
 * multipart form to the backend and reads the utterances from that one reply. The second uploads
 * the audio to AssemblyAI, creates a job from the returned address and polls it until it completes
 * or fails. Both talk to a loopback server and share a fixture that writes the audio to a
 * temporary file. The polling tests replace real waiting with a manual clock, which the fixture
 * must move on while the call runs in a task.
 */
#include "BackendTestSupport.h"
#include "Integrations/AssemblyAIService.h"
#include "Integrations/ServerDiarizationService.h"
#include "Net/DomainError.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Task.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The bytes repeat only every 251 positions, which does not line up with block sizes that are
// powers of two, so lost or swapped blocks would show in a comparison. The first byte after the
// header is 4 * 7 = 28. A size below four still gives the four header bytes.
QByteArray callAudio(qsizetype size)
{
    QByteArray bytes("RIFF");
    bytes.reserve(size);
    for (qsizetype i = bytes.size(); i < size; ++i)
        bytes.append(char(i * 7 % 251));
    return bytes;
}

class SpeakerLabellingTest : public testing::Test
{
protected:
    // The name is fixed and opening for writing truncates, so a second call in the same test
    // replaces the file. The file is flushed and closed when its object goes out of scope, before
    // the caller uses the path.
    QString writeAudio(const QByteArray &bytes)
    {
        const QString path = folder.filePath(u"call.wav"_s);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Deletes the audio file with the fixture, so a path from writeAudio is good only within its
    // test.
    QTemporaryDir folder;
    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

using Utterances = QList<DiarizedUtterance>;

} // namespace

TEST(ServerDiarizationService, theBodyPutsTheFileFirstAndTheLanguageAfterIt)
{
    const QByteArray wav("RIFF\r\n--data");
    // The audio contains a line break followed by dashes, much like a boundary, and must come
    // through unchanged. The language is also written as given, with its trailing space.
    EXPECT_EQ(ServerDiarizationService::multipartBody(wav, u"de "_s, "B"),
        QByteArray("--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"call.wav\"\r\n"
                   "Content-Type: audio/wav\r\n\r\nRIFF\r\n--data\r\n"
                   "--B\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nde \r\n--B--\r\n"));
    const QByteArray fileOnly("--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"call.wav\"\r\n"
                              "Content-Type: audio/wav\r\n\r\nRIFF\r\n--data\r\n--B--\r\n");
    // No language, an empty one and "multi" all leave the field out, so the body ends right after
    // the file.
    for (const std::optional<QString> &language :
        { std::optional<QString>(), std::optional<QString>(u""_s), std::optional<QString>(u"multi"_s) })
        EXPECT_EQ(ServerDiarizationService::multipartBody(wav, language, "B"), fileOnly);
}

TEST_F(SpeakerLabellingTest, backendLabellingStreamsTheCallAudioAndReturnsTheUtterances)
{
    // The second utterance has no end, which is allowed, and the extra "model" member is ignored.
    server.on("POST", "/api/diarize", Response::json(R"({"utterances":[
        {"speaker":"A","text":"Hello.","startMs":0,"endMs":1200},
        {"speaker":"B","text":"Hi","startMs":1300}],"model":"x"})"));
    // This is 3,145,745 bytes: several megabytes plus 17, so that the last block read from the
    // file is a partial one.
    const QByteArray audio = callAudio(3 * 1024 * 1024 + 17);
    // The token is trimmed before it goes into the header, where its line break would not be
    // legal. The language keeps its leading space.
    const Utterances utterances = runAsync(ServerDiarizationService::diarize(TaskContext(), writeAudio(audio), u" en"_s,
        u" account-token \n"_s, network, backendAt(server.url().toString())));
    EXPECT_EQ(utterances, (Utterances { { u"A"_s, u"Hello."_s, 0, 1200 }, { u"B"_s, u"Hi"_s, 1300, std::nullopt } }));

    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer account-token"));
    const QByteArray type = request.header("Content-Type");
    ASSERT_TRUE(type.startsWith("multipart/form-data; boundary=brindove."));
    // The boundary differs from call to call, so it is taken from the header and the expected body
    // is rebuilt with it.
    const QByteArray boundary = type.mid(type.indexOf('=') + 1);
    EXPECT_TRUE(QRegularExpression(u"^brindove\\.[0-9A-F-]{36}$"_s).match(QString::fromLatin1(boundary)).hasMatch());
    EXPECT_EQ(request.body, ServerDiarizationService::multipartBody(audio, u" en"_s, boundary));
}

TEST_F(SpeakerLabellingTest, backendLabellingFailsWithItsOwnTexts)
{
    const QString path = writeAudio("RIFF");
    // Turns a call into text: the number of utterances on success, or the message for the user.
    // Only this service's own failure type is caught; others escape.
    auto outcome = [&](const Config::Environment &environment, const QString &token = u"t"_s) -> std::string {
        try {
            const Utterances list = runAsync(
                ServerDiarizationService::diarize(TaskContext(), path, std::nullopt, token, network, environment));
            return "ok:" + std::to_string(list.size());
        } catch (const ServerDiarizationService::Failure &failure) {
            return failure.userMessage().toStdString();
        }
    };
    const auto here = backendAt(server.url().toString());
    EXPECT_EQ(
        outcome(backendAt(u"off"_s)), "Speaker labels need a backend — set BACKEND_URL, or use a BYO AssemblyAI key.");
    EXPECT_EQ(outcome(here, u"  "_s), "Sign in to label speakers — the pass runs on Brindove's cloud.");
    // A backend that is switched off and a blank token are both noticed before anything is sent.
    EXPECT_EQ(server.requestCount(), 0);

    struct Case
    {
        Response reply;
        std::string text;
    };
    // Missing or null utterances count as none, but one utterance without a numeric start makes
    // the whole reply unreadable. The server's own error text is shown only when its "code" is a
    // string; with the number 1 the message falls back to the status.
    const Case cases[] = {
        { Response::json("{}"), "ok:0" },
        { Response::json(R"({"utterances":null})"), "ok:0" },
        { Response::json(R"({"utterances":[{"speaker":"A","text":"x"}]})"),
            "Speaker labelling returned an unreadable response." },
        { Response::json(R"({"utterances":[{"speaker":"A","text":"x","startMs":"5"}]})"),
            "Speaker labelling returned an unreadable response." },
        { Response(200, "<html>"), "Speaker labelling returned an unreadable response." },
        { Response::json(R"({"error":"Audio too long.","code":"E1"})", 403), "Audio too long." },
        { Response::json(R"({"error":"Audio too long.","code":1})", 403), "Speaker labelling failed (403)." },
        { Response(403, "forbidden"), "Speaker labelling failed (403)." },
        { Response(502), "Speaker labelling failed (502)." },
    };
    for (const Case &c : cases) {
        server.on("POST", "/api/diarize", c.reply);
        EXPECT_EQ(outcome(here), c.text);
    }
    server.on("POST", "/api/diarize", Response::closeWithoutResponse());
    // A dropped connection is not one of the service's own failures, so it is checked here
    // directly and not through the helper above.
    EXPECT_THROW(runAsync(ServerDiarizationService::diarize(TaskContext(), path, std::nullopt, u"t"_s, network, here)),
        URLTransportError);
}

namespace {

// Prepares an upload and a job creation that succeed; each test adds the answer to the poll or
// replaces an earlier step.
class AssemblyAITest : public SpeakerLabellingTest
{
protected:
    void SetUp() override
    {
        // The glossary is one comma-separated text, which reaches the job as two trimmed entries.
        defaults.setString(u"transcription.glossary"_s, u"Kestrom, Brindove"_s);
        server.on("POST", "/v2/upload", Response::json(R"({"upload_url":"https://cdn.example/u1"})"));
        server.on("POST", "/v2/transcript", Response::json(R"({"id":"job_42"})"));
    }

    // Runs the call, moving the manual clock on whenever the client waits between polls.
    Utterances diarize(
        const QString &key = u" key-1 "_s, std::optional<int> speakers = 3, const QString &language = u"multi"_s)
    {
        AssemblyAIService::Options options;
        // With the manual clock as sleeper, the client's pause between polls ends only when the
        // clock is advanced.
        options.sleeper = &clock;
        options.baseURL = server.url().toString();
        const QString path = writeAudio(audio);
        // The path and options are copied, while the rest is captured by reference. Those
        // references stay valid because this method waits for the task to finish before it
        // returns.
        auto handle = async::spawn(TaskContext(), [&, path, options](TaskContext context) {
            return AssemblyAIService::diarize(context, path, key, speakers, language, defaults, network, options);
        });
        // The call cannot simply be awaited, since it would sleep forever on a clock that nobody
        // moves. While the client sleeps the clock jumps three seconds; otherwise the loop waits
        // until the client sleeps again or is done.
        while (!handle.isFinished()) {
            if (clock.sleeperCount() > 0) {
                clock.advance(3s);
                ++waits;
            } else {
                waitUntil([&] { return handle.isFinished() || clock.sleeperCount() > 0; });
            }
        }
        // A failure inside the task comes out here as its original exception, which is what
        // failure() catches.
        return runAsync(handle.value());
    }

    // Gives the message for the user, or a fixed text if the call succeeds, so that a comparison
    // fails with readable output.
    std::string failure(std::function<void()> call)
    {
        try {
            call();
            return "no failure";
        } catch (const AssemblyAIError &error) {
            return error.userMessage().toStdString();
        }
    }

    // The slash at the end of the prefix keeps the request that creates the job out of the count.
    int polls() const
    {
        int count = 0;
        for (const RecordedRequest &request : server.requests())
            count += request.path.startsWith("/v2/transcript/") ? 1 : 0;
        return count;
    }

    ManualClock clock;
    UserDefaults defaults = UserDefaults::inMemory();
    QByteArray audio = callAudio(100000);
    // Adds up over all calls to diarize in one test.
    int waits = 0;
};

} // namespace

TEST_F(AssemblyAITest, uploadsCreatesAJobAndPollsUntilItCompletes)
{
    server.on("GET", "/v2/transcript/job_42", Response::json(R"({"status":"completed","utterances":[
        {"speaker":"A","text":"Hello","start":120.9,"end":900},
        {"text":"no speaker","start":1},
        {"speaker":"B","text":"","start":2},
        {"speaker":"B","text":"Bye","start":1000}]})"));
    // Queued after the route: registering a route drops its queue.
    server.enqueue("GET", "/v2/transcript/job_42", Response::json(R"({"status":"queued"})"));
    server.enqueue("GET", "/v2/transcript/job_42", Response::json(R"({"status":"processing"})"));
    // The start 120.9 is cut to 120. Entries without a speaker or with empty text are skipped, and
    // a missing end stays empty.
    EXPECT_EQ(diarize(), (Utterances { { u"A"_s, u"Hello"_s, 120, 900 }, { u"B"_s, u"Bye"_s, 1000, std::nullopt } }));
    // The two queued replies are used first and the route's own answer third, which makes three
    // polls with a wait after each of the first two.
    EXPECT_EQ(polls(), 3);
    EXPECT_EQ(waits, 2);

    const QList<RecordedRequest> requests = server.requests();
    // The key is sent trimmed and without a "Bearer" prefix, on the upload, the job creation and
    // the polls alike.
    for (const RecordedRequest &request : requests)
        EXPECT_EQ(request.header("Authorization"), QByteArray("key-1")) << request.path.toStdString();
    EXPECT_EQ(requests[0].header("Content-Type"), QByteArray("application/octet-stream"));
    EXPECT_EQ(requests[0].body, audio);
    EXPECT_EQ(requests[1].header("Content-Type"), QByteArray("application/json"));
    // The address from the upload reply becomes "audio_url". The language "multi" is not sent as a
    // code but asks for detection with code switching.
    EXPECT_EQ(QJsonDocument::fromJson(requests[1].body).object(),
        (QJsonObject { { u"audio_url"_s, u"https://cdn.example/u1"_s }, { u"speaker_labels"_s, true },
            { u"speakers_expected"_s, 3 }, { u"language_detection"_s, true },
            { u"language_detection_options"_s, QJsonObject { { u"code_switching"_s, true } } },
            { u"word_boost"_s, QJsonArray { u"Kestrom"_s, u"Brindove"_s } } }));
}

TEST_F(AssemblyAITest, aJobThatNeverFinishesGivesUpAfterTwoHundredPolls)
{
    // A route, unlike a queued reply, answers again and again, so the job stays in progress until
    // the client gives up.
    server.on("GET", "/v2/transcript/job_42", Response::json(R"({"status":"processing"})"));
    EXPECT_EQ(failure([&] { diarize(); }), "AssemblyAI transcription timed out.");
    EXPECT_EQ(polls(), 200);
}

// The steps are broken from the last to the first, because a failing upload or job creation would
// keep the later steps from being reached.
TEST_F(AssemblyAITest, failuresOfEachStep)
{
    EXPECT_EQ(failure([&] { diarize(u" \t"_s); }), "Speaker diarization isn't available in this build.");
    EXPECT_EQ(server.requestCount(), 0);

    server.on("GET", "/v2/transcript/job_42", Response::json(R"({"status":"error","error":"Audio unreadable"})"));
    EXPECT_EQ(failure([&] { diarize(); }), "AssemblyAI: Audio unreadable");
    // Without a text from the service a general one takes its place.
    server.on("GET", "/v2/transcript/job_42", Response::json(R"({"status":"error"})"));
    EXPECT_EQ(failure([&] { diarize(); }), "AssemblyAI: transcription error");
    // A start given as text fails the whole call, even if it holds digits, whereas an entry
    // without a speaker is only skipped.
    server.on("GET", "/v2/transcript/job_42",
        Response::json(R"({"status":"completed","utterances":[{"speaker":"A","text":"x","start":"12"}]})"));
    EXPECT_EQ(failure([&] { diarize(); }), "AssemblyAI: malformed utterance (start not a number)");
    server.on("GET", "/v2/transcript/job_42", Response::json(R"({"status":"completed"})"));
    EXPECT_TRUE(diarize().isEmpty());
    server.on("GET", "/v2/transcript/job_42", Response(500));
    EXPECT_EQ(failure([&] { diarize(); }), "AssemblyAI responded 500.");

    server.on("POST", "/v2/transcript", Response::json(R"({"id":"../../v2/upload"})"));
    const int before = server.requestCount();
    EXPECT_EQ(failure([&] { diarize(); }), "Invalid AssemblyAI endpoint."); // never spliced into the path
    // The two requests are the upload and the job creation; the id is refused before a poll is
    // sent.
    EXPECT_EQ(server.requestCount(), before + 2);
    server.on("POST", "/v2/transcript", Response::json(R"({"id":7})"));
    EXPECT_EQ(failure([&] { diarize(); }), "AssemblyAI: create: missing transcript id");
    server.on("POST", "/v2/transcript", Response(200, "[]"));
    EXPECT_EQ(failure([&] { diarize(); }), "AssemblyAI: create: invalid JSON response");

    server.on("POST", "/v2/upload", Response::json("{}"));
    EXPECT_EQ(failure([&] { diarize(); }), "AssemblyAI: upload: missing upload_url");
    server.on("POST", "/v2/upload", Response(401, "Invalid API key"));
    EXPECT_EQ(failure([&] { diarize(); }), "AssemblyAI responded 401.");
}

TEST_F(AssemblyAITest, aPollThatCannotConnectIsRetriedAfterTheWait)
{
    // Three dropped connections are queued ahead of the completed answer. A poll that gets no
    // reply must not end the job, unlike a reply with status 500.
    server.on("GET", "/v2/transcript/job_42", Response::json(R"({"status":"completed","utterances":[]})"));
    server.enqueue("GET", "/v2/transcript/job_42", Response::closeWithoutResponse());
    server.enqueue("GET", "/v2/transcript/job_42", Response::closeWithoutResponse());
    server.enqueue("GET", "/v2/transcript/job_42", Response::closeWithoutResponse());
    EXPECT_TRUE(diarize().isEmpty());
    EXPECT_GE(waits, 1);
}

TEST(AssemblyAIService, thePayloadNamesALanguageOrAsksForDetection)
{
    EXPECT_EQ(AssemblyAIService::transcriptPayload(u"u"_s, std::nullopt, {}, u"de"_s),
        (QJsonObject { { u"audio_url"_s, u"u"_s }, { u"speaker_labels"_s, true }, { u"language_code"_s, u"de"_s } }));
    // An empty language asks for detection. An unknown speaker count and an empty glossary leave
    // their members out altogether.
    const QJsonObject detect = AssemblyAIService::transcriptPayload(u"u"_s, std::nullopt, {}, u""_s);
    EXPECT_TRUE(detect.value(u"language_detection"_s).toBool());
    EXPECT_FALSE(detect.contains(u"language_code"_s));
    EXPECT_FALSE(detect.contains(u"speakers_expected"_s));
    EXPECT_FALSE(detect.contains(u"word_boost"_s));
}

TEST(AssemblyAIService, numbersAreReadAsWholeMillisecondsWithinRange)
{
    // Fractions are cut towards zero, so -3.5 gives -3, where rounding down would give -4.
    EXPECT_EQ(AssemblyAIService::intOrNil(QJsonValue(12.9)), 12);
    EXPECT_EQ(AssemblyAIService::intOrNil(QJsonValue(-3.5)), -3);
    // Converting a number this large to an integer is undefined in C++, so it has to be refused
    // before the conversion.
    EXPECT_EQ(AssemblyAIService::intOrNil(QJsonValue(1e300)), std::nullopt);
    // Text is not converted even when it holds a digit.
    EXPECT_EQ(AssemblyAIService::intOrNil(QJsonValue(u"5"_s)), std::nullopt);
    EXPECT_EQ(AssemblyAIService::intOrNil(QJsonValue()), std::nullopt);
}

} // namespace VELMORA_UNITY_ID
