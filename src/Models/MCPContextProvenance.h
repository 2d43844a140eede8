#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QString>

namespace velmora {

// Where a connector read came from: the connector and the credential namespace of the account the
// read ran under. Grounding snippets and meeting-notes transcripts carry it too.
struct MCPContextProvenance
{
    // The `id` of the connector's MCPServerDescriptor.
    QString providerID;
    // MCPTokenAccountScope::storageNamespace() of the read's account; compared exactly.
    QString ownerNamespace;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static MCPContextProvenance fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    bool operator==(const MCPContextProvenance &) const = default;
};

} // namespace velmora
