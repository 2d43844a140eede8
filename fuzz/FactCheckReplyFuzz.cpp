// The fact check's answers: the backend's reply and a model's answer that become checked claims.
// No answer crashes a reader; a claim always has its text, a page link only over http(s), no
// settled web verdict without a page, no settled model verdict without the evidence it quotes;
// and a claim kept with a saved call comes back as it was.
#include "FuzzSupport.h"

#include "AI/FactCheckService.h"
#include "Platform/Text/UnicodeText.h"

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

bool isTrimmedText(const std::optional<QString> &value)
{
    return !value || (!value->isEmpty() && *value == text::trimmed(*value));
}

bool isSettled(FactClaim::Status status)
{
    return status == FactClaim::Status::verified || status == FactClaim::Status::contradicted;
}

void checkClaims(const QList<FactClaim> &claims)
{
    for (const FactClaim &claim : claims) {
        fuzz::require(!claim.text.isEmpty() && claim.text == text::trimmed(claim.text), "a claim without its text");
        fuzz::require(isTrimmedText(claim.source) && isTrimmedText(claim.counterQuestion)
                && isTrimmedText(claim.provenance) && isTrimmedText(claim.sourceTitle)
                && isTrimmedText(claim.sourceUrl),
            "a blank or untrimmed claim member");
        if (claim.sourceUrl) {
            const QString lower = text::lowercased(*claim.sourceUrl);
            fuzz::require(
                lower.startsWith(u"https://"_s) || lower.startsWith(u"http://"_s), "a page link not over http");
        }
        fuzz::require(!(claim.provenance == u"web"_s && isSettled(claim.status) && !claim.sourceUrl),
            "a settled web verdict without a page");
        // The saved call keeps its claims in this form; the id lives in memory only.
        FactClaim again = FactClaim::fromJson(json::parse(json::serialize(claim.toJson())));
        again.id = claim.id;
        fuzz::require(again == claim, "a claim changes through its saved form");
    }
}

void backendReply(const QByteArray &body)
{
    FactCheckOutcome outcome;
    try {
        outcome = FactCheckService::decodeBackendReply(body);
    } catch (const FactCheckService::Refusal &refusal) {
        fuzz::require(!refusal.userMessage().isEmpty(), "a refusal without a message");
        return;
    }
    checkClaims(outcome.claims);
}

void modelAnswer(const QString &answer, const QString &context, const QString &transcript)
{
    QList<FactClaim> claims;
    try {
        claims = FactCheckService::decodeModelAnswer(answer, context, transcript);
    } catch (const FactCheckService::Refusal &) {
        return;
    }
    checkClaims(claims);
    for (const FactClaim &claim : claims) {
        // A verdict left settled quotes evidence that was sent.
        if (isSettled(claim.status) || claim.status == FactClaim::Status::inconsistent)
            fuzz::require(claim.source.has_value(), "a settled verdict without its evidence");
        if (isSettled(claim.status))
            fuzz::require(!context.isEmpty(), "a settled verdict with no context sent");
        if (claim.status == FactClaim::Status::inconsistent)
            fuzz::require(!transcript.isEmpty(), "an inconsistency with no transcript sent");
    }
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the reader. A model's answer runs to the first NUL byte, the call's
    // context to the second, and its transcript follows.
    const QByteArray rest = fuzz::bytesOf(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        backendReply(rest);
        return 0;
    }
    const QList<QByteArray> parts = rest.split('\0');
    const auto part
        = [&parts](qsizetype index) { return index < parts.size() ? QString::fromUtf8(parts[index]) : QString(); };
    modelAnswer(part(0), part(1), part(2));
    return 0;
}
