/*
 * Checks the claims in a meeting transcript, either through the backend or by prompting a model
 * directly. checkWithSearch trims both texts to their windows and picks the path by whether a
 * backend address is configured. Both replies pass through the same JSON reader and claim mapping,
 * which drops empty claims and withdraws web verdicts that have no link. Model answers are then
 * also compared with the texts, and a verdict whose quote cannot be found is downgraded. An
 * unreadable reply surfaces as a Refusal, an HTTP error as an LLMError.
 */
#include "AI/FactCheckService.h"

#include "AI/BackendGateway.h"
#include "AI/LLMGatewayFactory.h"
#include "AI/PromptResearchScope.h"
#include "Config/Config.h"
#include "Models/AI/OpportunityEvidence.h"
#include "Models/AI/OutboundRedactor.h"
#include "Models/Glossary.h"
#include "Net/BackendPinning.h"
#include "Net/Credentials.h"
#include "Net/EventStream.h"
#include "Net/HttpExchange.h"
#include "Net/LLMError.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::FactCheckService {

namespace {

const QString factCheckName = u"Fact check"_s;

// One claim as the checker sent it: every member an optional string; null is absent, any other
// type fails the whole reply.
struct ReplyItem
{
    std::optional<QString> claim, status, explanation, source, confidence, counterQuestion, provenance, sourceUrl,
        sourceTitle;

    static ReplyItem fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
    {
        const json::Reader reader(value, options, path);
        return { reader.optionalString(u"claim"_s), reader.optionalString(u"status"_s),
            reader.optionalString(u"explanation"_s), reader.optionalString(u"source"_s),
            reader.optionalString(u"confidence"_s), reader.optionalString(u"counterQuestion"_s),
            reader.optionalString(u"provenance"_s), reader.optionalString(u"sourceUrl"_s),
            reader.optionalString(u"sourceTitle"_s) };
    }
};

// The outer object of both kinds of reply. Each member may be absent; the model path reads claims
// alone, while the backend path uses the other three as well.
struct Reply
{
    std::optional<std::vector<ReplyItem>> claims;
    std::optional<FactCheckWebSearchOutcome> search;
    std::optional<bool> empty;
    std::optional<QString> reason;

    static Reply fromJson(const QJsonValue &value)
    {
        const json::Reader reader(value, {}, {});
        Reply reply;
        reply.claims = reader.optionalArray(u"claims"_s, &ReplyItem::fromJson);
        reply.search = reader.optionalValue(u"search"_s, &FactCheckWebSearchOutcome::fromJson);
        reply.empty = reader.optionalBoolean(u"empty"_s);
        reply.reason = reader.optionalString(u"reason"_s);
        return reply;
    }
};

// Makes a blank string count as missing, so later checks need to test for presence alone.
std::optional<QString> factCheckTrimmedOrNone(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    const QString trimmed = text::trimmed(*value);
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// Withdraws a verdict but keeps the claim. Source and confidence are cleared because they backed
// the old status, and the copy gets a fresh id; the link, provenance and counter-question stay as
// they were.
FactClaim factCheckDowngraded(const FactClaim &claim, FactClaim::Status status, const QString &explanation)
{
    FactClaim result = claim;
    result.id = QUuid::createUuid();
    result.status = status;
    result.explanation = explanation;
    result.source = std::nullopt;
    result.confidence = std::nullopt;
    return result;
}

// A web verdict is shown as settled only with a page the reader can open.
FactClaim factCheckWebVerdictGuard(const FactClaim &claim)
{
    // Only these two statuses assert an outcome, so a web claim without a link that is already
    // needsContext or unverifiable passes unchanged.
    const bool settled = claim.status == FactClaim::Status::verified || claim.status == FactClaim::Status::contradicted;
    if (claim.provenance == u"web"_s && !claim.sourceUrl && settled)
        return factCheckDowngraded(claim, FactClaim::Status::needsContext,
            u"The web verdict came back without a page that can be opened, so it is not shown as settled."_s);
    return claim;
}

std::optional<FactClaim> factCheckMapped(const ReplyItem &item)
{
    // A claim with no text has nothing to show, so the whole item is dropped without failing its
    // neighbours.
    const std::optional<QString> text = factCheckTrimmedOrNone(item.claim);
    if (!text)
        return std::nullopt;
    FactClaim claim;
    claim.text = *text;
    // A missing or unknown status falls back to unverifiable, the reading that asserts least about
    // the claim.
    claim.status = FactClaim::Status::fromRawValue(item.status.value_or(u"unverifiable"_s))
                       .value_or(FactClaim::Status::unverifiable);
    claim.explanation = item.explanation.value_or(QString());
    claim.source = factCheckTrimmedOrNone(item.source);
    claim.counterQuestion = factCheckTrimmedOrNone(item.counterQuestion);
    claim.provenance = factCheckTrimmedOrNone(item.provenance);
    claim.sourceTitle = factCheckTrimmedOrNone(item.sourceTitle);
    // Lowercased first, so "High" is read as "high"; the status above is looked up as sent.
    if (item.confidence)
        claim.confidence = FactClaim::Confidence::fromRawValue(text::lowercased(*item.confidence));
    // Only a link that may be opened is kept: plain https, no credentials, no query.
    claim.sourceUrl = OpportunityEvidence::safeURL(factCheckTrimmedOrNone(item.sourceUrl));
    // Must run after the link has been filtered. A "verified" web claim whose link was rejected
    // has no sourceUrl by now and therefore becomes needsContext.
    return factCheckWebVerdictGuard(claim);
}

// A missing list is treated like an empty one, and the surviving claims keep the order of the
// reply.
QList<FactClaim> factCheckMappedAll(const std::optional<std::vector<ReplyItem>> &items)
{
    QList<FactClaim> claims;
    for (const ReplyItem &item : items.value_or(std::vector<ReplyItem>()))
        if (std::optional<FactClaim> claim = factCheckMapped(item))
            claims.append(*claim);
    return claims;
}

// A reply that does not decode is the checker's fault, not the caller's: one clear, retryable text.
Reply factCheckDecoded(const QByteArray &json)
{
    // Syntax errors and wrongly typed members that raise DecodingError leave as one Refusal, with
    // the decoder's text kept as its reason.
    try {
        return Reply::fromJson(json::parse(json));
    } catch (const DecodingError &error) {
        throw Refusal(error.message());
    }
}

// --- Backend ----------------------------------------------------------------------------------

QCoro::Task<FactCheckOutcome> fromBackend(TaskContext context, QString base, QString transcript, QString callContext,
    std::optional<QString> accessToken, std::optional<QString> extraGuidance, bool searchWeb, Route route)
{
    // The slash test avoids a doubled or missing separator when the path is joined to the
    // configured base.
    const QUrl url(base.endsWith(u'/') ? base + u"api/factcheck"_s : base + u"/api/factcheck"_s, QUrl::StrictMode);
    // Checked before the body is built or the token attached, so nothing is sent to an address
    // that may not carry credentials.
    if (!Net::mayCarryCredentials(url))
        throw LLMError::badResponse(factCheckName);
    // Each free text placed in the body goes through this helper; a new text field must use it
    // too, or it would skip redaction. With redaction off the text is returned unchanged.
    const auto clean = [&route](const QString &text) {
        return route.redactsOutbound ? OutboundRedactor::redact(text, route.redactionTerms).text : text;
    };
    QJsonObject body { { u"transcript"_s, clean(transcript) }, { u"context"_s, clean(callContext) } };
    if (extraGuidance && !extraGuidance->isEmpty())
        body.insert(u"guidance"_s, clean(*extraGuidance));
    // The origin mark travels with the task context, not as a parameter, and tells the backend
    // that the texts include Google Workspace data.
    if (PromptResearchOrigins::carriesGoogleData.get(context))
        body.insert(u"dataOrigins"_s, QJsonArray { u"google-workspace"_s });
    // The key is present only when a search is wanted; otherwise it is left out, not sent as
    // false.
    if (searchWeb)
        body.insert(u"searchWeb"_s, true);

    QNetworkRequest request(url);
    // Qt takes this number as milliseconds, so backendTimeout has to count in that unit.
    request.setTransferTimeout(int(route.backendTimeout.count()));
    ManagedBackendRequestPolicy::apply(request, accessToken);
    // A session supplied in the route takes precedence; without one the shared pinned session is
    // used.
    QNetworkAccessManager &session = route.backendSession ? *route.backendSession : BackendPinning::shared();
    const HttpReply reply = co_await Http::send(context, session, request, "POST", json::serialize(body));
    if (reply.status && !reply.isSuccess()) {
        // An error body that is not valid UTF-8 is replaced by an empty text, so garbled bytes do
        // not end up in the error.
        const QString text = QByteArrayView(reply.body).isValidUtf8() ? QString::fromUtf8(reply.body) : QString();
        throw LLMError::http(factCheckName, *reply.status, text);
    }
    co_return decodeBackendReply(reply.body);
}

// --- Model ------------------------------------------------------------------------------------

const QString checkerPrompt
    = uR"(You are a fact-checker for a live meeting. You are given the meeting CONTEXT (documents and notes the user attached for this call) and the recent TRANSCRIPT. Extract the concrete factual claims and figures stated in the transcript and verify each ONLY against the CONTEXT; do not use outside knowledge. Statuses: "verified" when the context supports the claim, "contradicted" when the context contradicts it, "needs_context" when it is checkable but the context does not cover it, "unverifiable" for opinions, predictions or claims too vague to check. Quote the context snippet in "source" for verified or contradicted claims, otherwise null. When the context is empty, checkable claims are "needs_context". Never invent sources.

SEPARATELY, check the NUMBERS in the transcript against each other; this needs no context and must run even when the context is empty. Use "inconsistent" when the call contradicts itself: the same quantity given two different values ("ARR is 4 million" then "ARR is 5.2 million"), a percentage or total that does not follow from the figures stated ("2M revenue, 900k costs, so 70% margin"), a rate that conflicts with its own period, or a date or duration that cannot hold. For "inconsistent", "source" is the EARLIER conflicting figure quoted verbatim from the TRANSCRIPT (not from the context), and the explanation names both figures so the reader sees the conflict without re-reading. Flag only arithmetic that can actually be carried out from the stated numbers; do not infer missing operands; an explicitly revised figure ("sorry, 5.2 not 4") is a correction, not a conflict. Confidence follows the strength and directness of the evidence: a verbatim match is high, an inference across snippets is medium, thin or ambiguous coverage is low. For checkable claims give "counterQuestion": the single sharpest, neutral question of at most 25 words that would confirm or falsify the claim; null for unverifiable ones. Return ONLY JSON:
{"claims":[{"claim":"<=20 words","status":"verified|contradicted|needs_context|unverifiable|inconsistent","explanation":"1 sentence","source":"snippet or null","confidence":"high|medium|low","counterQuestion":"<=25 words or null"}]})"_s;

// Puts quotes and texts into one comparable form: lower case, with each run of whitespace as a
// single space. A quote "ARR is 4M" is thus found even where the text breaks the line after "ARR".
QString factCheckNormalized(const QString &text)
{
    // Compiled once: claims are normalised in loops over every claim of every check.
    static const QRegularExpression whitespace(u"\\s+"_s);
    return text::lowercased(text).split(whitespace, Qt::SkipEmptyParts).join(u' ');
}

// A verdict is shown only when the evidence it quotes is in the texts that were sent.
QList<FactClaim> factCheckGrounded(
    const QList<FactClaim> &claims, const QString &callContext, const QString &transcript)
{
    const QString context = factCheckNormalized(callContext);
    const QString spoken = factCheckNormalized(transcript);
    QList<FactClaim> result;
    for (const FactClaim &claim : claims) {
        // Comparing at most the first 80 characters lets a long quote pass when its tail departs
        // from the text. A claim without a source gives an empty key, which fails both length
        // tests below.
        const QString key = text::prefixCharacters(factCheckNormalized(claim.source.value_or(QString())), 80);
        const qsizetype keyLength = text::characterCount(key);
        switch (claim.status.value) {
        case FactClaim::Status::verified:
        case FactClaim::Status::contradicted:
            // The quote needs at least 12 characters, since a very short one could occur in the
            // context by chance. "4 million" has 9 and is downgraded, while "arr is 4 million" has
            // 16 and is then searched for.
            result.append(keyLength > 11 && context.contains(key)
                    ? claim
                    : factCheckDowngraded(claim, FactClaim::Status::needsContext,
                        u"The verdict quoted a source that is not in the context you attached, so it is not shown as settled."_s));
            break;
        case FactClaim::Status::inconsistent:
            // Conflicts are sought in the transcript, because the prompt asks for the earlier
            // spoken figure. The limit is lower, at least 8 characters, so a bare "4 million" is
            // long enough here.
            result.append(keyLength > 7 && spoken.contains(key)
                    ? claim
                    : factCheckDowngraded(claim, FactClaim::Status::unverifiable,
                        u"The conflict it named is not quoted anywhere in the transcript, so it is not shown as a finding."_s));
            break;
        // These statuses claim no supporting evidence, so there is no quote to check.
        case FactClaim::Status::needsContext:
        case FactClaim::Status::unverifiable:
            result.append(claim);
            break;
        }
    }
    return result;
}

QCoro::Task<FactCheckOutcome> fromLLM(TaskContext context, QString transcript, QString callContext,
    std::optional<QString> extraGuidance, LLMModel model, Route route, QString verbatimTranscript)
{
    QString system = checkerPrompt;
    if (extraGuidance && !text::isBlank(*extraGuidance))
        system += u"\n\n"_s + *extraGuidance;
    // An empty context is spelled out as "(none provided)", which the prompt's rule for an empty
    // context relies on: checkable claims become needs_context, while the number check still runs.
    const QString prefix = u"CONTEXT (the only source of truth for external verification):\n"_s
        + (callContext.isEmpty() ? u"(none provided)"_s : callContext) + u"\n\n"_s;
    const QString suffix = u"TRANSCRIPT to check:\n"_s + transcript;
    // Without a gateway factory the result is an empty outcome, not an error.
    if (!route.gateway)
        co_return FactCheckOutcome {};
    const std::shared_ptr<LLMGateway> gateway = route.gateway();
    // The deltas are ignored because the JSON can be read only once the answer is complete.
    const QString answer = co_await gateway->streamChat(
        context, system, prefix, suffix, {}, model, std::nullopt, {}, [](const QString &) {});
    // Quotes are checked against verbatimTranscript, which may differ from the transcript put in
    // the prompt; the context is the same text in both places.
    co_return FactCheckOutcome { decodeModelAnswer(answer, callContext, verbatimTranscript), std::nullopt };
}

} // namespace

// The reason goes into the technical message and m_reason, while userMessage shows the same fixed
// sentence whatever the cause.
Refusal::Refusal(std::optional<QString> reason)
    : Error(u"fact check refused: "_s + reason.value_or(u"no reason"_s))
    , m_reason(std::move(reason))
{ }

QString Refusal::userMessage() const
{
    return u"Fact check could not read the model's answer — try again."_s;
}

FactCheckOutcome decodeBackendReply(const QByteArray &body)
{
    Reply decoded = factCheckDecoded(body);
    // Only an explicit true counts as a refusal; when the flag is absent or false the claims are
    // read, even if there are none.
    if (decoded.empty == true)
        throw Refusal(decoded.reason);
    // The sheet lists the consulted pages as links.
    if (decoded.search && decoded.search->sources)
        for (FactCheckWebSearchOutcome::Source &source : *decoded.search->sources)
            source.url = OpportunityEvidence::safeURL(factCheckTrimmedOrNone(source.url));
    // Backend claims get the web verdict guard from the mapping, but not the quote comparison that
    // decodeModelAnswer adds.
    return FactCheckOutcome { factCheckMappedAll(decoded.claims), decoded.search };
}

QList<FactClaim> decodeModelAnswer(const QString &answer, const QString &callContext, const QString &transcript)
{
    // Cut from the first opening brace to the last closing one; anything else is unreadable.
    const qsizetype open = answer.indexOf(u'{');
    const qsizetype close = answer.lastIndexOf(u'}');
    // Text around the object is tolerated: an answer of "Result: {…} Done." is cut to the braces
    // and what lies between. A closing brace that comes before the first opening one is refused.
    if (open < 0 || close < 0 || close <= open)
        throw Refusal(u"no JSON object in the answer"_s);
    const Reply reply = factCheckDecoded(answer.mid(open, close - open + 1).toUtf8());
    return factCheckGrounded(factCheckMappedAll(reply.claims), callContext, transcript);
}

Route Route::standard(const UserDefaults &defaults)
{
    Route route;
    route.backendBaseURL = Config::backendBaseURL();
    // The closure owns a copy of the settings, as it may be called after the reference passed in
    // has ended.
    route.gateway = [settings = defaults]() mutable { return LLMGatewayFactory::make(settings, true); };
    route.redactsOutbound = Config::outboundRedactionEnabled(defaults);
    route.redactionTerms = Glossary::terms(defaults.string(u"privacy.redactionTerms"_s).value_or(QString()));
    return route;
}

// True when the reply has a search part that did not report running and whose reason mentions "not
// configured" in any letter case. A search that failed for another reason gives false, as does a
// reply without a search part.
bool webLaneUnavailable(const std::optional<WebSearchOutcome> &search)
{
    return search && search->ran != true && search->reason
        && search->reason->contains(u"not configured"_s, Qt::CaseInsensitive);
}

// Counts web verdicts under the same conditions the guard demands: a settled status and a link.
// Verdicts the guard downgraded are therefore left out.
int webSettledCount(const QList<FactClaim> &claims)
{
    return int(std::count_if(claims.cbegin(), claims.cend(), [](const FactClaim &claim) {
        return claim.provenance == u"web"_s && claim.sourceUrl
            && (claim.status == FactClaim::Status::verified || claim.status == FactClaim::Status::contradicted);
    }));
}

QCoro::Task<FactCheckOutcome> checkWithSearch(TaskContext context, QString transcript, QString callContext,
    std::optional<QString> accessToken, std::optional<QString> extraGuidance, LLMModel model, bool searchWeb,
    Route route, std::optional<QString> verbatimTranscript)
{
    // The transcript keeps its end, the most recent speech, while the context below keeps its
    // beginning.
    const QString transcriptPart = text::suffixCharacters(transcript, transcriptWindow);
    // Tested after the cut, so a transcript whose last window is blank also ends here, before any
    // request is made.
    if (text::isBlank(transcriptPart))
        co_return FactCheckOutcome {};
    const QString contextPart = text::prefixCharacters(callContext, contextWindow);
    // An address of nothing but whitespace counts as unset and selects the model path. On the
    // backend path model and verbatimTranscript go unused; on the model path accessToken and
    // searchWeb do.
    const QString base = text::trimmed(route.backendBaseURL);
    if (!base.isEmpty())
        co_return co_await fromBackend(
            context, base, transcriptPart, contextPart, accessToken, extraGuidance, searchWeb, std::move(route));
    // When the caller gives no verbatim transcript, quotes are checked against the same window the
    // model was sent.
    co_return co_await fromLLM(context, transcriptPart, contextPart, extraGuidance, model, std::move(route),
        verbatimTranscript.value_or(transcriptPart));
}

} // namespace velmora::FactCheckService
