#pragma once

#include <QObject>
#include <QProperty>
#include <QString>
#include <QStringList>

#include <memory>

namespace velmora {

struct SupportBundleMoment;

class AppState;
class ChangeCoalescer;
class OutboundRedactionLog;
class TaskScope;

// The Account & Privacy page: the account, its data, imports, consent, redaction and diagnostics.
// The account rows follow the store's account fields; the archive count and the last import are
// listed on a worker each time the page asks (and when the store says they changed), so the
// window never waits on the disk. The privacy switches are settings the page writes here.
class AccountPrivacySettingsFacade final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountPrivacySettingsFacade)
    Q_PROPERTY(
        bool backendAvailable READ backendAvailable NOTIFY backendAvailableChanged BINDABLE bindableBackendAvailable)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged BINDABLE bindableSignedIn)
    Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY accountTitleChanged BINDABLE bindableAccountTitle)
    Q_PROPERTY(QString deletionReason READ deletionReason NOTIFY deletionReasonChanged BINDABLE bindableDeletionReason)
    Q_PROPERTY(QString syncedCopiesReason READ syncedCopiesReason NOTIFY syncedCopiesReasonChanged BINDABLE
            bindableSyncedCopiesReason)
    Q_PROPERTY(bool deletingSyncedMeetings READ deletingSyncedMeetings NOTIFY deletingSyncedMeetingsChanged BINDABLE
            bindableDeletingSyncedMeetings)
    Q_PROPERTY(bool sessionLive READ sessionLive NOTIFY sessionLiveChanged BINDABLE bindableSessionLive)
    Q_PROPERTY(QString syncedMeetingNotice READ syncedMeetingNotice NOTIFY syncedMeetingNoticeChanged BINDABLE
            bindableSyncedMeetingNotice)
    Q_PROPERTY(bool historyLoaded READ historyLoaded NOTIFY historyLoadedChanged BINDABLE bindableHistoryLoaded)
    Q_PROPERTY(qint64 archivedConversations READ archivedConversations NOTIFY archivedConversationsChanged BINDABLE
            bindableArchivedConversations)
    Q_PROPERTY(QString lastImportText READ lastImportText NOTIFY lastImportTextChanged BINDABLE bindableLastImportText)
    Q_PROPERTY(bool consentAffirmed READ consentAffirmed NOTIFY consentAffirmedChanged BINDABLE bindableConsentAffirmed)
    Q_PROPERTY(
        QString redactionSummary READ redactionSummary NOTIFY redactionSummaryChanged BINDABLE bindableRedactionSummary)
    Q_PROPERTY(bool exportingBundle READ exportingBundle NOTIFY exportingBundleChanged BINDABLE bindableExportingBundle)

public:
    // Over the process-wide redaction log.
    explicit AccountPrivacySettingsFacade(AppState &store, QObject *parent = nullptr);
    AccountPrivacySettingsFacade(AppState &store, OutboundRedactionLog &log, QObject *parent = nullptr);
    ~AccountPrivacySettingsFacade() override;

    // This build has an account backend.
    bool backendAvailable() const { return m_backendAvailable.value(); }
    QBindable<bool> bindableBackendAvailable() const { return &m_backendAvailable; }
    bool signedIn() const { return m_signedIn.value(); }
    QBindable<bool> bindableSignedIn() const { return &m_signedIn; }
    QString accountTitle() const { return m_accountTitle.value(); }
    QBindable<QString> bindableAccountTitle() const { return &m_accountTitle; }
    // Why account deletion cannot start.
    QString deletionReason() const { return m_deletionReason.value(); }
    QBindable<QString> bindableDeletionReason() const { return &m_deletionReason; }
    // Why the synced copies cannot be deleted; empty when the signed-in account's can be.
    QString syncedCopiesReason() const { return m_syncedCopiesReason.value(); }
    QBindable<QString> bindableSyncedCopiesReason() const { return &m_syncedCopiesReason; }
    bool deletingSyncedMeetings() const { return m_deletingSyncedMeetings.value(); }
    QBindable<bool> bindableDeletingSyncedMeetings() const { return &m_deletingSyncedMeetings; }
    // A call records or is paused.
    bool sessionLive() const { return m_sessionLive.value(); }
    QBindable<bool> bindableSessionLive() const { return &m_sessionLive; }
    // The last outcome of a synced-copies deletion; empty when none.
    QString syncedMeetingNotice() const { return m_syncedMeetingNotice.value(); }
    QBindable<QString> bindableSyncedMeetingNotice() const { return &m_syncedMeetingNotice; }
    // The archive and the import batches have been listed at least once.
    bool historyLoaded() const { return m_historyLoaded.value(); }
    QBindable<bool> bindableHistoryLoaded() const { return &m_historyLoaded; }
    qint64 archivedConversations() const { return m_archivedConversations.value(); }
    QBindable<qint64> bindableArchivedConversations() const { return &m_archivedConversations; }
    // The "Last import" row's text; empty when no batch can be undone.
    QString lastImportText() const { return m_lastImportText.value(); }
    QBindable<QString> bindableLastImportText() const { return &m_lastImportText; }
    bool consentAffirmed() const { return m_consentAffirmed.value(); }
    QBindable<bool> bindableConsentAffirmed() const { return &m_consentAffirmed; }
    // "Removed before sending: …"; empty while nothing was removed.
    QString redactionSummary() const { return m_redactionSummary.value(); }
    QBindable<QString> bindableRedactionSummary() const { return &m_redactionSummary; }
    bool exportingBundle() const { return m_exportingBundle.value(); }
    QBindable<bool> bindableExportingBundle() const { return &m_exportingBundle; }

    // The stored choices a page seeds its controls with.
    bool storedOutboundRedaction() const;
    QString storedRedactionTerms() const;
    bool storedShareAnalytics() const;
    bool storedThirdPartyAnalytics() const;
    // Whether the build has a backend that usage events could be sent to.
    bool usageBackendConfigured() const;

    // The connected apps a diagnostics bundle names, and the file name it proposes.
    QStringList connectedAppNames() const;
    QString supportBundleFileName() const;
    // Takes this moment's diagnostics bundle for the save that follows (the file describes the
    // click, not the time the user spent choosing where to save it); the file name it proposes.
    QString beginSupportBundleExport();

public Q_SLOTS:
    // Lists the archive and the import batches again; a listing still running is superseded.
    void reloadHistory();
    // Reads the settings the page shows that other screens write (recording consent).
    void reloadSettings();

    // Asks the store to queue the purge of the account's synced copies and then flushes it;
    // false when the store refused (its notice says why).
    bool deleteSyncedMeetings();
    void deleteChatArchive();
    void undoLastImport();

    void revokeRecordingConsent();
    void setOutboundRedaction(bool on);
    // The whole text of the editor, an empty one included.
    void setRedactionTerms(const QString &terms);
    // Stores the sharing switch; turning it off also turns forwarding off. The forwarding
    // switch's state afterwards.
    bool setShareAnalytics(bool share, bool forwarding);
    void setThirdPartyAnalytics(bool on);
    // Saves the bundle taken by beginSupportBundleExport() at `path` (this moment's when none was
    // taken); an empty path drops it. A failure reaches the error notice.
    void exportSupportBundle(const QString &path);

Q_SIGNALS:
    void backendAvailableChanged();
    void signedInChanged();
    void accountTitleChanged();
    void deletionReasonChanged();
    void syncedCopiesReasonChanged();
    void deletingSyncedMeetingsChanged();
    void sessionLiveChanged();
    void syncedMeetingNoticeChanged();
    void historyLoadedChanged();
    void archivedConversationsChanged();
    void lastImportTextChanged();
    void consentAffirmedChanged();
    void redactionSummaryChanged();
    void exportingBundleChanged();
    // Event: a listing of the archive and the imports landed (after its properties announced).
    void historyListed();

private:
    void refresh();

    AppState &m_store;
    OutboundRedactionLog &m_log;
    ChangeCoalescer *m_changes = nullptr;
    ChangeCoalescer *m_historyChanges = nullptr;
    quint64 m_historyGeneration = 0;
    std::unique_ptr<SupportBundleMoment> m_pendingBundle;

    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AccountPrivacySettingsFacade, bool, m_backendAvailable, false,
        &AccountPrivacySettingsFacade::backendAvailableChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AccountPrivacySettingsFacade, bool, m_signedIn, false, &AccountPrivacySettingsFacade::signedInChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AccountPrivacySettingsFacade, QString, m_accountTitle, &AccountPrivacySettingsFacade::accountTitleChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AccountPrivacySettingsFacade, QString, m_deletionReason, &AccountPrivacySettingsFacade::deletionReasonChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AccountPrivacySettingsFacade, QString, m_syncedCopiesReason,
        &AccountPrivacySettingsFacade::syncedCopiesReasonChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AccountPrivacySettingsFacade, bool, m_deletingSyncedMeetings, false,
        &AccountPrivacySettingsFacade::deletingSyncedMeetingsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AccountPrivacySettingsFacade, bool, m_sessionLive, false, &AccountPrivacySettingsFacade::sessionLiveChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AccountPrivacySettingsFacade, QString, m_syncedMeetingNotice,
        &AccountPrivacySettingsFacade::syncedMeetingNoticeChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AccountPrivacySettingsFacade, bool, m_historyLoaded, false, &AccountPrivacySettingsFacade::historyLoadedChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AccountPrivacySettingsFacade, qint64, m_archivedConversations, 0,
        &AccountPrivacySettingsFacade::archivedConversationsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AccountPrivacySettingsFacade, QString, m_lastImportText, &AccountPrivacySettingsFacade::lastImportTextChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AccountPrivacySettingsFacade, bool, m_consentAffirmed, false,
        &AccountPrivacySettingsFacade::consentAffirmedChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AccountPrivacySettingsFacade, QString, m_redactionSummary,
        &AccountPrivacySettingsFacade::redactionSummaryChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AccountPrivacySettingsFacade, bool, m_exportingBundle, false,
        &AccountPrivacySettingsFacade::exportingBundleChanged)

    // Last: its tasks end before anything they write goes.
    std::unique_ptr<TaskScope> m_tasks;
};

} // namespace velmora
