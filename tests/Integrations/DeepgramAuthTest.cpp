/*
 * Runs the token grant client against a loopback HTTP server and pins what each reply, refusal or
 * missing prerequisite turns into. Most cases go through one helper that folds a token or a grant
 * error into a single string, so one comparison covers both the path taken and its text. Account
 * state comes from a scripted authorization whose token and number of passing checks a test sets
 * before the call. The last tests leave the network out and call the lease, the authorization and
 * the error type directly.
 */
#include "Integrations/DeepgramAuth.h"

#include "BackendTestSupport.h"
#include "Net/BackendEndpoints.h"
#include "Net/DomainError.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray tokenPath = "/api/transcription/deepgram-token";

// A new fixture is built for each test, so routes, recorded requests and script settings do not
// carry over.
class DeepgramGrantTest : public testing::Test
{
protected:
    // Catches grant errors alone. A transport error passes through as an exception, and the prefix
    // keeps a token from being mistaken for a message with the same text.
    QString grantOutcome(const Config::Environment &environment, std::optional<ManagedAudioAuthorization> authorization)
    {
        try {
            return u"token:"_s
                + runAsync(DeepgramBackend::grantToken(TaskContext(), authorization, network, environment));
        } catch (const DeepgramGrantError &error) {
            return u"grant:"_s + error.fallbackMessage();
        }
    }
    QString grantOutcome() { return grantOutcome(backendAt(server.url().toString()), script.authorization()); }

    // Declared before the network manager, so it is destroyed after it and outlives the client
    // side of its connections.
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    ScriptedAuthorization script;
};

} // namespace

TEST_F(DeepgramGrantTest, postsTheAccountTokenToTheGrantEndpointAndReturnsTheToken)
{
    // The expiry is not needed for a token: the trailing slash test leaves it out and still gets
    // one.
    server.on("POST", tokenPath, Response::json(R"({"accessToken":"stream-1","expiresIn":30})"));
    EXPECT_EQ(grantOutcome(), u"token:stream-1"_s);
    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer account-token"));
    // The account token travels in the header alone; the POST has no body.
    EXPECT_TRUE(request.body.isEmpty());
}

TEST_F(DeepgramGrantTest, theBackendRootLosesOneTrailingSlash)
{
    server.on("POST", tokenPath, Response::json(R"({"accessToken":"a"})"));
    EXPECT_EQ(grantOutcome(backendAt(server.url("/").toString()), script.authorization()), u"token:a"_s);

    // Two slashes lose one (the network layer itself folds what is left when it sends).
    const auto root = BackendEndpoints::root(backendAt(u" https://api.example.com// \n"_s));
    // The space and newline have to be trimmed first, or the string would not end in a slash. One
    // of the two slashes then goes, and the other shows up as the double slash before "api".
    ASSERT_TRUE(root);
    EXPECT_EQ(BackendEndpoints::endpoint(*root, BackendEndpoints::deepgramTokenPath)->toString(),
        u"https://api.example.com//api/transcription/deepgram-token"_s);
    // The word "off" gives no root at all, so there is nothing to build an endpoint from.
    EXPECT_FALSE(BackendEndpoints::root(backendAt(u"off"_s)));
}

TEST_F(DeepgramGrantTest, noBackendOrNoAuthorizationFailsBeforeAnyRequest)
{
    EXPECT_EQ(grantOutcome(backendAt(u"none"_s), script.authorization()),
        u"grant:Deepgram needs BACKEND_URL configured in this build."_s);
    // A reachable backend is not enough: without an authorization the call stops with the sign-in
    // message.
    EXPECT_EQ(grantOutcome(backendAt(server.url().toString()), std::nullopt),
        u"grant:Cloud transcription is unavailable for this call — continuing on-device."_s);
    *script.token = u"   "_s;
    // A token of three spaces is trimmed to nothing and then counts as no token.
    EXPECT_EQ(grantOutcome(), u"grant:Cloud transcription is unavailable for this call — continuing on-device."_s);
    // None of the three calls above may reach the server, which has no route registered here.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(DeepgramGrantTest, repliesAreClassifiedByStatusAndBody)
{
    struct Case
    {
        int status;
        QByteArray body;
        QString outcome;
    };
    // A 200 without a usable token is a failure that still names 200. For 401 and 403 the body is
    // ignored. A 503 passes on the server's own text if there is any and otherwise gets a fixed
    // sentence, while the "boom" of the 500 never reaches the user.
    const Case cases[] = {
        { 200, R"({"other":1})", u"grant:Deepgram token grant failed (200)."_s },
        { 200, R"({"accessToken":""})", u"grant:Deepgram token grant failed (200)."_s },
        { 200, "not json", u"grant:Deepgram token grant failed (200)."_s },
        { 200, R"({"accessToken":"   "})", u"token:   "_s }, // the lease trims and refuses it
        { 401, {}, u"grant:Cloud transcription is unavailable for this call — continuing on-device."_s },
        { 403, R"({"error":"nope"})",
            u"grant:Cloud transcription is unavailable for this call — continuing on-device."_s },
        { 503, R"({"error":"Streaming is paused."})", u"grant:Streaming is paused."_s },
        { 503, R"({"error":""})", u"grant:Deepgram live streaming is not available on this server."_s },
        { 503, "<html>", u"grant:Deepgram live streaming is not available on this server."_s },
        { 500, R"({"error":"boom"})", u"grant:Deepgram token grant failed (500)."_s },
    };
    for (const Case &c : cases) {
        // Each round registers the same route again and relies on the newest reply being the one
        // served.
        server.on("POST", tokenPath, Response(c.status, c.body));
        EXPECT_EQ(grantOutcome(), c.outcome) << c.status << " " << c.body.toStdString();
    }
}

TEST_F(DeepgramGrantTest, anAccountChangeDuringTheRequestDiscardsTheReply)
{
    server.on("POST", tokenPath, Response::json(R"({"accessToken":"stream-1"})"));
    *script.currentChecks = 3; // two in reading the account token, one before sending
    EXPECT_EQ(grantOutcome(), u"grant:This recording's managed transcription authorization is no longer current."_s);
    // One recorded request shows that the fourth check, the first to fail, came after sending.
    // With fewer passing checks the call would stop earlier and the count would be 0.
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(DeepgramGrantTest, aTransportFailureIsNotAGrantError)
{
    server.on("POST", tokenPath, Response::closeWithoutResponse());
    // Without a response there is no status to classify, so the transport error has to arrive
    // unchanged. The call bypasses the helper to test the exception type itself.
    EXPECT_THROW(runAsync(DeepgramBackend::grantToken(
                     TaskContext(), script.authorization(), network, backendAt(server.url().toString()))),
        URLTransportError);
}

TEST(DeepgramGrantLease, trimsTheTokenAndRefusesBlankOrStaleOnes)
{
    ScriptedAuthorization script;
    // The token is captured by value because this parameter is gone by the time the lease runs the
    // fetch.
    auto lease = [&](QString token) {
        return DeepgramGrantLease(
            script.authorization(), [token](TaskContext) -> QCoro::Task<QString> { co_return token; });
    };
    EXPECT_EQ(runAsync(lease(u"  t1\n"_s).grantToken(TaskContext())), u"t1"_s);
    try {
        runAsync(lease(u"  "_s).grantToken(TaskContext()));
        // Without this line a call that throws nothing would let the test pass.
        ADD_FAILURE() << "a blank token was accepted";
    } catch (const DeepgramGrantError &error) {
        // A blank token has no failing status of its own, so -1 takes the place of one.
        EXPECT_EQ(error, DeepgramGrantError::transient(-1));
    }
    *script.checks = 0;
    *script.currentChecks = 1;
    // Only one check passes after the reset, so the lease must check again to notice that the
    // account has changed.
    try {
        runAsync(lease(u"t"_s).grantToken(TaskContext()));
        ADD_FAILURE() << "a stale lease gave a token";
    } catch (const DeepgramGrantError &error) {
        EXPECT_EQ(error, DeepgramGrantError::accountChanged());
    }
}

TEST(ManagedAudioAuthorization, givesATrimmedTokenOnlyWhileCurrent)
{
    ScriptedAuthorization script;
    *script.token = u" tok \n"_s;
    EXPECT_EQ(runAsync(script.authorization().accessTokenIfCurrent(TaskContext())), u"tok"_s);
    *script.token = u"  "_s;
    EXPECT_FALSE(runAsync(script.authorization().accessTokenIfCurrent(TaskContext())));
    *script.token = std::nullopt;
    EXPECT_FALSE(runAsync(script.authorization().accessTokenIfCurrent(TaskContext())));
    *script.token = u"tok"_s;
    *script.checks = 0;
    *script.currentChecks = 1; // turns stale while the token is read
    // The token itself is fine here; a second check after reading it is what withholds it.
    EXPECT_FALSE(runAsync(script.authorization().accessTokenIfCurrent(TaskContext())));
}

TEST(DeepgramGrantError, fallbackMessages)
{
    EXPECT_EQ(DeepgramGrantError::transient(500).fallbackMessage(), u"Deepgram token grant failed (500)."_s);
    EXPECT_EQ(DeepgramGrantError::transient(-1).fallbackMessage(), u"Deepgram token grant failed (-1)."_s);
    EXPECT_EQ(DeepgramGrantError::notConfigured(u"x"_s).fallbackMessage(), u"x"_s);
    // An empty result means that the status is no refusal.
    EXPECT_FALSE(DeepgramBackend::classifyGrant(204, std::nullopt));
    EXPECT_EQ(DeepgramBackend::errorMessage(R"({"error":"e"})"), u"e"_s);
    // An error field that is not text is ignored rather than turned into "5".
    EXPECT_FALSE(DeepgramBackend::errorMessage(R"({"error":5})"));
}

} // namespace VELMORA_UNITY_ID
