// The verified-read rules on outside input: a tool's input schema and a value checked against it,
// a read's result searched for its source link, and a board search result. Nothing may crash or
// hang; an accepted plan's arguments pass the same check; every link handed on is a safe one.
#include "FuzzSupport.h"

#include "Models/MCP/ConnectorReadAdapter.h"
#include "Models/MCP/MiroBoardRead.h"

using namespace velmora;

namespace {

// "schema JSON", a line feed, "value JSON".
void checkValue(const QByteArray &bytes)
{
    const qsizetype split = bytes.indexOf('\n');
    const std::optional<MCPValue> schema = MCPValue::parse(QByteArrayView(bytes).first(split < 0 ? 0 : split));
    const std::optional<MCPValue> value = MCPValue::parse(QByteArrayView(bytes).sliced(split + 1));
    if (!schema)
        return;
    (void)ConnectorReadAdapter::schemaProblem(*schema);
    if (value)
        (void)ConnectorReadAdapter::validate(*value, *schema, QStringLiteral("input"));
    if (!schema->isObject())
        return;
    MCPTool tool;
    tool.name = QStringLiteral("search_records");
    tool.inputSchema = schema->toQJsonValue().toObject();
    ConnectorReadContext context;
    context.query = value && value->isString() ? *value->toString() : QString::fromUtf8(bytes);
    context.bindings.insert(QStringLiteral("id"), context.query);
    const ConnectorReadPlan plan = ConnectorReadAdapter::plan(QStringLiteral("linear"), tool, context);
    if (plan.arguments)
        fuzz::require(!ConnectorReadAdapter::validate(
                          *plan.arguments, ConnectorReadAdapter::inputSchema(tool), QStringLiteral("input")),
            "an accepted plan's arguments fail the schema check");
}

void readLinks(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    if (const std::optional<QUrl> url = ConnectorReadAdapter::canonicalSourceURL(text))
        fuzz::require(url->scheme() == QLatin1String("https") && !url->host().isEmpty() && url->userName().isEmpty(),
            "an unsafe source link was handed on");
    if (const std::optional<QUrl> board = MiroBoardRead::uniqueSearchURL(text))
        fuzz::require(MiroBoardRead::boardURL(board->toString()).has_value(), "a search named no board link");
    for (const QUrl &board : MiroBoardRead::promptURLs(text))
        fuzz::require(MiroBoardRead::boardURL(board.toString()).has_value(), "a prompt link is no board link");
}

const fuzz::Reader readers[] = { checkValue, readLinks };

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    return fuzz::pickReader(data, size, readers);
}
