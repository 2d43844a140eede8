/*
 * Turns incoming D-Bus signals into actions on the running application, such as starting a prompt,
 * presenting a poll, changing a setting or writing a dump. Control enters through install, which
 * takes the settings baseline and subscribes one slot to each hook name; that slot unpacks the
 * payload, authorizes it and picks the handler by the signal's member name. Handlers reach the
 * application through a guarded store pointer and share the process-wide hook records, where one
 * command leaves ids that a later one compares. So a poll or notice must be presented before it
 * can be cleared, and a replay is given the id that newCall recorded. Outcomes show in the log or
 * in dump files.
 */
#include "App/LiveTestHookRegistration.h"

#include "App/LiveTestSettings.h"
#include "App/LiveTestSnapshot.h"
#include "App/LiveTestSteering.h"
#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SyntheticReplay/SyntheticReplay.h"
#include "AppState/Workspace/Workspace.h"
#include "Config/Log.h"
#include "Detection/CallDetector.h"
#include "Dev/LiveTestHooks.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/ClarifyingQuestion.h"
#include "Models/QuickPrompt.h"
#include "Persistence/PrivateFiles.h"
#include "Platform/DesktopAccessibility.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDateTime>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Installed observers live for the rest of the process: a second store gets none.
bool installedInThisProcess = false;

// The payload value when it is a string; any other type counts as missing.
std::optional<QString> stringValue(const QVariantMap &payload, const QString &key)
{
    // A key that is absent yields an invalid QVariant, whose type is not QString, so it ends as
    // nullopt just like a wrong type. Nothing is converted: an integer 5 is refused, not turned
    // into "5". An empty string does count as present, and callers that care must test for it.
    const QVariant value = payload.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// The probe a driver runs to read which model answers.
QuickPrompt modelSnapshotProbe()
{
    // The text has 27 characters, so the 80-character cut for the tooltip below leaves it whole.
    const QString text = u"Reply with one word: ready."_s;
    return QuickPrompt { .id = u"livetest-model-snapshot"_s,
        .icon = u"checkmark"_s,
        .title = u"Model snapshot probe"_s,
        .shortTitle = std::nullopt,
        .tooltip = text.left(80),
        .prompt = text,
        .isCustom = true };
}

// The Falcon poll, with fresh ids each time.
PendingClarification fixturePoll()
{
    // Each option gets its own id at the moment the poll is built, so two polls share none
    // although their wording is the same.
    const auto option = [](const QString &label, const QString &detail) {
        return ClarifyingQuestion::Option { QUuid::createUuid(), label, detail };
    };
    ClarifyingQuestion question;
    question.id = QUuid::createUuid();
    question.question = u"Which rollout constraint should the recommendation prioritize?"_s;
    question.header = u"Priority"_s;
    question.options = { option(u"SLA safety"_s, u"Prefer the lowest operational risk."_s),
        option(u"Delivery speed"_s, u"Prefer the earliest viable launch."_s),
        option(u"Unit economics"_s, u"Prefer the lowest ongoing cost."_s) };
    question.multiSelect = false;
    // The first id is the one promptSurface keeps on record. Because it is new for each poll,
    // removeInjectedPoll can tell this poll from any other question, including an earlier poll
    // with identical text.
    return PendingClarification { QUuid::createUuid(), u"How should the Falcon rollout proceed?"_s, {}, { question } };
}

// Looks the id up by exact match and hands back a copy, so callers hold nothing that points into
// the shared list. An unknown or empty result is theirs to handle.
std::optional<QuickPrompt> builtInPrompt(const QString &id)
{
    const QList<QuickPrompt> &prompts = QuickPrompts::all();
    const auto found = std::find_if(
        prompts.cbegin(), prompts.cend(), [&id](const QuickPrompt &candidate) { return candidate.id == id; });
    return found == prompts.cend() ? std::nullopt : std::optional<QuickPrompt>(*found);
}

// Unpacks the single a{sv} argument. With no argument, two arguments or another signature the
// result is an empty map, so the authorization check in received is given no nonce at all.
QVariantMap payloadOf(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // The signature is tested before the cast because qdbus_cast demarshals to the requested type
    // without reporting a mismatch.
    if (arguments.size() != 1 || message.signature() != "a{sv}"_L1)
        return {};
    return qdbus_cast<QVariantMap>(arguments.front());
}

} // namespace

// Gathers the values afresh on each call. The registration keeps its own copy of the Run it was
// installed with, so commands are checked against that copy and not against a later reading.
LiveTestHookRegistration::Run LiveTestHookRegistration::Run::process()
{
    return { .isDevBuild = LiveTestHooks::isDevBuild,
        .expectedNonce = LiveTestHooks::expectedNonce(),
        .artifactRoot = LiveTestHooks::artifactRoot() };
}

// The list drives the subscriptions in install, while the branches in received do the work. A new
// hook needs both: without an entry here its signal is not subscribed to, and without a branch
// there it only logs.
const QStringList &LiveTestHookRegistration::hookNames()
{
    static const QStringList names
        = { u"toggleRecording"_s, u"runPrompt"_s, u"cancelPrompt"_s, u"dumpState"_s, u"dumpToolInventory"_s,
              u"replaySyntheticAudio"_s, u"dumpSyntheticCallStatus"_s, u"ask"_s, u"injectLine"_s, u"promptSurface"_s,
              u"clearPromptSurface"_s, u"newCall"_s, u"openSettings"_s, u"closeSettings"_s, u"applySetting"_s,
              u"restoreSettings"_s, u"setSyntheticCallGoal"_s, u"refreshBlindSpot"_s, u"glossarySuggestions"_s };
    return names;
}

LiveTestHookRegistration *LiveTestHookRegistration::install(
    QDBusConnection bus, AppState &store, MCPConnectionManager *connectors, const Run &run, QObject *parent)
{
    // Any one of these conditions is enough to refuse, and the refusal comes before the baseline
    // is captured or anything is subscribed, so a refused run leaves the store and the flag as
    // they were.
    if (!run.isDevBuild || installedInThisProcess || !LiveTestHooks::validLiveTestNonce(run.expectedNonce)
        || !LiveTestHooks::isOwnerOnlyArtifactRoot(run.artifactRoot, ::getuid()) || !bus.isConnected()) {
        qCInfo(Log::general) << "livetest: hooks disabled (missing secure run configuration)";
        return nullptr;
    }
    // The configuration a restore returns to: the one in force now, before any command.
    LiveTestSettings::baseline() = LiveTestSettings::captureBaseline(store);
    // The parent given here owns the object; the caller gets a plain pointer and must not delete
    // it while also relying on the parent to do so.
    auto *registration = new LiveTestHookRegistration(store, connectors, run, parent);
    // The empty service and path match any sender and any object, leaving the interface and member
    // as the filter. A subscription that fails costs only its own hook: the loop warns and goes
    // on, and the registration still counts as installed.
    for (const QString &hook : hookNames()) {
        if (!bus.connect(QString(), QString(), QString::fromLatin1(interfaceName), hook, registration,
                SLOT(received(QDBusMessage)))) {
            qCWarning(Log::general) << "livetest: could not observe" << hook;
        }
    }
    // Set only once the object exists, so an attempt refused above does not use up the one
    // installation.
    installedInThisProcess = true;
    // The desktop's accessibility settings are asked for now, so the first snapshot has them.
    DesktopAccessibility::shared();
    qCInfo(Log::general) << "livetest: hooks installed (dev build)";
    return registration;
}

// The store and the connectors are held through QPointer, which turns null when the object is
// destroyed. That is why handlers test m_store before use, even though install demands a
// reference. The connectors may be null from the start.
LiveTestHookRegistration::LiveTestHookRegistration(
    AppState &store, MCPConnectionManager *connectors, Run run, QObject *parent)
    : QObject(parent)
    , m_store(&store)
    , m_connectors(connectors)
    , m_run(std::move(run))
{ }

// The one slot behind every subscription. Authorization comes before the dispatch, so no handler
// below runs for a command that failed it.
void LiveTestHookRegistration::received(const QDBusMessage &message)
{
    // The handlers touch the store and widgets directly, without locks, so they must run on the
    // thread this object lives in. The assertion is compiled out when Qt's debug checks are off.
    Q_ASSERT(QThread::currentThread() == thread());
    const QString hook = message.member();
    const QVariantMap payload = payloadOf(message);
    if (!LiveTestHooks::commandAuthorized(
            stringValue(payload, u"nonce"_s), m_run.expectedNonce, m_run.artifactRoot, m_run.isDevBuild)) {
        // The driver waits for the dump's file or the replay's receipt, so a refusal is worth a line.
        if (hook == "dumpState"_L1)
            qCCritical(Log::general) << "livetest: rejected state dump";
        else if (hook == "replaySyntheticAudio"_L1)
            qCCritical(Log::general) << "livetest: synthetic audio replay rejected";
        return;
    }
    // Names are compared exactly, including case, and at most one branch runs. Handlers that take
    // no payload have nothing to read beyond the nonce already checked.
    if (hook == "dumpToolInventory"_L1) {
        dumpToolInventory(payload);
    } else if (hook == "toggleRecording"_L1) {
        toggleRecording();
    } else if (hook == "runPrompt"_L1) {
        runPrompt(payload);
    } else if (hook == "cancelPrompt"_L1) {
        cancelPrompt(payload);
    } else if (hook == "ask"_L1) {
        ask(payload);
    } else if (hook == "injectLine"_L1) {
        injectLine(payload);
    } else if (hook == "promptSurface"_L1) {
        promptSurface(payload);
    } else if (hook == "clearPromptSurface"_L1) {
        clearPromptSurface(payload);
    } else if (hook == "newCall"_L1) {
        newCall();
    } else if (hook == "replaySyntheticAudio"_L1) {
        replaySyntheticAudio(payload);
    } else if (hook == "dumpSyntheticCallStatus"_L1) {
        dumpSyntheticCallStatus(payload);
    } else if (hook == "dumpState"_L1) {
        dumpState(payload);
    } else if (hook == "openSettings"_L1) {
        openSettings(payload);
    } else if (hook == "closeSettings"_L1) {
        closeSettings();
    } else if (hook == "applySetting"_L1) {
        applySetting(payload);
    } else if (hook == "restoreSettings"_L1) {
        if (m_store)
            LiveTestSettings::restoreBaseline(*m_store);
    } else if (hook == "setSyntheticCallGoal"_L1) {
        // The optionals are passed on as they are instead of being flattened to empty strings, so
        // the steering functions can still tell a missing id from an empty one.
        if (m_store)
            LiveTestSteering::setSyntheticCallGoal(
                *m_store, stringValue(payload, u"fixtureID"_s), stringValue(payload, u"commandID"_s));
    } else if (hook == "refreshBlindSpot"_L1) {
        if (m_store)
            LiveTestSteering::refreshBlindSpot(
                *m_store, stringValue(payload, u"fixtureID"_s), stringValue(payload, u"commandID"_s));
    } else if (hook == "glossarySuggestions"_L1) {
        if (m_store)
            LiveTestSteering::glossarySuggestions(
                *m_store, stringValue(payload, u"action"_s), stringValue(payload, u"commandID"_s));
    } else if (hookNames().contains(hook)) {
        // Every name in the list has a branch above, so this line is reached only by a name added
        // to the list without one.
        qCInfo(Log::general) << "livetest: this build has no handler for" << hook;
    }
}

void LiveTestHookRegistration::dumpToolInventory(const QVariantMap &payload)
{
    // Unlike the other handlers this one also needs the connection manager, which install accepts
    // as null; the dump is then skipped without a log line.
    if (!m_store || !m_connectors)
        return;
    // Checked again here so that the dump is safe on its own.
    if (!LiveTestHooks::commandAuthorized(
            stringValue(payload, u"nonce"_s), m_run.expectedNonce, m_run.artifactRoot, m_run.isDevBuild))
        return;
    // A missing path is passed on as an empty string, and the confinement check decides about it.
    // The write below uses the path that check returns, not the text from the payload.
    const std::optional<QString> path
        = LiveTestHooks::confinedDumpPath(stringValue(payload, u"path"_s).value_or(QString()), m_run.artifactRoot);
    if (!path)
        return;
    // The inventory is both built and written before the handler returns, in contrast to
    // dumpState, which hands its write to a worker.
    const QByteArray document = m_connectors->toolInventoryJSON(QDateTime::currentDateTimeUtc());
    // A 0600 temporary created exclusively without following links, synced and renamed into place.
    if (!PrivateFiles::writeAtomically(*path, document)) {
        qCCritical(Log::general) << "livetest: tool metadata dump failed";
        return;
    }
    qCInfo(Log::general) << "livetest: tool metadata dumped";
}

void LiveTestHookRegistration::toggleRecording()
{
    if (m_store)
        m_store->recording().toggleRecording();
    qCInfo(Log::general) << "livetest: toggleRecording";
}

void LiveTestHookRegistration::runPrompt(const QVariantMap &payload)
{
    if (!m_store)
        return;
    // A missing id becomes an empty string and goes through the same lookup as any other id, so it
    // shows up in the log as unknown unless a prompt matches it.
    const QString id = stringValue(payload, u"id"_s).value_or(QString());
    // The synthetic keys make this the replay's decision prompt, which the replay grants once.
    if (payload.contains(u"syntheticCallID"_s) || payload.contains(u"syntheticCommandID"_s)) {
        // Either key on its own selects the replay path, and then both must be strings. With only
        // syntheticCallID present, commandID is nullopt and the handler stops here instead of
        // falling back to an ordinary run. The test order also keeps the authorization from being
        // asked with half a pair.
        const std::optional<QString> callID = stringValue(payload, u"syntheticCallID"_s);
        const std::optional<QString> commandID = stringValue(payload, u"syntheticCommandID"_s);
        if (!callID || !commandID || !m_store->syntheticReplay().authorizeDecisionPrompt(*callID, *commandID, id))
            return;
    }
    // The probe is chosen before the built-in list is searched, so it runs whether or not that
    // list knows its id.
    const std::optional<QuickPrompt> prompt
        = id == u"livetest-model-snapshot"_s ? modelSnapshotProbe() : builtInPrompt(id);
    if (!prompt) {
        qCCritical(Log::general).noquote() << u"livetest: unknown prompt id '%1'"_s.arg(id);
        return;
    }
    // The records are written before the prompt starts, so whatever reads them during the run
    // already sees this surface. Without a surfaceID the earlier id is overwritten with nullopt,
    // which keeps a stale id from being tied to the new prompt.
    LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();
    records.lastInjectedSurfaceID = stringValue(payload, u"surfaceID"_s);
    records.lastInjectedSurfaceType = u"quick"_s;
    qCInfo(Log::general).noquote() << u"livetest: runPrompt %1"_s.arg(id);
    m_store->promptRuns().runPrompt(*prompt);
}

// Cancels one named exchange and nothing else. An id that no longer fits the running answer leads
// to a logged rejection, so a late command does not hit the answer that followed.
void LiveTestHookRegistration::cancelPrompt(const QVariantMap &payload)
{
    const QString exchangeID = stringValue(payload, u"exchangeID"_s).value_or(QString());
    // A model id makes it a model snapshot transaction: the answer model is switched in the
    // middle of exactly that streaming answer, through the settings whitelist, before the cancel.
    if (const QString modelID = stringValue(payload, u"modelID"_s).value_or(QString()); !modelID.isEmpty()) {
        // Points at the store's current value without copying it, and is null when the store is
        // gone, which the first test below catches.
        const appstate::LiveAnswerValue *answer = m_store ? &m_store->liveAnswer().answer().value() : nullptr;
        // The order matters, because the last test is also the action: the model is switched only
        // after the answer has proved to be the named one, in progress and streaming. QUuid prints
        // lower-case hex, so the text is raised to upper case first; a driver that sends "ab12..."
        // in lower case is refused where "AB12..." would match.
        if (!answer || !answer->id || answer->id->toString(QUuid::WithoutBraces).toUpper() != exchangeID
            || !answer->isInProgress() || !m_store->liveAnswer().streaming().value()
            || !LiveTestSettings::applyWhitelistedSetting(u"ai.model"_s, modelID, *m_store)) {
            qCCritical(Log::general) << "livetest: cancelPrompt rejected model snapshot transaction";
            return;
        }
    }
    // Reached by a plain cancel and after a model switch alike. A model switched above stays
    // selected whatever the cancel returns, until another setting command or a restore changes it.
    if (m_store && m_store->conversation().debugCancelAssistantPrompt(exchangeID)) {
        qCInfo(Log::general) << "livetest: cancelPrompt exact exchange";
        return;
    }
    qCCritical(Log::general) << "livetest: cancelPrompt rejected stale exchange";
}

// Sends free text to the composer. The text itself stays out of the log, which gets only its
// length in UTF-16 units, so one emoji outside the basic plane counts as 2.
void LiveTestHookRegistration::ask(const QVariantMap &payload)
{
    const QString text = stringValue(payload, u"text"_s).value_or(QString());
    LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();
    // As in runPrompt, the record is set before the question goes out, and a missing surfaceID
    // clears the previous one.
    records.lastInjectedSurfaceID = stringValue(payload, u"surfaceID"_s);
    records.lastInjectedSurfaceType = u"freeform"_s;
    qCInfo(Log::general).noquote() << u"livetest: ask (%1 chars)"_s.arg(text.size());
    if (m_store)
        m_store->composer().ask(text);
}

void LiveTestHookRegistration::injectLine(const QVariantMap &payload)
{
    if (!m_store)
        return;
    // Only the exact string "mic" selects the microphone. A missing source, "Mic" or any other
    // text falls to system, so a mistyped source is not reported.
    const TranscriptSource source
        = stringValue(payload, u"source"_s) == u"mic"_s ? TranscriptSource::mic : TranscriptSource::system;
    // The speaker stays optional, so a line without one is passed on as having no speaker instead
    // of an empty name. The time is that of handling, in UTC; the payload cannot set it.
    m_store->chunkRoad().ingestStreamedLine(stringValue(payload, u"text"_s).value_or(QString()), source,
        stringValue(payload, u"speaker"_s), std::nullopt, QDateTime::currentDateTimeUtc());
}

// Puts up one of three kinds of surface and records it. A poll or mandatory notice also gets an
// active entry, which clearPromptSurface and newCall later use to find it; a contextual prompt has
// no such entry and so cannot be cleared by them.
void LiveTestHookRegistration::promptSurface(const QVariantMap &payload)
{
    if (!m_store)
        return;
    const QString type = stringValue(payload, u"type"_s).value_or(QString());
    const QString surfaceID = stringValue(payload, u"surfaceID"_s).value_or(QString());
    // An empty id is refused because clearing works by comparing ids. It also guarantees that an
    // active entry is never empty, which clearPromptSurface relies on when its own id is missing.
    if (surfaceID.isEmpty())
        return;
    LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();
    if (type == u"poll"_s) {
        // Two things block a new poll: a question already pending, whoever asked it, and a poll id
        // still on record. Without the first test the injected poll would displace a real
        // question.
        if (m_store->composer().pendingClarification().value() || records.activePollSurfaceID) {
            qCCritical(Log::general) << "livetest: poll surface collision";
            return;
        }
        const PendingClarification poll = fixturePoll();
        m_store->composer().presentClarification(poll);
        // Two ids are kept for one poll: the surface id is the driver's name for it, while the
        // clarification id identifies it within the store.
        records.activePollSurfaceID = surfaceID;
        records.activePollClarificationID = poll.id;
    } else if (type == u"mandatory"_s) {
        // The record is tested first, so the store is not asked to present a second notice while
        // one is on record. If the store itself refuses, the same collision is logged and no entry
        // is made.
        if (records.activeMandatorySurfaceID
            || !m_store->callContext().debugPresentMandatoryNotice(
                surfaceID, u"Confirm the Falcon rollout assumptions before continuing."_s)) {
            qCCritical(Log::general) << "livetest: mandatory surface collision";
            return;
        }
        records.activeMandatorySurfaceID = surfaceID;
    } else if (type == u"contextual"_s) {
        if (const std::optional<QuickPrompt> prompt = builtInPrompt(u"whattoask"_s))
            m_store->promptRuns().runPrompt(*prompt);
    } else {
        qCCritical(Log::general).noquote() << u"livetest: unknown prompt surface '%1'"_s.arg(type);
        return;
    }
    // Collisions and unknown types have returned by now, so a refused surface leaves the record of
    // the last injected one untouched.
    records.lastInjectedSurfaceID = surfaceID;
    records.lastInjectedSurfaceType = type;
    qCInfo(Log::general).noquote() << u"livetest: promptSurface %1"_s.arg(type);
}

// Compares the id of the pending question with the one on record and drops the question only when
// they agree. For example, with poll P on record and question Q pending, it returns with both left
// in place.
void LiveTestHookRegistration::removeInjectedPoll()
{
    LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();
    // Stays nullopt when the store is gone or no question is pending.
    std::optional<QUuid> pending;
    if (m_store)
        if (const std::optional<PendingClarification> &clarification
            = m_store->composer().pendingClarification().value())
            pending = clarification->id;
    // A question the user or the assistant put there in its place stays.
    if (pending != records.activePollClarificationID)
        return;
    // When there is neither a pending question nor a recorded id, both sides were nullopt and
    // compared equal above, so the second test is needed to keep from dropping a question that is
    // not there.
    if (m_store && pending)
        m_store->composer().dropPendingClarification();
    records.activePollSurfaceID.reset();
    records.activePollClarificationID.reset();
}

// Removes an injected surface by type and id. The type defaults to "all", but the id is required
// even then: "all" widens the search over both kinds, not over every surface.
void LiveTestHookRegistration::clearPromptSurface(const QVariantMap &payload)
{
    const QString type = stringValue(payload, u"type"_s).value_or(u"all"_s);
    const QString surfaceID = stringValue(payload, u"surfaceID"_s).value_or(QString());
    LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();
    // A missing surfaceID became an empty string, which never equals a recorded id, and an unset
    // record equals no string, so such a command clears nothing.
    if ((type == u"all"_s || type == u"poll"_s) && records.activePollSurfaceID == surfaceID)
        removeInjectedPoll();
    // The entry is dropped only after the store confirms the clearing. The call sits last in the
    // condition so that it is made only for a matching id and a live store.
    if ((type == u"all"_s || type == u"mandatory"_s) && records.activeMandatorySurfaceID == surfaceID && m_store
        && m_store->callContext().debugClearMandatoryNotice(surfaceID))
        records.activeMandatorySurfaceID.reset();
    qCInfo(Log::general).noquote() << u"livetest: clearPromptSurface %1 instance=%2"_s.arg(type, surfaceID);
}

// Clears what the hooks put up, resets their records and then starts a call. The records are reset
// even when the store is gone or the call cannot start.
void LiveTestHookRegistration::newCall()
{
    qCInfo(Log::general) << "livetest: newCall";
    LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();
    // Must come before the resets below, because the notice is cleared by the id they erase.
    if (records.activeMandatorySurfaceID && m_store)
        m_store->callContext().debugClearMandatoryNotice(*records.activeMandatorySurfaceID);
    removeInjectedPoll();
    // removeInjectedPoll leaves the ids in place when its poll is no longer the pending question.
    // A new call must not inherit them, since they would block the next poll as a collision, so
    // they are dropped here in any case.
    records.activePollSurfaceID.reset();
    records.activePollClarificationID.reset();
    records.activeMandatorySurfaceID.reset();
    records.lastInjectedSurfaceID.reset();
    records.lastInjectedSurfaceType.reset();
    // A new call takes the goal and the blind-spot refresh afresh; the glossary's record stays.
    records.lastSyntheticGoalCommandID.reset();
    records.lastSyntheticGoalAppliedAt.reset();
    records.lastBlindSpotRefreshCommandID.reset();
    records.lastBlindSpotRefreshRequestedAt.reset();
    if (!m_store)
        return;
    // startNewCall's outcome is read from the session id: different before and after means a call
    // began. With an unchanged id the syntheticNewCallID recorded earlier stays as it was.
    const QUuid before = m_store->contextState().currentSessionID;
    m_store->workspace().startNewCall();
    // A call that could not start (a recording runs) records no id.
    if (const QUuid after = m_store->contextState().currentSessionID; after != before)
        records.syntheticNewCallID = after;
}

void LiveTestHookRegistration::replaySyntheticAudio(const QVariantMap &payload)
{
    // The root is tested here because it is dereferenced in the call below.
    if (!m_store || !m_run.artifactRoot) {
        qCCritical(Log::general) << "livetest: synthetic audio replay rejected";
        return;
    }
    // The service checks the path against the root itself, with the fixture, command and call.
    const bool accepted = m_store->syntheticReplay()
                              .start(stringValue(payload, u"fixtureID"_s).value_or(QString()),
                                  stringValue(payload, u"commandID"_s).value_or(QString()),
                                  stringValue(payload, u"path"_s).value_or(QString()), *m_run.artifactRoot,
                                  LiveTestHooks::hookRecords().syntheticNewCallID)
                              .has_value();
    if (accepted)
        qCInfo(Log::general) << "livetest: synthetic audio replay accepted";
    else
        qCCritical(Log::general) << "livetest: synthetic audio replay rejected";
}

// Checks the destination at once, then collects and writes the snapshot in the background. A
// rejected path is logged before any task starts; success or failure of the write is logged later
// with the request id, so the handler's return says nothing about the file.
void LiveTestHookRegistration::dumpState(const QVariantMap &payload)
{
    const std::optional<QString> path
        = LiveTestHooks::confinedDumpPath(stringValue(payload, u"path"_s).value_or(QString()), m_run.artifactRoot);
    if (!m_store || !path) {
        qCCritical(Log::general) << "livetest: rejected state dump";
        return;
    }
    const QString requestID = stringValue(payload, u"requestID"_s).value_or(QString());
    // Seconds since the epoch with a millisecond fraction, so 1500 ms becomes 1.5. It is taken
    // before the task waits and therefore marks when the command was handled, not when the state
    // was read.
    const double appliedAt = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // The communication app is found from the window list and the sound server, which answer on
    // the event loop; the snapshot itself is then built at once, on the main thread.
    m_tasks.spawn([this, path = *path, requestID, appliedAt](TaskContext context) -> QCoro::Task<void> {
        const std::optional<QString> commApp = co_await CallDetector::currentCommAppLabel(context);
        // The wait above may outlast the store or this object. Cancellation is tested first,
        // before the member is read, and then the guarded pointer; neither check can move ahead of
        // the co_await without losing its purpose.
        if (context.isCancelled() || !m_store)
            co_return;
        // Built here because it reads the live store. From this point the worker needs only the
        // finished bytes.
        QByteArray document = LiveTestSnapshot::snapshotJSON(*m_store, requestID, appliedAt, commApp);
        // The write leaves the main thread; the handler does not wait for it.
        QThreadPool::globalInstance()->start([path, requestID, document = std::move(document)] {
            PrivateFiles::WriteFailure failure;
            // A 0600 temporary made without following links, synced and renamed over any earlier dump.
            if (PrivateFiles::writeAtomically(path, document, &failure))
                qCInfo(Log::general).noquote() << u"livetest: state dumped request=%1"_s.arg(requestID);
            else
                qCCritical(Log::general).noquote()
                    << u"livetest: state dump failed request=%1: %2"_s.arg(requestID, failure.description);
        });
    });
}

// Selects the tab, opens the window and, a moment later, notes that window's number so that
// closeSettings can find it again.
void LiveTestHookRegistration::openSettings(const QVariantMap &payload)
{
    const QString tabName = stringValue(payload, u"tab"_s).value_or(u"general"_s);
    // A missing tab name means general, while a name that is given but unknown stops the command
    // instead of falling back.
    const std::optional<SettingsTab> tab = SettingsTabs::fromRawValue(tabName);
    // The opener is supplied from elsewhere through the records and may be an empty std::function.
    // Calling an empty one throws, hence the test below.
    const std::function<void()> &opener = LiveTestHooks::hookRecords().settingsOpener;
    if (!m_store || !tab || !opener)
        return;
    // The tab goes first, so the choice is already in the store when the opener runs.
    m_store->navigation().selectSettingsTab(*tab);
    opener();
    // The window shows up a moment later; the first one of settings size is taken as it.
    QTimer::singleShot(350, this, [] {
        // The timer is bound to this registration and does not fire once it is destroyed. Widgets
        // exist only under a QApplication, so with a plainer application object the search is
        // skipped and found stays null.
        QWidget *found = nullptr;
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            for (QWidget *window : QApplication::topLevelWidgets())
                if (window->isVisible() && LiveTestSnapshot::hasSettingsWidth(*window)) {
                    found = window;
                    break;
                }
        // Assigned on a miss too, so the number of a window from an earlier command is not kept by
        // default.
        LiveTestHooks::hookRecords().settingsWindowNumber = LiveTestSnapshot::windowNumber(found);
        if (found) {
            found->raise();
            found->activateWindow();
        }
    });
    qCInfo(Log::general).noquote() << u"livetest: openSettings tab=%1"_s.arg(tabName);
}

void LiveTestHookRegistration::closeSettings()
{
    // A reference, so the reset below changes the shared record itself.
    std::optional<qint64> &number = LiveTestHooks::hookRecords().settingsWindowNumber;
    if (!number || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // The number must match and the frame must still be narrower than 800 pixels, so 799
        // passes and 800 does not. The width guards against closing a larger window should the
        // number fit one.
        if (LiveTestSnapshot::windowNumber(window) == number && window->frameGeometry().width() < 800) {
            window->close();
            // Forgetting the number makes a second closeSettings do nothing until openSettings
            // records one again. When no window matches, the number is kept.
            number.reset();
            qCInfo(Log::general) << "livetest: closeSettings";
            return;
        }
    }
}

void LiveTestHookRegistration::applySetting(const QVariantMap &payload)
{
    if (!m_store)
        return;
    // A missing id becomes an empty string, which matches no row of the whitelist and is logged as
    // rejected.
    const QString id = stringValue(payload, u"id"_s).value_or(QString());
    // The value is never logged.
    if (LiveTestSettings::applyWhitelistedSetting(id, stringValue(payload, u"value"_s).value_or(QString()), *m_store))
        qCInfo(Log::general).noquote() << u"livetest: applySetting id=%1"_s.arg(id);
    else
        qCCritical(Log::general).noquote() << u"livetest: rejected setting id=%1"_s.arg(id);
}

// Writes the replay's status for the driver. The path is settled first, so no status is built for
// a destination that was refused.
void LiveTestHookRegistration::dumpSyntheticCallStatus(const QVariantMap &payload)
{
    if (!m_store)
        return;
    const std::optional<QString> path
        = LiveTestHooks::confinedDumpPath(stringValue(payload, u"path"_s).value_or(QString()), m_run.artifactRoot);
    if (!path)
        return;
    // The flag must arrive as the string "true". A real boolean in the variant counts as missing,
    // as stringValue takes strings only, and evidence is then left out.
    const std::optional<QByteArray> status
        = m_store->syntheticReplay().statusJSON(stringValue(payload, u"requestID"_s).value_or(QString()),
            stringValue(payload, u"includeEvidence"_s) == u"true"_s);
    // No status means no file and no log line, so the driver sees only that the file does not
    // appear.
    if (!status)
        return;
    // Made exclusively, owner-only and without following a link: an existing file is never replaced.
    if (!PrivateFiles::writeExclusively(*path, *status))
        qCCritical(Log::general) << "livetest: synthetic metadata dump rejected";
}

} // namespace velmora

#include "moc_LiveTestHookRegistration.cpp"
