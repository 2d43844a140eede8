#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// The JSON value tree the chat-export readers work on. Exports run to 64 MiB and the readers keep a
// few fields of each message, so the document is one flat list of values over the UTF-8 text, and
// a string becomes a QString only when a reader asks for it. Strict RFC 8259: no trailing commas,
// raw control characters or unknown escapes; an escaped half of a surrogate pair without the other
// is refused too, where a general parser would turn it into "?" in the text.
namespace velmora::chatjson {

class Document;

// One value of a document, or none (a missing key, an index past the end). Cheap to copy; valid
// while its document lives. Reading a value "as" a type gives nothing for any other type.
class Value
{
public:
    Value() = default;

    bool exists() const { return m_document != nullptr; }
    bool isObject() const;
    bool isArray() const;
    bool isString() const;
    bool isNumber() const;
    bool isTrue() const;
    bool isNull() const;

    std::optional<QString> string() const;
    std::optional<double> number() const;
    // An object's member; the last one when a key repeats. None for anything but an object.
    Value operator[](std::string_view key) const;
    bool contains(std::string_view key) const { return (*this)[key].exists(); }
    // An array's elements or an object's member values, in document order.
    QList<Value> elements() const;
    // An object's members with their keys, in document order.
    QList<std::pair<QString, Value>> members() const;

private:
    friend class Document;
    Value(const Document *document, quint32 index)
        : m_document(document)
        , m_index(index)
    { }

    const Document *m_document = nullptr;
    quint32 m_index = 0;
};

class Document
{
public:
    // None for anything but one JSON object or array (a byte-order mark before it is passed over)
    // nested at most 1,024 deep in at most 2 GiB of valid UTF-8.
    static std::optional<Document> parse(const QByteArray &utf8);
    Document(Document &&) noexcept = default;
    Document &operator=(Document &&) noexcept = default;

    Value root() const { return Value(this, 0); }

private:
    friend class Value;
    friend class Parser;
    enum class Kind : quint8 { null, boolean, number, string, array, object };
    struct Node
    {
        Kind kind;
        bool flag; // true for a boolean; a string holding escapes
        quint32 begin; // a string's text without its quotes, a container's first child
        quint32 end; // the index after a container's last descendant
        double number;
    };

    Document() = default;
    QString decoded(const Node &node) const;
    // The index after the value at `index` and everything inside it.
    quint32 after(quint32 index) const;
    bool keyEquals(const Node &node, std::string_view key) const;

    QByteArray m_text;
    std::vector<Node> m_nodes;
};

// What a document's bytes hold, counted in one pass without parsing them: its values, the keys of
// its objects among them (a parsed document keeps a node for each), and the messages of the chat
// exports in it (the members of a "mapping" object, the elements of a "chat_messages" array).
// Bytes that are no JSON are counted as far as they look like it; nesting deeper than a document
// may be stops the count there.
struct Census
{
    qint64 values = 0;
    qint64 messages = 0;
};
Census census(QByteArrayView utf8);

inline bool isArrayOfObjects(const Value &value)
{
    if (!value.isArray())
        return false;
    for (const Value &element : value.elements())
        if (!element.isObject())
            return false;
    return true;
}

// A ChatGPT mapping node that carries a message with an author's role.
struct AuthoredMessage
{
    Value message;
    QString role;
};

std::optional<AuthoredMessage> authoredMessage(const Value &node);

// What `read` keeps of the messages of a ChatGPT conversation's mapping, by the message's time
// (0 without one): the nodes come in no order of their own, so equal times stay as visited. None
// without a mapping object.
template<typename T, typename Read> std::optional<QList<T>> mappingMessages(const Value &conversation, Read read)
{
    const Value mapping = conversation["mapping"];
    if (!mapping.isObject())
        return std::nullopt;
    QList<std::pair<double, T>> timed;
    for (const Value &node : mapping.elements()) {
        const std::optional<AuthoredMessage> authored = authoredMessage(node);
        if (!authored)
            continue;
        std::optional<T> kept = read(*authored);
        if (!kept)
            continue;
        timed.append({ authored->message["create_time"].number().value_or(0.0), std::move(*kept) });
    }
    std::stable_sort(timed.begin(), timed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<T> ordered;
    ordered.reserve(timed.size());
    for (auto &entry : timed)
        ordered.append(std::move(entry.second));
    return ordered;
}

// A Claude conversation's messages: its "chat_messages" when that is an array of objects.
std::optional<QList<Value>> chatMessages(const Value &conversation);

// The pieces joined with line feeds; most messages have one, which is then not copied.
QString joinedLines(const QList<QString> &pieces);

} // namespace velmora::chatjson
