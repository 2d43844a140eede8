#pragma once

#include "Models/Coding/JsonCoding.h"
#include "Models/FactClaim.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The backend's report on the web-search lane of one fact check, as it was sent. An absent
// member equals only an absent member. Never stored.
struct FactCheckWebSearchOutcome
{
    // A page the search consulted.
    struct Source
    {
        std::optional<QString> url;
        std::optional<QString> title;

        friend bool operator==(const Source &, const Source &) = default;
        static Source fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path);
    };

    std::optional<bool> ran;
    std::optional<QString> reason;
    std::optional<QList<Source>> sources;

    friend bool operator==(const FactCheckWebSearchOutcome &, const FactCheckWebSearchOutcome &) = default;
    static FactCheckWebSearchOutcome fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

// What one fact check found: its claims in the checker's order and, when the web lane reported,
// what it did.
struct FactCheckOutcome
{
    QList<FactClaim> claims;
    std::optional<FactCheckWebSearchOutcome> search;
};

} // namespace velmora
