#include "AppState/ContextSuggestions/ContextSuggestions.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "Context/RejectedContextSuggestions.h"
#include "Integrations/LoopbackRedirectServer.h"
#include "Models/Coding/JsonCoding.h"
#include "Models/ContextSet.h"
#include "Models/MeetingBrief.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Async/Clock.h"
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
    closeTasks();
}

void ContextSuggestions::closeTasks()
{
    if (m_pickerReceiver)
        m_pickerReceiver->finish(LoopbackRedirectServer::LoopbackError::cancelled());
    m_tasks.close();
}

QList<SavedSessionSummary> ContextSuggestions::visibleCalls(
    const std::optional<QList<SavedSessionSummary>> &sessions) const
{
    const SavedCalls &saved = m_context.savedCalls;
    QList<SavedSessionSummary> calls
        = sessions ? saved.authorized(*sessions, m_context.accountScope.historyOwnerID()) : saved.historySessions();
    calls.removeIf([&saved](const SavedSessionSummary &call) { return saved.isDeleted(call.session.id); });
    const std::optional<QString> ownerNamespace = m_context.accountScope.contextOwnerNamespace();
    for (SavedSessionSummary &call : calls)
        if (call.session.contextFiles)
            call.session.contextFiles
                = ImportedContextFile::filteringForAccount(*call.session.contextFiles, ownerNamespace);
    return calls;
}

void ContextSuggestions::refreshContextSuggestions(
    const std::optional<QList<SavedSessionSummary>> &sessions, const std::optional<QList<ContextSet>> &sets)
{
    const std::optional<UpcomingMeeting> meeting
        = BriefTarget::next(m_context.upcomingMeetings.value(), m_context.clock.now(), {});
    if (!meeting) {
        publish(m_suggestions, QList<Suggestion>());
        return;
    }
    const QList<ContextSet> visibleSets
        = sets ? m_context.accountScope.visibleContextSets(*sets) : m_context.eventPrep.contextSets();
    const QStringList dismissed
        = RejectedContextSuggestions::rejected(m_context.accountScope.historyOwnerID(), m_context.defaults);
    publish(m_suggestions,
        ContextSuggestionEngine::suggest(meeting->title, visibleCalls(sessions), visibleSets, {},
            QSet<QString>(dismissed.cbegin(), dismissed.cend())));
}

void ContextSuggestions::showSuggestions(const QList<Suggestion> &suggestions)
{
    publish(m_suggestions, suggestions);
}

void ContextSuggestions::clearContextSuggestions()
{
    publish(m_suggestions, QList<Suggestion>());
}

void ContextSuggestions::removeSuggestions(const QString &key)
{
    QList<Suggestion> kept = m_suggestions.value();
    if (kept.removeIf([&key](const Suggestion &suggestion) { return suggestion.key == key; }) > 0)
        publish(m_suggestions, kept);
}

void ContextSuggestions::acceptContextSuggestion(
    const Suggestion &suggestion, const std::optional<QList<SavedSessionSummary>> &sessions)
{
    switch (suggestion.kind.value) {
    case ContextSuggestionEngine::Kind::contextSet:
        if (const std::optional<QUuid> id = json::parseUuid(suggestion.key.mid(setKeyPrefixLength)))
            m_context.eventPrep.applyContextSet(*id);
        break;
    case ContextSuggestionEngine::Kind::meetingDocument:
        if (suggestion.kind.document)
            grantMeetingDocuments({ *suggestion.kind.document });
        break;
    case ContextSuggestionEngine::Kind::priorFile:
        acceptPriorFile(suggestion, sessions);
        break;
    }
    removeSuggestions(suggestion.key);
}

void ContextSuggestions::acceptPriorFile(
    const Suggestion &suggestion, const std::optional<QList<SavedSessionSummary>> &sessions)
{
    QList<SavedSessionSummary> calls = visibleCalls(sessions);
    std::stable_sort(calls.begin(), calls.end(), [](const SavedSessionSummary &a, const SavedSessionSummary &b) {
        return a.session.startedAt > b.session.startedAt;
    });
    const ImportedContextFile *found = nullptr;
    for (const SavedSessionSummary &call : std::as_const(calls)) {
        if (!call.session.contextFiles)
            continue;
        for (const ImportedContextFile &file : *call.session.contextFiles)
            if (file.name == suggestion.title && !file.sourceSessionID) {
                found = &file;
                break;
            }
        if (found)
            break;
    }
    if (!found)
        return;
    QList<ImportedContextFile> files = m_context.contextFiles.value();
    if (std::any_of(files.cbegin(), files.cend(),
            [found](const ImportedContextFile &file) { return file.name == found->name; }))
        return;
    ImportedContextFile copy;
    copy.id = QUuid::createUuid();
    copy.name = found->name;
    copy.text = found->text;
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
    RejectedContextSuggestions::reject(suggestion.key, m_context.accountScope.historyOwnerID(), m_context.defaults);
    removeSuggestions(suggestion.key);
}

} // namespace velmora::appstate
