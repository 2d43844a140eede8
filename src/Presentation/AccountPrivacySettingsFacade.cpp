/*
 * Keeps the page's properties in step with the store and carries the user's choices back to it.
 * Changes to watched values pass through two coalescers: one runs refresh(), which rereads the
 * account, sync, recording and export state, the other runs reloadHistory(), which lists the
 * imports and the chat archive in a task. Stored preferences are not watched, so they are read on
 * request or reloaded after a write. A diagnostics export takes two steps that share
 * m_pendingBundle: beginSupportBundleExport() fills it and exportSupportBundle() uses it up.
 */
#include "Presentation/AccountPrivacySettingsFacade.h"

#include "AI/RedactingGateway.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SupportExport/SupportExport.h"
#include "ChangeCoalescer.h"
#include "Config/Config.h"
#include "Config/ConfigCredentials.h"
#include "Config/ConfigKeys.h"
#include "Config/CredentialMemoryCache.h"
#include "Context/LiveHistoryContextService.h"
#include "Models/Integrations/HistoryImport/HistoryImportSource.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/AccountPrivacyRules.h"

using namespace Qt::StringLiterals;

namespace velmora {

// A diagnostics bundle's inputs as they stood at the user's click.
struct SupportBundleMoment
{
    // Held from beginSupportBundleExport() until exportSupportBundle() takes it.
    SupportBundle::Inputs inputs;
};

namespace {

// Read by reloadSettings() and written by revokeRecordingConsent(); both must use the same key or
// a revocation would not show.
const QString recordingConsentKey = u"consent.recording"_s;
const QString redactionTermsKey = u"privacy.redactionTerms"_s;

} // namespace

// Uses the shared redaction log; the other constructor takes a given one. Either log is kept by
// reference and must outlive this object, as must the store.
AccountPrivacySettingsFacade::AccountPrivacySettingsFacade(AppState &store, QObject *parent)
    : AccountPrivacySettingsFacade(store, OutboundRedactionLog::shared(), parent)
{ }

AccountPrivacySettingsFacade::AccountPrivacySettingsFacade(AppState &store, OutboundRedactionLog &log, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_log(log)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
    , m_historyChanges(new ChangeCoalescer([this] { reloadHistory(); }, this))
    , m_tasks(std::make_unique<TaskScope>())
{
    m_changes->watch(store.contextState().kestromConnected);
    m_changes->watch(store.contextState().kestromEmail);
    // refresh() does not read the epoch itself. It is watched because the owner id comes from the
    // credential cache, and one account may replace another while kestromConnected stays true.
    m_changes->watch(store.contextState().sessionEpoch);
    m_changes->watch(store.meetingSync().deletingSyncedMeetings());
    m_changes->watch(store.meetingSync().syncedMeetingDeletionNotice());
    m_changes->watch(store.recording().status());
    m_changes->watch(store.supportExport().saving());
    // The log announces itself by a signal instead of a watched value, but joins the same
    // coalesced refresh.
    connect(&log, &OutboundRedactionLog::changed, m_changes, &ChangeCoalescer::schedule);
    // What the page lists changes with the owner, an import, an undo or the archive.
    m_historyChanges->watch(store.contextState().kestromConnected);
    m_historyChanges->watch(store.contextState().sessionEpoch);
    m_historyChanges->watch(store.historyImport().lastBatchID());
    m_historyChanges->watch(store.historyImport().chatArchiveRevision());
    // Called directly rather than scheduled, so these fields hold current values before the
    // constructor returns.
    refresh();
    reloadSettings();
}

AccountPrivacySettingsFacade::~AccountPrivacySettingsFacade()
{
    // The spawned tasks capture this, so their scope is closed while the other members still
    // exist.
    m_tasks->close();
}

// Rereads everything instead of tracking which value changed, so it can run at any time and any
// number of times. A value newly read here also needs a watch in the constructor, or its changes
// appear only when something else triggers a refresh.
void AccountPrivacySettingsFacade::refresh()
{
    const bool connected = m_store.contextState().kestromConnected.value();
    // Read under the cache's lock each time, never kept: the session may change under the page.
    const std::optional<QString> owner
        = LiveHistoryContextService::accountOwnerID(Config::credentialCache().kestromSessionSnapshot().session);
    // The gate rests on the derived owner id, not on connected: a session that is connected but
    // yields no owner id still counts as having no account owner for the deletion and
    // synced-copies texts.
    const AccountPrivacyRules::AccountGate gate { .backendAvailable = m_store.accountScope().kestromAvailable(),
        .hasAccountOwner = owner.has_value() };
    const auto status = m_store.recording().status().value().kind;
    PropertyBatch batch;
    batch.set(m_backendAvailable, gate.backendAvailable);
    batch.set(m_signedIn, connected);
    batch.set(m_accountTitle,
        AccountPrivacyRules::accountTitle(connected, m_store.contextState().kestromEmail.value().value_or(QString())));
    batch.set(m_deletionReason, AccountPrivacyRules::accountDeletionReason(gate));
    batch.set(m_syncedCopiesReason, AccountPrivacyRules::syncedCopiesReason(gate));
    batch.set(m_deletingSyncedMeetings, m_store.meetingSync().deletingSyncedMeetings().value());
    // A paused recording still counts as a live session.
    batch.set(
        m_sessionLive, status == appstate::RecordingStatus::recording || status == appstate::RecordingStatus::paused);
    // No notice becomes an empty text, as do a missing e-mail above and a missing redaction
    // summary below.
    batch.set(m_syncedMeetingNotice, m_store.meetingSync().syncedMeetingDeletionNotice().value().value_or(QString()));
    batch.set(m_redactionSummary, m_log.summary().value_or(QString()));
    batch.set(m_exportingBundle, m_store.supportExport().saving().value());
}

// Nothing watches the stored consent, so whoever writes it must call this afterwards.
void AccountPrivacySettingsFacade::reloadSettings()
{
    PropertyBatch batch;
    batch.set(m_consentAffirmed, m_store.userDefaults().boolValue(recordingConsentKey));
}

void AccountPrivacySettingsFacade::reloadHistory()
{
    // Numbers each listing before its task starts. With two quick calls numbered 1 and 2, the
    // first finds 2 in the member when it resumes and drops its answer, whichever finishes first.
    const quint64 generation = ++m_historyGeneration;
    m_tasks->spawn([this, generation](TaskContext context) -> QCoro::Task<void> {
        appstate::ImportedHistoryOverview overview;
        try {
            overview = co_await m_store.historyImport().readOverview(context);
        } catch (const Error &) {
            // A listing that could not run leaves the rows as they were; the next one tries again.
            co_return;
        }
        // A newer listing was asked for meanwhile: its answer is the one to show.
        if (generation != m_historyGeneration)
            co_return;
        // Stays empty when no import is on record, which also clears the text of an import since
        // undone.
        QString importText;
        // The item count adds up the three kinds a batch records: 3 created sessions, 2 merged
        // ones and 4 chat entries read as "9 from" the tool.
        if (const std::optional<HistoryImportBatch> &last = overview.lastImport)
            importText = AccountPrivacyRules::lastImportText(
                last->createdSessionIDs.size() + last->mergedSnapshots.size() + last->chatEntryIDs.size(),
                HistoryImportSource::displayName(last->tool), last->startedAt);
        {
            // The inner block ends the batch before historyListed is emitted, so a listener finds
            // the whole listing in place.
            PropertyBatch batch;
            batch.set(m_archivedConversations, qint64(overview.archivedConversations));
            batch.set(m_lastImportText, importText);
            // Set even when the listing is empty, which tells "nothing there" apart from "not
            // listed yet".
            batch.set(m_historyLoaded, true);
        }
        Q_EMIT historyListed();
    });
}

bool AccountPrivacySettingsFacade::storedOutboundRedaction() const
{
    return Config::outboundRedactionEnabled(m_store.userDefaults());
}

QString AccountPrivacySettingsFacade::storedRedactionTerms() const
{
    return m_store.userDefaults().string(redactionTermsKey).value_or(QString());
}

bool AccountPrivacySettingsFacade::storedShareAnalytics() const
{
    // The stored value is an opt-out, so it is inverted here and again in setShareAnalytics(); the
    // two must stay opposite in the same way.
    return !m_store.userDefaults().boolValue(Config::Keys::funnelOptOut);
}

bool AccountPrivacySettingsFacade::storedThirdPartyAnalytics() const
{
    return m_store.userDefaults().boolValue(Config::Keys::analyticsConsent);
}

bool AccountPrivacySettingsFacade::usageBackendConfigured() const
{
    // An address of spaces alone counts as none.
    return !Config::backendBaseURL().trimmed().isEmpty();
}

QStringList AccountPrivacySettingsFacade::connectedAppNames() const
{
    return AccountPrivacyRules::connectedAppNames(m_store.googleWorkspace().connected().value());
}

// Gathers inputs for the name alone and keeps nothing; a pending bundle is left as it is.
QString AccountPrivacySettingsFacade::supportBundleFileName() const
{
    return SupportBundleExporter::proposedFileName(
        SupportBundle::buildFrom(m_store.supportExport().inputs(connectedAppNames())));
}

// Gathers the inputs now and proposes a name from those same inputs, so that name and content
// describe one moment however long the user takes to choose a path. A second call replaces the
// inputs held before.
QString AccountPrivacySettingsFacade::beginSupportBundleExport()
{
    m_pendingBundle = std::make_unique<SupportBundleMoment>(
        SupportBundleMoment { m_store.supportExport().inputs(connectedAppNames()) });
    return SupportBundleExporter::proposedFileName(SupportBundle::buildFrom(m_pendingBundle->inputs));
}

bool AccountPrivacySettingsFacade::deleteSyncedMeetings()
{
    // Captured at the call, before the task starts. Without a request nothing is spawned and the
    // answer is false; true means only that the deletion was started.
    std::optional<appstate::SyncedMeetingDeletionRequest> request = m_store.meetingSync().captureDeletionRequest();
    if (!request)
        return false;
    m_tasks->spawn([this, request = std::move(*request)](TaskContext context) -> QCoro::Task<void> {
        // The outcome reaches the page as the store's notice.
        co_await m_store.meetingSync().deleteSyncedCopies(context, request);
    });
    return true;
}

// Asks for no reload itself, unlike undoLastImport(); the list follows the watched
// chatArchiveRevision.
void AccountPrivacySettingsFacade::deleteChatArchive()
{
    m_store.historyImport().deleteChatArchive();
}

void AccountPrivacySettingsFacade::undoLastImport()
{
    m_store.historyImport().undoLast();
    // An undo need not move a field the page watches (the batch was from an earlier run).
    reloadHistory();
}

void AccountPrivacySettingsFacade::revokeRecordingConsent()
{
    // Written before the reload, which reads the value back from the store.
    m_store.userDefaults().setBool(recordingConsentKey, false);
    reloadSettings();
}

void AccountPrivacySettingsFacade::setOutboundRedaction(bool on)
{
    m_store.userDefaults().setBool(Config::Keys::outboundRedaction, on);
}

void AccountPrivacySettingsFacade::setRedactionTerms(const QString &terms)
{
    m_store.userDefaults().setString(redactionTermsKey, terms);
}

// Returns the forwarding setting that stands afterwards, so the caller can correct its switch.
// With share false and forwarding true, the stored forwarding consent is cleared and the answer is
// false. Sharing turned on again later does not bring it back.
bool AccountPrivacySettingsFacade::setShareAnalytics(bool share, bool forwarding)
{
    m_store.userDefaults().setBool(Config::Keys::funnelOptOut, !share);
    if (!share && forwarding) {
        setThirdPartyAnalytics(false);
        return false;
    }
    return forwarding;
}

void AccountPrivacySettingsFacade::setThirdPartyAnalytics(bool on)
{
    m_store.userDefaults().setBool(Config::Keys::analyticsConsent, on);
}

void AccountPrivacySettingsFacade::exportSupportBundle(const QString &path)
{
    // Taken out before the path is looked at, so an empty path also drops the held inputs and a
    // later export cannot pick up old ones.
    const std::unique_ptr<SupportBundleMoment> pending = std::move(m_pendingBundle);
    if (path.isEmpty())
        return;
    // Without a preceding beginSupportBundleExport() the inputs are not held, so the store is
    // given only the path and the app names.
    if (pending)
        m_store.supportExport().saveGathered(path, pending->inputs);
    else
        m_store.supportExport().save(path, connectedAppNames());
}

} // namespace velmora

#include "moc_AccountPrivacySettingsFacade.cpp"
