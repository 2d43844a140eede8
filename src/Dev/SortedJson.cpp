/*
 * Turns a QVariant tree into JSON text whose bytes depend only on the values, not on the order a
 * hash happens to hold them in. encode and append each set up a Writer, which recurses through
 * appendValue and the object and list methods into a single buffer, with a shared nesting level
 * for indentation. Keys and string values both go through appendString, which copies a plain ASCII
 * start directly and hands the rest to the escaper.
 */
#include "Dev/SortedJson.h"

#include "Platform/Text/UnicodeText.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <vector>

namespace velmora::SortedJson {

namespace {

// Working byte by byte is sound because every byte of a multi-byte UTF-8 character is 0x80 or
// above and so cannot equal a character escaped here.
void appendEscapedUtf8(QByteArray &out, const QByteArray &utf8)
{
    static constexpr char hex[] = "0123456789abcdef";
    for (const char c : utf8) {
        // char may be signed; without the cast, bytes from 0x80 up could be negative and pass the
        // test for control characters.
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
}

// Has to name every character appendEscapedUtf8 escapes, as one left out here would be copied raw
// by appendString's direct path.
bool escapedInJson(char16_t unit)
{
    return unit < 0x20 || unit == u'"' || unit == u'\\' || unit == u'/';
}

// Whether the map's own order (UTF-16 units) is code-point order: it differs only where a key
// holds a surrogate, which sorts below U+E000 to U+FFFF by unit and above them by code point.
template<typename Map> bool keysInCodePointOrder(const Map &map)
{
    for (auto it = map.keyBegin(); it != map.keyEnd(); ++it) {
        for (const QChar unit : *it) {
            // U+1F600 begins with the unit 0xD83D, so the map puts it before U+FFFD although its
            // code point is higher.
            if (unit.isSurrogate())
                return false;
        }
    }
    return true;
}

template<typename Floating> void appendFloating(QByteArray &out, Floating value)
{
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // Whole values inside the exactly representable range read as integers.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        // 3.0 is written as 3, and negative zero as 0.
        out.append(QByteArray::number(static_cast<qint64>(value)));
        return;
    }
    // The longest shortest form of a double has 24 characters: a sign, 17 digits, a point and an
    // exponent such as e-308. The buffer therefore always suffices.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

// Each container raises the level before its members and lowers it before the line of its closing
// bracket, which puts that bracket at the container's own indentation. The recursion goes as deep
// as the value is nested.
struct Writer
{
    QByteArray out;
    bool pretty = false;
    int level = 0;

    // At level 2 this adds a line feed and four spaces; in compact style it adds nothing.
    void newline()
    {
        if (pretty) {
            out.append('\n');
            out.append(QByteArray(2 * level, ' '));
        }
    }

    template<typename Map> void appendObject(const Map &map)
    {
        // A QVariantMap without surrogates in its keys is already in the required order and is
        // written without copying keys. A hash has no order of its own, so it is sorted every
        // time.
        if constexpr (std::is_same_v<Map, QVariantMap>) {
            if (keysInCodePointOrder(map)) {
                appendMembers(map.cbegin(), map.cend());
                return;
            }
        }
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
        // An empty object stays "{}" in pretty style too.
        if (!keys.empty())
            newline();
        out.append('}');
    }

    // Must produce the same punctuation and line breaks as the sorted path in appendObject, or the
    // format would change with the characters in the keys.
    void appendMembers(QVariantMap::const_iterator it, QVariantMap::const_iterator end)
    {
        const bool empty = it == end;
        out.append('{');
        ++level;
        for (bool first = true; it != end; ++it, first = false) {
            if (!first)
                out.append(',');
            newline();
            appendString(out, it.key());
            out.append(pretty ? " : " : ":");
            appendValue(it.value());
        }
        --level;
        if (!empty)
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
        // Chosen by the exact type, not by what QVariant could convert, so a date becomes null and
        // not text.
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
            // Kept apart from the signed types: 18446744073709551615 does not fit a signed 64-bit
            // integer and would come out as -1.
            out.append(QByteArray::number(value.toULongLong()));
            return;
        case QMetaType::Double:
            appendFloating(out, value.toDouble());
            return;
        case QMetaType::Float:
            // Passed on as a float so that the shortest form is found for that precision: 0.1f is
            // written as 0.1, where a double would give 0.10000000149011612.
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

void append(QByteArray &out, const QVariant &value)
{
    // The buffer is moved into the writer and back, so text already in it stays in front and is
    // not copied for the hand-over.
    Writer writer { .out = std::move(out) };
    writer.appendValue(value);
    out = std::move(writer.out);
}

void appendString(QByteArray &out, QStringView text)
{
    out.append('"');
    // Plain ASCII, the common case, is copied as it stands; anything else goes through UTF-8.
    qsizetype plain = 0;
    // For "a/b" this stops after "a"; the remaining "/b" goes to the escaper and the result is
    // "a\/b" in quotes.
    while (plain < text.size() && text[plain].unicode() < 0x80 && !escapedInJson(text[plain].unicode()))
        ++plain;
    const qsizetype start = out.size();
    out.resize(start + plain);
    char *copy = out.data() + start;
    for (qsizetype i = 0; i < plain; ++i)
        copy[i] = char(text[i].unicode());
    // The part already copied is pure ASCII, so the split cannot fall inside a surrogate pair.
    if (plain < text.size())
        appendEscapedUtf8(out, text.mid(plain).toUtf8());
    out.append('"');
}

} // namespace velmora::SortedJson
