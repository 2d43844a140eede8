// One scan of the blind-spot loop, from the pacing bookkeeping to the applied result.

#include "BlindSpots.h"

#include "AI/LocalServerTurns.h"
#include "AI/RoleSkillMatrix.h"
#include "AppState/AppStateAssistantState.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "Config/Log.h"
#include "Dev/DevCallDiagnostics.h"
#include "Models/AI/BackgroundSpendPolicy.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace velmora::appstate {

using namespace Qt::StringLiterals;

namespace blindspotscan {

// Four probe IDs are drawn for a scan. All four shape the lens briefs, the skill query and the
// grounded request, while the first alone is sent as the request's probe.
constexpr int probesPerScan = 4;
constexpr qsizetype priorTitlesKept = 40;
// Cut from the end after joining, so the parts appended last lose text first: parts of 5000 and
// 4000 characters join to 9002, and the second loses its final 1002.
constexpr qsizetype guidanceCap = 8000;
constexpr qsizetype contextCap = 8000;
constexpr qsizetype localQueryTail = 3000;
constexpr int localContextCap = 6000;
// Applied twice: when a reply's query is stored and again when it is handed to the grounded
// request.
constexpr qsizetype probeQueryCap = 320;

const QString compatibilityFailure = u"This server does not support the selected call analysis settings yet. Your "
                                     u"previous results are still available."_s;
const QString providerFailure = u"Blind Spot couldn't reach an AI provider. Retrying automatically."_s;

// What the panel says of a failed scan: an answer the model sent but that could not be read says
// so, never that no provider was reached.
QString failureText(const std::exception_ptr &error)
{
    // An exception_ptr can only be told apart by type by rethrowing it. A null pointer skips the
    // throw and ends at the provider message, as does an exception of another type.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const BrainstormService::UnreadableReply &unreadable) {
        return unreadable.userMessage();
    } catch (...) { }
    return providerFailure;
}

// Takes seconds and gives whole milliseconds, fraction cut: 10.0 to 12.3456 gives 2345. If the end
// lies before the start, as in 12.0 to 11.5, the -500 becomes 0.
qint64 latencyMs(double from, double to)
{
    const double ms = std::trunc((to - from) * 1000.0);
    // Clamped before the conversion: a clock that went backwards or a huge gap stays defined.
    return qint64(std::clamp(ms, 0.0, 1e15));
}

// Card titles in list order, then the dismissed titles sorted; the newest 40 of them.
QStringList priorTitles(const QList<Suggestion> &cards, QStringList dismissed)
{
    // The dismissed titles come last, so the cut falls on the card titles first: 30 cards and 25
    // dismissed make 55, the first 15 card titles go, and 15 cards plus all 25 dismissed remain.
    QStringList titles;
    titles.reserve(cards.size() + dismissed.size());
    for (const Suggestion &card : cards)
        titles.append(card.title);
    // Sorting gives the same list for the same set of dismissed titles, whatever order they arrive
    // in. The list was taken by value, so the caller's copy keeps its order.
    std::sort(dismissed.begin(), dismissed.end(),
        [](const QString &a, const QString &b) { return text::compareByScalars(a, b) < 0; });
    titles.append(dismissed);
    if (titles.size() > priorTitlesKept)
        titles = titles.mid(titles.size() - priorTitlesKept);
    return titles;
}

// Diagnostics are optional; without a recorder the event is dropped and the scan carries on
// unchanged.
void record(const std::shared_ptr<DevCallDiagnostics> &diagnostics, const QString &event, const QVariantMap &fields)
{
    if (diagnostics)
        diagnostics->record(event, fields);
}

} // namespace blindspotscan

// Filled in stages by scan: history first, then account, then model. leasesHold must not be asked
// before all three are set, since it checks every one.
struct BlindSpots::ScanLeases
{
    AccountOperationContext account;
    AccountBoundModelLease model;
    MeetingHistoryLease history;
};

// True only while all three leases are still current. It says nothing of the run itself, so scan
// pairs it with runIsCurrent.
bool BlindSpots::leasesHold(const ScanLeases &leases) const
{
    return m_context.meetingHistoryLeaseIsCurrent(leases.history)
        && m_context.access.accountIsCurrent(leases.account, false) && m_context.access.leaseIsCurrent(leases.model);
}

// Returns stop when the run is no longer current or the history lease is already invalid at the
// start, which ends the loop; goOn lets the loop pace its next scan, also after a failure. The
// arguments are taken by value because they must outlive every suspension of the coroutine.
QCoro::Task<BlindSpots::ScanEnd> BlindSpots::scan(TaskContext context, BlindSpotRunIdentity identity, QString goal,
    CallAnalysisProfile profile, QString window, qsizetype count, bool closing)
{
    using namespace blindspotscan;
    LiveWatches &watches = m_context.liveWatches;
    AppStateAssistantState &store = m_context.assistant;
    // The closing flag picks the rule for being current: a loop's scan is checked by the live
    // watches, the closing scan needs the recording to have ended.
    const auto runIsCurrent = [&] { return this->runIsCurrent(identity, closing); };
    // Takes a pointer to the trace field, so one helper can time the token lookup and the provider
    // call.
    const auto stamp = [&](std::optional<double> BlindSpotDevTrace::*field) {
        watches.mutateBlindSpotDevTrace(identity, [&](BlindSpotDevTrace &trace) { trace.*field = nowSeconds(); });
    };

    // Checked before any state moves, so a stale run cannot shift the pacing of the run that
    // replaced it.
    if (!runIsCurrent())
        co_return ScanEnd::stop;

    // The pacing record moves at the reservation, whatever the scan's outcome.
    watches.changeBackgroundSpendState([&](BackgroundSpendSessionState &pacing) {
        // The loop's new-speech gate and the closing scan compare later transcript lengths with
        // this count, taken when the window was read rather than when the reply arrives.
        pacing.charactersAtLastRun.insert(u"brainstorm"_s, int(count));
        pacing.lastBlindSpotAttemptUptime = uptimeSeconds();
        // Moved before the rotation is read below, so each scan picks its probes with a new tick,
        // even if the scan before it failed.
        ++pacing.probeTick;
    });
    // The new profile has its scan now, so later timed scans must pass the new-speech gate again.
    store.blindSpotProfileRefreshPending = false;
    const QStringList probes
        = BlindSpotProbeRotation::probeIDs(watches.backgroundSpendState().probeTick, probesPerScan);
    // An empty probe list gives an empty string here instead of an out-of-range access.
    const QString probe = probes.value(0);

    const QString skillQuery
        = m_context.skillQuery(m_context.recordingContextLabel() + u'\n' + goal + u'\n' + probes.join(u','));
    // The skill callback may be unset; the scan then runs without skill guidance.
    const std::optional<QString> skillGuidance
        = m_context.skillGuidance ? m_context.skillGuidance(skillQuery, probes) : std::nullopt;
    const CallTheme theme = m_context.activeCallTheme();
    // The order is also the priority under the cap: lens briefs and recording context come first,
    // then theme, role and skill guidance.
    QStringList guidanceParts { BlindSpotProbeRotation::lensBriefs(probes), m_context.recordingContextGuidance() };
    if (const std::optional<QString> themeGuidance = theme.guidance())
        guidanceParts.append(*themeGuidance);
    if (const std::optional<QString> role
        = RoleSkillMatrix::guidance(m_context.userRoleID(), probe, m_context.defaults))
        guidanceParts.append(*role);
    if (skillGuidance)
        guidanceParts.append(*skillGuidance);
    const QString guidance = text::prefixCharacters(guidanceParts.join(u"\n\n"_s), guidanceCap);
    const QStringList titles = priorTitles(store.suggestions.value(), m_context.dismissedTitles());
    const QString themeID = theme.rawValue();

    // The account, its model lease and the meeting history the scan runs under; all three are
    // checked again after every suspension.
    ScanLeases leases;
    // Captured before the first suspension, so a change of meeting history during any later wait
    // is noticed by leasesHold.
    leases.history = m_context.meetingHistoryLease();
    if (!m_context.meetingHistoryLeaseIsCurrent(leases.history))
        co_return ScanEnd::stop;
    // Without an account there is nothing to run the scan under, but the run itself is still good,
    // so the loop goes on. The pacing has already moved, so the next try waits its interval.
    const std::optional<AccountOperationContext> account = m_context.access.captureAccount(false);
    if (!account)
        co_return ScanEnd::goOn;
    leases.account = *account;
    const std::optional<AccountBoundModelLease> lease = co_await m_context.access.captureLease(context, *account);
    // The run is tested before the lease: a stale run must end its loop even when the lease is
    // missing too.
    if (!runIsCurrent())
        co_return ScanEnd::stop;
    if (!lease)
        co_return ScanEnd::goOn;
    leases.model = *lease;
    // The account or the history may have changed while the model lease was being captured.
    if (!leasesHold(leases))
        co_return ScanEnd::goOn;

    // The lookup text is the goal plus the last 3000 characters of the window, which favours the
    // end of the transcript. Without the callback there is no local context.
    const QString local = m_context.localContext
        ? m_context.localContext(goal + u'\n' + text::suffixCharacters(window, localQueryTail), localContextCap)
        : QString();
    // An empty text becomes no value, so the join with the grounded text below does not start with
    // a blank block.
    const std::optional<QString> localContext = local.isEmpty() ? std::nullopt : std::optional<QString>(local);

    // Opened before the first stamp, so the timings that follow have a trace of this run to land
    // in. It holds the local context for now; the final one is written once grounding is done.
    beginBlindSpotDevTrace(identity, goal, window, titles, guidance, localContext, probe, themeID);
    stamp(&BlindSpotDevTrace::tokenLookupStartedAt);
    // An injected provider takes precedence over the account's own token. A missing token does not
    // end the scan here: it goes into the request as it is, and the diagnostics note whether one
    // was present.
    const std::optional<QString> token = m_context.accessTokenProvider ? co_await m_context.accessTokenProvider(context)
                                                                       : co_await m_context.accountAccessToken(context);
    stamp(&BlindSpotDevTrace::tokenLookupCompletedAt);
    if (!runIsCurrent())
        co_return ScanEnd::stop;
    if (!leasesHold(leases))
        co_return ScanEnd::goOn;

    // The probe query is taken here, whether or not it is used; one received under another
    // account is dropped.
    std::optional<QString> pendingQuery = std::exchange(store.blindSpotPendingProbeQuery, std::nullopt);
    // The query and its account leave together, so neither can later be paired with a newer
    // partner. A query with no recorded account is dropped as well.
    const std::optional<AccountOperationContext> queryAccount = std::exchange(m_probeQueryAccount, std::nullopt);
    if (pendingQuery && (!queryAccount || !m_context.access.accountIsCurrent(*queryAccount, false)))
        pendingQuery.reset();
    const bool connectedApps = m_context.useConnectedApps();
    // Decides two things: whether the pending query may go out with this scan, and whether
    // finishSucceeded keeps the query that the reply brings for the next one.
    const bool canProbe = profile.mode == BlindSpotMode::standard && connectedApps;
    bool grounded = false;
    std::optional<QString> requestContext = localContext;
    // Grounding needs connected apps, research evidence and the callback. If one is missing, the
    // scan goes on with the local context alone, and a pending query taken above is used up all
    // the same.
    if (connectedApps && m_context.hasResearchEvidence() && m_context.groundedContext) {
        const std::optional<QString> groundedText = co_await m_context.groundedContext(context,
            BlindSpotGroundedRequest { goal, window, probes, identity,
                canProbe && pendingQuery ? std::optional<QString>(text::prefixCharacters(*pendingQuery, probeQueryCap))
                                         : std::nullopt });
        if (groundedText && !groundedText->isEmpty()) {
            // Local context stands first, so the cap below trims the grounded text: 6000 local
            // characters, the 2 of the separator and 3000 grounded make 9002, and 1998 grounded
            // characters survive.
            requestContext = localContext ? *localContext + u"\n\n"_s + *groundedText : *groundedText;
            grounded = true;
        }
    }
    // The grounded lookup may have suspended for long, so both checks run again before the attempt
    // is opened. Up to this point an early return leaves no attempt behind to close.
    if (!runIsCurrent())
        co_return ScanEnd::stop;
    if (!leasesHold(leases))
        co_return ScanEnd::goOn;
    if (requestContext) {
        requestContext = text::prefixCharacters(*requestContext, contextCap);
        if (requestContext->isEmpty())
            requestContext.reset();
    }

    // The values are matched to the fields by position, so a field added or moved in the request
    // type must be moved here too.
    BlindSpotProviderRequest request { goal, window, titles, token, guidance, requestContext, probe, themeID, grounded,
        canProbe, profile, {} };
    // Serialized for the trace and the diagnostics; the provider is given the request itself.
    const std::optional<QString> payload = blindSpotRequestPayload(request);
    watches.mutateBlindSpotDevTrace(identity, [&](BlindSpotDevTrace &trace) {
        trace.context = request.context;
        trace.grounded = request.grounded;
        trace.requestPayload = payload;
    });

    // The attempt opens.
    const QString attemptID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The total latency counts from here: the token lookup and the grounding are left out, while
    // the wait for beforeHistoryProvider is included.
    const double startedAt = nowSeconds();
    ++store.blindSpotAttempts;
    store.blindSpotLastAttemptID = attemptID;
    store.blindSpotLastProbeIDs = probes;
    store.blindSpotLastStartedAt = startedAt;
    store.blindSpotLastGrounded = grounded;
    // Cleared so that values from the previous attempt cannot be read as this one's. The empty
    // outcome also marks the attempt as unfinished, which endWork reads to decide whether a scan
    // is owed.
    store.blindSpotLastCompletedAt.reset();
    store.blindSpotLastResultCount.reset();
    store.blindSpotLastOutcome.reset();
    store.blindSpotLastBackendCorrelationID.reset();
    store.blindSpotLastProvider.reset();
    store.blindSpotLastModel.reset();
    store.blindSpotLastProviderLatencyMs.reset();
    store.blindSpotLastCacheHit.reset();
    store.blindSpotLastProviderAttemptCount.reset();
    m_lastProviderAttempts.clear();
    // Ties the open attempt to its run. Both finish methods clear the pair again; endWork compares
    // it with the run that it ends.
    store.blindSpotActiveAttemptGeneration = identity.generation;
    store.blindSpotActiveAttemptSessionID = identity.sessionID;
    publish(store.blindSpotScanInFlight, true);
    // The token itself stays out of this record; its presence is noted as a flag.
    record(m_context.diagnostics, u"blind_spot_request"_s,
        {
            { u"attemptID"_s, attemptID },
            { u"requestBody"_s, payload.value_or(u"{}"_s) },
            { u"probeIDs"_s, probes },
            { u"accessTokenPresent"_s, token.has_value() && !token->isEmpty() },
            { u"startedAt"_s, startedAt },
        });
    qCInfo(Log::general, "blind-spot attempt id=%s probes=%s grounded=%d", qUtf8Printable(attemptID),
        qUtf8Printable(probes.join(u',')), int(grounded));

    // Another suspension, now with an attempt open: from here on each early return has to close
    // the attempt first, or the tab would go on showing a scan in flight.
    if (m_context.beforeHistoryProvider)
        co_await m_context.beforeHistoryProvider(u"blindspot"_s);
    if (!runIsCurrent()) {
        terminalizeActiveBlindSpotAttemptBeforeInvalidation(identity);
        co_return ScanEnd::stop;
    }
    if (!leasesHold(leases)) {
        terminalizeActiveBlindSpotAttemptBeforeInvalidation(identity);
        co_return ScanEnd::goOn;
    }

    stamp(&BlindSpotDevTrace::providerStartedAt);
    std::optional<BrainstormService::SuggestionResult> result;
    std::exception_ptr error;
    bool cancelled = false;
    // A loop's scan held behind the user's request on a one-request server waits as an owed one
    // does, and the tab says so; the call's last scan has its own line.
    const TaskContext providing
        = closing ? context : LocalServerTurns::noticingWaits(context, [this, identity](bool waiting) {
              // The callback can arrive after the store has closed or the run was replaced. It
              // then leaves the delay alone, as that belongs to the newer run.
              if (m_tasks.isClosed() || !this->runIsCurrent(identity, false))
                  return;
              // Clearing is limited to a delay that still reads waiting, so the end of this wait
              // cannot wipe out another state set in the meantime.
              if (waiting)
                  publish(m_scanDelay, BlindSpotScanDelay::waiting);
              else if (m_scanDelay.value() == BlindSpotScanDelay::waiting)
                  publish(m_scanDelay, BlindSpotScanDelay::none);
          });
    // The error is kept rather than passed on, because the run and its leases must be checked
    // before a failure may be shown or counted.
    try {
        result = co_await m_context.provider(providing, request);
    } catch (const CancellationError &) {
        error = std::current_exception();
        cancelled = true;
    } catch (...) {
        error = std::current_exception();
    }
    stamp(&BlindSpotDevTrace::providerCompletedAt);
    // A result or a failure of a run that went stale is dropped; its attempt closes as cancelled.
    if (!runIsCurrent()) {
        terminalizeActiveBlindSpotAttemptBeforeInvalidation(identity);
        co_return ScanEnd::stop;
    }
    if (!leasesHold(leases)) {
        terminalizeActiveBlindSpotAttemptBeforeInvalidation(identity);
        co_return ScanEnd::goOn;
    }
    // An empty list of cards still counts as a result. An ordinary error that arrives after the
    // task was cancelled is reported as cancelled, not as a failure.
    if (result)
        finishSucceeded(std::move(*result), leases, window, startedAt, request.canProbe, closing);
    else
        finishFailed(error, cancelled || context.isCancelled(), startedAt);
    co_return ScanEnd::goOn;
}

// Runs without suspending, so the checks made just before the call still hold throughout. The
// attempt is closed and recorded first; the cards are handed over last.
void BlindSpots::finishSucceeded(BrainstormService::SuggestionResult result, const ScanLeases &leases,
    const QString &window, double startedAt, bool canProbe, bool closing)
{
    using namespace blindspotscan;
    AppStateAssistantState &store = m_context.assistant;
    QList<Suggestion> cards = std::move(result.suggestions);
    // Overwrites whatever timestamp the card came with, and clears it when no resolver is set.
    for (Suggestion &card : cards)
        card.evidenceTimestamp
            = m_context.evidenceTimestamp ? m_context.evidenceTimestamp(card.evidence) : std::nullopt;
    // Must come before provider, model and latency are read below. Without an execution they keep
    // the cleared values from the start of the attempt and are reported as unknown, unknown and
    // -1.
    if (result.execution)
        recordBlindSpotExecution(*result.execution);
    // Kept only for a scan that may probe, bounded, and tied to this account.
    if (canProbe && result.probeQuery && !result.probeQuery->isEmpty()) {
        store.blindSpotPendingProbeQuery = text::prefixCharacters(*result.probeQuery, probeQueryCap);
        m_probeQueryAccount = leases.account;
    } else {
        // Clears query and account together when the reply brings nothing to keep.
        forgetProbeQuery();
    }

    const double completedAt = nowSeconds();
    // A scan without cards ends as empty, yet it still counts as a success and clears the failure
    // message.
    const QString status = cards.isEmpty() ? u"empty"_s : u"succeeded"_s;
    store.blindSpotLastCompletedAt = completedAt;
    store.blindSpotLastResultCount = int(cards.size());
    store.blindSpotLastOutcome = status;
    // Holds the time of the latest scan if that one was empty; a scan with cards removes it.
    publish(store.lastEmptyBlindSpotScanAt,
        cards.isEmpty() ? std::optional<QDateTime>(m_context.clock.now()) : std::optional<QDateTime>());
    ++store.blindSpotSuccesses;
    store.blindSpotLastSuccessAt = completedAt;
    publish(store.blindSpotFailureMessage, std::nullopt);
    // With the pair cleared, a later endWork no longer takes this attempt for one that was cut
    // off.
    store.blindSpotActiveAttemptGeneration.reset();
    store.blindSpotActiveAttemptSessionID.reset();
    publish(store.blindSpotScanInFlight, false);

    const qint64 totalLatency = latencyMs(startedAt, completedAt);
    QVariantList response;
    for (const Suggestion &card : std::as_const(cards))
        response.append(QVariantMap {
            { u"title"_s, card.title },
            { u"detail"_s, card.detail },
            { u"kind"_s, card.kind.rawValue() },
            { u"evidence"_s, card.evidence.value_or(QString()) },
        });
    const QString provider = store.blindSpotLastProvider.value_or(u"unknown"_s);
    const QString model = store.blindSpotLastModel.value_or(u"unknown"_s);
    record(m_context.diagnostics, u"blind_spot_terminal"_s,
        {
            { u"attemptID"_s, store.blindSpotLastAttemptID.value_or(QString()) },
            { u"status"_s, status },
            { u"response"_s, response },
            { u"provider"_s, provider },
            { u"model"_s, model },
            { u"providerLatencyMs"_s, store.blindSpotLastProviderLatencyMs.value_or(-1) },
            { u"totalLatencyMs"_s, totalLatency },
            { u"cacheHit"_s, store.blindSpotLastCacheHit.value_or(false) },
            { u"providerAttemptCount"_s, store.blindSpotLastProviderAttemptCount.value_or(0) },
            { u"backendCorrelationID"_s, store.blindSpotLastBackendCorrelationID.value_or(QString()) },
        });
    qCInfo(Log::general, "blind-spot finished id=%s cards=%lld latency_ms=%lld provider=%s model=%s",
        qUtf8Printable(store.blindSpotLastAttemptID.value_or(QString())), qint64(cards.size()), totalLatency,
        qUtf8Printable(provider), qUtf8Printable(model));

    // Handed over before the empty test, because a reply can cover existing suggestions without
    // bringing a new card.
    if (!result.covered.isEmpty() && m_context.coverSuggestions)
        m_context.coverSuggestions(result.covered);
    // A reply with no cards but something covered keeps the status empty, yet it adds nothing to
    // the empty count and ends the streak below. The streak feeds the loop's next interval.
    if (cards.isEmpty() && result.covered.isEmpty()) {
        ++store.blindSpotEmptyResults;
        m_context.liveWatches.changeBackgroundSpendState(
            [](BackgroundSpendSessionState &pacing) { ++pacing.consecutiveEmptyBlindSpotScans; });
        return;
    }
    m_context.liveWatches.changeBackgroundSpendState(
        [](BackgroundSpendSessionState &pacing) { pacing.consecutiveEmptyBlindSpotScans = 0; });
    // The cards are moved away, so this has to stay after the diagnostics, the log line and the
    // empty test, all of which read them.
    if (!cards.isEmpty() && m_context.mergeSuggestions)
        m_context.mergeSuggestions(std::move(cards), window, closing);
}

// Closes the attempt for both a cancelled and a failed call. What they share comes first; a
// cancelled one returns before the failure count and the message.
void BlindSpots::finishFailed(const std::exception_ptr &error, bool cancelled, double startedAt)
{
    using namespace blindspotscan;
    AppStateAssistantState &store = m_context.assistant;
    // A failed call can still tell which providers were tried. Recorded first, as the log and the
    // diagnostics below read the stored values.
    if (m_context.executionTrace)
        if (const std::optional<BrainstormService::ExecutionTrace> trace = m_context.executionTrace(error))
            recordBlindSpotExecution(*trace);
    const double completedAt = nowSeconds();
    store.blindSpotLastCompletedAt = completedAt;
    store.blindSpotLastResultCount.reset();
    store.blindSpotActiveAttemptGeneration.reset();
    store.blindSpotActiveAttemptSessionID.reset();
    publish(store.blindSpotScanInFlight, false);
    const qint64 totalLatency = latencyMs(startedAt, completedAt);
    const QString attemptID = store.blindSpotLastAttemptID.value_or(QString());

    // A cancelled scan leaves the failure count, the last failure time and the message on the tab
    // as they were.
    if (cancelled) {
        store.blindSpotLastOutcome = u"cancelled"_s;
        record(m_context.diagnostics, u"blind_spot_terminal"_s,
            { { u"attemptID"_s, attemptID }, { u"status"_s, u"cancelled"_s }, { u"totalLatencyMs"_s, totalLatency } });
        qCInfo(Log::general, "blind-spot cancelled id=%s latency_ms=%lld", qUtf8Printable(attemptID), totalLatency);
        return;
    }

    store.blindSpotLastOutcome = u"failed"_s;
    ++store.blindSpotFailures;
    store.blindSpotLastFailureAt = completedAt;
    // Asked first, since an incompatible server gets its own message in place of the one derived
    // from the error's type.
    const bool incompatible = m_context.isCompatibilityError && m_context.isCompatibilityError(error);
    publish(store.blindSpotFailureMessage, incompatible ? compatibilityFailure : failureText(error));
    QVariantList attempts;
    // Lists at most eight attempts, the limit that recordBlindSpotExecution applies when it stores
    // them.
    for (const BrainstormService::ExecutionTrace::ProviderAttempt &attempt : std::as_const(m_lastProviderAttempts))
        attempts.append(QVariantMap {
            { u"provider"_s, attempt.provider },
            { u"model"_s, attempt.model },
            { u"reason"_s, attempt.reason },
        });
    // Missing values are written as stand-alone markers: 0 for no HTTP status, -1 for no latency,
    // unknown for provider and model.
    record(m_context.diagnostics, u"blind_spot_terminal"_s,
        {
            { u"attemptID"_s, attemptID },
            { u"status"_s, u"failed"_s },
            { u"httpStatus"_s, diagnosticHTTPStatus(error).value_or(0) },
            { u"provider"_s, store.blindSpotLastProvider.value_or(u"unknown"_s) },
            { u"model"_s, store.blindSpotLastModel.value_or(u"unknown"_s) },
            { u"providerLatencyMs"_s, store.blindSpotLastProviderLatencyMs.value_or(-1) },
            { u"totalLatencyMs"_s, totalLatency },
            { u"providerAttemptCount"_s, store.blindSpotLastProviderAttemptCount.value_or(0) },
            { u"providerAttempts"_s, attempts },
            { u"backendCorrelationID"_s, store.blindSpotLastBackendCorrelationID.value_or(QString()) },
        });
    qCWarning(Log::general, "blind-spot failed id=%s latency_ms=%lld provider=%s model=%s attempts=%d; retry scheduled",
        qUtf8Printable(attemptID), totalLatency, qUtf8Printable(store.blindSpotLastProvider.value_or(u"none"_s)),
        qUtf8Printable(store.blindSpotLastModel.value_or(u"unknown"_s)),
        store.blindSpotLastProviderAttemptCount.value_or(0));
}

} // namespace velmora::appstate
