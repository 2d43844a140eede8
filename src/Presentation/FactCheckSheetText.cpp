/*
 * Turns the state of a fact check into what a sheet displays: which body to show, its sentences,
 * which buttons are enabled, and the badge, tone and link of a claim. The functions keep no state,
 * so the same input gives the same text. card() assembles one claim from badgeWord() and tone(),
 * and both its link and the consulted sources go through openableURL() before linkTo() gives them
 * a label. webLaneRan() decides for the caption and for the source list alike, which keeps the two
 * in agreement.
 */
#include "Presentation/FactCheckSheetText.h"

#include "AI/FactCheckService.h"
#include "Models/AI/OpportunityEvidence.h"

using namespace Qt::StringLiterals;

namespace velmora::FactCheckSheetText {

namespace {

constexpr qsizetype consultedSourceLimit = 5;

// Folds empty text into an absent one, so that callers have a single case to test. Text is not
// trimmed: a lone space still counts as content.
std::optional<QString> nonEmpty(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

// The title, else the host, else the address itself.
Link linkTo(const QUrl &url, const QString &address, const std::optional<QString> &title)
{
    QString label = title.value_or(QString());
    if (label.isEmpty())
        label = url.host();
    if (label.isEmpty())
        label = address;
    return { url, label, address };
}

} // namespace

// Claims win over everything else: during a re-check, or after one that failed, the earlier
// results stay on the sheet. Without claims, a running check hides an older error.
Content content(const State &state)
{
    if (state.checking && state.claims.isEmpty())
        return Content::running;
    if (state.error && state.claims.isEmpty())
        return Content::failed;
    if (!state.claims.isEmpty())
        return Content::results;
    return Content::empty;
}

bool webLaneRan(const std::optional<FactCheckWebSearchOutcome> &search)
{
    return search && search->ran == true;
}

QString caption(const std::optional<FactCheckWebSearchOutcome> &search)
{
    return webLaneRan(search)
        ? u"Claims from the transcript, checked against the context you added for this call "
          u"and against the web pages listed below."_s
        : u"Claims from the transcript, checked only against the context you added for this call."_s;
}

bool verifyEnabled(const State &state)
{
    return !state.checking && !FactCheckService::webLaneUnavailable(state.search);
}

QString verifyHelp(const std::optional<FactCheckWebSearchOutcome> &search)
{
    return FactCheckService::webLaneUnavailable(search)
        ? u"This server has no web search provider, so a re-check cannot reach the internet. Everything else on "
          u"this sheet still works."_s
        : u"Re-checks unsettled claims against web search — sends their queries to a search provider"_s;
}

// Asks less than verifyEnabled(): a plain retry does not need the web lane, so it stays available
// where there is no search provider.
bool retryEnabled(const State &state)
{
    return !state.checking;
}

std::optional<WebStatus> webStatus(const State &state)
{
    if (!state.search)
        return std::nullopt;
    if (state.search->ran == true) {
        // Every source counts, also those the sheet cannot link to.
        const qsizetype searched = state.search->sources ? state.search->sources->size() : 0;
        const int settled = FactCheckService::webSettledCount(state.claims);
        // With 8 sources and 2 settled claims this reads "Searched 8 web sources — settled 2";
        // with no settled claim it ends in "none settled a claim". A missing source list counts as
        // 0.
        const QString count = u"Searched "_s + QString::number(searched) + u" web sources — "_s;
        const QString outcome = settled < 1 ? u"none settled a claim"_s : u"settled "_s + QString::number(settled);
        return WebStatus { count + outcome, false };
    }
    // An empty reason is treated like a missing one, so the fallback sentence appears instead of a
    // blank status.
    return WebStatus { nonEmpty(state.search->reason).value_or(u"No web search ran for this check."_s), true };
}

std::optional<QUrl> openableURL(const std::optional<QString> &address)
{
    const std::optional<QString> safe = OpportunityEvidence::safeURL(address);
    if (!safe)
        return std::nullopt;
    // Only the text that safeURL() returned is parsed, and strict mode keeps QUrl from repairing
    // it into a different address.
    return QUrl(*safe, QUrl::StrictMode);
}

QList<Link> consultedSources(const std::optional<FactCheckWebSearchOutcome> &search)
{
    QList<Link> links;
    if (!webLaneRan(search) || !search->sources)
        return links;
    const QList<FactCheckWebSearchOutcome::Source> &sources = *search->sources;
    // The limit counts sources looked at, not links made. If 2 of the first 5 cannot be opened, 3
    // links result and the sixth source is not drawn in.
    for (qsizetype index = 0; index < std::min(sources.size(), consultedSourceLimit); ++index) {
        const FactCheckWebSearchOutcome::Source &source = sources[index];
        if (const std::optional<QUrl> url = openableURL(source.url))
            links.append(linkTo(*url, *source.url, source.title));
    }
    return links;
}

QString badgeWord(FactClaim::Status status)
{
    switch (status.value) {
    case FactClaim::Status::verified:
        return u"Verified"_s;
    case FactClaim::Status::contradicted:
        return u"Contradicted"_s;
    case FactClaim::Status::needsContext:
        return u"Needs source"_s;
    case FactClaim::Status::unverifiable:
        return u"Not checkable"_s;
    case FactClaim::Status::inconsistent:
        return u"Doesn't add up"_s;
    }
    // A value that no case names gets an empty badge, and tone() gives it the muted look.
    return {};
}

Tone tone(FactClaim::Status status)
{
    switch (status.value) {
    case FactClaim::Status::verified:
        return Tone::verified;
    // Both of these share the danger tone, so only the badge's wording tells them apart.
    case FactClaim::Status::contradicted:
    case FactClaim::Status::inconsistent:
        return Tone::danger;
    case FactClaim::Status::needsContext:
        return Tone::amber;
    case FactClaim::Status::unverifiable:
        return Tone::muted;
    }
    return Tone::muted;
}

Card card(const FactClaim &claim)
{
    Card made;
    made.badge = badgeWord(claim.status).toUpper();
    made.tone = tone(claim.status);
    made.web = claim.provenance == u"web"_s;
    if (claim.confidence) {
        const QString raw = claim.confidence->rawValue();
        // Raises the first letter only, so a raw value "high" would show as "High". An empty raw
        // value stays empty, since left() and mid() accept short strings.
        made.confidence = raw.left(1).toUpper() + raw.mid(1);
    }
    made.text = claim.text;
    made.explanation = nonEmpty(claim.explanation);
    // The quotation marks are added only around actual text, so a claim without a source has no
    // empty pair of quotes.
    if (const std::optional<QString> source = nonEmpty(claim.source))
        made.quote = u"\u201C"_s + *source + u"\u201D"_s;
    // A claim of any other provenance gets no link, even when it carries a source address.
    if (made.web)
        if (const std::optional<QUrl> url = openableURL(claim.sourceUrl))
            made.link = linkTo(*url, *claim.sourceUrl, claim.sourceTitle);
    made.counterQuestion = nonEmpty(claim.counterQuestion);
    return made;
}

} // namespace velmora::FactCheckSheetText
