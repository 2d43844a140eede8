#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>

namespace velmora {

// One JSON value of the connector protocol: tool schemas, arguments, results. Unlike QJsonValue
// it keeps an integer apart from a floating-point number ("3" is an integer, "3.0" is not) and
// integers exact over the signed and unsigned 64-bit ranges. Copies share the parsed tree; a
// member or element shares it too, so reading a large answer copies nothing.
class MCPValue final
{
public:
    enum class Kind {
        null,
        boolean,
        integer,
        number,
        string,
        array,
        object,
    };

    MCPValue();
    MCPValue(std::nullptr_t);
    MCPValue(bool value);
    MCPValue(int value);
    MCPValue(qint64 value);
    MCPValue(double value);
    MCPValue(const QString &value);
    MCPValue(const char *utf8);
    static MCPValue array(const QList<MCPValue> &elements = {});
    static MCPValue object();

    // The JSON text as one value; none for anything else (trailing bytes, invalid UTF-8, nesting
    // deeper than maxDepth).
    static std::optional<MCPValue> parse(QByteArrayView json);
    static constexpr int maxDepth = 256;

    Kind kind() const;
    bool isNull() const { return kind() == Kind::null; }
    bool isObject() const { return kind() == Kind::object; }
    bool isArray() const { return kind() == Kind::array; }
    bool isString() const { return kind() == Kind::string; }

    // Each is present only for a value of its own kind; toNumber() also for an integer, and
    // toInteger() only for an integer within the signed 64-bit range.
    std::optional<bool> toBool() const;
    std::optional<qint64> toInteger() const;
    std::optional<double> toNumber() const;
    std::optional<QString> toString() const;

    // Arrays and objects: the count of elements or members; 0 for any other kind.
    qsizetype size() const;
    // The element at `index` of an array; none out of range or for another kind.
    std::optional<MCPValue> at(qsizetype index) const;
    QList<MCPValue> elements() const;
    // The member `key` of an object; none when absent or for another kind.
    std::optional<MCPValue> member(const QString &key) const;
    // The object's keys in byte order of their UTF-8 (the order of the compact encoding).
    QStringList keys() const;

    // Sets a member (turning a null into an object) or appends an element (a null into an array).
    void insert(const QString &key, const MCPValue &value);
    void append(const MCPValue &value);

    // Compact JSON: no whitespace, object keys sorted, forward slashes not escaped, UTF-8.
    QByteArray toJson() const;

    QJsonValue toQJsonValue() const;
    static MCPValue fromQJsonValue(const QJsonValue &value);

    // Structural equality; numbers compare by value (2 equals 2.0).
    bool operator==(const MCPValue &other) const;

    // The tree underneath, for code that walks large values without copies.
    const nlohmann::json &json() const { return *m_json; }
    explicit MCPValue(nlohmann::json &&value);

private:
    MCPValue(std::shared_ptr<const nlohmann::json> owner, const nlohmann::json *node);
    nlohmann::json &mutableJson();

    std::shared_ptr<const nlohmann::json> m_json;
};

} // namespace velmora
