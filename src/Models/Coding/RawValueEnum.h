#pragma once

#include <QString>

#include <optional>

namespace velmora {

// The case of an enumeration whose raw text is exactly `raw` (letter case included), for types
// with `allCases()` and `rawValue()`.
template<typename E> std::optional<E> enumFromRawValue(const QString &raw)
{
    for (const E candidate : E::allCases()) {
        if (candidate.rawValue() == raw)
            return candidate;
    }
    return std::nullopt;
}

} // namespace velmora
