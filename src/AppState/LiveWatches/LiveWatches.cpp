#include "LiveWatches.h"

#include "AppState/AppStateAssistantState.h"
#include "AppState/AppStateRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Settings/UserDefaults.h"

#include <chrono>

namespace velmora::appstate {

namespace {

constexpr std::chrono::milliseconds blindSpotRefreshDebounceDelay { 1200 };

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

// --- Interim bodies: the least that lets a call start ---

void LiveWatches::offerPreparedContextIfNeeded()
{ }

void LiveWatches::startBrainstorming()
{ }
QCoro::Task<void> LiveWatches::agendaLoop(TaskContext)
{
    co_return;
}
QCoro::Task<void> LiveWatches::factCheckLoop(TaskContext)
{
    co_return;
}
QCoro::Task<void> LiveWatches::rhetoricLoop(TaskContext)
{
    co_return;
}
QCoro::Task<void> LiveWatches::facilitationLoop(TaskContext)
{
    co_return;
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
    invalidateOpportunitySelection();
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

void LiveWatches::setWatchEnabled(Watch watch, bool enabled)
{
    const LiveWatchSwitchRow &row = liveWatchSwitchRow(watch);
    m_context.defaults.setBool(QString(row.key), enabled);
    StoreProperty<bool> *flags[] = { &m_agendaCheckingEnabled, &m_liveFactCheckingEnabled, &m_rhetoricWatchEnabled,
        &m_facilitationWatchEnabled };
    publish(*flags[int(watch)], enabled);
    if (m_context.recording.status().value().kind != RecordingStatus::recording)
        return;
    std::optional<AnyTaskHandle> &task = watchTask(watch);
    if (task) {
        task->cancel();
        task.reset();
    }
    if (!enabled || !row.stored(m_context.defaults))
        return;
    // Under the store's lifetime, like the loops the recording start spawns: the stop cancels them.
    task = m_context.storeLifetime.spawn(
        [this, loop = row.loop](TaskContext context) -> QCoro::Task<void> { co_await (this->*loop)(context); });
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
    ++m_blindSpotGeneration;
    publish(m_context.opportunityStatusMessage, std::nullopt);
    publish(m_context.opportunityIsRunning, false);
    m_context.blindSpotProfileRefreshPending = true;
}

void LiveWatches::requestBlindSpotRefresh()
{
    // The store closes its lifetime, and with it this debounce, before the area goes.
    bool *const requested = &m_context.blindSpotRefreshRequested;
    restartRun(m_context.storeLifetime, m_context.blindSpotRefreshDebounce,
        [requested](TaskContext context) -> QCoro::Task<void> {
            co_await systemSleeper().sleep(context, blindSpotRefreshDebounceDelay);
            if (!context.isCancelled())
                *requested = true;
        });
}

} // namespace velmora::appstate
