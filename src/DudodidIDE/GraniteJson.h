#pragma once

#include "Platform/Speech/SpeechJson.h"

#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <optional>

namespace velmora::granite_json {

using speech_json::integer;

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
