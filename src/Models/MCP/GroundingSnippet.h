#pragma once

#include "Models/MCPContextProvenance.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace velmora {

// One read from a connected app used to ground an answer. The connector reads add their
// provenance and tool fields to it.
struct GroundingSnippet
{
    // The id of the connected app it came from, as its GroundingSourceRead carries it.
    std::optional<QString> sourceID;
    // The display name of the app that was read.
    QString serverName;
    // The content read, in the form to be shown.
    QString text;
    // The question the read was pulled to answer.
    std::optional<QString> readFor;
    // The account storage namespace of a read that is not a connector's (team sources,
    // workspace suites); connector reads carry theirs in their provenance.
    std::optional<QString> accountOwnerNamespace;
    // Age in seconds of a cached copy used because the app was unreachable.
    std::optional<double> staleAge;
    std::optional<QUrl> sourceURL;
    // Grounding reads: a fresh id per read, the tool that read it and when.
    QUuid id {};
    QString toolName {};
    std::optional<QDateTime> retrievedAt {};
    // Connector reads: the server and account namespace the text was read under (other reads
    // carry `accountOwnerNamespace`), and the window of an analytics report read.
    std::optional<MCPContextProvenance> mcpProvenance {};
    std::optional<QString> reportingWindow {};

    bool operator==(const GroundingSnippet &) const = default;
};

} // namespace velmora
