// What the connector OAuth client reads from servers before it trusts any address in it.
#include "Net/OAuth/OAuthMetadata.h"
#include "Net/OAuth/MCPOAuthClient.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// An address passes on one of two grounds: https with a host, or plain http to the literal
// 127.0.0.1. User info, a fragment or an empty host rules it out even under https.
TEST(OAuthMetadata, onlyHttpsOrPlainHttpToTheIPv4LoopbackIsReachable)
{
    const struct
    {
        const char *url;
        bool allowed;
    } cases[] = {
        { "https://auth.test/token", true },
        { "HTTPS://auth.test/token", true },
        { "http://127.0.0.1:4/token", true },
        { "http://localhost:4/token", false },
        { "http://127.0.0.2:4/token", false },
        { "http://auth.test/token", false },
        { "https://user:pw@auth.test/token", false },
        { "https://auth.test/token#part", false },
        { "ftp://auth.test/token", false },
        { "https:///token", false },
    };
    // QUrl lower-cases the scheme as it parses, so the row written HTTPS is compared as https.
    for (const auto &[url, allowed] : cases)
        EXPECT_EQ(isAllowedOAuthURL(QUrl(QString::fromLatin1(url))), allowed) << url;
}

TEST(OAuthMetadata, aBearerChallengeGivesItsResourceMetadataScopeAndError)
{
    // One header value can carry several challenges, and commas separate both the challenges and
    // the parameters within one. The parser has to pass over Basic and its realm and still keep
    // the three Bearer parameters together.
    const std::optional<OAuthBearerChallenge> challenge
        = OAuthBearerChallenge::parse(R"(Basic realm="x", Bearer error="insufficient_scope", scope="a b", )"
                                      R"(resource_metadata="https://r.test/.well-known/oauth-protected-resource/mcp")");
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->error, u"insufficient_scope"_s);
    EXPECT_EQ(challenge->scope, u"a b"_s);
    EXPECT_EQ(challenge->resourceMetadata, QUrl(u"https://r.test/.well-known/oauth-protected-resource/mcp"_s));

    // An address the client may not reach is dropped, not followed.
    const std::optional<OAuthBearerChallenge> plain
        = OAuthBearerChallenge::parse(R"(Bearer resource_metadata="http://r.test/meta")");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->resourceMetadata);
    // Without a Bearer challenge there is no result at all, unlike the case above, where the
    // challenge is read and only its address is missing.
    EXPECT_FALSE(OAuthBearerChallenge::parse(R"(Basic realm="x")"));
}

TEST(OAuthMetadata, metadataWithAnUnreachableOrMistypedMemberIsRefused)
{
    const QByteArray server = R"({"issuer":"https://a.test","authorization_endpoint":"https://a.test/auth",)"
                              R"("token_endpoint":"https://a.test/token","code_challenge_methods_supported":["S256"]})";
    const std::optional<OAuthAuthorizationServerMetadata> read = OAuthAuthorizationServerMetadata::decode(server);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->codeChallengeMethodsSupported, QStringList { u"S256"_s });
    // An endpoint the document leaves out reads as absent and does not fail the decoding.
    EXPECT_FALSE(read->registrationEndpoint);
    QByteArray insecure = server;
    // Only the token endpoint turns to http, so the refusal comes from that one address. Unlike a
    // challenge, metadata is refused whole and does not merely lose the bad member.
    insecure.replace("https://a.test/token", "http://a.test/token");
    EXPECT_FALSE(OAuthAuthorizationServerMetadata::decode(insecure));
    EXPECT_FALSE(OAuthAuthorizationServerMetadata::decode(R"({"issuer":3})"));

    // The accepted document and the one after it differ only in the scheme of the authorization
    // server.
    EXPECT_TRUE(OAuthProtectedResourceMetadata::decode(
        R"({"resource":"https://r.test/mcp","authorization_servers":["https://a.test"]})"));
    EXPECT_FALSE(OAuthProtectedResourceMetadata::decode(
        R"({"resource":"https://r.test/mcp","authorization_servers":["http://a.test"]})"));
    EXPECT_FALSE(OAuthProtectedResourceMetadata::decode(R"({"resource":"https://r.test/mcp","scopes_supported":[1]})"));
}

TEST(OAuthMetadata, aTokenAnswerNeedsItsTokenAndTypeAndAUsableLifetime)
{
    const std::optional<OAuthTokenResponse> read = OAuthTokenResponse::decode(
        R"({"access_token":"a","token_type":"bearer","expires_in":3600,"refresh_token":"","scope":"x"})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->expiresIn, 3600);
    // An empty refresh token is none: the one kept from before stays.
    EXPECT_FALSE(read->refreshToken);
    // A lifetime that is negative or written as a string refuses the whole answer; it is not read
    // as an answer without a lifetime.
    EXPECT_FALSE(OAuthTokenResponse::decode(R"({"access_token":"a","token_type":"bearer","expires_in":-1})"));
    EXPECT_FALSE(OAuthTokenResponse::decode(R"({"access_token":"a","token_type":"bearer","expires_in":"60"})"));
    // An empty access token is an error, where an empty refresh token merely counts as absent.
    EXPECT_FALSE(OAuthTokenResponse::decode(R"({"access_token":"","token_type":"bearer"})"));
    EXPECT_FALSE(OAuthTokenResponse::decode(R"({"access_token":"a"})"));
}

TEST(OAuthMetadata, discoveryTriesThePathSpecificAddressesFirst)
{
    // The well-known part goes between the host and the path, so /v1/mcp ends up behind it. The
    // address without the path is the fallback, and the list order is the order of the attempts.
    EXPECT_EQ(MCPOAuthClient::protectedResourceMetadataURLs(QUrl(u"https://r.test/v1/mcp"_s)),
        (QList<QUrl> { QUrl(u"https://r.test/.well-known/oauth-protected-resource/v1/mcp"_s),
            QUrl(u"https://r.test/.well-known/oauth-protected-resource"_s) }));
    // An issuer with a path gives three addresses: the path behind each of the two well-known
    // names, then the OpenID name appended to the path.
    EXPECT_EQ(MCPOAuthClient::authorizationServerMetadataURLs(QUrl(u"https://a.test/tenant"_s)),
        (QList<QUrl> { QUrl(u"https://a.test/.well-known/oauth-authorization-server/tenant"_s),
            QUrl(u"https://a.test/.well-known/openid-configuration/tenant"_s),
            QUrl(u"https://a.test/tenant/.well-known/openid-configuration"_s) }));
    // With no path, inserting and appending the OpenID name give the same address, so two remain
    // and none is tried twice.
    EXPECT_EQ(MCPOAuthClient::authorizationServerMetadataURLs(QUrl(u"https://a.test"_s)),
        (QList<QUrl> { QUrl(u"https://a.test/.well-known/oauth-authorization-server"_s),
            QUrl(u"https://a.test/.well-known/openid-configuration"_s) }));
}

} // namespace VELMORA_UNITY_ID
