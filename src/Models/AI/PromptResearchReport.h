#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The evidence a connector research pass gathered for one answer.
struct PromptResearchReport
{
    // One piece of evidence read through a connector.
    struct Evidence
    {
        QString sourceID; // the source's id within its provider
        QString providerID; // the connector's id
        QString providerName;
        QString toolName; // the tool that read it
        double retrievedAt = 0; // seconds since 1970-01-01 UTC
        std::optional<QString> sourceURL;
        QString text; // what was read

        bool operator==(const Evidence &) const = default;
    };

    QList<Evidence> evidence; // in the order gathered

    bool operator==(const PromptResearchReport &) const = default;
};

} // namespace velmora
