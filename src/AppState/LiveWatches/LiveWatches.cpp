#include "LiveWatches.h"

#include "AppState/AppStateAssistantState.h"
#include "AppState/AppStateRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"

#include "AI/AgendaCheckService.h"
#include "AI/BackgroundLLMQueue.h"
#include "AI/FacilitationWatch.h"
#include "AI/LLMGateway.h"
#include "AI/RhetoricWatch.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Config/ConfigSelection.h"
#include "Config/Log.h"
#include "Models/CopilotTranscriptEligibility.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <chrono>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

constexpr std::chrono::seconds agendaFirstWait { 20 };
constexpr std::chrono::seconds rhetoricFirstWait { 35 };
constexpr std::chrono::seconds facilitationFirstWait { 40 };
constexpr std::chrono::seconds watchPeriod { 300 };
// The rhetoric and facilitation watches read this much of the recent call.
constexpr qsizetype notePromptCharacters = 6000;

// A watch's place in the background queue, given back however its check ends: a skip, a failed
// request or a cancellation unwinding through it.
class WatchQueueReservation final
{
public:
    WatchQueueReservation(BackgroundLLMQueue &queue, QString key)
        : m_queue(queue)
        , m_key(std::move(key))
    { }
    ~WatchQueueReservation() { m_queue.finish(m_key); }
    Q_DISABLE_COPY_MOVE(WatchQueueReservation)

private:
    BackgroundLLMQueue &m_queue;
    QString m_key;
};

} // namespace

LiveWatches::LiveWatches(LiveWatchesContext context)
    : m_context(context)
{ }

LiveWatches::~LiveWatches() = default;

void LiveWatches::loadLiveWatchSwitchesAtLaunch()
{
    const UserDefaults &defaults = m_context.defaults;
    publish(m_blindSpotsEnabled, Config::brainstormEnabled(defaults));
    publish(m_agendaCheckingEnabled, Config::agendaCheckerEnabled(defaults));
    publish(m_liveFactCheckingEnabled, Config::factCheckDuringCallsEnabled(defaults));
    publish(m_rhetoricWatchEnabled, Config::rhetoricDuringCallsEnabled(defaults));
    publish(m_facilitationWatchEnabled, Config::facilitationDuringCallsEnabled(defaults));
}

// --- The loops other areas own ---

void LiveWatches::startBrainstorming()
{
    // The loop is the blind-spot area's; the generation it runs under is counted here.
    m_context.startBlindSpotLoop([this] { return ++m_blindSpotGeneration; });
}

QCoro::Task<void> LiveWatches::factCheckLoop(TaskContext context)
{
    co_await m_context.factCheckLoop(context);
}

void LiveWatches::changeBackgroundSpendState(const std::function<void(BackgroundSpendSessionState &)> &change)
{
    change(m_backgroundSpendState);
}

void LiveWatches::resetBackgroundSpendState()
{
    m_backgroundSpendState = {};
}

void LiveWatches::invalidateBlindSpotWork()
{
    if (m_context.opportunityIsRunning.value()) {
        publish(m_context.opportunityStatusMessage, std::nullopt);
        publish(m_context.opportunityIsRunning, false);
    }
    // The open attempt closes under the generation it ran with; every older run is stale after.
    m_context.endBlindSpotWork({ m_blindSpotGeneration, m_context.currentSessionID });
    ++m_blindSpotGeneration;
}

// --- Blind-spot checks ---

bool LiveWatches::blindSpotRunIsCurrent(const BlindSpotRunIdentity &identity) const
{
    return m_blindSpotGeneration == identity.generation && m_context.currentSessionID == identity.sessionID
        && m_context.recording.status().value().kind == RecordingStatus::recording && m_blindSpotsEnabled.value()
        && Config::brainstormEnabled(m_context.defaults) && !m_context.suggestionsSnoozedThisCall.value();
}

bool LiveWatches::blindSpotLoopIsCurrent(const BlindSpotRunIdentity &identity) const
{
    return blindSpotRunIsCurrent(identity);
}

bool LiveWatches::mutateBlindSpotDevTrace(
    const BlindSpotRunIdentity &identity, const std::function<void(BlindSpotDevTrace &)> &change)
{
    std::optional<BlindSpotDevTrace> &trace = m_context.lastSyntheticBlindSpotTrace;
    // The trace keeps the session id as text; compare it as a UUID, whatever its letter case.
    if (!trace || trace->generation != identity.generation || QUuid::fromString(trace->sessionID) != identity.sessionID)
        return false;
    change(*trace);
    return true;
}

// --- The cards ---

void LiveWatches::markSignalsSeen()
{
    if (!m_context.signalLedger.value().unseen.isEmpty())
        publish(m_context.signalLedger, SignalSeenLedger {});
}

void LiveWatches::pauseSuggestionsThisCall()
{
    if (m_context.suggestionsSnoozedThisCall.value())
        return;
    publish(m_context.suggestionsSnoozedThisCall, true);
    invalidateBlindSpotWork();
}

void LiveWatches::resumeSuggestionsThisCall()
{
    if (!m_context.suggestionsSnoozedThisCall.value())
        return;
    publish(m_context.suggestionsSnoozedThisCall, false);
    if (m_context.recording.status().value().kind == RecordingStatus::recording)
        startBrainstorming();
}

void LiveWatches::dismissRhetoricNote()
{
    publish(m_context.rhetoricNote, QString());
}

void LiveWatches::dismissFacilitationNote()
{
    publish(m_context.facilitationNote, QString());
}

void LiveWatches::setBlindSpotsEnabled(bool enabled)
{
    // The stored setting is compared too: a run checks it, so the two must not drift apart.
    if (m_blindSpotsEnabled.value() == enabled && Config::brainstormEnabled(m_context.defaults) == enabled)
        return;
    m_context.defaults.setBool(QString(Config::Keys::brainstorm), enabled);
    publish(m_blindSpotsEnabled, enabled);
    if (m_context.recording.status().value().kind != RecordingStatus::recording)
        return;
    if (enabled)
        startBrainstorming();
    else
        invalidateBlindSpotWork();
}

namespace {

struct LiveWatchSwitchRow
{
    LiveWatches::Watch watch;
    QLatin1String key;
    bool (*stored)(const UserDefaults &);
    QCoro::Task<void> (LiveWatches::*loop)(TaskContext);
};

const LiveWatchSwitchRow &liveWatchSwitchRow(LiveWatches::Watch watch)
{
    static const LiveWatchSwitchRow rows[] = {
        { LiveWatches::Watch::agenda, Config::Keys::agendaCheck, &Config::agendaCheckerEnabled,
            &LiveWatches::agendaLoop },
        { LiveWatches::Watch::factCheck, Config::Keys::factCheck, &Config::factCheckDuringCallsEnabled,
            &LiveWatches::factCheckLoop },
        { LiveWatches::Watch::rhetoric, Config::Keys::rhetoric, &Config::rhetoricDuringCallsEnabled,
            &LiveWatches::rhetoricLoop },
        { LiveWatches::Watch::facilitation, Config::Keys::facilitation, &Config::facilitationDuringCallsEnabled,
            &LiveWatches::facilitationLoop },
    };
    return rows[int(watch)];
}

} // namespace

std::optional<AnyTaskHandle> &LiveWatches::watchTask(Watch watch) const
{
    switch (watch) {
    case Watch::agenda:
        return m_context.agendaTask;
    case Watch::factCheck:
        return m_context.factCheckLoopTask;
    case Watch::rhetoric:
        return m_context.rhetoricLoopTask;
    case Watch::facilitation:
        break;
    }
    return m_context.facilitationLoopTask;
}

bool LiveWatches::holdsWatchLoop(Watch watch) const
{
    return watchTask(watch).has_value();
}

bool LiveWatches::isRecording() const
{
    return m_context.recording.status().value().kind == RecordingStatus::recording;
}

void LiveWatches::setWatchEnabled(Watch watch, bool enabled)
{
    const LiveWatchSwitchRow &row = liveWatchSwitchRow(watch);
    m_context.defaults.setBool(QString(row.key), enabled);
    StoreProperty<bool> *flags[] = { &m_agendaCheckingEnabled, &m_liveFactCheckingEnabled, &m_rhetoricWatchEnabled,
        &m_facilitationWatchEnabled };
    publish(*flags[int(watch)], enabled);
    if (!isRecording())
        return;
    if (enabled) {
        startWatch(watch);
    } else if (std::optional<AnyTaskHandle> &task = watchTask(watch)) {
        task->cancel();
        task.reset();
    }
    // The blind-spot loop works out its next wait again: the watches it shares the call with changed.
    if (m_blindSpotsEnabled.value())
        m_context.blindSpotScheduleRefreshRequested = true;
}

void LiveWatches::startWatch(Watch watch)
{
    std::optional<AnyTaskHandle> &task = watchTask(watch);
    // The cancelled handle stays until a new task replaces it: the activity snapshot counts it.
    if (task)
        task->cancel();
    const LiveWatchSwitchRow &row = liveWatchSwitchRow(watch);
    if (!row.stored(m_context.defaults))
        return;
    // Under the store's lifetime: the stop and the store's end cancel it with the call's other work.
    task = m_context.storeLifetime.spawn(
        [this, loop = row.loop](TaskContext context) -> QCoro::Task<void> { co_await (this->*loop)(context); });
}

void LiveWatches::startAgendaChecking()
{
    startWatch(Watch::agenda);
}

void LiveWatches::startFactCheckLoop()
{
    startWatch(Watch::factCheck);
}

void LiveWatches::startRhetoricLoop()
{
    startWatch(Watch::rhetoric);
}

void LiveWatches::startFacilitationLoop()
{
    startWatch(Watch::facilitation);
}

void LiveWatches::stopWatchLoops()
{
    for (const Watch watch : { Watch::agenda, Watch::factCheck, Watch::rhetoric, Watch::facilitation }) {
        std::optional<AnyTaskHandle> &task = watchTask(watch);
        if (task)
            task->cancel();
        task.reset();
    }
}

void LiveWatches::restartLoopsAfterPause()
{
    if (!isRecording())
        return;
    // The pause ended these at their next check; each starter keeps to its own switch and gates.
    // The goal, title and digest loops restart where they still have work.
    startBrainstorming();
    startAgendaChecking();
    // These ticked on through the pause, and a switch flipped meanwhile only changed its setting:
    // each follows its setting now, a running one keeping its phase.
    for (const Watch watch : { Watch::factCheck, Watch::rhetoric, Watch::facilitation })
        resumeWatch(watch);
    resumeFramingLoops();
}

void LiveWatches::resumeWatch(Watch watch)
{
    std::optional<AnyTaskHandle> &task = watchTask(watch);
    if (!liveWatchSwitchRow(watch).stored(m_context.defaults)) {
        if (task) {
            task->cancel();
            task.reset();
        }
        return;
    }
    if (!task || task->isFinished())
        startWatch(watch);
}

// --- Pacing ---

bool LiveWatches::shouldSpendOnWatch(const QString &watch)
{
    if (!BackgroundSpendPolicy::watchRotation().contains(watch))
        return true;
    qint64 elapsedMs = 0;
    if (const std::optional<QDateTime> startedAt = m_context.recordingStartedAt())
        elapsedMs = startedAt->msecsTo(m_context.clock.now());
    // Whole five-minute ticks of call time, truncated toward zero, counted from 1.
    const qint64 tick = elapsedMs / (qint64(watchTickSeconds) * 1000) + 1;
    const int boundedTick
        = int(std::clamp<qint64>(tick, std::numeric_limits<int>::min() + 1, std::numeric_limits<int>::max()));
    if (BackgroundSpendPolicy::watch(boundedTick) != watch)
        return false;
    const int count
        = int(std::min<qsizetype>(text::characterCount(m_context.transcriptText()), std::numeric_limits<int>::max()));
    const auto last = m_backgroundSpendState.charactersAtLastRun.constFind(watch);
    if (last != m_backgroundSpendState.charactersAtLastRun.cend() && qint64(count) - *last < watchNewCharacters)
        return false;
    m_backgroundSpendState.charactersAtLastRun.insert(watch, count);
    return true;
}

LiveWatches::LiveWatchActivity LiveWatches::liveWatchActivity(const QDateTime &at) const
{
    // The flags as they are now; the moment only names the snapshot.
    Q_UNUSED(at);
    return LiveWatchActivity {
        .brainstormConfigured = m_blindSpotsEnabled.value(),
        .brainstormTaskActive = m_context.assistant.brainstormTask.has_value(),
        .agendaConfigured = m_agendaCheckingEnabled.value(),
        .agendaTaskActive = m_context.agendaTask.has_value(),
        .factCheckConfigured = m_liveFactCheckingEnabled.value(),
        .factCheckTaskActive = m_context.factCheckLoopTask.has_value(),
        .rhetoricConfigured = m_rhetoricWatchEnabled.value(),
        .rhetoricTaskActive = m_context.rhetoricLoopTask.has_value(),
        .facilitationConfigured = m_facilitationWatchEnabled.value(),
        .facilitationTaskActive = m_context.facilitationLoopTask.has_value(),
    };
}

// --- The agenda, rhetoric and facilitation watches ---

QCoro::Task<void> LiveWatches::agendaLoop(TaskContext context)
{
    co_await m_context.sleeper.sleep(context, agendaFirstWait);
    for (;;) {
        context.checkCancellation();
        co_await m_context.sleeper.sleep(context, watchPeriod);
        // A call that no longer records ends the watch: a pause too.
        if (!co_await agendaCheck(context))
            co_return;
    }
}

QCoro::Task<bool> LiveWatches::agendaCheck(TaskContext context)
{
    if (!isRecording())
        co_return false;
    // The switch is read at every check, not only at the start.
    if (!liveWatchSwitchRow(Watch::agenda).stored(m_context.defaults))
        co_return true;
    const AppStateAssistantState &assistant = m_context.assistant;
    if (assistant.recordingContextSelection.value().resolvedKind(assistant.detectedRecordingContext.value())
        != RecordingContextKind::meeting)
        co_return true;
    if (!CopilotTranscriptEligibility::evaluate(m_context.transcript()).isEligible)
        co_return true;
    if (!m_context.automaticCopilotEnabled() || m_context.aiStreaming())
        co_return true;
    // Last of the gates: a yes records the transcript's length.
    if (!shouldSpendOnWatch(u"agenda"_s))
        co_return true;
    const QString key = u"agenda"_s;
    if (!m_context.backgroundQueue.reserve(key, text::characterCount(m_context.transcriptText())))
        co_return true;
    const WatchQueueReservation reservation(m_context.backgroundQueue, key);

    const AccountModelAccess &access = m_context.access;
    const std::optional<AccountOperationContext> account = access.captureAccount(true);
    if (!account)
        co_return true;
    const std::optional<AccountBoundModelLease> lease = co_await access.captureLease(context, *account);
    const auto current = [&] { return access.accountIsCurrent(*account, true) && access.leaseIsCurrent(*lease); };
    if (!lease || !current())
        co_return true;

    QStringList priorTitles;
    for (const Suggestion &card : assistant.suggestions.value())
        priorTitles.append(card.title);
    const std::shared_ptr<LLMGateway> gateway = access.gateway(*lease, *account);
    const LLMModel model
        = LLMCatalog::fastAudit(Config::selectedModel(m_context.defaults), Config::llmViaBackend(), m_context.defaults);
    QList<Suggestion> cards;
    try {
        cards = co_await AgendaCheckService::findings(context, m_context.transcriptText(), priorTitles, gateway, model);
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        qCInfo(Log::general).noquote() << u"agenda watch check failed (%1): %2"_s.arg(
            model.id, userErrorDescription(std::current_exception(), u"unknown error"_s));
        co_return true;
    }
    // A result for another account or model, or of a cancelled watch, is dropped.
    if (context.isCancelled() || !current())
        co_return true;
    m_context.mergeSuggestions(cards, QString());
    co_return true;
}

QCoro::Task<void> LiveWatches::rhetoricLoop(TaskContext context)
{
    co_await m_context.sleeper.sleep(context, rhetoricFirstWait);
    for (;;) {
        context.checkCancellation();
        co_await m_context.sleeper.sleep(context, watchPeriod);
        co_await noteCheck(context, Watch::rhetoric);
    }
}

QCoro::Task<void> LiveWatches::facilitationLoop(TaskContext context)
{
    co_await m_context.sleeper.sleep(context, facilitationFirstWait);
    for (;;) {
        context.checkCancellation();
        co_await m_context.sleeper.sleep(context, watchPeriod);
        co_await noteCheck(context, Watch::facilitation);
    }
}

QCoro::Task<void> LiveWatches::noteCheck(TaskContext context, Watch watch)
{
    const bool rhetoric = watch == Watch::rhetoric;
    // A paused call skips its checks until it records again; the switch is read at every check,
    // so one turned off during a pause sends nothing after the resume.
    if (!isRecording() || !liveWatchSwitchRow(watch).stored(m_context.defaults))
        co_return;
    const AppStateAssistantState &assistant = m_context.assistant;
    if (!rhetoric
        && assistant.recordingContextSelection.value().resolvedKind(assistant.detectedRecordingContext.value())
            != RecordingContextKind::meeting)
        co_return;
    if (m_context.transcript().size() <= 3)
        co_return;
    if (!m_context.automaticCopilotEnabled() || m_context.aiStreaming())
        co_return;
    const QString key = rhetoric ? u"rhetoric"_s : u"facilitation"_s;
    if (!shouldSpendOnWatch(key))
        co_return;
    if (!m_context.backgroundQueue.reserve(key, text::characterCount(m_context.transcriptText())))
        co_return;
    const WatchQueueReservation reservation(m_context.backgroundQueue, key);

    const AccountModelAccess &access = m_context.access;
    const std::optional<AccountOperationContext> account = access.captureAccount(true);
    if (!account)
        co_return;
    const std::optional<AccountBoundModelLease> lease = co_await access.captureLease(context, *account);
    const auto current = [&] { return access.accountIsCurrent(*account, true) && access.leaseIsCurrent(*lease); };
    if (!lease || !current())
        co_return;

    const QString recent = m_context.promptTranscript(notePromptCharacters);
    const std::shared_ptr<LLMGateway> gateway = access.gateway(*lease, *account);
    const LLMModel model
        = LLMCatalog::fastAudit(Config::selectedModel(m_context.defaults), Config::llmViaBackend(), m_context.defaults);
    const QString system = rhetoric ? RhetoricWatch::systemPrompt() : FacilitationWatch::systemPrompt();
    const QString user = rhetoric ? RhetoricWatch::userPrompt(recent)
                                  : FacilitationWatch::userPrompt(assistant.effectiveCallGoal(), recent);
    QString reply;
    try {
        reply = co_await gateway->streamChat(context, system, user, model, [](const QString &) {});
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        // A failed request says nothing about the call: the note shown stays.
        qCInfo(Log::general).noquote() << u"%1 watch check failed (%2): %3"_s.arg(
            key, model.id, userErrorDescription(std::current_exception(), u"unknown error"_s));
        co_return;
    }
    if (context.isCancelled() || !current())
        co_return;
    const std::optional<QString> note = rhetoric ? RhetoricWatch::parse(reply) : FacilitationWatch::parse(reply);
    publish(rhetoric ? m_context.rhetoricNote : m_context.facilitationNote, note.value_or(QString()));
}

void LiveWatches::setAgendaCheckingEnabled(bool enabled)
{
    setWatchEnabled(Watch::agenda, enabled);
}

void LiveWatches::setFactCheckDuringCallsEnabled(bool enabled)
{
    setWatchEnabled(Watch::factCheck, enabled);
}

void LiveWatches::setRhetoricDuringCallsEnabled(bool enabled)
{
    setWatchEnabled(Watch::rhetoric, enabled);
}

void LiveWatches::setFacilitationDuringCallsEnabled(bool enabled)
{
    setWatchEnabled(Watch::facilitation, enabled);
}

// --- The goal and the blind-spot selection ---

void LiveWatches::setCallGoal(const QString &goal)
{
    if (m_context.callGoal.value() == goal)
        return;
    publish(m_context.callGoal, goal);
    if (!m_context.isApplyingProposedGoal)
        publish(m_context.goalWasProposed, false);
    requestBlindSpotRefresh();
}

void LiveWatches::invalidateOpportunitySelection()
{
    // The scan under the old selection ends, and the loop starts over under the new one: a raised
    // generation alone would end the loop for the rest of the call.
    invalidateBlindSpotWork();
    publish(m_context.opportunityStatusMessage, std::nullopt);
    publish(m_context.opportunityIsRunning, false);
    m_context.blindSpotProfileRefreshPending = true;
    startBrainstorming();
}

void LiveWatches::requestBlindSpotRefresh()
{
    m_context.requestBlindSpotRefresh();
}

void LiveWatches::traceBlindSpotsForGoal(const QString &goal)
{
    m_context.syntheticBlindSpotTraceGoal = goal;
    m_context.lastSyntheticBlindSpotTrace.reset();
}

} // namespace velmora::appstate
