#pragma once

#include "Config/LLMModel.h"
#include "Models/AI/OpportunityEvidence.h"
#include "Models/AI/ReplySchema.h"
#include "Models/CallAnalysisProfile.h"
#include "Models/Coding/JsonCoding.h"
#include "Models/Suggestion.h"
#include "Models/SuggestionGrounding.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

class LLMGateway;
class UserDefaults;

// One blind-spot scan of the live transcript, through the backend or straight to a model. One
// request per scan, no retry, no fall-back between the two roads and no state between calls.
namespace BrainstormService {

// How the backend served a scan, as received; a locally made one on the direct path.
struct ExecutionTrace
{
    // One provider attempt inside the backend, normalised while decoding.
    struct ProviderAttempt
    {
        QString provider;
        QString model;
        QString reason;

        friend bool operator==(const ProviderAttempt &, const ProviderAttempt &) = default;

        // The nine reasons a backend may give; any other text reads as "request failed".
        static const QSet<QString> &allowedReasons();

        QJsonObject toJson(const CodingOptions &options = {}) const;
        // Each member optional: provider trimmed, "unknown" when blank, at most 64 characters;
        // model the same with 128; an unknown reason becomes "request failed".
        static ProviderAttempt fromJson(
            const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    };

    QString correlationId;
    std::optional<QString> provider;
    std::optional<QString> model;
    std::optional<int> latencyMs;
    std::optional<bool> cacheHit;
    std::optional<int> attemptCount;
    std::optional<QList<ProviderAttempt>> attempts;

    friend bool operator==(const ExecutionTrace &, const ExecutionTrace &) = default;

    // "correlationId" is required; every other member optional, of its own type.
    static ExecutionTrace fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

// A direct scan's answer that could not be read as cards: the scan failed, it did not find
// nothing. It carries the scan's trace once the scan has one, so the attempt is still recorded.
class UnreadableReply final : public Error
{
public:
    enum class Kind {
        prose, // no JSON object in the answer
        malformed, // an object, but not one reply of the shape asked for
    };

    explicit UnreadableReply(Kind kind, std::optional<ExecutionTrace> trace = std::nullopt);

    Kind kind() const { return m_kind; }
    const std::optional<ExecutionTrace> &trace() const { return m_trace; }
    // Says what the model sent instead, and that the next scan tries again.
    QString userMessage() const override;

private:
    Kind m_kind;
    std::optional<ExecutionTrace> m_trace;
};

// An earlier card the backend reports as dealt with in the call.
struct CoveredItem
{
    QString title;
    std::optional<QString> evidence;

    friend bool operator==(const CoveredItem &, const CoveredItem &) = default;
};

struct SuggestionResult
{
    QList<Suggestion> suggestions;
    std::optional<ExecutionTrace> execution;
    std::optional<QString> probeQuery;
    QList<CoveredItem> covered;

    friend bool operator==(const SuggestionResult &, const SuggestionResult &) = default;
};

// A scan reply: every member optional, unknown members ignored, and one member of the wrong type
// (at any depth) fails the whole reply.
struct BackendResponse
{
    struct Item
    {
        std::optional<QString> title, detail, kind, evidence, claim, cheapTest, costOfMissing;
        std::optional<QList<OpportunityCitationReference>> citations;

        static Item fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    };
    struct Covered
    {
        std::optional<QString> title, evidence;

        static Covered fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    };

    std::optional<QList<Item>> suggestions;
    std::optional<ExecutionTrace> execution;
    std::optional<QString> probeQuery;
    std::optional<CallAnalysisProfile> analysisProfile;
    std::optional<QList<Covered>> covered;

    // Throws DecodingError.
    static BackendResponse fromJson(const QJsonValue &value);
};

inline constexpr qsizetype scanWindowCap = 24000;
inline constexpr qsizetype scanWindowStep = 2000;
inline constexpr qsizetype directPriorTitles = 40;
inline constexpr qsizetype directContextCharacters = 6000;
inline constexpr int directMaximumCards = 5;
inline constexpr qsizetype maximumCitationReferences = 5;

// Where a scan goes. standard(): the build's backend over the pinned session, else a fresh gateway
// chain per scan with the selected model; the outbound redaction setting and terms.
struct Route
{
    QString backendBaseURL;
    QNetworkAccessManager *backendSession = nullptr; // the pinned backend session when null
    // The model chain when no backend is set; a route with neither refuses the scan.
    std::function<std::shared_ptr<LLMGateway>()> gateway;
    LLMModel model;
    // Whether the transcript's wording may be quoted verbatim (false for a low-accuracy on-device model).
    bool verbatimQuotes = true;
    bool redactsOutbound = true;
    QStringList redactionTerms;
    std::chrono::milliseconds backendTimeout { 90'000 };

    static Route standard(UserDefaults &defaults);
};

// The transcript excerpt a scan sends: the whole transcript up to `cap` characters; beyond it, an
// excerpt whose start moves only in whole steps, followed by a note naming what was cut.
QString scanWindow(const QString &transcript, qsizetype cap, qsizetype step);

// The request body: the four members always present, the optional texts only when non-empty,
// "canProbe" only when true, the profile only when not the default, the sources only when any.
QJsonObject backendPayload(const QString &goal, const QString &transcript, const QStringList &priorTitles,
    const std::optional<QString> &extraGuidance, const std::optional<QString> &context, const QString &probe,
    const QString &theme, bool grounded, bool canProbe, const CallAnalysisProfile &analysisProfile,
    const QList<OpportunityEvidenceSource> &externalSources);

// The trace carried by a failed scan: a backend HTTP error whose body holds one, or an unreadable
// model answer.
std::optional<ExecutionTrace> executionTrace(const std::exception &error);
std::optional<ExecutionTrace> executionTrace(const std::exception_ptr &error);

// One reply item as a card, or none when it is not grounded in `transcript`, cites a source that
// was not sent or rests only on stale connector data without being a question or a hunch.
std::optional<Suggestion> map(const BackendResponse::Item &item, const QString &transcript,
    const CallAnalysisProfile &analysisProfile, const QList<OpportunityEvidenceSource> &externalSources);
// The same against a transcript normalised once for all the items of a reply.
std::optional<Suggestion> map(const BackendResponse::Item &item,
    const SuggestionGrounding::PreparedTranscript &transcript, const CallAnalysisProfile &analysisProfile,
    const QList<OpportunityEvidenceSource> &externalSources);
// Every item of a reply that passes, in reply order.
QList<Suggestion> mapAll(const QList<BackendResponse::Item> &items, const QString &transcript,
    const CallAnalysisProfile &analysisProfile, const QList<OpportunityEvidenceSource> &externalSources);
// The covered entries with a title and a grounded quote, trimmed, in order.
QList<CoveredItem> coveredItems(const QList<BackendResponse::Covered> &entries, const QString &transcript);

// The direct road's prompt and its lenient reading of the model's answer.
QString directSystemText(const QString &goal, const QStringList &priorTitles,
    const std::optional<QString> &extraGuidance, const std::optional<QString> &context, const QString &probe,
    bool verbatimQuotes);
QString directUserText(const QString &window);
// The schema of the direct scan's reply, as directCards reads it; the scan asks for it.
const ReplySchema &directReplySchema();
// The cards of the span from the first "{" to the last "}". Throws UnreadableReply when there is
// no such span, or it is not one reply object with a "suggestions" list.
QList<Suggestion> directCards(const QString &answer, const QString &window);

// The only entry point of a scan. A reply's probe query is kept only when `canProbe` was sent.
// Without a backend, a non-default profile is refused before
// anything is sent; the token, theme, grounding flag, probe permission and sources then play no
// part. Throws LLMError for the backend's refusals and unusable addresses, DecodingError for a
// backend reply that does not decode, UnreadableReply for a model answer that does not read as
// cards, CallAnalysisCompatibilityError, and transport errors and
// cancellation unchanged.
QCoro::Task<SuggestionResult> suggestionsWithExecution(TaskContext context, QString goal, QString transcript,
    QStringList priorTitles, std::optional<QString> accessToken, std::optional<QString> extraGuidance,
    std::optional<QString> scanContext, QString probe, QString theme, bool grounded, bool canProbe,
    CallAnalysisProfile analysisProfile, QList<OpportunityEvidenceSource> externalSources, Route route);

} // namespace BrainstormService

} // namespace velmora
