/*
 * Makes a connector's tool call and reduces the answer to a single string. `flatten` joins the
 * text blocks, then weighs that text against the structured content. The tool's error mark is
 * passed on untouched, so a result marked as an error is flattened like any other.
 */
#include "MCP/MCPToolResultText.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora::MCPToolResultText {

QCoro::Task<MCPToolCallResult> call(
    TaskContext context, MCPClient &client, QString name, std::optional<MCPValue> arguments)
{
    co_return co_await client.callTool(context, std::move(name), std::move(arguments), {}, u"Read cancelled"_s);
}

Flattened flatten(const MCPToolCallResult &result)
{
    QStringList texts;
    bool leftOut = false;
    for (const MCPContentBlock &block : result.content) {
        if (block.kind == MCPContentBlock::Kind::text)
            texts.append(block.text);
        else
            leftOut = true;
    }
    const QString text = texts.join(u'\n');
    if (!result.structuredContent)
        return { text, result.isError, leftOut };
    const QString json = QString::fromUtf8(result.structuredContent->toJson());
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return { json, result.isError, leftOut };
    // The server sent the same data twice: the compact encoding replaces its text.
    if (const std::optional<MCPValue> parsed = MCPValue::parse(trimmed.toUtf8());
        parsed && *parsed == *result.structuredContent)
        return { json, result.isError, leftOut };
    // Reached when the two differ: the text `Total 3` with `{"n":3}` gives `Total 3`, a blank line
    // and `{"n":3}`, the text untrimmed.
    return { text + u"\n\n"_s + json, result.isError, leftOut };
}

} // namespace velmora::MCPToolResultText
