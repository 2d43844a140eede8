#include "Dev/SortedJson.h"

#include "Platform/Text/UnicodeText.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace velmora::SortedJson {

namespace {

void appendString(QByteArray &out, const QString &text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.append('"');
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '/':
            out.append("\\/");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (byte < 0x20) {
                out.append("\\u00");
                out.append(hex[byte >> 4]);
                out.append(hex[byte & 0xF]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

template<typename Floating> void appendFloating(QByteArray &out, Floating value)
{
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // Whole values inside the exactly representable range read as integers.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        out.append(QByteArray::number(static_cast<qint64>(value)));
        return;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

struct Writer
{
    QByteArray out;
    bool pretty = false;
    int level = 0;

    void newline()
    {
        if (pretty) {
            out.append('\n');
            out.append(QByteArray(2 * level, ' '));
        }
    }

    template<typename Map> void appendObject(const Map &map)
    {
        std::vector<QString> keys;
        keys.reserve(map.size());
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            keys.push_back(it.key());
        std::sort(keys.begin(), keys.end(),
            [](const QString &a, const QString &b) { return text::compareByScalars(a, b) < 0; });
        out.append('{');
        ++level;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i > 0)
                out.append(',');
            newline();
            appendString(out, keys[i]);
            out.append(pretty ? " : " : ":");
            appendValue(map.value(keys[i]));
        }
        --level;
        if (!keys.empty())
            newline();
        out.append('}');
    }

    void appendList(const QVariantList &list)
    {
        out.append('[');
        ++level;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i > 0)
                out.append(',');
            newline();
            appendValue(list[i]);
        }
        --level;
        if (!list.isEmpty())
            newline();
        out.append(']');
    }

    void appendValue(const QVariant &value)
    {
        switch (value.typeId()) {
        case QMetaType::QVariantMap:
            appendObject(value.toMap());
            return;
        case QMetaType::QVariantHash:
            appendObject(value.toHash());
            return;
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
            appendList(value.toList());
            return;
        case QMetaType::QString:
            appendString(out, value.toString());
            return;
        case QMetaType::Bool:
            out.append(value.toBool() ? "true" : "false");
            return;
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::SChar:
        case QMetaType::Char:
            out.append(QByteArray::number(value.toLongLong()));
            return;
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
        case QMetaType::UChar:
            out.append(QByteArray::number(value.toULongLong()));
            return;
        case QMetaType::Double:
            appendFloating(out, value.toDouble());
            return;
        case QMetaType::Float:
            appendFloating(out, value.toFloat());
            return;
        default:
            out.append("null");
            return;
        }
    }
};

} // namespace

QByteArray encode(const QVariant &value, Style style)
{
    Writer writer { .pretty = style == Style::pretty };
    writer.appendValue(value);
    return writer.out;
}

} // namespace velmora::SortedJson
