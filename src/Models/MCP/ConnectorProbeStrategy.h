#pragma once

#include "Models/CallTheme.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace velmora {

// For each known connected app: what to search it for, what the read should surface for the call,
// and the call themes it is a strong source for. Constant tables; any thread.
struct ConnectorProbeStrategy
{
    struct Probe
    {
        // Comma-separated kinds of records to search for.
        QString queryHint;
        // The question the text read answers for the conversation.
        QString readFor;
        QSet<CallTheme> strongFor;
        bool operator==(const Probe &) const = default;
    };

    // By server id, case-sensitive.
    static const QHash<QString, Probe> &byServerID();
    // By team service name; consulted only for an id the servers lack.
    static const QHash<QString, Probe> &byTeamService();
    static const Probe *probe(const QString &id);

    // The trimmed goal, " — " and the probe's hint (the hint alone for an empty goal; the goal
    // alone without a probe), cut to its first `maxChars` characters.
    static QString query(const QString &goal, const QString &serverID, qsizetype maxChars);
};

} // namespace velmora
