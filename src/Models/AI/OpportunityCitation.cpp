/*
 * Writes a citation as a JSON object and reads it back under the same nine keys, so a key renamed
 * on one side must be renamed on the other.
 */
#include "OpportunityCitation.h"

using namespace Qt::StringLiterals;

namespace velmora {

QJsonObject OpportunityCitation::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"sourceID"_s, sourceID)
        .set(u"excerpt"_s, excerpt)
        .set(u"providerID"_s, providerID)
        .set(u"providerName"_s, providerName)
        .set(u"toolName"_s, toolName)
        .set(u"retrievedAt"_s, retrievedAt)
        .setOptional(u"url"_s, url)
        .setOptional(u"staleAge"_s, staleAge)
        .setOptional(u"reportingWindow"_s, reportingWindow);
    return writer.object();
}

// The link, stale age and reporting window are read with the optional calls, matching
// setOptional() in toJson(); the other six fields use the required ones. The link is taken as
// stored, without the checks of OpportunityEvidence::safeURL().
OpportunityCitation OpportunityCitation::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    OpportunityCitation result;
    result.sourceID = reader.string(u"sourceID"_s);
    result.excerpt = reader.string(u"excerpt"_s);
    result.providerID = reader.string(u"providerID"_s);
    result.providerName = reader.string(u"providerName"_s);
    result.toolName = reader.string(u"toolName"_s);
    result.retrievedAt = reader.number(u"retrievedAt"_s);
    result.url = reader.optionalString(u"url"_s);
    result.staleAge = reader.optionalNumber(u"staleAge"_s);
    result.reportingWindow = reader.optionalString(u"reportingWindow"_s);
    return result;
}

} // namespace velmora
