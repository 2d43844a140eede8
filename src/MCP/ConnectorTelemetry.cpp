/*
 * Turns the outcome of a connector operation into one record and hands it to a sink; the live
 * instance writes it as a line to the network log. classify() reduces an exception to a status
 * category, and record() combines that with the server, the tool class, the timing and the
 * counters of the context. The start time passed to record() must come from the same clock as the
 * instance's now function, or the elapsed time means nothing.
 */
#include "MCP/ConnectorTelemetry.h"

#include "Config/Log.h"
#include "MCP/Client/MCPClient.h"
#include "Models/Coding/JsonCoding.h"
#include "Net/DomainError.h"
#include "Platform/Async/Errors.h"

#include <QNetworkReply>
#include <QUuid>

#include <chrono>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using Status = ConnectorTelemetryRecord::StatusCategory;

// The JSON-RPC code of a message its receiver could not parse.
constexpr qint64 jsonRPCParseError = -32700;

class UnifiedLogConnectorTelemetrySink final : public ConnectorTelemetrySink
{
public:
    void record(const ConnectorTelemetryRecord &record) override
    {
        // Every value of the line is from a fixed vocabulary, a number, a UUID or a catalog id.
        qCInfo(Log::network, "%s", qUtf8Printable(record.logLine()));
    }
};

// A steady clock does not jump when the system time is set. Its zero point is arbitrary, so only
// differences between two readings have a meaning.
double uptimeSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes seconds and rounds to whole milliseconds: a start at 10.0 and an end at 10.2504 give 250.
// An end before the start gives 0.
qint64 elapsedMilliseconds(double now, double startedAt)
{
    const double milliseconds = std::round((now - startedAt) * 1000.0);
    // Not finite only for a start time from another clock; clamp before converting.
    if (!std::isfinite(milliseconds) || milliseconds <= 0)
        return 0;
    // The largest qint64 rounds up to 2^63 as a double, one more than the type can hold, so
    // equality must be clamped too.
    if (milliseconds >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(milliseconds);
}

// No value means the code alone does not decide the category; classify() then goes by the error's
// text.
std::optional<Status> classifyTransport(int networkError)
{
    switch (networkError) {
    case QNetworkReply::TimeoutError:
        return Status::timeout;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return Status::offline;
    case QNetworkReply::AuthenticationRequiredError:
        return Status::unauthorized;
    default:
        return std::nullopt;
    }
}

} // namespace

ConnectorTelemetry::ConnectorTelemetry(
    std::shared_ptr<ConnectorTelemetrySink> sink, std::function<double()> now, std::function<QString()> requestID)
    : m_sink(std::move(sink))
    , m_now(now ? std::move(now) : std::function<double()>(uptimeSeconds))
    , m_requestID(requestID ? std::move(requestID) : std::function<QString()>([] {
        return QUuid::createUuid().toString(QUuid::WithoutBraces);
    }))
{ }

const std::shared_ptr<ConnectorTelemetry> &ConnectorTelemetry::live()
{
    static const std::shared_ptr<ConnectorTelemetry> instance
        = std::make_shared<ConnectorTelemetry>(std::make_shared<UnifiedLogConnectorTelemetrySink>());
    return instance;
}

QString ConnectorTelemetry::makeRequestID() const
{
    return ConnectorTelemetryRecord::canonicalRequestID(m_requestID());
}

ConnectorTelemetryRecord ConnectorTelemetry::record(ConnectorTelemetryRecord::Operation operation,
    const MCPServerDescriptor &server, const std::optional<QString> &toolName, const ConnectorTelemetryContext &context,
    Status status, double startedAt, std::optional<bool> retryEligible) const
{
    ConnectorTelemetryRecord record;
    record.operation = operation;
    // An id from the context is put in canonical form as well, so a caller's text does not enter
    // the record as it came. Passing the same id in several contexts links their records.
    record.requestID
        = ConnectorTelemetryRecord::canonicalRequestID(context.requestID ? *context.requestID : makeRequestID());
    record.providerID = ConnectorTelemetryRecord::safeProviderID(server);
    record.providerCategory = ConnectorTelemetryRecord::categoryOf(server);
    // Only the class of the tool is recorded, not the name.
    record.toolClass
        = toolName ? ConnectorTelemetryRecord::classifyTool(*toolName) : ConnectorTelemetryRecord::ToolClass::none;
    record.elapsedMilliseconds = elapsedMilliseconds(m_now(), startedAt);
    // A value given by the caller wins, even false; the status decides only when none is given.
    record.retryEligible = retryEligible.value_or(isRetryEligible(status));
    record.cacheResult = context.cacheResult;
    // An absent age stays absent, so it can be told from an age of 0; a negative one is raised to
    // 0.
    if (context.cacheAgeMilliseconds)
        record.cacheAgeMilliseconds = std::max<qint64>(*context.cacheAgeMilliseconds, 0);
    record.status = status;
    record.retryCount = std::max<qint64>(context.retryCount, 0);
    // Records whether a recovery happened and not how many: 3 becomes 1, and a negative count
    // becomes 0.
    record.sessionRecoveryCount = context.sessionRecoveryCount > 0 ? 1 : 0;
    m_sink->record(record);
    return record;
}

// Covers failures that may pass with time. Statuses such as canceled, unauthorized or
// malformedResponse give false.
bool ConnectorTelemetry::isRetryEligible(Status status)
{
    return status == Status::timeout || status == Status::offline || status == Status::rateLimited
        || status == Status::serverError || status == Status::reconnectFailed;
}

Status ConnectorTelemetry::classify(const std::exception_ptr &error)
{
    // Rethrowing a null exception pointer is undefined, so it is answered before the try block.
    if (!error)
        return Status::otherFailure;
    try {
        // The first matching handler wins, so the specific error types must stay ahead of Error
        // and std::exception, which go by message text alone.
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return Status::canceled;
    } catch (const URLTransportError &transport) {
        // The network code is tried first because it is more exact than the wording; the text
        // decides only for codes that classifyTransport() does not map.
        if (const std::optional<Status> status = classifyTransport(transport.code()))
            return *status;
        return ConnectorTelemetryRecord::classifyStatusText(transport.userMessage());
    } catch (const DecodingError &) {
        return Status::malformedResponse;
    } catch (const MCPClientError &failure) {
        // The client's own verdicts by kind; the rest goes by its text like any error.
        if (failure.kind() == MCPClientError::Kind::internal) {
            // Only these two fixed details of an internal error decide its category. Any other
            // detail, and any other kind of error without the parse error code, is classified by
            // its message below.
            if (failure.detail() == MCPClientError::invalidResponseDetail)
                return Status::malformedResponse;
            if (failure.detail() == MCPClientError::connectionClosedDetail)
                return Status::offline;
        } else if (failure.code() == jsonRPCParseError) {
            return Status::malformedResponse;
        }
        return ConnectorTelemetryRecord::classifyStatusText(failure.userMessage());
    } catch (const Error &failure) {
        return ConnectorTelemetryRecord::classifyStatusText(failure.userMessage());
    } catch (const std::exception &failure) {
        return ConnectorTelemetryRecord::classifyStatusText(QString::fromUtf8(failure.what()));
    } catch (...) {
        // Something thrown that is not a standard exception carries no text to classify.
        return Status::otherFailure;
    }
}

} // namespace velmora
