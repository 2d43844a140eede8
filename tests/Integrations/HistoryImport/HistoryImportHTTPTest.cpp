/*
 * Checks how an HTTP status becomes an error, how errors describe themselves and compare, and how
 * loosely typed JSON values are read as seconds and dates; a last test covers the list of
 * connectors. No request is sent. The tables pair an input with an optional result: an empty one
 * means "passes" for a status and "cannot be read" for a value.
 */
#include "Integrations/HistoryImport/Connectors/HistoryImportConnector.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

using Kind = HistoryImportConnectorError::Kind;

// Turns the exception into a value the table can compare, with nullopt when check() returns
// normally. Other exception types are not caught and fail the test.
std::optional<Kind> checked(int status)
{
    try {
        HistoryImportHTTP::check(status, u"No."_s);
        return std::nullopt;
    } catch (const HistoryImportConnectorError &error) {
        // The text handed to check() must come back as the description of a 403.
        if (error.kind() == Kind::forbidden)
            EXPECT_EQ(error.errorDescription(), u"No."_s);
        if (error.kind() == Kind::unexpectedStatus)
            EXPECT_EQ(error.status(), status);
        return error.kind();
    }
}

TEST(HistoryImportHTTP, statusCheckPassesOnlySuccessAndNamesEachRefusal)
{
    // 299 and 300 mark the upper edge of success, and 101 shows that codes below 200 are refused
    // too. A redirect such as 302 counts as an unexpected status.
    const QList<std::pair<int, std::optional<Kind>>> cases { { 200, std::nullopt }, { 299, std::nullopt },
        { 300, Kind::unexpectedStatus }, { 302, Kind::unexpectedStatus }, { 404, Kind::unexpectedStatus },
        { 500, Kind::unexpectedStatus }, { 101, Kind::unexpectedStatus }, { 429, Kind::rateLimited },
        { 403, Kind::forbidden }, { 401, Kind::unauthorized } };
    for (const auto &[status, expected] : cases)
        EXPECT_EQ(checked(status), expected) << status;
}

TEST(HistoryImportHTTP, errorsDescribeThemselvesAndCompareByCaseAndPayload)
{
    EXPECT_EQ(HistoryImportConnectorError::unexpectedStatus(300).userMessage(), u"The tool answered with HTTP 300."_s);
    EXPECT_EQ(HistoryImportConnectorError::malformed(u"not JSON"_s).errorDescription(),
        u"Unexpected answer from the tool: not JSON"_s);
    EXPECT_EQ(HistoryImportConnectorError::unauthorized().errorDescription(),
        u"The key was refused. Check it was copied whole and has not been revoked."_s);
    EXPECT_EQ(HistoryImportConnectorError::rateLimited().errorDescription(),
        u"The tool's rate limit was reached. What was fetched so far is kept; run the import again later for the rest."_s);
    // Equality takes in the payload as well as the kind, so two refusals with different texts
    // differ.
    EXPECT_EQ(HistoryImportConnectorError::forbidden(u"A"_s), HistoryImportConnectorError::forbidden(u"A"_s));
    EXPECT_NE(HistoryImportConnectorError::forbidden(u"A"_s), HistoryImportConnectorError::forbidden(u"B"_s));
    EXPECT_NE(HistoryImportConnectorError::unexpectedStatus(404), HistoryImportConnectorError::unexpectedStatus(500));
    EXPECT_NE(HistoryImportConnectorError::malformed(QString()), HistoryImportConnectorError::unauthorized());
}

TEST(HistoryImportHTTP, secondsReadTimecodesAndNumbersWithTheMillisecondRule)
{
    // A JSON number above 36000, ten hours in seconds, is read as milliseconds: 36000 stays as it
    // is, while 36001 becomes 36.001. Timecodes have two or three parts, so "1:02:03" is 3600 +
    // 120 + 3 = 3723. Text may have blanks around it and a decimal comma.
    const QList<std::pair<QJsonValue, std::optional<double>>> cases {
        { u"1:02:03"_s, 3723 },
        { u"02:03"_s, 123 },
        { u" 12,5\t"_s, 12.5 },
        { u"45000"_s, 45000 }, // text is never read as milliseconds
        { 45000, 45 },
        { 36000, 36000 },
        { 36001, 36.001 },
        { 12.5, 12.5 },
        { u"1:2:3:4"_s, std::nullopt },
        { u""_s, std::nullopt },
        { QJsonObject { { u"s"_s, 1 } }, std::nullopt },
        { QJsonArray { 1 }, std::nullopt },
        { QJsonValue::Null, std::nullopt },
        { QJsonValue::Undefined, std::nullopt },
        { true, std::nullopt },
    };
    for (const auto &[value, expected] : cases) {
        const std::optional<double> read = HistoryImportHTTP::seconds(value);
        // This has to stop the test, because the comparison below dereferences the result.
        ASSERT_EQ(read.has_value(), expected.has_value()) << value.toVariant().toString().toStdString();
        if (expected)
            EXPECT_DOUBLE_EQ(*read, *expected);
    }
}

TEST(HistoryImportHTTP, datesReadInternetTimesAndEpochNumbers)
{
    // 1714557600 in epoch seconds, the base for most of the expected values.
    const QDateTime ten(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc());
    const double epoch = double(ten.toSecsSinceEpoch());
    // Numbers up to and including 10,000,000,000 are seconds and larger ones milliseconds, so the
    // epoch times 1000 gives the same moment. Digits in a string work too, but not with a leading
    // blank. A date without a time is refused, and "1e999" is too large for a double.
    const QList<std::pair<QJsonValue, std::optional<QDateTime>>> cases {
        { u"2024-05-01T10:00:00.250Z"_s, ten.addMSecs(250) },
        { u"2024-05-01T10:00:00Z"_s, ten },
        { u"2024-05-01T10:00:00+02:00"_s, ten.addSecs(-7200) },
        { epoch, ten },
        { epoch * 1000, ten },
        { QString::number(qint64(epoch)), ten },
        { 10'000'000'000.0, QDateTime::fromSecsSinceEpoch(10'000'000'000LL, QTimeZone::utc()) },
        { u"2024-05-01"_s, std::nullopt },
        { 1e300, std::nullopt }, // far outside any calendar
        { u"1e999"_s, std::nullopt },
        { u" 1714557600"_s, std::nullopt },
        { u""_s, std::nullopt },
        { QJsonValue::Null, std::nullopt },
        { QJsonObject {}, std::nullopt },
    };
    for (const auto &[value, expected] : cases) {
        const std::optional<QDateTime> read = HistoryImportHTTP::date(value);
        ASSERT_EQ(read.has_value(), expected.has_value()) << value.toVariant().toString().toStdString();
        // Compares the moment itself, so a result held in another time zone still matches.
        if (expected)
            EXPECT_EQ(read->toMSecsSinceEpoch(), expected->toMSecsSinceEpoch());
    }
}

TEST(HistoryImportConnectors, listsTheThreeServicesInOrderAndFindsNoneForOtherSources)
{
    QStringList ids;
    for (const auto &connector : HistoryImportConnectors::all()) {
        ids.append(connector->source().id);
        EXPECT_EQ(connector->source().kind, HistoryImportSource::Kind::apiKey);
    }
    EXPECT_EQ(ids, (QStringList { u"granola-api"_s, u"fireflies-api"_s, u"fathom-api"_s }));
    // The pointers must be equal, so all() has to hand out the same connector objects on each
    // call.
    EXPECT_EQ(HistoryImportConnectors::forSource(u"fathom-api"_s), HistoryImportConnectors::all().at(2).get());
    // The id must match in full; the start of "granola-api" is not enough.
    EXPECT_EQ(HistoryImportConnectors::forSource(u"granola"_s), nullptr);
    EXPECT_EQ(HistoryImportConnectors::forSource(u"otter"_s), nullptr);
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
