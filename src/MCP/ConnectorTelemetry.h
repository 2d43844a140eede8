#pragma once

#include "Models/MCP/ConnectorTelemetryRecord.h"
#include "Models/MCP/MCPServerDescriptor.h"

#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class ConnectorTelemetrySink
{
public:
    virtual ~ConnectorTelemetrySink() = default;
    virtual void record(const ConnectorTelemetryRecord &record) = 0;
};

// Keeps the records in arrival order; one thread at a time.
class InMemoryConnectorTelemetrySink final : public ConnectorTelemetrySink
{
public:
    void record(const ConnectorTelemetryRecord &record) override { records.append(record); }
    QList<ConnectorTelemetryRecord> records;
};

// What a caller knows of one operation beyond its outcome.
struct ConnectorTelemetryContext
{
    // Drawn by `record` when absent.
    std::optional<QString> requestID;
    ConnectorTelemetryRecord::CacheResult cacheResult = ConnectorTelemetryRecord::CacheResult::notApplicable;
    std::optional<qint64> cacheAgeMilliseconds;
    qint64 retryCount = 0;
    qint64 sessionRecoveryCount = 0;
};

// Turns each connector operation (tool call, cache lookup, reconnect) into one record for its sink.
class ConnectorTelemetry
{
public:
    // `now` answers seconds on a monotonic clock; `requestID` a fresh id.
    explicit ConnectorTelemetry(std::shared_ptr<ConnectorTelemetrySink> sink, std::function<double()> now = {},
        std::function<QString()> requestID = {});

    // The process's instance: one info line per record in the network log category.
    static const std::shared_ptr<ConnectorTelemetry> &live();

    // Seconds on the clock `record` measures elapsed time with.
    double now() const { return m_now(); }
    // A lower-case UUID text, or "invalid" when the id source gave something else.
    QString makeRequestID() const;
    ConnectorTelemetryRecord record(ConnectorTelemetryRecord::Operation operation, const MCPServerDescriptor &server,
        const std::optional<QString> &toolName, const ConnectorTelemetryContext &context,
        ConnectorTelemetryRecord::StatusCategory status, double startedAt,
        std::optional<bool> retryEligible = std::nullopt) const;

    // The category of a failed operation's error; never success or a reconnect outcome.
    static ConnectorTelemetryRecord::StatusCategory classify(const std::exception_ptr &error);
    // Whether a failure of the category is worth trying again, when the caller does not say.
    static bool isRetryEligible(ConnectorTelemetryRecord::StatusCategory status);

private:
    std::shared_ptr<ConnectorTelemetrySink> m_sink;
    std::function<double()> m_now;
    std::function<QString()> m_requestID;
};

} // namespace velmora
