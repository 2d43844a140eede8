#pragma once

#include "Models/MCP/MCPOAuthToken.h"

#include <optional>

namespace velmora {

// Where the OAuth client keeps a connection's token: it saves what it obtains or refreshes,
// loads before each use and clears what it discards. Tokens reach storage only through this.
// Synchronous; implementations may block, so the client calls them off the main thread.
class OAuthTokenStorage
{
public:
    virtual ~OAuthTokenStorage() = default;
    virtual void save(const MCPOAuthToken &token) = 0;
    virtual std::optional<MCPOAuthToken> load() = 0;
    virtual void clear() = 0;
};

} // namespace velmora
