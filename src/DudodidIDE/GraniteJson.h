#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace velmora::granite_json {

// A JSON number that is a whole value within T's range, or none (a string "3", 2.5 or 1e300 is
// no integer).
template<typename T> std::optional<T> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 2^63 is the first double above every int64; below it, doubles are exact whole numbers.
    constexpr double limit = std::numeric_limits<T>::max() == std::numeric_limits<std::int64_t>::max()
        ? 9223372036854775808.0
        : double(std::numeric_limits<T>::max()) + 1;
    if (!std::isfinite(number) || number != std::floor(number) || number < double(std::numeric_limits<T>::min())
        || number >= limit)
        return std::nullopt;
    if constexpr (std::numeric_limits<T>::max() == std::numeric_limits<std::int64_t>::max())
        return T(value.toInteger());
    return T(number);
}

// Raw-value tables: arrays of (value, name) pairs.
template<typename Table, typename Value> inline QString nameIn(const Table &table, Value value)
{
    for (const auto &[entry, name] : table) {
        if (entry == value)
            return QString::fromUtf16(name);
    }
    return {};
}

template<typename Value, typename Table> inline std::optional<Value> valueIn(const Table &table, const QString &raw)
{
    for (const auto &[entry, name] : table) {
        if (raw == QStringView(name))
            return entry;
    }
    return std::nullopt;
}

} // namespace velmora::granite_json
