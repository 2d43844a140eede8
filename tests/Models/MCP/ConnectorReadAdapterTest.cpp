/*
 * Exercises the adapter that decides whether a connected tool may be read and with which
 * arguments. plan fills arguments from a ConnectorReadContext and accepts them only if they pass
 * the tool's own schema; the analytics server takes a separate path fed by a report selection.
 * validate checks one value against a schema, schemaProblem judges the schema itself, and
 * requestedArguments handles a query or argument object given by the caller. Problems come back as
 * optional sentences, so nullopt means success, and their exact wording is fixed here.
 */
#include "Models/MCP/ConnectorReadAdapter.h"

#include "ReadPlanTestSupport.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using velmora::test::planOutcome;
using velmora::test::readTool;
using namespace Qt::StringLiterals;

namespace {

// Parsing goes through MCPValue, which keeps 3 and 3.0 apart; several rows below rest on that. A
// literal that does not parse is reported with its text, and the default value lets the test
// continue instead of reading an empty optional.
MCPValue json(const char *text)
{
    const std::optional<MCPValue> value = MCPValue::parse(QByteArray(text));
    EXPECT_TRUE(value) << text;
    return value.value_or(MCPValue());
}

// Leaves the analytics selection unset. Bindings map an argument name to the text chosen for it.
ConnectorReadContext query(const QString &text, QMap<QString, QString> bindings = {})
{
    ConnectorReadContext context;
    context.query = text;
    context.bindings = std::move(bindings);
    return context;
}

} // namespace

// Checking stops at the first problem, so the expected sentences also fix the order of checks. The
// value 3.0 against an integer enum of 3 is reported as an invalid selection, not as a type
// mismatch, because the enum is compared first.
TEST(ConnectorReadAdapter, validateNamesTheFirstProblemOfAValue)
{
    // Patterns are searched for anywhere in the text: [a-z]\d accepts "xab1", and only anchors
    // bind a pattern to the whole value. Lengths count visible characters, so e with a combining
    // accent, written twice, is four code units but fits a maxLength of 2. A pattern that does not
    // compile is reported as a wrong format.
    struct Case
    {
        const char *value;
        const char *schema;
        const char16_t *problem; // nullptr: passes
    };
    // Bounds apply to integers with integer limits: 5 passes a maximum of 3.0, and the number type
    // ignores its maximum altogether. Limits are inclusive, so -5 passes a minimum of -5 and -6
    // fails. The value 18446744073709551615 does not fit a signed 64-bit integer; it must still
    // compare as greater than 3 instead of wrapping to a negative number.
    const Case cases[] = {
        { "3", "[]", u"Unsupported schema for input." },
        { "3", R"({"type":"integer","anyOf":[]})", u"The current tool uses an unsupported schema for input." },
        { "\"b\"", R"({"type":"string","enum":["a"]})", u"Invalid selection for input." },
        { "3.0", R"({"type":"integer","enum":[3]})", u"Invalid selection for input." },
        { "3", R"({"type":"integer","enum":[3]})", nullptr },
        { "3", R"({"type":"integer","enum":"x"})", nullptr },
        { "3", R"({"enum":[3]})", u"The current tool does not declare a type for input." },
        { "{}", R"({"properties":{}})", nullptr },
        { "true", R"({"type":"boolean"})", nullptr },
        { "5", R"({"type":"number","maximum":3})", nullptr },
        { "5", R"({"type":"integer","maximum":3})", u"Invalid maximum for input." },
        { "-6", R"({"type":"integer","minimum":-5})", u"Invalid minimum for input." },
        { "-5", R"({"type":"integer","minimum":-5})", nullptr },
        { "5", R"({"type":"integer","maximum":3.0})", nullptr },
        { "18446744073709551615", R"({"type":"integer","maximum":3})", u"Invalid maximum for input." },
        { "3.0", R"({"type":"integer"})", u"The value for input does not match its current schema." },
        { "3.5", R"({"type":"number"})", nullptr },
        { "null", R"({"type":"null"})", u"The value for input does not match its current schema." },
        { "\"\"", R"({"type":"string"})", u"Enter a value for input." },
        { "\"ab\"", R"({"type":"string","pattern":"("})", u"Invalid format for input." },
        { "\"xab1\"", R"({"type":"string","pattern":"[a-z]\\d"})", nullptr },
        { "\"AB\"", R"({"type":"string","pattern":"^[a-z]+$"})", u"Invalid format for input." },
        // Backtracks without end: the time limit gives up, and giving up is no match.
        { "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab\"", R"({"type":"string","pattern":"^(a+)+$"})",
            u"Invalid format for input." },
        { "\"e\\u0301e\\u0301\"", R"({"type":"string","maxLength":2})", nullptr },
        { "\"abc\"", R"({"type":"string","maxLength":2})", u"The value for input is too long." },
        { "[]", R"({"type":"array"})", u"Unsupported array schema for input." },
        { "[]", R"({"type":"array","items":{"type":"string"},"minItems":1})", u"Not enough selections for input." },
        { "[\"a\",\"b\"]", R"({"type":"array","items":{"type":"string"},"maxItems":1})",
            u"Too many selections for input." },
        { "[\"a\",\"\"]", R"({"type":"array","items":{"type":"string"}})", u"Enter a value for input." },
        { "{}", R"({"type":"object","properties":{"id":{"type":"string"}},"required":["id",3]})",
            u"Select the required id before using this read." },
        { R"({"x":1})", R"({"type":"object","properties":{}})", u"Unexpected input x." },
        { R"({"query":""})", R"({"type":"object","properties":{"query":{"type":"string"}}})",
            u"Enter a value for query." },
        { "{}", R"({"type":"object"})", nullptr },
        { R"({"a":1})", R"({"type":"object"})", u"Unsupported object schema for input." },
        { "3", R"({"type":"string"})", u"The value for input does not match its current schema." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.value) + " against " + c.schema);
        // The label names the value in the sentence. Object members replace it with their own
        // name, so a blank query member reports "query", while a blank array element still reports
        // "input".
        const std::optional<QString> problem
            = ConnectorReadAdapter::validate(json(c.value), json(c.schema), u"input"_s);
        // A null problem maps to nullopt, so a passing row cannot be confused with an empty
        // sentence.
        EXPECT_EQ(problem, c.problem ? std::optional<QString>(QString::fromUtf16(c.problem)) : std::nullopt);
    }
}

TEST(ConnectorReadAdapter, validateRefusesASchemaNestedDeeperThanItChecks)
{
    // Wraps a string in the given number of arrays and grows value and schema in step, so depth is
    // the only possible reason for a refusal. Two levels give [["x"]] with a matching schema.
    const auto nested = [](int levels) {
        MCPValue schema = json(R"({"type":"string"})");
        MCPValue value(u"x"_s);
        for (int level = 0; level < levels; ++level) {
            MCPValue wrapper = MCPValue::object();
            wrapper.insert(u"type"_s, MCPValue(u"array"_s));
            wrapper.insert(u"items"_s, schema);
            schema = wrapper;
            value = MCPValue::array({ value });
        }
        return std::pair { value, schema };
    };
    // The limit itself still passes and one level more is refused. Too deep a schema must end in a
    // refusal, not in a value accepted without having been checked to the bottom.
    const auto [within, withinSchema] = nested(ConnectorReadAdapter::maxValidationDepth);
    EXPECT_EQ(ConnectorReadAdapter::validate(within, withinSchema, u"input"_s), std::nullopt);
    const auto [deeper, deeperSchema] = nested(ConnectorReadAdapter::maxValidationDepth + 1);
    EXPECT_EQ(ConnectorReadAdapter::validate(deeper, deeperSchema, u"input"_s), u"Unsupported schema for input."_s);
}

TEST(ConnectorReadAdapter, planFillsOnlyVerifiedReadArguments)
{
    const char *searchSchema
        = R"({"type":"object","properties":{"q":{"type":"string"},"limit":{"type":"integer"},"team":{"type":"string"}}})";
    // The two thread schemas differ only in "required". That decides the refusal when no thread is
    // bound: either the missing argument is named, or the caller is asked to select a record or
    // thread.
    const char *threadSchema = R"({"type":"object","properties":{"thread_id":{"type":"string"}}})";
    const char *requiredThread
        = R"({"type":"object","properties":{"thread_id":{"type":"string"}},"required":["thread_id"]})";
    struct Case
    {
        // The tool name matters as much as the schema: search_issues, list_projects and
        // create_issue share one schema here, yet only the first gets a plan.
        const char16_t *name;
        const char *schema;
        ConnectorReadContext context;
        // Either the arguments as compact JSON with sorted keys, or "refused: " followed by the
        // reason.
        const char16_t *expected;
    };
    // The question is trimmed, and the adapter sets the limit to 3 itself; bindings for q or limit
    // replace neither. A binding that is empty or 257 characters long is left out without refusing
    // the plan. The limit is filled only where the schema declares an integer, so the variant with
    // a number type goes without it.
    const Case cases[] = {
        { u"search_issues", searchSchema, query(u"  pricing \n"_s), uR"({"limit":3,"q":"pricing"})" },
        { u"search_issues", searchSchema, query(u" \n "_s), u"refused: A focused research question is required." },
        { u"search_issues", searchSchema, query(u"x"_s, { { u"q"_s, u"other"_s }, { u"limit"_s, u"9"_s } }),
            uR"({"limit":3,"q":"x"})" },
        { u"search_issues", searchSchema, query(u"x"_s, { { u"team"_s, u""_s } }), uR"({"limit":3,"q":"x"})" },
        { u"search_issues", searchSchema, query(u"x"_s, { { u"team"_s, QString(257, u't') } }),
            uR"({"limit":3,"q":"x"})" },
        { u"search_issues", searchSchema, query(u"x"_s, { { u"team"_s, u"core"_s } }),
            uR"({"limit":3,"q":"x","team":"core"})" },
        { u"search_issues", R"({"type":"object","properties":{"limit":{"type":"number"},"q":{"type":"string"}}})",
            query(u"x"_s), uR"({"q":"x"})" },
        // A search-like tool without a query argument goes on to the schema check.
        { u"search_issues", R"({"type":"object","properties":{"limit":{"type":"integer"}}})", query(u"x"_s),
            uR"({"limit":3})" },
        { u"get_thread", threadSchema, query(u""_s, { { u"thread_id"_s, u"T1"_s } }), uR"({"thread_id":"T1"})" },
        { u"get_thread", requiredThread, query(u"x"_s),
            u"refused: Select the required thread_id before using this read." },
        { u"get_thread", threadSchema, query(u"x"_s), u"refused: Select a record or thread before reading it." },
        { u"list_projects", searchSchema, query(u"x"_s),
            u"refused: No supported contextual read is available for this tool." },
        { u"create_issue", searchSchema, query(u"x"_s), u"refused: This tool is not a verified read." },
        { u"search_issues", R"({"type":"object"})", query(u"x"_s),
            u"refused: The read tool has no supported input schema." },
        { u"search_issues", R"({"type":"object","properties":{"q":{"type":"string","maxLength":2}}})", query(u"abc"_s),
            u"refused: The value for q is too long." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.name).toStdString() + " " + c.schema);
        const ConnectorReadPlan plan
            = ConnectorReadAdapter::plan(u"linear"_s, readTool(QString::fromUtf16(c.name), c.schema), c.context);
        EXPECT_EQ(planOutcome(plan), QString::fromUtf16(c.expected));
        if (plan.isAccepted())
            EXPECT_EQ(plan.reason, u"Read arguments verified against the current tool schema."_s);
        // The reporting window belongs to analytics plans, so it stays empty for ordinary reads.
        EXPECT_EQ(plan.reportingWindow, std::nullopt);
        EXPECT_EQ(plan.sourceURL, std::nullopt);
    }
    // An overlong question is shortened, not refused: of 500 letters the first 320 are sent.
    const ConnectorReadPlan longQuery = ConnectorReadAdapter::plan(
        u"linear"_s, readTool(u"search_issues"_s, searchSchema), query(QString(500, u'x')));
    EXPECT_EQ(longQuery.arguments->member(u"q"_s)->toString(), QString(320, u'x'));
}

TEST(ConnectorReadAdapter, analyticsPlansFollowTheReportSchema)
{
    ConnectorReadContext context;
    // Query and limit are set to show that a report ignores them: no expected output contains
    // "ignored", and the limit stays 3 where it is declared.
    context.query = u"ignored"_s;
    context.bindings.insert(u"limit"_s, u"9"_s);
    context.analyticsReport = ConnectorReadContext::AnalyticsReport { u"123"_s, u"2026-01-01"_s, u"2026-01-31"_s,
        { u"activeUsers"_s, u"sessions"_s }, { u"country"_s } };
    struct Case
    {
        const char16_t *name;
        const char *schema;
        const char16_t *expected;
    };
    // Argument names and item types decide the shape. "property" receives "properties/123", while
    // "property_id" receives the bare 123. Metrics become plain strings or objects with a name,
    // following the declared items. Dimensions are sent only if declared, so the first row drops
    // country and is still accepted, but a schema with no place for the dates is refused.
    const Case cases[] = {
        { u"run_report",
            R"({"type":"object","properties":{"property":{"type":"string"},"metrics":{"type":"array","items":{"type":"string"}},
               "dateRanges":{"type":"array","items":{"type":"object","properties":{"startDate":{"type":"string"},"endDate":{"type":"string"}}}},
               "limit":{"type":"integer"}}})",
            uR"({"dateRanges":[{"endDate":"2026-01-31","startDate":"2026-01-01"}],"limit":3,"metrics":["activeUsers","sessions"],"property":"properties/123"})" },
        { u"run_report",
            R"({"type":"object","properties":{"property_id":{"type":"string"},"metrics":{"type":"array","items":{"type":"object","properties":{"name":{"type":"string"}}}},
               "dimensions":{"type":"array","items":{"type":"object","properties":{"name":{"type":"string"}}}},
               "date_ranges":{"type":"array","items":{"type":"object","properties":{"start_date":{"type":"string"},"end_date":{"type":"string"}}}}}})",
            uR"({"date_ranges":[{"end_date":"2026-01-31","start_date":"2026-01-01"}],"dimensions":[{"name":"country"}],"metrics":[{"name":"activeUsers"},{"name":"sessions"}],"property_id":"123"})" },
        { u"run_report",
            R"({"type":"object","properties":{"propertyId":{"type":"string"},"metrics":{"type":"array","items":{"type":"string"}},
               "dateRanges":{"type":"array","items":{"type":"object","properties":{"start_date":{"type":"string"},"end_date":{"type":"string"}}}}}})",
            // Only "date_ranges" takes the snake-case members; the schema check then refuses them.
            u"refused: Unexpected input endDate." },
        { u"run_report",
            R"({"type":"object","properties":{"property":{"type":"string"},"metrics":{"type":"array","items":{"type":"string"}}}})",
            u"refused: The GA4 tool schema does not support the selected report inputs." },
        { u"get_report", R"({"type":"object","properties":{"property":{"type":"string"}}})",
            u"refused: Choose a supported GA4 report tool." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.name).toStdString() + " " + c.schema);
        const ConnectorReadPlan plan = ConnectorReadAdapter::plan(
            u"google-analytics"_s, readTool(QString::fromUtf16(c.name), c.schema), context);
        EXPECT_EQ(planOutcome(plan), QString::fromUtf16(c.expected));
        // The window is built from the report's start and end dates and is present only on
        // accepted plans.
        EXPECT_EQ(plan.reportingWindow,
            plan.isAccepted() ? std::optional<QString>(u"2026-01-01 – 2026-01-31"_s) : std::nullopt);
    }

    // This schema declares nothing but the property, too little for a report. The two refusals
    // below still concern the selection, which shows that the selection is checked before the
    // schema.
    const MCPTool report
        = readTool(u"run_report"_s, R"({"type":"object","properties":{"property":{"type":"string"}}})");
    ConnectorReadContext none;
    EXPECT_EQ(planOutcome(ConnectorReadAdapter::plan(u"google-analytics"_s, report, none)),
        u"refused: Select a GA4 property, reporting dates and metrics in Connected Apps."_s);
    // The copy changes only the property id. It must be all digits, so "12a" is refused despite
    // its numeric start.
    ConnectorReadContext invalid = context;
    invalid.analyticsReport->propertyID = u"12a"_s;
    EXPECT_EQ(planOutcome(ConnectorReadAdapter::plan(u"google-analytics"_s, report, invalid)),
        u"refused: Enter the numeric GA4 property ID."_s);
}

TEST(ConnectorReadAdapter, theListedSchemaKeepsAFloatingPointBoundApart)
{
    MCPTool search = readTool(u"search_pages"_s, R"({"type":"object","properties":{"q":{"type":"string"},
        "limit":{"type":"integer","maximum":2.0}}})");
    // The tool now carries its schema twice, and the listed copy has to be the one used. If 2.0
    // were turned into the integer 2 on the way, it would become a real bound and the limit of 3
    // would be refused.
    search.listedInputSchema = json(R"({"type":"object","properties":{"q":{"type":"string"},
        "limit":{"type":"integer","maximum":2.0}}})");
    // A bound written as a double is not an integer bound: the limit of 3 passes it.
    EXPECT_EQ(planOutcome(ConnectorReadAdapter::plan(u"notion"_s, search, query(u"x"_s))), uR"({"limit":3,"q":"x"})"_s);
    // schemaProblem is stricter than validate: the same floating-point bound that plan passes over
    // makes the schema unsupported here.
    EXPECT_EQ(ConnectorReadAdapter::schemaProblem(ConnectorReadAdapter::inputSchema(search)),
        u"Unsupported current input schema."_s);
}

TEST(ConnectorReadAdapter, schemaProblemAcceptsOnlyTheCheckableSubset)
{
    struct Case
    {
        const char *schema;
        bool supported;
    };
    // Keywords outside the supported set, such as format, cause a refusal, while title, $schema
    // and description are tolerated. The root must be an object, shown by its type or by
    // properties; {} has neither. Required names must be declared and distinct. Bounds need an
    // integer type and an integer value, lengths may not be negative, enums may not be empty,
    // patterns must compile and arrays need items. additionalProperties is accepted as false but
    // not as a schema.
    const Case cases[] = {
        { R"({"type":"object"})", true },
        { "{}", false },
        { "[]", false },
        { R"({"properties":{"q":{"type":"string"}}})", true },
        { R"({"type":"string"})", false },
        { R"({"type":["object","null"]})", false },
        { R"({"type":"object","properties":{"a":{"type":"string"}},"required":["a","a"]})", false },
        { R"({"type":"object","properties":{"a":{"type":"string"}},"required":["b"]})", false },
        { R"({"type":"object","required":[]})", true },
        { R"({"type":"object","additionalProperties":false})", true },
        { R"({"type":"object","additionalProperties":{"type":"string"}})", false },
        { R"({"type":"object","properties":{"a":{"type":"integer","maximum":1.5}}})", false },
        { R"({"type":"object","properties":{"a":{"type":"integer","minimum":-5}}})", true },
        { R"({"type":"object","properties":{"a":{"type":"string","maxLength":-1}}})", false },
        { R"({"type":"object","properties":{"a":{"type":"number","minimum":1}}})", false },
        { R"({"type":"object","properties":{"a":{"type":"array"}}})", false },
        { R"({"type":"object","properties":{"a":{"type":"array","items":{"type":"string"},"minItems":0}}})", true },
        { R"({"type":"object","properties":{"a":{"type":"string","pattern":"(a"}}})", false },
        { R"({"type":"object","properties":{"a":{"type":"string","enum":[]}}})", false },
        { R"({"type":"object","properties":{"a":{"type":"null"}}})", false },
        { R"({"type":"object","properties":{"a":{"type":"string","format":"uri"}}})", false },
        { R"({"type":"object","title":"T","$schema":"x","description":"d"})", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.schema);
        EXPECT_EQ(ConnectorReadAdapter::schemaProblem(json(c.schema)),
            c.supported ? std::nullopt : std::optional<QString>(u"Unsupported current input schema."_s));
    }

    // Builds an object schema with count string members named p0, p1 and so on. 128 members are
    // the most that is accepted; 129 are refused.
    const auto withProperties = [](int count) {
        MCPValue properties = MCPValue::object();
        for (int i = 0; i < count; ++i)
            properties.insert(u"p"_s + QString::number(i), json(R"({"type":"string"})"));
        MCPValue schema = json(R"({"type":"object"})");
        schema.insert(u"properties"_s, properties);
        return schema;
    };
    EXPECT_EQ(ConnectorReadAdapter::schemaProblem(withProperties(128)), std::nullopt);
    EXPECT_NE(ConnectorReadAdapter::schemaProblem(withProperties(129)), std::nullopt);

    // Nests through object properties, whereas the earlier helper nests arrays. The old schema is
    // inserted under "p" before the variable is overwritten, so each round adds one object. Twelve
    // objects round the string pass and thirteen are refused.
    const auto nested = [](int levels) {
        MCPValue schema = json(R"({"type":"string"})");
        for (int level = 0; level < levels; ++level) {
            MCPValue properties = MCPValue::object();
            properties.insert(u"p"_s, schema);
            schema = json(R"({"type":"object"})");
            schema.insert(u"properties"_s, properties);
        }
        return schema;
    };
    EXPECT_EQ(ConnectorReadAdapter::schemaProblem(nested(12)), std::nullopt);
    EXPECT_NE(ConnectorReadAdapter::schemaProblem(nested(13)), std::nullopt);
}

TEST(ConnectorReadAdapter, requestedArgumentsComeFromOneSourceAndPassTheSchema)
{
    // The tools differ in how they take a query: the first has it as optional beside an integer
    // page, the second requires it, and the third has only "term", which is not filled from the
    // query text.
    const MCPTool search = readTool(
        u"search_pages"_s, R"({"type":"object","properties":{"query":{"type":"string"},"page":{"type":"integer"}}})");
    const MCPTool required = readTool(
        u"search_pages"_s, R"({"type":"object","properties":{"query":{"type":"string"}},"required":["query"]})");
    const MCPTool noQuery = readTool(u"search_pages"_s, R"({"type":"object","properties":{"term":{"type":"string"}}})");
    // Maps nullopt to "invalid" and an accepted object to its JSON text, so both outcomes compare
    // as strings.
    const auto run = [](const MCPTool &t, const QString &q, std::optional<MCPValue> arguments) {
        const std::optional<MCPValue> result = ConnectorReadAdapter::requestedArguments(u"notion"_s, t, q, arguments);
        return result ? QString::fromUtf8(result->toJson()) : u"invalid"_s;
    };
    // Query text and an argument object exclude each other, so giving both is invalid even though
    // the object alone would fit. With neither, the result starts as an empty object and still has
    // to pass the schema: fine for the first tool, invalid where query is required. A page of 2.0
    // fails because it is not an integer.
    EXPECT_EQ(run(search, u"roadmap"_s, std::nullopt), uR"({"query":"roadmap"})"_s);
    EXPECT_EQ(run(search, u"roadmap"_s, json(R"({"query":"x"})")), u"invalid"_s);
    EXPECT_EQ(run(search, QString(), json(R"({"page":2})")), uR"({"page":2})"_s);
    EXPECT_EQ(run(search, QString(), json(R"({"page":2.0})")), u"invalid"_s);
    EXPECT_EQ(run(noQuery, u"roadmap"_s, std::nullopt), u"invalid"_s);
    EXPECT_EQ(run(search, QString(), std::nullopt), u"{}"_s);
    EXPECT_EQ(run(required, QString(), std::nullopt), u"invalid"_s);
}

TEST(ConnectorReadAdapter, canonicalSourceURLTakesOnlyASafeHttpsLink)
{
    struct Case
    {
        const char *text;
        const char16_t *url;
    };
    // Links may stand under several keys, and an unusable one does not end the search: the http
    // permalink is passed over for url, and a link with a user name and password gives way to
    // webUrl. The scheme must be written in lower case and a host must be present. A value that is
    // not a string, a top-level array and text that is not JSON yield nothing.
    const Case cases[] = {
        { R"({"permalink":"http://a.example/x","url":"https://b.example/y"})", u"https://b.example/y" },
        { R"({"web_url":"https://u:p@a.example/x","webUrl":"https://c.example/"})", u"https://c.example/" },
        { R"({"url":"HTTPS://a.example/x"})", nullptr },
        { R"({"url":"https:///nohost"})", nullptr },
        { R"({"url":3})", nullptr },
        { R"(["https://a.example/"])", nullptr },
        { "not json", nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QUrl> url = ConnectorReadAdapter::canonicalSourceURL(QString::fromUtf8(c.text));
        // Both sides turn a missing link into an empty string, so rows with a null url pass only
        // if nothing was found.
        EXPECT_EQ(url ? url->toString() : QString(), c.url ? QString::fromUtf16(c.url) : QString());
    }
}

} // namespace VELMORA_UNITY_ID
