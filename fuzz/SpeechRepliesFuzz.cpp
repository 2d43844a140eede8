// The speech services' replies: the backend's speaker-labelled utterances, an AssemblyAI job as a
// poll reads it, and the backend's streaming-token grant. No body crashes a reader; a reader
// gives its result or its own error, never another; a grant's token is never empty.
#include "FuzzSupport.h"

#include "Integrations/AssemblyAIService.h"
#include "Integrations/DeepgramAuth.h"
#include "Integrations/ServerDiarizationService.h"

using namespace velmora;

namespace {

void backendUtterances(const QByteArray &body)
{
    try {
        (void)ServerDiarizationService::decodeUtterances(body);
    } catch (const ServerDiarizationService::Failure &failure) {
        fuzz::require(failure.kind() == ServerDiarizationService::Failure::Kind::badResponse,
            "an unreadable reply that is not a bad response");
    }
}

void assemblyJob(const QByteArray &body)
{
    std::optional<QList<DiarizedUtterance>> utterances;
    try {
        utterances = AssemblyAIService::decodeJob(body);
    } catch (const AssemblyAIError &error) {
        fuzz::require(error.kind() == AssemblyAIError::Kind::failed, "a job read as another failure than its own");
        return;
    }
    for (const DiarizedUtterance &utterance : utterances.value_or(QList<DiarizedUtterance>()))
        fuzz::require(!utterance.text.isEmpty(), "an utterance without text");
}

void grant(const QByteArray &body, int status)
{
    try {
        const QString token = DeepgramBackend::decodeGrant(status, body);
        fuzz::require(status >= 200 && status <= 299, "a token from a refusal");
        fuzz::require(!token.isEmpty(), "an empty streaming token");
    } catch (const DeepgramGrantError &error) {
        using Kind = DeepgramGrantError::Kind;
        fuzz::require(error.kind() != Kind::accountChanged, "a reply read as an account change");
        fuzz::require(error.kind() != Kind::notConfigured || status == 503, "a refusal read as no backend");
        fuzz::require(!error.fallbackMessage().isEmpty(), "a grant refusal without a message");
    }
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the reader, the second gives a grant reply its status; the rest is the body.
    const QByteArray body = fuzz::bytesOf(data + 2, size - 2);
    static constexpr int statuses[] = { 200, 201, 204, 299, 400, 401, 403, 404, 429, 500, 502, 503, -1 };
    switch (data[0] % 3) {
    case 0:
        backendUtterances(body);
        break;
    case 1:
        assemblyJob(body);
        break;
    default:
        grant(body, statuses[data[1] % std::size(statuses)]);
        break;
    }
    return 0;
}
