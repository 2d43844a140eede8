#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora {

// The OAuth tokens of a Google workspace grant. It carries secrets, so it has no debug-stream
// operator on purpose.
struct GoogleTokens
{
    QString accessToken;
    std::optional<QString> refreshToken;
    QDateTime expiry;

    // Token equality: the same access token, the same refresh token (both absent counts as the
    // same) and the same expiry instant.
    bool tokenEquals(const GoogleTokens &other) const;
    friend bool operator==(const GoogleTokens &, const GoogleTokens &) = default;

    // "accessToken", "refreshToken" (omitted when absent), "expiry" by the options' date rule.
    QJsonObject toJson(const CodingOptions &options = {}) const;
    static GoogleTokens fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

} // namespace velmora
