#pragma once

#include <QJsonValue>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace velmora::speech_json {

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

} // namespace velmora::speech_json
