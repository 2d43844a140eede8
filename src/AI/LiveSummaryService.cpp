/*
 * Keeps a live briefing of a running call up to date by posting the recent transcript to the
 * backend and checking the quotes of the reply against that transcript. A wake loop or a manual
 * request leads to refresh(), which lets one pass run at a time; performRefresh() tests the gates,
 * post() sends, and the reply or failure sets the phase, the briefing and the next gates. A
 * generation counter, raised when the call, profile or settings change, marks older passes as
 * stale, and they then leave the state alone. Two cooldown schemes share the fields: under policy
 * version 1 the cooldown holds automatic passes, otherwise one date holds them all. Fields that
 * the interface shows are mostly written through assign(), which announces real changes. start()
 * has to supply the snapshot provider before a pass can run.
 */
#include "AI/LiveSummaryService.h"

#include "AI/BackendGateway.h"
#include "AI/LiveSummaryRecap.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/Log.h"
#include "Models/AI/LiveSummaryEvidence.h"
#include "Models/AI/OutboundRedactor.h"
#include "Models/Coding/JsonCoding.h"
#include "Models/Glossary.h"
#include "Net/BackendPinning.h"
#include "Net/Credentials.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// --- Decoding ---------------------------------------------------------------------------------

// An internet date-time with a zone, with or without fractional seconds; anything else (a date
// alone, a time without a zone, an empty text) is no date.
std::optional<QDateTime> liveSummaryDate(const std::optional<QString> &text)
{
    static const QRegularExpression form(
        u"^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(?:\\.\\d+)?(?:Z|[+-]\\d{2}:\\d{2})$"_s);
    if (!text || !form.match(*text).hasMatch())
        return std::nullopt;
    // The pattern checks the shape alone, so text such as month 13 gets this far and is turned
    // away by the validity test.
    const QDateTime date = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

// A date member: a string when present (another type fails the body), read leniently.
std::optional<QDateTime> liveSummaryDateMember(const json::Reader &reader, const QString &key)
{
    return liveSummaryDate(reader.optionalString(key));
}

LiveSummaryService::ReplyItem liveSummaryReplyItem(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return { reader.string(u"text"_s), reader.string(u"quote"_s) };
}

LiveSummaryService::ReplyAction liveSummaryReplyAction(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return { reader.string(u"text"_s), reader.optionalString(u"rationale"_s), reader.string(u"quote"_s) };
}

LiveSummaryService::ReplyCoaching liveSummaryReplyCoaching(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return { reader.string(u"text"_s), reader.optionalString(u"rationale"_s), reader.string(u"quote"_s),
        reader.string(u"audience"_s) };
}

LiveSummaryService::ReplyChapter liveSummaryReplyChapter(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return { reader.string(u"title"_s), reader.string(u"gist"_s), reader.string(u"quote"_s) };
}

LiveSummaryService::Execution liveSummaryExecution(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return { reader.optionalBoolean(u"cacheHit"_s), reader.optionalString(u"model"_s),
        reader.optionalString(u"provider"_s), reader.optionalBoolean(u"fallbackUsed"_s) };
}

// An empty optional stays distinct from an empty list. performRefresh() relies on this: a reply
// without "whatChanged" falls back to "items", while one with an empty "whatChanged" does not.
template<typename T, typename F>
std::optional<QList<T>> liveSummaryList(const json::Reader &reader, const QString &key, F decode)
{
    if (auto values = reader.optionalArray(key, decode))
        return json::toList(std::move(*values));
    return std::nullopt;
}

// --- Clamps -----------------------------------------------------------------------------------

// A server's seconds as an int no longer than the longest wait we accept; values below 1 stay
// below 1 (they count as absent where the rules ask for at least 1).
std::optional<int> liveSummarySeconds(const std::optional<qint64> &seconds)
{
    if (!seconds)
        return std::nullopt;
    // The clamp is done in 64 bits before the cast, so a huge server value cannot wrap to a
    // negative int. For example, -5 becomes 0, and 5000000000 becomes the longest wait.
    return int(std::clamp<qint64>(*seconds, 0, LiveSummaryService::maximumServerWaitSeconds));
}

// A server's date no later than the longest wait from `now`.
std::optional<QDateTime> liveSummaryClampedDate(const std::optional<QDateTime> &date, const QDateTime &now)
{
    if (!date)
        return std::nullopt;
    // Only the far end is limited. A date in the past passes through unchanged and then holds
    // nothing back, since liveSummaryLater() finds it already over.
    return std::min(*date, now.addSecs(LiveSummaryService::maximumServerWaitSeconds));
}

// "Retry-After" as a whole number of seconds; the date form and anything else count as absent.
std::optional<qint64> liveSummaryRetryAfter(const QByteArray &header)
{
    const QByteArray value = header.trimmed();
    // Eighteen digits is the most that fits a signed 64-bit number whatever the digits are, so
    // toLongLong() cannot overflow here. A sign, a decimal point or an inner space fails the digit
    // test.
    if (value.isEmpty() || value.size() > 18
        || !std::all_of(value.cbegin(), value.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return value.toLongLong();
}

bool liveSummaryLater(const std::optional<QDateTime> &date, const QDateTime &than)
{
    // An absent date is never later, and a date equal to `than` counts as reached, so a gate opens
    // at its exact moment.
    return date && *date > than;
}

// Replies with these reasons do not count as a briefing of the speech: performRefresh() then
// starts no cooldown and does not mark the speech as submitted. An absent reason compares unequal
// to both, so such a reply counts.
bool liveSummaryNoCountReason(const std::optional<QString> &reason)
{
    return reason == u"no-goal"_s || reason == u"no-speech"_s;
}

const QString cadenceCooldownReason = u"cadence-cooldown"_s;

QList<LiveSummaryItem> liveSummaryValidated(
    const QList<LiveSummaryService::ReplyItem> &items, const LiveSummaryEvidence::Transcript &transcript)
{
    QList<LiveSummaryItem> result;
    for (const LiveSummaryService::ReplyItem &item : items)
        if (auto valid = LiveSummaryEvidence::item(item.text, item.quote, transcript))
            result.append(*valid);
    return result;
}

std::optional<LiveSummaryAction> liveSummaryValidatedAction(
    const std::optional<LiveSummaryService::ReplyAction> &action, const LiveSummaryEvidence::Transcript &transcript)
{
    if (!action)
        return std::nullopt;
    return LiveSummaryEvidence::action(action->text, action->rationale, action->quote, transcript);
}

std::optional<LiveSummaryCoaching> liveSummaryValidatedCoaching(
    const std::optional<LiveSummaryService::ReplyCoaching> &coaching, const LiveSummaryEvidence::Transcript &transcript)
{
    if (!coaching)
        return std::nullopt;
    return LiveSummaryEvidence::coaching(
        coaching->text, coaching->rationale, coaching->quote, coaching->audience, transcript);
}

bool liveSummaryUsedBackupModel(const std::optional<LiveSummaryService::Execution> &execution)
{
    if (!execution)
        return false;
    // The server's explicit flag decides when there is one, even when it is false. Otherwise the
    // model name does: a blank name says no, and a name without the marker below says yes.
    if (execution->fallbackUsed)
        return *execution->fallbackUsed;
    const QString model = text::trimmed(execution->model.value_or(QString()));
    return !model.isEmpty() && !text::lowercased(model).contains(u"haiku"_s);
}

} // namespace

// --- Reply decoding ---------------------------------------------------------------------------

LiveSummaryService::Reply LiveSummaryService::Reply::decode(const QByteArray &body)
{
    const CodingOptions options;
    const json::Reader reader(json::parse(body), options);
    Reply reply;
    reply.headline = reader.optionalString(u"headline"_s);
    reply.items = liveSummaryList<ReplyItem>(reader, u"items"_s, liveSummaryReplyItem);
    reply.whatChanged = liveSummaryList<ReplyItem>(reader, u"whatChanged"_s, liveSummaryReplyItem);
    reply.whyItMatters = liveSummaryList<ReplyItem>(reader, u"whyItMatters"_s, liveSummaryReplyItem);
    reply.nextAction = reader.optionalValue(u"nextAction"_s, liveSummaryReplyAction);
    reply.coaching = reader.optionalValue(u"coaching"_s, liveSummaryReplyCoaching);
    reply.recap = liveSummaryList<ReplyChapter>(reader, u"recap"_s, liveSummaryReplyChapter);
    // This member is read as required, unlike its neighbours. A decoding error is not caught here;
    // it travels through post() to performRefresh(), which handles it as a failed pass.
    reply.nothingNew = reader.boolean(u"nothingNew"_s);
    reply.reason = reader.optionalString(u"reason"_s);
    reply.cadenceSeconds = reader.optionalInteger(u"cadenceSeconds"_s);
    reply.effectiveCadenceSeconds = reader.optionalInteger(u"effectiveCadenceSeconds"_s);
    reply.nextEligibleAt = liveSummaryDateMember(reader, u"nextEligibleAt"_s);
    reply.refreshPolicyVersion = reader.optionalInteger(u"refreshPolicyVersion"_s);
    reply.nextAutomaticEligibleAt = liveSummaryDateMember(reader, u"nextAutomaticEligibleAt"_s);
    reply.retryNotBefore = liveSummaryDateMember(reader, u"retryNotBefore"_s);
    reply.retryAfterSeconds = reader.optionalInteger(u"retryAfterSeconds"_s);
    reply.execution = reader.optionalValue(u"execution"_s, liveSummaryExecution);
    reply.analysisProfile = reader.optionalValue(u"analysisProfile"_s, &CallAnalysisProfile::fromJson);
    return reply;
}

std::optional<LiveSummaryService::ErrorReply> LiveSummaryService::ErrorReply::decode(const QByteArray &body)
{
    // An error body that does not decode must not hide the HTTP status. It becomes an empty
    // optional, and post() then chooses the failure from the status and the Retry-After header.
    try {
        const CodingOptions options;
        const json::Reader reader(json::parse(body), options);
        ErrorReply reply;
        reply.effectiveCadenceSeconds = reader.optionalInteger(u"effectiveCadenceSeconds"_s);
        reply.reason = reader.optionalString(u"reason"_s);
        reply.nextEligibleAt = liveSummaryDateMember(reader, u"nextEligibleAt"_s);
        reply.refreshPolicyVersion = reader.optionalInteger(u"refreshPolicyVersion"_s);
        reply.nextAutomaticEligibleAt = liveSummaryDateMember(reader, u"nextAutomaticEligibleAt"_s);
        reply.retryNotBefore = liveSummaryDateMember(reader, u"retryNotBefore"_s);
        reply.retryAfterSeconds = reader.optionalInteger(u"retryAfterSeconds"_s);
        return reply;
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

// --- Construction -----------------------------------------------------------------------------

LiveSummaryService::LiveSummaryService(Collaborators collaborators, QObject *parent)
    : QObject(parent)
    , m_collaborators(std::move(collaborators))
{
    // Collaborators left empty get a default here, so the rest of the class calls them without
    // checking. The default token provider yields no token, which makes post() stop with
    // notSignedIn, and the default redactor returns the text as it is; a caller that wants
    // redaction passes outboundRedaction().
    if (!m_collaborators.baseURLProvider)
        m_collaborators.baseURLProvider = [] { return Config::backendBaseURL(); };
    if (!m_collaborators.tokenProvider) {
        m_collaborators.tokenProvider
            = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    }
    if (!m_collaborators.clock)
        m_collaborators.clock = &systemClock();
    if (!m_collaborators.sleeper)
        m_collaborators.sleeper = &systemSleeper();
    if (!m_collaborators.send) {
        m_collaborators.send
            = [](TaskContext context, QNetworkRequest request, QByteArray body) -> QCoro::Task<HttpReply> {
            co_return co_await Http::send(context, BackendPinning::shared(), request, "POST", body);
        };
    }
    if (!m_collaborators.redact)
        m_collaborators.redact = [](const QString &text) { return text; };
}

LiveSummaryService::~LiveSummaryService()
{
    // The loop and the pass run service code while they unwind.
    m_tasks.close();
}

LiveSummaryService::Redactor LiveSummaryService::outboundRedaction(const UserDefaults &defaults)
{
    // The switch and the terms are read at each call, not when the function is made, so a change
    // in the settings applies from the next request on without building the service again.
    return [defaults](const QString &text) {
        if (!Config::outboundRedactionEnabled(defaults))
            return text;
        const QStringList terms = Glossary::terms(defaults.string(u"privacy.redactionTerms"_s).value_or(QString()));
        return OutboundRedactor::redact(text, terms).text;
    };
}

std::unique_ptr<LiveSummaryService> LiveSummaryService::demo(const Briefing &briefing, const QList<Chapter> &recap)
{
    Collaborators collaborators;
    collaborators.send = [](TaskContext, QNetworkRequest, QByteArray) -> QCoro::Task<HttpReply> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // cancellation therefore arrives when the task is awaited, as it would from a real send.
        throw CancellationError();
        co_return HttpReply {};
    };
    return demo(briefing, recap, std::move(collaborators));
}

std::unique_ptr<LiveSummaryService> LiveSummaryService::demo(
    const Briefing &briefing, const QList<Chapter> &recap, Collaborators collaborators)
{
    auto service = std::make_unique<LiveSummaryService>(std::move(collaborators));
    // These fields are set directly, without assign(), because nobody can be connected to a
    // service that has not been returned yet.
    service->m_phase = Phase::briefed(briefing);
    service->m_latest = briefing;
    service->m_recap = recap;
    return service;
}

QDateTime LiveSummaryService::now() const
{
    return m_collaborators.clock->now();
}

void LiveSummaryService::announce()
{
    Q_EMIT changed();
}

// The field has its new value before the signal goes out, so a directly connected listener reads
// the new state. A method that assigns several fields lets such a listener run between them, so
// the order of the assignments is visible outside.
template<typename T> void LiveSummaryService::assign(T &field, T value)
{
    if (field == value)
        return;
    field = std::move(value);
    announce();
}

// --- Lifecycle --------------------------------------------------------------------------------

void LiveSummaryService::configure(bool enabled, LiveSummaryCadence cadence)
{
    // The comparison has to come before the assignments, which would make both sides equal. An
    // unchanged configuration leaves the loop, the running pass and the gates as they are, so
    // calling start() again is harmless to them.
    const bool changes = enabled != m_isEnabled || !(cadence == m_selectedCadence);
    assign(m_isEnabled, enabled);
    assign(m_selectedCadence, cadence);
    // No server value is passed, so an effective cadence the server gave earlier is replaced by
    // the locally derived one until the next reply.
    assign(m_effectiveCadenceSeconds, resolvedEffectiveCadence(std::nullopt, m_cadenceSeconds));
    if (changes) {
        cancelLoop();
        if (m_inFlight)
            invalidateInFlight();
        // The running cooldown is measured again from the last success with the new cadence. With
        // a success at 10:00, a chosen interval of 300 seconds and the legacy minimum of 600, the
        // gate moves to 10:10; under policy version 1 it is 10:05, as the base there is 60.
        if (m_lastSuccessfulAt) {
            const QDateTime gate = m_lastSuccessfulAt->addSecs(m_effectiveCadenceSeconds);
            if (m_refreshPolicyVersion == 1)
                assign(m_nextAutomaticEligibleAt, std::optional(gate));
            else
                assign(m_nextEligibleAt, std::optional(gate));
        }
    }
    // This raises the generation even when no pass is running, so a manual refresh that is spawned
    // but not yet started finds its number outdated and returns.
    if (!enabled)
        invalidateInFlight();
}

void LiveSummaryService::setSnapshotProvider(SnapshotProvider provider)
{
    m_snapshot = std::move(provider);
    announce();
}

void LiveSummaryService::synchronize(const Snapshot &snapshot)
{
    // The call has to come first. A new call resets the profile to the default and its revision to
    // 0, and synchronizeProfile() then puts the snapshot's own profile in; the other way round it
    // would be lost.
    synchronizeCall(snapshot.callID);
    synchronizeProfile(snapshot);
}

void LiveSummaryService::start(SnapshotProvider provider, bool enabled, LiveSummaryCadence cadence)
{
    configure(enabled, cadence);
    setSnapshotProvider(std::move(provider));
    // Synchronizing may cancel the loop, for a new call or another profile, so the check for a
    // running loop comes after it. Otherwise start() could see the old loop and leave the new call
    // without one.
    if (m_snapshot)
        synchronize(m_snapshot());
    if (m_isEnabled && !(m_selectedCadence == LiveSummaryCadence::manual) && !hasWakeLoop())
        startLoop();
}

void LiveSummaryService::stop()
{
    // Only the running work and the waiting flag are dropped. The briefing, the recap and the
    // gates stay, so a later start() for the same call goes on from them and cannot skip a
    // cooldown.
    cancelLoop();
    invalidateInFlight();
    assign(m_waitingForNewSpeech, false);
    if (m_phase.kind == Phase::Kind::refreshing)
        assign(m_phase, Phase::briefedOrIdle(m_latest));
}

void LiveSummaryService::refreshNow()
{
    if (!m_isEnabled || m_inFlight)
        return;
    // The generation is taken at the moment of the request, not when the task runs. If the call,
    // the profile or the settings change in between, the request belongs to the old state and is
    // dropped.
    const quint64 generation = m_requestGeneration;
    m_tasks.spawn([this, generation](TaskContext context) -> QCoro::Task<void> {
        if (generation != m_requestGeneration)
            co_return;
        co_await refresh(context, Trigger::manual);
    });
}

void LiveSummaryService::accountChanged()
{
    // This lifts the hold that a 401 or 403 placed on automatic passes. A wake loop still running
    // needs no restart, as it keeps waking while held and tries again at its next turn. Dates set
    // by the server are not touched.
    clearFailureBackoff();
}

void LiveSummaryService::synchronizeCall(const std::optional<QString> &callID)
{
    // A snapshot without a call id is taken as the same call, so a moment without an id does not
    // wipe the briefing and the recap.
    if (!callID || callID == m_activeCallID)
        return;
    cancelLoop();
    invalidateInFlight();
    m_activeCallID = callID;
    assign(m_phase, Phase::idle());
    assign(m_latest, std::optional<Briefing>());
    assign(m_lastAttempt, std::optional<QDateTime>());
    m_lastSubmittedRevision.reset();
    m_lastSuccessfulAt.reset();
    assign(m_refreshPolicyVersion, std::optional<int>());
    assign(m_nextEligibleAt, std::optional<QDateTime>());
    assign(m_nextAutomaticEligibleAt, std::optional<QDateTime>());
    assign(m_retryNotBefore, std::optional<QDateTime>());
    m_lastSubmittedSpeech.clear();
    m_shownHeadlines.clear();
    assign(m_recap, QList<Chapter>());
    // Back to the legacy minimum of ten minutes. This and the policy reset above must come before
    // the next line, which reads both: with a chosen interval of 300 seconds the result is
    // max(600, 300) = 600.
    assign(m_cadenceSeconds, 600);
    assign(m_effectiveCadenceSeconds, resolvedEffectiveCadence(std::nullopt, m_cadenceSeconds));
    assign(m_waitingForNewSpeech, false);
    assign(m_usedBackupModel, false);
    assign(m_selectedAnalysisProfile, CallAnalysisProfile());
    m_activeProfileRevision = 0;
    clearFailureBackoff();
    announce();
}

void LiveSummaryService::synchronizeProfile(const Snapshot &snapshot)
{
    // The revision is compared as well as the profile, so a new revision with equal values still
    // ends the running pass. The briefing, the recap and the last submitted speech survive a
    // profile change. As the profile is part of transcriptRevision(), unchanged speech can be sent
    // again by hand under another profile.
    if (snapshot.analysisProfile == m_selectedAnalysisProfile && snapshot.profileRevision == m_activeProfileRevision)
        return;
    cancelLoop();
    invalidateInFlight();
    assign(m_selectedAnalysisProfile, snapshot.analysisProfile);
    m_activeProfileRevision = snapshot.profileRevision;
    // A refusal of the old profile says nothing about the new one.
    clearFailureBackoff();
    announce();
}

void LiveSummaryService::invalidateInFlight()
{
    // The number goes up before the cancel, so a pass that wakes because of it already finds
    // itself stale and writes nothing.
    ++m_requestGeneration;
    const bool hadPass = m_inFlight.has_value();
    if (m_inFlight)
        m_inFlight->cancel();
    m_inFlight.reset();
    m_inFlightToken.reset();
    // The stale pass will not touch the phase any more, so "refreshing" has to be ended here or it
    // would stay on show.
    if (m_phase.kind == Phase::Kind::refreshing)
        assign(m_phase, Phase::briefedOrIdle(m_latest));
    if (hadPass)
        announce();
}

void LiveSummaryService::cancelLoop()
{
    if (m_loop)
        m_loop->cancel();
    m_loop.reset();
}

void LiveSummaryService::startLoop()
{
    m_loop = m_tasks.spawn([this](TaskContext context) -> QCoro::Task<void> { co_await wakeLoop(context); });
}

bool LiveSummaryService::requestIsCurrent(
    const Snapshot &snapshot, quint64 generation, const TaskContext &context) const
{
    if (generation != m_requestGeneration || context.isCancelled() || !m_snapshot)
        return false;
    // The provider is asked again, since the call or profile may have changed without
    // synchronize() having run. The transcript is left out of the comparison: people go on talking
    // while a request is under way, and that does not make its reply stale.
    const Snapshot fresh = m_snapshot();
    return fresh.callID == snapshot.callID && fresh.analysisProfile == snapshot.analysisProfile
        && fresh.profileRevision == snapshot.profileRevision;
}

void LiveSummaryService::clearFailureBackoff()
{
    m_failureStreak = 0;
    assign(m_failureBackoffUntil, std::optional<QDateTime>());
    assign(m_automaticHeld, false);
}

void LiveSummaryService::noteFailure(const std::exception &error, const QDateTime &now)
{
    const auto *failure = dynamic_cast<const Failure *>(&error);
    const bool refused = failure
        && ((failure->kind() == Failure::Kind::http && (failure->status() == 401 || failure->status() == 403))
            || failure->kind() == Failure::Kind::unsupportedAnalysisProfile);
    if (refused) {
        // Asking again cannot help until the account or the profile is another.
        assign(m_automaticHeld, true);
        return;
    }
    // The wait doubles with each failure in a row, up to the effective cadence but not below a
    // minute. With a cadence of 300 seconds the waits are 60, 120, 240 and then 300, where the
    // doubling reaches 480 and is cut. The loop ends at the ceiling, so a long streak cannot
    // overflow the int.
    ++m_failureStreak;
    const int ceiling = std::max(60, m_effectiveCadenceSeconds);
    int seconds = 60;
    for (int step = 1; step < m_failureStreak && seconds < ceiling; ++step)
        seconds *= 2;
    assign(m_failureBackoffUntil, std::optional(now.addSecs(std::min(seconds, ceiling))));
}

QCoro::Task<void> LiveSummaryService::wakeLoop(TaskContext context)
{
    while (true) {
        if (context.isCancelled())
            co_return;
        co_await refresh(context, Trigger::automatic);
        if (context.isCancelled())
            co_return;
        // The delay is read after the pass because the pass sets the gates it depends on. No delay
        // means that the service is off or the cadence is manual; the loop then ends, and start()
        // is what launches a new one.
        const std::optional<int> delay = nextAutomaticWakeDelay();
        if (!delay)
            co_return;
        co_await m_collaborators.sleeper->sleep(context, std::chrono::seconds(std::max(1, *delay)));
    }
}

QCoro::Task<void> LiveSummaryService::refresh(TaskContext, Trigger trigger)
{
    if (!m_isEnabled || m_inFlight || (trigger == Trigger::automatic && m_selectedCadence == LiveSummaryCadence::manual)
        || !m_snapshot)
        co_return;
    const Snapshot snapshot = m_snapshot();
    synchronize(snapshot);
    // Read after synchronize(), which raises the generation when it finds a new call or profile.
    // An earlier reading would make this pass stale from its first check.
    const quint64 generation = m_requestGeneration;
    const QUuid token = QUuid::createUuid();
    // The pass is a task of its own, so invalidateInFlight() can cancel it through its handle
    // whether the loop or the user asked for it, and the loop only waits for its end.
    TaskHandle<void> pass
        = m_tasks.spawn([this, snapshot, trigger, generation](TaskContext context) -> QCoro::Task<void> {
              co_await performRefresh(context, snapshot, trigger, generation);
          });
    m_inFlight = pass;
    m_inFlightToken = token;
    announce();
    co_await pass.wait();
    // While this waited, the pass may have been invalidated and another one started. The token
    // tells them apart, so the older waiter does not clear the handle of the newer pass and let a
    // second one run beside it.
    if (m_inFlightToken == token) {
        m_inFlight.reset();
        m_inFlightToken.reset();
        announce();
    }
}

// --- Cadence and eligibility ------------------------------------------------------------------

int LiveSummaryService::resolvedEffectiveCadence(std::optional<qint64> serverEffective, int legacyMinimum) const
{
    // A server value of at least 1 wins outright, even when it is shorter than the chosen
    // interval. Values such as 0 count as absent, and then the longer of the base and the chosen
    // interval applies: with 300 chosen that is 300 under policy version 1, but 600 with a legacy
    // minimum of 600.
    if (serverEffective && *serverEffective >= 1)
        return int(std::min<qint64>(*serverEffective, maximumServerWaitSeconds));
    const int base = m_refreshPolicyVersion == 1 ? 60 : std::max(1, legacyMinimum);
    return std::max(base, m_selectedCadence.intervalSeconds().value_or(0));
}

void LiveSummaryService::mergeRetryDate(const std::optional<QDateTime> &date)
{
    // Of the stored and the new date, the later one still ahead is kept, so a new reply cannot
    // shorten a back-off. At 10:00, a stored 10:02 and a new 10:01 give 10:02. When both are past
    // or absent the field is cleared.
    const QDateTime current = now();
    std::optional<QDateTime> latest;
    for (const std::optional<QDateTime> &candidate : { m_retryNotBefore, date }) {
        if (liveSummaryLater(candidate, current) && (!latest || *candidate > *latest))
            latest = candidate;
    }
    assign(m_retryNotBefore, latest);
}

std::optional<int> LiveSummaryService::nextAutomaticWakeDelay() const
{
    if (!m_isEnabled || m_selectedCadence == LiveSummaryCadence::manual)
        return std::nullopt;
    const std::optional<QDateTime> gate = m_refreshPolicyVersion == 1 ? m_nextAutomaticEligibleAt : m_nextEligibleAt;
    std::optional<QDateTime> until;
    // An automatic pass has to get past all of these dates, so the latest decides; waking at an
    // earlier one would only find another still closed.
    for (const std::optional<QDateTime> &candidate : { gate, m_retryNotBefore, m_failureBackoffUntil }) {
        if (candidate && (!until || *candidate > *until))
            until = candidate;
    }
    const QDateTime current = now();
    if (until && *until > current) {
        const qint64 milliseconds = current.msecsTo(*until);
        // Rounded up so that the loop does not wake just before the gate: 1500 ms gives 2 seconds,
        // where plain division would give 1. The clamp makes the loop look again at least once an
        // hour.
        const qint64 seconds = (milliseconds + 999) / 1000;
        return int(std::clamp<qint64>(seconds, 1, 3600));
    }
    // With no date ahead, the loop looks for new speech every 15 seconds. Most of these wakes cost
    // no request, as performRefresh() returns early when nothing meaningful was said.
    return 15;
}

QString LiveSummaryService::normalizedSpeech(const QString &text)
{
    return LiveSummaryEvidence::collapsedWhitespace(text);
}

namespace {

// Units that are a whole character each whatever stands around them: Latin, Greek and Cyrillic
// letters, digits and punctuation, without combining marks, surrogates or carriage returns.
bool liveSummaryUnitsAreCharacters(QStringView text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar unit) {
        const char16_t code = unit.unicode();
        // The gaps between the ranges leave out the combining marks at U+0300 to U+036F and U+0483
        // to U+0489, and the zero-width joiner U+200D. A carriage return is left out because it
        // forms one cluster with a following line feed. Answering no for harmless text merely
        // costs the slower count.
        return (code < 0x0300 && code != u'\r') || (code >= 0x0370 && code < 0x0483)
            || (code >= 0x048A && code < 0x0530) || (code >= 0x2010 && code < 0x2028);
    });
}

} // namespace

QString LiveSummaryService::tailCharacters(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    // A character takes at least one unit, so a text of no more than `count` units cannot hold
    // more than `count` characters.
    if (text.size() <= count)
        return text;
    // The common case, read from the tail alone: one unit per character (and the unit before the
    // cut starts no cluster that the cut would split, as none of these units extends another).
    if (liveSummaryUnitsAreCharacters(QStringView(text).right(count + 1)))
        return text.right(count);
    // Otherwise clusters are counted over a window of the tail only.
    const qsizetype window = std::min<qsizetype>(text.size(), 2 * count + 64);
    const QString tail = text.right(window);
    // The window may begin inside a cluster, so it must hold more than `count` of them; the last
    // `count` are then whole. For a count of 100 the window is 264 units, and 101 clusters in it
    // are enough. With fewer, the clusters are unusually long and the whole text is counted.
    if (window < text.size() && text::characterCount(tail) > count)
        return text::suffixCharacters(tail, count);
    return text::suffixCharacters(text, count);
}

QString LiveSummaryService::transcriptRevision(const Snapshot &snapshot)
{
    const QString separator(QChar(0x1E));
    // The parts follow what requestBody() sends, with the same windows and trimming, so two
    // snapshots that differ only outside those windows share a revision. The separator keeps the
    // borders apart: goal "ab" with context "c" hashes differently from "a" with "bc". A new field
    // that should cause a fresh request has to be added here too.
    const QStringList parts {
        tailCharacters(snapshot.transcript, transcriptWindow),
        text::trimmed(snapshot.goal.value_or(QString())),
        text::prefixCharacters(text::trimmed(snapshot.context.value_or(QString())), contextWindow),
        QString::number(snapshot.analysisProfile.version),
        snapshot.analysisProfile.mode.rawValue(),
        snapshot.analysisProfile.lens.rawValue(),
        snapshot.analysisProfile.outputLanguage.rawValue(),
    };
    return QString::fromLatin1(
        QCryptographicHash::hash(parts.join(separator).toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString LiveSummaryService::newSpeechDelta(const QString &previous, const QString &current)
{
    if (previous.isEmpty())
        return current;
    if (current.startsWith(previous))
        return text::trimmed(current.mid(previous.size()));
    // Earlier words were changed, so everything from the first difference on counts as new. From
    // "we ship monday" to "we ship friday now" the common part is 8 units and the delta is "friday
    // now". If the current text is just a shortened form of the previous one, the delta is empty.
    qsizetype common = 0;
    const qsizetype limit = std::min(previous.size(), current.size());
    while (common < limit && previous.at(common) == current.at(common))
        ++common;
    // Never start inside a surrogate pair.
    if (common > 0 && common < current.size() && current.at(common).isLowSurrogate())
        --common;
    return text::trimmed(current.mid(common));
}

bool LiveSummaryService::isMeaningfulAutomaticDelta(const QString &delta)
{
    const QString normalized = normalizedSpeech(delta);
    if (normalized.isEmpty())
        return false;
    if (normalized.size() >= 180) {
        // 180 characters need at least 180 units; counting a bounded head is enough unless its
        // clusters are long.
        const QString head = normalized.left(720);
        if (text::characterCount(head) >= 180
            || (head.size() < normalized.size() && text::characterCount(normalized) >= 180))
            return true;
    }
    // A short delta still counts when it holds one of these cues. They are matched as plain
    // substrings of the lower-cased text, so a new cue must be in lower case, and "risk" is also
    // found in "risky".
    static const QStringList cues {
        u"agreed"_s,
        u"agree"_s,
        u"decided"_s,
        u"decision"_s,
        u"we will"_s,
        u"i will"_s,
        u"will send"_s,
        u"owner"_s,
        u"deadline"_s,
        u"by friday"_s,
        u"by monday"_s,
        u"next step"_s,
        u"action item"_s,
        u"blocker"_s,
        u"blocked"_s,
        u"risk"_s,
        u"approved"_s,
        u"rejected"_s,
        u"launch"_s,
        u"pushed"_s,
        u"moved to"_s,
        u"согласовали"_s,
        u"решили"_s,
        u"утвердили"_s,
        u"перенесли"_s,
        u"дедлайн"_s,
        u"до пятницы"_s,
        u"следующий шаг"_s,
        u"блокер"_s,
        u"риск"_s,
        u"я отправлю"_s,
    };
    const QString lower = text::lowercased(normalized);
    for (const QString &cue : cues)
        if (lower.contains(cue))
            return true;
    // Amounts, percentages and durations count too: "$5", "20%", "1.5 eur" and "3 weeks" match,
    // while a bare "42" does not. The units are written in lower case, so the lower-cased text has
    // to be searched for "USD" to be found.
    static const QRegularExpression figures(
        u"(?:[$€£]\\s?\\d|\\d+(?:[.,]\\d+)?\\s?(?:%|usd|eur|rub|days?|weeks?|months?))"_s,
        QRegularExpression::UseUnicodePropertiesOption);
    return figures.match(lower).hasMatch();
}

// Follows the checks a manual pass meets in performRefresh(), so that a refresh offered to the
// user does not end without a request. The automatic gate, the failure back-off and the hold are
// absent here because they do not stop a manual pass. The hash of the transcript comes last, after
// the cheaper tests.
bool LiveSummaryService::canRefreshNow(const QDateTime &date) const
{
    // Without a backend a refresh could only fail again.
    if (!m_isEnabled || m_inFlight || !m_snapshot || !backendEndpoint(m_collaborators.baseURLProvider()))
        return false;
    if (liveSummaryLater(m_retryNotBefore, date))
        return false;
    if (m_refreshPolicyVersion != 1 && liveSummaryLater(m_nextEligibleAt, date))
        return false;
    const Snapshot snapshot = m_snapshot();
    // Non-blank speech is all the normalised text would tell here.
    if (std::all_of(
            snapshot.speechText.cbegin(), snapshot.speechText.cend(), [](QChar unit) { return unit.isSpace(); }))
        return false;
    return !m_lastSubmittedRevision || transcriptRevision(snapshot) != *m_lastSubmittedRevision;
}

QString LiveSummaryService::cadenceStatus(const QDateTime &date) const
{
    if (!m_isEnabled)
        return u"Off in AI Settings."_s;
    if (!backendEndpoint(m_collaborators.baseURLProvider()))
        return u"Live Summary runs on the Brindove backend, and this build has none, so no briefing is made."_s;
    // The retry date is tested before the cadence texts because it holds manual and automatic
    // passes alike.
    if (liveSummaryLater(m_retryNotBefore, date))
        return u"Retry "_s + relativeAvailability(*m_retryNotBefore, date) + u"."_s;
    const bool policyOne = m_refreshPolicyVersion == 1;
    if (m_selectedCadence == LiveSummaryCadence::manual) {
        if (!policyOne && liveSummaryLater(m_nextEligibleAt, date))
            return u"Manual · available "_s + relativeAvailability(*m_nextEligibleAt, date) + u"."_s;
        return u"Manual · refresh when you choose."_s;
    }
    QString prefix;
    if (m_selectedCadence == LiveSummaryCadence::adaptive && !m_lastSuccessfulAt && !m_refreshPolicyVersion) {
        // Until the backend answers, the adaptive pace is its own; the first check comes soon after
        // meaningful speech, as Settings says.
        prefix = u"Adaptive · about once a minute"_s;
    } else if (m_selectedCadence == LiveSummaryCadence::adaptive) {
        prefix = u"Adaptive · currently "_s + intervalPhrase(m_effectiveCadenceSeconds);
    } else if (m_selectedCadence.intervalSeconds() == m_effectiveCadenceSeconds) {
        // The title alone is enough when the chosen interval is the one in force. When the two
        // differ, both are named: 300 seconds chosen with 600 in force ends in "selected ·
        // currently every 10 min".
        prefix = m_selectedCadence.compactTitle();
    } else {
        prefix = m_selectedCadence.compactTitle() + u" selected · currently "_s
            + intervalPhrase(m_effectiveCadenceSeconds);
    }
    if (policyOne) {
        if (liveSummaryLater(m_nextAutomaticEligibleAt, date))
            return prefix + u" · next automatic check "_s + relativeAvailability(*m_nextAutomaticEligibleAt, date)
                + u"."_s;
        return prefix + u" · waiting for meaningful new speech."_s;
    }
    if (liveSummaryLater(m_nextEligibleAt, date))
        return prefix + u" · next check "_s + relativeAvailability(*m_nextEligibleAt, date)
            + u" · only after new speech."_s;
    return prefix + (m_waitingForNewSpeech ? u" · waiting for new speech."_s : u" · only after new speech."_s);
}

std::optional<QUrl> LiveSummaryService::backendEndpoint(const QString &baseURL)
{
    QString base = text::trimmed(baseURL);
    if (base.isEmpty())
        return std::nullopt;
    if (base.endsWith(u'/'))
        base.chop(1);
    // One trailing slash is removed above so that the path does not start with two. Strict mode
    // rejects a malformed address instead of repairing it. The callers take an empty result to
    // mean that there is no backend.
    const QUrl url(base + u"/api/live-summary"_s, QUrl::StrictMode);
    // The bearer token goes over https only (plain http to this machine aside).
    if (!url.isValid() || url.host().isEmpty() || !Net::mayCarryCredentials(url))
        return std::nullopt;
    return url;
}

QString LiveSummaryService::relativeAvailability(const QDateTime &target, const QDateTime &now)
{
    const qint64 milliseconds = now.msecsTo(target);
    // Integer division cuts towards zero, so the positive side adds 999 to round up. A wait of
    // 60500 ms becomes 61 seconds and then "in 2 min", while 60000 ms gives "in 1 min". A target
    // already past ends up as "in less than a minute".
    const qint64 seconds = milliseconds <= 0 ? -((-milliseconds) / 1000) : (milliseconds + 999) / 1000;
    if (seconds <= 59)
        return u"in less than a minute"_s;
    return u"in "_s + QString::number((seconds + 59) / 60) + u" min"_s;
}

QString LiveSummaryService::intervalPhrase(int seconds)
{
    // Whole minutes are shown as minutes: 600 gives "every 10 min" and 90 gives "every 90 sec".
    // Zero or a negative value is shown as 1 second.
    if (seconds >= 1 && seconds % 60 == 0)
        return u"every "_s + QString::number(seconds / 60) + u" min"_s;
    return u"every "_s + QString::number(std::max(1, seconds)) + u" sec"_s;
}

// --- Request and reply ------------------------------------------------------------------------

QJsonValue LiveSummaryService::requestBody(const Snapshot &snapshot, const QString &revision, Trigger trigger) const
{
    QJsonObject body;
    // post() hands in a transcript somewhat longer than the window, and this cut brings it down to
    // size after the redaction. Cutting before the redaction would bring back the problem of split
    // terms.
    body.insert(u"transcript"_s, tailCharacters(snapshot.transcript, transcriptWindow));
    body.insert(u"previousHeadlines"_s, QJsonArray::fromStringList(m_shownHeadlines));
    body.insert(u"previousRecap"_s, QJsonArray::fromStringList(LiveSummaryRecap::recentTitles(m_recap, 12)));
    QString cadenceMode = u"fixed"_s;
    if (m_selectedCadence == LiveSummaryCadence::adaptive)
        cadenceMode = u"adaptive"_s;
    else if (m_selectedCadence == LiveSummaryCadence::manual)
        cadenceMode = u"manual"_s;
    body.insert(u"cadenceMode"_s, cadenceMode);
    body.insert(u"refreshTrigger"_s, trigger == Trigger::manual ? u"manual"_s : u"automatic"_s);
    body.insert(u"transcriptRevision"_s, revision);
    body.insert(u"analysisProfile"_s, snapshot.analysisProfile.toJson());
    if (const std::optional<int> interval = m_selectedCadence.intervalSeconds())
        body.insert(u"requestedCadenceSeconds"_s, *interval);
    // Blank optional texts are left out of the body instead of being sent as empty strings; the
    // same holds for the goal and the context below.
    if (const QString callID = text::trimmed(snapshot.callID.value_or(QString())); !callID.isEmpty())
        body.insert(u"callId"_s, callID);
    if (const QString goal = text::trimmed(snapshot.goal.value_or(QString())); !goal.isEmpty())
        body.insert(u"goal"_s, goal);
    if (const QString context = text::trimmed(snapshot.context.value_or(QString())); !context.isEmpty())
        body.insert(u"context"_s, text::prefixCharacters(context, contextWindow));
    return body;
}

QCoro::Task<LiveSummaryService::Reply> LiveSummaryService::post(
    TaskContext context, Snapshot snapshot, QString revision, quint64 generation, Trigger trigger)
{
    // The endpoint is settled before the token is asked for, so without a usable backend the token
    // provider is not called at all.
    const std::optional<QUrl> endpoint = backendEndpoint(m_collaborators.baseURLProvider());
    if (!endpoint)
        throw Failure::noBackend();
    const QUrl url = *endpoint;
    const std::optional<QString> token = co_await m_collaborators.tokenProvider(context);
    if (!token)
        throw Failure::notSignedIn();
    // Fetching the token may have taken a while. The call or the profile can have changed
    // meanwhile, and this check comes before the transcript is sent, so nothing of an outdated
    // snapshot leaves.
    if (!requestIsCurrent(snapshot, generation, context))
        throw CancellationError();

    // What leaves the machine goes through the outbound redaction; a little more than the window
    // is redacted so that no term is cut in half at its start.
    Snapshot sent = snapshot;
    sent.transcript = m_collaborators.redact(tailCharacters(snapshot.transcript, transcriptWindow + 256));
    if (sent.goal)
        sent.goal = m_collaborators.redact(*sent.goal);
    // The context is kept from its beginning, so the surplus of 256 characters protects a term at
    // the end of the window, not at its start. The revision is not recomputed from the redacted
    // copy: it stays that of the original snapshot, which later passes compare with.
    if (sent.context)
        sent.context = m_collaborators.redact(text::prefixCharacters(*sent.context, contextWindow + 256));
    const QByteArray body = json::serialize(requestBody(sent, revision, trigger));

    QNetworkRequest request(url);
    request.setTransferTimeout(60'000);
    ManagedBackendRequestPolicy::apply(request, token);
    // Set after the policy has been applied, so 90 seconds is the timeout the request is sent
    // with.
    request.setTransferTimeout(90'000);
    const HttpReply reply = co_await m_collaborators.send(context, request, body);

    const int status = reply.status.value_or(0);
    // Never the headers or the bodies: they carry the token and the call.
    qCInfo(Log::network, "event=live_summary_check status=%d bytes=%lld revision=%s", status, qint64(reply.body.size()),
        qUtf8Printable(revision.left(12)));
    if (status >= 200 && status <= 299) {
        Reply decoded = Reply::decode(reply.body);
        // The reply has to name the profile that was asked for. One that names none is accepted
        // only for the default profile; otherwise a briefing made under other rules would be shown
        // as if it followed the chosen ones.
        const bool honoured = decoded.analysisProfile ? *decoded.analysisProfile == snapshot.analysisProfile
                                                      : snapshot.analysisProfile.isDefault();
        if (!honoured)
            throw Failure::unsupportedAnalysisProfile();
        co_return decoded;
    }
    const std::optional<ErrorReply> error = ErrorReply::decode(reply.body);
    const QString reason = error && error->reason ? text::lowercased(*error->reason) : QString();
    const QDateTime current = now();
    if (error && error->refreshPolicyVersion == 1 && (status == 429 || status == 503)) {
        std::optional<QDateTime> retry = liveSummaryClampedDate(error->retryNotBefore, current);
        // A 429 with the reason "cadence" and no retry date limits automatic passes alone, so no
        // retry date is made up and the user may still refresh. The other cases without a date get
        // a minute for all passes.
        if (!retry && !(status == 429 && reason == u"cadence"_s))
            retry = current.addSecs(60);
        std::optional<int> cadence;
        // The lower bound is the smallest int, not 0 or 1, so a zero or negative cadence passes
        // through and resolvedEffectiveCadence() treats it as absent. The upper bound is applied
        // before the cast.
        if (error->effectiveCadenceSeconds)
            cadence = int(std::clamp<qint64>(
                *error->effectiveCadenceSeconds, std::numeric_limits<int>::min(), maximumServerWaitSeconds));
        throw Failure::policyLimited(
            liveSummaryClampedDate(error->nextAutomaticEligibleAt, current), retry, status, cadence);
    }
    if (status == 429) {
        // The seconds in the body are preferred to the Retry-After header, and an explicit date is
        // preferred to both. With no date and a length of 120, the gate lies two minutes after the
        // reply.
        const std::optional<qint64> length
            = error && error->retryAfterSeconds ? error->retryAfterSeconds : liveSummaryRetryAfter(reply.retryAfter);
        std::optional<QDateTime> eligible
            = liveSummaryClampedDate(error ? error->nextEligibleAt : std::nullopt, current);
        if (!eligible && length)
            eligible = current.addSecs(*liveSummarySeconds(length));
        // Also a 429 that names no cooldown and gives no time: the pass then waits a minute
        // rather than asking again at the next wake.
        throw Failure::cadenceLimited(eligible);
    }
    throw Failure::http(status);
}

void LiveSummaryService::applyCadenceMetadata(const Reply &reply, const QDateTime &at, bool startsCadence)
{
    // Any version other than 1 counts as the legacy policy. This has to be set first, because
    // resolvedEffectiveCadence() below picks its base by the version.
    assign(m_refreshPolicyVersion, reply.refreshPolicyVersion == 1 ? std::optional<int>(1) : std::nullopt);
    if (const std::optional<int> cadence = liveSummarySeconds(reply.cadenceSeconds); cadence && *cadence >= 1)
        assign(m_cadenceSeconds, *cadence);
    assign(m_effectiveCadenceSeconds, resolvedEffectiveCadence(reply.effectiveCadenceSeconds, m_cadenceSeconds));
    const bool policyOne = m_refreshPolicyVersion == 1;
    // A counted reply under the legacy policy sets the single gate and clears the automatic one,
    // so no date of the other scheme is left behind. The gate is the server's date, else its retry
    // seconds, else the effective cadence: without the first two, a pass begun at 10:00 with a
    // cadence of 600 gives 10:10.
    if (startsCadence && !policyOne) {
        assign(m_nextAutomaticEligibleAt, std::optional<QDateTime>());
        std::optional<QDateTime> next = liveSummaryClampedDate(reply.nextEligibleAt, at);
        if (!next) {
            const std::optional<int> retryAfter = liveSummarySeconds(reply.retryAfterSeconds);
            next = at.addSecs(retryAfter && *retryAfter >= 1 ? *retryAfter : std::max(1, m_effectiveCadenceSeconds));
        }
        assign(m_nextEligibleAt, next);
    } else if (startsCadence) {
        assign(m_nextEligibleAt, std::optional<QDateTime>());
        // An absent date clears the automatic gate. The loop then goes back to its 15-second
        // checks, and the test for meaningful speech decides when to ask.
        assign(m_nextAutomaticEligibleAt, liveSummaryClampedDate(reply.nextAutomaticEligibleAt, at));
        mergeRetryDate(liveSummaryClampedDate(reply.retryNotBefore, at));
    } else if (!policyOne) {
        assign(m_nextAutomaticEligibleAt, std::optional<QDateTime>());
    } else {
        // A reply that does not count leaves the existing cooldown as it is, but a back-off
        // demanded by the server is still honoured.
        mergeRetryDate(liveSummaryClampedDate(reply.retryNotBefore, at));
    }
}

// --- Evidence and texts -----------------------------------------------------------------------

QList<LiveSummaryItem> LiveSummaryService::validatedEvidence(const QList<ReplyItem> &items, const QString &transcript)
{
    return liveSummaryValidated(items, LiveSummaryEvidence::Transcript(transcript));
}

std::optional<LiveSummaryAction> LiveSummaryService::validatedAction(
    const std::optional<ReplyAction> &action, const QString &transcript)
{
    return liveSummaryValidatedAction(action, LiveSummaryEvidence::Transcript(transcript));
}

std::optional<LiveSummaryCoaching> LiveSummaryService::validatedCoaching(
    const std::optional<ReplyCoaching> &coaching, const QString &transcript)
{
    return liveSummaryValidatedCoaching(coaching, LiveSummaryEvidence::Transcript(transcript));
}

QString LiveSummaryService::message(const std::exception &error, const QDateTime &now)
{
    return LiveSummaryTexts::message(error, now);
}

QString LiveSummaryService::cooldownMessage(
    const std::optional<QDateTime> &until, const QString &prefix, const QDateTime &now)
{
    return LiveSummaryTexts::cooldownMessage(until, prefix, now);
}

QString LiveSummaryService::backOffText()
{
    return u"Live Summary is temporarily paused. The footer shows when you can retry."_s;
}

// --- The refresh pass -------------------------------------------------------------------------

void LiveSummaryService::handleFailure(const std::exception &error, const QDateTime &current)
{
    const auto *failure = dynamic_cast<const Failure *>(&error);
    if (failure && failure->kind() == Failure::Kind::cadenceLimited) {
        // A legacy cooldown is not treated as an error: it adds nothing to the failure streak and
        // keeps the last briefing on show. Clearing the version makes m_nextEligibleAt the gate in
        // force, for manual passes too. Without a date it lies a minute after the start of the
        // pass.
        assign(m_refreshPolicyVersion, std::optional<int>());
        assign(m_nextAutomaticEligibleAt, std::optional<QDateTime>());
        assign(m_nextEligibleAt, std::optional(failure->eligibleAt().value_or(current.addSecs(60))));
        assign(m_waitingForNewSpeech, false);
        assign(m_phase, m_latest ? Phase::briefed(*m_latest) : Phase::quiet(cadenceCooldownReason, current));
        return;
    }
    if (failure && failure->kind() == Failure::Kind::policyLimited) {
        assign(m_refreshPolicyVersion, std::optional<int>(1));
        std::optional<qint64> cadence;
        if (failure->cadence())
            cadence = *failure->cadence();
        assign(m_effectiveCadenceSeconds, resolvedEffectiveCadence(cadence, m_cadenceSeconds));
        assign(m_nextAutomaticEligibleAt, failure->automaticEligibleAt());
        mergeRetryDate(failure->retryNotBefore());
        assign(m_waitingForNewSpeech, false);
        // Only a back-off still ahead is shown as a failure. A limit on automatic passes alone
        // leaves the briefing in view, or a quiet cooldown note when there is none yet.
        if (liveSummaryLater(m_retryNotBefore, current)) {
            assign(m_phase,
                Phase::failed(failure->status() == 503 ? message(Failure::http(503), current) : backOffText()));
        } else {
            assign(m_phase, m_latest ? Phase::briefed(*m_latest) : Phase::quiet(cadenceCooldownReason, current));
        }
        return;
    }
    if (failure && failure->kind() == Failure::Kind::http && failure->status() == 503) {
        // A plain 503 holds all passes for a minute, measured from the start of the pass, and does
        // not lengthen our own back-off. Other failures go to noteFailure(), which holds back
        // automatic passes only.
        mergeRetryDate(current.addSecs(60));
        if (m_refreshPolicyVersion != 1)
            assign(m_nextEligibleAt, std::optional(current.addSecs(60)));
    } else {
        noteFailure(error, current);
    }
    assign(m_phase, Phase::failed(message(error, current)));
}

QCoro::Task<void> LiveSummaryService::performRefresh(
    TaskContext context, Snapshot snapshot, Trigger trigger, quint64 generation)
{
    if (!requestIsCurrent(snapshot, generation, context))
        co_return;
    // This one time stands for the whole pass. The last success, the gates set from the reply and
    // the date of the briefing are all measured from here, not from the arrival of the reply.
    const QDateTime current = now();
    assign(m_lastAttempt, std::optional(current));

    // The server's back-off holds every refresh.
    if (liveSummaryLater(m_retryNotBefore, current)) {
        assign(m_waitingForNewSpeech, false);
        // A failure already on show may say more than the general text, so it is kept.
        if (m_phase.kind != Phase::Kind::failed)
            assign(m_phase, Phase::failed(backOffText()));
        co_return;
    }
    // The cooldown gate: one gate for all under the legacy policy, automatic passes only under 1.
    std::optional<QDateTime> gate = m_nextEligibleAt;
    // Under policy version 1 a manual pass has no cooldown gate at all; the retry date tested
    // above is what can still stop it.
    if (m_refreshPolicyVersion == 1)
        gate = trigger == Trigger::automatic ? m_nextAutomaticEligibleAt : std::nullopt;
    if (liveSummaryLater(gate, current)) {
        assign(m_waitingForNewSpeech, false);
        assign(m_phase, m_latest ? Phase::briefed(*m_latest) : Phase::quiet(cadenceCooldownReason, current));
        co_return;
    }
    // Our own back-off after failures the server gave no date for: automatic passes wait, and
    // the failure they show stays.
    if (trigger == Trigger::automatic && (m_automaticHeld || liveSummaryLater(m_failureBackoffUntil, current))) {
        assign(m_waitingForNewSpeech, false);
        co_return;
    }
    const QString speech = normalizedSpeech(snapshot.speechText);
    if (speech.isEmpty()) {
        assign(m_waitingForNewSpeech, true);
        assign(m_phase, Phase::briefedOrIdle(m_latest));
        co_return;
    }
    const QString revision = transcriptRevision(snapshot);
    // This stops manual passes as well, since the same input was already answered. The revision
    // also covers the goal, the context and the profile, so changing one of those lets the pass
    // through with no new speech.
    if (m_lastSubmittedRevision == revision) {
        assign(m_waitingForNewSpeech, true);
        // The notice that a goal is missing stays while the goal is still blank. Replacing it with
        // "no-new-speech" would hide what the user can do about it.
        const bool keepsNoGoalNotice = m_phase.kind == Phase::Kind::quiet && m_phase.reason == u"no-goal"_s
            && text::isBlank(snapshot.goal.value_or(QString()));
        if (!keepsNoGoalNotice)
            assign(m_phase, m_latest ? Phase::briefed(*m_latest) : Phase::quiet(u"no-new-speech"_s, current));
        co_return;
    }
    // Only automatic passes need a meaningful change; a manual one goes ahead with any new
    // revision. The comparison is with the speech of the last counted reply, so small additions
    // add up over several wakes until they are enough.
    if (trigger == Trigger::automatic && !isMeaningfulAutomaticDelta(newSpeechDelta(m_lastSubmittedSpeech, speech))) {
        assign(m_waitingForNewSpeech, true);
        assign(m_phase, Phase::briefedOrIdle(m_latest));
        co_return;
    }

    assign(m_waitingForNewSpeech, false);
    assign(m_phase, Phase::refreshing());
    std::optional<Reply> reply;
    // The exception is kept instead of handled at once, because the staleness check below has to
    // cover failures as well as replies. The error of a cancelled pass must not overwrite the
    // state of the call that replaced it.
    std::exception_ptr failure;
    try {
        reply = co_await post(context, snapshot, revision, generation, trigger);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever made the pass stale (a new call, another profile, the switch, stop()) has already
    // put the state where it belongs.
    if (!requestIsCurrent(snapshot, generation, context))
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError &) {
            // A cancellation in a pass that is still current is not a failure: nothing is counted,
            // and the last briefing returns.
            assign(m_phase, Phase::briefedOrIdle(m_latest));
        } catch (const std::exception &error) {
            handleFailure(error, current);
        }
        co_return;
    }

    clearFailureBackoff();
    // The revision is stored even for a reply that does not count, so the same input is not sent
    // twice. The speech is stored only for one that counts: after a "no-goal" reply, adding a goal
    // changes the revision, and the speech since the last counted reply is still new to an
    // automatic pass.
    m_lastSubmittedRevision = revision;
    const bool counts = !liveSummaryNoCountReason(reply->reason);
    if (counts) {
        m_lastSubmittedSpeech = speech;
        // A reply from the server's cache does not move the time of the last success, from which
        // configure() rebuilds the gate. An absent flag is not equal to true, so such a reply is
        // taken as fresh.
        if (!(reply->execution && reply->execution->cacheHit == true))
            m_lastSuccessfulAt = current;
    }
    applyCadenceMetadata(*reply, current, counts);
    assign(m_usedBackupModel, liveSummaryUsedBackupModel(reply->execution));

    // One normalised transcript for every quote of the reply.
    const LiveSummaryEvidence::Transcript evidence(snapshot.transcript);
    QList<Chapter> accepted;
    for (const ReplyChapter &chapter : reply->recap.value_or(QList<ReplyChapter>()))
        if (auto valid = LiveSummaryEvidence::chapter(chapter.title, chapter.gist, chapter.quote, evidence))
            accepted.append(*valid);
    // The recap is extended before the test for a quiet reply, so a reply with nothing new to
    // brief can still add chapters.
    if (!accepted.isEmpty())
        assign(m_recap, LiveSummaryRecap::merge(m_recap, accepted, recapCap));

    // The older "items" list stands in only when "whatChanged" is absent. Entries that fail
    // validation are dropped one by one, without failing the reply.
    const QList<Item> whatChanged = liveSummaryValidated(
        reply->whatChanged ? *reply->whatChanged : reply->items.value_or(QList<ReplyItem>()), evidence);
    const QList<Item> whyItMatters = liveSummaryValidated(reply->whyItMatters.value_or(QList<ReplyItem>()), evidence);
    const std::optional<Action> action = liveSummaryValidatedAction(reply->nextAction, evidence);
    const std::optional<Coaching> coaching = liveSummaryValidatedCoaching(reply->coaching, evidence);
    // A reply whose entries were all dropped is treated like one that reports nothing new. The
    // phase turns quiet with the server's reason, and m_latest keeps the previous briefing for
    // later phases.
    if (reply->nothingNew || (whatChanged.isEmpty() && whyItMatters.isEmpty() && !action && !coaching)) {
        assign(m_phase, Phase::quiet(reply->reason, current));
        co_return;
    }
    const Briefing briefing { reply->headline, whatChanged, whyItMatters, action, coaching, current,
        snapshot.analysisProfile };
    assign(m_latest, std::optional(briefing));
    assign(m_phase, Phase::briefed(briefing));

    QStringList shown = m_shownHeadlines;
    const auto remember = [&shown](const QString &text) { shown.append(text::prefixCharacters(text, 300)); };
    for (const Item &item : whatChanged)
        remember(item.text);
    for (const Item &item : whyItMatters)
        remember(item.text);
    if (action)
        remember(action->text);
    if (coaching)
        remember(coaching->text);
    // The first copy of a repeated text is kept, so it stays at its older place and can be trimmed
    // sooner: A, B followed by A leaves A, B. Trimming takes from the front, which keeps the
    // newest texts for the "previousHeadlines" of the next request.
    shown.removeDuplicates();
    if (shown.size() > shownHeadlinesCap)
        shown.remove(0, shown.size() - shownHeadlinesCap);
    if (shown != m_shownHeadlines) {
        m_shownHeadlines = shown;
        announce();
    }
}

} // namespace velmora
