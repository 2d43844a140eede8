#pragma once

#include "Models/KestromSession.h"

#include <QString>

#include <optional>

namespace velmora {

// The account scope that namespaces connector credentials: a signed-in account, the signed-out
// device, or no usable scope at all.
struct MCPTokenAccountScope
{
    enum class Kind {
        account,
        signedOutLocal,
        unavailable,
    };

    Kind kind = Kind::unavailable;
    // The account id, as given; only meaningful for Kind::account.
    QString accountID;

    static MCPTokenAccountScope account(const QString &accountID);
    static MCPTokenAccountScope signedOutLocal();
    static MCPTokenAccountScope unavailable();
    // The scope of an account session: signed-out local without one, the account with the
    // trimmed account scope id when that is not empty, else unavailable.
    static MCPTokenAccountScope current(const std::optional<KestromSession> &session);

    // "local" for the signed-out device; "account-" and the lower-case hex SHA-256 of the trimmed
    // id's UTF-8 bytes for an account (none when the trimmed id is empty); none when unavailable.
    std::optional<QString> storageNamespace() const;

    bool operator==(const MCPTokenAccountScope &) const = default;
};

} // namespace velmora
