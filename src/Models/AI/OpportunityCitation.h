#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QString>

#include <optional>

namespace velmora {

// One connected-app source cited by a suggestion card.
struct OpportunityCitation
{
    QString sourceID; // the id of the read it cites
    QString excerpt; // the cited passage
    QString providerID;
    QString providerName; // the connected app's display name
    QString toolName;
    double retrievedAt = 0; // seconds since 1970-01-01 UTC
    std::optional<QString> url;
    std::optional<double> staleAge; // seconds
    std::optional<QString> reportingWindow;

    bool operator==(const OpportunityCitation &) const = default;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static OpportunityCitation fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

} // namespace velmora
