#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora {

// The signed-in session with the user's account. It carries the bearer and refresh tokens, so
// it deliberately has no debug-stream operator: nothing should print one by accident. Not
// equatable by operator: compare accountScopeID() to tell whether two sessions share an account,
// and sameKestromSession() to tell whether they are the same session, field by field.
struct KestromSession
{
    QString accessToken;
    QString refreshToken;
    QDateTime accessExpiry;
    QString email;
    std::optional<QString> displayName;
    std::optional<QString> userID;

    // The trimmed user id (case kept); else "email:" + the trimmed, lower-cased e-mail; else none.
    std::optional<QString> accountScopeID() const;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static KestromSession fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

bool sameKestromSession(const KestromSession &a, const KestromSession &b);

} // namespace velmora
