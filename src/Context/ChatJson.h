#pragma once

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
