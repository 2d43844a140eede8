/*
 * Paces the blind-spot scans of a call in a background loop and runs one last scan after the
 * recording ends. Each cycle waits for its interval or a wake flag, checks goal, transcript and
 * new speech, reserves the window in the shared queue and then awaits scan. A run is known by its
 * generation and session, and work that resumes after a suspension compares them before it touches
 * shared state. A scan that was due but held back or cut off is remembered as owed; it skips the
 * interval and the new-speech gate, and the closing scan can make it up. The queue key must be
 * finished after every reservation, and endWork must note an owed scan before it closes the open
 * attempt.
 */
#include "BlindSpots.h"

#include "AI/BackgroundLLMQueue.h"
#include "AppState/AppStateAssistantState.h"
#include "AppState/AppStateRuns.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptLines.h"
#include "Config/Config.h"
#include "Dev/DevCallDiagnostics.h"
#include "Models/AI/BackgroundSpendPolicy.h"
#include "Models/CopilotTranscriptEligibility.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <QHash>

#include <algorithm>
#include <chrono>
#include <tuple>

namespace velmora::appstate {

using namespace Qt::StringLiterals;

namespace blindspotloop {

// The wait polls its flags at this step, so a wake request is noticed up to about half a second
// late.
constexpr std::chrono::milliseconds waitStep { 500 };
constexpr std::chrono::milliseconds refreshDebounce { 1200 };
// Keeps a skipped cycle from spinning, as the computed wait can be 0 seconds.
constexpr std::chrono::milliseconds skippedCyclePause { 500 };
constexpr int newSpeechGate = 90;
constexpr qsizetype transcriptWindow = 8000;
// In seconds, and a floor for the cap rather than the cap itself: the loop takes the larger of
// this and its base interval.
constexpr uint64_t intervalCapAtLeast = 360;

// "brainstorm:<session id, upper case>:<generation>": one key per run, so a new run may scan the
// same window again.
QString queueKey(const BlindSpotRunIdentity &identity)
{
    return u"brainstorm:"_s + identity.sessionID.toString(QUuid::WithoutBraces).toUpper() + u':'
        + QString::number(identity.generation);
}

// The fixed seed gives equal inputs the same number on each call, so an unchanged window can be
// recognized. A new goal or profile changes the hash input even when the window stays the same.
qint64 queueSignature(const QString &window, const QString &goal, const CallAnalysisProfile &profile)
{
    return qint64(qHashMulti(0, window, goal, profile));
}

} // namespace blindspotloop

BlindSpots::BlindSpots(BlindSpotsContext context)
    : m_context(std::move(context))
{ }

BlindSpots::~BlindSpots() = default;

// Other methods test isClosed on the same task set and leave the published state alone once this
// has run.
void BlindSpots::closeTasks()
{
    m_tasks.close();
}

// Divided as a double to keep the fraction: 1500 ms gives 1.5, where whole-number division would
// give 1.
double BlindSpots::uptimeSeconds() const
{
    return double(m_context.clock.uptime().count()) / 1000.0;
}

double BlindSpots::nowSeconds() const
{
    return double(m_context.clock.now().toMSecsSinceEpoch()) / 1000.0;
}

// Does nothing while a loop task is held, while suggestions are snoozed or switched off, or
// outside a recording. The generation is advanced after these tests, so a refused start leaves the
// current run valid.
void BlindSpots::startBrainstorming(const std::function<int()> &advanceGeneration)
{
    AppStateAssistantState &store = m_context.assistant;
    if (store.brainstormTask || store.suggestionsSnoozedThisCall.value()
        || !m_context.liveWatches.blindSpotsEnabled().value() || !Config::brainstormEnabled(m_context.defaults)
        || m_context.recording.status().value().kind != RecordingStatus::recording)
        return;
    const BlindSpotRunIdentity identity { advanceGeneration(), m_context.currentSessionID };
    publish(store.blindSpotLoopRunning, true);
    // A scan owed by an earlier run of the call carries over, and the tab shows it as waiting from
    // the start.
    if (m_scanOwed)
        publish(m_scanDelay, BlindSpotScanDelay::waiting);
    // The identity is copied into the task, since it must still name this run after the caller has
    // returned.
    store.brainstormTask = m_tasks.spawn([this, identity](TaskContext context) { return loop(context, identity); });
}

// Ends the loop, the closing scan and the pending debounce of the given run. What is owed is
// settled first, because it depends on the attempt still being open.
void BlindSpots::endWork(const BlindSpotRunIdentity &current)
{
    AppStateAssistantState &store = m_context.assistant;
    // A scan cut off part-way is owed: the next run of the call, or its closing scan, makes it up.
    if (store.blindSpotActiveAttemptGeneration == current.generation
        && store.blindSpotActiveAttemptSessionID == current.sessionID && !store.blindSpotLastOutcome)
        m_scanOwed = true;
    // Has to follow the test above, which looks for an active attempt without an outcome.
    terminalizeActiveBlindSpotAttemptBeforeInvalidation(current);
    if (store.brainstormTask) {
        store.brainstormTask->cancel();
        store.brainstormTask.reset();
    }
    if (m_closingTask) {
        m_closingTask->cancel();
        m_closingTask.reset();
    }
    // Published after the tasks are cancelled: an owed scan now shows as dropped, until a new
    // start turns it back to waiting.
    publish(m_scanDelay, m_scanOwed ? BlindSpotScanDelay::dropped : BlindSpotScanDelay::none);
    publish(store.blindSpotLoopRunning, false);
    publish(store.blindSpotScanInFlight, false);
    if (store.blindSpotRefreshDebounce) {
        store.blindSpotRefreshDebounce->cancel();
        store.blindSpotRefreshDebounce.reset();
    }
    // A refresh or schedule request meant for this run must not wake the next one.
    store.blindSpotRefreshRequested = false;
    store.blindSpotScheduleRefreshRequested = false;
}

void BlindSpots::requestBlindSpotRefresh()
{
    restartRun(m_tasks, m_context.assistant.blindSpotRefreshDebounce,
        [this](TaskContext context) { return refreshAfterDebounce(context); });
}

// Has no debounce: the flag is seen at the loop's next poll. Outside a recording the request is
// ignored, not kept for later.
void BlindSpots::requestManualScan()
{
    if (m_context.recording.status().value().kind != RecordingStatus::recording)
        return;
    m_context.assistant.blindSpotManualScanRequested = true;
    if (m_context.diagnostics)
        m_context.diagnostics->record(u"blind_spot_manual_request"_s, {});
}

// The flag is raised only after an undisturbed pause. The second test covers a cancellation that
// arrives without the sleep throwing.
QCoro::Task<void> BlindSpots::refreshAfterDebounce(TaskContext context)
{
    try {
        co_await m_context.sleeper.sleep(context, blindspotloop::refreshDebounce);
    } catch (const CancellationError &) {
        co_return;
    }
    if (!context.isCancelled())
        m_context.assistant.blindSpotRefreshRequested = true;
}

// Gives back one reason per call. The tests run in a fixed order, and a flag further down stays
// set for the next wait: with refresh and manual both set, refresh is returned and manual follows
// in the next cycle.
QCoro::Task<BlindSpotWakeReason> BlindSpots::waitForNextBlindSpotCycle(TaskContext context, uint64_t seconds)
{
    AppStateAssistantState &store = m_context.assistant;
    // The deadline is fixed once on the uptime clock, so the polling steps do not add up to a
    // longer wait.
    const std::chrono::milliseconds due = m_context.clock.uptime() + std::chrono::seconds(seconds);
    while (true) {
        if (context.isCancelled())
            co_return BlindSpotWakeReason::cancelled;
        // Read and cleared in one step, so one request wakes the loop once.
        if (std::exchange(store.blindSpotRefreshRequested, false))
            co_return BlindSpotWakeReason::refresh;
        if (std::exchange(store.blindSpotScheduleRefreshRequested, false))
            co_return BlindSpotWakeReason::schedule;
        if (std::exchange(store.blindSpotManualScanRequested, false))
            co_return BlindSpotWakeReason::manual;
        // Tested after the flags, so a request wins over a deadline reached at the same time. A
        // wait of 0 seconds returns here without sleeping.
        if (due <= m_context.clock.uptime())
            co_return BlindSpotWakeReason::elapsed;
        try {
            co_await m_context.sleeper.sleep(context, blindspotloop::waitStep);
        } catch (const CancellationError &) {
            // The next pass says so.
        }
    }
}

QCoro::Task<void> BlindSpots::loop(TaskContext context, BlindSpotRunIdentity identity)
{
    LiveWatches &watches = m_context.liveWatches;
    AppStateAssistantState &store = m_context.assistant;
    try {
        while (!context.isCancelled() && watches.blindSpotLoopIsCurrent(identity)) {
            // Worked out anew in each cycle, so switching another watch on or off changes the pace
            // from the next wait on.
            const uint64_t base = CopilotCadence::blindSpotSeconds(watches.agendaCheckingEnabled().value(),
                watches.liveFactCheckingEnabled().value(), watches.rhetoricWatchEnabled().value(),
                watches.facilitationWatchEnabled().value());
            const BackgroundSpendSessionState &pacing = watches.backgroundSpendState();
            // The cap is never below the base: a base of 45 seconds may stretch to 360 as empty
            // scans add up, while a base of 400 has a cap of 400.
            const uint64_t interval = BackgroundSpendPolicy::blindSpotInterval(
                pacing.consecutiveEmptyBlindSpotScans, base, std::max(base, blindspotloop::intervalCapAtLeast));
            // An owed scan does not wait out the interval: it goes once the model is free.
            const uint64_t wait = m_scanOwed ? 0
                                             : BackgroundSpendPolicy::blindSpotWaitSeconds(
                                                 interval, pacing.lastBlindSpotAttemptUptime, uptimeSeconds());
            const BlindSpotWakeReason reason = co_await waitForNextBlindSpotCycle(context, wait);
            if (reason == BlindSpotWakeReason::cancelled)
                break;
            // A schedule wake does not scan; it goes back to compute the wait with the new
            // settings.
            if (reason == BlindSpotWakeReason::schedule)
                continue;
            // The run may have been replaced during the wait, and a stale loop must not take the
            // goal or the queue.
            if (!watches.blindSpotLoopIsCurrent(identity))
                break;
            ++store.blindSpotCycleEvaluations;

            // Goal and profile are read once here, so the queue signature and the scan describe
            // the same request.
            const QString goal = m_context.callGoal();
            const CallAnalysisProfile profile = m_context.analysisProfile();
            bool skip = !mayScan();
            // Without a goal or automatic scans nothing is owed any more: the loop keeps its pace.
            if (skip && std::exchange(m_scanOwed, false))
                publish(m_scanDelay, BlindSpotScanDelay::none);
            qsizetype count = 0;
            QString window;
            if (!skip) {
                std::tie(window, count) = scanInput();
                // The gate compares the whole transcript's length with that of the last scan:
                // after 1200 characters, a timed cycle at 1280 is skipped with 80 new ones, and
                // one at 1290 runs. A transcript that became shorter gives a negative difference
                // and is skipped too.
                const auto previous = watches.backgroundSpendState().charactersAtLastRun.constFind(u"brainstorm"_s);
                const bool hasPrevious = previous != watches.backgroundSpendState().charactersAtLastRun.constEnd();
                // A refresh, a manual request, an owed scan, the first scan of a call and the first
                // timed scan after a new analysis profile skip the new-speech gate.
                skip = reason == BlindSpotWakeReason::elapsed && !m_scanOwed && !store.blindSpotProfileRefreshPending
                    && hasPrevious && count - *previous < blindspotloop::newSpeechGate;
            }
            // Due while an answer streams: the scan is owed and goes as soon as the answer is done,
            // not an interval later.
            if (!skip && m_context.answerStreaming()) {
                // Leads to the short pause below. As the scan is now owed, the next wait is 0
                // seconds, so the loop looks again about every half second until the answer ends.
                skip = true;
                m_scanOwed = true;
                publish(m_scanDelay, BlindSpotScanDelay::waiting);
            }
            if (!skip) {
                // Owed no longer: it runs now, or its window was scanned already.
                m_scanOwed = false;
                publish(m_scanDelay, BlindSpotScanDelay::none);
                // Done before the reservation, so the local findings are merged even if the queue
                // turns the window down.
                if (profile.mode == BlindSpotMode::standard && m_context.mergeLocalBlindSpots)
                    m_context.mergeLocalBlindSpots(window);
                const QString key = blindspotloop::queueKey(identity);
                // A refused reservation falls through to the pause; the pacing record stays put,
                // since scan is what moves it.
                if (m_context.queue->reserve(key, blindspotloop::queueSignature(window, goal, profile))) {
                    ScanEnd end = ScanEnd::goOn;
                    try {
                        end = co_await scan(context, identity, goal, profile, window, count);
                    } catch (...) {
                        // The key must be released on the way out as well, or this run's
                        // reservation would stay open.
                        m_context.queue->finish(key);
                        throw;
                    }
                    m_context.queue->finish(key);
                    if (end == ScanEnd::stop)
                        break;
                    // Needs no pause: the scan has updated the attempt time, so the next cycle
                    // waits its interval.
                    continue;
                }
            }
            try {
                co_await m_context.sleeper.sleep(context, blindspotloop::skippedCyclePause);
            } catch (const CancellationError &) {
                // The loop head ends the run.
            }
        }
    } catch (const CancellationError &) {
        // Cancelled inside a scan: the invalidation has closed its attempt.
    }
    // Reached after a normal end and after a cancellation alike; it checks for itself whether the
    // state still belongs to this run.
    endLoop(identity);
}

// Shared by the loop and the closing scan. The goal must be set, the transcript eligible and
// automatic scans on.
bool BlindSpots::mayScan() const
{
    return !m_context.callGoal().isEmpty()
        && CopilotTranscriptEligibility::evaluate(m_context.transcript.value()).isEligible
        && m_context.automaticCopilotEnabled();
}

// The two values measure different texts: the window is at most the last 8000 characters of the
// prompt transcript, the count covers the full transcript. So the count keeps growing with new
// speech after the window is full.
std::pair<QString, qsizetype> BlindSpots::scanInput() const
{
    return { text::suffixCharacters(
                 m_context.promptTranscript(blindspotloop::transcriptWindow), blindspotloop::transcriptWindow),
        text::characterCount(m_context.transcriptText()) };
}

// The two modes are opposites on one point: the closing scan is current only once the recording
// has stopped, so a restarted recording ends it.
bool BlindSpots::runIsCurrent(const BlindSpotRunIdentity &identity, bool closing) const
{
    if (!closing)
        return m_context.liveWatches.blindSpotRunIsCurrent(identity);
    // A new call or a restarted loop moves the generation; the switches end it as they end a loop.
    return m_context.liveWatches.blindSpotGeneration() == identity.generation
        && m_context.currentSessionID == identity.sessionID
        && m_context.recording.status().value().kind != RecordingStatus::recording
        && m_context.liveWatches.blindSpotsEnabled().value() && Config::brainstormEnabled(m_context.defaults)
        && !m_context.assistant.suggestionsSnoozedThisCall.value();
}

// To be called after the recording status has changed, as the closing rule refuses a call that is
// still recording.
void BlindSpots::scanClosingCall(const BlindSpotRunIdentity &identity)
{
    if (m_tasks.isClosed() || !runIsCurrent(identity, true) || !mayScan())
        return;
    const auto &ran = m_context.liveWatches.backgroundSpendState().charactersAtLastRun;
    const auto previous = ran.constFind(u"brainstorm"_s);
    // Any growth is enough here, without the loop's gate of 90: one character more than at the
    // last scan allows the closing scan, as does a call that was never scanned.
    const bool saidSince = previous == ran.constEnd() || scanInput().second > *previous;
    if (!m_scanOwed && !saidSince)
        return;
    publish(m_scanDelay, BlindSpotScanDelay::closing);
    m_closingTask = m_tasks.spawn([this, identity](TaskContext context) { return closingScan(context, identity); });
}

// Tries about every half second until no answer is streaming and the queue accepts the window,
// then scans once. Goal, profile and window are read again on each try.
QCoro::Task<void> BlindSpots::closingScan(TaskContext context, BlindSpotRunIdentity identity)
{
    const QString key = blindspotloop::queueKey(identity);
    try {
        // The answer on screen and the other watches' jobs go first; the scan takes the next turn.
        // A goal cleared or automatic scans turned off meanwhile: nothing to scan for any more.
        while (!context.isCancelled() && runIsCurrent(identity, true) && mayScan()) {
            if (!m_context.answerStreaming()) {
                const QString goal = m_context.callGoal();
                const CallAnalysisProfile profile = m_context.analysisProfile();
                const auto [window, count] = scanInput();
                if (m_context.queue->reserve(key, blindspotloop::queueSignature(window, goal, profile))) {
                    // Cleared once the turn is taken. If the scan is cut off, endWork marks it as
                    // owed again.
                    m_scanOwed = false;
                    try {
                        co_await scan(context, identity, goal, profile, window, count, true);
                    } catch (...) {
                        m_context.queue->finish(key);
                        throw;
                    }
                    m_context.queue->finish(key);
                    // Leaves whatever the scan returned; the closing scan is not repeated after a
                    // failure.
                    break;
                }
            }
            co_await m_context.sleeper.sleep(context, blindspotloop::skippedCyclePause);
        }
    } catch (const CancellationError &) {
        // Ended by the next call or the store's close: the invalidation said so.
    }
    // A newer run may hold its own closing task and delay by now, so a stale one must not reset
    // them.
    if (m_tasks.isClosed() || !runIsCurrent(identity, true))
        co_return;
    m_closingTask.reset();
    // Still owed at this point means that the wait ended without a scan, for example because the
    // goal was cleared.
    publish(m_scanDelay, m_scanOwed ? BlindSpotScanDelay::dropped : BlindSpotScanDelay::none);
}

void BlindSpots::endLoop(const BlindSpotRunIdentity &identity)
{
    // The store is going: its state is left for the teardown.
    if (m_tasks.isClosed())
        return;
    // A newer run has its own task and flags; clearing them here would make a working loop look
    // stopped.
    if (m_context.liveWatches.blindSpotGeneration() != identity.generation
        || m_context.currentSessionID != identity.sessionID)
        return;
    AppStateAssistantState &store = m_context.assistant;
    // startBrainstorming refuses to start while this handle is set, so it is released for the next
    // start.
    store.brainstormTask.reset();
    publish(store.blindSpotLoopRunning, false);
    publish(store.blindSpotScanInFlight, false);
}

// Used for good replies and failures alike, and replaces every provider value of the attempt.
void BlindSpots::recordBlindSpotExecution(const BrainstormService::ExecutionTrace &trace)
{
    AppStateAssistantState &store = m_context.assistant;
    store.blindSpotLastBackendCorrelationID = trace.correlationId;
    store.blindSpotLastProvider = trace.provider;
    store.blindSpotLastModel = trace.model;
    store.blindSpotLastProviderLatencyMs = trace.latencyMs;
    store.blindSpotLastCacheHit = trace.cacheHit;
    store.blindSpotLastProviderAttemptCount = trace.attemptCount;
    // Keeps the first eight attempts: of 11, the last three are left out. A trace without a list
    // empties the stored one.
    m_lastProviderAttempts
        = trace.attempts ? trace.attempts->mid(0, 8) : QList<BrainstormService::ExecutionTrace::ProviderAttempt>();
}

// A copy of the values at this moment, gathered from the assistant state, the pacing record and
// this object's own attempt list. During a scan the result fields are empty, as scan clears them
// when an attempt opens.
BlindSpotActivity BlindSpots::blindSpotActivity() const
{
    const AppStateAssistantState &store = m_context.assistant;
    return BlindSpotActivity {
        .attempts = store.blindSpotAttempts,
        .successes = store.blindSpotSuccesses,
        .emptyResults = store.blindSpotEmptyResults,
        .failures = store.blindSpotFailures,
        .lastSuccessAt = store.blindSpotLastSuccessAt,
        .lastFailureAt = store.blindSpotLastFailureAt,
        .probeTick = m_context.liveWatches.backgroundSpendState().probeTick,
        .lastAttemptID = store.blindSpotLastAttemptID,
        .lastBackendCorrelationID = store.blindSpotLastBackendCorrelationID,
        .lastProbeIDs = store.blindSpotLastProbeIDs,
        .lastStartedAt = store.blindSpotLastStartedAt,
        .lastCompletedAt = store.blindSpotLastCompletedAt,
        .lastResultCount = store.blindSpotLastResultCount,
        .lastOutcome = store.blindSpotLastOutcome,
        .lastGrounded = store.blindSpotLastGrounded,
        .lastProvider = store.blindSpotLastProvider,
        .lastModel = store.blindSpotLastModel,
        .lastProviderLatencyMs = store.blindSpotLastProviderLatencyMs,
        .lastCacheHit = store.blindSpotLastCacheHit,
        .lastProviderAttemptCount = store.blindSpotLastProviderAttemptCount,
        .lastProviderAttempts = m_lastProviderAttempts,
    };
}

// Drops what is carried from one scan to the next, including an owed one. It cancels no task;
// endWork does that.
void BlindSpots::forgetScans()
{
    m_lastProviderAttempts.clear();
    m_scanOwed = false;
    publish(m_scanDelay, BlindSpotScanDelay::none);
    forgetProbeQuery();
}

// Query and account are cleared as a pair, because scan drops a query whose account is not
// recorded.
void BlindSpots::forgetProbeQuery()
{
    m_context.assistant.blindSpotPendingProbeQuery.reset();
    m_probeQueryAccount.reset();
}

} // namespace velmora::appstate
