#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The levels of the backend's orchestrated route that the user can select.
struct OrchestrationLevel
{
    enum Value { free, medium, max, ultra };
    Value value;
    constexpr OrchestrationLevel(Value v)
        : value(v)
    { }

    QString rawValue() const; // "free", "medium", "max", "ultra"
    static std::optional<OrchestrationLevel> fromRawValue(const QString &raw);
    static QList<OrchestrationLevel> allCases();
    friend bool operator==(OrchestrationLevel, OrchestrationLevel) = default;
};

} // namespace velmora
