/*
 * Codes the managed-slot marker as a JSON object holding the role's name and the workspace ID.
 * fromRawValue() has no table of its own: it compares the text with rawValue() of the roles in
 * allCases(). A new role therefore needs both a case in rawValue() and an entry in allCases(), or
 * it cannot be read back.
 */
#include "MCPManagedContextArtifact.h"

using namespace Qt::StringLiterals;

namespace velmora {

QString MCPManagedContextArtifact::Role::rawValue() const
{
    switch (value) {
    case firefliesRaw:
        return u"firefliesRaw"_s;
    case firefliesEnhanced:
        return u"firefliesEnhanced"_s;
    }
    return {};
}

std::optional<MCPManagedContextArtifact::Role> MCPManagedContextArtifact::Role::fromRawValue(const QString &raw)
{
    for (const Role role : allCases()) {
        if (role.rawValue() == raw)
            return role;
    }
    // The match is exact, so a name in another letter case ends here.
    return std::nullopt;
}

QList<MCPManagedContextArtifact::Role> MCPManagedContextArtifact::Role::allCases()
{
    return { firefliesRaw, firefliesEnhanced };
}

QJsonObject MCPManagedContextArtifact::toJson(const CodingOptions &options) const
{
    return json::Writer(options).setEnum(u"role"_s, role).set(u"workspaceID"_s, workspaceID).object();
}

MCPManagedContextArtifact MCPManagedContextArtifact::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return { reader.enumeration<Role>(u"role"_s), reader.uuid(u"workspaceID"_s) };
}

} // namespace velmora
