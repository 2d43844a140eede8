// Transcript enhancement from the note-taking service: after a call the matching meeting's
// transcript is fetched (on a retry schedule, on request, or through an import) under a
// workspace lease, merged with the app's lines by a model and published as call context. Every
// step re-checks the call, the account, the connection and the transcript; stale work publishes
// nothing.

#include "AppState.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreRules/TranscriptRules.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"

#include "Config/Log.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora {

namespace {

const QString firefliesServerID = u"fireflies"_s;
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
        if ((category == QChar::Other_Control || category == QChar::Other_Format) && !(keepLines && lineBreak))
            continue;
        cleaned += QString::fromUcs4(&c, 1);
    }
    return text::prefixCharacters(cleaned, cap);
}

FirefliesTranscript cleanedTranscript(FirefliesTranscript transcript)
{
    transcript.title = cleanedOutsideText(transcript.title, transcriptTitleCharacterCap, false);
    transcript.text = cleanedOutsideText(transcript.text, transcriptTextCharacterCap, true);
    return transcript;
}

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

} // namespace

// --- Leases and slots ----------------------------------------------------------------------------

appstate::FirefliesWorkspaceLease AppState::currentFirefliesWorkspaceLease() const
{
    appstate::FirefliesWorkspaceLease lease { currentSessionID, m_transcriptEnhancement->workspaceRevision(),
        std::nullopt, std::nullopt };
    const MCPConnectionManager *const manager = mcp.data();
    if (!manager)
        return lease;
    lease.connectionManagerID = manager->objectIdentity();
    const bool listed = std::any_of(manager->servers.cbegin(), manager->servers.cend(),
        [](const MCPServerDescriptor &server) { return server.id == firefliesServerID; });
    if (listed) {
        try {
            lease.readRequestLease = manager->captureReadRequestLease(
                firefliesServerID, bool(m_dependencies.hooks.firefliesTranscriptFetchOverride));
        } catch (const Error &) {
            // No pending read: a lease with a manager and no read request is never current.
        }
    }
    return lease;
}

bool AppState::firefliesProviderLeaseIsCurrent(const TaskContext &context, const FirefliesTranscript &transcript,
    const appstate::FirefliesWorkspaceLease &lease) const
{
    if (!firefliesWorkspaceBaseLeaseIsCurrent(context, lease))
        return false;
    if (!lease.connectionManagerID)
        return !transcript.mcpConnectionLease;
    const MCPConnectionManager *const manager = mcp.data();
    if (!manager || !lease.readRequestLease || !transcript.mcpConnectionLease
        || transcript.mcpConnectionLease->serverID != firefliesServerID
        || !manager->isResolvedReadConnectionCurrent(*transcript.mcpConnectionLease, *lease.readRequestLease,
            bool(m_dependencies.hooks.firefliesTranscriptFetchOverride)))
        return false;
    const std::optional<QString> expected = transcript.mcpConnectionLease->account.accountScope.storageNamespace();
    const std::optional<QString> owner
        = transcript.mcpProvenance ? std::optional(transcript.mcpProvenance->ownerNamespace) : std::nullopt;
    return owner == expected;
}

// --- The three roads -----------------------------------------------------------------------------

bool AppState::canEnhanceWithFireflies() const
{
    const MCPConnectionManager *const manager = mcp.data();
    const bool source
        = m_dependencies.hooks.firefliesTranscriptFetchOverride || (manager && manager->prefersMCP(firefliesServerID));
    return source && !transcript.value().isEmpty()
        && m_recording->status().value().kind == appstate::RecordingStatus::idle
        && !m_transcriptEnhancement->enhancing().value() && !m_transcriptEnhancement->importing().value();
}

void AppState::scheduleFirefliesEnhance()
{
    m_transcriptEnhancement->cancel();
    if (m_recording->status().value().kind != appstate::RecordingStatus::idle)
        return;
    const appstate::FirefliesWorkspaceLease lease = currentFirefliesWorkspaceLease();
    QPointer<AppState> self(this);
    m_transcriptEnhancement->startRun([self, lease](TaskContext context, QUuid runID) -> QCoro::Task<void> {
        for (const auto delay : retrySchedule) {
            if (!self)
                co_return;
            co_await self->storeSleeperRef().sleep(context, delay);
            if (!self || !self->m_transcriptEnhancement->runIsCurrent(runID)
                || !self->firefliesWorkspaceBaseLeaseIsCurrent(context, lease))
                co_return;
            if (lease.connectionManagerID) {
                const MCPConnectionManager *const manager = self->mcp.data();
                if (!manager || manager->objectIdentity() != *lease.connectionManagerID || !lease.readRequestLease
                    || !manager->isPendingReadRequestCurrent(
                        *lease.readRequestLease, bool(self->m_dependencies.hooks.firefliesTranscriptFetchOverride)))
                    co_return;
            }
            if (co_await self->enhanceTranscriptWithFireflies(context, true, lease))
                co_return;
        }
    });
}

void AppState::enhanceTranscriptWithFirefliesNow()
{
    if (!canEnhanceWithFireflies())
        return;
    m_transcriptEnhancement->cancel();
    const appstate::FirefliesWorkspaceLease lease = currentFirefliesWorkspaceLease();
    QPointer<AppState> self(this);
    m_transcriptEnhancement->startRun([self, lease](TaskContext context, QUuid runID) -> QCoro::Task<void> {
        if (self && self->m_transcriptEnhancement->runIsCurrent(context, runID, lease))
            co_await self->enhanceTranscriptWithFireflies(context, false, lease);
    });
}

QCoro::Task<bool> AppState::enhanceTranscriptWithFireflies(
    TaskContext context, bool automatic, std::optional<appstate::FirefliesWorkspaceLease> expectedLease)
{
    QPointer<AppState> self(this);
    const appstate::FirefliesWorkspaceLease lease = expectedLease.value_or(currentFirefliesWorkspaceLease());
    if (!firefliesWorkspaceLeaseIsCurrent(context, lease))
        co_return false;
    if (!m_dependencies.hooks.firefliesTranscriptFetchOverride && !mcp.data())
        co_return false;
    if (transcript.value().isEmpty()) {
        if (!automatic)
            lastError = TranscriptEnhancementError::emptyWhisper().userMessage();
        co_return false;
    }
    if (!m_transcriptEnhancement->beginEnhancement(context, lease, false))
        co_return false;
    const ScopeExit finish { [self, lease] {
        if (self)
            self->m_transcriptEnhancement->finishEnhancement(lease);
    } };

    const QDateTime near = m_recording->startedAt().value_or(m_recording->sessionDate().value());
    FirefliesTranscript fetched;
    try {
        fetched = co_await fetchFirefliesTranscript(context, near, fetchWindowSeconds, lease);
    } catch (const Error &) {
        const std::exception_ptr failure = std::current_exception();
        if (self && firefliesWorkspaceLeaseIsCurrent(context, lease)) {
            if (automatic)
                qCInfo(Log::general, "Automatic Fireflies enhance skipped — %s",
                    qUtf8Printable(userErrorDescription(failure)));
            else
                lastError = userErrorDescription(failure);
        }
        co_return false;
    }
    if (!self || !firefliesProviderLeaseIsCurrent(context, fetched, lease))
        co_return false;
    const bool published = co_await applyFirefliesEnhancement(context, fetched, automatic, lease);
    co_return published &&self &&firefliesProviderLeaseIsCurrent(context, fetched, lease);
}

QCoro::Task<FirefliesTranscript> AppState::fetchFirefliesTranscript(TaskContext context, std::optional<QDateTime> near,
    std::optional<double> within, appstate::FirefliesWorkspaceLease lease)
{
    QPointer<AppState> self(this);
    if (m_dependencies.hooks.firefliesTranscriptFetchOverride) {
        const auto fetch = m_dependencies.hooks.firefliesTranscriptFetchOverride;
        MCPConnectionManager *const manager = mcp.data();
        if (manager && lease.readRequestLease && manager->authorizedServerIDs.contains(firefliesServerID)
            && std::any_of(manager->servers.cbegin(), manager->servers.cend(),
                [](const MCPServerDescriptor &server) { return server.id == firefliesServerID; }))
            co_await manager->resolveReadConnectionLease(
                context, firefliesServerID, *lease.readRequestLease, true, true);
        co_return cleanedTranscript(co_await fetch(context, near, within));
    }
    if (MCPConnectionManager *const manager = mcp.data(); manager && lease.readRequestLease)
        co_return cleanedTranscript(
            co_await manager->firefliesTranscript(context, near, within, *lease.readRequestLease));
    throw TranscriptEnhancementError::busy();
}

std::optional<appstate::FirefliesWorkspaceLease> AppState::captureFirefliesImportLease()
{
    if (m_recording->status().value().kind != appstate::RecordingStatus::idle
        || (!m_dependencies.hooks.firefliesTranscriptFetchOverride && !mcp.data())
        || m_transcriptEnhancement->enhancing().value())
        return std::nullopt;
    const appstate::FirefliesWorkspaceLease lease = currentFirefliesWorkspaceLease();
    if (!firefliesWorkspaceLeaseIsCurrent(TaskContext(), lease))
        return std::nullopt;
    return lease;
}

QCoro::Task<void> AppState::importAndEnhanceWithFireflies(
    TaskContext context, std::optional<appstate::FirefliesWorkspaceLease> requiredLease)
{
    QPointer<AppState> self(this);
    if (m_recording->status().value().kind != appstate::RecordingStatus::idle
        || (!m_dependencies.hooks.firefliesTranscriptFetchOverride && !mcp.data())
        || m_transcriptEnhancement->enhancing().value())
        co_return;
    const appstate::FirefliesWorkspaceLease lease = requiredLease.value_or(currentFirefliesWorkspaceLease());
    if (!firefliesWorkspaceLeaseIsCurrent(context, lease) || !m_transcriptEnhancement->beginImport(context, lease))
        co_return;
    const ScopeExit finish { [self, lease] {
        if (self)
            self->m_transcriptEnhancement->finishImport(lease);
    } };
    FirefliesTranscript fetched;
    try {
        fetched = co_await fetchFirefliesTranscript(
            context, m_recording->startedAt().value_or(m_recording->sessionDate().value()), std::nullopt, lease);
    } catch (const Error &) {
        const std::exception_ptr failure = std::current_exception();
        if (self && firefliesWorkspaceLeaseIsCurrent(context, lease))
            lastError = userErrorDescription(failure);
        co_return;
    }
    if (!self || !firefliesProviderLeaseIsCurrent(context, fetched, lease))
        co_return;
    const QList<TranscriptEntry> lines = transcript.value();
    if (lines.isEmpty()) {
        if (publishFirefliesContext(context, fetched, std::nullopt, std::nullopt, lines, lease))
            lastError = std::nullopt;
        co_return;
    }
    if (!m_transcriptEnhancement->beginEnhancement(context, lease, true))
        co_return;
    const ScopeExit finishEnhancement { [self, lease] {
        if (self)
            self->m_transcriptEnhancement->finishEnhancement(lease);
    } };
    co_await applyFirefliesEnhancement(context, fetched, false, lease);
}

// --- Applying an enhancement ---------------------------------------------------------------------

QCoro::Task<bool> AppState::applyFirefliesEnhancement(
    TaskContext context, FirefliesTranscript fireflies, bool automatic, appstate::FirefliesWorkspaceLease lease)
{
    QPointer<AppState> self(this);
    const auto provider = [&] { return self && firefliesProviderLeaseIsCurrent(context, fireflies, lease); };
    if (!provider())
        co_return false;
    const std::optional<appstate::AccountOperationContext> account = captureAccountOperationContext(true);
    if (!account)
        co_return false;
    if (lease.readRequestLease ? account->mcpAccountLease != lease.readRequestLease->account
                               : account->mcpAccountLease.has_value())
        co_return false;
    const std::optional<appstate::AccountBoundModelLease> modelLease
        = co_await captureAccountBoundModelLease(context, *account, false);
    if (!self || !modelLease || !accountBoundModelLeaseIsCurrent(*modelLease) || !provider())
        co_return false;
    const auto modelCurrent = [&] { return self && accountBoundModelLeaseIsCurrent(*modelLease); };

    const QList<TranscriptEntry> snapshot = transcript.value();
    const QDateTime meetingStart = m_recording->startedAt().value_or(
        snapshot.isEmpty() ? m_recording->sessionDate().value() : snapshot.first().timestamp());
    const QString goal = effectiveCallGoal();
    const QString digest = callDigest;
    const auto unchanged = [&] { return self && transcript.value() == snapshot; };

    QList<GroundingSnippet> snippets;
    if (MCPConnectionManager *const manager = mcp.data(); useConnectedAppsInPrompts.value() && manager) {
        if (!lease.readRequestLease)
            co_return false;
        const QString query = goal.isEmpty()
            ? text::suffixCharacters(appstate::formatEntriesForPrompt(snapshot), groundingQueryCharacters)
            : goal;
        snippets = (co_await manager->groundingSnippets(context, query, std::nullopt, true,
                        groundingCharactersPerSource, groundingTeamSources, lease.readRequestLease->account))
                       .snippets;
        if (!provider() || !modelCurrent() || !unchanged())
            co_return false;
    }
    if (m_dependencies.hooks.firefliesBeforeModelTransport) {
        co_await m_dependencies.hooks.firefliesBeforeModelTransport(context);
        if (!self)
            co_return false;
    }
    if (!modelCurrent() || !provider() || !unchanged())
        co_return false;

    std::optional<TranscriptEnhancementResult> result;
    std::exception_ptr failure;
    try {
        result = m_dependencies.hooks.firefliesEnhancementOverride
            ? co_await m_dependencies.hooks.firefliesEnhancementOverride(
                context, snapshot, fireflies, meetingStart, goal, digest, snippets)
            : co_await TranscriptEnhancementService::enhance(
                context, snapshot, fireflies, meetingStart, goal, digest, snippets, llm);
    } catch (const Error &) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (result) {
        QString note = result->summary;
        if (result->isPartial)
            note += u" · partial merge — transcript left unchanged"_s;
        if (modelCurrent() && publishFirefliesContext(context, fireflies, result, note, snapshot, lease)) {
            lastError = std::nullopt;
            co_return true;
        }
        co_return false;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const TranscriptEnhancementError &error) {
        if (error.kind() == TranscriptEnhancementError::Kind::summaryOnly) {
            if (modelCurrent()
                && publishFirefliesContext(context, fireflies, std::nullopt,
                    error.detail() + u" · transcript left unchanged"_s, snapshot, lease)) {
                lastError = std::nullopt;
                co_return true;
            }
            co_return false;
        }
    } catch (const Error &) { }
    // Any other failure: the raw transcript still becomes context.
    if (modelCurrent() && publishFirefliesContext(context, fireflies, std::nullopt, std::nullopt, snapshot, lease)) {
        if (automatic)
            qCInfo(Log::general, "Fireflies enhance failed — %s", qUtf8Printable(userErrorDescription(failure)));
        else
            lastError = userErrorDescription(failure);
    }
    co_return false;
}

bool AppState::publishFirefliesContext(const TaskContext &context, const FirefliesTranscript &fireflies,
    const std::optional<TranscriptEnhancementResult> &result, const std::optional<QString> &note,
    const QList<TranscriptEntry> &whisperSnapshot, const appstate::FirefliesWorkspaceLease &lease)
{
    if (!firefliesProviderLeaseIsCurrent(context, fireflies, lease) || transcript.value() != whisperSnapshot)
        return false;
    using Role = MCPManagedContextArtifact::Role;
    const auto artifact = [&](Role role) -> std::optional<MCPManagedContextArtifact> {
        if (!fireflies.mcpProvenance)
            return std::nullopt;
        return MCPManagedContextArtifact { role, lease.sessionID };
    };
    QList<ImportedContextFile> files = contextFiles.value();
    if (fireflies.mcpProvenance) {
        const auto replaced = [&](const ImportedContextFile &file) {
            if (file.mcpProvenance != fireflies.mcpProvenance)
                return false;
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
    if (result) {
        const QList<TranscriptEntry> merged = cleanedMergedLines(result->entries);
        if (!result->isPartial)
            transcript = merged;
        files.append(file(u"Enhanced · Fireflies · "_s
                + cleanedOutsideText(result->firefliesTitle, transcriptTitleCharacterCap, false)
                + (result->isPartial ? u" (partial)"_s : QString()),
            appstate::formatEntriesForPrompt(merged), Role::firefliesEnhanced));
    }
    contextFiles = files;
    if (note)
        m_transcriptEnhancement->setNote(cleanedOutsideText(*note, mergedLineCharacterCap, false));
    m_savedCalls->save(false);
    return true;
}

} // namespace velmora
