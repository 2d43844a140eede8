// Small members many subsystems share: lease and configuration checks, the account-scoped views
// of context and history, a help text, a log line, an error probe and the list-pruning rules.

#include "AppState.h"

#include "AppState/StoreRules/AnswerRules.h"
#include "AppState/StoreRules/ContextRules.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/StoreRules/TranscriptRules.h"

#include "Audio/AudioChunkBuffer.h"
#include "Config/Config.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/Log.h"
#include "Context/LiveHistoryContextService.h"
#include "Models/AI/LedgerDecision.h"
#include "Models/Persistence/SavedSession.h"
#include "Net/LLMError.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/LocalDiarizedTranscription.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Replaces each run of white space with one space, so "a \t\n b" becomes "a b". A run at either
// end shrinks to one space and is not removed, which is why both callers trim the text before
// passing it in.
QString collapsedWhiteSpace(const QString &text)
{
    // The Unicode option widens \s beyond ASCII, so a no-break space also counts as white space.
    // The pattern is static and compiled once.
    static const QRegularExpression runs(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QString collapsed = text;
    collapsed.replace(runs, u" "_s);
    return collapsed;
}

// The lambda returns a copy made under the cache's lock, so callers can read the session after the
// lock is released. A sign-in or sign-out that follows does not show in that copy.
std::optional<KestromSession> cachedSession()
{
    return Config::credentialCache().withLock([](const CredentialMemoryCache::State &state) { return state.kestrom; });
}

} // namespace

// A lease holds while the lifecycle revision and the account scope both match. A lease taken
// without an account matches only a state without one; a session that has no scope ID counts as
// such a state.
bool AppState::accountBoundModelLeaseIsCurrent(const appstate::AccountBoundModelLease &lease) const
{
    // Revision and session come from a single snapshot, so both tests judge the same moment.
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    if (snapshot.lifecycleRevision != lease.lifecycleRevision)
        return false;
    const std::optional<QString> current = snapshot.session ? snapshot.session->accountScopeID() : std::nullopt;
    // The token is not compared: a refresh of the same account keeps the lease.
    if (current)
        return lease.accountScopeID && *lease.accountScopeID == *current;
    return !lease.accountScopeID;
}

bool AppState::ledgerConfigured(const Config::Environment &environment) const
{
    return !text::isBlank(Config::backendBaseURL(environment));
}

bool AppState::kestromAvailable(const Config::Environment &environment) const
{
    return ledgerConfigured(environment);
}

// Both halves are required: an ID without a secret, or a secret without an ID, counts as no
// client.
bool AppState::hasGoogleSignInClient(const Config::Environment &environment) const
{
    return !Config::googleSignInClientID(environment).isEmpty()
        && !Config::googleSignInClientSecret(environment).isEmpty();
}

bool AppState::hasMicrosoftClient(const Config::Environment &environment) const
{
    return !text::isBlank(Config::microsoftClientID(environment));
}

// Gives the namespace that the context-file filters compare against. An existing connection
// manager decides alone: until its account context is activated the result is nullopt, with no
// fallback to the cached session. The cached session is used only when there is no manager.
std::optional<QString> AppState::currentContextOwnerNamespace() const
{
    if (const MCPConnectionManager *manager = mcp.data()) {
        if (!manager->accountContextActivated)
            return std::nullopt;
        return manager->tokenAccountScope.storageNamespace();
    }
    return MCPTokenAccountScope::current(cachedSession()).storageNamespace();
}

QList<ContextFolder> AppState::accountVisibleContextFolders() const
{
    // Read once before the loop, so the files of every folder are judged against the same owner.
    const std::optional<QString> ownerNamespace = currentContextOwnerNamespace();
    QList<ContextFolder> visible;
    // The loop variable is a copy on purpose: filtering its files leaves the stored folders
    // untouched.
    for (ContextFolder folder : contextFolders.value()) {
        folder.files = ImportedContextFile::filteringForAccount(folder.files, ownerNamespace);
        // A folder with no file left is dropped, and so is one that was empty from the start.
        if (!folder.files.isEmpty())
            visible.append(std::move(folder));
    }
    return visible;
}

// Filters the files inside each call but never removes a call. A call whose files are all filtered
// out stays in the list with an empty file list, while one without a file list stays without it.
// The caller's list is not changed.
QList<SavedSession> AppState::accountVisibleSavedSessions(const QList<SavedSession> &sessions) const
{
    const std::optional<QString> ownerNamespace = currentContextOwnerNamespace();
    QList<SavedSession> visible = sessions;
    for (SavedSession &session : visible) {
        if (session.contextFiles)
            session.contextFiles = ImportedContextFile::filteringForAccount(*session.contextFiles, ownerNamespace);
    }
    return visible;
}

// Applies two filters: first the namespace filter, then a stricter one for excerpts of past calls.
// Such an excerpt passes only if its owner equals both the owner of the open call and the current
// history owner; a missing ID on either the file or the open call rejects it.
QList<ImportedContextFile> AppState::accountSafeContextFiles() const
{
    const QList<ImportedContextFile> visible
        = ImportedContextFile::filteringForAccount(contextFiles.value(), currentContextOwnerNamespace());
    QList<ImportedContextFile> safe;
    std::optional<QString> historyOwner;
    for (const ImportedContextFile &file : visible) {
        // A file that did not come from a past call has no source session and needs only the
        // namespace check.
        if (!file.sourceSessionID) {
            safe.append(file);
            continue;
        }
        // A past-call excerpt only of a call this account owns, while this account's call is open.
        if (!file.sourceOwnerAccountID || !currentSessionOwnerAccountID
            || *file.sourceOwnerAccountID != *currentSessionOwnerAccountID)
            continue;
        // Looked up when the first excerpt gets this far and then reused, so a list without
        // excerpts never takes the credential lock for it.
        if (!historyOwner)
            historyOwner = currentHistoryOwnerID();
        if (*file.sourceOwnerAccountID == *historyOwner)
            safe.append(file);
    }
    return safe;
}

// Passes the presence of a session separately from its scope ID, so that being signed out can be
// told apart from a session that has no ID.
QString AppState::currentHistoryOwnerID() const
{
    const std::optional<KestromSession> session = cachedSession();
    return LiveHistoryContextService::activeOwnerID(
        session ? session->accountScopeID() : std::nullopt, session.has_value());
}

QList<ImportedContextFile> AppState::allContextFiles() const
{
    // The prompt bound applies to the loose files only. Folder files are added afterwards,
    // filtered by account but not counted in that bound.
    QList<ImportedContextFile> files = LiveHistoryContextService::boundedForPrompt(accountSafeContextFiles());
    const std::optional<QString> ownerNamespace = currentContextOwnerNamespace();
    for (const ContextFolder &folder : contextFolders.value())
        files += ImportedContextFile::filteringForAccount(folder.files, ownerNamespace);
    return files;
}

// Builds a comparison key: "  Next   Steps " becomes "next steps". Titles that differ only in case
// or spacing therefore share one key.
QString appstate::suggestionTitleKey(const QString &title)
{
    return collapsedWhiteSpace(text::lowercased(text::trimmed(title)));
}

QString appstate::diarizationHelp(const QString &destination, bool firefliesPending)
{
    QString help;
    if (firefliesPending)
        help += u"Fireflies is already merging its own transcript at no extra cost. "_s;
    help += u"Adds speaker labels to the retained remote-audio transcript; "_s;
    help += u"it does not replace or rewrite recognized words. Sends retained "_s;
    help += u"remote audio to "_s;
    // The full stop is added here, so the destination must come without one.
    help += destination + u'.';
    return help;
}

// Points the buffer's timed samples at the transcriber if it can label speakers. Call it again
// whenever the transcriber changes: any other engine, or a null one, fails the cast and clears the
// handler.
void appstate::attachLocalSpeakerAudio(
    AudioChunkBuffer *buffer, const std::shared_ptr<TranscriptionService> &transcriber)
{
    if (!buffer)
        return;
    const auto labelling = std::dynamic_pointer_cast<LocalDiarizedTranscription>(transcriber);
    if (!labelling) {
        // An earlier labelling engine must stop receiving audio.
        buffer->setTimedSampleHandler({});
        return;
    }
    // The buffer holds the handler, so a strong pointer in it would keep the engine alive after
    // its owners let go. With the weak one, samples that arrive later are ignored, and lock()
    // keeps the engine alive for the length of one append.
    const std::weak_ptr<LocalDiarizedTranscription> weak = labelling;
    buffer->setTimedSampleHandler([weak](std::span<const qint16> samples, qint64 startSample) {
        if (const auto alive = weak.lock())
            alive->appendSystemSamples(samples, startSample);
    });
}

// Rethrowing is how the type inside an exception_ptr is read. Only an LLMError of the http kind
// yields a status; other errors give nullopt and do not escape.
std::optional<int> appstate::diagnosticHTTPStatus(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so it is ruled out first.
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const LLMError &llmError) {
        if (llmError.kind() == LLMError::Kind::http)
            return llmError.httpStatus();
    } catch (...) { }
    return std::nullopt;
}

QString appstate::normalizedGlossaryTerm(const QString &term)
{
    return collapsedWhiteSpace(text::trimmed(text::folded(term)));
}

// The set must hold terms already passed through normalizedGlossaryTerm, because only the
// suggestion's side is normalized here. Order and duplicates among the kept entries are preserved.
QList<ConnectedGlossarySuggestion> appstate::suggestionsWithoutTerms(
    const QList<ConnectedGlossarySuggestion> &suggestions, const QSet<QString> &normalizedTerms)
{
    QList<ConnectedGlossarySuggestion> kept;
    for (const ConnectedGlossarySuggestion &suggestion : suggestions) {
        if (!normalizedTerms.contains(appstate::normalizedGlossaryTerm(suggestion.term)))
            kept.append(suggestion);
    }
    return kept;
}

// Titles are only lowercased here, not trimmed or collapsed as in suggestionTitleKey, so the set
// must be built in the same way: "Ship It" is dropped by "ship it", but "Ship  It" with two spaces
// is kept.
QList<LedgerDecision> appstate::decisionsWithoutTitles(
    const QList<LedgerDecision> &decisions, const QSet<QString> &lowercasedTitles)
{
    QList<LedgerDecision> kept;
    for (const LedgerDecision &decision : decisions) {
        if (!lowercasedTitles.contains(text::lowercased(decision.title)))
            kept.append(decision);
    }
    return kept;
}

// The match is exact and case-sensitive, and every file with that name goes, not just the first.
QList<ImportedContextFile> appstate::contextFilesWithoutName(
    const QList<ImportedContextFile> &files, const QString &name)
{
    QList<ImportedContextFile> kept;
    for (const ImportedContextFile &file : files) {
        if (file.name != name)
            kept.append(file);
    }
    return kept;
}

QString appstate::calendarContextFileName(const QString &eventTitle)
{
    return u"Calendar · "_s + eventTitle;
}

} // namespace velmora
