#pragma once

#include "MCPValue.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// One tool a connector lists: its name, description and JSON input schema, with the schema
// questions the answer actions and write-backs ask of it.
struct MCPTool
{
    QString name;
    std::optional<QString> description;
    QJsonObject inputSchema;
    // The listing's annotation hints; absent when the server gave none.
    std::optional<bool> readOnlyHint;
    std::optional<bool> destructiveHint;
    // The display title, the output schema (any JSON value) and the remaining annotations.
    std::optional<QString> title = std::nullopt;
    std::optional<QJsonValue> outputSchema = std::nullopt;
    std::optional<QString> annotationTitle = std::nullopt;
    std::optional<bool> idempotentHint = std::nullopt;
    std::optional<bool> openWorldHint = std::nullopt;
    // The input schema as the server listed it, when read off the wire: unlike `inputSchema` it
    // keeps 3 apart from 3.0, so the verified-read checks use it whenever it is there.
    std::optional<MCPValue> listedInputSchema = std::nullopt;

    // The schema's "properties" object, when it has one.
    std::optional<QJsonObject> schemaProperties() const;
    // The string entries of the schema's "required" array, in order.
    QStringList requiredArgumentKeys() const;
    bool hasArgument(const QString &key) const;
    // The first preferred key that is a property; else the first string-typed property in
    // ascending key order; else none.
    std::optional<QString> stringArgumentKey(const QStringList &preferring) const;

    bool operator==(const MCPTool &) const = default;
};

} // namespace velmora
