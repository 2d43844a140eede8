#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QList>
#include <QUuid>

#include <optional>

namespace velmora {

// Marks a context file as a managed slot that a connector flow replaces when it publishes again:
// one file per (provenance, role, call).
struct MCPManagedContextArtifact
{
    struct Role
    {
        enum Value {
            firefliesRaw,
            firefliesEnhanced,
        };
        Value value;
        constexpr Role(Value v)
            : value(v)
        { }

        QString rawValue() const;
        static std::optional<Role> fromRawValue(const QString &raw);
        static QList<Role> allCases();
        friend bool operator==(Role, Role) = default;
    };

    Role role;
    // The id under which the call the file was published for is saved.
    QUuid workspaceID;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static MCPManagedContextArtifact fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    bool operator==(const MCPManagedContextArtifact &) const = default;
};

inline size_t qHash(MCPManagedContextArtifact::Role role, size_t seed = 0) noexcept
{
    return size_t(role.value) ^ seed;
}

} // namespace velmora
