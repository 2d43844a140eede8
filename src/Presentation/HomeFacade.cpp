/*
 * Mirrors parts of the store into bindable properties for the home screen. Watched store values
 * lead to refresh(), which reads everything anew instead of tracking which value changed. Commands
 * go the other way, straight to the store, and their effect comes back through the watched values.
 */
#include "HomeFacade.h"

#include "AppState/AppState.h"
#include "AppState/Focus/Focus.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StructuredButtons/StructuredButtons.h"
#include "AppState/UsageFunnel/UsageFunnel.h"
#include "ChangeCoalescer.h"
#include "Diagnostics/AnalyticsEvent.h"

namespace velmora {

HomeFacade::HomeFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    const AppStateContextState &context = store.contextState();
    m_changes->watch(context.upcomingMeetings);
    m_changes->watch(context.dismissedMeetingIDs);
    m_changes->watch(context.contextFiles);
    m_changes->watch(context.contextFolders);
    m_changes->watch(store.savedCalls().savedSessions());
    // The owner whose calls count follows the account.
    m_changes->watch(context.kestromConnected);
    // These can change the answer of hasHistory while the list of saved calls stays the same.
    m_changes->watch(context.sessionEpoch);
    m_changes->watch(context.accountDataOwnerRevision);
    m_changes->watch(store.structuredButtons().artifact());
    // Fills the properties during construction, so a reader does not meet their defaults first.
    refresh();
}

HomeFacade::~HomeFacade() = default;

void HomeFacade::refresh()
{
    const AppStateContextState &context = m_store.contextState();
    PropertyBatch batch;
    batch.set(m_upcomingMeetings, context.upcomingMeetings.value());
    batch.set(m_dismissedMeetingIDs, context.dismissedMeetingIDs.value());
    // Asks for the calls the current owner may see, not for the whole watched list: calls of
    // another account alone leave this false.
    batch.set(m_hasHistory, !m_store.savedCalls().historySessions().isEmpty());
    QStringList files;
    // Only names are taken over, so two files of the same name appear twice.
    for (const ImportedContextFile &file : context.contextFiles.value())
        files.append(file.name);
    batch.set(m_contextFileNames, files);
    QStringList folders;
    for (const ContextFolder &folder : context.contextFolders.value())
        folders.append(folder.name);
    batch.set(m_contextFolderNames, folders);
    batch.set(m_lastStructuredArtifact, m_store.structuredButtons().artifact().value());
}

void HomeFacade::dismissMeeting(const QString &meetingID)
{
    // No property is touched here; the dismissed set changes once the store's own value does.
    m_store.focus().dismissMeeting(meetingID);
}

void HomeFacade::restoreMeeting(const QString &meetingID)
{
    m_store.focus().restoreMeeting(meetingID);
}

void HomeFacade::reportShown()
{
    const appstate::SavedCalls &saved = m_store.savedCalls();
    if (saved.isListed() && saved.historySessions().isEmpty())
        m_store.usageFunnel().reportOnce(AnalyticsEvent::onboardingHomeSeen());
}

} // namespace velmora

#include "moc_HomeFacade.cpp"
