/*
 * Decides whether a connected tool can be called as a read and builds its arguments from the
 * tool's own schema. plan() picks a path by provider and tool name, fills only properties the
 * schema declares, and ends by validating the result; anything that fails becomes a refused plan
 * with a reason. requestedArguments() takes ready arguments or a query, sends a query through
 * plan(), and validates either result again. schemaProblem() judges a schema without a value and
 * accepts fewer keywords than validation reads past. canonicalSourceURL() stands apart and picks a
 * link out of a JSON result.
 */
#include "ConnectorReadAdapter.h"

#include "GoogleAnalyticsReport.h"
#include "MCPImportToolPolicy.h"
#include "MiroBoardRead.h"
#include "Platform/Text/IcuRegex.h"
#include "Platform/Text/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <QHash>

#include <algorithm>
#include <variant>

using namespace Qt::StringLiterals;

namespace velmora {

// A refusal is marked by absent arguments, which is what requestedArguments() tests; the reason
// alone does not tell it from a usable plan, which has a reason too.
ConnectorReadPlan ConnectorReadPlan::refused(const MCPTool &tool, const QString &reason)
{
    return ConnectorReadPlan { tool, std::nullopt, reason, std::nullopt, std::nullopt };
}

namespace ConnectorReadAdapter {

namespace {

constexpr qsizetype queryCharacters = 320;
constexpr qsizetype longestBinding = 256;
// Goes into each integer limit key the tool declares. A schema whose minimum is above 3 or whose
// maximum is below 3 therefore gets the plan refused by validation.
constexpr qint64 resultLimit = 3;
// Steps of ICU's match engine a schema's "pattern" may take on one value.
constexpr int patternTimeLimit = 100;
// The root is depth 0, so 13 nested levels pass and the next one is refused.
constexpr int deepestSupportedSchema = 12;
constexpr qsizetype mostSupportedProperties = 128;

const QString inputPath = u"input"_s;
const QString verifiedReason = u"Read arguments verified against the current tool schema."_s;

// These lists are lower case and matched as parts of a name, so the name must be lower-cased
// first. "getThreads" becomes "getthreads", which holds both "get" and "thread".
const QStringList searchWords { u"search"_s, u"query"_s, u"find"_s };
const QStringList fetchWords { u"get"_s, u"read"_s, u"fetch"_s, u"retrieve"_s };
const QStringList recordWords { u"thread"_s, u"message"_s, u"record"_s, u"contact"_s, u"deal"_s, u"meeting"_s,
    u"transcript"_s, u"summary"_s, u"channel"_s, u"page"_s, u"issue"_s };
const QStringList resultLimitKeys { u"limit"_s, u"max_results"_s, u"maxResults"_s, u"page_size"_s, u"pageSize"_s };
const QStringList analyticsPropertyKeys { u"property"_s, u"property_id"_s, u"propertyId"_s };
const QStringList analyticsDateRangeKeys { u"dateRanges"_s, u"date_ranges"_s };
const QStringList unsupportedKeywords { u"$ref"_s, u"oneOf"_s, u"anyOf"_s, u"allOf"_s, u"not"_s };
// Listed by preference: canonicalSourceURL() returns the first one that holds an acceptable link.
const QStringList sourceLinkKeys { u"permalink"_s, u"web_url"_s, u"webUrl"_s, u"url"_s };

bool containsAny(const QString &name, const QStringList &words)
{
    return std::any_of(
        words.cbegin(), words.cend(), [&](const QString &word) { return name.contains(word, Qt::CaseSensitive); });
}

std::optional<MCPValue> propertiesOf(const MCPValue &schema)
{
    std::optional<MCPValue> properties = schema.member(u"properties"_s);
    if (!properties || !properties->isObject())
        return std::nullopt;
    return properties;
}

bool hasStringType(const std::optional<MCPValue> &schema, const QString &type)
{
    if (!schema || !schema->isObject())
        return false;
    const std::optional<MCPValue> declared = schema->member(u"type"_s);
    return declared && declared->toString() == type;
}

// Same kind and same content: 3 is not 3.0, also inside arrays and objects.
bool strictlyEqual(const MCPValue &a, const MCPValue &b)
{
    return a.kind() == b.kind() && a.toJson() == b.toJson();
}

// -1, 0 or 1 for two integers of either signedness.
int compareIntegers(const nlohmann::json &a, const nlohmann::json &b)
{
    const auto negative = [](const nlohmann::json &v) {
        return v.type() == nlohmann::json::value_t::number_integer && v.get<qint64>() < 0;
    };
    // Signs are settled before the values are read. Read as unsigned, -1 would turn into the
    // largest 64-bit number and compare as greater than any small bound. Past this point both are
    // negative and fit qint64, or both are non-negative and fit quint64.
    if (negative(a) != negative(b))
        return negative(a) ? -1 : 1;
    if (negative(a)) {
        const qint64 x = a.get<qint64>(), y = b.get<qint64>();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const quint64 x = a.get<quint64>(), y = b.get<quint64>();
    return x < y ? -1 : (x > y ? 1 : 0);
}

std::optional<qint64> integerMember(const MCPValue &schema, const QString &key)
{
    const std::optional<MCPValue> member = schema.member(key);
    return member ? member->toInteger() : std::nullopt;
}

QString sentence(const QString &before, const QString &path, const QString &after = u"."_s)
{
    return before + path + after;
}

// Returns none when the value fits the schema, else the first problem as a sentence. Array
// elements are reported under the array's path, while object members are reported under their own
// key, so a bad "name" inside "metrics" is reported as "name". The depth grows with each nested
// level and bounds the recursion.
std::optional<QString> validateAt(const MCPValue &value, const MCPValue &schema, const QString &path, int depth)
{
    if (depth > maxValidationDepth || !schema.isObject())
        return sentence(u"Unsupported schema for "_s, path);
    // Refused rather than skipped: ignoring one of these keywords would accept a value whose real
    // rule was never checked.
    for (const QString &keyword : unsupportedKeywords)
        if (schema.member(keyword))
            return sentence(u"The current tool uses an unsupported schema for "_s, path);
    // Runs before the type is looked at, so a value outside the list gets this message even when
    // its type is wrong too. An empty list matches nothing and refuses every value.
    if (const std::optional<MCPValue> choices = schema.member(u"enum"_s); choices && choices->isArray()) {
        const QList<MCPValue> elements = choices->elements();
        if (std::none_of(elements.cbegin(), elements.cend(),
                [&](const MCPValue &choice) { return strictlyEqual(choice, value); }))
            return sentence(u"Invalid selection for "_s, path);
    }
    QString type;
    // A type given as a list, such as "string" and "null" together, is not a string; without
    // "properties" beside it, it is refused as undeclared.
    if (const std::optional<MCPValue> declared = schema.member(u"type"_s); declared && declared->isString())
        type = *declared->toString();
    else if (schema.member(u"properties"_s))
        type = u"object"_s;
    else
        return sentence(u"The current tool does not declare a type for "_s, path);

    const QString mismatch = sentence(u"The value for "_s, path, u" does not match its current schema."_s);
    switch (value.kind()) {
    case MCPValue::Kind::boolean:
        return type == u"boolean"_s ? std::nullopt : std::optional<QString>(mismatch);
    case MCPValue::Kind::integer:
        if (type == u"number"_s)
            return std::nullopt;
        if (type != u"integer"_s)
            return mismatch;
        // The bound itself is allowed. With the limit of 3 that plan() fills in, a minimum of 3
        // passes and a minimum of 5 is refused.
        if (const std::optional<MCPValue> low = schema.member(u"minimum"_s);
            low && low->kind() == MCPValue::Kind::integer && compareIntegers(value.json(), low->json()) < 0)
            return sentence(u"Invalid minimum for "_s, path);
        if (const std::optional<MCPValue> high = schema.member(u"maximum"_s);
            high && high->kind() == MCPValue::Kind::integer && compareIntegers(value.json(), high->json()) > 0)
            return sentence(u"Invalid maximum for "_s, path);
        return std::nullopt;
    case MCPValue::Kind::number:
        return type == u"number"_s ? std::nullopt : std::optional<QString>(mismatch);
    case MCPValue::Kind::string: {
        if (type != u"string"_s)
            return mismatch;
        const QString text = *value.toString();
        // An empty string is refused whatever the schema says, so a blank input is reported
        // instead of being sent.
        if (text.isEmpty())
            return sentence(u"Enter a value for "_s, path);
        if (const std::optional<MCPValue> pattern = schema.member(u"pattern"_s); pattern && pattern->isString()) {
            // A pattern that does not compile, or that runs out of time, matches nothing.
            const std::optional<text::IcuRegex> expression = text::IcuRegex::compile(*pattern->toString());
            if (!expression || !expression->foundIn(text, patternTimeLimit).value_or(false))
                return sentence(u"Invalid format for "_s, path);
        }
        if (const std::optional<qint64> longest = integerMember(schema, u"maxLength"_s);
            longest && *longest < text::characterCount(text))
            return sentence(u"The value for "_s, path, u" is too long."_s);
        return std::nullopt;
    }
    case MCPValue::Kind::array: {
        if (type != u"array"_s)
            return mismatch;
        const std::optional<MCPValue> items = schema.member(u"items"_s);
        // Without "items" there is no rule to check the elements by, so even an empty array is
        // refused.
        if (!items)
            return sentence(u"Unsupported array schema for "_s, path);
        if (const std::optional<qint64> fewest = integerMember(schema, u"minItems"_s); fewest && *fewest > value.size())
            return sentence(u"Not enough selections for "_s, path);
        if (const std::optional<qint64> most = integerMember(schema, u"maxItems"_s); most && *most < value.size())
            return sentence(u"Too many selections for "_s, path);
        for (const MCPValue &element : value.elements())
            if (std::optional<QString> problem = validateAt(element, *items, path, depth + 1))
                return problem;
        return std::nullopt;
    }
    case MCPValue::Kind::object: {
        if (type != u"object"_s)
            return mismatch;
        const std::optional<MCPValue> properties = propertiesOf(schema);
        // An object schema that names no properties accepts only an empty object.
        if (!properties)
            return value.size() == 0 ? std::nullopt
                                     : std::optional<QString>(sentence(u"Unsupported object schema for "_s, path));
        // Missing keys are looked for before the present ones are checked, so the user first hears
        // what still has to be selected.
        if (const std::optional<MCPValue> required = schema.member(u"required"_s); required && required->isArray())
            for (const MCPValue &name : required->elements())
                if (const std::optional<QString> key = name.toString(); key && !value.member(*key))
                    return u"Select the required "_s + *key + u" before using this read."_s;
        for (const QString &key : value.keys()) {
            const std::optional<MCPValue> property = properties->member(key);
            // Undeclared keys are refused even when the schema sets "additionalProperties" to
            // true, so nothing goes out that the tool did not describe.
            if (!property)
                return u"Unexpected input "_s + key + u"."_s;
            if (std::optional<QString> problem = validateAt(*value.member(key), *property, key, depth + 1))
                return problem;
        }
        return std::nullopt;
    }
    // Null fits no type here and ends in the mismatch below.
    case MCPValue::Kind::null:
        break;
    }
    return mismatch;
}

// The metric or dimension names as the tool's schema wants them: strings when its items are
// strings, else objects with a "name".
MCPValue namedArray(const QStringList &names, const MCPValue &schema)
{
    const bool strings = schema.isObject() && hasStringType(schema.member(u"items"_s), u"string"_s);
    MCPValue array = MCPValue::array();
    for (const QString &name : names) {
        if (strings) {
            array.append(MCPValue(name));
        } else {
            MCPValue named = MCPValue::object();
            named.insert(u"name"_s, MCPValue(name));
            array.append(named);
        }
    }
    return array;
}

std::optional<MCPValue> arrayItemProperties(const MCPValue &schema)
{
    const std::optional<MCPValue> items = schema.member(u"items"_s);
    if (!items || !items->isObject())
        return std::nullopt;
    return propertiesOf(*items);
}

// The GA4 report arguments, or the refusal's reason.
std::variant<MCPValue, QString> analyticsArguments(
    const QString &name, const MCPValue &properties, const ConnectorReadContext &context)
{
    if (name != u"run_report"_s)
        return u"Choose a supported GA4 report tool."_s;
    if (!context.analyticsReport)
        return u"Select a GA4 property, reporting dates and metrics in Connected Apps."_s;
    const GoogleAnalyticsReport::Selection &selection = *context.analyticsReport;
    if (std::optional<QString> problem = GoogleAnalyticsReport::validationError(selection))
        return *problem;
    MCPValue arguments = MCPValue::object();
    // Walks the schema's properties rather than the selection, so only declared keys are filled. A
    // property not known here is left out; if the tool requires it, the validation in plan()
    // reports it.
    for (const QString &key : properties.keys()) {
        const MCPValue schema = *properties.member(key);
        if (key == u"property"_s) {
            // This key takes the resource form: the property id 123 becomes "properties/123",
            // while the two id keys get the bare 123.
            arguments.insert(key, MCPValue(u"properties/"_s + selection.propertyID));
        } else if (key == u"property_id"_s || key == u"propertyId"_s) {
            arguments.insert(key, MCPValue(selection.propertyID));
        } else if (key == u"metrics"_s) {
            arguments.insert(key, namedArray(selection.metrics, schema));
        } else if (key == u"dimensions"_s) {
            arguments.insert(key, namedArray(selection.dimensions, schema));
        } else if (analyticsDateRangeKeys.contains(key)) {
            const std::optional<MCPValue> itemProperties = arrayItemProperties(schema);
            // The outer key alone does not settle the spelling. A tool may declare "date_ranges"
            // whose items use "startDate", so snake case is used only when the item schema
            // declares "start_date".
            const bool snake = key == u"date_ranges"_s && itemProperties && itemProperties->member(u"start_date"_s);
            MCPValue range = MCPValue::object();
            range.insert(snake ? u"start_date"_s : u"startDate"_s, MCPValue(selection.startDate));
            range.insert(snake ? u"end_date"_s : u"endDate"_s, MCPValue(selection.endDate));
            arguments.insert(key, MCPValue::array({ range }));
        }
    }
    const auto holdsAny = [&](const QStringList &keys) {
        return std::any_of(keys.cbegin(), keys.cend(), [&](const QString &key) { return arguments.member(key); });
    };
    // A report needs a property, metrics and dates. Dimensions are optional, so a tool that does
    // not declare them is still accepted.
    if (!holdsAny(analyticsPropertyKeys) || !arguments.member(u"metrics"_s) || !holdsAny(analyticsDateRangeKeys))
        return u"The GA4 tool schema does not support the selected report inputs."_s;
    return arguments;
}

} // namespace

// The order is a priority: when a tool declares both "query" and "q", plan() fills "query".
// Bindings may not write to these keys.
const QStringList &queryKeys()
{
    static const QStringList keys { u"query"_s, u"q"_s, u"keyword"_s, u"search"_s, u"search_query"_s, u"searchQuery"_s,
        u"search_term"_s, u"searchTerm"_s };
    return keys;
}

MCPValue inputSchema(const MCPTool &tool)
{
    // Planning and requestedArguments() both get their schema here, so arguments are built and
    // checked against the same one.
    return tool.listedInputSchema ? *tool.listedInputSchema : MCPValue::fromQJsonValue(tool.inputSchema);
}

ConnectorReadPlan plan(const QString &providerID, const MCPTool &tool, const ConnectorReadContext &context)
{
    // Miro has its own planner, so none of the steps below run for it.
    if (providerID == MiroBoardRead::serverID)
        return MiroBoardRead::plan(tool, context);
    if (!MCPImportToolPolicy::isSafeForImport(tool))
        return ConnectorReadPlan::refused(tool, u"This tool is not a verified read."_s);
    const MCPValue schema = inputSchema(tool);
    const std::optional<MCPValue> properties = propertiesOf(schema);
    if (!properties || schema.size() == 0)
        return ConnectorReadPlan::refused(tool, u"The read tool has no supported input schema."_s);
    const QString name = text::lowercased(tool.name);
    MCPValue arguments = MCPValue::object();
    std::optional<QString> reportingWindow;

    if (providerID == u"google-analytics"_s) {
        std::variant<MCPValue, QString> built = analyticsArguments(name, *properties, context);
        if (const QString *reason = std::get_if<QString>(&built))
            return ConnectorReadPlan::refused(tool, *reason);
        // Dereferencing the report in the next step relies on this point being reached only when
        // analyticsArguments() found a selection.
        arguments = std::get<MCPValue>(built);
        reportingWindow = GoogleAnalyticsReport::reportingWindow(*context.analyticsReport);
    } else {
        const auto key = std::find_if(queryKeys().cbegin(), queryKeys().cend(),
            [&](const QString &candidate) { return properties->member(candidate).has_value(); });
        const std::optional<QString> queryKey = key == queryKeys().cend() ? std::nullopt : std::optional<QString>(*key);
        const bool searchLike = containsAny(name, searchWords);
        const bool recordFetch = containsAny(name, fetchWords) && containsAny(name, recordWords);
        // A name must read as a search, or pair a fetch word with a record word. "get_thread"
        // passes; "get_user" and "list_issues" are refused.
        if (!searchLike && !recordFetch)
            return ConnectorReadPlan::refused(tool, u"No supported contextual read is available for this tool."_s);
        // A fetch tool that is not a search never receives the query, even if it declares a query
        // key; it has to be driven by bindings.
        if (searchLike && queryKey) {
            // Trimmed before the cut, so leading blanks do not use up the 320 characters.
            const QString query = text::prefixCharacters(text::trimmed(context.query), queryCharacters);
            if (query.isEmpty())
                return ConnectorReadPlan::refused(tool, u"A focused research question is required."_s);
            arguments.insert(*queryKey, MCPValue(query));
        }
        for (auto binding = context.bindings.cbegin(); binding != context.bindings.cend(); ++binding) {
            const qsizetype length = text::characterCount(binding.value());
            // A binding that is undeclared, empty, too long or aimed at a query key is dropped
            // without refusing the plan. If the tool needed it, the missing key shows up in
            // validation.
            if (properties->member(binding.key()) && !queryKeys().contains(binding.key()) && length >= 1
                && length <= longestBinding)
                arguments.insert(binding.key(), MCPValue(binding.value()));
        }
        // Validating an empty object finds the most precise reason. If the schema requires
        // "thread_id", the user reads "Select the required thread_id before using this read."; if
        // it requires nothing, the general sentence is used. This comes before the limits are
        // filled in, so a limit alone does not count as having chosen a record.
        if (!searchLike && arguments.size() == 0)
            return ConnectorReadPlan::refused(tool,
                validate(MCPValue::object(), schema, inputPath)
                    .value_or(u"Select a record or thread before reading it."_s));
    }
    for (const QString &limit : resultLimitKeys)
        if (hasStringType(properties->member(limit), u"integer"_s))
            arguments.insert(limit, MCPValue(resultLimit));
    // The last gate before a plan is usable. Bindings are inserted as strings, so one that lands
    // on an integer property is caught here as a mismatch.
    if (std::optional<QString> problem = validate(arguments, schema, inputPath))
        return ConnectorReadPlan::refused(tool, *problem);
    return ConnectorReadPlan { tool, arguments, verifiedReason, reportingWindow, std::nullopt };
}

std::optional<QString> validate(const MCPValue &value, const MCPValue &schema, const QString &path)
{
    return validateAt(value, schema, path, 0);
}

std::optional<QUrl> canonicalSourceURL(const QString &text)
{
    // Only the top-level members of a JSON object are searched; plain text or an array gives none.
    const std::optional<MCPValue> parsed = MCPValue::parse(text.toUtf8());
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    for (const QString &key : sourceLinkKeys) {
        const std::optional<MCPValue> member = parsed->member(key);
        const std::optional<QString> link = member ? member->toString() : std::nullopt;
        // The comparison is case-sensitive, so a link starting with "HTTPS:" is passed over.
        // Unsuitable links do not end the search; the next key is tried.
        if (!link || !link->startsWith(u"https:"_s))
            continue;
        const QUrl url(*link, QUrl::StrictMode);
        // Links with a user name or password are skipped, since text before an "@" can be mistaken
        // for the host.
        if (url.isValid() && url.scheme() == u"https"_s && !url.host().isEmpty() && url.userName().isEmpty()
            && url.password().isEmpty())
            return url;
    }
    return std::nullopt;
}

// Checks the schema on its own, before there is a value, and returns the same sentence for every
// problem, so a caller learns that it is unsupported but not where. Nested properties and items
// are checked by recursion with the depth raised by one.
std::optional<QString> schemaProblem(const MCPValue &schema, int depth)
{
    const std::optional<QString> problem = u"Unsupported current input schema."_s;
    if (depth > deepestSupportedSchema || !schema.isObject() || schema.size() == 0)
        return problem;
    QString type;
    if (const std::optional<MCPValue> declared = schema.member(u"type"_s)) {
        if (!declared->isString())
            return problem;
        type = *declared->toString();
    } else if (schema.member(u"properties"_s)) {
        type = u"object"_s;
    } else {
        return problem;
    }
    // Tool arguments are sent as an object, so the root has to describe one.
    if (depth == 0 && type != u"object"_s)
        return problem;
    static const QStringList common { u"type"_s, u"title"_s, u"description"_s, u"default"_s, u"examples"_s,
        u"deprecated"_s, u"readOnly"_s, u"writeOnly"_s, u"$schema"_s, u"$id"_s, u"enum"_s };
    static const QHash<QString, QStringList> byType {
        { u"object"_s, { u"properties"_s, u"required"_s, u"additionalProperties"_s } },
        { u"array"_s, { u"items"_s, u"minItems"_s, u"maxItems"_s } },
        { u"string"_s, { u"pattern"_s, u"maxLength"_s } },
        { u"integer"_s, { u"minimum"_s, u"maximum"_s } },
        { u"number"_s, {} },
        { u"boolean"_s, {} },
    };
    const auto allowed = byType.constFind(type);
    if (allowed == byType.cend())
        return problem;
    // An unlisted keyword is refused, not ignored. That covers "$ref" and "oneOf", and also
    // "minLength" or "format" on a string, which validateAt() does not check.
    for (const QString &key : schema.keys())
        if (!common.contains(key) && !allowed->contains(key))
            return problem;
    if (const std::optional<MCPValue> choices = schema.member(u"enum"_s);
        choices && (!choices->isArray() || choices->size() == 0))
        return problem;
    for (const QString &key : { u"minItems"_s, u"maxItems"_s, u"maxLength"_s, u"minimum"_s, u"maximum"_s }) {
        const std::optional<MCPValue> bound = schema.member(key);
        if (!bound)
            continue;
        if (bound->kind() != MCPValue::Kind::integer)
            return problem;
        const bool count = key != u"minimum"_s && key != u"maximum"_s;
        // Counts may not be negative, while "minimum" and "maximum" may. Only the signed JSON type
        // can hold a negative number, so the unsigned one needs no test.
        if (count && bound->json().type() == nlohmann::json::value_t::number_integer && bound->json().get<qint64>() < 0)
            return problem;
    }
    // Compiled here because validateAt() treats a broken pattern as matching nothing, which would
    // refuse every value later on.
    if (const std::optional<MCPValue> pattern = schema.member(u"pattern"_s);
        pattern && (!pattern->isString() || !text::IcuRegex::compile(*pattern->toString())))
        return problem;
    if (type == u"object"_s) {
        const MCPValue properties = schema.member(u"properties"_s).value_or(MCPValue::object());
        if (!properties.isObject() || properties.size() > mostSupportedProperties)
            return problem;
        if (const std::optional<MCPValue> required = schema.member(u"required"_s)) {
            if (!required->isArray())
                return problem;
            QStringList seen;
            for (const MCPValue &element : required->elements()) {
                const std::optional<QString> name = element.toString();
                // A required name that is not declared could never be satisfied: validateAt()
                // would refuse the object without the key as incomplete and with it as unexpected.
                if (!name || !properties.member(*name) || seen.contains(*name))
                    return problem;
                seen.append(*name);
            }
        }
        if (const std::optional<MCPValue> additional = schema.member(u"additionalProperties"_s);
            additional && additional->kind() != MCPValue::Kind::boolean)
            return problem;
        for (const QString &key : properties.keys())
            if (schemaProblem(*properties.member(key), depth + 1))
                return problem;
        return std::nullopt;
    }
    if (type == u"array"_s) {
        const std::optional<MCPValue> items = schema.member(u"items"_s);
        // An array must describe its items, since validateAt() cannot check elements without them.
        return !items || schemaProblem(*items, depth + 1) ? problem : std::nullopt;
    }
    return std::nullopt;
}

std::optional<MCPValue> requestedArguments(
    const QString &providerID, const MCPTool &tool, const QString &query, const std::optional<MCPValue> &arguments)
{
    MCPValue prepared = MCPValue::object();
    if (arguments) {
        // Ready arguments and a query exclude each other; with both, it would be unclear which one
        // the caller meant.
        if (!query.isEmpty())
            return std::nullopt;
        prepared = *arguments;
    } else if (!query.isEmpty()) {
        const std::optional<MCPValue> properties = propertiesOf(inputSchema(tool));
        // plan() can accept a search tool that has no query key and leave the query out. This
        // check refuses that case, so a query is never dropped silently.
        if (!properties || std::none_of(queryKeys().cbegin(), queryKeys().cend(), [&](const QString &key) {
                return properties->member(key).has_value();
            }))
            return std::nullopt;
        ConnectorReadContext context;
        context.query = query;
        const ConnectorReadPlan planned = plan(providerID, tool, context);
        if (!planned.arguments)
            return std::nullopt;
        prepared = *planned.arguments;
    }
    // Covers all three routes. With neither arguments nor a query, the empty object passes only if
    // the tool requires nothing.
    if (validate(prepared, inputSchema(tool), inputPath))
        return std::nullopt;
    return prepared;
}

} // namespace ConnectorReadAdapter

} // namespace velmora
