#pragma once

#include "Models/AI/RolePosition.h"
#include "Models/DesignSystem/AppAppearance.h"

#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;
class TaskScope;

// The General page: theme, reading size, tour and audio check, role, meeting sync, call detection,
// idle guard, banners and reminders; and the role write sheet the main window shows while a role
// draft exists.
//
// The page's values are the page's own: seeded when a page is made (pageCreated) and again, in
// part, each time it shows (pageAppeared), written at once by the commands, which call the store's
// operation behind each. Whether the user is signed in is asked of the store at every use. The
// backlog upload runs in the facade's own task; a page made after it started does not receive
// its result.
class GeneralSettingsFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        velmora::AppAppearance::Value appearance READ appearance NOTIFY appearanceChanged BINDABLE bindableAppearance)
    Q_PROPERTY(double readingScale READ readingScale NOTIFY readingScaleChanged BINDABLE bindableReadingScale)
    Q_PROPERTY(QString roleSelection READ roleSelection NOTIFY roleSelectionChanged BINDABLE bindableRoleSelection)
    Q_PROPERTY(QString customRole READ customRole NOTIFY customRoleChanged BINDABLE bindableCustomRole)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged BINDABLE bindableSignedIn)
    Q_PROPERTY(bool syncMeetings READ syncMeetings NOTIFY syncMeetingsChanged BINDABLE bindableSyncMeetings)
    Q_PROPERTY(QString syncCaption READ syncCaption NOTIFY syncCaptionChanged BINDABLE bindableSyncCaption)
    Q_PROPERTY(QString uploadResult READ uploadResult NOTIFY uploadResultChanged BINDABLE bindableUploadResult)
    Q_PROPERTY(int pendingBacklogPrompt READ pendingBacklogPrompt NOTIFY pendingBacklogPromptChanged BINDABLE
            bindablePendingBacklogPrompt)
    Q_PROPERTY(bool callDetection READ callDetection NOTIFY callDetectionChanged BINDABLE bindableCallDetection)
    Q_PROPERTY(bool ignoreMedia READ ignoreMedia NOTIFY ignoreMediaChanged BINDABLE bindableIgnoreMedia)
    Q_PROPERTY(bool idleGuard READ idleGuard NOTIFY idleGuardChanged BINDABLE bindableIdleGuard)
    Q_PROPERTY(
        bool blindSpotBanners READ blindSpotBanners NOTIFY blindSpotBannersChanged BINDABLE bindableBlindSpotBanners)
    Q_PROPERTY(bool reminders READ reminders NOTIFY remindersChanged BINDABLE bindableReminders)
    Q_PROPERTY(int reminderMinutes READ reminderMinutes NOTIFY reminderMinutesChanged BINDABLE bindableReminderMinutes)
    Q_PROPERTY(
        QString remindersCaption READ remindersCaption NOTIFY remindersCaptionChanged BINDABLE bindableRemindersCaption)
    Q_PROPERTY(bool hasRoleDraft READ hasRoleDraft NOTIFY hasRoleDraftChanged BINDABLE bindableHasRoleDraft)

public:
    explicit GeneralSettingsFacade(AppState &store, QObject *parent = nullptr);
    ~GeneralSettingsFacade() override;

    AppAppearance::Value appearance() const { return m_appearance.value(); }
    QBindable<AppAppearance::Value> bindableAppearance() const { return &m_appearance; }
    double readingScale() const { return m_readingScale.value(); }
    QBindable<double> bindableReadingScale() const { return &m_readingScale; }
    // The store's role as the picker's value: a role id, "custom", or empty for none.
    QString roleSelection() const { return m_roleSelection.value(); }
    QBindable<QString> bindableRoleSelection() const { return &m_roleSelection; }
    QString customRole() const { return m_customRole.value(); }
    QBindable<QString> bindableCustomRole() const { return &m_customRole; }
    // As last asked: the sync switch is usable only while it holds.
    bool signedIn() const { return m_signedIn.value(); }
    QBindable<bool> bindableSignedIn() const { return &m_signedIn; }
    bool syncMeetings() const { return m_syncMeetings.value(); }
    QBindable<bool> bindableSyncMeetings() const { return &m_syncMeetings; }
    QString syncCaption() const { return m_syncCaption.value(); }
    QBindable<QString> bindableSyncCaption() const { return &m_syncCaption; }
    // The line under the sync switch after an upload; empty when it shows nothing.
    QString uploadResult() const { return m_uploadResult.value(); }
    QBindable<QString> bindableUploadResult() const { return &m_uploadResult; }
    // The past calls the backlog prompt offers; 0 while no prompt is pending.
    int pendingBacklogPrompt() const { return m_pendingBacklogPrompt.value(); }
    QBindable<int> bindablePendingBacklogPrompt() const { return &m_pendingBacklogPrompt; }
    bool callDetection() const { return m_callDetection.value(); }
    QBindable<bool> bindableCallDetection() const { return &m_callDetection; }
    bool ignoreMedia() const { return m_ignoreMedia.value(); }
    QBindable<bool> bindableIgnoreMedia() const { return &m_ignoreMedia; }
    bool idleGuard() const { return m_idleGuard.value(); }
    QBindable<bool> bindableIdleGuard() const { return &m_idleGuard; }
    bool blindSpotBanners() const { return m_blindSpotBanners.value(); }
    QBindable<bool> bindableBlindSpotBanners() const { return &m_blindSpotBanners; }
    bool reminders() const { return m_reminders.value(); }
    QBindable<bool> bindableReminders() const { return &m_reminders; }
    int reminderMinutes() const { return m_reminderMinutes.value(); }
    QBindable<int> bindableReminderMinutes() const { return &m_reminderMinutes; }
    QString remindersCaption() const { return m_remindersCaption.value(); }
    QBindable<QString> bindableRemindersCaption() const { return &m_remindersCaption; }
    // The role write sheet shows while the store holds a role draft.
    bool hasRoleDraft() const { return m_hasRoleDraft.value(); }
    QBindable<bool> bindableHasRoleDraft() const { return &m_hasRoleDraft; }
    // The draft's text as the sheet opens with it (empty without a draft).
    QString roleDraft() const;

    // The role catalogue the picker offers.
    const QList<RolePosition> &rolePositions() const;
    // Where the account's meetings can be read, as the caption names it.
    static QString siteAddress();

public Q_SLOTS:
    // A page was made: every value starts from its setting, and results of earlier pages' tasks
    // no longer arrive.
    void pageCreated();
    // The page shows: its settings are read again (reading size and idle guard keep theirs), then
    // the sync state; while shown, an account change reads the sync state again.
    void pageAppeared();
    void pageDisappeared();

    void setAppearance(velmora::AppAppearance::Value appearance);
    void setReadingScale(double scale);
    // The app tour; the audio check opens on the live screen.
    void showTour();
    void openAudioSetup();
    // A picker value (see roleSelection).
    void setRoleSelection(const QString &selection);
    // Written to its setting as typed.
    void setCustomRole(const QString &text);

    // Turning sync on for the signed-in owner offers the past calls when there are any; signed
    // out, it stays off and nothing is written.
    void setSyncMeetings(bool enabled);
    void refreshMeetingSyncState();
    // The backlog prompt's answers: "Not now" (or closing it) uploads nothing; Upload uploads.
    void declineBacklogUpload();
    void acceptBacklogUpload();
    void uploadMeetingSyncBacklog();

    void setCallDetection(bool enabled);
    void setIgnoreMedia(bool ignore);
    void setIdleGuard(bool enabled);
    void setBlindSpotBanners(bool enabled);
    void setReminders(bool enabled);
    void setReminderMinutes(int minutes);

    // The role write sheet's buttons: Cancel drops the draft; Save commits the text as typed.
    void cancelRoleDraft();
    void saveRoleDraft(const QString &text);

Q_SIGNALS:
    void appearanceChanged();
    void readingScaleChanged();
    void roleSelectionChanged();
    void customRoleChanged();
    void signedInChanged();
    void syncMeetingsChanged();
    void syncCaptionChanged();
    void uploadResultChanged();
    void pendingBacklogPromptChanged();
    void callDetectionChanged();
    void ignoreMediaChanged();
    void idleGuardChanged();
    void blindSpotBannersChanged();
    void remindersChanged();
    void reminderMinutesChanged();
    void remindersCaptionChanged();
    void hasRoleDraftChanged();
    // A backlog upload started from the prompt has ended (whether or not a page takes its result).
    void backlogUploadFinished(int uploaded);

private:
    void refresh();
    void reloadSettings();
    void showSyncState();
    std::optional<QString> signedInOwner() const;

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
    ChangeCoalescer *m_accountChanges = nullptr;
    bool m_pageShown = false;
    quint64 m_pageGeneration = 0;
    std::optional<int> m_syncBacklogCount;
    int m_syncPastCallCount = 0;

    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(GeneralSettingsFacade, AppAppearance::Value, m_appearance, AppAppearance::dark,
        &GeneralSettingsFacade::appearanceChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        GeneralSettingsFacade, double, m_readingScale, 1.0, &GeneralSettingsFacade::readingScaleChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        GeneralSettingsFacade, QString, m_roleSelection, &GeneralSettingsFacade::roleSelectionChanged)
    Q_OBJECT_BINDABLE_PROPERTY(GeneralSettingsFacade, QString, m_customRole, &GeneralSettingsFacade::customRoleChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        GeneralSettingsFacade, bool, m_signedIn, false, &GeneralSettingsFacade::signedInChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        GeneralSettingsFacade, bool, m_syncMeetings, false, &GeneralSettingsFacade::syncMeetingsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        GeneralSettingsFacade, QString, m_syncCaption, &GeneralSettingsFacade::syncCaptionChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        GeneralSettingsFacade, QString, m_uploadResult, &GeneralSettingsFacade::uploadResultChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        GeneralSettingsFacade, int, m_pendingBacklogPrompt, 0, &GeneralSettingsFacade::pendingBacklogPromptChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        GeneralSettingsFacade, bool, m_callDetection, true, &GeneralSettingsFacade::callDetectionChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        GeneralSettingsFacade, bool, m_ignoreMedia, true, &GeneralSettingsFacade::ignoreMediaChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        GeneralSettingsFacade, bool, m_idleGuard, true, &GeneralSettingsFacade::idleGuardChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        GeneralSettingsFacade, bool, m_blindSpotBanners, true, &GeneralSettingsFacade::blindSpotBannersChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        GeneralSettingsFacade, bool, m_reminders, true, &GeneralSettingsFacade::remindersChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        GeneralSettingsFacade, int, m_reminderMinutes, 5, &GeneralSettingsFacade::reminderMinutesChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        GeneralSettingsFacade, QString, m_remindersCaption, &GeneralSettingsFacade::remindersCaptionChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        GeneralSettingsFacade, bool, m_hasRoleDraft, false, &GeneralSettingsFacade::hasRoleDraftChanged)
    // The backlog upload; closed first when the facade goes.
    std::unique_ptr<TaskScope> m_tasks;
};

} // namespace velmora
