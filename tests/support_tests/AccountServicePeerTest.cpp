// The account-service peer keeps the rules other tests rely on: string-only bodies, rotating
// refresh tokens, and a deletion that a repeated idempotency key finds again.
#include "support/AccountServicePeer.h"

#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <memory>

namespace VELMORA_UNITY_ID {

using namespace velmora::test;

namespace {

// The status is 0 when a reply carries no HTTP status, because toInt() on an absent attribute
// gives 0, so a transport failure cannot pass for one of the expected codes.
struct Answered
{
    int status = 0;
    QByteArray body;
};

class AccountServicePeerTest : public testing::Test
{
protected:
    // Runs one request to its end before returning. The headers argument replaces the default list
    // and is not added to it: passing {} leaves the JSON Content-Type out, and a deletion sends
    // just the headers it names.
    Answered send(const QByteArray &verb, QByteArrayView path, const QByteArray &body,
        const QList<std::pair<QByteArray, QByteArray>> &headers = { { "Content-Type", "application/json" } })
    {
        QNetworkRequest request(peer.server().url(path));
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        const std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(request, verb, body));
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll() };
    }

    // Declared before nam, so the network manager is destroyed first, while the peer it talked to
    // still exists.
    AccountServicePeer peer;
    QNetworkAccessManager nam;
};

} // namespace

TEST_F(AccountServicePeerTest, readsOnlyFlatStringObjectsWithItsKeys)
{
    // Each of the three 400s breaks one rule: a number where a string belongs, an unknown key
    // beside the right one, and no JSON Content-Type. The well-formed request after them gets past
    // those checks and is refused for its token, hence 401.
    EXPECT_EQ(send("POST", "/auth/session/refresh", R"({"refresh_token":7})").status, 400);
    EXPECT_EQ(send("POST", "/auth/session/refresh", R"({"refresh_token":"x","extra":"y"})").status, 400);
    EXPECT_EQ(send("POST", "/auth/session/refresh", R"({"refresh_token":"x"})", {}).status, 400);
    const Answered refused = send("POST", "/auth/session/refresh", R"({"refresh_token":"x"})");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, QByteArray(R"({"error":"Session expired."})"));

    const auto [access, refresh] = peer.issueSession();
    const Answered renewed = send("POST", "/auth/session/refresh", R"({"refresh_token":")" + refresh.toUtf8() + "\"}");
    EXPECT_EQ(renewed.status, 200);
    // Compared as bytes, so key order and spacing count as well as values: the keys are in
    // alphabetical order, inside user too. The renewal hands out pair 2 and uses up the token it
    // was given.
    EXPECT_EQ(renewed.body,
        QByteArray(R"({"access_token":"access-token-2","expires_in":3600,"refresh_token":"refresh-token-2",)"
                   R"("user":{"displayName":"Pat Example","email":"person@example.com","id":"user-1"}})"));
    EXPECT_FALSE(peer.isRefreshTokenValid(refresh));
}

TEST_F(AccountServicePeerTest, deletionChecksItsHeadersAndRecognisesARepeat)
{
    const auto [access, refresh] = peer.issueSession();
    const QByteArray bearer = "Bearer " + access.toUtf8();
    // An empty key or proof leaves its header out, which is how the first call below asks for a
    // deletion without a proof.
    const auto remove = [&](const QByteArray &authorization, const QByteArray &key, const QByteArray &proof) {
        QList<std::pair<QByteArray, QByteArray>> headers { { "Authorization", authorization } };
        if (!key.isEmpty())
            headers.append({ "Idempotency-Key", key });
        if (!proof.isEmpty())
            headers.append({ "Account-Deletion-Session-Proof", proof });
        return send("DELETE", "/auth/account", {}, headers);
    };
    EXPECT_EQ(remove(bearer, "k1", {}).status, 400);
    EXPECT_EQ(remove("Bearer someone-else", "k1", "p").status, 401);
    EXPECT_EQ(remove(bearer, "k1", "p").status, 204);
    EXPECT_TRUE(peer.accountDeleted());
    EXPECT_FALSE(peer.isRefreshTokenValid(refresh));
    // Key k1 belongs to the deletion already done, so its repeat gets the same 204. A new key, k2,
    // finds the account gone and gets 200 with an outcome instead.
    EXPECT_EQ(remove(bearer, "k1", "p").status, 204);
    const Answered again = remove(bearer, "k2", "p");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, QByteArray(R"({"outcome":"already_deleted"})"));
}

TEST_F(AccountServicePeerTest, scriptedAnswersComeFirstAndHeldAnswersWaitForRelease)
{
    peer.enqueue("/auth/email/start", Response(503));
    EXPECT_EQ(send("POST", "/auth/email/start", R"({"email":"a@b.co"})").status, 503);
    EXPECT_EQ(send("POST", "/auth/email/start", R"({"email":"a@b.co"})").status, 200);

    peer.setHoldAnswers(true);
    // Posted directly, because send() waits for the reply to finish and would fail its expectation
    // while the answer is held.
    const std::unique_ptr<QNetworkReply> reply([&] {
        QNetworkRequest request(peer.server().url("/auth/email/verify"));
        request.setRawHeader("Content-Type", "application/json");
        return nam.post(request, QByteArray(R"({"email":"a@b.co","code":"123456"})"));
    }());
    // The count includes the two requests above, so the third is the verify request. Once it has
    // arrived, 50 ms without a finish means that the answer is held, not that the request is still
    // on its way.
    ASSERT_TRUE(peer.server().waitForRequests(3));
    EXPECT_FALSE(waitUntil([&] { return reply->isFinished(); }, std::chrono::milliseconds(50)));
    EXPECT_EQ(peer.server().releaseHeldParts(), 1);
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
}

} // namespace VELMORA_UNITY_ID
