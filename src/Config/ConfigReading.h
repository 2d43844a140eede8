#pragma once

// The reading rules of the settings, shared by the Config*.cpp files (not part of the API).

#include "Platform/Settings/UserDefaults.h"

#include <QString>
#include <QStringList>

#include <cmath>
#include <optional>

namespace velmora::Config::reading {

// The stored object must be a Boolean; otherwise the default.
inline bool typedBoolean(const UserDefaults &defaults, const QString &key, bool fallback)
{
    return defaults.boolean(key).value_or(fallback);
}

// Any stored object, by the store's lenient Boolean reading; absent gives the default.
inline bool presentBoolean(const UserDefaults &defaults, const QString &key, bool fallback)
{
    return defaults.contains(key) ? defaults.boolValue(key) : fallback;
}

// The store's lenient Boolean reading; absent is false.
inline bool plainBoolean(const UserDefaults &defaults, const QString &key)
{
    return defaults.boolValue(key);
}

inline qint64 typedInteger(const UserDefaults &defaults, const QString &key, qint64 fallback)
{
    return defaults.integer(key).value_or(fallback);
}

// The store never holds a non-finite number; the check keeps the rule whatever it holds.
inline double typedFloating(const UserDefaults &defaults, const QString &key, double fallback)
{
    const std::optional<double> value = defaults.floating(key);
    return value && std::isfinite(*value) ? *value : fallback;
}

inline std::optional<QString> text(const UserDefaults &defaults, const QString &key)
{
    return defaults.string(key);
}

// The stored array when every element is a text; otherwise none.
inline std::optional<QStringList> textArray(const UserDefaults &defaults, const QString &key)
{
    return defaults.stringList(key);
}

} // namespace velmora::Config::reading
