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

// The raw text of `value` in a table of (case, raw text) pairs; empty when the table lacks it.
template<typename Table, typename E> QString rawValueIn(const Table &table, E value)
{
    for (const auto &[item, raw] : table)
        if (item == value)
            return QString::fromUtf16(raw);
    return {};
}

// The case whose raw text in such a table is exactly `raw`.
template<typename E, typename Table> std::optional<E> enumFromRawValueIn(const Table &table, const QString &raw)
{
    for (const auto &[item, name] : table)
        if (raw == QStringView(name))
            return item;
    return std::nullopt;
}

} // namespace velmora
