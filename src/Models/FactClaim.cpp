/*
 * Converts fact claims, with their status and confidence, to and from their stored form.
 * rawValue() is the one place that spells the texts: fromRawValue() compares its input with the
 * rawValue() of each entry in allCases(). toJson() and fromJson() must agree on their keys.
 */
#include "FactClaim.h"

#include <QHashFunctions>

using namespace Qt::StringLiterals;

namespace velmora {

QString FactClaim::Status::rawValue() const
{
    switch (value) {
    case verified:
        return u"verified"_s;
    case contradicted:
        return u"contradicted"_s;
    case needsContext:
        return u"needs_context"_s;
    case unverifiable:
        return u"unverifiable"_s;
    case inconsistent:
        return u"inconsistent"_s;
    }
    return {};
}

QList<FactClaim::Status> FactClaim::Status::allCases()
{
    // A case left out here still has a raw text, but fromRawValue() can't find it, so a new
    // enumerator belongs in both places.
    return { verified, contradicted, needsContext, unverifiable, inconsistent };
}

std::optional<FactClaim::Status> FactClaim::Status::fromRawValue(const QString &raw)
{
    // The match is exact: "needs_context" is found, while "needsContext" and "Verified" give
    // nothing.
    for (const Status status : allCases()) {
        if (status.rawValue() == raw)
            return status;
    }
    return std::nullopt;
}

QString FactClaim::Confidence::rawValue() const
{
    switch (value) {
    case high:
        return u"high"_s;
    case medium:
        return u"medium"_s;
    case low:
        return u"low"_s;
    }
    return {};
}

QList<FactClaim::Confidence> FactClaim::Confidence::allCases()
{
    return { high, medium, low };
}

std::optional<FactClaim::Confidence> FactClaim::Confidence::fromRawValue(const QString &raw)
{
    for (const Confidence confidence : allCases()) {
        if (confidence.rawValue() == raw)
            return confidence;
    }
    return std::nullopt;
}

size_t qHash(FactClaim::Status status, size_t seed) noexcept
{
    // Hashes the same field that equality compares, so equal values hash alike. The leading `::`
    // is needed because an unqualified name would stop at the overloads of this namespace and miss
    // Qt's one for int.
    return ::qHash(int(status.value), seed);
}

size_t qHash(FactClaim::Confidence confidence, size_t seed) noexcept
{
    return ::qHash(int(confidence.value), seed);
}

QJsonObject FactClaim::toJson(const CodingOptions &options) const
{
    // No "id": it identifies the claim in memory only.
    json::Writer writer(options);
    writer.set(u"text"_s, text)
        .setEnum(u"status"_s, status)
        .set(u"explanation"_s, explanation)
        .setOptional(u"source"_s, source)
        .setOptionalEnum(u"confidence"_s, confidence)
        .setOptional(u"counterQuestion"_s, counterQuestion)
        .setOptional(u"provenance"_s, provenance)
        .setOptional(u"sourceUrl"_s, sourceUrl)
        .setOptional(u"sourceTitle"_s, sourceTitle);
    return writer.object();
}

FactClaim FactClaim::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    // Equality includes the id, so a claim that is written and read back does not equal the one it
    // came from; compare the other fields instead. Designated initializers must keep the
    // declaration order of the members.
    return FactClaim {
        .id = QUuid::createUuid(),
        .text = reader.string(u"text"_s),
        .status = reader.enumeration<Status>(u"status"_s),
        .explanation = reader.string(u"explanation"_s),
        .source = reader.optionalString(u"source"_s),
        .confidence = reader.optionalEnumeration<Confidence>(u"confidence"_s),
        .counterQuestion = reader.optionalString(u"counterQuestion"_s),
        .provenance = reader.optionalString(u"provenance"_s),
        .sourceUrl = reader.optionalString(u"sourceUrl"_s),
        .sourceTitle = reader.optionalString(u"sourceTitle"_s),
    };
}

} // namespace velmora
