// The developer trace of a synthetic call's scans, the request's rendering for it, and the close
// of an attempt whose run was invalidated.

#include "BlindSpots.h"

#include "AppState/AppStateAssistantState.h"
#include "Config/Log.h"
#include "Platform/Async/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace velmora::appstate {

using namespace Qt::StringLiterals;

// Replaces the store's last synthetic trace with a fresh one, so no connector stamps or entries of
// an earlier run carry over. It does so only for a run whose goal is the synthetic goal the store
// holds.
void BlindSpots::beginBlindSpotDevTrace(const BlindSpotRunIdentity &identity, const QString &goal,
    const QString &transcript, const QStringList &priorTitles, const std::optional<QString> &guidance,
    const std::optional<QString> &localContext, const QString &probe, const QString &theme)
{
    AppStateAssistantState &store = m_context.assistant;
    // The goals must match exactly. With none set, or another one, the previous trace stays as it
    // was.
    if (!store.syntheticBlindSpotTraceGoal || *store.syntheticBlindSpotTraceGoal != goal)
        return;
    BlindSpotDevTrace trace;
    trace.generation = identity.generation;
    // Qt writes a UUID in lower case, so the text is raised to upper case here.
    trace.sessionID = identity.sessionID.toString(QUuid::WithoutBraces).toUpper();
    trace.preparedAt = nowSeconds();
    trace.goal = goal;
    trace.transcript = transcript;
    trace.priorTitles = priorTitles;
    trace.guidance = guidance;
    trace.localContext = localContext;
    // At the start the context is the local context alone.
    trace.context = localContext;
    trace.probe = probe;
    trace.theme = theme;
    store.lastSyntheticBlindSpotTrace = std::move(trace);
}

std::optional<QString> BlindSpots::blindSpotRequestPayload(const BlindSpotProviderRequest &request)
{
    // Never the access token nor the can-probe flag.
    QJsonObject payload {
        { u"goal"_s, request.goal },
        { u"transcript"_s, request.transcript },
        { u"priorSuggestions"_s, QJsonArray::fromStringList(request.priorTitles) },
        { u"grounded"_s, request.grounded },
        { u"probe"_s, request.probe },
        { u"theme"_s, request.theme },
    };
    // An unset optional leaves its key out instead of writing null; a set but empty text is still
    // written.
    if (request.guidance)
        payload.insert(u"guidance"_s, *request.guidance);
    if (request.context)
        payload.insert(u"context"_s, *request.context);
    if (!request.analysisProfile.isDefault())
        payload.insert(u"analysisProfile"_s, request.analysisProfile.toJson());
    // Only the number of external sources is rendered, not their content.
    if (!request.externalSources.isEmpty())
        payload.insert(u"externalSourceCount"_s, qint64(request.externalSources.size()));
    const QByteArray json = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    if (json.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(json);
}

// Must run while the store still names this run as the active attempt, since that is how the
// attempt is recognised.
void BlindSpots::terminalizeActiveBlindSpotAttemptBeforeInvalidation(const BlindSpotRunIdentity &identity)
{
    AppStateAssistantState &store = m_context.assistant;
    // Both generation and session have to match, so closing an old run leaves a newer attempt
    // alone. An unset active value matches no run.
    if (store.blindSpotActiveAttemptGeneration != identity.generation
        || store.blindSpotActiveAttemptSessionID != identity.sessionID)
        return;
    // An outcome already recorded is kept. The attempt's id must be set because the log line below
    // dereferences it.
    if (store.blindSpotLastOutcome || !store.blindSpotLastAttemptID)
        return;
    const double now = nowSeconds();
    store.blindSpotLastCompletedAt = now;
    // A cancelled attempt has no count, which differs from a count of zero.
    store.blindSpotLastResultCount.reset();
    publish(store.lastEmptyBlindSpotScanAt, std::nullopt);
    store.blindSpotLastOutcome = u"cancelled"_s;
    // With the active attempt cleared, a repeated call for the same run returns at the first
    // check.
    store.blindSpotActiveAttemptGeneration.reset();
    store.blindSpotActiveAttemptSessionID.reset();
    publish(store.blindSpotScanInFlight, false);
    // Whole milliseconds: a start 12.3456 s ago gives 12345, a missing start 0.
    const double elapsed
        = store.blindSpotLastStartedAt ? std::trunc((now - *store.blindSpotLastStartedAt) * 1000.0) : 0.0;
    // A start later than now would be negative and becomes 0; the upper bound keeps the conversion
    // to an integer in range.
    const qint64 latency = qint64(std::clamp(elapsed, 0.0, 1e15));
    qCInfo(Log::general, "blind-spot cancelled id=%s latency_ms=%lld", qUtf8Printable(*store.blindSpotLastAttemptID),
        latency);
}

} // namespace velmora::appstate
