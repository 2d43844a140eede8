#include "ContextFacade.h"

#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/ContextSuggestions/ContextSuggestions.h"
#include "ChangeCoalescer.h"

namespace velmora {

namespace {

std::optional<AppliedMeeting> appliedMeetingOf(const std::optional<appstate::AppliedMeetingContext> &context)
{
    if (!context)
        return std::nullopt;
    return AppliedMeeting { context->meetingID, context->contextFileName };
}

std::optional<SyncedCalendarMeeting> syncedMeetingOf(const std::optional<appstate::SyncedCalendarEvent> &event)
{
    if (!event)
        return std::nullopt;
    return SyncedCalendarMeeting { event->id, event->title };
}

} // namespace

ContextFacade::ContextFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    m_changes->watch(store.assistant().meetingTitle);
    m_changes->watch(store.assistant().suggestedMeetingTitle);
    m_changes->watch(store.callContext().meetingNotesRTF());
    m_changes->watch(store.callContext().sendMeetingNotesWithAsks());
    m_changes->watch(store.contextState().contextFiles);
    m_changes->watch(store.contextState().contextFolders);
    m_changes->watch(store.contextState().contextNotes);
    m_changes->watch(store.contextState().contextImporting);
    m_changes->watch(store.contextState().calendarImporting);
    m_changes->watch(store.contextState().upcomingMeetings);
    m_changes->watch(store.contextState().dismissedMeetingIDs);
    m_changes->watch(store.contextState().prepMeetings);
    m_changes->watch(store.contextState().preparingEvent);
    m_changes->watch(store.contextState().prepLoading);
    m_changes->watch(store.contextState().meetingBriefs);
    m_changes->watch(store.contextState().syncedCalendarEvent);
    m_changes->watch(store.contextState().calendarSyncNote);
    m_changes->watch(store.contextState().appliedMeetingContext);
    m_changes->watch(store.contextSuggestions().contextSuggestions());
    refresh();
}

ContextFacade::~ContextFacade() = default;

void ContextFacade::refresh()
{
    PropertyBatch batch;
    batch.set(m_meetingTitle, m_store.assistant().meetingTitle.value());
    batch.set(m_suggestedMeetingTitle, m_store.assistant().suggestedMeetingTitle.value().value_or(QString()));
    batch.set(m_meetingNotesRTF, m_store.callContext().meetingNotesRTF().value().value_or(QByteArray()));
    // Follows the notes and the switch, both watched above.
    batch.set(m_meetingNotesForPrompt, m_store.callContext().meetingNotesForPrompt().value_or(QString()));
    batch.set(m_sendMeetingNotesWithAsks, m_store.callContext().sendMeetingNotesWithAsks().value());
    batch.set(m_contextFiles, m_store.contextState().contextFiles.value());
    batch.set(m_contextFolders, m_store.contextState().contextFolders.value());
    batch.set(m_contextNotes, m_store.contextState().contextNotes.value());
    batch.set(m_contextImporting, m_store.contextState().contextImporting.value());
    batch.set(m_calendarImporting, m_store.contextState().calendarImporting.value());
    batch.set(m_upcomingMeetings, m_store.contextState().upcomingMeetings.value());
    batch.set(m_dismissedMeetingIDs, m_store.contextState().dismissedMeetingIDs.value());
    batch.set(m_prepMeetings, m_store.contextState().prepMeetings.value());
    batch.set(m_preparingEvent, m_store.contextState().preparingEvent.value());
    batch.set(m_prepLoading, m_store.contextState().prepLoading.value());
    batch.set(m_meetingBriefs, m_store.contextState().meetingBriefs.value());
    batch.set(m_syncedCalendarEvent, syncedMeetingOf(m_store.contextState().syncedCalendarEvent.value()));
    batch.set(m_calendarSyncNote, m_store.contextState().calendarSyncNote.value());
    batch.set(m_appliedMeetingContext, appliedMeetingOf(m_store.contextState().appliedMeetingContext.value()));
    qsizetype sources = m_store.contextState().contextFiles.value().size();
    for (const ContextFolder &folder : m_store.contextState().contextFolders.value())
        sources += folder.files.size();
    if (!m_store.contextState().contextNotes.value().trimmed().isEmpty())
        ++sources;
    batch.set(m_contextSourceCount, int(sources));
    batch.set(m_contextSuggestions, m_store.contextSuggestions().contextSuggestions().value());
}

void ContextFacade::updateMeetingNotes(const QByteArray &rtf)
{
    m_store.callContext().updateMeetingNotes(rtf.isEmpty() ? std::nullopt : std::optional<QByteArray>(rtf));
}

void ContextFacade::setSendMeetingNotesWithAsks(bool enabled)
{
    m_store.callContext().setSendMeetingNotesWithAsks(enabled);
}

void ContextFacade::setMeetingTitle(const QString &title)
{
    m_store.callContext().setMeetingTitle(title);
}

void ContextFacade::acceptSuggestedMeetingTitle()
{
    m_store.callContext().acceptSuggestedMeetingTitle();
}

void ContextFacade::dismissSuggestedMeetingTitle()
{
    m_store.callContext().dismissSuggestedMeetingTitle();
}

void ContextFacade::acceptContextSuggestion(const ContextSuggestionEngine::Suggestion &suggestion)
{
    m_store.contextSuggestions().acceptContextSuggestion(suggestion);
}

void ContextFacade::rejectContextSuggestion(const ContextSuggestionEngine::Suggestion &suggestion)
{
    m_store.contextSuggestions().rejectContextSuggestion(suggestion);
}

void ContextFacade::grantMeetingDocuments(const QList<GoogleLinkedDocumentReference> &references)
{
    m_store.contextSuggestions().grantMeetingDocuments(references);
}

void ContextFacade::importGoogleDoc(const QString &link)
{
    m_store.contextSuggestions().startLinkImport(appstate::ContextSuggestions::LinkKind::googleDoc, link);
}

void ContextFacade::importGoogleSheet(const QString &link)
{
    m_store.contextSuggestions().startLinkImport(appstate::ContextSuggestions::LinkKind::googleSheet, link);
}

void ContextFacade::importGoogleSlides(const QString &link)
{
    m_store.contextSuggestions().startLinkImport(appstate::ContextSuggestions::LinkKind::googleSlides, link);
}

void ContextFacade::importGoogleForm(const QString &link)
{
    m_store.contextSuggestions().startLinkImport(appstate::ContextSuggestions::LinkKind::googleForm, link);
}

void ContextFacade::importOneDriveFile(const QString &link)
{
    m_store.contextSuggestions().startLinkImport(appstate::ContextSuggestions::LinkKind::oneDrive, link);
}

void ContextFacade::importOneNotePage(const QString &link)
{
    m_store.contextSuggestions().startLinkImport(appstate::ContextSuggestions::LinkKind::oneNote, link);
}

} // namespace velmora
