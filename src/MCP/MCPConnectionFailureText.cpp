/*
 * Turns the exception that ended a connector connect into a rule, and the rule into the text the
 * user reads. The caller asks rule() first, then retiresCredential() whether that rule drops the
 * saved grant, and passes the outcome of the retiring to failedText(). The helpers classify by
 * rethrowing the held exception and catching it by type, so the order of handlers and of checks
 * decides the result. Nothing is stored here, and the same exception may be examined several times
 * along the way.
 */
#include "MCP/MCPConnectionFailureText.h"

#include "Integrations/LoopbackRedirectServer.h"
#include "MCP/Client/MCPClient.h"
#include "MCP/MCPSessionEstablishment.h"
#include "Models/MCP/HostedOAuthRedirect.h"
#include "Models/MCP/MCPConnectionError.h"
#include "Net/DomainError.h"
#include "Net/OAuth/MCPOAuthClient.h"
#include "Net/OAuth/OAuthTokenAnswer.h"
#include "Net/OAuth/SlackTokenExchange.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::MCPConnectionFailureText {

namespace {

// Bounds only what passes through shortMessage; the diagnostic text that summary() joins is not
// cut here.
constexpr qsizetype shortMessageCharacters = 200;

// Gives no code both for a null pointer and for an exception of another type, so comparing the
// result with a code is simply false in those cases.
std::optional<MCPConnectionError::Code> connectionErrorCode(const std::exception_ptr &error)
{
    // std::rethrow_exception on a null pointer is undefined behaviour, so the check has to come
    // before the try.
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const MCPConnectionError &connection) {
        return connection.code();
    } catch (...) {
        return std::nullopt;
    }
}

// Slack's adapter names its refusals by its own error identity.
std::optional<OAuthFailureClass> slackFailureClass(const std::exception_ptr &error)
{
    using Kind = SlackMCPTokenResponse::Rejected::Kind;
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const DomainError &domain) {
        // Codes mean something only within their domain, so this comparison must precede the cast
        // to Kind below.
        if (domain.domain() != QLatin1StringView(SlackMCPTokenResponse::Rejected::domain))
            return std::nullopt;
        // A missingAccessToken code, for instance, becomes passing, which isAuthFailure() answers
        // with false. The kinds that only break, and a number outside the enum, leave the class
        // open, and signInFailureClass goes on to its own handlers.
        switch (Kind(domain.code())) {
        case Kind::providerError:
        case Kind::transport:
            return OAuthFailureClass::refused;
        case Kind::unavailable:
        case Kind::missingAccessToken:
            return OAuthFailureClass::passing;
        case Kind::unexpectedTokenType:
        case Kind::missingScope:
        case Kind::scopesOutsideAllowlist:
        case Kind::secretOrHeaderPresent:
            break;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

// Only the loopback receiver's own time-out means the browser sign-in never came back; a
// server's or the network's "timed out" says nothing about the saved grant.
bool isBrowserSignInTimeout(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const LoopbackRedirectServer::LoopbackError &loopback) {
        // Other loopback failures answer false here and are left to the later checks in rule().
        return loopback.kind() == LoopbackRedirectServer::LoopbackError::Kind::timeout;
    } catch (...) {
        return false;
    }
}

// Builds a temporary error just to read its user text, so the wording stays with
// MCPConnectionError. The name stays empty where the caller has none to give.
QString connectionErrorText(MCPConnectionError::Code code, const QString &name = {})
{
    return MCPConnectionError(code, name).userMessage();
}

} // namespace

QString damagedCredential(const QString &serverName)
{
    return u"The saved "_s + serverName + u" credential is damaged. Disconnect it, then connect again."_s;
}

QString shortMessage(const std::exception_ptr &error)
{
    QString text;
    try {
        // With an error the rethrow leaves the block, so the assignment after it runs only for a
        // null pointer.
        if (error)
            std::rethrow_exception(error);
        text = u"Unknown error"_s;
    } catch (const Error &appError) {
        text = appError.userMessage();
        // An app error without user text falls back to what(); if that is empty too, the result is
        // an empty string.
        if (text.isEmpty())
            text = QString::fromUtf8(appError.what());
    } catch (const std::exception &other) {
        text = QString::fromUtf8(other.what());
    } catch (...) {
        text = u"Unknown error"_s;
    }
    return text::prefixCharacters(text, shortMessageCharacters);
}

std::optional<OAuthFailureClass> signInFailureClass(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    // Slack's adapter is asked first; only when it has no class do the handlers below see the
    // error.
    if (const std::optional<OAuthFailureClass> slack = slackFailureClass(error))
        return slack;
    try {
        std::rethrow_exception(error);
    } catch (const OAuthServiceUnavailableError &) {
        // Handlers are tried in order, so an unavailable service is answered as passing before the
        // general client error is asked for its class.
        return OAuthFailureClass::passing;
    } catch (const OAuthClientError &client) {
        return client.failureClass();
    } catch (const MCPClientError &transport) {
        // Both the kind and the detail must match; any other internal transport error says nothing
        // about the grant.
        if (transport.kind() == MCPClientError::Kind::internal
            && transport.detail() == MCPClientError::accessForbiddenDetail)
            return OAuthFailureClass::refused;
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

bool isAuthFailure(const std::exception_ptr &error)
{
    const std::optional<OAuthFailureClass> failureClass = signInFailureClass(error);
    // An unclassified failure counts like a passing one: neither is a reason to drop the saved
    // sign-in.
    return failureClass && *failureClass != OAuthFailureClass::passing;
}

QString summary(const std::exception_ptr &error, const Situation &situation)
{
    // For a server named Files, status 403 and message "no access", this reads "Files refused the
    // request (HTTP 403): no access".
    if (situation.diagnostic)
        return situation.serverName + u" refused the request (HTTP "_s + QString::number(situation.diagnostic->status)
            + u"): "_s + situation.diagnostic->message;
    return shortMessage(error);
}

Rule rule(const std::exception_ptr &error, const Situation &situation)
{
    const bool expired = MCPSessionEstablishment::isSessionExpired(error);
    // Tested before the sign-in checks, so after a replayed recovery even a refused grant ends in
    // one of these two rules and never in signInFailed.
    if (expired || situation.preserveAuthorization) {
        // A user's first connect on an expired session has expiredBefore false and keeps the
        // grant; the next one, with expiredBefore true, gives refusedReplay. An attempt the user
        // did not start stays at sessionKept however often it fails.
        if (situation.userInitiated && (situation.preserveAuthorization || situation.expiredBefore))
            return Rule::refusedReplay;
        return Rule::sessionKept;
    }
    if (isBrowserSignInTimeout(error))
        return Rule::browserSignInTimedOut;
    // Must stay ahead of isAuthFailure: a refusal that is also classed as refused would otherwise
    // become signInFailed and retire the grant.
    if (HostedOAuthRedirect::registrationRefusedRedirect(error))
        return Rule::redirectRefused;
    const std::optional<MCPConnectionError::Code> code = connectionErrorCode(error);
    if (isAuthFailure(error) || code == MCPConnectionError::Code::credentialPersistenceFailed
        || code == MCPConnectionError::Code::missingRequiredScopes)
        return Rule::signInFailed;
    return Rule::other;
}

bool retiresCredential(Rule rule)
{
    return rule == Rule::refusedReplay || rule == Rule::browserSignInTimedOut || rule == Rule::signInFailed;
}

QString failedText(Rule rule, const std::exception_ptr &error, const Situation &situation, bool retired)
{
    const QString &name = situation.serverName;
    // Comes before the switch because the texts of the retiring rules send the user to connect
    // again, which presumes that the old grant is gone.
    if (retiresCredential(rule) && !retired)
        return connectionErrorText(MCPConnectionError::Code::credentialStateUnavailable);
    switch (rule) {
    case Rule::refusedReplay:
        return name + u"'s saved sign-in no longer opens a session. Connect again to sign in afresh."_s;
    case Rule::sessionKept:
        // An expired session wins over preserveAuthorization: if both hold, the user reads the
        // expiry text rather than the failed recovery.
        if (MCPSessionEstablishment::isSessionExpired(error))
            return MCPSessionEstablishment::Expired(name).userMessage();
        return MCPSessionEstablishment::RecoveryFailed(name).userMessage();
    case Rule::browserSignInTimedOut:
        return u"The browser sign-in didn't finish. Close any old "_s + name
            + u" authorization tabs, sign in at the service's site once, then connect again."_s;
    case Rule::redirectRefused:
        return name
            + u" rejected the sign-in redirect address. Connect again; if it keeps failing, the provider changed its "
              u"OAuth rules and Brindove needs an update."_s;
    case Rule::signInFailed:
        // An error that carries no connection code takes notConnected, which has no case of its
        // own and so reaches the default branch.
        switch (connectionErrorCode(error).value_or(MCPConnectionError::Code::notConnected)) {
        case MCPConnectionError::Code::credentialPersistenceFailed:
            return connectionErrorText(MCPConnectionError::Code::credentialPersistenceFailed);
        case MCPConnectionError::Code::missingRequiredScopes:
            return connectionErrorText(MCPConnectionError::Code::missingRequiredScopes, name);
        default:
            // A server that cannot sign Brindove in says why; connecting again would not change it.
            if (signInFailureClass(error) == OAuthFailureClass::permanent)
                return shortMessage(error);
            return u"Sign-in couldn't be verified — connect again to re-authorize."_s;
        }
    // The one rule that leaves the switch, so a diagnostic's status and message are shown for no
    // other rule.
    case Rule::other:
        break;
    }
    return summary(error, situation);
}

} // namespace velmora::MCPConnectionFailureText
