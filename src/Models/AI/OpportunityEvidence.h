#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QString>

#include <optional>

namespace velmora {

// One connected-app read offered to a blind-spot scan; cards cite it by id.
struct OpportunityEvidenceSource
{
    QString id;
    QString providerID;
    QString providerName;
    QString toolName;
    QString text;
    double retrievedAt = 0; // seconds since 1970-01-01 UTC
    std::optional<QString> url;
    std::optional<double> staleAge; // seconds
    std::optional<QString> reportingWindow;

    bool operator==(const OpportunityEvidenceSource &) const = default;
};

// The evidence behind a copilot card. Only its link rule lives here for now.
struct OpportunityEvidence
{
    // The absolute form of a plain https link with a non-empty host, no user name, no password,
    // no query and a fragment free of "?", "=" and "&"; none otherwise.
    static std::optional<QString> safeURL(const std::optional<QString> &link);
};

} // namespace velmora
