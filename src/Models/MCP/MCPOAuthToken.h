#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace velmora {

// A connector's OAuth token as the sign-in flow keeps it. Its stored form is compact JSON:
// "value", "tokenType" and "scopes" always, "expiresAt" (seconds since 2001-01-01, fractional),
// "authorizationServer", "refreshToken" and "clientID" when present; other keys are ignored.
struct MCPOAuthToken
{
    QString value;
    QString tokenType;
    // Seconds since 2001-01-01T00:00:00Z, kept as stored.
    std::optional<double> expiresAt;
    // A set: sorted, each scope once.
    QStringList scopes;
    std::optional<QUrl> authorizationServer;
    std::optional<QString> refreshToken;
    std::optional<QString> clientID;

    static std::optional<double> referenceSeconds(const QDateTime &date);
    std::optional<QDateTime> expiryDate() const;
    // Whether it expires within `margin` seconds of `now` (never without an expiry).
    bool expiresWithin(double margin, const QDateTime &now) const;

    // Absent when it cannot be encoded (a non-finite expiry).
    std::optional<QByteArray> encoded() const;
    // Absent for anything but an object with the required keys of the right types.
    static std::optional<MCPOAuthToken> decode(const QByteArray &bytes);

    bool operator==(const MCPOAuthToken &) const = default;
};

} // namespace velmora
