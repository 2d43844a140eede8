/*
 * Describes a finished connector operation as one line of key=value text and reduces free-form
 * inputs to small fixed vocabularies. One table per enum pairs each value with its text;
 * `rawValue` reads a table forwards and `fromRawValue` reads it backwards, so the two directions
 * agree. The classifiers derive a provider category, tool class or status from a server, tool name
 * or error text by testing rules in order, and the first match wins. `logLine` only prints the
 * fields the record already holds and calls no classifier itself. The shared tables and patterns
 * are constant, so calls need no particular order.
 */
#include "Models/MCP/ConnectorTelemetryRecord.h"

#include "Models/MCP/MCPCatalog.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using Record = ConnectorTelemetryRecord;

// The row count is part of the type and must match the rows written. Too many rows fail to
// compile, but too few leave padding rows with a zero enum value and an empty text, which
// `valueOf` would then match for empty input.
template<typename Enum, std::size_t N> using RawTable = std::array<std::pair<Enum, QStringView>, N>;

// These texts are both what the log line shows and what parsing accepts, so rewording one changes
// both.
constexpr RawTable<Record::Operation, 3> operations { {
    { Record::Operation::toolCall, u"tool_call" },
    { Record::Operation::cacheLookup, u"cache_lookup" },
    { Record::Operation::reconnect, u"reconnect" },
} };

constexpr RawTable<Record::ProviderCategory, 11> categories { {
    { Record::ProviderCategory::document, u"document" },
    { Record::ProviderCategory::meeting, u"meeting" },
    { Record::ProviderCategory::tracker, u"tracker" },
    { Record::ProviderCategory::support, u"support" },
    { Record::ProviderCategory::observability, u"observability" },
    { Record::ProviderCategory::automation, u"automation" },
    { Record::ProviderCategory::crm, u"crm" },
    { Record::ProviderCategory::analytics, u"analytics" },
    { Record::ProviderCategory::communication, u"communication" },
    { Record::ProviderCategory::custom, u"custom" },
    { Record::ProviderCategory::other, u"other" },
} };

constexpr RawTable<Record::ToolClass, 4> toolClasses { {
    { Record::ToolClass::read, u"read" },
    { Record::ToolClass::write, u"write" },
    { Record::ToolClass::destructive, u"destructive" },
    { Record::ToolClass::none, u"none" },
} };

constexpr RawTable<Record::CacheResult, 5> cacheResults { {
    { Record::CacheResult::notApplicable, u"not_applicable" },
    { Record::CacheResult::miss, u"miss" },
    { Record::CacheResult::freshHit, u"fresh_hit" },
    { Record::CacheResult::staleFallback, u"stale_fallback" },
    { Record::CacheResult::circuitOpen, u"circuit_open" },
} };

constexpr RawTable<Record::StatusCategory, 11> statuses { {
    { Record::StatusCategory::success, u"success" },
    { Record::StatusCategory::timeout, u"timeout" },
    { Record::StatusCategory::offline, u"offline" },
    { Record::StatusCategory::unauthorized, u"unauthorized" },
    { Record::StatusCategory::rateLimited, u"rate_limited" },
    { Record::StatusCategory::serverError, u"server_error" },
    { Record::StatusCategory::malformedResponse, u"malformed_response" },
    { Record::StatusCategory::reconnectSucceeded, u"reconnect_succeeded" },
    { Record::StatusCategory::reconnectFailed, u"reconnect_failed" },
    { Record::StatusCategory::canceled, u"canceled" },
    { Record::StatusCategory::otherFailure, u"other_failure" },
} };

// Scans the rows in order. An enum value without a row gives a null string, which would leave its
// log field empty, as in "status=", so a new enumerator needs a row too.
template<typename Enum, std::size_t N> QString rawOf(const RawTable<Enum, N> &table, Enum value)
{
    for (const auto &[candidate, raw] : table)
        if (candidate == value)
            return raw.toString();
    return {};
}

// The reverse scan compares exactly and by case: "tool_call" is found, "Tool_Call" gives none.
template<typename Enum, std::size_t N> std::optional<Enum> valueOf(const RawTable<Enum, N> &table, QStringView raw)
{
    for (const auto &[candidate, text] : table)
        if (text == raw)
            return candidate;
    return std::nullopt;
}

// Matches substrings, not whole words, and is case-sensitive, so the caller lowers the text first
// and the needles have to be lower case.
bool containsAny(const QString &text, std::initializer_list<QStringView> needles)
{
    for (QStringView needle : needles)
        if (text.contains(needle))
            return true;
    return false;
}

} // namespace

QString rawValue(Record::Operation value)
{
    return rawOf(operations, value);
}
QString rawValue(Record::ProviderCategory value)
{
    return rawOf(categories, value);
}
QString rawValue(Record::ToolClass value)
{
    return rawOf(toolClasses, value);
}
QString rawValue(Record::CacheResult value)
{
    return rawOf(cacheResults, value);
}
QString rawValue(Record::StatusCategory value)
{
    return rawOf(statuses, value);
}

// The enum appears only in the return type, so a caller has to name it, as in
// `fromRawValue<Record::Operation>(u"reconnect")`.
template<> std::optional<Record::Operation> fromRawValue(QStringView raw)
{
    return valueOf(operations, raw);
}
template<> std::optional<Record::ProviderCategory> fromRawValue(QStringView raw)
{
    return valueOf(categories, raw);
}
template<> std::optional<Record::ToolClass> fromRawValue(QStringView raw)
{
    return valueOf(toolClasses, raw);
}
template<> std::optional<Record::CacheResult> fromRawValue(QStringView raw)
{
    return valueOf(cacheResults, raw);
}
template<> std::optional<Record::StatusCategory> fromRawValue(QStringView raw)
{
    return valueOf(statuses, raw);
}

// Values are neither quoted nor escaped. `requestID` and `providerID` go in as they stand, so a
// space inside either would split its field in two.
QString ConnectorTelemetryRecord::logLine() const
{
    // A missing cache age is written as "none", which keeps it distinct from a real age of 0.
    const QStringList fields {
        u"event=connector_operation"_s,
        u"operation="_s + rawValue(operation),
        u"request_id="_s + requestID,
        u"provider_id="_s + providerID,
        u"provider_category="_s + rawValue(providerCategory),
        u"tool_class="_s + rawValue(toolClass),
        u"cache_result="_s + rawValue(cacheResult),
        u"cache_age_ms="_s + (cacheAgeMilliseconds ? QString::number(*cacheAgeMilliseconds) : u"none"_s),
        u"status="_s + rawValue(status),
        u"elapsed_ms="_s + QString::number(elapsedMilliseconds),
        u"retry_count="_s + QString::number(retryCount),
        u"session_recovery_count="_s + QString::number(sessionRecoveryCount),
        u"retry_eligible="_s + (retryEligible ? u"true"_s : u"false"_s),
    };
    return fields.join(u' ');
}

// Returns an id only if the catalog lists it, so an id outside the catalog never reaches the
// result and becomes "unknown".
QString ConnectorTelemetryRecord::safeProviderID(const MCPServerDescriptor &server)
{
    // Tested before the catalog, so a custom server whose id happens to be "notion" is still
    // reported as "custom".
    if (server.isCustom)
        return u"custom"_s;
    // Only the server's id is lowered; a catalog id has to be lower case already to match.
    const QString id = server.id.toLower();
    for (const MCPProviderContract &contract : MCPCatalog::providerContracts())
        if (contract.descriptor.id == id)
            return id;
    return u"unknown"_s;
}

ConnectorTelemetryRecord::ProviderCategory ConnectorTelemetryRecord::categoryOf(const MCPServerDescriptor &server)
{
    if (server.isCustom)
        return ProviderCategory::custom;
    // Built once, on the first call. Keys must be lower case because the lookup lowers the id:
    // "Notion" finds `document`.
    static const QHash<QString, ProviderCategory> table {
        { u"notion"_s, ProviderCategory::document },
        { u"fireflies"_s, ProviderCategory::meeting },
        { u"zoom"_s, ProviderCategory::meeting },
        { u"gong"_s, ProviderCategory::meeting },
        { u"linear"_s, ProviderCategory::tracker },
        { u"asana"_s, ProviderCategory::tracker },
        { u"atlassian"_s, ProviderCategory::tracker },
        { u"intercom"_s, ProviderCategory::support },
        { u"sentry"_s, ProviderCategory::observability },
        { u"zapier"_s, ProviderCategory::automation },
        { u"attio"_s, ProviderCategory::crm },
        { u"hubspot"_s, ProviderCategory::crm },
        { u"affinity"_s, ProviderCategory::crm },
        { u"pipedrive"_s, ProviderCategory::crm },
        { u"close"_s, ProviderCategory::crm },
        { u"folk"_s, ProviderCategory::crm },
        { u"monday"_s, ProviderCategory::crm },
        { u"salesloft"_s, ProviderCategory::crm },
        { u"apollo"_s, ProviderCategory::crm },
        { u"posthog"_s, ProviderCategory::analytics },
        { u"amplitude"_s, ProviderCategory::analytics },
        { u"mixpanel"_s, ProviderCategory::analytics },
        { u"google-analytics"_s, ProviderCategory::analytics },
        { u"gmail"_s, ProviderCategory::communication },
    };
    // A provider without a row falls back to `other`, even if the catalog lists it.
    return table.value(server.id.toLower(), ProviderCategory::other);
}

// Splits the name into words and looks for known verbs among them. Whole words count, so
// "list_updates" is a read although "update" is a write verb.
ConnectorTelemetryRecord::ToolClass ConnectorTelemetryRecord::classifyTool(const QString &toolName)
{
    static const QRegularExpression camelHump(u"([a-z0-9])([A-Z])"_s);
    static const QSet<QString> destructive { u"delete"_s, u"remove"_s, u"archive"_s, u"close"_s, u"cancel"_s,
        u"revoke"_s, u"drop"_s, u"purge"_s, u"trash"_s };
    static const QSet<QString> write { u"create"_s, u"add"_s, u"send"_s, u"post"_s, u"append"_s, u"file"_s,
        u"schedule"_s, u"assign"_s, u"comment"_s, u"insert"_s, u"publish"_s, u"draft"_s, u"log"_s, u"record"_s,
        u"update"_s, u"modify"_s, u"set"_s, u"upsert"_s };
    QString words = toolName;
    // Has to run before lowering, which erases the humps: "createIssue" becomes "create_Issue",
    // then the words "create" and "issue".
    words.replace(camelHump, u"\\1_\\2"_s);
    words = words.toLower();
    // Brings the separators down to one, so "issues.delete-all" splits into "issues", "delete" and
    // "all".
    words.replace(u'-', u'_').replace(u'.', u'_');
    const QStringList pieces = words.split(u'_', Qt::SkipEmptyParts);
    const QSet<QString> set(pieces.cbegin(), pieces.cend());
    // The stronger class is tested first: "create_or_delete_item" holds verbs of both sets and is
    // destructive.
    if (set.intersects(destructive))
        return ToolClass::destructive;
    if (set.intersects(write))
        return ToolClass::write;
    // The default for a name with no listed verb, including an empty one; `none` is never returned
    // here.
    return ToolClass::read;
}

// Both bounds are inclusive. "(429)" holds a code, while "429ms" and "http_429" do not, since
// letters and underscores are word characters and leave no boundary.
bool ConnectorTelemetryRecord::containsHTTPStatus(QStringView text, int low, int high)
{
    // A code between word boundaries is a whole run of word characters made only of its digits.
    static const QRegularExpression number(u"\\b([0-9]+)\\b"_s, QRegularExpression::UseUnicodePropertiesOption);
    for (auto matches = number.globalMatch(text.toString()); matches.hasNext();) {
        const QStringView digits = matches.next().capturedView(1);
        // Nine digits always fit an int; a longer run could overflow and is no status code anyway.
        if (digits.size() > 9)
            continue;
        const int code = digits.toInt();
        // "0429" is not status 429: the run must be the code's own decimal digits.
        if (code >= low && code <= high && digits.size() == QString::number(code).size())
            return true;
    }
    return false;
}

// The order decides when several rules fit: "504 timeout" is a timeout, and "server error 401" is
// unauthorized. `success`, `canceled` and the reconnect results are never returned, so they have
// to be set by other means.
ConnectorTelemetryRecord::StatusCategory ConnectorTelemetryRecord::classifyStatusText(const QString &description)
{
    const QString text = description.toLower();
    if (text.contains(u"timed out"))
        return StatusCategory::timeout;
    // "timed out" does not contain "timeout", hence the separate test above.
    if (text.contains(u"timeout") || containsHTTPStatus(text, 408, 408))
        return StatusCategory::timeout;
    if (containsAny(
            text, { u"offline", u"not connected", u"network connection", u"connection closed", u"cannot connect" }))
        return StatusCategory::offline;
    if (containsAny(text, { u"unauthorized", u"authentication required", u"invalid_grant", u"invalid grant" })
        || containsHTTPStatus(text, 401, 403))
        return StatusCategory::unauthorized;
    if (containsAny(text, { u"too many requests", u"rate limit" }) || containsHTTPStatus(text, 429, 429))
        return StatusCategory::rateLimited;
    if (containsAny(text, { u"parse error", u"invalid json", u"malformed", u"decoding" }))
        return StatusCategory::malformedResponse;
    if (text.contains(u"server error") || containsHTTPStatus(text, 500, 599))
        return StatusCategory::serverError;
    // Reached by empty text and by codes outside the tested ranges, such as 404.
    return StatusCategory::otherFailure;
}

// Checks only the hyphenated 8-4-4-4-12 shape of hex digits, not the UUID's version bits. Lowering
// gives one spelling per id; a form with braces or without hyphens becomes "invalid".
QString ConnectorTelemetryRecord::canonicalRequestID(const QString &text)
{
    static const QRegularExpression form(
        u"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"_s);
    return form.match(text).hasMatch() ? text.toLower() : u"invalid"_s;
}

} // namespace velmora
