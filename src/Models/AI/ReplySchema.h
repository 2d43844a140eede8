#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace velmora {

// The JSON Schema a structured request's reply must follow, as an OpenAI-compatible server takes
// it in `response_format` and constrains its model to. Each schema mirrors what the request's
// reader accepts: every property listed and required, an optional one as nullable (the readers
// take null as absent), no other properties. Lists carry generous upper bounds so a small model
// held to the schema comes to an end; texts carry none, since a length bound becomes a grammar
// rule per character on some servers (llama-cpp-python's fails to build it for a few hundred).
struct ReplySchema
{
    QString name;
    QJsonObject schema;

    // How a server takes a schema in `response_format`.
    enum class Form {
        // OpenAI's: {"type":"json_schema","json_schema":{"name":…,"schema":…,"strict":true}}
        // (llama.cpp's server, LM Studio, vLLM, Ollama).
        jsonSchema,
        // JSON mode with the schema beside it: {"type":"json_object","schema":…} (llama-cpp-python's
        // server, which refuses the first).
        jsonObject,
    };
    QJsonObject responseFormat(Form form = Form::jsonSchema) const;

    // Builders for the schemas.
    static QJsonObject text();
    static QJsonObject nullableText();
    static QJsonObject oneOf(const QStringList &values);
    static QJsonObject nullableOneOf(const QStringList &values);
    static QJsonObject boolean(bool nullable);
    static QJsonObject list(const QJsonObject &items, int maxItems, int minItems = 0);
    static QJsonObject nullableList(const QJsonObject &items, int maxItems);
    // An object with exactly these properties, all required.
    static QJsonObject object(const QJsonObject &properties);
    static QJsonObject nullable(const QJsonObject &schema);

    bool operator==(const ReplySchema &) const = default;
};

} // namespace velmora
