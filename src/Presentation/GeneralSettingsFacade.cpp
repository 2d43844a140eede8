/*
 * Keeps the values of a settings page and passes each command on to the store's matching
 * operation. Two coalesced watchers bring store changes back: one runs refresh for the role values
 * and the reminders caption, the other rereads the sync state, but only while the page shows.
 * showSyncState derives its texts from m_syncPastCallCount and m_syncBacklogCount, plain members
 * that notify nobody, so code that changes them has to call it afterwards. m_pageGeneration ties a
 * running upload to the page that started it.
 */
#include "Presentation/GeneralSettingsFacade.h"

#include "AI/RoleSkillMatrix.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/CallDetection/CallDetection.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/Navigation/Navigation.h"
#include "BuildSettings.h"
#include "ChangeCoalescer.h"
#include "Config/Config.h"
#include "Platform/Async/TaskScope.h"
#include "Presentation/GeneralSettingsRules.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Seeds the properties so that they hold stored values even before pageCreated. The sync switch is
// the exception: it stays false until refreshMeetingSyncState asks the store.
GeneralSettingsFacade::GeneralSettingsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
    , m_accountChanges(new ChangeCoalescer(
          [this] {
              // A change that arrives while the page is hidden can be dropped, because
              // pageAppeared reads the sync state again anyway.
              if (m_pageShown)
                  refreshMeetingSyncState();
          },
          this))
    , m_tasks(std::make_unique<TaskScope>())
{
    m_changes->watch(store.assistant().userRoleID);
    m_changes->watch(store.assistant().roleDraft);
    m_changes->watch(store.googleWorkspace().connected());
    m_accountChanges->watch(store.contextState().sessionEpoch);
    m_accountChanges->watch(store.contextState().kestromConnected);
    m_accountChanges->watch(store.contextState().accountDataOwnerRevision);
    reloadSettings();
    m_readingScale.setValue(Config::readingTextScale(store.userDefaults()));
    m_idleGuard.setValue(Config::idleRecordingGuardEnabled(store.userDefaults()));
    showSyncState();
    refresh();
}

GeneralSettingsFacade::~GeneralSettingsFacade()
{
    // The upload's task writes into the facade; it ends before anything else goes.
    m_tasks->close();
}

void GeneralSettingsFacade::refresh()
{
    PropertyBatch batch;
    batch.set(m_roleSelection, GeneralSettingsRules::roleSelection(m_store.assistant().userRoleID.value()));
    batch.set(m_hasRoleDraft, m_store.assistant().roleDraft.value().has_value());
    batch.set(m_remindersCaption,
        GeneralSettingsRules::remindersCaption(
            m_store.googleWorkspace().grantedServices().contains(GoogleService::calendar)));
}

// Read from the store at the call, with no copy kept here. A missing draft and an empty one both
// give empty text; only hasRoleDraft tells them apart.
QString GeneralSettingsFacade::roleDraft() const
{
    return m_store.assistant().roleDraft.value().value_or(QString());
}

const QList<RolePosition> &GeneralSettingsFacade::rolePositions() const
{
    return RoleSkillMatrix::positions();
}

QString GeneralSettingsFacade::siteAddress()
{
    return GeneralSettingsRules::siteAddressShown(QString::fromUtf8(BuildSettings::siteURL));
}

std::optional<QString> GeneralSettingsFacade::signedInOwner() const
{
    return m_store.meetingSync().signedInOwnerID();
}

// Leaves out the reading scale and the idle guard, which the constructor and pageCreated set
// themselves. Adding them here would make pageAppeared overwrite them as well.
void GeneralSettingsFacade::reloadSettings()
{
    const UserDefaults &defaults = m_store.userDefaults();
    PropertyBatch batch;
    batch.set(m_appearance, Config::appAppearance(defaults).value);
    batch.set(m_callDetection, Config::callDetectionEnabled(defaults));
    batch.set(m_ignoreMedia, Config::ignoreMediaApps(defaults));
    batch.set(m_reminders, Config::meetingRemindersEnabled(defaults));
    batch.set(m_blindSpotBanners, Config::blindSpotTextNotificationsEnabled(defaults));
    batch.set(m_reminderMinutes, Config::meetingReminderMinutes(defaults));
    batch.set(m_customRole, defaults.string(u"skills.userCustomRole"_s).value_or(QString()));
}

// Asks for the owner again but uses the two counts as they stand. With 3 past calls and no
// finished upload, a signed-in user's caption mentions the 3 calls and the result line is empty.
void GeneralSettingsFacade::showSyncState()
{
    const bool signedIn = signedInOwner().has_value();
    PropertyBatch batch;
    batch.set(m_signedIn, signedIn);
    batch.set(m_syncCaption, GeneralSettingsRules::syncCaption(signedIn, m_syncPastCallCount, siteAddress()));
    batch.set(m_uploadResult, GeneralSettingsRules::uploadResultLine(m_syncBacklogCount));
}

void GeneralSettingsFacade::pageCreated()
{
    // An upload still running holds the old number, so its result no longer reaches the
    // properties.
    ++m_pageGeneration;
    m_syncBacklogCount.reset();
    m_syncPastCallCount = 0;
    // Off only for now: the stored choice is read by refreshMeetingSyncState, so pageAppeared has
    // to follow before the switch and the past-call count are right.
    m_syncMeetings.setValue(false);
    m_pendingBacklogPrompt.setValue(0);
    reloadSettings();
    m_readingScale.setValue(Config::readingTextScale(m_store.userDefaults()));
    m_idleGuard.setValue(Config::idleRecordingGuardEnabled(m_store.userDefaults()));
    showSyncState();
}

void GeneralSettingsFacade::pageAppeared()
{
    m_pageShown = true;
    reloadSettings();
    refreshMeetingSyncState();
}

// Hiding stops only the rereads on account changes. A running upload goes on and still updates
// this page's values, since the generation stays the same.
void GeneralSettingsFacade::pageDisappeared()
{
    m_pageShown = false;
}

void GeneralSettingsFacade::setAppearance(AppAppearance::Value appearance)
{
    m_appearance.setValue(appearance);
    m_store.callContext().setAppearance(appearance);
}

// Writes to the store first and reads the value back, so the property shows what the store kept
// rather than what was asked for.
void GeneralSettingsFacade::setReadingScale(double scale)
{
    m_store.callContext().setReadingTextScale(scale);
    m_readingScale.setValue(m_store.callContext().readingTextScale().value());
}

void GeneralSettingsFacade::showTour()
{
    m_store.navigation().requestTour();
}

void GeneralSettingsFacade::openAudioSetup()
{
    m_store.navigation().showScreen(AppScreen::live);
    m_store.navigation().requestAudioSetup();
}

// m_roleSelection is not written here; it comes back from the store through refresh. An empty
// selection is stored as no role.
void GeneralSettingsFacade::setRoleSelection(const QString &selection)
{
    m_store.assistantSettings().setUserRoleID(GeneralSettingsRules::roleFromSelection(selection));
    // The picker and the own role's field follow at once, not a turn later.
    m_changes->flush();
}

void GeneralSettingsFacade::setCustomRole(const QString &text)
{
    m_customRole.setValue(text);
    m_store.assistantSettings().writeCustomRoleSetting(text);
}

void GeneralSettingsFacade::setSyncMeetings(bool enabled)
{
    const std::optional<QString> owner = signedInOwner();
    if (!owner) {
        // The sign-in may have ended since showSyncState last asked, so both properties are
        // corrected here and the store's sync setting is left untouched.
        m_syncMeetings.setValue(false);
        m_signedIn.setValue(false);
        return;
    }
    m_syncMeetings.setValue(enabled);
    m_store.meetingSync().setSyncEnabled(enabled, owner);
    // Turning sync off also withdraws an offer that has not been answered.
    if (!enabled) {
        m_pendingBacklogPrompt.setValue(0);
        return;
    }
    const int backlog = m_store.meetingSync().backlogCount();
    // Only a positive count opens the prompt: 4 past calls give 4, while 0 means no prompt.
    // Nothing uploads until acceptBacklogUpload.
    m_pendingBacklogPrompt.setValue(backlog > 0 ? backlog : 0);
}

// Clears the last upload's count, so its result line disappears each time the page shows or the
// account changes. The counts have to be set before showSyncState, which builds the texts from
// them.
void GeneralSettingsFacade::refreshMeetingSyncState()
{
    const std::optional<QString> owner = signedInOwner();
    m_syncMeetings.setValue(m_store.meetingSync().isSyncEnabled(owner));
    m_syncBacklogCount.reset();
    m_syncPastCallCount = m_store.meetingSync().backlogCount();
    showSyncState();
}

void GeneralSettingsFacade::declineBacklogUpload()
{
    m_pendingBacklogPrompt.setValue(0);
}

void GeneralSettingsFacade::acceptBacklogUpload()
{
    // Cleared before the upload starts, so the prompt does not stay open while the task runs, nor
    // when the upload finds nothing to start.
    m_pendingBacklogPrompt.setValue(0);
    uploadMeetingSyncBacklog();
}

void GeneralSettingsFacade::uploadMeetingSyncBacklog()
{
    if (!m_syncMeetings.value())
        return;
    // Captured before the task is spawned, so the coroutine works with the request as it stood at
    // this call. Without a request no task starts and backlogUploadFinished is not emitted.
    std::optional<appstate::MeetingSyncBacklogRequest> request = m_store.meetingSync().captureBacklogRequest();
    if (!request)
        return;
    const quint64 page = m_pageGeneration;
    m_tasks->spawn([this, page, request = std::move(*request)](TaskContext context) -> QCoro::Task<void> {
        const int uploaded = co_await m_store.meetingSync().syncBacklog(context, request);
        // Emitted before the page check, so listeners hear of the end even when the page has been
        // replaced. Started under generation 2 with a new page now at 3, the upload still signals
        // 2 != 3 or not, but leaves the new page's values alone.
        Q_EMIT backlogUploadFinished(uploaded);
        // A page made since starts from its own state.
        if (page != m_pageGeneration)
            co_return;
        m_syncBacklogCount = uploaded;
        // Asked again after the upload, so the caption gives the count as it is now and not the
        // one from before.
        m_syncPastCallCount = m_store.meetingSync().backlogCount();
        showSyncState();
    });
}

// Shows the given value at once and does not read it back as setReadingScale does. The setters
// below work the same way.
void GeneralSettingsFacade::setCallDetection(bool enabled)
{
    m_callDetection.setValue(enabled);
    m_store.callDetection().setCallDetectionEnabled(enabled);
}

void GeneralSettingsFacade::setIgnoreMedia(bool ignore)
{
    m_ignoreMedia.setValue(ignore);
    m_store.callDetection().setIgnoreMediaApps(ignore);
}

// The property is reread from its setting only by pageCreated, not each time the page shows.
void GeneralSettingsFacade::setIdleGuard(bool enabled)
{
    m_idleGuard.setValue(enabled);
    m_store.callDetection().setIdleRecordingGuardEnabled(enabled);
}

void GeneralSettingsFacade::setBlindSpotBanners(bool enabled)
{
    m_blindSpotBanners.setValue(enabled);
    m_store.callDetection().setBlindSpotTextNotificationsEnabled(enabled);
}

void GeneralSettingsFacade::setReminders(bool enabled)
{
    m_reminders.setValue(enabled);
    m_store.callDetection().setMeetingRemindersEnabled(enabled);
}

void GeneralSettingsFacade::setReminderMinutes(int minutes)
{
    m_reminderMinutes.setValue(minutes);
    m_store.callDetection().setMeetingReminderMinutes(minutes);
}

// hasRoleDraft is not touched here; it turns false when the watcher on the store's draft runs
// refresh, which this method does not force.
void GeneralSettingsFacade::cancelRoleDraft()
{
    m_store.assistantSettings().setRoleDraft(std::nullopt);
}

void GeneralSettingsFacade::saveRoleDraft(const QString &text)
{
    // commitRoleDraft takes no text, so the typed text has to be in the draft before it is called.
    m_store.assistantSettings().setRoleDraft(text);
    m_store.assistantSettings().commitRoleDraft();
}

} // namespace velmora

#include "moc_GeneralSettingsFacade.cpp"
