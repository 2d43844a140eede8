/*
 * Checks cited passages against the sources they name and turns those that hold up into citations.
 * References that fail a check are left out rather than reported. The same link and time checks
 * are applied again when cards are reduced to provenance records, which carry no excerpt. The JSON
 * conversions for sources and references, and the search for the moment a piece of evidence was
 * said, stand apart from that path.
 */
#include "OpportunityEvidence.h"

#include "Models/Suggestion.h"
#include "Models/SuggestionGrounding.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Text/UnicodeText.h"

#include <QHash>
#include <QHashFunctions>
#include <QSet>
#include <QUrl>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Both bounds are inclusive and compared with text::characterCount(), not with the UTF-16 length.
constexpr qsizetype evidenceExcerptMinimum = 12;
constexpr qsizetype evidenceExcerptMaximum = 400;
constexpr qsizetype evidenceUploadedCitations = 5;

// White space and control characters never belong in a link; a tolerant parser would quietly
// encode or drop them and so change what the link points at.
bool hasSpaceOrControl(const QString &text)
{
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    }
    return false;
}

// Zero passes; negative values, infinities and NaN do not.
bool evidenceUsableSeconds(double seconds)
{
    return std::isfinite(seconds) && seconds >= 0;
}

} // namespace

QJsonObject OpportunityEvidenceSource::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"id"_s, id)
        .set(u"providerID"_s, providerID)
        .set(u"providerName"_s, providerName)
        .set(u"toolName"_s, toolName)
        .set(u"text"_s, text)
        .set(u"retrievedAt"_s, retrievedAt)
        .setOptional(u"url"_s, url)
        .setOptional(u"staleAge"_s, staleAge)
        .setOptional(u"reportingWindow"_s, reportingWindow);
    return writer.object();
}

OpportunityEvidenceSource OpportunityEvidenceSource::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    OpportunityEvidenceSource source;
    source.id = reader.string(u"id"_s);
    source.providerID = reader.string(u"providerID"_s);
    source.providerName = reader.string(u"providerName"_s);
    source.toolName = reader.string(u"toolName"_s);
    source.text = reader.string(u"text"_s);
    source.retrievedAt = reader.number(u"retrievedAt"_s);
    source.url = reader.optionalString(u"url"_s);
    source.staleAge = reader.optionalNumber(u"staleAge"_s);
    source.reportingWindow = reader.optionalString(u"reportingWindow"_s);
    return source;
}

QJsonObject OpportunityCitationReference::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"sourceID"_s, sourceID).set(u"excerpt"_s, excerpt);
    return writer.object();
}

OpportunityCitationReference OpportunityCitationReference::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    // Filled by position, and both fields are strings, so swapping them would still compile.
    return { reader.string(u"sourceID"_s), reader.string(u"excerpt"_s) };
}

// Lets resolve() keep references in a QSet. Both fields are hashed, as one source may be cited
// with several excerpts.
size_t qHash(const OpportunityCitationReference &reference, size_t seed) noexcept
{
    return qHashMulti(seed, reference.sourceID, reference.excerpt);
}

CallAnalysisCompatibilityError::CallAnalysisCompatibilityError()
    : Error(u"the server does not support the requested call analysis profile"_s)
{ }

QString CallAnalysisCompatibilityError::userMessage() const
{
    return u"This server does not support the selected call analysis settings yet. Your previous results are still available."_s;
}

// Keeps the order of `references` and yields at most one citation for each distinct reference. The
// excerpt must have a length within the bounds, not be blank and occur in the source's text.
QList<OpportunityCitation> OpportunityEvidence::resolve(
    const QList<OpportunityCitationReference> &references, const QList<OpportunityEvidenceSource> &sources)
{
    // Maps an id to all its positions rather than the last one, so that a shared id can be told
    // from a unique one.
    QHash<QString, QList<qsizetype>> byID;
    for (qsizetype i = 0; i < sources.size(); ++i)
        byID[sources.at(i).id].append(i);

    QList<OpportunityCitation> citations;
    QSet<OpportunityCitationReference> seen;
    for (const OpportunityCitationReference &reference : references) {
        if (seen.contains(reference))
            continue;
        seen.insert(reference);
        const auto found = byID.constFind(reference.sourceID);
        // An id two sources share names neither of them.
        if (found == byID.cend() || found->size() != 1)
            continue;
        const qsizetype length = text::characterCount(reference.excerpt);
        if (length < evidenceExcerptMinimum || length > evidenceExcerptMaximum || text::isBlank(reference.excerpt))
            continue;
        const OpportunityEvidenceSource &source = sources.at(found->constFirst());
        // An exact substring test: an excerpt that differs from the source in one capital letter
        // or space is dropped.
        if (!source.text.contains(reference.excerpt, Qt::CaseSensitive) || !evidenceUsableSeconds(source.retrievedAt))
            continue;
        // Apart from the excerpt, the values come from the source, not from the reference. They
        // are filled by position and several neighbours are strings, so the order must follow the
        // struct's fields. A refused link leaves the citation in place without a link.
        citations.append({ source.id, reference.excerpt, source.providerID, source.providerName, source.toolName,
            source.retrievedAt, safeURL(source.url), source.staleAge, source.reportingWindow });
    }
    return citations;
}

// Accepts an absolute https link with a host and no user info or query; a fragment may not contain
// "?", "=" or "&". The result is the re-encoded form, which can differ from the input, so callers
// should use the returned text.
std::optional<QString> OpportunityEvidence::safeURL(const std::optional<QString> &link)
{
    if (!link || hasSpaceOrControl(*link))
        return std::nullopt;
    // The scheme must be written exactly "https": QUrl lower-cases it, so check the text itself.
    if (!link->startsWith(u"https:"_s, Qt::CaseSensitive))
        return std::nullopt;

    const QUrl url(*link, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.scheme() != u"https"_s)
        return std::nullopt;
    if (url.host().isEmpty())
        return std::nullopt;
    // Any user info at all, even an empty one ("https://@host"), is refused.
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.authority(QUrl::FullyEncoded).contains(u'@'))
        return std::nullopt;
    // True even for a bare "?" with nothing after it.
    if (url.hasQuery())
        return std::nullopt;
    if (url.hasFragment()) {
        // Checked in both forms so that "%3D" cannot smuggle an "=" past the rule.
        for (const QString &fragment : { url.fragment(QUrl::FullyEncoded), url.fragment(QUrl::FullyDecoded) }) {
            if (fragment.contains(u'?') || fragment.contains(u'=') || fragment.contains(u'&'))
                return std::nullopt;
        }
    }
    return url.toString(QUrl::FullyEncoded);
}

// Makes one flat list for the cards, each record carrying its card's id. Cards without evidence
// text or without citations add nothing.
QList<QJsonObject> OpportunityEvidence::syncProvenance(const QList<Suggestion> &cards)
{
    QList<QJsonObject> records;
    for (const Suggestion &card : cards) {
        if (!card.evidence || card.evidence->isEmpty() || !card.citations)
            continue;
        // The limit applies before the time check, so a citation skipped for its time still uses
        // one of the card's five places.
        for (const OpportunityCitation &citation : card.citations->mid(0, evidenceUploadedCitations)) {
            if (!evidenceUsableSeconds(citation.retrievedAt))
                continue;
            QJsonObject record { { u"suggestionID"_s, json::uuidString(card.id) }, { u"sourceID"_s, citation.sourceID },
                { u"providerID"_s, citation.providerID }, { u"providerName"_s, citation.providerName },
                { u"toolName"_s, citation.toolName }, { u"retrievedAt"_s, citation.retrievedAt } };
            // Checked again because a citation read by OpportunityCitation::fromJson() has not
            // been through resolve(). A refused link or stale age is left out while the record
            // stays.
            if (const std::optional<QString> url = safeURL(citation.url))
                record.insert(u"url"_s, *url);
            if (citation.staleAge && evidenceUsableSeconds(*citation.staleAge))
                record.insert(u"staleAge"_s, *citation.staleAge);
            if (citation.reportingWindow)
                record.insert(u"reportingWindow"_s, *citation.reportingWindow);
            records.append(record);
        }
    }
    return records;
}

// Gives a time only when exactly one entry contains the evidence. Matches are counted by entry, so
// a phrase repeated within one entry still has a single moment.
std::optional<QDateTime> OpportunityEvidence::timestamp(
    const std::optional<QString> &evidence, const QList<TranscriptEntry> &entries)
{
    if (!evidence)
        return std::nullopt;
    std::optional<QDateTime> found;
    for (const TranscriptEntry &entry : entries) {
        if (!SuggestionGrounding::contains(evidence, entry.text()))
            continue;
        if (found)
            return std::nullopt; // said more than once: no single moment
        found = entry.timestamp();
    }
    return found;
}

} // namespace velmora
