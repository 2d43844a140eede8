/*
 * Turns a call transcript into suggestions, through the backend when a base URL is configured and
 * through directScan otherwise. suggestionsWithExecution cuts the transcript to a window and picks
 * the road. On the backend road the free text is redacted, packed by backendPayload, sent, and the
 * reply is mapped against the text that was sent. Route carries the settings both roads need, and
 * executionTrace recovers run details from a failure.
 */
#include "AI/BrainstormService.h"

#include "AI/BackendGateway.h"
#include "AI/LLMGatewayFactory.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/LocalWhisperModel.h"
#include "Models/AI/OutboundRedactor.h"
#include "Models/Glossary.h"
#include "Models/Transcription/TranscriptionEngine.h"
#include "Net/BackendPinning.h"
#include "Net/Credentials.h"
#include "Net/HttpExchange.h"
#include "Net/LLMError.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QNetworkRequest>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace velmora::BrainstormService {

// Defined with the direct road.
QCoro::Task<SuggestionResult> directScan(TaskContext context, QString goal, QString window, QStringList priorTitles,
    std::optional<QString> extraGuidance, std::optional<QString> scanContext, QString probe, Route route);

namespace brainstormWire {

const QString serviceName = u"Brainstorm"_s;

bool nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// The reply's "execution" member of an error body, when it is one.
struct ErrorResponse
{
    std::optional<ExecutionTrace> execution;

    static ErrorResponse fromJson(const QJsonValue &value)
    {
        const json::Reader reader(value, {}, {});
        return { reader.optionalValue(u"execution"_s, &ExecutionTrace::fromJson) };
    }
};

// The free text of a scan as it leaves the machine, masked when outbound redaction is on. Cards
// are then checked against what was sent, so a quote that spans a masked term still grounds.
struct OutboundScan
{
    QString goal;
    QString window;
    QStringList priorTitles;
    std::optional<QString> extraGuidance;
    std::optional<QString> scanContext;
    QList<OpportunityEvidenceSource> externalSources;
};

// Works on its own copy and masks it in place, optional fields only when present. With redaction
// off the scan passes through unchanged.
OutboundScan redacted(OutboundScan scan, const Route &route)
{
    if (!route.redactsOutbound)
        return scan;
    const auto clean = [&route](QString &text) { text = OutboundRedactor::redact(text, route.redactionTerms).text; };
    clean(scan.goal);
    clean(scan.window);
    for (QString &title : scan.priorTitles)
        clean(title);
    if (scan.extraGuidance)
        clean(*scan.extraGuidance);
    if (scan.scanContext)
        clean(*scan.scanContext);
    for (OpportunityEvidenceSource &source : scan.externalSources)
        clean(source.text);
    return scan;
}

// One round trip to the backend. It throws on an unsuitable address, an error status, an
// unreadable reply or a profile the backend did not apply; there is no retry here.
QCoro::Task<SuggestionResult> fromBackend(TaskContext context, QString base, OutboundScan scan,
    std::optional<QString> accessToken, QString probe, QString theme, bool grounded, bool canProbe,
    CallAnalysisProfile analysisProfile, Route route)
{
    const QUrl url(base.endsWith(u'/') ? base + u"api/brainstorm"_s : base + u"/api/brainstorm"_s, QUrl::StrictMode);
    // The bearer token travels only over https (plain http only to this machine).
    if (!Net::mayCarryCredentials(url))
        throw LLMError::badResponse(serviceName);
    const OutboundScan sent = redacted(std::move(scan), route);
    const QJsonObject body = backendPayload(sent.goal, sent.window, sent.priorTitles, sent.extraGuidance,
        sent.scanContext, probe, theme, grounded, canProbe, analysisProfile, sent.externalSources);

    QNetworkRequest request(url);
    request.setTransferTimeout(int(route.backendTimeout.count()));
    ManagedBackendRequestPolicy::apply(request, accessToken);
    QNetworkAccessManager &session = route.backendSession ? *route.backendSession : BackendPinning::shared();
    const HttpReply reply = co_await Http::send(context, session, request, "POST", json::serialize(body));
    if (reply.status && !reply.isSuccess()) {
        // A body that is not valid UTF-8 becomes empty text instead of garbled characters. Valid
        // text is kept whole in the error, since executionTrace later parses it as JSON.
        const QString text = QByteArrayView(reply.body).isValidUtf8() ? QString::fromUtf8(reply.body) : QString();
        throw LLMError::http(serviceName, *reply.status, text);
    }

    const BackendResponse decoded = BackendResponse::fromJson(json::parse(reply.body));
    // A reply that does not name its profile is accepted only when the default was asked for. For
    // any other profile, silence means the backend may have ignored it, and its cards would be
    // mapped under the wrong rules.
    const bool profileHonoured
        = decoded.analysisProfile ? *decoded.analysisProfile == analysisProfile : analysisProfile.isDefault();
    if (!profileHonoured)
        throw CallAnalysisCompatibilityError();

    SuggestionResult result;
    // A missing suggestion list counts as an empty one, so a reply without cards is a valid
    // result.
    result.suggestions = mapAll(decoded.suggestions.value_or(QList<BackendResponse::Item>()), sent.window,
        analysisProfile, sent.externalSources);
    result.execution = decoded.execution;
    // A probe query drives connector reads of the next scan: only a scan allowed to probe may propose one.
    if (canProbe && decoded.probeQuery && !text::isBlank(*decoded.probeQuery))
        result.probeQuery = text::trimmed(*decoded.probeQuery);
    if (decoded.covered)
        result.covered = coveredItems(*decoded.covered, sent.window);
    co_return result;
}

} // namespace brainstormWire

// Keeps the tail of a long transcript and appends a note saying how many characters were left out.
// The note comes on top of the window's length.
QString scanWindow(const QString &transcript, qsizetype cap, qsizetype step)
{
    const qsizetype count = text::characterCount(transcript);
    if (count <= cap)
        return transcript;
    // The start moves in whole steps, so scans of a growing transcript keep the same beginning for
    // a while. With cap 1,000 and step 100, lengths 1,250 and 1,290 both start at 200, giving
    // 1,050 and 1,090 characters. The window can thus exceed the cap by up to step - 1; a step
    // below 1 gives exactly the cap.
    const qsizetype start = step < 1 ? count - cap : step * ((count - cap) / step);
    const qsizetype length = count - start;
    // Reached when the excess is smaller than one step: at 1,050 characters in that example the
    // start is 0, so nothing is cut and no note is added.
    if (length >= count)
        return transcript;
    return text::suffixCharacters(transcript, length) + u"\n[Earlier in this call: "_s + QString::number(count - length)
        + u" characters of transcript precede this excerpt and are not shown. Treat the conversation as already in progress — do not raise a blind spot merely because a topic is missing from the text above.]"_s;
}

// Optional members are left out when empty, false or default instead of being sent as blanks.
// Omitting the default profile matches the check in fromBackend, which reads a reply without a
// profile as the default one.
QJsonObject backendPayload(const QString &goal, const QString &transcript, const QStringList &priorTitles,
    const std::optional<QString> &extraGuidance, const std::optional<QString> &context, const QString &probe,
    const QString &theme, bool grounded, bool canProbe, const CallAnalysisProfile &analysisProfile,
    const QList<OpportunityEvidenceSource> &externalSources)
{
    using brainstormWire::nonEmpty;
    QJsonObject body { { u"goal"_s, goal }, { u"transcript"_s, transcript },
        { u"priorSuggestions"_s, QJsonArray::fromStringList(priorTitles) }, { u"grounded"_s, grounded } };
    if (nonEmpty(extraGuidance))
        body.insert(u"guidance"_s, *extraGuidance);
    if (nonEmpty(context))
        body.insert(u"context"_s, *context);
    if (!probe.isEmpty())
        body.insert(u"probe"_s, probe);
    if (!theme.isEmpty())
        body.insert(u"theme"_s, theme);
    if (canProbe)
        body.insert(u"canProbe"_s, true);
    if (!analysisProfile.isDefault())
        body.insert(u"analysisProfile"_s, analysisProfile.toJson());
    if (!externalSources.isEmpty()) {
        QJsonArray sources;
        for (const OpportunityEvidenceSource &source : externalSources)
            sources.append(source.toJson());
        body.insert(u"externalSources"_s, sources);
    }
    return body;
}

// Looks in two places: an unreadable reply carries its trace itself, while an HTTP error may hold
// one in its JSON body. A body that does not decode gives nullopt, so asking for a trace does not
// replace the original failure with a decoding error.
std::optional<ExecutionTrace> executionTrace(const std::exception &error)
{
    if (const auto *unreadable = dynamic_cast<const UnreadableReply *>(&error))
        return unreadable->trace();
    const auto *llm = dynamic_cast<const LLMError *>(&error);
    if (!llm || llm->kind() != LLMError::Kind::http)
        return std::nullopt;
    try {
        return brainstormWire::ErrorResponse::fromJson(json::parse(llm->body())).execution;
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

// Accepts a null pointer and exceptions not derived from std::exception; both give nullopt.
std::optional<ExecutionTrace> executionTrace(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return executionTrace(failure);
    } catch (...) {
        return std::nullopt;
    }
}

Route Route::standard(UserDefaults &defaults)
{
    Route route;
    route.backendBaseURL = Config::backendBaseURL();
    // The closure keeps its own copy of the settings, so it does not depend on the lifetime of
    // `defaults`. A gateway is made only when it is called.
    route.gateway = [settings = defaults]() mutable { return LLMGatewayFactory::make(settings, true); };
    route.model = Config::selectedModel(defaults);
    // Engines other than the local one count as exact enough to quote; for the local engine it
    // depends on the chosen Whisper model.
    route.verbatimQuotes = Config::transcriptionEngineValue(defaults) != TranscriptionEngine::local
        || LocalWhisperModel::supportsVerbatimQuoting(Config::localWhisperModel(defaults));
    route.redactsOutbound = Config::outboundRedactionEnabled(defaults);
    route.redactionTerms = Glossary::terms(defaults.string(u"privacy.redactionTerms"_s).value_or(QString()));
    return route;
}

// The window is cut before the road is chosen, so both see the same excerpt. A configured backend
// is the only road taken: its failure reaches the caller and does not fall back to the direct one.
QCoro::Task<SuggestionResult> suggestionsWithExecution(TaskContext context, QString goal, QString transcript,
    QStringList priorTitles, std::optional<QString> accessToken, std::optional<QString> extraGuidance,
    std::optional<QString> scanContext, QString probe, QString theme, bool grounded, bool canProbe,
    CallAnalysisProfile analysisProfile, QList<OpportunityEvidenceSource> externalSources, Route route)
{
    QString window = scanWindow(transcript, scanWindowCap, scanWindowStep);
    const QString base = text::trimmed(route.backendBaseURL);
    if (!base.isEmpty()) {
        brainstormWire::OutboundScan scan { std::move(goal), std::move(window), std::move(priorTitles),
            std::move(extraGuidance), std::move(scanContext), std::move(externalSources) };
        co_return co_await brainstormWire::fromBackend(context, base, std::move(scan), std::move(accessToken),
            std::move(probe), std::move(theme), grounded, canProbe, analysisProfile, std::move(route));
    }
    // The direct road takes no profile, so a custom one is refused before anything is sent instead
    // of being dropped silently.
    if (!analysisProfile.isDefault())
        throw CallAnalysisCompatibilityError();
    // Theme, grounding, probing permission and external sources are not passed on, so they have no
    // effect on this road.
    co_return co_await directScan(context, std::move(goal), std::move(window), std::move(priorTitles),
        std::move(extraGuidance), std::move(scanContext), std::move(probe), std::move(route));
}

} // namespace velmora::BrainstormService
