#pragma once

#include "Models/MCP/MCPServerDescriptor.h"

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace velmora {

// One connector operation as telemetry sees it: fixed vocabularies, numbers, a UUID text and a
// catalog id only. Arguments, results, addresses, custom server ids and account data never enter.
struct ConnectorTelemetryRecord
{
    enum class Operation { toolCall, cacheLookup, reconnect };
    enum class ProviderCategory {
        document,
        meeting,
        tracker,
        support,
        observability,
        automation,
        crm,
        analytics,
        communication,
        custom,
        other,
    };
    enum class ToolClass { read, write, destructive, none };
    enum class CacheResult { notApplicable, miss, freshHit, staleFallback, circuitOpen };
    enum class StatusCategory {
        success,
        timeout,
        offline,
        unauthorized,
        rateLimited,
        serverError,
        malformedResponse,
        reconnectSucceeded,
        reconnectFailed,
        canceled,
        otherFailure,
    };

    Operation operation = Operation::toolCall;
    QString requestID;
    QString providerID;
    ProviderCategory providerCategory = ProviderCategory::other;
    ToolClass toolClass = ToolClass::none;
    CacheResult cacheResult = CacheResult::notApplicable;
    std::optional<qint64> cacheAgeMilliseconds;
    StatusCategory status = StatusCategory::success;
    qint64 elapsedMilliseconds = 0;
    qint64 retryCount = 0;
    qint64 sessionRecoveryCount = 0;
    bool retryEligible = false;

    bool operator==(const ConnectorTelemetryRecord &) const = default;

    // The thirteen space-separated fields of the "event=connector_operation" line.
    QString logLine() const;

    // The catalog id of a provider (lower-cased), "custom" for a user's server, "unknown" for an id
    // the catalog does not know.
    static QString safeProviderID(const MCPServerDescriptor &server);
    static ProviderCategory categoryOf(const MCPServerDescriptor &server);
    // Whole words of the tool name: a destructive word wins over a write word; anything else reads.
    static ToolClass classifyTool(const QString &toolName);
    // The category of a failure from its user-facing text, lower-cased; `otherFailure` when no
    // rule holds. Typed errors are classified before their text (see ConnectorTelemetry).
    static StatusCategory classifyStatusText(const QString &description);
    // A whole-word decimal number of the text lies in [low, high].
    static bool containsHTTPStatus(QStringView text, int low, int high);
    // The lower-case canonical form of a UUID text in the 8-4-4-4-12 form, else "invalid".
    static QString canonicalRequestID(const QString &text);
};

// The raw values written into the log line, and the enumerations read back from them.
QString rawValue(ConnectorTelemetryRecord::Operation value);
QString rawValue(ConnectorTelemetryRecord::ProviderCategory value);
QString rawValue(ConnectorTelemetryRecord::ToolClass value);
QString rawValue(ConnectorTelemetryRecord::CacheResult value);
QString rawValue(ConnectorTelemetryRecord::StatusCategory value);
template<typename Enum> std::optional<Enum> fromRawValue(QStringView raw);

} // namespace velmora
