/*
 * Builds the JSON Schema fragments that describe a model's reply and wraps a finished schema for
 * the request. The small builders return plain objects that nest in each other, with list and
 * object composing what the others return. Every nullable variant goes through the same wrapper,
 * so optional values look alike throughout a schema.
 */
#include "Models/AI/ReplySchema.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace velmora {

QJsonObject ReplySchema::responseFormat(Form form) const
{
    // This form has no place for the name or the strict flag, so only the schema travels.
    if (form == Form::jsonObject)
        return QJsonObject { { u"type"_s, u"json_object"_s }, { u"schema"_s, schema } };
    return QJsonObject { { u"type"_s, u"json_schema"_s },
        { u"json_schema"_s, QJsonObject { { u"name"_s, name }, { u"schema"_s, schema }, { u"strict"_s, true } } } };
}

QJsonObject ReplySchema::text()
{
    return QJsonObject { { u"type"_s, u"string"_s } };
}

QJsonObject ReplySchema::nullableText()
{
    return nullable(text());
}

QJsonObject ReplySchema::oneOf(const QStringList &values)
{
    return QJsonObject { { u"type"_s, u"string"_s }, { u"enum"_s, QJsonArray::fromStringList(values) } };
}

QJsonObject ReplySchema::nullableOneOf(const QStringList &values)
{
    return nullable(oneOf(values));
}

QJsonObject ReplySchema::boolean(bool nullable)
{
    const QJsonObject plain { { u"type"_s, u"boolean"_s } };
    // The parameter hides the function of the same name, hence the qualified call.
    return nullable ? ReplySchema::nullable(plain) : plain;
}

QJsonObject ReplySchema::list(const QJsonObject &items, int maxItems, int minItems)
{
    QJsonObject list { { u"type"_s, u"array"_s }, { u"items"_s, items }, { u"maxItems"_s, maxItems } };
    // A minimum of zero or less is left out, which in JSON Schema already means that an empty
    // array is valid.
    if (minItems > 0)
        list.insert(u"minItems"_s, minItems);
    return list;
}

QJsonObject ReplySchema::nullableList(const QJsonObject &items, int maxItems)
{
    return nullable(list(items, maxItems));
}

QJsonObject ReplySchema::object(const QJsonObject &properties)
{
    // The required list is taken from the properties themselves, so the two can't drift apart when
    // a property is added.
    return QJsonObject { { u"type"_s, u"object"_s }, { u"properties"_s, properties },
        { u"required"_s, QJsonArray::fromStringList(properties.keys()) }, { u"additionalProperties"_s, false } };
}

QJsonObject ReplySchema::nullable(const QJsonObject &schema)
{
    // anyOf rather than a type list: it also holds for enums and objects, and every server that
    // takes a schema reads it.
    return QJsonObject { { u"anyOf"_s, QJsonArray { schema, QJsonObject { { u"type"_s, u"null"_s } } } } };
}

} // namespace velmora
