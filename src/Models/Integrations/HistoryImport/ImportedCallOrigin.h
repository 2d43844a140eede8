#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

// Where an imported call came from, kept under "importOrigin" of its saved call. Calls recorded
// in the app carry none.
struct ImportedCallOrigin
{
    QString tool {}; // the import source's id, e.g. "granola", "fireflies-api"
    std::optional<QString> sourceID {}; // the meeting's id at the source
    std::optional<QString> sourceFileName {};
    std::optional<QUuid> batchID {}; // the import run that created the call
    std::optional<double> durationSeconds {}; // the length the source or file gave
    QDateTime importedAt {};

    bool operator==(const ImportedCallOrigin &) const = default;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    // "tool" and "importedAt" are required; the others may be missing or null.
    static ImportedCallOrigin fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

} // namespace velmora
