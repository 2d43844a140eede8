/*
 * Writes the origin of an imported call to a JSON object and reads it back; both directions spell
 * the keys separately, so a key renamed in one must be renamed in the other.
 */
#include "ImportedCallOrigin.h"

using namespace Qt::StringLiterals;

namespace velmora {

QJsonObject ImportedCallOrigin::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"tool"_s, tool)
        .setOptional(u"sourceID"_s, sourceID)
        .setOptional(u"sourceFileName"_s, sourceFileName)
        .setOptional(u"batchID"_s, batchID)
        .setOptional(u"durationSeconds"_s, durationSeconds)
        .set(u"importedAt"_s, importedAt);
    return writer.object();
}

ImportedCallOrigin ImportedCallOrigin::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    // The designators must follow the order in which the struct declares its members, and the
    // values are read in that order.
    return ImportedCallOrigin {
        .tool = reader.string(u"tool"_s),
        .sourceID = reader.optionalString(u"sourceID"_s),
        .sourceFileName = reader.optionalString(u"sourceFileName"_s),
        .batchID = reader.optionalUuid(u"batchID"_s),
        .durationSeconds = reader.optionalNumber(u"durationSeconds"_s),
        .importedAt = reader.date(u"importedAt"_s),
    };
}

} // namespace velmora
