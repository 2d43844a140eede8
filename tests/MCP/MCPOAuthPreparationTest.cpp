// The preparation of a connector's sign-in client before any transport exists: the bootstrap
// challenge of the Google connectors, the scope bounds of what comes back, the durable
// credential, and the once-only retirement of a connection's credential.
#include "MCP/MCPOAuthPreparation.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "Models/MCP/MCPConnectionError.h"
#include "Platform/Async/Executor.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/Settings/UserDefaults.h"

#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
namespace Bootstrap = MCPOAuthConnectionBootstrap;
using Verdict = Bootstrap::ScopeVerdict;

namespace {

const QString readonly = u"https://www.googleapis.com/auth/gmail.readonly"_s;
const QString compose = u"https://www.googleapis.com/auth/gmail.compose"_s;
const QString labels = u"https://www.googleapis.com/auth/gmail.labels"_s;

// Stands in for the sign-in client: records the challenge it was handed and, as a sign-in
// would, saves the token it was given into the storage.
class SigningInAuthorizer final : public OAuthRequestAuthorizer
{
public:
    // prepare() sets this to the fixture's storage before it runs, so a token saved here is the
    // one the preparation reads back. It is null until then, and handleChallenge() uses it
    // whenever grants is set.
    std::shared_ptr<MCPKeychainTokenStorage> storage;
    // While this is empty a challenge saves nothing, and whatever the storage already holds stays
    // in place.
    std::optional<MCPOAuthToken> grants;
    bool handles = true;
    std::function<void()> duringSignIn;
    QList<std::pair<Headers, std::optional<QString>>> challenges;

    int maximumAuthorizationAttempts() const override { return 1; }
    void validateEndpointSecurity(const QUrl &) const override { }
    std::optional<QString> authorizationHeader(const QUrl &) override { return std::nullopt; }
    // The order matters: the token is saved before duringSignIn runs and before the answer is
    // given. A test can therefore change the account, or answer false, with a good token already
    // in the storage.
    QCoro::Task<bool> handleChallenge(
        TaskContext, int status, Headers headers, QUrl, std::optional<QString> key, QNetworkAccessManager *) override
    {
        EXPECT_EQ(status, 401);
        challenges.append({ headers, key });
        if (grants)
            storage->save(*grants);
        if (duringSignIn)
            duringSignIn();
        co_return handles;
    }
    QCoro::Task<void> prepareAuthorization(TaskContext, QUrl, QNetworkAccessManager *) override { co_return; }
};

// Only the scopes vary, so two tokens made from the same scopes compare equal. The durable
// credential test below relies on that.
MCPOAuthToken grant(const QStringList &scopes)
{
    return MCPOAuthToken { u"tok"_s, u"Bearer"_s, std::nullopt, scopes, QUrl(u"https://accounts.google.com"_s),
        u"refresh"_s, u"client"_s };
}

// Holds the storage, the fake authorizer and the two switches that steer an attempt. A test may
// call prepare() more than once, and the saved token, the recorded challenges and the retirement
// count carry over from one call to the next.
class PreparationTest : public ::testing::Test
{
protected:
    MCPServerDescriptor server(const QString &id)
    {
        MCPServerDescriptor descriptor;
        descriptor.id = id;
        // The display name matters because the refusal of a short grant quotes it: "Gmail didn't
        // grant all the access".
        descriptor.name = id == u"gmail"_s ? u"Gmail"_s : id;
        descriptor.endpoint = QUrl(u"https://mcp.example/"_s + id);
        return descriptor;
    }

    // The preparation's result, or the text of what it threw ("cancelled" for a cancellation).
    std::variant<bool, QString> prepare(const QString &id, bool restored)
    {
        authorizer.storage = storage;
        // The first callback tells whether the account is still the one that started the attempt,
        // the second whether the ledger recorded the retirement. Both read the fixture when they
        // are called, so a flag flipped during the sign-in is seen by a later check.
        MCPOAuthPreparation::Attempt attempt { [this] { return current; },
            [this] {
                ++ledgerRetirements;
                return ledgerRetires;
            } };
        try {
            return runAsync(MCPOAuthPreparation::prepareOAuthAuthorizerBeforeTransport(
                TaskContext(), authorizer, server(id), storage, restored, nullptr, worker, attempt));
        } catch (const CancellationError &) {
            return u"cancelled"_s;
        } catch (const Error &error) {
            return error.userMessage();
        }
    }
    // A storage that no longer offers a safe prepared credential counts as retired.
    bool retired() { return !storage->waitForSafePreparedCredential(); }

    std::shared_ptr<InMemoryKeychainStore> keychain = std::make_shared<InMemoryKeychainStore>();
    // Declared after keychain because its initializer uses it. It is bound to gmail whatever id
    // prepare() is given; the id shapes only the descriptor.
    std::shared_ptr<MCPKeychainTokenStorage> storage
        = std::make_shared<MCPKeychainTokenStorage>(u"gmail"_s, MCPTokenAccountScope::signedOutLocal(), 1, 1, keychain);
    SigningInAuthorizer authorizer;
    SerialExecutor worker { u"preparation-test"_s };
    bool current = true;
    bool ledgerRetires = true;
    // Counts the calls to the ledger callback, including those it answers with false.
    int ledgerRetirements = 0;
};

} // namespace

TEST(MCPOAuthConnectionBootstrap, googleConnectorsAnnounceTheirMetadataAndRequiredScopes)
{
    const auto gmail = Bootstrap::requirement(u"gmail"_s);
    ASSERT_TRUE(gmail);
    EXPECT_EQ(gmail->operationKey, u"brindove-bootstrap:gmail-reviewed"_s);
    EXPECT_EQ(gmail->resourceMetadataURL.path(), u"/.well-known/oauth-protected-resource/create_draft"_s);
    // The text is compared whole, so the scope order is part of the contract: compose comes before
    // readonly.
    EXPECT_EQ(Bootstrap::challenge(*gmail),
        "Bearer resource_metadata=\"https://gmailmcp.googleapis.com/.well-known/oauth-protected-resource/"
        "create_draft\", scope=\"https://www.googleapis.com/auth/gmail.compose "
        "https://www.googleapis.com/auth/gmail.readonly\"");
    const auto analytics = Bootstrap::requirement(u"google-analytics"_s);
    ASSERT_TRUE(analytics);
    EXPECT_EQ(analytics->operationKey, u"brindove-bootstrap:analytics-read"_s);
    EXPECT_EQ(analytics->resourceMetadataURL.path(), u"/.well-known/oauth-protected-resource/get_metadata"_s);
    // Having no bootstrap requirement does not mean having no scope bounds: slack still refuses
    // chat:write below.
    EXPECT_FALSE(Bootstrap::requirement(u"slack"_s));

    struct Case
    {
        const char *server;
        QStringList scopes;
        Verdict verdict;
    };
    // labels is allowed for gmail but not required, so on its own it is missingRequiredScope, not
    // outsideAllowedScopes. An empty grant is refused for slack, which has bounds, and accepted
    // for linear.
    const Case cases[] = {
        { "gmail", { readonly, compose }, Verdict::acceptable },
        { "gmail", { readonly, compose, labels }, Verdict::acceptable },
        { "gmail", { labels }, Verdict::missingRequiredScope },
        { "gmail", { readonly, compose, u"https://mail.google.com/"_s }, Verdict::outsideAllowedScopes },
        { "slack", {}, Verdict::outsideAllowedScopes },
        { "slack", { u"chat:write"_s }, Verdict::outsideAllowedScopes },
        { "slack", { u"im:read"_s }, Verdict::acceptable },
        { "linear", {}, Verdict::acceptable },
    };
    // The scopes are compared as a set, so their order and any duplicates have no effect on the
    // verdict.
    for (const Case &test : cases)
        EXPECT_EQ(Bootstrap::scopeVerdict(
                      QString::fromLatin1(test.server), QSet<QString>(test.scopes.cbegin(), test.scopes.cend())),
            test.verdict)
            << test.server << " " << qPrintable(test.scopes.join(u' '));
}

TEST_F(PreparationTest, aServerWithNothingToPrepareIsNotAsked)
{
    // The false here is a returned value, not a failure: a failure would come back as the text
    // alternative of the variant.
    EXPECT_EQ(prepare(u"linear"_s, false), (std::variant<bool, QString>(false)));
    EXPECT_TRUE(authorizer.challenges.isEmpty());
}

TEST_F(PreparationTest, aRestoredCredentialIsCheckedWithABareChallenge)
{
    // The fake grants nothing in this test, so the credential behind the true result is the one
    // saved here. linear has no bootstrap requirement either, which is why the challenge carries
    // no headers.
    storage->save(grant({ u"read"_s }));
    EXPECT_EQ(prepare(u"linear"_s, true), (std::variant<bool, QString>(true)));
    ASSERT_EQ(authorizer.challenges.size(), 1);
    EXPECT_TRUE(authorizer.challenges.first().first.isEmpty());
    EXPECT_EQ(authorizer.challenges.first().second, u"brindove-bootstrap:restored"_s);
}

TEST_F(PreparationTest, gmailSignsInForItsRequiredScopesAndRefusesAGrantWithoutThem)
{
    authorizer.grants = grant({ readonly, compose });
    EXPECT_EQ(prepare(u"gmail"_s, false), (std::variant<bool, QString>(true)));
    ASSERT_EQ(authorizer.challenges.size(), 1);
    EXPECT_EQ(
        authorizer.challenges.first().first.first().second, Bootstrap::challenge(*Bootstrap::requirement(u"gmail"_s)));
    EXPECT_EQ(authorizer.challenges.first().second, u"brindove-bootstrap:gmail-reviewed"_s);

    // Told as what it is, not as a keyring that failed to save.
    authorizer.grants = grant({ labels });
    // The sign-in was handled and its token saved, so only the scopes can cause this refusal.
    EXPECT_EQ(prepare(u"gmail"_s, false),
        (std::variant<bool, QString>(
            u"Gmail didn't grant all the access Brindove needs. Connect again and allow every permission it asks "
            u"for."_s)));
    // The count spans both runs: the accepted grant and the refused one together cost one
    // retirement.
    EXPECT_EQ(ledgerRetirements, 1);
}

TEST_F(PreparationTest, anUnusableOutcomeRetiresTheCredentialBeforeItFails)
{
    // Taken from the error itself, so a change of wording does not break the comparison.
    const QString notSaved = MCPConnectionError(MCPConnectionError::Code::credentialPersistenceFailed).userMessage();
    // The grant has the right scopes, so the failure comes from the authorizer's answer alone: a
    // saved token does not make up for a challenge that was not handled.
    authorizer.handles = false;
    authorizer.grants = grant({ readonly, compose });
    EXPECT_EQ(prepare(u"gmail"_s, false), (std::variant<bool, QString>(notSaved)));
    EXPECT_EQ(ledgerRetirements, 1);
    // Once the ledger has recorded the retirement, the storage is left usable.
    EXPECT_FALSE(retired());
    // The ledger could not record it: the storage itself is retired.
    ledgerRetires = false;
    EXPECT_EQ(prepare(u"gmail"_s, false), (std::variant<bool, QString>(notSaved)));
    EXPECT_TRUE(retired());
}

TEST_F(PreparationTest, anAccountThatChangedDuringTheSignInCancelsAndRetiresTheStorage)
{
    authorizer.grants = grant({ readonly, compose });
    // The account changes after the token was saved, so the attempt has to check it again once the
    // challenge returns. A check made only at the start would let this credential through.
    authorizer.duringSignIn = [this] { current = false; };
    EXPECT_EQ(prepare(u"gmail"_s, false), (std::variant<bool, QString>(u"cancelled"_s)));
    EXPECT_TRUE(retired());
    // A changed account goes straight to retiring the storage, without asking the ledger.
    EXPECT_EQ(ledgerRetirements, 0);
}

TEST(MCPOAuthPreparation, onlyAnHttpsIssuerIsReusedAndOnlyADurableTokenCounts)
{
    MCPOAuthToken token = grant({});
    // The scheme is lowered and the dot segment dropped: "HTTPS" becomes "https" and "/o/./oauth"
    // becomes "/o/oauth".
    token.authorizationServer = QUrl(u"HTTPS://Accounts.example/o/./oauth"_s);
    EXPECT_EQ(MCPOAuthPreparation::validatedRestoredOAuthIssuer(token), QUrl(u"https://Accounts.example/o/oauth"_s));
    // These have one fault apiece, in order: user info, a query, a fragment and a plain http
    // scheme.
    for (const char *issuer :
        { "https://u@a.example", "https://a.example?q", "https://a.example#f", "http://a.example" }) {
        token.authorizationServer = QUrl(QString::fromLatin1(issuer));
        EXPECT_FALSE(MCPOAuthPreparation::validatedRestoredOAuthIssuer(token)) << issuer;
    }

    auto keychain = std::make_shared<InMemoryKeychainStore>();
    auto storage = std::make_shared<MCPKeychainTokenStorage>(
        u"notion"_s, MCPTokenAccountScope::signedOutLocal(), 1, 1, keychain);
    EXPECT_FALSE(MCPOAuthPreparation::durableOAuthCredential(*storage));
    storage->save(grant({ u"read"_s }));
    EXPECT_EQ(MCPOAuthPreparation::durableOAuthCredential(*storage), grant({ u"read"_s }));
    // The token was saved and readable a moment ago; retiring the storage is enough to stop it
    // counting as durable.
    storage->retire(false);
    EXPECT_FALSE(MCPOAuthPreparation::durableOAuthCredential(*storage));
}

TEST(MCPLiveOAuthRetirementBoundary, retiresOnceWhoeverCommitsFirst)
{
    MCPProviderGenerationLedger ledger(std::nullopt);
    // A ledger with nothing recorded still has to give a generation for this pair, since the
    // boundaries below are built on it.
    const std::optional<quint64> generation = ledger.generation(u"local"_s, u"notion"_s);
    ASSERT_TRUE(generation);
    // Five generations ahead of the ledger, so the commit must be refused. It runs first on
    // purpose: had it moved the generation, the valid boundary after it would no longer match.
    MCPLiveOAuthRetirementBoundary stale(ledger, u"local"_s, u"notion"_s, u"row-0"_s, *generation + 5);
    EXPECT_FALSE(stale.commit());
    MCPLiveOAuthRetirementBoundary boundary(ledger, u"local"_s, u"notion"_s, u"row-1"_s, *generation);
    const auto first = boundary.commit();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->retiredGeneration, *generation);
    // A repeated commit hands back the first result. It neither fails because the generation has
    // moved on nor retires the new one.
    EXPECT_EQ(boundary.commit(), first);
    // One entry after three commits: the refused and the repeated one add no cleanup work.
    EXPECT_EQ(ledger.cleanupDebt().size(), 1);
    EXPECT_EQ(ledger.generation(u"local"_s, u"notion"_s), first->activeGeneration);
}

} // namespace VELMORA_UNITY_ID
