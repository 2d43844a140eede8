/*
 * Converts context files to and from JSON and decides which of them may be used under a given
 * account. The origin decides the outcome: fromJson() reads it or derives it from a connector
 * provenance, and isUsable() then picks by it which ownership marks must be absent, present or
 * equal to the current namespace. filteringForAccount() applies that test to a list. No state is
 * kept between calls.
 */
#include "ImportedContextFile.h"

using namespace Qt::StringLiterals;

namespace velmora {

QString ImportedContextOrigin::rawValue() const
{
    switch (value) {
    case local:
        return u"local"_s;
    case googleWorkspace:
        return u"googleWorkspace"_s;
    case microsoft365:
        return u"microsoft365"_s;
    case connectedAccount:
        return u"connectedAccount"_s;
    case mcp:
        return u"mcp"_s;
    }
    return {};
}

// Searches allCases() by rawValue(), so both directions share one spelling. The match is exact:
// "mcp" is found, "MCP" is not. A new origin must be added to allCases() as well, or its text will
// not be recognised here.
std::optional<ImportedContextOrigin> ImportedContextOrigin::fromRawValue(const QString &raw)
{
    for (const ImportedContextOrigin origin : allCases()) {
        if (origin.rawValue() == raw)
            return origin;
    }
    return std::nullopt;
}

QList<ImportedContextOrigin> ImportedContextOrigin::allCases()
{
    return { local, googleWorkspace, microsoft365, connectedAccount, mcp };
}

namespace {

// The error kind separates a wrong JSON type from bad content: the number 5 gives TypeMismatch,
// the string "abc" gives DataCorrupted.
QUuid decodeUuid(const QJsonValue &value, const CodingOptions &, const QString &path)
{
    if (!value.isString())
        throw DecodingError(DecodingError::Kind::TypeMismatch, path, u"expected a UUID string"_s);
    if (auto uuid = json::parseUuid(value.toString()))
        return *uuid;
    throw DecodingError(DecodingError::Kind::DataCorrupted, path, u"not a UUID"_s);
}

} // namespace

QJsonObject ImportedContextFile::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"id"_s, id).set(u"name"_s, name).set(u"text"_s, text);
    writer.setOptionalEnum(u"origin"_s, origin);
    writer.setOptional(u"accountOwnerNamespace"_s, accountOwnerNamespace);
    if (mcpProvenance)
        writer.set(u"mcpProvenance"_s, QJsonValue(mcpProvenance->toJson(options)));
    if (mcpManagedArtifact)
        writer.set(u"mcpManagedArtifact"_s, QJsonValue(mcpManagedArtifact->toJson(options)));
    writer.setOptional(u"sourceSessionID"_s, sourceSessionID);
    writer.setOptional(u"sourceOwnerAccountID"_s, sourceOwnerAccountID);
    // An empty selection is still written, as [], which keeps it distinct from an absent one.
    if (sourceSelectedLineIDs) {
        QJsonArray ids;
        for (const QUuid &lineID : *sourceSelectedLineIDs)
            ids.append(json::uuidString(lineID));
        writer.set(u"sourceSelectedLineIDs"_s, QJsonValue(ids));
    }
    return writer.object();
}

ImportedContextFile ImportedContextFile::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    ImportedContextFile file;
    file.id = reader.uuid(u"id"_s);
    file.name = reader.string(u"name"_s);
    file.text = reader.string(u"text"_s);
    file.mcpProvenance = reader.optionalValue(u"mcpProvenance"_s, &MCPContextProvenance::fromJson);
    file.accountOwnerNamespace = reader.optionalString(u"accountOwnerNamespace"_s);
    file.mcpManagedArtifact = reader.optionalValue(u"mcpManagedArtifact"_s, &MCPManagedContextArtifact::fromJson);
    file.sourceSessionID = reader.optionalUuid(u"sourceSessionID"_s);
    file.sourceOwnerAccountID = reader.optionalString(u"sourceOwnerAccountID"_s);
    // Reader::optionalArray does not compile for now (its return type names decodeArray before
    // the declaration), so the optional array is read by hand.
    const QString lineIDsKey = u"sourceSelectedLineIDs"_s;
    // Without the key the list stays absent rather than becoming empty, a difference that equality
    // and toJson() both see.
    if (reader.has(lineIDsKey)) {
        const auto ids = json::Reader::decodeArray(
            reader.object().value(lineIDsKey), options, reader.pathOf(lineIDsKey), decodeUuid);
        file.sourceSelectedLineIDs = QList<QUuid>(ids.begin(), ids.end());
    }
    file.origin = reader.optionalEnumeration<ImportedContextOrigin>(u"origin"_s);
    // Needs the provenance and origin decoded first. Without this step, a file that has a
    // provenance but no origin would be refused by isUsable() under every account.
    if (!file.origin && file.mcpProvenance)
        file.origin = ImportedContextOrigin::mcp;
    return file;
}

bool ImportedContextFile::isUsable(const std::optional<QString> &ownerNamespace) const
{
    if (!origin)
        return false;
    switch (origin->value) {
    case ImportedContextOrigin::local:
        // Local text needs no current account, so it passes even when `ownerNamespace` is absent,
        // but one account or connector mark rules it out.
        return !accountOwnerNamespace && !mcpProvenance && !mcpManagedArtifact;
    case ImportedContextOrigin::googleWorkspace:
    case ImportedContextOrigin::microsoft365:
    case ImportedContextOrigin::connectedAccount:
        // Both namespaces must be present before they are compared, so two absent ones do not
        // count as a match. A file owned by "a" passes under "a" and fails under "b" or none.
        return !mcpProvenance && !mcpManagedArtifact && ownerNamespace && accountOwnerNamespace
            && *accountOwnerNamespace == *ownerNamespace;
    case ImportedContextOrigin::mcp:
        // The managed-slot marker is not consulted: only whose read it was.
        return !accountOwnerNamespace && ownerNamespace && mcpProvenance
            && mcpProvenance->ownerNamespace == *ownerNamespace;
    }
    // Reached only by a value outside the enumerators, which is refused.
    return false;
}

QList<ImportedContextFile> ImportedContextFile::filteringForAccount(
    const QList<ImportedContextFile> &files, const std::optional<QString> &ownerNamespace)
{
    QList<ImportedContextFile> kept;
    for (const ImportedContextFile &file : files) {
        if (file.isUsable(ownerNamespace))
            kept.append(file);
    }
    return kept;
}

} // namespace velmora
