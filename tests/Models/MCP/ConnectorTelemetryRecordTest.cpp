/*
 * Pins how connector activity is reduced to the closed values of a telemetry record. Tool names,
 * failure texts, server descriptors and request ids go through static functions of
 * ConnectorTelemetryRecord that answer with an enum value or a fixed word, and the tests hold
 * tables of inputs beside the wanted results. The enum values also have raw spellings, which show
 * up in the key=value line from logLine, so the spelling and the field order are fixed here too.
 * The tests share no state and can run in any order.
 */
#include "Models/MCP/ConnectorTelemetryRecord.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Record = ConnectorTelemetryRecord;

namespace {

// The id doubles as the name, so a case is set by its id and the custom flag alone; the other
// fields keep their defaults.
MCPServerDescriptor server(const QString &id, bool custom = false)
{
    MCPServerDescriptor descriptor;
    descriptor.id = id;
    descriptor.name = id;
    descriptor.isCustom = custom;
    return descriptor;
}

} // namespace

// A name is split into words before it is matched, at separators, at digits and where lower case
// turns to upper, and letter case is ignored. A destructive word beats a write word:
// delete_and_create is destructive.
TEST(ConnectorTelemetryClassifiers, toolNamesAreClassedByWholeWords)
{
    // getFile is a write despite its leading get, so a reading verb does not settle the class.
    // setup_address contains the letters of set and add, but neither stands there as a word, so it
    // stays a read. A name without words, such as two underscores or a null string, is a read as
    // well.
    const std::pair<QString, Record::ToolClass> cases[] = {
        { u"createIssue"_s, Record::ToolClass::write },
        { u"send-message"_s, Record::ToolClass::write },
        { u"notes.append"_s, Record::ToolClass::write },
        { u"getFile"_s, Record::ToolClass::write },
        { u"update2Record"_s, Record::ToolClass::write },
        { u"bulkDelete"_s, Record::ToolClass::destructive },
        { u"delete_and_create"_s, Record::ToolClass::destructive },
        { u"CLOSE_ticket"_s, Record::ToolClass::destructive },
        { u"listIssues"_s, Record::ToolClass::read },
        { u"search"_s, Record::ToolClass::read },
        { u"setup_address"_s, Record::ToolClass::read },
        { u"__"_s, Record::ToolClass::read },
        { QString(), Record::ToolClass::read },
    };
    for (const auto &[name, toolClass] : cases)
        EXPECT_EQ(Record::classifyTool(name), toolClass) << name.toStdString();
}

// Phrases and whole-word status numbers lead to the same categories: Unauthorized and 403 both
// give unauthorized. Text that matches no rule, the null string included, ends as otherFailure.
TEST(ConnectorTelemetryClassifiers, failureTextsAreClassedInRuleOrder)
{
    // "Connection closed by the server" names the server but means offline, not serverError. HTTP
    // 408 is a time-out, while HTTP503 has no break before its digits and 4290 merely begins with
    // 429, so both fall through to otherFailure.
    const std::pair<QString, Record::StatusCategory> cases[] = {
        { u"The request timed out."_s, Record::StatusCategory::timeout },
        { u"Gateway Timeout"_s, Record::StatusCategory::timeout },
        { u"HTTP 408"_s, Record::StatusCategory::timeout },
        { u"You are offline"_s, Record::StatusCategory::offline },
        { u"The network connection was lost."_s, Record::StatusCategory::offline },
        { u"Connection closed by the server"_s, Record::StatusCategory::offline },
        { u"Unauthorized"_s, Record::StatusCategory::unauthorized },
        { u"error: invalid_grant"_s, Record::StatusCategory::unauthorized },
        { u"status 403 from the server"_s, Record::StatusCategory::unauthorized },
        { u"Too Many Requests"_s, Record::StatusCategory::rateLimited },
        { u"the server answered 429"_s, Record::StatusCategory::rateLimited },
        { u"Parse error at line 1"_s, Record::StatusCategory::malformedResponse },
        { u"Invalid JSON"_s, Record::StatusCategory::malformedResponse },
        { u"Internal Server Error"_s, Record::StatusCategory::serverError },
        { u"it named status 503 (busy)"_s, Record::StatusCategory::serverError },
        // Rules are tried in order: a time-out text wins over a status of another rule.
        { u"429 after the request timed out"_s, Record::StatusCategory::timeout },
        { u"code 4290"_s, Record::StatusCategory::otherFailure },
        { u"HTTP503"_s, Record::StatusCategory::otherFailure },
        { u"No such tool"_s, Record::StatusCategory::otherFailure },
        { QString(), Record::StatusCategory::otherFailure },
    };
    for (const auto &[text, status] : cases)
        EXPECT_EQ(Record::classifyStatusText(text), status) << text.toStdString();
}

// The two numbers are an inclusive range: 404, 404 asks for one status, and 500, 599 for a whole
// class, which 600 just misses.
TEST(ConnectorTelemetryClassifiers, aStatusIsOnlyAWholeWordNumber)
{
    EXPECT_TRUE(Record::containsHTTPStatus(u"not found 404", 404, 404));
    EXPECT_TRUE(Record::containsHTTPStatus(u"(502)", 500, 599));
    EXPECT_FALSE(Record::containsHTTPStatus(u"14040", 404, 404));
    EXPECT_FALSE(Record::containsHTTPStatus(u"v404x", 404, 404));
    // The parts of 4_04 are not joined into 404, and the é that touches the second number makes it
    // part of a word. A boundary check that knew ASCII letters alone would let that one pass.
    EXPECT_FALSE(Record::containsHTTPStatus(u"4_04 404é", 404, 404));
    EXPECT_FALSE(Record::containsHTTPStatus(u"600", 500, 599));
    // The leading zero makes this a four-digit run, which is refused although its value is 429.
    EXPECT_FALSE(Record::containsHTTPStatus(u"code 0429", 429, 429));
    // This is more than a signed 64-bit integer can hold. It must count as outside the range, not
    // wrap around into it.
    EXPECT_FALSE(Record::containsHTTPStatus(u"99999999999999999999", 500, 599));
}

// The custom flag outranks the id: a custom server with the id notion is reported as custom, not
// as the catalog's notion. An id that is neither custom nor known becomes unknown with the
// category other, so my-wiki.example itself does not come back from safeProviderID. Letter case is
// folded, as NOTION shows.
TEST(ConnectorTelemetryClassifiers, providersAreNamedOnlyByTheirCatalogIds)
{
    struct Case
    {
        MCPServerDescriptor server;
        QString providerID;
        Record::ProviderCategory category;
    };
    const Case cases[] = {
        { server(u"notion"_s), u"notion"_s, Record::ProviderCategory::document },
        { server(u"NOTION"_s), u"notion"_s, Record::ProviderCategory::document },
        { server(u"linear"_s), u"linear"_s, Record::ProviderCategory::tracker },
        { server(u"gmail"_s), u"gmail"_s, Record::ProviderCategory::communication },
        { server(u"my-wiki.example"_s), u"unknown"_s, Record::ProviderCategory::other },
        { server(u"notion"_s, true), u"custom"_s, Record::ProviderCategory::custom },
        { server(u"custom-3F2A"_s, true), u"custom"_s, Record::ProviderCategory::custom },
    };
    for (const Case &test : cases) {
        EXPECT_EQ(Record::safeProviderID(test.server), test.providerID) << test.server.id.toStdString();
        EXPECT_EQ(Record::categoryOf(test.server), test.category) << test.server.id.toStdString();
    }
}

// Raw values are snake_case words and are read back exactly: Read with a capital gives none, not a
// default class.
TEST(ConnectorTelemetryClassifiers, rawValuesRoundTripAndUnknownOnesGiveNone)
{
    for (const auto status : { Record::StatusCategory::success, Record::StatusCategory::rateLimited,
             Record::StatusCategory::reconnectFailed, Record::StatusCategory::otherFailure })
        EXPECT_EQ(fromRawValue<Record::StatusCategory>(rawValue(status)), status);
    EXPECT_EQ(rawValue(Record::CacheResult::staleFallback), u"stale_fallback"_s);
    EXPECT_EQ(fromRawValue<Record::Operation>(u"cache_lookup"), Record::Operation::cacheLookup);
    EXPECT_EQ(fromRawValue<Record::ToolClass>(u"Read"), std::nullopt);
    EXPECT_EQ(fromRawValue<Record::ProviderCategory>(u"crm"), Record::ProviderCategory::crm);
}

// The whole line is compared, so a renamed key, a changed spelling or two swapped fields fail
// here. An unset cache age prints as none instead of being left out, which keeps the number of
// fields the same.
TEST(ConnectorTelemetryClassifiers, theLogLineHasItsThirteenFieldsInOrder)
{
    Record record;
    record.operation = Record::Operation::cacheLookup;
    record.requestID = u"3f2a0c1e-9b7d-4c55-8e21-0a1b2c3d4e5f"_s;
    record.providerID = u"notion"_s;
    record.providerCategory = Record::ProviderCategory::document;
    record.toolClass = Record::ToolClass::read;
    record.cacheResult = Record::CacheResult::freshHit;
    record.status = Record::StatusCategory::rateLimited;
    record.elapsedMilliseconds = 12;
    record.retryCount = 2;
    record.sessionRecoveryCount = 1;
    record.retryEligible = true;
    EXPECT_EQ(record.logLine(),
        u"event=connector_operation operation=cache_lookup request_id=3f2a0c1e-9b7d-4c55-8e21-0a1b2c3d4e5f "
        u"provider_id=notion provider_category=document tool_class=read cache_result=fresh_hit cache_age_ms=none "
        u"status=rate_limited elapsed_ms=12 retry_count=2 session_recovery_count=1 retry_eligible=true"_s);
    // Zero is a real age and must stay distinct from an unset one.
    record.cacheAgeMilliseconds = 0;
    record.retryEligible = false;
    EXPECT_TRUE(record.logLine().contains(u" cache_age_ms=0 "_s));
    EXPECT_TRUE(record.logLine().endsWith(u" retry_eligible=false"_s));
}

// Upper case is folded, but the dashed form is required. Braces, missing dashes, a g among the hex
// digits, free text and a null string all give the word invalid, so a refused text is not echoed.
TEST(ConnectorTelemetryClassifiers, requestIdsAreLowerCaseUuidsOrInvalid)
{
    EXPECT_EQ(Record::canonicalRequestID(u"3F2A0C1E-9B7D-4C55-8E21-0A1B2C3D4E5F"_s),
        u"3f2a0c1e-9b7d-4c55-8e21-0a1b2c3d4e5f"_s);
    for (const QString &bad : { u"{3f2a0c1e-9b7d-4c55-8e21-0a1b2c3d4e5f}"_s, u"3f2a0c1e9b7d4c558e210a1b2c3d4e5f"_s,
             u"3f2a0c1e-9b7d-4c55-8e21-0a1b2c3d4e5g"_s, u"request 7"_s, QString() })
        EXPECT_EQ(Record::canonicalRequestID(bad), u"invalid"_s) << bad.toStdString();
}

} // namespace VELMORA_UNITY_ID
