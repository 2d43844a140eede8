/*
 * Works out context suggestions for the next meeting from saved calls and context sets, and
 * carries out the user's choice to accept or reject one. Refreshing and accepting an earlier file
 * both read calls through visibleCalls, which may suspend, so each remembers the owner beforehand
 * and compares it afterwards. A generation counter shared by refreshing, showing and clearing
 * keeps a slow refresh from overwriting a newer list. Rejected keys are stored per history owner
 * and left out of later refreshes.
 */
#include "AppState/ContextSuggestions/ContextSuggestions.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppStateRecords.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "Config/Log.h"
#include "Context/RejectedContextSuggestions.h"
#include "Integrations/LoopbackRedirectServer.h"
#include "Models/Coding/JsonCoding.h"
#include "Models/ContextSet.h"
#include "Models/MeetingBrief.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

constexpr qsizetype setKeyPrefixLength = 4; // "set:"

} // namespace

ContextSuggestions::ContextSuggestions(ContextSuggestionsContext context)
    : m_context(std::move(context))
{ }

ContextSuggestions::~ContextSuggestions()
{
    // The tasks use this object's members, so they are closed before any member is destroyed.
    closeTasks();
}

void ContextSuggestions::closeTasks()
{
    // A picker still listening is finished with a cancellation before the scope is closed, so its
    // flow is not left waiting for a browser reply. There is no receiver when no picker listens.
    if (m_pickerReceiver)
        m_pickerReceiver->finish(LoopbackRedirectServer::LoopbackError::cancelled());
    m_tasks.close();
}

QCoro::Task<std::optional<QList<SavedSession>>> ContextSuggestions::visibleCalls(
    TaskContext context, std::optional<QList<SavedSession>> sessions, QString meetingTitle)
{
    // An absent result means the history changed during the read and must not be used; an empty
    // list is a valid answer meaning no call qualifies.
    SavedCalls &saved = m_context.savedCalls;
    const AccountScope &scope = m_context.accountScope;
    QList<SavedSession> calls;
    if (sessions) {
        QList<SavedSessionSummary> given;
        given.reserve(sessions->size());
        for (const SavedSession &session : std::as_const(*sessions))
            given.append(SavedSessionSummary::of(session));
        // Calls handed in go through the same owner check as stored ones, but nothing is awaited
        // on this path, so it needs no history lease.
        for (const SavedSessionSummary &summary : saved.authorized(given, scope.historyOwnerID()))
            calls.append(summary.session);
    } else {
        // The list keeps no files; only calls whose titles can match are read whole.
        QList<SavedSessionSummary> listed = saved.historySessions();
        // An empty title switches the filter off, and every listed call is then read whole.
        if (!meetingTitle.isEmpty())
            listed.removeIf([&meetingTitle](const SavedSessionSummary &call) {
                return !ContextSuggestionEngine::titleMatches(meetingTitle, call.displayTitle());
            });
        // The lease is taken before the wait and checked after it, so calls read under a history
        // that is no longer current are dropped as a whole.
        const MeetingHistoryLease history = scope.meetingHistoryLease();
        calls = co_await saved.open(context, std::move(listed));
        if (!scope.isMeetingHistoryLeaseCurrent(history))
            co_return std::nullopt;
    }
    // Checked after the read, because a call can be deleted while the files are being loaded.
    calls.removeIf([&saved](const SavedSession &call) { return saved.isDeleted(call.id); });
    const std::optional<QString> ownerNamespace = scope.contextOwnerNamespace();
    for (SavedSession &call : calls)
        if (call.contextFiles)
            call.contextFiles = ImportedContextFile::filteringForAccount(*call.contextFiles, ownerNamespace);
    co_return calls;
}

QCoro::Task<void> ContextSuggestions::refreshContextSuggestions(
    TaskContext context, std::optional<QList<SavedSession>> sessions, std::optional<QList<ContextSet>> sets)
{
    // Counted up before the first exit and the first wait. If one refresh takes 5 and another then
    // takes 6, the first finds 6 when it resumes and publishes nothing.
    const quint64 generation = ++m_refreshGeneration;
    const std::optional<UpcomingMeeting> meeting
        = BriefTarget::next(m_context.upcomingMeetings.value(), m_context.clock.now(), {});
    if (!meeting) {
        publish(m_suggestions, QList<Suggestion>());
        co_return;
    }
    const QString owner = m_context.accountScope.historyOwnerID();
    std::optional<QList<SavedSession>> calls;
    try {
        // A cancelled or failed read leaves the published suggestions as they were; only a failure
        // is logged.
        calls = co_await visibleCalls(context, std::move(sessions), meeting->title);
    } catch (const CancellationError &) {
        co_return;
    } catch (const std::exception &) {
        qCCritical(Log::general).noquote()
            << u"context suggestions skipped — "_s + errorDescription(std::current_exception());
        co_return;
    }
    // A later refresh, another owner or a meeting list that moved on meanwhile: not this list.
    if (!calls || generation != m_refreshGeneration || owner != m_context.accountScope.historyOwnerID()
        || BriefTarget::next(m_context.upcomingMeetings.value(), m_context.clock.now(), {}) != meeting)
        co_return;
    // Sets passed in are narrowed to those visible to the account here; without them the event
    // preparation's own list is used.
    const QList<ContextSet> visibleSets
        = sets ? m_context.accountScope.visibleContextSets(*sets) : m_context.eventPrep.contextSets();
    const QStringList dismissed = RejectedContextSuggestions::rejected(owner, m_context.defaults);
    publish(m_suggestions,
        ContextSuggestionEngine::suggest(
            meeting->title, *calls, visibleSets, {}, QSet<QString>(dismissed.cbegin(), dismissed.cend())));
}

TaskHandle<void> ContextSuggestions::startRefresh()
{
    return m_tasks.spawn(
        [this](TaskContext context) -> QCoro::Task<void> { co_await refreshContextSuggestions(context); });
}

void ContextSuggestions::showSuggestions(const QList<Suggestion> &suggestions)
{
    // Makes any refresh still reading calls outdated, so it cannot replace this list when it
    // resumes.
    ++m_refreshGeneration;
    publish(m_suggestions, suggestions);
}

void ContextSuggestions::clearContextSuggestions()
{
    // Without this step a refresh already under way could bring suggestions back after the clear.
    ++m_refreshGeneration;
    publish(m_suggestions, QList<Suggestion>());
}

void ContextSuggestions::removeSuggestions(const QString &key)
{
    QList<Suggestion> kept = m_suggestions.value();
    // Several suggestions may share a key and all of them go; when none matches, nothing is
    // published.
    if (kept.removeIf([&key](const Suggestion &suggestion) { return suggestion.key == key; }) > 0)
        publish(m_suggestions, kept);
}

TaskHandle<void> ContextSuggestions::acceptContextSuggestion(
    const Suggestion &suggestion, const std::optional<QList<SavedSession>> &sessions)
{
    // The suggestion and sessions are captured by value because the task can outlive the caller's
    // references.
    return m_tasks.spawn([this, suggestion, sessions](TaskContext context) -> QCoro::Task<void> {
        switch (suggestion.kind.value) {
        case ContextSuggestionEngine::Kind::contextSet:
            // The key is "set:" followed by the set's id, so dropping four characters leaves the
            // UUID. A key that does not parse applies nothing, yet the suggestion is still removed
            // below.
            if (const std::optional<QUuid> id = json::parseUuid(suggestion.key.mid(setKeyPrefixLength)))
                m_context.eventPrep.applyContextSet(*id);
            break;
        case ContextSuggestionEngine::Kind::meetingDocument:
            // This hands the document to the picker flow and does not wait for the user's pick, so
            // the suggestion goes whatever the outcome there.
            if (suggestion.kind.document)
                grantMeetingDocuments({ *suggestion.kind.document });
            break;
        case ContextSuggestionEngine::Kind::priorFile:
            try {
                co_await acceptPriorFile(context, suggestion, sessions);
            } catch (const CancellationError &) {
                // Returning here skips the removal, so a cancelled accept keeps its suggestion.
                // Other errors are logged and fall through to it.
                co_return;
            } catch (const std::exception &) {
                qCCritical(Log::general).noquote()
                    << u"context suggestion not attached — "_s + errorDescription(std::current_exception());
            }
            break;
        }
        removeSuggestions(suggestion.key);
    });
}

QCoro::Task<void> ContextSuggestions::acceptPriorFile(
    TaskContext context, Suggestion suggestion, std::optional<QList<SavedSession>> sessions)
{
    // Owner and namespace are both remembered before the wait; a change in either one means the
    // file found may belong to another account, and nothing is attached.
    const QString owner = m_context.accountScope.historyOwnerID();
    const std::optional<QString> ownerNamespace = m_context.accountScope.contextOwnerNamespace();
    // While the meeting is still ahead, only calls whose titles match it are read whole.
    const std::optional<UpcomingMeeting> meeting
        = BriefTarget::next(m_context.upcomingMeetings.value(), m_context.clock.now(), {});
    const std::optional<QList<SavedSession>> calls
        = co_await visibleCalls(context, std::move(sessions), meeting ? meeting->title : QString());
    if (!calls || owner != m_context.accountScope.historyOwnerID()
        || ownerNamespace != m_context.accountScope.contextOwnerNamespace())
        co_return;
    // The pointer found below refers into this list, which therefore must not be changed or go out
    // of scope before the copy is made.
    QList<SavedSession> newestFirst = *calls;
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
        [](const SavedSession &a, const SavedSession &b) { return a.startedAt > b.startedAt; });
    const ImportedContextFile *found = nullptr;
    for (const SavedSession &call : std::as_const(newestFirst)) {
        if (!call.contextFiles)
            continue;
        // The newest call holding a file of that name wins: with "plan.md" in Monday's and
        // Wednesday's calls, Wednesday's text is attached. Files that carry a source session id
        // are passed over.
        for (const ImportedContextFile &file : *call.contextFiles)
            if (file.name == suggestion.title && !file.sourceSessionID) {
                found = &file;
                break;
            }
        if (found)
            break;
    }
    if (!found)
        co_return;
    // Read after the wait, so files added meanwhile are kept. A file of the same name already in
    // the context stops the attach, even if its text differs.
    QList<ImportedContextFile> files = m_context.contextFiles.value();
    if (std::any_of(files.cbegin(), files.cend(),
            [found](const ImportedContextFile &file) { return file.name == found->name; }))
        co_return;
    ImportedContextFile copy;
    // The copy needs an id of its own, because context files are removed by id and every file
    // sharing one would go together.
    copy.id = QUuid::createUuid();
    copy.name = found->name;
    copy.text = found->text;
    // A file saved without an origin counts as mcp when it has MCP provenance and as local
    // otherwise.
    copy.origin = found->origin ? *found->origin
        : found->mcpProvenance  ? ImportedContextOrigin(ImportedContextOrigin::mcp)
                                : ImportedContextOrigin(ImportedContextOrigin::local);
    copy.accountOwnerNamespace = found->accountOwnerNamespace;
    copy.mcpProvenance = found->mcpProvenance;
    copy.mcpManagedArtifact = found->mcpManagedArtifact;
    copy.sourceSessionID = found->sourceSessionID;
    copy.sourceOwnerAccountID = found->sourceOwnerAccountID;
    files.append(copy);
    publish(m_context.contextFiles, files);
}

void ContextSuggestions::rejectContextSuggestion(const Suggestion &suggestion)
{
    // Stored under the same owner id that a refresh reads its rejected keys with, so the dismissal
    // holds for this owner alone.
    RejectedContextSuggestions::reject(suggestion.key, m_context.accountScope.historyOwnerID(), m_context.defaults);
    removeSuggestions(suggestion.key);
}

} // namespace velmora::appstate
