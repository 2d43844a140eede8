/*
 * Sends HTTPS and HTTP requests to loopback servers to check a network manager that holds one
 * backend host to a list of certificate digests. For the pinned host a request goes out only if
 * the chain passes the usual checks and the leaf's digest is listed; other hosts get Qt's ordinary
 * handling. The fixture makes one self-signed identity for the suite and a new server per test,
 * fetch() condenses a reply into an Outcome, and the servers' records show what actually left.
 * Later tests cover pin parsing and the decision logic directly.
 */
#include "Net/BackendPinning.h"

#include "Platform/Async/NetworkAwait.h"
#include "Platform/Async/TaskContext.h"
#include "support/LoopbackHttpServer.h"
#include "support/LoopbackTlsServer.h"
#include "support/RunAsync.h"

#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// A well-formed pin of no certificate in these tests.
const QString otherPin = u"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="_s;
const QByteArray bearer = "Bearer planted-session-token-7f3a";

struct Outcome
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray delivered; // every body byte the caller could read
    QString pinningFailure;
    // Counts pinningFailed for this reply alone; the tests expect exactly 1 on a refusal, so a
    // doubled signal shows up too.
    int failureSignals = 0;
};

class BackendPinningTest : public testing::Test
{
protected:
    // The identity is made once and shared by the suite. An ASSERT here leaves only this function,
    // so SetUp() checks the optional again before it is dereferenced.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(QSslSocket::supportsSsl()) << "no TLS backend";
        // Kept until teardown, because the digest test reads certificate.pem from it.
        folder = new QTemporaryDir;
        QString error;
        identity = makeSelfSignedIdentity(folder->path(), u"localhost"_s, &error);
        ASSERT_TRUE(identity) << error.toStdString();
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
        identity.reset();
    }

    // A new server for each test starts the handshake, connection and request counts at zero,
    // which the exact counts below depend on.
    void SetUp() override
    {
        ASSERT_TRUE(identity);
        server = std::make_unique<LoopbackTlsServer>(*identity);
        server->setHandler([](const RecordedRequest &) { return TlsResponse { 200, "pong" }; });
        ASSERT_NE(server->port(), 0);
    }

    QString pin() const { return CertPinningPolicy::pinOf(identity->certificate); }
    QString backend(const QString &host = u"localhost"_s) const
    {
        return u"https://"_s + host + u':' + QString::number(server->port()) + u"/api"_s;
    }

    // A request as backend callers make it; `trusted` adds the test certificate to its trust
    // store, standing in for a certificate the system trusts.
    QNetworkRequest request(const QUrl &url, bool trusted = true) const
    {
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", bearer);
        if (trusted) {
            // setCaCertificates() replaces the list, so the test certificate is the one root;
            // being self-signed it is its own issuer and the chain verifies. With `trusted` false
            // the default roots apply and the same certificate is rejected.
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setCaCertificates({ identity->certificate });
            request.setSslConfiguration(tls);
        }
        return request;
    }

    // Sends a GET, waits for the reply to finish and returns what was seen. Order matters: the
    // handlers and `prepare` are attached before the wait, so that nothing emitted during it is
    // missed, and the values are read before deleteLater().
    Outcome fetch(BackendPinning &manager, const QNetworkRequest &request,
        const std::function<void(QNetworkReply *)> &prepare = {})
    {
        Outcome outcome;
        QNetworkReply *reply = manager.get(request);
        // Connected after get() has returned. The test of unusable backends still expects one
        // signal, so the manager has to emit it later and not from inside get().
        QObject::connect(
            &manager, &BackendPinning::pinningFailed, reply, [&outcome, reply](QNetworkReply *failed, const QString &) {
                outcome.failureSignals += failed == reply ? 1 : 0;
            });
        QObject::connect(
            reply, &QNetworkReply::readyRead, reply, [&outcome, reply] { outcome.delivered += reply->readAll(); });
        if (prepare)
            prepare(reply);
        runAsync(async::awaitReply(TaskContext(), reply));
        // Bytes still buffered at the end are added; a reply that has been closed is not read.
        if (reply->isOpen())
            outcome.delivered += reply->readAll();
        outcome.error = reply->error();
        // A missing attribute converts to 0, so a status of 0 means that no HTTP response arrived.
        outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        outcome.pinningFailure = BackendPinning::pinningFailure(reply);
        reply->deleteLater();
        return outcome;
    }

    static inline QTemporaryDir *folder = nullptr;
    static inline std::optional<TlsIdentity> identity;
    std::unique_ptr<LoopbackTlsServer> server;
};

void expectSucceeded(const Outcome &outcome)
{
    EXPECT_EQ(outcome.error, QNetworkReply::NoError);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.delivered, "pong");
    EXPECT_TRUE(outcome.pinningFailure.isEmpty()) << outcome.pinningFailure.toStdString();
    EXPECT_EQ(outcome.failureSignals, 0);
}

} // namespace

// The matching pin stands second in the list, behind a foreign one, so one match anywhere is
// enough. Both fetches use the same manager, which is what lets the second reuse the connection.
TEST_F(BackendPinningTest, aListedLeafOnATrustedChainCarriesTheRequestAndReusedConnections)
{
    BackendPinning manager(otherPin + u", "_s + pin(), backend());
    ASSERT_EQ(manager.mode(), BackendPinning::Mode::pinned);
    EXPECT_EQ(manager.pinnedHost(), u"localhost"_s);

    expectSucceeded(fetch(manager, request(server->url("/api/ping", u"localhost"_s))));
    // The second request rides the kept-alive connection: no new handshake, still let through.
    expectSucceeded(fetch(manager, request(server->url("/api/ping", u"localhost"_s))));
    // Two requests over one handshake: a check tied to the end of the handshake must not leave a
    // reused connection blocked.
    EXPECT_EQ(server->handshakeCount(), 1);
    ASSERT_EQ(server->requestCount(), 2);
    // Started only to look at the request the manager really sends, then aborted. Index 1 below is
    // still the second fetch.
    QNetworkReply *reply = manager.get(request(server->url("/api/ping", u"localhost"_s)));
    EXPECT_FALSE(reply->request().attribute(QNetworkRequest::Http2AllowedAttribute).toBool()); // see the class
    reply->abort();
    reply->deleteLater();
    EXPECT_EQ(server->requests().at(1).header("Authorization"), bearer);
}

TEST_F(BackendPinningTest, anUnlistedLeafIsAbortedAfterTheHandshakeBeforeTheRequestLeaves)
{
    BackendPinning manager(otherPin, backend());
    const Outcome outcome = fetch(manager, request(server->url("/api/ping", u"localhost"_s)));

    // An abort reports OperationCanceledError, which tells the manager's own refusal from Qt's
    // SslHandshakeFailedError.
    EXPECT_EQ(outcome.error, QNetworkReply::OperationCanceledError);
    EXPECT_TRUE(outcome.pinningFailure.contains(u"pinned certificates"_s)) << outcome.pinningFailure.toStdString();
    EXPECT_EQ(outcome.failureSignals, 1);
    EXPECT_TRUE(outcome.delivered.isEmpty());
    EXPECT_EQ(outcome.status, 0);
    // One connection but no request: the server has to be reached, since its leaf is known only
    // from the handshake.
    EXPECT_EQ(server->connectionCount(), 1);
    // Not a byte of the request (nor its bearer token) reached the server.
    EXPECT_EQ(server->requestCount(), 0);
}

// The leaf is listed in each of the three attempts, so the refusal must come from the chain: first
// with default settings, then with a caller that ignores the TLS errors, then with verification
// turned off. The request count at the end covers them all.
TEST_F(BackendPinningTest, aListedLeafOnAnUntrustedChainFailsEvenWhenTheCallerIgnoresErrors)
{
    BackendPinning manager(pin(), backend());
    const Outcome plain = fetch(manager, request(server->url("/api/ping", u"localhost"_s), false));
    EXPECT_NE(plain.error, QNetworkReply::NoError);
    EXPECT_TRUE(plain.pinningFailure.contains(u"not trusted"_s)) << plain.pinningFailure.toStdString();

    const Outcome ignoring
        = fetch(manager, request(server->url("/api/ping", u"localhost"_s), false), [](QNetworkReply *reply) {
              QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply] { reply->ignoreSslErrors(); });
          });
    EXPECT_NE(ignoring.error, QNetworkReply::NoError);
    EXPECT_FALSE(ignoring.pinningFailure.isEmpty());
    EXPECT_TRUE(ignoring.delivered.isEmpty());

    QNetworkRequest unverified = request(server->url("/api/ping", u"localhost"_s), false);
    QSslConfiguration tls = unverified.sslConfiguration();
    // With VerifyNone Qt raises no certificate errors, so the manager has to look at the setting
    // itself; the message it records shows that it did.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    unverified.setSslConfiguration(tls);
    // A new manager, so that no connection set up with the earlier TLS settings is reused.
    BackendPinning fresh(pin(), backend());
    const Outcome switchedOff = fetch(fresh, unverified);
    EXPECT_EQ(switchedOff.error, QNetworkReply::OperationCanceledError);
    EXPECT_TRUE(switchedOff.pinningFailure.contains(u"switched off"_s)) << switchedOff.pinningFailure.toStdString();

    EXPECT_EQ(server->requestCount(), 0);
}

TEST_F(BackendPinningTest, otherHostsGetDefaultTrustHandling)
{
    // 127.0.0.1 is the same server under another host name: not the pinned host.
    BackendPinning manager(otherPin, backend(u"localhost"_s));
    expectSucceeded(fetch(manager, request(server->url("/ping", u"127.0.0.1"_s))));
    // Default handling still refuses an untrusted chain. (Qt sets up its connections to a host
    // with the first request's TLS settings; a request with others needs a cleared cache.)
    manager.clearConnectionCache();
    const Outcome untrusted = fetch(manager, request(server->url("/ping", u"127.0.0.1"_s), false));
    EXPECT_EQ(untrusted.error, QNetworkReply::SslHandshakeFailedError);
    EXPECT_TRUE(untrusted.pinningFailure.isEmpty());
}

// The first hop goes to a host that is not pinned and gets a 302 to the pinned one, whose leaf is
// not listed. A check made only on the first URL would let the second request through.
TEST_F(BackendPinningTest, aRedirectOntoThePinnedHostIsChecked)
{
    const QByteArray target = server->url("/api/ping", u"localhost"_s).toEncoded();
    server->setHandler([target](const RecordedRequest &request) {
        if (request.path == "/start")
            return TlsResponse { 302, {}, "text/plain", { { "Location", target } } };
        return TlsResponse { 200, "pong" };
    });
    BackendPinning manager(otherPin, backend(u"localhost"_s));
    const Outcome outcome = fetch(manager, request(server->url("/start", u"127.0.0.1"_s)));
    EXPECT_EQ(outcome.error, QNetworkReply::OperationCanceledError);
    EXPECT_TRUE(outcome.pinningFailure.contains(u"pinned certificates"_s)) << outcome.pinningFailure.toStdString();
    EXPECT_TRUE(outcome.delivered.isEmpty());
    // Only the first hop reached the server. (Qt may send it twice over its keep-alive
    // connection; the redirected request itself never leaves.)
    ASSERT_GE(server->requestCount(), 1);
    for (const RecordedRequest &sent : server->requests())
        EXPECT_EQ(sent.path, "/start");
}

// The manager holds the right pin here, so the refusal can only come from the scheme: over http
// there is no certificate to compare.
TEST_F(BackendPinningTest, aRedirectOntoThePinnedHostOverPlainHttpNeverLeaves)
{
    LoopbackHttpServer plain;
    const QByteArray target = "http://localhost:" + QByteArray::number(plain.port()) + "/api/ping";
    plain.on("GET", "/start", Response(302).header("Location", target));
    plain.on("GET", "/api/ping", Response(200, "pong"));
    BackendPinning manager(pin(), backend(u"localhost"_s));
    // The follow-up Qt would queue races the abort; a few rounds show it never wins.
    for (int round = 0; round < 5; ++round) {
        const Outcome outcome = fetch(manager, request(plain.url("/start")));
        EXPECT_EQ(outcome.error, QNetworkReply::OperationCanceledError);
        EXPECT_TRUE(outcome.pinningFailure.contains(u"plain http"_s)) << outcome.pinningFailure.toStdString();
        EXPECT_TRUE(outcome.delivered.isEmpty());
    }
    // Let a follow-up request that Qt had already queued leave, if it were going to.
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    for (const RecordedRequest &sent : plain.requests())
        EXPECT_EQ(sent.path, "/start");
}

// Stopping redirects onto the pinned host must not change the others. An absent policy means Qt's
// default, which follows http to http but not https to http, and an explicit policy is obeyed.
TEST_F(BackendPinningTest, redirectsAwayFromThePinnedHostKeepTheCallersPolicy)
{
    LoopbackHttpServer plain;
    plain.on("GET", "/end", Response(200, "pong"));
    const QByteArray sameOrigin = plain.url("/end").toEncoded();
    const QByteArray otherOrigin = "http://localhost:" + QByteArray::number(plain.port()) + "/end";
    struct Case
    {
        const char *name;
        QUrl start;
        QByteArray location;
        std::optional<QNetworkRequest::RedirectPolicy> policy;
        bool followed;
    };
    const Case cases[] = {
        { "plain to plain, default policy", plain.url("/a"), sameOrigin, std::nullopt, true },
        { "plain to plain, same origin asked", plain.url("/b"), sameOrigin, QNetworkRequest::SameOriginRedirectPolicy,
            true },
        { "to another origin, same origin asked", plain.url("/c"), otherOrigin,
            QNetworkRequest::SameOriginRedirectPolicy, false },
        { "https to plain http", server->url("/d", u"127.0.0.1"_s), sameOrigin, std::nullopt, false },
        { "manual", plain.url("/e"), sameOrigin, QNetworkRequest::ManualRedirectPolicy, false },
    };
    server->setHandler([&sameOrigin](const RecordedRequest &) {
        return TlsResponse { 302, {}, "text/plain", { { "Location", sameOrigin } } };
    });
    BackendPinning manager(pin(), backend(u"localhost"_s));
    for (const Case &c : cases) {
        plain.on("GET", c.start.path().toUtf8(), Response(302).header("Location", c.location));
        QNetworkRequest asked = request(c.start);
        if (c.policy)
            asked.setAttribute(QNetworkRequest::RedirectPolicyAttribute, *c.policy);
        // The server's log keeps growing over the cases, so only the entries after this mark
        // belong to the current one.
        const int before = int(plain.requests().size());
        const Outcome outcome = fetch(manager, asked);
        int ends = 0;
        for (const RecordedRequest &sent : plain.requests().mid(before))
            ends += sent.path == "/end" ? 1 : 0;
        EXPECT_EQ(ends, c.followed ? 1 : 0) << c.name;
        EXPECT_EQ(outcome.delivered == "pong", c.followed) << c.name;
    }
}

// Host names are case-insensitive. A plain string comparison of LocalHost with LOCALHOST would
// treat the pinned host as any other and skip the check.
TEST_F(BackendPinningTest, aChangeOfLetterCaseNeverSkipsThePinCheck)
{
    BackendPinning manager(otherPin, backend(u"LocalHost"_s));
    EXPECT_EQ(manager.pinnedHost(), u"localhost"_s);
    const Outcome outcome = fetch(manager, request(server->url("/api/ping", u"LOCALHOST"_s)));
    EXPECT_EQ(outcome.error, QNetworkReply::OperationCanceledError);
    EXPECT_FALSE(outcome.pinningFailure.isEmpty());
    EXPECT_EQ(server->requestCount(), 0);
}

// A list of only separators and blanks gives no pins and so plain mode, in which pinnedHost() is
// empty although a backend was given.
TEST_F(BackendPinningTest, withoutPinsItIsPlainNetworkAccess)
{
    for (const QString &pins : { u""_s, u" , \t,"_s }) {
        BackendPinning manager(pins, backend());
        EXPECT_EQ(manager.mode(), BackendPinning::Mode::plain);
        EXPECT_TRUE(manager.pins().isEmpty());
        EXPECT_TRUE(manager.pinnedHost().isEmpty());
        expectSucceeded(fetch(manager, request(server->url("/api/ping", u"localhost"_s))));
        // Otherwise the next request could use the connection opened with the test certificate as
        // a root, and succeed.
        manager.clearConnectionCache();
        const Outcome untrusted = fetch(manager, request(server->url("/api/ping", u"localhost"_s), false));
        EXPECT_EQ(untrusted.error, QNetworkReply::SslHandshakeFailedError);
        EXPECT_TRUE(untrusted.pinningFailure.isEmpty());
    }
    // Without pins a backend without a host is no reason to refuse anything.
    BackendPinning noBackend(u""_s, u""_s);
    expectSucceeded(fetch(noBackend, request(server->url("/ping", u"localhost"_s))));
}

// Pins that have no host to apply to make the manager refuse everything; they are not treated as
// pinning switched off. A bare host name counts as unusable as well, since without a scheme it
// does not parse as a URL with a host. The refusal comes before a connection is opened.
TEST_F(BackendPinningTest, pinsWithoutAUsableBackendHostRefuseEveryRequest)
{
    const QString unusable[] = { u""_s, u"off"_s, u"https://"_s, u"api.brindove.app"_s, u"https://exa mple.com"_s };
    for (const QString &url : unusable) {
        BackendPinning manager(pin(), url);
        EXPECT_EQ(manager.mode(), BackendPinning::Mode::refusing) << url.toStdString();
        const Outcome outcome = fetch(manager, request(server->url("/api/ping", u"localhost"_s)));
        EXPECT_EQ(outcome.error, QNetworkReply::OperationCanceledError) << url.toStdString();
        EXPECT_TRUE(outcome.pinningFailure.contains(u"no host"_s)) << url.toStdString();
        EXPECT_EQ(outcome.failureSignals, 1) << url.toStdString();
        EXPECT_TRUE(outcome.delivered.isEmpty());
    }
    EXPECT_EQ(server->connectionCount(), 0);
}

TEST_F(BackendPinningTest, thePinnedHostTakesOnlyHttps)
{
    BackendPinning manager(pin(), backend());
    QUrl url = server->url("/api/ping", u"localhost"_s);
    url.setScheme(u"http"_s);
    const Outcome outcome = fetch(manager, request(url));
    EXPECT_EQ(outcome.error, QNetworkReply::OperationCanceledError);
    EXPECT_TRUE(outcome.pinningFailure.contains(u"https"_s));
    EXPECT_EQ(server->connectionCount(), 0);
}

// Compares pinOf() with openssl run as a separate program, which must be installed: the PEM file
// is converted to DER, hashed to raw bytes and then encoded as base64. If the program cannot
// start, waitForFinished() returns false and the test fails.
TEST_F(BackendPinningTest, thePinIsTheBase64OfTheSha256OfTheDerCertificate)
{
    // The same digest as the usual openssl pipeline gives.
    const QString der = folder->filePath(u"certificate.der"_s);
    QProcess convert;
    convert.start(u"openssl"_s,
        { u"x509"_s, u"-in"_s, folder->filePath(u"certificate.pem"_s), u"-outform"_s, u"DER"_s, u"-out"_s, der });
    ASSERT_TRUE(convert.waitForFinished(30000) && convert.exitCode() == 0);
    QProcess digest;
    digest.start(u"openssl"_s, { u"dgst"_s, u"-sha256"_s, u"-binary"_s, der });
    ASSERT_TRUE(digest.waitForFinished(30000) && digest.exitCode() == 0);
    const QByteArray expected = digest.readAllStandardOutput().toBase64();

    EXPECT_EQ(pin().toLatin1(), expected);
    // A SHA-256 digest has 32 bytes; base64 turns each started group of 3 into 4 characters, so 11
    // groups give 44, the last character being padding.
    EXPECT_EQ(pin().size(), 44);
}

// The text is split at commas, and a piece is trimmed and then dropped if nothing is left. Nothing
// is validated: a mistyped pin stays in the set, so the set is not empty and pinning does not fall
// back to plain mode.
TEST(CertPinningPolicy, parsePinsSplitsTrimsAndNeverValidates)
{
    using Pins = QSet<QString>;
    // Tabs and Unicode space separators are trimmed but line breaks are not, so QString::trimmed()
    // would give other results: it also strips the line break after a.
    const struct
    {
        const char *name;
        QString text;
        Pins pins;
    } cases[] = {
        { "empty", u""_s, {} },
        { "only separators and blanks", u",, ,\t,\u00a0"_s, {} },
        { "blank and empty pieces between", u"  a  , , b ,   ,  c  "_s, { u"a"_s, u"b"_s, u"c"_s } },
        { "line breaks stay in their piece", u"a\n, b\r\n,\nc"_s, { u"a\n"_s, u"b\r\n"_s, u"\nc"_s } },
        { "other space separators trimmed", u"\u2003\u3000pin\u00a0\u202f"_s, { u"pin"_s } },
        { "inner spaces kept", u"a b"_s, { u"a b"_s } },
        { "duplicates collapse", u"a,a, a ,\ta"_s, { u"a"_s } },
        { "bad base64 and wrong lengths kept as is", u"not*base64!, abc=, "_s + otherPin,
            { u"not*base64!"_s, u"abc="_s, otherPin } },
        { "case matters", u"AbC=,abc="_s, { u"AbC="_s, u"abc="_s } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(CertPinningPolicy::parsePins(c.text), c.pins) << c.name;
}

// The chain is empty throughout, so the pinned host is cancelled even when the second argument
// says the chain is trusted: there is no leaf to compare. The host must match as a whole, so a
// longer name that starts with it, or one lacking its first letter, gets default handling. Letter
// case and one trailing dot are ignored; two dots make another host.
TEST(CertPinningDelegate, cancelsThePinnedHostUnlessTheChainIsTrustedAndTheLeafListed)
{
    // Decisions that need no certificate; those on a real leaf are in the suite above.
    const CertPinningDelegate delegate({ otherPin }, u"api.brindove.app"_s);
    using D = CertPinningDelegate::Disposition;
    EXPECT_EQ(delegate.evaluate(u"other.example"_s, false, {}), D::defaultHandling);
    EXPECT_EQ(delegate.evaluate(u"api.brindove.app.evil.example"_s, true, {}), D::defaultHandling);
    EXPECT_EQ(delegate.evaluate(u"api.brindove.app"_s, true, {}), D::cancel); // no leaf
    EXPECT_EQ(delegate.evaluate(u"API.Brindove.APP"_s, true, {}), D::cancel);
    EXPECT_EQ(delegate.evaluate(u"api.brindove.app."_s, true, {}), D::cancel);
    EXPECT_EQ(delegate.evaluate(u"api.brindove.app.."_s, true, {}), D::defaultHandling);
    EXPECT_EQ(delegate.evaluate(u"pi.brindove.app"_s, true, {}), D::defaultHandling);
    EXPECT_FALSE(CertPinningDelegate::leaf({}));
    EXPECT_FALSE(CertPinningDelegate({}, u""_s).isPinnedHost(u""_s));
}

// useCredential needs three things together: the pinned host, an accepted chain and a listed leaf.
// Each of the two cancel cases takes away one of the last two.
TEST_F(BackendPinningTest, delegateDecidesOnTheLeafOfARealChain)
{
    const QList<QSslCertificate> chain = { identity->certificate };
    using D = CertPinningDelegate::Disposition;
    const CertPinningDelegate listed({ otherPin, pin() }, u"localhost"_s);
    EXPECT_EQ(listed.evaluate(u"localhost"_s, true, chain), D::useCredential);
    EXPECT_EQ(listed.evaluate(u"LOCALHOST"_s, true, chain), D::useCredential);
    EXPECT_EQ(listed.evaluate(u"localhost"_s, false, chain), D::cancel);
    EXPECT_EQ(CertPinningDelegate({ otherPin }, u"localhost"_s).evaluate(u"localhost"_s, true, chain), D::cancel);
    EXPECT_EQ(CertPinningDelegate::leaf(chain), identity->certificate);
}

// The pins come from the build, so the test states relations that hold with or without them: the
// set equals the parsed text, and plain mode goes with an empty set.
TEST(BackendPinning, sharedIsOneObjectWithTheBuildsPins)
{
    BackendPinning &shared = BackendPinning::shared();
    EXPECT_EQ(&shared, &BackendPinning::shared());
    EXPECT_EQ(shared.pins(), CertPinningPolicy::parsePins(BackendPinning::buildPins()));
    EXPECT_EQ(shared.mode() == BackendPinning::Mode::plain, shared.pins().isEmpty());
}

} // namespace VELMORA_UNITY_ID
