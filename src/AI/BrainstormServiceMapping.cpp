// The scan reply's wire types and the rules by which its items become cards and its covered
// entries covered items. Nothing a backend or model proposes reaches the cards another way.

#include "AI/BrainstormService.h"

#include "Models/SuggestionGrounding.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora::BrainstormService {

namespace brainstormMapping {

// Makes missing and blank text the same case, so callers test only once: "  " gives none and "
// Risk " gives "Risk".
std::optional<QString> trimmedOrNone(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text::trimmed(*text);
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(std::move(trimmed));
}

// Trimming comes before the cut, so leading blanks do not use up the limit. A missing field and a
// blank one both give "unknown".
QString normalisedAttemptField(const std::optional<QString> &value, qsizetype limit)
{
    const QString trimmed = text::trimmed(value.value_or(QString()));
    return trimmed.isEmpty() ? u"unknown"_s : text::prefixCharacters(trimmed, limit);
}

// The profile as the backend echoes it. Unlike a stored profile, the mode is kept: a reply that
// honours a missed-opportunities scan says so, and that is what is compared.
CallAnalysisProfile echoedProfile(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    // Each missing member takes its own default, so an empty object reads as version 1, standard
    // mode, automatic lens and automatic output language.
    const json::Reader reader(value, options, path);
    CallAnalysisProfile profile;
    profile.version = reader.optionalInteger(u"version"_s).value_or(1);
    profile.mode = reader.optionalEnumeration<BlindSpotMode>(u"mode"_s).value_or(BlindSpotMode::standard);
    profile.lens = reader.optionalEnumeration<CallAnalysisLens>(u"lens"_s).value_or(CallAnalysisLens::automatic);
    profile.outputLanguage
        = reader.optionalEnumeration<CallOutputLanguage>(u"outputLanguage"_s).value_or(CallOutputLanguage::automatic);
    return profile;
}

// Any integer the backend writes is a valid count; one beyond the field's range is held at its end.
std::optional<int> clampedCount(const std::optional<qint64> &value)
{
    if (!value)
        return std::nullopt;
    // Clamped while still 64 bits wide, because narrowing first could change the value: 3000000000
    // becomes 2147483647. Negative counts within range pass unchanged.
    return int(std::clamp<qint64>(*value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A citation with no age, or with an age of zero, counts as fresh.
bool staleCitation(const OpportunityCitation &citation)
{
    return citation.staleAge && *citation.staleAge > 0;
}

} // namespace brainstormMapping

const QSet<QString> &ExecutionTrace::ProviderAttempt::allowedReasons()
{
    static const QSet<QString> reasons { u"funds exhausted"_s, u"rate limited"_s, u"credentials rejected"_s,
        u"timed out"_s, u"not configured"_s, u"temporarily unavailable"_s, u"network failure"_s, u"empty response"_s,
        u"request failed"_s };
    return reasons;
}

QJsonObject ExecutionTrace::ProviderAttempt::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"provider"_s, provider).set(u"model"_s, model).set(u"reason"_s, reason);
    return writer.object();
}

ExecutionTrace::ProviderAttempt ExecutionTrace::ProviderAttempt::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    ProviderAttempt attempt;
    attempt.provider = brainstormMapping::normalisedAttemptField(reader.optionalString(u"provider"_s), 64);
    attempt.model = brainstormMapping::normalisedAttemptField(reader.optionalString(u"model"_s), 128);
    const QString reason = reader.optionalString(u"reason"_s).value_or(QString());
    // The match is exact and the reason is not trimmed, so "Timed out" or "timed out " also
    // becomes "request failed". Only texts from the fixed set leave this function.
    attempt.reason = allowedReasons().contains(reason) ? reason : u"request failed"_s;
    return attempt;
}

// A trace is optional in a reply, but one that is present without its "correlationId" fails to
// decode, and the whole reply fails with it.
ExecutionTrace ExecutionTrace::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    ExecutionTrace trace;
    trace.correlationId = reader.string(u"correlationId"_s);
    trace.provider = reader.optionalString(u"provider"_s);
    trace.model = reader.optionalString(u"model"_s);
    trace.latencyMs = brainstormMapping::clampedCount(reader.optionalInteger(u"latencyMs"_s));
    trace.cacheHit = reader.optionalBoolean(u"cacheHit"_s);
    trace.attemptCount = brainstormMapping::clampedCount(reader.optionalInteger(u"attemptCount"_s));
    // A missing list stays unset while an empty one is kept as an empty list, so the two remain
    // distinguishable.
    if (auto attempts = reader.optionalArray(u"attempts"_s, &ProviderAttempt::fromJson))
        trace.attempts = json::toList(std::move(*attempts));
    return trace;
}

// Texts are kept as received. Trimming, the fallback for the kind and the rejection of items are
// left to map, so a poor item costs one card and not the reply.
BackendResponse::Item BackendResponse::Item::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    Item item;
    item.title = reader.optionalString(u"title"_s);
    item.detail = reader.optionalString(u"detail"_s);
    item.kind = reader.optionalString(u"kind"_s);
    item.evidence = reader.optionalString(u"evidence"_s);
    item.claim = reader.optionalString(u"claim"_s);
    item.cheapTest = reader.optionalString(u"cheapTest"_s);
    item.costOfMissing = reader.optionalString(u"costOfMissing"_s);
    if (auto references = reader.optionalArray(u"citations"_s, &OpportunityCitationReference::fromJson))
        item.citations = json::toList(std::move(*references));
    return item;
}

BackendResponse::Covered BackendResponse::Covered::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    // Aggregate initialisation: the order here must follow the declaration, title then evidence.
    // Both have the same type, so a swap would still compile.
    return { reader.optionalString(u"title"_s), reader.optionalString(u"evidence"_s) };
}

BackendResponse BackendResponse::fromJson(const QJsonValue &value)
{
    const json::Reader reader(value, {}, {});
    BackendResponse response;
    // The list stays unset when the member is missing. directCards relies on this to tell a
    // malformed answer from a scan that found nothing.
    if (auto items = reader.optionalArray(u"suggestions"_s, &Item::fromJson))
        response.suggestions = json::toList(std::move(*items));
    response.execution = reader.optionalValue(u"execution"_s, &ExecutionTrace::fromJson);
    response.probeQuery = reader.optionalString(u"probeQuery"_s);
    response.analysisProfile = reader.optionalValue(u"analysisProfile"_s, &brainstormMapping::echoedProfile);
    if (auto covered = reader.optionalArray(u"covered"_s, &Covered::fromJson))
        response.covered = json::toList(std::move(*covered));
    return response;
}

std::optional<Suggestion> map(const BackendResponse::Item &item, const QString &transcript,
    const CallAnalysisProfile &analysisProfile, const QList<OpportunityEvidenceSource> &externalSources)
{
    // A title is checked first, so an untitled item never costs a pass over the transcript.
    if (!brainstormMapping::trimmedOrNone(item.title))
        return std::nullopt;
    // The prepared transcript is a temporary that lives until this call returns, which is long
    // enough because the card is returned by value.
    return map(item, SuggestionGrounding::PreparedTranscript(transcript), analysisProfile, externalSources);
}

// Prepares the transcript once for all items, and not at all for an empty list. Items that fail
// are skipped without affecting the rest, and equal cards are not merged.
QList<Suggestion> mapAll(const QList<BackendResponse::Item> &items, const QString &transcript,
    const CallAnalysisProfile &analysisProfile, const QList<OpportunityEvidenceSource> &externalSources)
{
    QList<Suggestion> cards;
    if (items.isEmpty())
        return cards;
    const SuggestionGrounding::PreparedTranscript prepared(transcript);
    for (const BackendResponse::Item &item : items)
        if (std::optional<Suggestion> card = map(item, prepared, analysisProfile, externalSources))
            cards.append(std::move(*card));
    return cards;
}

// The gates run in order: title, quote, citations, then stale data once the kind is settled. The
// first that fails drops the item, and the card is filled in only after the last.
std::optional<Suggestion> map(const BackendResponse::Item &item,
    const SuggestionGrounding::PreparedTranscript &transcript, const CallAnalysisProfile &analysisProfile,
    const QList<OpportunityEvidenceSource> &externalSources)
{
    using brainstormMapping::trimmedOrNone;
    const std::optional<QString> title = trimmedOrNone(item.title);
    if (!title)
        return std::nullopt;
    // Checked whether or not the item cites sources, so a citation does not replace a quote from
    // the transcript.
    if (!SuggestionGrounding::contains(item.evidence, transcript))
        return std::nullopt;

    const QList<OpportunityCitationReference> references
        = item.citations.value_or(QList<OpportunityCitationReference>());
    QList<OpportunityCitation> resolved;
    // Above the limit nothing is resolved, and the check below then drops the card. The limit
    // counts references before duplicates are removed, so six copies of one reference are also too
    // many.
    if (references.size() <= maximumCitationReferences)
        resolved = OpportunityEvidence::resolve(references, externalSources);
    if (!references.isEmpty()) {
        // Every distinct reference must resolve: one that does not loses the whole card.
        const qsizetype distinct = QSet<OpportunityCitationReference>(references.cbegin(), references.cend()).size();
        // Duplicates count once: references A, A and B need two resolved citations. If only A
        // resolves, the sizes are 1 and 2 and the card is dropped.
        if (resolved.isEmpty() || resolved.size() != distinct)
            return std::nullopt;
    }

    // A missing or unknown kind becomes advice, so it does not cost the card by itself.
    SuggestionKind kind = SuggestionKind::fromRawValue(item.kind.value_or(QString())).value_or(SuggestionKind::advice);
    const std::optional<QString> claim = trimmedOrNone(item.claim);
    const std::optional<QString> cheapTest = trimmedOrNone(item.cheapTest);
    // Must come before the stale-data check, because it can take away that check's exemption: a
    // hypothesis without a cheap test whose only citation has a stale age of 3 becomes advice and
    // is then dropped.
    if (kind == SuggestionKind::hypothesis && (!claim || !cheapTest))
        kind = SuggestionKind::advice;
    const bool mayRestOnStaleData = kind == SuggestionKind::question || kind == SuggestionKind::hypothesis;
    // The test for an empty list matters because all_of is true for one; without it, uncited
    // advice and risks would be dropped. One fresh citation among stale ones is enough to keep the
    // card.
    if (!resolved.isEmpty() && !mayRestOnStaleData
        && std::all_of(resolved.cbegin(), resolved.cend(), &brainstormMapping::staleCitation))
        return std::nullopt;

    Suggestion card;
    card.title = *title;
    // Unlike the title and evidence, the detail is not trimmed; a missing one becomes an empty
    // text.
    card.detail = item.detail.value_or(QString());
    card.kind = kind;
    card.evidence = trimmedOrNone(item.evidence);
    if (!resolved.isEmpty())
        card.citations = resolved;
    // Left unset for the default profile, so a card names a profile only when it differs from the
    // default.
    if (!analysisProfile.isDefault())
        card.analysisProfile = analysisProfile;
    // An item turned into advice above does not keep the claim or cheap test it did have. The cost
    // of missing is optional even for a hypothesis.
    if (kind == SuggestionKind::hypothesis) {
        card.claim = claim;
        card.cheapTest = cheapTest;
        card.costOfMissing = trimmedOrNone(item.costOfMissing);
    }
    return card;
}

QList<CoveredItem> coveredItems(const QList<BackendResponse::Covered> &entries, const QString &transcript)
{
    QList<CoveredItem> items;
    std::optional<SuggestionGrounding::PreparedTranscript> prepared;
    for (const BackendResponse::Covered &entry : entries) {
        const std::optional<QString> title = brainstormMapping::trimmedOrNone(entry.title);
        if (!title)
            continue;
        // Prepared at the first titled entry and reused after it, so a list without usable titles
        // costs no pass over the transcript.
        if (!prepared)
            prepared.emplace(transcript);
        // An entry whose quote is not grounded is skipped, so a backend's word alone does not mark
        // a card as covered.
        if (!SuggestionGrounding::contains(entry.evidence, *prepared))
            continue;
        items.append({ *title, brainstormMapping::trimmedOrNone(entry.evidence) });
    }
    return items;
}

} // namespace velmora::BrainstormService
