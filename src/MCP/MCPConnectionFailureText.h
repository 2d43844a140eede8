#pragma once

#include "MCP/MCPFailureDiagnostics.h"
#include "Net/OAuth/OAuthTokenAnswer.h"

#include <QString>

#include <exception>
#include <optional>

namespace velmora {

// What the user reads when a connector connect fails, and which failures also drop the saved
// sign-in. The connect path publishes `failedText` as the server's failed state and applies the
// rule's effects on its authorization.
namespace MCPConnectionFailureText {

// "The saved <name> credential is damaged. Disconnect it, then connect again." — a stored grant
// that no longer decodes, found at a connect or at the restore of saved sign-ins.
QString damagedCredential(const QString &serverName);
// An app error's user text, else the error's own text, cut to 200 characters; nothing trimmed.
QString shortMessage(const std::exception_ptr &error);
// What a failure says of the saved sign-in, as the one who read the server's answer classified
// it: the sign-in client (its status and OAuth code), Slack's token adapter, or the transport (a
// 403 that asked for no more scope refuses the grant); none for any other failure, whatever its
// text says.
std::optional<OAuthFailureClass> signInFailureClass(const std::exception_ptr &error);
// A sign-in failure that retires the saved sign-in: refused or permanent.
bool isAuthFailure(const std::exception_ptr &error);

// The rules in the order they are tried.
enum class Rule {
    // A user's connect failed on a dropped session a second time, or after a replayed recovery:
    // the saved grant is retired (the server leaves the expired set).
    refusedReplay,
    // A dropped session or a failed recovery otherwise: the grant is kept; a user's connect puts
    // the server in the expired set.
    sessionKept,
    // The browser sign-in never came back to the loopback receiver: retired.
    browserSignInTimedOut,
    // The provider refused the registered redirect address: kept.
    redirectRefused,
    // Sign-in failures (refused or permanent), an unsaved credential, a grant missing required
    // scopes: retired.
    signInFailed,
    // Anything else: kept.
    other,
};

struct Situation
{
    // The server's display name.
    QString serverName;
    // The failed attempt had already replayed a session recovery.
    bool preserveAuthorization = false;
    bool userInitiated = false;
    // The server is in the manager's expired set from an earlier user connect.
    bool expiredBefore = false;
    std::optional<MCPFailureDiagnostics::Answer> diagnostic;
};

// With a diagnostic, the server's refusal; else the short message.
QString summary(const std::exception_ptr &error, const Situation &situation);
Rule rule(const std::exception_ptr &error, const Situation &situation);
// Whether the rule retires the stored credential and drops the authorization (and so raises
// the capability revision when the server was authorized).
bool retiresCredential(Rule rule);
// The failed state's text; `retired` is whether retiring succeeded (unused for the rules that
// keep the credential).
QString failedText(Rule rule, const std::exception_ptr &error, const Situation &situation, bool retired);

} // namespace MCPConnectionFailureText

} // namespace velmora
