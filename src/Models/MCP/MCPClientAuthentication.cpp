/*
 * Decides how a connector's client presents itself to the token endpoint, and whether an endpoint
 * typed by the user can become a custom server. The first decision picks a client identity from
 * the descriptor or the stored id. The second yields either the cleaned name and URL or a
 * rejection, which later builds its own message from its kind.
 */
#include "MCPClientAuthentication.h"

#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

OAuthClientAuthentication MCPClientAuthenticationPolicy::authentication(
    const MCPServerDescriptor &descriptor, const std::optional<QString> &restoredClientID)
{
    using Method = OAuthClientAuthentication::Method;
    // An empty public id falls through to the next choice instead of yielding a client without an
    // id.
    if (descriptor.fixedPublicClientID && !descriptor.fixedPublicClientID->isEmpty())
        return { Method::none, *descriptor.fixedPublicClientID, std::nullopt };
    if (descriptor.fixedClientID && descriptor.fixedClientSecret)
        return { Method::clientSecretPost, *descriptor.fixedClientID, *descriptor.fixedClientSecret };
    // With no stored id the result has an empty client id, so callers cannot count on one being
    // there.
    return { Method::none, restoredClientID.value_or(QString()), std::nullopt };
}

QString CustomServerValidation::exampleEndpoint()
{
    return u"https://mcp.example.com/mcp"_s;
}

QString CustomServerRejection::reason() const
{
    switch (kind) {
    case Kind::missingName:
        return u"Give this server a name so you can recognise it later."_s;
    case Kind::notAURL:
        return u"That is not a URL. Paste the server's full endpoint, like "_s
            + CustomServerValidation::exampleEndpoint() + u"."_s;
    case Kind::notHTTPS:
        return u"Brindove connects over https only — this endpoint is "_s + scheme
            + u"://. Ask whoever runs the server for its https address."_s;
    case Kind::noHost:
        return u"That URL names no server. Paste the full endpoint, like "_s + CustomServerValidation::exampleEndpoint()
            + u"."_s;
    case Kind::embeddedCredentials:
        return u"Remove the username and password from the URL. Brindove signs in with OAuth, and a URL carrying a "
               u"password would be stored on "_s
            + PlatformWording::thisComputer() + u"."_s;
    }
    // Reached only for a value outside the enum; each kind returns above.
    return {};
}

std::variant<ValidatedCustomServer, CustomServerRejection> CustomServerValidation::validate(
    const QString &name, const QString &urlString)
{
    using Kind = CustomServerRejection::Kind;
    const QString trimmedName = text::trimmed(name);
    if (trimmedName.isEmpty())
        return CustomServerRejection { Kind::missingName, {} };
    const QUrl url(text::trimmed(urlString), QUrl::StrictMode);
    // A bare host such as "mcp.example.com" parses as a relative path with no scheme, so it is
    // rejected here and not as a missing host.
    if (!url.isValid() || url.scheme().isEmpty())
        return CustomServerRejection { Kind::notAURL, {} };
    const QString scheme = text::lowercased(url.scheme());
    if (scheme != u"https"_s)
        return CustomServerRejection { Kind::notHTTPS, scheme };
    if (url.host().isEmpty())
        return CustomServerRejection { Kind::noHost, {} };
    // Either part alone is enough to refuse the URL, so a user name without a password fails too.
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        return CustomServerRejection { Kind::embeddedCredentials, {} };
    return ValidatedCustomServer { trimmedName, url };
}

} // namespace velmora
