#pragma once

#include "Models/Coding/JsonCoding.h"
#include "Models/MCPContextProvenance.h"
#include "Models/MCPManagedContextArtifact.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

// Where the text of a context file came from.
struct ImportedContextOrigin
{
    enum Value {
        local,
        googleWorkspace,
        microsoft365,
        connectedAccount,
        mcp,
    };
    Value value;
    constexpr ImportedContextOrigin(Value v)
        : value(v)
    { }

    QString rawValue() const;
    static std::optional<ImportedContextOrigin> fromRawValue(const QString &raw);
    static QList<ImportedContextOrigin> allCases();
    friend bool operator==(ImportedContextOrigin, ImportedContextOrigin) = default;
};

inline size_t qHash(ImportedContextOrigin origin, size_t seed = 0) noexcept
{
    return size_t(origin.value) ^ seed;
}

// One named piece of prompt context, with marks for its origin, the account it belongs to and
// the past call it was taken from. The account marks decide under which account it may be used.
struct ImportedContextFile
{
    QUuid id;
    // Display name of the source, as the producer labels it.
    QString name;
    // The text given to the assistant.
    QString text;
    std::optional<ImportedContextOrigin> origin;
    // Credential namespace of the account whose workspace or connected account produced the text;
    // absent for device-local text and for connector reads (those carry mcpProvenance).
    std::optional<QString> accountOwnerNamespace;
    std::optional<MCPContextProvenance> mcpProvenance;
    std::optional<MCPManagedContextArtifact> mcpManagedArtifact;
    // Past-call excerpts: the saved call, its owner id and the selected lines in transcript order.
    std::optional<QUuid> sourceSessionID;
    std::optional<QString> sourceOwnerAccountID;
    std::optional<QList<QUuid>> sourceSelectedLineIDs;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    // A missing or null "origin" becomes mcp when a provenance decoded; an explicit one is kept.
    static ImportedContextFile fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    // The files that may be used under `ownerNamespace` (the current account's credential
    // namespace, absent when the account scope is unavailable), in input order. Exact comparisons.
    static QList<ImportedContextFile> filteringForAccount(
        const QList<ImportedContextFile> &files, const std::optional<QString> &ownerNamespace);
    bool isUsable(const std::optional<QString> &ownerNamespace) const;

    bool operator==(const ImportedContextFile &) const = default;
};

} // namespace velmora
