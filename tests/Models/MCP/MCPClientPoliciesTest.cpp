/*
 * Checks the rules applied before and during sign-in to an MCP server. CustomServerValidation
 * turns a typed name and URL into a validated server or a rejection with a reason to show.
 * MCPClientAuthenticationPolicy picks the client identity from a descriptor and a restored id. The
 * scope selectors then narrow what a server asks for or offers to a provider's allowed list, with
 * parse() and serialize() converting between scope strings and sets.
 */
#include "Models/MCP/LeastPrivilegeScopes.h"
#include "Models/MCP/MCPCatalog.h"
#include "Models/MCP/MCPClientAuthentication.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Method = OAuthClientAuthentication::Method;
using Rejection = CustomServerRejection::Kind;

// Reduces the variant to its rejection kind, so that nullopt means the input was accepted.
std::optional<Rejection> rejectionOf(const QString &name, const QString &url)
{
    const auto result = CustomServerValidation::validate(name, url);
    if (const auto *rejection = std::get_if<CustomServerRejection>(&result))
        return rejection->kind;
    return std::nullopt;
}

QSet<QString> set(std::initializer_list<QString> scopes)
{
    return QSet<QString>(scopes);
}

} // namespace

TEST(ConnectorCatalogInventory, keepsTheCatalogDescriptorBesideTheConfiguredSlackClient)
{
    const std::optional<MCPServerDescriptor> slack = MCPCatalog::slack(u"1.2"_s);
    const QList<ConnectorCatalogEntry> entries = ConnectorCatalogEntry::inventory({ *slack });
    ASSERT_EQ(entries.size(), 27);
    const ConnectorCatalogEntry &row = entries.at(21);
    // The client id given to MCPCatalog::slack() shows up in the configured copy alone; the
    // catalogue descriptor in the same row stays without one.
    EXPECT_FALSE(row.descriptor.fixedPublicClientID);
    EXPECT_EQ(row.configuredServer->fixedPublicClientID, u"1.2"_s);
}

TEST(MCPClientAuthenticationPolicy, prefersAPublicIdThenAFixedPairThenTheRestoredId)
{
    MCPServerDescriptor descriptor;
    // With nothing fixed and nothing restored the client id is left empty and no secret is set.
    EXPECT_EQ(MCPClientAuthenticationPolicy::authentication(descriptor, std::nullopt),
        (OAuthClientAuthentication { Method::none, u""_s, std::nullopt }));
    EXPECT_EQ(MCPClientAuthenticationPolicy::authentication(descriptor, u"restored"_s).clientID, u"restored"_s);
    descriptor.fixedClientID = u"id"_s;
    EXPECT_EQ(MCPClientAuthenticationPolicy::authentication(descriptor, std::nullopt),
        (OAuthClientAuthentication { Method::none, u""_s, std::nullopt }))
        << "an id without a secret is no confidential client";
    descriptor.fixedClientSecret = u"secret"_s;
    descriptor.fixedPublicClientID = u""_s;
    // A complete fixed pair wins over the restored id, and the secret is posted. The public id set
    // just above is present but empty, so it does not count as a public client.
    EXPECT_EQ(MCPClientAuthenticationPolicy::authentication(descriptor, u"restored"_s),
        (OAuthClientAuthentication { Method::clientSecretPost, u"id"_s, u"secret"_s }));
    descriptor.fixedPublicClientID = u"public"_s;
    // A usable public id outranks the pair still set on the descriptor, and the secret is then
    // left out of the result.
    EXPECT_EQ(MCPClientAuthenticationPolicy::authentication(descriptor, std::nullopt),
        (OAuthClientAuthentication { Method::none, u"public"_s, std::nullopt }));
}

TEST(CustomServerValidation, acceptsTrimmedHttpsEndpointsAndRejectsTheRestInOrder)
{
    const auto accepted = CustomServerValidation::validate(u"  Acme \n"_s, u"\n https://mcp.acme.example/mcp \t"_s);
    ASSERT_TRUE(std::holds_alternative<ValidatedCustomServer>(accepted));
    EXPECT_EQ(std::get<ValidatedCustomServer>(accepted),
        (ValidatedCustomServer { u"Acme"_s, QUrl(u"https://mcp.acme.example/mcp"_s) }));
    // nullopt here means accepted: the scheme is compared without regard to case, unlike the
    // backend base of the hosted redirect.
    EXPECT_FALSE(rejectionOf(u"A"_s, u"HTTPS://mcp.acme.example/mcp"_s));

    struct Case
    {
        const char16_t *name;
        const char16_t *url;
        Rejection kind;
    };
    // The first row is wrong in both fields and shows that the name is checked before the URL. An
    // address without a scheme is no URL at all, while a readable one with another scheme is
    // notHTTPS. A user name alone or a password alone is enough for embeddedCredentials.
    const Case cases[] = {
        { u" \n", u"not a url", Rejection::missingName },
        { u"A", u"mcp.acme.example/mcp", Rejection::notAURL },
        { u"A", u"https://exa mple.com", Rejection::notAURL },
        { u"A", u"", Rejection::notAURL },
        { u"A", u"http://mcp.acme.example/mcp", Rejection::notHTTPS },
        { u"A", u"FTP://mcp.acme.example", Rejection::notHTTPS },
        { u"A", u"https:///mcp", Rejection::noHost },
        { u"A", u"https://user@mcp.acme.example/mcp", Rejection::embeddedCredentials },
        { u"A", u"https://:pw@mcp.acme.example/mcp", Rejection::embeddedCredentials },
    };
    for (const Case &c : cases)
        EXPECT_EQ(rejectionOf(QString::fromUtf16(c.name), QString::fromUtf16(c.url)), c.kind)
            << QString::fromUtf16(c.url).toStdString();

    // The detail, here the scheme, is worked into the sentence; the other kinds below are built
    // with an empty detail.
    EXPECT_EQ((CustomServerRejection { Rejection::notHTTPS, u"http"_s }).reason(),
        u"Brindove connects over https only — this endpoint is http://. Ask whoever runs the server for its https address."_s);
    EXPECT_EQ((CustomServerRejection { Rejection::notAURL, {} }).reason(),
        u"That is not a URL. Paste the server's full endpoint, like https://mcp.example.com/mcp."_s);
    EXPECT_EQ((CustomServerRejection { Rejection::noHost, {} }).reason(),
        u"That URL names no server. Paste the full endpoint, like https://mcp.example.com/mcp."_s);
    EXPECT_EQ((CustomServerRejection { Rejection::missingName, {} }).reason(),
        u"Give this server a name so you can recognise it later."_s);
    EXPECT_EQ((CustomServerRejection { Rejection::embeddedCredentials, {} }).reason(),
        u"Remove the username and password from the URL. Brindove signs in with OAuth, and a URL carrying a password "
        u"would be stored on this computer."_s);
}

TEST(LeastPrivilegeScopes, requestOnlyAllowedScopesWithTheChallengeWinning)
{
    const SlackLeastPrivilegeOAuthScopeSelector slack;
    // The first argument is the scope string of the server's challenge, the second the list of
    // scopes it offers. chat:write is dropped because it is not allowed, which leaves two of the
    // three.
    const auto chosen
        = slack.choose(std::nullopt, QStringList { u"search:read.public"_s, u"chat:write"_s, u"channels:history"_s });
    EXPECT_EQ(chosen, set({ u"channels:history"_s, u"search:read.public"_s }));
    EXPECT_EQ(slack.serialize(*chosen), u"channels:history search:read.public"_s);
    // List items are compared whole and not split at spaces, so this single item matches no
    // allowed scope and the result is nullopt, not an empty set.
    EXPECT_FALSE(slack.choose(std::nullopt, QStringList { u"search:read.public channels:read"_s }));
    // With neither challenge nor list the selector falls back to its own default scope.
    EXPECT_EQ(slack.choose(std::nullopt, std::nullopt), set({ u"search:read.public"_s }));
    EXPECT_FALSE(slack.choose(u"chat:write"_s, QStringList { u"channels:read"_s }));
    EXPECT_EQ(SlackLeastPrivilegeOAuthScopeSelector::allowed().size(), 12);

    // A challenge, in contrast to a list item, is parsed into separate scopes, here at the comma
    // and the space.
    EXPECT_EQ(
        GongLeastPrivilegeOAuthScopeSelector().choose(u"mcp:read, mcp:write"_s, std::nullopt), set({ u"mcp:read"_s }));
    EXPECT_EQ(CloseLeastPrivilegeOAuthScopeSelector().choose(std::nullopt, std::nullopt), set({ u"mcp.read"_s }));
    // The default mcp.read is not added once the server offers a list with an allowed scope in it.
    EXPECT_EQ(CloseLeastPrivilegeOAuthScopeSelector().choose(std::nullopt, QStringList { u"offline_access"_s }),
        set({ u"offline_access"_s }));
    const ApolloLeastPrivilegeOAuthScopeSelector apollo;
    EXPECT_EQ(apollo.choose(std::nullopt, std::nullopt), ApolloLeastPrivilegeOAuthScopeSelector::minimum());
    // A QSet has no fixed iteration order, so serialize() has to sort for the string to be the
    // same on each run.
    EXPECT_TRUE(apollo.serialize(ApolloLeastPrivilegeOAuthScopeSelector::minimum())->startsWith(u"contact_read "_s));
    EXPECT_EQ(ApolloLeastPrivilegeOAuthScopeSelector::allowed().size(), 19);
    EXPECT_FALSE(PipedriveLeastPrivilegeOAuthScopeSelector().choose(u""_s, QStringList { u"search:read"_s }));

    // Runs of commas and white space count as one separator and yield no empty scopes.
    EXPECT_EQ(slack.parse(u"a,,b  c\n"_s), set({ u"a"_s, u"b"_s, u"c"_s }));
    // An empty set serializes to nullopt, so a caller can tell that there is nothing to request.
    EXPECT_FALSE(slack.serialize({}));
    EXPECT_EQ(slack.serialize(set({ u"b"_s, u"a"_s })), u"a b"_s);
}

TEST(LeastPrivilegeScopes, googleAndAtlassianAskForNoMoreThanTheirLists)
{
    const QString readonly = u"https://www.googleapis.com/auth/gmail.readonly"_s;
    const QString send = u"https://www.googleapis.com/auth/gmail.send"_s;
    const GmailLeastPrivilegeOAuthScopeSelector gmail;
    EXPECT_EQ(gmail.choose(readonly + u" "_s + send + u" openid"_s, std::nullopt), set({ readonly }));
    // A challenge that names nothing allowed ends the choice. The list is not used as a fallback,
    // although the scope in it would be allowed.
    EXPECT_FALSE(gmail.choose(send, QStringList { readonly }));
    // Nothing offered: Gmail asks only for reading, Analytics for its one scope, Atlassian for all.
    EXPECT_EQ(gmail.choose(std::nullopt, std::nullopt), set({ readonly }));
    EXPECT_EQ(GmailLeastPrivilegeOAuthScopeSelector::allowed().size(), 3);
    EXPECT_EQ(GoogleAnalyticsLeastPrivilegeOAuthScopeSelector().choose(std::nullopt, std::nullopt),
        set({ u"https://www.googleapis.com/auth/analytics.readonly"_s }));
    const AtlassianLeastPrivilegeOAuthScopeSelector atlassian;
    EXPECT_EQ(atlassian.choose(std::nullopt, std::nullopt), AtlassianLeastPrivilegeOAuthScopeSelector::allowed());
    EXPECT_EQ(AtlassianLeastPrivilegeOAuthScopeSelector::allowed().size(), 12);
    // A scope outside the allowed list is dropped even when the server offers it, and the full
    // default does not come back in its place.
    EXPECT_EQ(atlassian.choose(std::nullopt, QStringList { u"read:me"_s, u"manage:jira-configuration"_s }),
        set({ u"read:me"_s }));

    // Whitespace of any kind separates; a comma does not.
    EXPECT_EQ(
        atlassian.parse(u"read:me  email\tread:jira-work\n"_s), atlassian.parse(u"read:me email read:jira-work"_s));
    // The whole text stays one scope, where the Slack selector's parse() would give two.
    EXPECT_EQ(atlassian.parse(u"read:me,email"_s), set({ u"read:me,email"_s }));
    EXPECT_EQ(atlassian.serialize(set({ u"write:jira-work"_s, u"email"_s, u"read:me"_s })),
        u"email read:me write:jira-work"_s);

    const QList<std::pair<QString, QString>> offline { { u"access_type"_s, u"offline"_s },
        { u"prompt"_s, u"consent"_s } };
    // The pairs are compared as a list, so their order counts too.
    EXPECT_EQ(GoogleOfflineAccess::queryItems(), offline);
}

} // namespace VELMORA_UNITY_ID
