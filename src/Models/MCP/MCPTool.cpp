/*
 * Answers questions about a tool's input schema by reading its JSON afresh on each call, taking a
 * missing or mistyped part as absent instead of as an error.
 */
#include "MCPTool.h"

#include <QJsonArray>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

std::optional<QJsonObject> MCPTool::schemaProperties() const
{
    const QJsonValue properties = inputSchema.value(u"properties"_s);
    if (!properties.isObject())
        return std::nullopt;
    return properties.toObject();
}

QStringList MCPTool::requiredArgumentKeys() const
{
    QStringList keys;
    // A "required" that is missing or not an array reads as an empty array, so the loop adds
    // nothing.
    for (const QJsonValue &entry : inputSchema.value(u"required"_s).toArray())
        if (entry.isString())
            keys.append(entry.toString());
    return keys;
}

bool MCPTool::hasArgument(const QString &key) const
{
    const std::optional<QJsonObject> properties = schemaProperties();
    return properties && properties->contains(key);
}

std::optional<QString> MCPTool::stringArgumentKey(const QStringList &preferring) const
{
    const std::optional<QJsonObject> properties = schemaProperties();
    if (!properties)
        return std::nullopt;
    // A preferred key wins on presence alone; its type is not looked at. Preferring "query" when
    // the properties are "limit" (integer), "text" and "filter" (both strings) finds nothing here
    // and ends with "filter" below.
    for (const QString &key : preferring)
        if (properties->contains(key))
            return key;
    QStringList names = properties->keys();
    std::sort(names.begin(), names.end());
    for (const QString &name : names) {
        // Only the plain type "string" counts; a list such as ["string", "null"] is passed over.
        const QJsonValue schema = properties->value(name);
        if (schema.isObject() && schema.toObject().value(u"type"_s) == u"string"_s)
            return name;
    }
    return std::nullopt;
}

} // namespace velmora
