#pragma once

#include "Models/MCP/MCPValue.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The evidence a connector research pass gathered for one answer: at most 8 cited excerpts, what
// the research did not establish, and how many older excerpts were left out.
struct PromptResearchReport
{
    static constexpr qsizetype maxEvidence = 8;

    // One read through a connector.
    struct Evidence
    {
        QString sourceID; // "read-" and a decimal number, unique within the request
        QString providerID; // the connector's id
        QString providerName;
        QString toolName; // the tool that read it
        double retrievedAt = 0; // seconds since 1970-01-01 UTC
        std::optional<QString> sourceURL;
        QString text; // the excerpt, clipped
        std::optional<MCPValue> arguments = std::nullopt; // the read's tool arguments, an object

        // One object with the field names as keys; "arguments" and "sourceURL" only when present.
        MCPValue toJson() const;
        // None when a required key is missing or of another type; null counts as absent.
        static std::optional<Evidence> fromJson(const MCPValue &json);

        bool operator==(const Evidence &) const = default;
    };

    QList<Evidence> evidence; // oldest first
    QString gaps; // sentences separated by single spaces; may be empty
    qint64 omittedEvidenceCount = 0;

    // The last 8 entries, the drops counted, and the omission noted in the gaps.
    static PromptResearchReport make(QList<Evidence> evidence, const QString &gaps, qint64 omittedEvidenceCount);

    // The evidence block for the answer model; empty for a report that holds nothing. The excerpts
    // are connector text: their JSON array stands between the untrusted-data markers, and inside it
    // (and in the gaps) look-alikes of those markers and of read requests are broken.
    QString rendered() const;

    bool operator==(const PromptResearchReport &) const = default;
};

} // namespace velmora
