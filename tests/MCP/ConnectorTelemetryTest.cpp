/*
 * Checks how connector calls are reduced to telemetry records and how errors are sorted into
 * status categories. The `Telemetry` fixture gives the recorder a settable clock, a settable id
 * source and an in-memory sink; a test sets these, calls `record`, then compares the returned
 * record with its input and with what the sink holds. The live instance is checked through the
 * captured log instead. The last test hands single exceptions to `classify`, where the error's
 * type or code is weighed before its message text.
 */
#include "MCP/ConnectorTelemetry.h"
#include "MCP/Client/MCPClient.h"
#include "Models/Coding/JsonCoding.h"
#include "Net/DomainError.h"
#include "support/CapturedLog.h"

#include <QNetworkReply>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Record = ConnectorTelemetryRecord;
using Status = Record::StatusCategory;

namespace {

// The id doubles as the name, so searching a log line for that one string covers both fields.
MCPServerDescriptor server(const QString &id, bool custom = false)
{
    MCPServerDescriptor descriptor;
    descriptor.id = id;
    descriptor.name = id;
    descriptor.isCustom = custom;
    return descriptor;
}

// A telemetry instance on a settable clock and id source, recording into memory.
struct Telemetry : testing::Test
{
    // Shared with the recorder, so the test can read back what was written. It is declared before
    // `telemetry`, whose initializer uses it.
    std::shared_ptr<InMemoryConnectorTelemetrySink> sink = std::make_shared<InMemoryConnectorTelemetrySink>();
    double clock = 100.0;
    QString nextID = u"00000000-0000-4000-8000-00000000000A"_s;
    // Both lambdas read the fixture's members when called, so changing `clock` or `nextID` affects
    // the next record without building a new recorder.
    ConnectorTelemetry telemetry { sink, [this] { return clock; }, [this] { return nextID; } };
};

} // namespace

TEST_F(Telemetry, aRecordCarriesOnlyClassifiedValuesAndReachesTheSinkInOrder)
{
    ConnectorTelemetryContext context;
    context.cacheResult = Record::CacheResult::staleFallback;
    // These three values lie outside the ranges a record keeps: the age and the retry count are
    // raised to 0, and the recovery count of 2 is lowered to 1.
    context.cacheAgeMilliseconds = -5;
    context.retryCount = -1;
    context.sessionRecoveryCount = 2;
    clock = 100.0125;
    const Record first = telemetry.record(Record::Operation::toolCall, server(u"private-wiki"_s, true),
        u"createIssue"_s, context, Status::success, 100.0);
    // The context names no request id, so one is drawn from `nextID`; its final `A` comes out in
    // lower case.
    EXPECT_EQ(first.requestID, u"00000000-0000-4000-8000-00000000000a"_s);
    // A custom server's own id is replaced by a fixed word, which keeps the user's naming out of
    // the record.
    EXPECT_EQ(first.providerID, u"custom"_s);
    EXPECT_EQ(first.providerCategory, Record::ProviderCategory::custom);
    // The class is derived from the tool's name, and the record keeps the class.
    EXPECT_EQ(first.toolClass, Record::ToolClass::write);
    EXPECT_EQ(first.cacheAgeMilliseconds, 0);
    EXPECT_EQ(first.retryCount, 0);
    EXPECT_EQ(first.sessionRecoveryCount, 1);
    EXPECT_EQ(first.elapsedMilliseconds, 13); // 12.5 ms rounds away from zero
    EXPECT_FALSE(first.retryEligible);
    EXPECT_FALSE(first.logLine().contains(u"private-wiki"_s));

    context = {};
    // A request id that is given but is no UUID becomes `invalid`; it is neither copied nor
    // replaced by a fresh one.
    context.requestID = u"not a uuid"_s;
    const Record second = telemetry.record(
        Record::Operation::reconnect, server(u"Linear"_s), std::nullopt, context, Status::reconnectFailed, 200.0);
    EXPECT_EQ(second.requestID, u"invalid"_s);
    EXPECT_EQ(second.providerID, u"linear"_s);
    EXPECT_EQ(second.toolClass, Record::ToolClass::none);
    // An absent age stays absent, which keeps it distinct from the 0 that a negative age gives.
    EXPECT_EQ(second.cacheAgeMilliseconds, std::nullopt);
    EXPECT_EQ(second.elapsedMilliseconds, 0); // started after now
    EXPECT_TRUE(second.retryEligible);

    ASSERT_EQ(sink->records.size(), 2);
    // The sink's entries equal the returned records, in the order of the calls.
    EXPECT_EQ(sink->records[0], first);
    EXPECT_EQ(sink->records[1], second);
}

TEST_F(Telemetry, retryEligibilityFollowsTheStatusUnlessGiven)
{
    // The default is true for five statuses: timeout, offline, rate limited, server error and a
    // failed reconnect.
    const std::pair<Status, bool> cases[] = {
        { Status::success, false },
        { Status::timeout, true },
        { Status::offline, true },
        { Status::unauthorized, false },
        { Status::rateLimited, true },
        { Status::serverError, true },
        { Status::malformedResponse, false },
        { Status::reconnectSucceeded, false },
        { Status::reconnectFailed, true },
        { Status::canceled, false },
        { Status::otherFailure, false },
    };
    for (const auto &[status, eligible] : cases) {
        EXPECT_EQ(telemetry.record(Record::Operation::toolCall, server(u"notion"_s), u"search"_s, {}, status, 0)
                      .retryEligible,
            eligible)
            << rawValue(status).toStdString();
        // The optional last argument overrides the default both ways: a success can be marked
        // eligible and a timeout not eligible.
        EXPECT_EQ(
            telemetry.record(Record::Operation::toolCall, server(u"notion"_s), u"search"_s, {}, status, 0, !eligible)
                .retryEligible,
            !eligible);
    }
}

TEST_F(Telemetry, anElapsedTimeOffTheClockIsClampedNotUndefined)
{
    // Converting NaN, an infinity or a value beyond the integer's range from double to integer is
    // undefined in C++, so the clamp has to come before the conversion.
    for (const double started :
        { std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(), -1e300 }) {
        const Record record = telemetry.record(
            Record::Operation::toolCall, server(u"notion"_s), std::nullopt, {}, Status::success, started);
        EXPECT_GE(record.elapsedMilliseconds, 0);
    }
    // From -1e300 to a clock of 100 is about 1e300 seconds, far beyond 64 bits, so the result
    // saturates at the largest value.
    EXPECT_EQ(
        telemetry.record(Record::Operation::toolCall, server(u"notion"_s), std::nullopt, {}, Status::success, -1e300)
            .elapsedMilliseconds,
        std::numeric_limits<qint64>::max());
}

TEST_F(Telemetry, requestIdsAreDrawnFreshAndWrittenInLowerCase)
{
    EXPECT_EQ(telemetry.makeRequestID(), u"00000000-0000-4000-8000-00000000000a"_s);
    nextID = u"x"_s;
    EXPECT_EQ(telemetry.makeRequestID(), u"invalid"_s);
    // Built with a sink alone, the recorder uses its default id source, which must give a valid
    // and different id on each of the two draws.
    ConnectorTelemetry defaults(sink);
    const QString drawn = defaults.makeRequestID();
    EXPECT_NE(drawn, u"invalid"_s);
    EXPECT_NE(drawn, defaults.makeRequestID());
    EXPECT_EQ(drawn, drawn.toLower());
}

TEST(ConnectorTelemetryLive, theLiveInstanceWritesOneNetworkLinePerRecord)
{
    // The count of exactly one below depends on starting from an empty capture.
    test::CapturedLog::clear();
    const test::CapturedLog log;
    ConnectorTelemetryContext context;
    context.requestID = u"3F2A0C1E-9B7D-4C55-8E21-0A1B2C3D4E5F"_s;
    // The start time is taken from the live recorder's own clock, because the elapsed time is
    // measured against that clock.
    const ConnectorTelemetryRecord record = ConnectorTelemetry::live()->record(Record::Operation::toolCall,
        server(u"https://wiki.example/mcp?token=secret"_s, true), u"search_pages"_s, context, Status::success,
        ConnectorTelemetry::live()->now());
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(log.text(), u"ai.kestrom.velmora.network: "_s + record.logLine());
    EXPECT_TRUE(log.text().contains(u" request_id=3f2a0c1e-9b7d-4c55-8e21-0a1b2c3d4e5f provider_id=custom "_s));
    EXPECT_FALSE(log.text().contains(u"secret"_s));
}

TEST(ConnectorTelemetryStatus, errorsAreClassedByTypeBeforeTheirText)
{
    // The generic parameter keeps each error's concrete type in the exception pointer, which
    // classification by type relies on.
    const auto of = [](auto error) { return ConnectorTelemetry::classify(std::make_exception_ptr(error)); };
    EXPECT_EQ(of(CancellationError()), Status::canceled);
    // The message speaks of a cancellation, yet the transport code decides.
    EXPECT_EQ(of(URLTransportError(QNetworkReply::TimeoutError, u"Operation canceled"_s)), Status::timeout);
    EXPECT_EQ(of(URLTransportError(QNetworkReply::ConnectionRefusedError, u"refused"_s)), Status::offline);
    EXPECT_EQ(of(URLTransportError(QNetworkReply::HostNotFoundError, u"no host"_s)), Status::offline);
    EXPECT_EQ(of(URLTransportError(QNetworkReply::AuthenticationRequiredError, u"x"_s)), Status::unauthorized);
    // Another transport code goes on to its text.
    EXPECT_EQ(
        of(URLTransportError(QNetworkReply::SslHandshakeFailedError, u"server error 502"_s)), Status::serverError);
    EXPECT_EQ(of(DecodingError(DecodingError::Kind::TypeMismatch, u"tools"_s, u"expected an array"_s)),
        Status::malformedResponse);
    // A plain error has no code to go by, so its wording decides.
    EXPECT_EQ(of(Error(u"Rate limit reached"_s)), Status::rateLimited);
    EXPECT_EQ(of(TimeoutError(u"The read timed out."_s)), Status::timeout);
    EXPECT_EQ(of(std::runtime_error("too many requests")), Status::rateLimited);
    // The MCP client's unreadable answer, a peer's JSON-RPC parse error and a stream that ended.
    EXPECT_EQ(of(MCPClientError::internal(MCPClientError::invalidResponseDetail)), Status::malformedResponse);
    // The text gives no hint here; the JSON-RPC parse error code alone makes it malformed. With
    // -32603 below, neither code nor text matches and the result is the general failure.
    EXPECT_EQ(of(MCPClientError::server(-32700, u"Bad body"_s)), Status::malformedResponse);
    EXPECT_EQ(of(MCPClientError::internal(MCPClientError::connectionClosedDetail)), Status::offline);
    EXPECT_EQ(of(MCPClientError::internal(u"Too many requests"_s)), Status::rateLimited);
    EXPECT_EQ(of(MCPClientError::server(-32603, u"Internal"_s)), Status::otherFailure);
    // A thrown value need not derive from `std::exception`; an int still gets a category.
    EXPECT_EQ(of(42), Status::otherFailure);
    // Rethrowing a null exception pointer is undefined, so null has to be caught before any
    // attempt to inspect the error.
    EXPECT_EQ(ConnectorTelemetry::classify(nullptr), Status::otherFailure);
}

} // namespace VELMORA_UNITY_ID
