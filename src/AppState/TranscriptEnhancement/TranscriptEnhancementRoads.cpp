// The three roads of the transcript enhancement: after a call the matching meeting's transcript
// is fetched (on a retry schedule, on request, or through an import) under a workspace lease,
// merged with the app's lines by a model and published as call context. Every step re-checks the
// call, the account, the connection and the transcript; stale work publishes nothing.

#include "TranscriptEnhancement.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreRules/TranscriptRules.h"
#include "Config/Log.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/ImportedContextFile.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora::appstate {

namespace {

const QString firefliesServerID = u"fireflies"_s;
// Each delay is waited out before its attempt and counted from the end of the one before, so the
// attempts come about 5, 10, 20 and 40 minutes after scheduling, plus the time earlier attempts
// took.
constexpr std::chrono::seconds retrySchedule[] = { 300s, 300s, 600s, 1200s };
constexpr double fetchWindowSeconds = 1800;
constexpr qsizetype groundingQueryCharacters = 500;
constexpr int groundingCharactersPerSource = 1500;
constexpr int groundingTeamSources = 6;
// Outside text is kept within bounds before it reaches the call's context or transcript.
constexpr qsizetype transcriptTitleCharacterCap = 200;
constexpr qsizetype transcriptTextCharacterCap = 400'000;
constexpr qsizetype mergedLineCharacterCap = 4000;
constexpr qsizetype mergedSpeakerCharacterCap = 64;
constexpr qsizetype mergedLineCap = 20'000;

// Runs `body` when the scope ends.
struct ScopeExit
{
    // Runs in the destructor, so in a coroutine it covers each co_return and an exception alike. A
    // copy of the object would run `body` twice; build it in place.
    std::function<void()> body;
    ~ScopeExit()
    {
        if (body)
            body();
    }
};

// Without control characters other than line breaks and tabs (when `keepLines`), capped.
QString cleanedOutsideText(const QString &text, qsizetype cap, bool keepLines)
{
    QString cleaned;
    cleaned.reserve(std::min(text.size(), cap * 2));
    for (uint scalar : text.toUcs4()) {
        const char32_t c = char32_t(scalar);
        const auto category = QChar::category(c);
        const bool lineBreak = c == U'\n' || c == U'\t';
        // A dropped character leaves no space behind: with `keepLines` off "a\nb" becomes "ab". A
        // carriage return goes even with `keepLines` on, so "a\r\nb" becomes "a\nb". Format
        // characters such as zero-width joiners and direction marks go too.
        if ((category == QChar::Other_Control || category == QChar::Other_Format) && !(keepLines && lineBreak))
            continue;
        cleaned += QString::fromUcs4(&c, 1);
    }
    return text::prefixCharacters(cleaned, cap);
}

// Both sources in fetch() pass through here, so the rest of the code sees a cleaned title and
// text. The connection lease and provenance stay as they came, since providerLeaseIsCurrent()
// compares them later.
FirefliesTranscript cleanedTranscript(FirefliesTranscript transcript)
{
    transcript.title = cleanedOutsideText(transcript.title, transcriptTitleCharacterCap, false);
    transcript.text = cleanedOutsideText(transcript.text, transcriptTextCharacterCap, true);
    return transcript;
}

// Ids and timestamps are carried over unchanged; TranscriptLines::assign() matches rows by id, so
// kept ids let unchanged lines stay in place. A line without a speaker stays without one, and
// lines past the cap are dropped from the end.
QList<TranscriptEntry> cleanedMergedLines(const QList<TranscriptEntry> &entries)
{
    QList<TranscriptEntry> cleaned;
    for (const TranscriptEntry &entry : entries.mid(0, mergedLineCap)) {
        std::optional<QString> speaker;
        if (entry.speaker())
            speaker = cleanedOutsideText(*entry.speaker(), mergedSpeakerCharacterCap, false);
        cleaned.append(
            TranscriptEntry(entry.id(), entry.source(), cleanedOutsideText(entry.text(), mergedLineCharacterCap, false),
                entry.timestamp(), speaker, entry.transcriptionEngine(), entry.qualityMarker(), entry.preRecoveryText(),
                entry.endTimestamp(), entry.localAudioRange()));
    }
    return cleaned;
}

// Whether the area is still there: a caller's task that awaits an import may outlive it.
struct Presence
{
    // Holds a copy of the token, not the area, so testing it touches no member of an object that
    // may be gone.
    std::weak_ptr<const bool> token;
    explicit operator bool() const { return !token.expired(); }
};

} // namespace

// --- Leases --------------------------------------------------------------------------------------

FirefliesWorkspaceLease TranscriptEnhancement::currentLease() const
{
    FirefliesWorkspaceLease lease { m_context.sessionID(), m_workspaceRevision, std::nullopt, std::nullopt };
    const MCPConnectionManager *const manager = m_context.connections();
    if (!manager)
        return lease;
    lease.connectionManagerID = manager->objectIdentity();
    const bool listed = std::ranges::any_of(
        manager->servers(), [](const MCPServerDescriptor &server) { return server.id == firefliesServerID; });
    if (listed) {
        try {
            lease.readRequestLease = manager->captureReadRequestLease(firefliesServerID, bool(m_context.fetchOverride));
        } catch (const Error &) {
            // No pending read: a lease with a manager and no read request is never current.
        }
    }
    return lease;
}

// Asked once a transcript has been fetched: it ties that transcript to the lease its fetch began
// under, first by the base lease, then by the resolved connection, then by the owner of the data.
bool TranscriptEnhancement::providerLeaseIsCurrent(
    const TaskContext &context, const FirefliesTranscript &transcript, const FirefliesWorkspaceLease &lease) const
{
    if (!baseLeaseIsCurrent(context, lease))
        return false;
    if (!lease.connectionManagerID)
        return !transcript.mcpConnectionLease;
    const MCPConnectionManager *const manager = m_context.connections();
    if (!manager || !lease.readRequestLease || !transcript.mcpConnectionLease
        || transcript.mcpConnectionLease->serverID != firefliesServerID
        || !manager->isResolvedReadConnectionCurrent(
            *transcript.mcpConnectionLease, *lease.readRequestLease, bool(m_context.fetchOverride)))
        return false;
    // Two optionals are compared, so a transcript without provenance passes when the account scope
    // has no namespace, and fails when it has one.
    const std::optional<QString> expected = transcript.mcpConnectionLease->account.accountScope.storageNamespace();
    const std::optional<QString> owner
        = transcript.mcpProvenance ? std::optional(transcript.mcpProvenance->ownerNamespace) : std::nullopt;
    return owner == expected;
}

// --- The three roads -----------------------------------------------------------------------------

bool TranscriptEnhancement::canEnhance() const
{
    const MCPConnectionManager *const manager = m_context.connections();
    const bool source = m_context.fetchOverride || (manager && manager->prefersMCP(firefliesServerID));
    return source && !m_context.transcript().isEmpty()
        && m_context.recording.status().value().kind == RecordingStatus::idle && !m_enhancing.value()
        && !m_importing.value();
}

// Calls cancel() before looking at the recording, so a call to this while recording still ends the
// earlier schedule and starts none.
void TranscriptEnhancement::scheduleEnhance()
{
    cancel();
    if (m_context.recording.status().value().kind != RecordingStatus::idle)
        return;
    // Taken once, before the first wait, and held against every attempt: a transcript fetched
    // forty minutes later belongs to the call that ended, not to whichever call is open by then.
    const FirefliesWorkspaceLease lease = currentLease();
    // The run lives in the area's scope, which closes before the area goes.
    startRun([this, lease](TaskContext context, QUuid runID) -> QCoro::Task<void> {
        for (const auto delay : retrySchedule) {
            co_await m_context.sleeper.sleep(context, delay);
            if (!runIsCurrent(runID) || !baseLeaseIsCurrent(context, lease))
                co_return;
            // With a manager in the lease, the manager must be the same object and the read
            // request must still be pending. A lease that got no read request ends here at the
            // first wake-up.
            if (lease.connectionManagerID) {
                const MCPConnectionManager *const manager = m_context.connections();
                if (!manager || manager->objectIdentity() != *lease.connectionManagerID || !lease.readRequestLease
                    || !manager->isPendingReadRequestCurrent(*lease.readRequestLease, bool(m_context.fetchOverride)))
                    co_return;
            }
            // True ends the schedule. False moves on to the next delay, also when the merge failed
            // but the raw transcript was published, so a later attempt can still merge it.
            if (co_await enhance(context, true, lease))
                co_return;
        }
    });
}

// canEnhance() comes before cancel(), so a refused request leaves a waiting schedule alone, while
// an accepted one replaces it.
void TranscriptEnhancement::enhanceNow()
{
    if (!canEnhance())
        return;
    cancel();
    const FirefliesWorkspaceLease lease = currentLease();
    startRun([this, lease](TaskContext context, QUuid runID) -> QCoro::Task<void> {
        if (runIsCurrent(context, runID, lease))
            co_await enhance(context, false, lease);
    });
}

// The shared body of the scheduled and the requested run. `automatic` decides how a failure is
// told: logged or passed over in silence for the schedule, shown to the user for a request. The
// result is true when something was published and the connection is still current afterwards.
QCoro::Task<bool> TranscriptEnhancement::enhance(
    TaskContext context, bool automatic, std::optional<FirefliesWorkspaceLease> expectedLease)
{
    const FirefliesWorkspaceLease lease = expectedLease.value_or(currentLease());
    if (!leaseIsCurrent(context, lease))
        co_return false;
    if (!m_context.fetchOverride && !m_context.connections())
        co_return false;
    if (m_context.transcript().isEmpty()) {
        if (!automatic)
            m_context.showError(TranscriptEnhancementError::emptyWhisper().userMessage());
        co_return false;
    }
    if (!beginEnhancement(context, lease, false))
        co_return false;
    // Set up after beginEnhancement() has succeeded, so a refused start doesn't finish a run that
    // belongs to someone else.
    const ScopeExit finish { [this, lease] { finishEnhancement(lease); } };

    const QDateTime near = m_context.recording.startedAt().value_or(m_context.recording.sessionDate().value());
    FirefliesTranscript fetched;
    try {
        fetched = co_await fetch(context, near, fetchWindowSeconds, lease);
    } catch (const Error &) {
        const std::exception_ptr failure = std::current_exception();
        if (leaseIsCurrent(context, lease)) {
            if (automatic)
                qCInfo(Log::general, "Automatic Fireflies enhance skipped — %s",
                    qUtf8Printable(userErrorDescription(failure)));
            else
                m_context.showError(userErrorDescription(failure));
        }
        co_return false;
    }
    if (!providerLeaseIsCurrent(context, fetched, lease))
        co_return false;
    const bool published = co_await apply(context, fetched, automatic, lease);
    co_return published &&providerLeaseIsCurrent(context, fetched, lease);
}

QCoro::Task<FirefliesTranscript> TranscriptEnhancement::fetch(
    TaskContext context, std::optional<QDateTime> near, std::optional<double> within, FirefliesWorkspaceLease lease)
{
    if (m_context.fetchOverride) {
        // A copy in this frame, so the callable and what it captured outlive the awaits below.
        const auto fetchTranscript = m_context.fetchOverride;
        MCPConnectionManager *const manager = m_context.connections();
        // The override brings the transcript, yet a listed and authorized server is still resolved
        // first; providerLeaseIsCurrent() later asks the manager about a resolved connection. A
        // failure here fails the whole fetch.
        if (manager && lease.readRequestLease && manager->authorizedServerIDs->contains(firefliesServerID)
            && std::ranges::any_of(
                manager->servers(), [](const MCPServerDescriptor &server) { return server.id == firefliesServerID; }))
            co_await manager->resolveReadConnectionLease(
                context, firefliesServerID, *lease.readRequestLease, true, true);
        co_return cleanedTranscript(co_await fetchTranscript(context, near, within));
    }
    if (MCPConnectionManager *const manager = m_context.connections(); manager && lease.readRequestLease)
        co_return cleanedTranscript(
            co_await manager->firefliesTranscript(context, near, within, *lease.readRequestLease));
    throw TranscriptEnhancementError::busy();
}

// Lets a caller fix the lease before it awaits anything and hand it to importAndEnhance() as
// `requiredLease`. The conditions mirror the import's own; this method is given no task, so a
// default TaskContext stands in.
std::optional<FirefliesWorkspaceLease> TranscriptEnhancement::captureImportLease()
{
    if (m_context.recording.status().value().kind != RecordingStatus::idle
        || (!m_context.fetchOverride && !m_context.connections()) || m_enhancing.value())
        return std::nullopt;
    const FirefliesWorkspaceLease lease = currentLease();
    if (!leaseIsCurrent(TaskContext(), lease))
        return std::nullopt;
    return lease;
}

// Runs in the caller's task, not through startRun(), which is why the area may be gone when it
// resumes. Unlike enhance() it accepts an empty transcript: the fetched text then becomes context
// with no merge. The fetch gets no time window, just the call's date.
QCoro::Task<void> TranscriptEnhancement::importAndEnhance(
    TaskContext context, std::optional<FirefliesWorkspaceLease> requiredLease)
{
    // The caller's task may outlive the area; every resumption checks it is still there.
    const Presence self { m_alive };
    if (m_context.recording.status().value().kind != RecordingStatus::idle
        || (!m_context.fetchOverride && !m_context.connections()) || m_enhancing.value())
        co_return;
    const FirefliesWorkspaceLease lease = requiredLease.value_or(currentLease());
    if (!leaseIsCurrent(context, lease) || !beginImport(context, lease))
        co_return;
    // `self` is copied into the guard, because this may run after the area is destroyed, and then
    // finishImport() must not be called.
    const ScopeExit finish { [this, self, lease] {
        if (self)
            finishImport(lease);
    } };
    FirefliesTranscript fetched;
    try {
        fetched = co_await fetch(context,
            m_context.recording.startedAt().value_or(m_context.recording.sessionDate().value()), std::nullopt, lease);
    } catch (const Error &) {
        const std::exception_ptr failure = std::current_exception();
        if (self && leaseIsCurrent(context, lease))
            m_context.showError(userErrorDescription(failure));
        co_return;
    }
    if (!self || !providerLeaseIsCurrent(context, fetched, lease))
        co_return;
    const QList<TranscriptEntry> lines = m_context.transcript();
    if (lines.isEmpty()) {
        if (publishContext(context, fetched, std::nullopt, std::nullopt, lines, lease))
            m_context.showError(std::nullopt);
        co_return;
    }
    if (!beginEnhancement(context, lease, true))
        co_return;
    // Declared after `finish`, so it is destroyed first: the enhancement is finished before the
    // import.
    const ScopeExit finishEnhancing { [this, self, lease] {
        if (self)
            finishEnhancement(lease);
    } };
    co_await apply(context, fetched, false, lease);
}

// --- Applying an enhancement ---------------------------------------------------------------------

QCoro::Task<bool> TranscriptEnhancement::apply(
    TaskContext context, FirefliesTranscript fireflies, bool automatic, FirefliesWorkspaceLease lease)
{
    // An import's caller may outlive the area: every resumption checks it is still there.
    const Presence self { m_alive };
    const auto provider = [&] { return self && providerLeaseIsCurrent(context, fireflies, lease); };
    if (!provider())
        co_return false;
    const std::optional<AccountOperationContext> account = m_context.captureAccount();
    if (!account)
        co_return false;
    // The merge must run under the account that read the transcript: with a read request the
    // leases must match, and without one the account may hold no such lease either.
    if (lease.readRequestLease ? account->mcpAccountLease != lease.readRequestLease->account
                               : account->mcpAccountLease.has_value())
        co_return false;
    const std::optional<AccountBoundModelLease> modelLease = co_await m_context.captureModelLease(context, *account);
    if (!self || !modelLease || !m_context.modelLeaseIsCurrent(*modelLease) || !provider())
        co_return false;
    const auto modelCurrent = [&] { return self && m_context.modelLeaseIsCurrent(*modelLease); };

    // The merge works on this copy, and publication requires the live transcript to equal it. A
    // line added or edited during the waits makes the result stale, since writing it would erase
    // that edit.
    const QList<TranscriptEntry> snapshot = m_context.transcript();
    const QDateTime meetingStart = m_context.recording.startedAt().value_or(
        snapshot.isEmpty() ? m_context.recording.sessionDate().value() : snapshot.first().timestamp());
    const QString goal = m_context.callGoal();
    const QString digest = m_context.callDigest();
    const auto unchanged = [&] { return self && m_context.transcript() == snapshot; };

    QList<GroundingSnippet> snippets;
    if (MCPConnectionManager *const manager = m_context.connections(); m_context.useConnectedApps() && manager) {
        if (!lease.readRequestLease)
            co_return false;
        const QString query = goal.isEmpty()
            ? text::suffixCharacters(formatEntriesForPrompt(snapshot), groundingQueryCharacters)
            : goal;
        snippets = (co_await manager->groundingSnippets(context, query, std::nullopt, true,
                        groundingCharactersPerSource, groundingTeamSources, lease.readRequestLease->account))
                       .snippets;
        if (!provider() || !modelCurrent() || !unchanged())
            co_return false;
    }
    if (m_context.beforeMerge) {
        co_await m_context.beforeMerge(context);
        if (!self)
            co_return false;
    }
    if (!modelCurrent() || !provider() || !unchanged())
        co_return false;

    // After the try exactly one of the two is set, so the rethrow below gets a real exception;
    // rethrowing a null pointer is undefined. Exceptions not derived from Error leave the
    // coroutine.
    std::optional<TranscriptEnhancementResult> result;
    std::exception_ptr failure;
    try {
        result = m_context.mergeOverride
            ? co_await m_context.mergeOverride(context, snapshot, fireflies, meetingStart, goal, digest, snippets)
            : co_await TranscriptEnhancementService::enhance(context, snapshot, fireflies, meetingStart, goal, digest,
                snippets, m_context.gateway(), m_context.model());
    } catch (const Error &) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (result) {
        // A partial merge also counts as done: once published it returns true, so the schedule
        // doesn't try again, though the lines stay as they were.
        QString note = result->summary;
        if (result->isPartial)
            note += u" · partial merge — transcript left unchanged"_s;
        if (modelCurrent() && publishContext(context, fireflies, result, note, snapshot, lease)) {
            m_context.showError(std::nullopt);
            co_return true;
        }
        co_return false;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const TranscriptEnhancementError &error) {
        // This kind brings a text in detail() that becomes the note; the raw transcript is
        // published beside it and the attempt counts as done. Other kinds leave the try block and
        // take the road below.
        if (error.kind() == TranscriptEnhancementError::Kind::summaryOnly) {
            if (modelCurrent()
                && publishContext(context, fireflies, std::nullopt, error.detail() + u" · transcript left unchanged"_s,
                    snapshot, lease)) {
                m_context.showError(std::nullopt);
                co_return true;
            }
            co_return false;
        }
    } catch (const Error &) { }
    // Any other failure: the raw transcript still becomes context.
    if (modelCurrent() && publishContext(context, fireflies, std::nullopt, std::nullopt, snapshot, lease)) {
        if (automatic)
            qCInfo(Log::general, "Fireflies enhance failed — %s", qUtf8Printable(userErrorDescription(failure)));
        else
            m_context.showError(userErrorDescription(failure));
    }
    co_return false;
}

// The one writer of an enhancement's outcome, run without suspension: check, drop the files this
// one replaces, add the new ones, rewrite the call, set the note, save. Without `result` just the
// raw transcript is filed; without `note` setNote() isn't called.
bool TranscriptEnhancement::publishContext(const TaskContext &context, const FirefliesTranscript &fireflies,
    const std::optional<TranscriptEnhancementResult> &result, const std::optional<QString> &note,
    const QList<TranscriptEntry> &whisperSnapshot, const FirefliesWorkspaceLease &lease)
{
    if (!providerLeaseIsCurrent(context, fireflies, lease) || m_context.transcript() != whisperSnapshot)
        return false;
    using Role = MCPManagedContextArtifact::Role;
    const auto artifact = [&](Role role) -> std::optional<MCPManagedContextArtifact> {
        if (!fireflies.mcpProvenance)
            return std::nullopt;
        return MCPManagedContextArtifact { role, lease.sessionID };
    };
    QList<ImportedContextFile> files = m_context.contextFiles();
    // This guard matters: without provenance both comparisons below would be empty against empty
    // and match each untagged local file, removing the user's own context.
    if (fireflies.mcpProvenance) {
        const auto replaced = [&](const ImportedContextFile &file) {
            if (file.mcpProvenance != fireflies.mcpProvenance)
                return false;
            // The enhanced file goes only when a new merge replaces it. If a later run publishes
            // raw text alone, the raw file is renewed and the earlier enhanced one stays.
            return file.mcpManagedArtifact == artifact(Role::firefliesRaw)
                || (result && file.mcpManagedArtifact == artifact(Role::firefliesEnhanced));
        };
        files.removeIf(replaced);
    }
    const auto file = [&](QString name, QString text, Role role) {
        ImportedContextFile made;
        made.id = QUuid::createUuid();
        made.name = std::move(name);
        made.text = std::move(text);
        made.origin = fireflies.mcpProvenance ? ImportedContextOrigin::mcp : ImportedContextOrigin::local;
        made.mcpProvenance = fireflies.mcpProvenance;
        made.mcpManagedArtifact = artifact(role);
        return made;
    };
    files.append(file(u"Fireflies · "_s + fireflies.title, fireflies.text, Role::firefliesRaw));
    // Stays empty unless the merge is complete, and rewriteCall() then leaves the transcript
    // alone; a partial merge is seen just in its context file.
    std::optional<QList<TranscriptEntry>> lines;
    if (result) {
        const QList<TranscriptEntry> merged = cleanedMergedLines(result->entries);
        if (!result->isPartial)
            lines = merged;
        files.append(file(u"Enhanced · Fireflies · "_s
                + cleanedOutsideText(result->firefliesTitle, transcriptTitleCharacterCap, false)
                + (result->isPartial ? u" (partial)"_s : QString()),
            formatEntriesForPrompt(merged), Role::firefliesEnhanced));
    }
    m_context.rewriteCall(std::move(lines), std::move(files));
    if (note)
        setNote(cleanedOutsideText(*note, mergedLineCharacterCap, false));
    m_context.saveCall();
    return true;
}

} // namespace velmora::appstate
