/*
 * Turns copilot cards into one-line export text and into JSON and back, and maps each card kind to
 * its stored name and its export label. The stored name is what JSON carries, while the label is
 * for readers only and is never parsed here. A new kind needs an entry in both switches and in
 * allCases.
 */
#include "Suggestion.h"

#include "AI/OpportunityEvidence.h"
#include "Platform/Text/UnicodeText.h"

#include <QHashFunctions>

using namespace Qt::StringLiterals;

namespace velmora {

QString SuggestionKind::rawValue() const
{
    switch (value) {
    case question:
        return u"question"_s;
    case risk:
        return u"risk"_s;
    case missingInfo:
        return u"missing_info"_s;
    case advice:
        return u"advice"_s;
    case hypothesis:
        return u"hypothesis"_s;
    }
    // Reached only when value holds a number outside the enumerators. With no default branch, a
    // compiler can warn when a new kind is not handled.
    return {};
}

QString SuggestionKind::exportLabel() const
{
    switch (value) {
    case question:
        return u"Ask"_s;
    case risk:
        return u"Risk"_s;
    case missingInfo:
        return u"Missing"_s;
    case advice:
        return u"Advice"_s;
    case hypothesis:
        return u"Hunch"_s;
    }
    return {};
}

// fromRawValue searches this list, so a kind left out here could be written but not read back.
QList<SuggestionKind> SuggestionKind::allCases()
{
    return { question, risk, missingInfo, advice, hypothesis };
}

// The match is exact, including case: "missing_info" is found, "Missing_Info" gives nothing.
std::optional<SuggestionKind> SuggestionKind::fromRawValue(const QString &raw)
{
    for (const SuggestionKind kind : allCases()) {
        if (kind.rawValue() == raw)
            return kind;
    }
    return std::nullopt;
}

// The global qualifier is needed because this function hides Qt's overloads inside the namespace,
// and an int argument brings no namespace of its own to search.
size_t qHash(SuggestionKind kind, size_t seed) noexcept
{
    return ::qHash(int(kind.value), seed);
}

// An absent claim or test is checked as empty text, so it counts as blank.
bool Suggestion::isTestableHypothesis() const
{
    return kind == SuggestionKind::hypothesis && !text::isBlank(claim.value_or(QString()))
        && !text::isBlank(cheapTest.value_or(QString()));
}

// A risk titled "Budget" with the detail "Not approved" gives "Risk: Budget — Not approved". The
// test and the citations, if there are any, follow on the same line.
QString Suggestion::exportLine() const
{
    // Only spaces and tabs: a title that ends in a line break keeps it.
    QString line = text::trimmedSpacesAndTabs(kind.exportLabel() + u": "_s + title);
    const QString trimmedDetail = text::trimmed(detail);
    if (!trimmedDetail.isEmpty())
        line += u" — "_s + trimmedDetail;
    // The claim decides whether the test is shown but is not printed itself. The second condition
    // guards the dereference.
    if (isTestableHypothesis() && cheapTest)
        line += u" · Test: "_s + *cheapTest;
    for (const OpportunityCitation &citation : citations.value_or(QList<OpportunityCitation>())) {
        line += u" · "_s + citation.providerName + u": “"_s + citation.excerpt + u"”"_s;
        // A refused link drops only the bracketed address; the provider name and the excerpt stay.
        if (const auto url = OpportunityEvidence::safeURL(citation.url))
            line += u" ("_s + *url + u")"_s;
    }
    return line;
}

QJsonObject Suggestion::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"id"_s, id)
        .set(u"title"_s, title)
        .set(u"detail"_s, detail)
        .setEnum(u"kind"_s, kind)
        .setOptional(u"evidence"_s, evidence);
    // An empty list is still written, so it stays distinct from an absent one, which equality also
    // tells apart.
    if (citations)
        writer.setArray(u"citations"_s, *citations);
    if (analysisProfile)
        writer.set(u"analysisProfile"_s, QJsonValue(analysisProfile->toJson(options)));
    writer.setOptional(u"evidenceTimestamp"_s, evidenceTimestamp)
        .setOptional(u"coveredAt"_s, coveredAt)
        .setOptional(u"coveredEvidence"_s, coveredEvidence)
        .setOptional(u"claim"_s, claim)
        .setOptional(u"cheapTest"_s, cheapTest)
        .setOptional(u"costOfMissing"_s, costOfMissing);
    return writer.object();
}

Suggestion Suggestion::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    // Naming id here replaces the default that would create a random one, so a card keeps its
    // identity across saving and loading.
    Suggestion card {
        .id = reader.uuid(u"id"_s),
        .title = reader.string(u"title"_s),
        .detail = reader.string(u"detail"_s),
        .kind = reader.enumeration<SuggestionKind>(u"kind"_s),
        .evidence = reader.optionalString(u"evidence"_s),
    };
    // Without the key, citations stays absent rather than becoming an empty list.
    if (reader.has(u"citations"_s)) {
        QList<OpportunityCitation> cited;
        for (OpportunityCitation &citation : reader.array(u"citations"_s, &OpportunityCitation::fromJson))
            cited.append(std::move(citation));
        card.citations = std::move(cited);
    }
    card.analysisProfile = reader.optionalValue(u"analysisProfile"_s, &CallAnalysisProfile::fromJson);
    card.evidenceTimestamp = reader.optionalDate(u"evidenceTimestamp"_s);
    card.coveredAt = reader.optionalDate(u"coveredAt"_s);
    card.coveredEvidence = reader.optionalString(u"coveredEvidence"_s);
    card.claim = reader.optionalString(u"claim"_s);
    card.cheapTest = reader.optionalString(u"cheapTest"_s);
    card.costOfMissing = reader.optionalString(u"costOfMissing"_s);
    return card;
}

} // namespace velmora
