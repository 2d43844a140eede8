#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora {

// The OAuth tokens of the Microsoft 365 grant. It carries secrets, so it has no debug-stream
// operator on purpose.
struct MicrosoftTokens
{
    QString accessToken;
    std::optional<QString> refreshToken;
    QDateTime expiry;

    friend bool operator==(const MicrosoftTokens &, const MicrosoftTokens &) = default;

    // "accessToken", "refreshToken" (omitted when absent), "expiry" by the options' date rule.
    QJsonObject toJson(const CodingOptions &options = {}) const;
    static MicrosoftTokens fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

} // namespace velmora
