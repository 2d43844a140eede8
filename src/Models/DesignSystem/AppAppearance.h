#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The window appearance the user chose: the settings store it, the design system applies it.
struct AppAppearance
{
    enum Value { automatic, light, dark };
    Value value;
    constexpr AppAppearance(Value v)
        : value(v)
    { }

    // "auto", "light", "dark" (the first case is named `automatic`: `auto` is a C++ keyword).
    QString rawValue() const
    {
        static const QString raw[] = { QStringLiteral("auto"), QStringLiteral("light"), QStringLiteral("dark") };
        return raw[value];
    }
    static std::optional<AppAppearance> fromRawValue(const QString &raw)
    {
        for (const AppAppearance appearance : allCases()) {
            if (appearance.rawValue() == raw)
                return appearance;
        }
        return std::nullopt;
    }
    static QList<AppAppearance> allCases() { return { automatic, light, dark }; }
    friend bool operator==(AppAppearance, AppAppearance) = default;
};

} // namespace velmora
