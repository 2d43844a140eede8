/*
 * Lists a server's tools within fixed limits and restarts an expired MCP session with a credential
 * that was approved beforehand. For a restart, connectRecovery freezes the token into an
 * ApprovedCredential, wraps it in a RecoveryAuthorizer and a connection-bound authorizer, and
 * connects a new client through them. The authorizer neither signs in nor refreshes: it answers
 * with a header only while the stored token still equals the approved one. The client reaches its
 * authorizer through a weak pointer, so the returned connection has to keep both alive.
 */
#include "MCP/MCPSessionEstablishment.h"

#include "MCP/Client/MCPClient.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "Net/OAuth/MCPOAuthClient.h"
#include "Net/OAuth/OAuthMetadata.h"
#include "Net/OAuth/RequestInterception.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora::MCPSessionEstablishment {

namespace {

// sizeLimit matters only for the size message and is cut down to whole MiB, so a limit of 1.5 MiB
// would read as 1.
QString toolDiscoveryText(ToolDiscoveryFailure::Kind kind, qint64 sizeLimit)
{
    switch (kind) {
    case ToolDiscoveryFailure::Kind::cursorCycle:
        return u"Tool discovery returned a repeated page cursor."_s;
    case ToolDiscoveryFailure::Kind::pageLimit:
        return u"Tool discovery exceeded 100 pages."_s;
    case ToolDiscoveryFailure::Kind::toolLimit:
        return u"Tool discovery exceeded 10,000 tools."_s;
    case ToolDiscoveryFailure::Kind::sizeLimit:
        return u"Tool discovery exceeded %1 MiB of listing pages."_s.arg(sizeLimit / (1024 * 1024));
    }
    return {};
}

// Resolves dot segments, so that "/a/../mcp" and "/mcp" compare as equal. Endpoints and request
// URLs both have to pass through here before they are compared.
QUrl standardized(const QUrl &url)
{
    return url.adjusted(QUrl::NormalizePathSegments);
}

// The client a recovery's re-authorization hands on, reachable without keeping it alive; set
// only once the client exists, which is after the authorizer that may ask for it.
struct RecoveryClientReference
{
    // Guards the pointer below, which connectRecovery sets and the re-authorization handler reads.
    std::mutex lock;
    QPointer<MCPClient> client;
};

} // namespace

// The base class is built before m_provider, so the message is composed while provider still holds
// its text.
Expired::Expired(QString provider)
    : Error(provider + u"'s connection session expired. Connect again to start a fresh session."_s)
    , m_provider(std::move(provider))
{ }

RecoveryFailed::RecoveryFailed(QString provider)
    : Error(provider + u"'s connection session could not be restarted. Connect again to authorize explicitly."_s)
    , m_provider(std::move(provider))
{ }

RecoveryCredentialUnavailable::RecoveryCredentialUnavailable()
    : Error(u"The approved session-recovery credential is no longer available."_s)
{ }

ToolDiscoveryFailure::ToolDiscoveryFailure(Kind kind, qint64 sizeLimit)
    : Error(toolDiscoveryText(kind, sizeLimit))
    , m_kind(kind)
{ }

// An expired session is recognised by the error's kind together with its exact detail text, so a
// change to that wording in the client would stop it from being detected.
bool isSessionExpired(const std::exception &error)
{
    const auto *client = dynamic_cast<const MCPClientError *>(&error);
    return client && client->kind() == MCPClientError::Kind::internal && client->detail() == u"Session expired"_s;
}

bool isSessionExpired(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so an empty one is answered here.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &thrown) {
        return isSessionExpired(thrown);
    } catch (...) {
        return false;
    }
}

// Follows the page cursors until a page has none and returns the tools in listing order. It is all
// or nothing: when a limit is hit, the tools gathered so far are discarded with the exception.
// onProgress may be empty; it is called once with zeros before the first request and then for each
// page received.
QCoro::Task<QList<MCPValue>> discoverAllTools(TaskContext context, MCPClient &client,
    std::function<void(const DiscoveryProgress &)> onProgress, qint64 maximumBytes)
{
    const auto report = [&](qint64 pages, qint64 tools, bool complete) {
        if (onProgress)
            onProgress(DiscoveryProgress { pages, tools, complete });
    };
    QList<MCPValue> tools;
    QSet<QString> seenCursors;
    qint64 pages = 0;
    qint64 bytes = 0;
    std::optional<QString> cursor;
    report(0, 0, false);
    while (true) {
        context.checkCancellation();
        const MCPToolListPage page = co_await client.listTools(context, cursor);
        // Checked again after the await, so a cancellation during the request stops the page from
        // being counted or reported.
        context.checkCancellation();
        const qint64 total = tools.size() + page.tools.size();
        // The total is tested before the page is added, and reaching the limit exactly is allowed:
        // with a limit of 10,000, 9,990 tools plus a page of 20 fail, plus a page of 10 pass. The
        // progress report still shows the number that broke the limit.
        if (total > maximumTools) {
            report(pages + 1, total, false);
            throw ToolDiscoveryFailure(ToolDiscoveryFailure::Kind::toolLimit);
        }
        // The whole page counts, cursor included: a listing of small tools and huge cursors is as
        // large as one of huge tools.
        bytes += page.bytes;
        if (bytes > maximumBytes) {
            report(pages + 1, total, false);
            throw ToolDiscoveryFailure(ToolDiscoveryFailure::Kind::sizeLimit, maximumBytes);
        }
        tools.append(page.tools);
        report(pages + 1, total, !page.nextCursor);
        // A last page returns before the cursor and page checks, so a listing that ends exactly on
        // the page limit succeeds.
        if (!page.nextCursor)
            co_return tools;
        // Cursors A, B, A stop at the third page. All earlier cursors are remembered, not just the
        // previous one, so longer loops are caught too.
        if (seenCursors.contains(*page.nextCursor))
            throw ToolDiscoveryFailure(ToolDiscoveryFailure::Kind::cursorCycle);
        seenCursors.insert(*page.nextCursor);
        // pages does not yet include the current page. Getting here means the server offers
        // another one, which is refused without being requested.
        if (pages + 1 == maximumToolPages)
            throw ToolDiscoveryFailure(ToolDiscoveryFailure::Kind::pageLimit);
        ++pages;
        cursor = page.nextCursor;
    }
}

// Gives an issuer the one form in which it can be stored and compared. Null, invalid or relative
// URLs, other schemes, a missing host, user info, a query or a fragment all yield nullopt.
std::optional<QUrl> ApprovedCredential::canonicalIssuer(const std::optional<QUrl> &url)
{
    if (!url || !url->isValid() || url->isRelative())
        return std::nullopt;
    QUrl issuer = standardized(*url);
    if (issuer.scheme().toLower() != u"https"_s || issuer.host().isEmpty())
        return std::nullopt;
    if (!issuer.userName().isEmpty() || !issuer.password().isEmpty() || issuer.hasQuery() || issuer.hasFragment())
        return std::nullopt;
    issuer.setScheme(u"https"_s);
    return issuer;
}

// Takes a snapshot of a token only if it is a bearer token with a value, an issuer, a client id
// and more lifetime left than the skew. Blank checks work on trimmed copies, while the snapshot
// keeps the original strings.
std::optional<ApprovedCredential> ApprovedCredential::approve(const MCPOAuthToken &token, const QDateTime &now)
{
    if (text::trimmed(token.value).isEmpty() || text::trimmed(token.tokenType).toLower() != u"bearer"_s)
        return std::nullopt;
    if (token.expiresWithin(expirySkewSeconds, now))
        return std::nullopt;
    const std::optional<QUrl> issuer = canonicalIssuer(token.authorizationServer);
    if (!issuer || !token.clientID || text::trimmed(*token.clientID).isEmpty())
        return std::nullopt;
    return ApprovedCredential { token.value, token.tokenType, token.expiresAt,
        QSet<QString>(token.scopes.cbegin(), token.scopes.cend()), *issuer, token.refreshToken, *token.clientID };
}

bool ApprovedCredential::matches(const MCPOAuthToken &token, const QDateTime &now) const
{
    // The loaded token goes through the same approval, so the issuer is compared in canonical form
    // and scopes regardless of order. It also means an identical token stops matching once it gets
    // too close to expiry.
    const std::optional<ApprovedCredential> loaded = approve(token, now);
    return loaded && loaded->value == value && loaded->tokenType == tokenType && loaded->expiresAt == expiresAt
        && loaded->scopes == scopes && loaded->authorizationServer == authorizationServer
        && loaded->refreshToken == refreshToken && loaded->clientID == clientID;
}

RecoveryAuthorizer::RecoveryAuthorizer(QUrl endpoint, std::shared_ptr<MCPKeychainTokenStorage> tokenStorage,
    ApprovedCredential credential, std::function<QDateTime()> now)
    : m_endpoint(standardized(endpoint))
    , m_tokenStorage(std::move(tokenStorage))
    , m_credential(std::move(credential))
    , m_now(std::move(now))
{ }

std::shared_ptr<RecoveryAuthorizer> RecoveryAuthorizer::make(QUrl endpoint,
    std::shared_ptr<MCPKeychainTokenStorage> tokenStorage, const MCPOAuthToken &approvedCredential,
    std::function<QDateTime()> now)
{
    // now is called straight away and must not be empty. Null comes back for a token that fails
    // approval or for a missing storage.
    std::optional<ApprovedCredential> credential = ApprovedCredential::approve(approvedCredential, now());
    if (!credential || !tokenStorage)
        return nullptr;
    return std::make_shared<RecoveryAuthorizer>(
        std::move(endpoint), std::move(tokenStorage), std::move(*credential), std::move(now));
}

void RecoveryAuthorizer::validateEndpointSecurity(const QUrl &endpoint) const
{
    if (!isAllowedOAuthURL(endpoint))
        throw OAuthClientError(OAuthClientError::Kind::insecureEndpoint, OAuthFailureClass::permanent,
            u"The MCP session recovery endpoint must use https (plain http only to 127.0.0.1)."_s);
}

std::optional<QString> RecoveryAuthorizer::authorizationHeader(const QUrl &requestURL)
{
    // The whole URL has to equal the endpoint, query included, so the token is not attached to a
    // request for another path or host.
    if (requestURL.isRelative() || standardized(requestURL) != m_endpoint)
        return std::nullopt;
    // A retired storage or a token not yet known stored answers nothing.
    if (!m_tokenStorage->preparedCredentialIsSafe())
        return std::nullopt;
    // Loaded anew for each request: if the stored token was replaced, even by a valid one, the
    // approved credential no longer matches and no header is given.
    const std::optional<MCPOAuthToken> stored = m_tokenStorage->load();
    if (!stored || !m_credential.matches(*stored, m_now()))
        return std::nullopt;
    return u"Bearer "_s + stored->value;
}

// Reports each challenge as not handled, so a rejected token cannot start a sign-in from here.
QCoro::Task<bool> RecoveryAuthorizer::handleChallenge(TaskContext context, int status, Headers headers, QUrl endpoint,
    std::optional<QString> operationKey, QNetworkAccessManager *network)
{
    Q_UNUSED(context)
    Q_UNUSED(status)
    Q_UNUSED(headers)
    Q_UNUSED(endpoint)
    Q_UNUSED(operationKey)
    Q_UNUSED(network)
    co_return false;
}

QCoro::Task<void> RecoveryAuthorizer::prepareAuthorization(
    TaskContext context, QUrl endpoint, QNetworkAccessManager *network)
{
    Q_UNUSED(endpoint)
    Q_UNUSED(network)
    // Pending writes land before the header is read; the header itself never waits.
    const std::shared_ptr<MCPKeychainTokenStorage> storage = m_tokenStorage;
    // The local shared pointer keeps the storage alive across the suspension even if this
    // authorizer is destroyed. The result is ignored because authorizationHeader checks the state
    // itself.
    co_await storage->waitForSafePreparedCredential(context);
}

// Builds the authorizers, then the client, then connects. A credential that fails approval or an
// endpoint that is not allowed throws before a client exists.
QCoro::Task<RecoveryConnection> connectRecovery(TaskContext context, QNetworkAccessManager &network, QUrl endpoint,
    std::shared_ptr<MCPKeychainTokenStorage> tokenStorage, MCPOAuthToken approvedCredential, bool streaming,
    std::function<QCoro::Task<void>(MCPClient &)> onAuthorizationFailure)
{
    const std::shared_ptr<RecoveryAuthorizer> recovery
        = RecoveryAuthorizer::make(endpoint, std::move(tokenStorage), approvedCredential);
    if (!recovery)
        throw RecoveryCredentialUnavailable();
    recovery->validateEndpointSecurity(endpoint);

    const auto reference = std::make_shared<RecoveryClientReference>();
    MCPConnectionBoundAuthorizer::Hooks hooks;
    // The handler captures the shared reference instead of the client, which does not exist yet.
    // If the client is gone by the time it runs, or no callback was given, it finishes without
    // doing anything.
    hooks.reauthorizationHandler = [reference, onAuthorizationFailure]() -> QCoro::Task<void> {
        QPointer<MCPClient> client;
        {
            // The pointer is copied inside this short block so that the mutex is released before
            // the co_await below; holding it across a suspension could block the other user of the
            // lock.
            const std::lock_guard guard(reference->lock);
            client = reference->client;
        }
        if (client && onAuthorizationFailure)
            co_await onAuthorizationFailure(*client);
    };
    // Preauthorized: the boundary lets through only requests that carry a credential.
    const auto bound = std::make_shared<MCPConnectionBoundAuthorizer>(recovery, true, std::move(hooks));

    MCPClientOptions options;
    options.streaming = streaming;
    options.eventStreamStartTimeout = std::chrono::seconds(10);
    // A weak pointer keeps the client from extending the authorizer's life. Once the authorizer is
    // gone, blockedRequest() takes the place of the real request. Without a header, the request
    // still has to pass the boundary check.
    options.requestModifier = [weak = std::weak_ptr<MCPConnectionBoundAuthorizer>(bound)](QNetworkRequest request) {
        const std::shared_ptr<MCPConnectionBoundAuthorizer> authorizer = weak.lock();
        if (!authorizer)
            return blockedRequest();
        if (const std::optional<QString> header = authorizer->authorizationHeader(request.url()))
            request.setRawHeader("Authorization", header->toUtf8());
        return authorizer->enforceAuthorizationBoundary(request);
    };
    auto client = std::make_unique<MCPClient>(network, endpoint, std::move(options));
    {
        const std::lock_guard guard(reference->lock);
        // Set before connect, because the connect itself may already ask for re-authorization.
        reference->client = client.get();
    }
    std::exception_ptr failure;
    try {
        co_await client->connect(context);
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the exception is kept and the
        // disconnect happens after the block.
        failure = std::current_exception();
    }
    if (failure) {
        // A new context is used because the caller's may already be cancelled, which can be the
        // very reason the connect failed. The original exception is then passed on.
        co_await client->disconnect(TaskContext());
        std::rethrow_exception(failure);
    }
    // The bound authorizer is returned along with the client because the request modifier holds it
    // only weakly; dropping it would make the client's later requests blocked ones.
    co_return RecoveryConnection { std::move(client), bound };
}

} // namespace velmora::MCPSessionEstablishment
