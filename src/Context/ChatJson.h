#pragma once

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <utility>

// Value-tree steps that both chat-export readers take the same way; what each reader keeps of a
// message is its own.
namespace velmora::chatjson {

// Whether the JSON text escapes one half of a surrogate pair without the other: the parser would
// take it and put a "?" in the text, so such a file is refused instead. Outside strings a
// backslash is no JSON at all, so every one opens an escape.
inline bool hasLoneSurrogateEscape(QByteArrayView json)
{
    const auto hexAt = [&](qsizetype at) -> int {
        if (at + 6 > json.size() || json.at(at) != '\\' || json.at(at + 1) != 'u')
            return -1;
        int value = 0;
        for (qsizetype index = at + 2; index < at + 6; ++index) {
            const char digit = json.at(index);
            const int nibble = digit >= '0' && digit <= '9' ? digit - '0'
                : digit >= 'a' && digit <= 'f'              ? digit - 'a' + 10
                : digit >= 'A' && digit <= 'F'              ? digit - 'A' + 10
                                                            : -1;
            if (nibble < 0)
                return -1;
            value = value * 16 + nibble;
        }
        return value;
    };
    qsizetype at = json.indexOf('\\');
    while (at >= 0) {
        const int unit = hexAt(at);
        qsizetype next = at + 2;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = hexAt(at + 6);
            if (low < 0xDC00 || low > 0xDFFF)
                return true;
            next = at + 12;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return true;
        }
        at = next < json.size() ? json.indexOf('\\', next) : -1;
    }
    return false;
}

inline bool isArrayOfObjects(const QJsonArray &array)
{
    return std::all_of(array.begin(), array.end(), [](const QJsonValueConstRef element) { return element.isObject(); });
}

inline bool isArrayOfObjects(const QJsonValue &value)
{
    return value.isArray() && isArrayOfObjects(value.toArray());
}

// A Claude conversation's messages: its "chat_messages" when that is an array of objects.
inline std::optional<QList<QJsonObject>> chatMessages(const QJsonObject &conversation)
{
    const QJsonValue value = conversation.value(QLatin1StringView("chat_messages"));
    if (!isArrayOfObjects(value))
        return std::nullopt;
    QList<QJsonObject> messages;
    for (const QJsonValueConstRef element : value.toArray())
        messages.append(element.toObject());
    return messages;
}

// The pieces joined with line feeds; most messages have one, which is then not copied.
inline QString joinedLines(const QStringList &pieces)
{
    return pieces.size() == 1 ? pieces.first() : pieces.join(u'\n');
}

// A ChatGPT mapping node that carries a message with an author's role.
struct AuthoredMessage
{
    QJsonObject message;
    QString role;
};

inline std::optional<AuthoredMessage> authoredMessage(const QJsonValue &node)
{
    if (!node.isObject())
        return std::nullopt;
    const QJsonValue message = node.toObject().value(QLatin1StringView("message"));
    if (!message.isObject())
        return std::nullopt;
    QJsonObject fields = message.toObject();
    const QJsonValue author = fields.value(QLatin1StringView("author"));
    if (!author.isObject())
        return std::nullopt;
    const QJsonValue role = author.toObject().value(QLatin1StringView("role"));
    if (!role.isString())
        return std::nullopt;
    return AuthoredMessage { std::move(fields), role.toString() };
}

// What `read` keeps of the messages of a ChatGPT conversation's mapping, by the message's time
// (0 without one): the nodes come in no order of their own, so equal times stay as visited. None
// without a mapping object.
template<typename T, typename Read> std::optional<QList<T>> mappingMessages(const QJsonObject &conversation, Read read)
{
    const QJsonValue mapping = conversation.value(QLatin1StringView("mapping"));
    if (!mapping.isObject())
        return std::nullopt;
    QList<std::pair<double, T>> timed;
    const QJsonObject nodes = mapping.toObject();
    for (const QJsonValueConstRef node : nodes) {
        const std::optional<AuthoredMessage> authored = authoredMessage(node);
        if (!authored)
            continue;
        std::optional<T> kept = read(*authored);
        if (!kept)
            continue;
        const QJsonValue created = authored->message.value(QLatin1StringView("create_time"));
        timed.append({ created.isDouble() ? created.toDouble() : 0.0, std::move(*kept) });
    }
    std::stable_sort(timed.begin(), timed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<T> ordered;
    ordered.reserve(timed.size());
    for (auto &entry : timed)
        ordered.append(std::move(entry.second));
    return ordered;
}

} // namespace velmora::chatjson
