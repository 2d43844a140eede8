// What the connector OAuth client reads from servers: a Bearer challenge, protected-resource and
// authorization-server metadata, token and error answers. Whatever decodes must only name
// addresses the client may reach and hold values it can use.
#include "FuzzSupport.h"

#include "Net/OAuth/OAuthMetadata.h"

#include <cmath>

using namespace velmora;

namespace {

// These decoders refuse with an empty optional, and nothing here catches, so an exception from one
// of them would escape the reader.
void challenge(const QByteArray &bytes)
{
    const std::optional<OAuthBearerChallenge> parsed = OAuthBearerChallenge::parse(bytes);
    // A challenge that names no metadata address is valid and has nothing to check.
    if (parsed && parsed->resourceMetadata)
        fuzz::require(
            isAllowedOAuthURL(*parsed->resourceMetadata), "a challenge names an address the client may not reach");
}

void resource(const QByteArray &bytes)
{
    const std::optional<OAuthProtectedResourceMetadata> metadata = OAuthProtectedResourceMetadata::decode(bytes);
    if (!metadata)
        return;
    fuzz::require(isAllowedOAuthURL(metadata->resource), "a resource the client may not reach");
    // An empty server list passes, but a single address that is not allowed fails the whole
    // result, so decode may not hand such an entry on.
    for (const QUrl &server : metadata->authorizationServers)
        fuzz::require(isAllowedOAuthURL(server), "an authorization server the client may not reach");
}

void server(const QByteArray &bytes)
{
    const std::optional<OAuthAuthorizationServerMetadata> metadata = OAuthAuthorizationServerMetadata::decode(bytes);
    if (!metadata)
        return;
    // The authorization and token endpoints are always tested; the registration endpoint may be
    // absent, but is held to the same rule once given.
    fuzz::require(isAllowedOAuthURL(metadata->authorizationEndpoint) && isAllowedOAuthURL(metadata->tokenEndpoint)
            && (!metadata->registrationEndpoint || isAllowedOAuthURL(*metadata->registrationEndpoint)),
        "a server endpoint the client may not reach");
}

void token(const QByteArray &bytes)
{
    const std::optional<OAuthTokenResponse> response = OAuthTokenResponse::decode(bytes);
    if (!response)
        return;
    fuzz::require(!response->accessToken.isEmpty() && !response->tokenType.isEmpty(), "a token answer without a token");
    // The lifetime may be absent. Otherwise 3600 and 0 pass and -1 fails; isfinite is needed as
    // well, because infinity would satisfy the comparison with zero.
    fuzz::require(!response->expiresIn || (std::isfinite(*response->expiresIn) && *response->expiresIn >= 0),
        "a lifetime the client cannot count with");
}

void error(const QByteArray &bytes)
{
    const std::optional<OAuthErrorResponse> response = OAuthErrorResponse::decode(bytes);
    // The code must be filled whenever an answer decodes at all; a body without a usable one has
    // to be refused.
    if (response)
        fuzz::require(!response->error.isEmpty(), "an error answer without its code");
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    // Each entry takes the raw bytes alone, which lets pickReader treat all five alike.
    static const fuzz::Reader readers[] = { challenge, resource, server, token, error };
    return fuzz::pickReader(data, size, readers);
}
