/*
 * Wraps an nlohmann tree behind a shared pointer to const and converts it to and from text and
 * QJsonValue. parse() checks the nesting depth before the parser runs, then gives the finished
 * tree to one value. member(), at() and elements() return values that point into that same tree
 * and share its ownership. insert() and append() both go through mutableJson(), which first gives
 * the value a tree of its own, so values that shared the old one see no change.
 */
#include "Models/MCP/MCPValue.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <limits>

namespace velmora {

using Json = nlohmann::json;

namespace {

// Default-constructed values share this one null, so they allocate nothing and still have a node
// to dereference.
const std::shared_ptr<const Json> &sharedNull()
{
    static const std::shared_ptr<const Json> null = std::make_shared<const Json>(nullptr);
    return null;
}

std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QString textOf(const std::string &text)
{
    // Passing the length keeps embedded NUL characters, at which a C string conversion would stop.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Nesting deeper than the cap is refused before parsing: encoding and comparing walk the tree
// recursively, and a hostile answer of nested brackets must not exhaust the stack.
bool nestsWithin(QByteArrayView text, int maxDepth)
{
    // Brackets inside strings must not count, hence the tracking of quotes and backslashes. With a
    // cap of 2, [["[[["]] passes because the depth peaks at 2, while [[[ is refused at its third
    // bracket. Unbalanced or malformed text may pass here; the parser rejects it afterwards.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

} // namespace

MCPValue::MCPValue()
    : m_json(sharedNull())
{ }

MCPValue::MCPValue(std::nullptr_t)
    : MCPValue()
{ }

MCPValue::MCPValue(bool value)
    : m_json(std::make_shared<const Json>(value))
{ }

MCPValue::MCPValue(int value)
    : m_json(std::make_shared<const Json>(std::int64_t(value)))
{ }

MCPValue::MCPValue(qint64 value)
    : m_json(std::make_shared<const Json>(std::int64_t(value)))
{ }

MCPValue::MCPValue(double value)
    : m_json(std::make_shared<const Json>(value))
{ }

MCPValue::MCPValue(const QString &value)
    : m_json(std::make_shared<const Json>(utf8(value)))
{ }

// Without this overload a string literal would convert to bool, since pointer to bool is a
// standard conversion and ranks above the one through QString. The pointer must be non-null and
// the text NUL-terminated.
MCPValue::MCPValue(const char *utf8Text)
    : m_json(std::make_shared<const Json>(std::string(utf8Text)))
{ }

MCPValue::MCPValue(nlohmann::json &&value)
    : m_json(std::make_shared<const Json>(std::move(value)))
{ }

// Uses the aliasing constructor of shared_ptr: the value points at the node but owns the whole
// tree. A small member that is kept therefore keeps the entire parsed answer in memory.
MCPValue::MCPValue(std::shared_ptr<const Json> owner, const Json *node)
    : m_json(std::move(owner), node)
{ }

MCPValue MCPValue::array(const QList<MCPValue> &elements)
{
    Json value = Json::array();
    for (const MCPValue &element : elements)
        value.push_back(element.json());
    return MCPValue(std::move(value));
}

MCPValue MCPValue::object()
{
    return MCPValue(Json::object());
}

std::optional<MCPValue> MCPValue::parse(QByteArrayView text)
{
    if (!nestsWithin(text, maxDepth))
        return std::nullopt;
    // The last argument turns exceptions off, so a syntax error comes back as a discarded value,
    // tested next.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return MCPValue(std::move(value));
}

MCPValue::Kind MCPValue::kind() const
{
    switch (m_json->type()) {
    case Json::value_t::boolean:
        return Kind::boolean;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return Kind::integer;
    case Json::value_t::number_float:
        return Kind::number;
    case Json::value_t::string:
        return Kind::string;
    case Json::value_t::array:
        return Kind::array;
    case Json::value_t::object:
        return Kind::object;
    case Json::value_t::binary:
    case Json::value_t::discarded:
    case Json::value_t::null:
        break;
    }
    return Kind::null;
}

std::optional<bool> MCPValue::toBool() const
{
    if (!m_json->is_boolean())
        return std::nullopt;
    return m_json->get<bool>();
}

std::optional<qint64> MCPValue::toInteger() const
{
    // The unsigned test must come first: is_number_integer() is true for unsigned numbers too, and
    // the parser stores non-negative integers as unsigned. 9223372036854775808, one above the
    // signed maximum, gives none here, although kind() still says integer and toNumber() gives a
    // double.
    if (m_json->is_number_unsigned()) {
        const std::uint64_t value = m_json->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(value);
    }
    if (m_json->is_number_integer())
        return qint64(m_json->get<std::int64_t>());
    return std::nullopt;
}

std::optional<double> MCPValue::toNumber() const
{
    if (!m_json->is_number())
        return std::nullopt;
    return m_json->get<double>();
}

std::optional<QString> MCPValue::toString() const
{
    if (!m_json->is_string())
        return std::nullopt;
    return textOf(m_json->get_ref<const std::string &>());
}

qsizetype MCPValue::size() const
{
    // nlohmann reports a size of 1 for a scalar, so the kind has to be tested before its count is
    // used.
    return m_json->is_array() || m_json->is_object() ? qsizetype(m_json->size()) : 0;
}

std::optional<MCPValue> MCPValue::at(qsizetype index) const
{
    // The const operator[] does no range check of its own, so a bad index must be stopped here;
    // the negative test has to precede the cast to size_t.
    if (!m_json->is_array() || index < 0 || size_t(index) >= m_json->size())
        return std::nullopt;
    return MCPValue(m_json, &(*m_json)[size_t(index)]);
}

QList<MCPValue> MCPValue::elements() const
{
    QList<MCPValue> list;
    if (!m_json->is_array())
        return list;
    list.reserve(qsizetype(m_json->size()));
    for (const Json &element : *m_json)
        list.append(MCPValue(m_json, &element));
    return list;
}

std::optional<MCPValue> MCPValue::member(const QString &key) const
{
    if (!m_json->is_object())
        return std::nullopt;
    const auto found = m_json->find(utf8(key));
    if (found == m_json->end())
        return std::nullopt;
    return MCPValue(m_json, &*found);
}

QStringList MCPValue::keys() const
{
    QStringList list;
    if (!m_json->is_object())
        return list;
    for (const auto &item : m_json->items())
        list.append(textOf(item.key()));
    return list;
}

// Copies only the node this value points at, so changing a member detaches it from its parent
// instead of altering the parent. The returned reference lives as long as m_json holds the new
// tree, so use it before m_json is assigned again.
Json &MCPValue::mutableJson()
{
    // Copy on write: other copies and the tree a member came from stay as they were.
    auto copy = std::make_shared<Json>(*m_json);
    Json &node = *copy;
    m_json = std::move(copy);
    return node;
}

void MCPValue::insert(const QString &key, const MCPValue &value)
{
    // A value that is neither null nor an object keeps its content: the call does nothing visible
    // and reports no failure.
    Json &node = mutableJson();
    if (node.is_null())
        node = Json::object();
    if (node.is_object())
        node[utf8(key)] = value.json();
}

void MCPValue::append(const MCPValue &value)
{
    Json &node = mutableJson();
    if (node.is_null())
        node = Json::array();
    if (node.is_array())
        node.push_back(value.json());
}

QByteArray MCPValue::toJson() const
{
    // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw.
    const std::string text = m_json->dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QJsonValue MCPValue::toQJsonValue() const
{
    switch (kind()) {
    case Kind::null:
        return QJsonValue(QJsonValue::Null);
    case Kind::boolean:
        return *toBool();
    case Kind::integer:
        // An integer above the signed 64-bit maximum has no toInteger(), so it goes out as a
        // double and may lose its low digits.
        if (const std::optional<qint64> integer = toInteger())
            return *integer;
        return *toNumber();
    case Kind::number:
        return *toNumber();
    case Kind::string:
        return *toString();
    case Kind::array: {
        QJsonArray list;
        for (const MCPValue &element : elements())
            list.append(element.toQJsonValue());
        return list;
    }
    case Kind::object: {
        QJsonObject members;
        for (const auto &item : m_json->items())
            members.insert(textOf(item.key()), MCPValue(m_json, &item.value()).toQJsonValue());
        return members;
    }
    }
    return QJsonValue(QJsonValue::Null);
}

MCPValue MCPValue::fromQJsonValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return MCPValue(value.toBool());
    case QJsonValue::Double:
        // QJsonValue keeps whole numbers it parsed or was given as integers as 64-bit integers.
        if (value.toVariant().typeId() == QMetaType::LongLong)
            return MCPValue(qint64(value.toInteger()));
        return MCPValue(value.toDouble());
    case QJsonValue::String:
        return MCPValue(value.toString());
    case QJsonValue::Array: {
        Json list = Json::array();
        for (const QJsonValue &element : value.toArray())
            list.push_back(fromQJsonValue(element).json());
        return MCPValue(std::move(list));
    }
    case QJsonValue::Object: {
        Json members = Json::object();
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            members[utf8(it.key())] = fromQJsonValue(it.value()).json();
        return MCPValue(std::move(members));
    }
    // Undefined has no JSON counterpart and becomes null, like an actual null.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return MCPValue();
}

bool MCPValue::operator==(const MCPValue &other) const
{
    return *m_json == *other.m_json;
}

} // namespace velmora
