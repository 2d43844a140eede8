#pragma once

#include "Views/SettingsRows.h"

#include <QPointer>

namespace velmora {

class GeneralSettingsFacade;
class MeetingSyncBacklogPrompt;
class Presentation;
class SettingsTextField;
class ThemedLabel;
class ThemedSelect;

// The General page: theme, reading size, tour and audio check, role, meeting sync, call detection,
// idle guard, banners and reminders. Its controls show the facade's page values, set without
// emitting anything; only the user's own changes write.
class GeneralSettingsTab final : public SettingsPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GeneralSettingsTab)

public:
    explicit GeneralSettingsTab(Presentation &presentation, QWidget *parent = nullptr);
    ~GeneralSettingsTab() override;

    // The backlog prompt while one is shown.
    MeetingSyncBacklogPrompt *backlogPrompt() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildAppearance();
    QWidget *buildSetupGuide();
    QWidget *buildRole();
    QWidget *buildAccount();
    QWidget *buildDuringCalls();
    QWidget *buildBackground();
    QWidget *buildReminders();
    // Every control from the facade's values, with its signals blocked.
    void followFacade();
    void followBacklogPrompt();

    Presentation &m_presentation;
    GeneralSettingsFacade &m_settings;
    ThemedSelect *m_theme = nullptr;
    ThemedSelect *m_readingSize = nullptr;
    ThemedSelect *m_role = nullptr;
    QWidget *m_customRoleRow = nullptr;
    SettingsTextField *m_customRole = nullptr;
    SettingsSection *m_account = nullptr;
    SettingsSwitch *m_sync = nullptr;
    QWidget *m_uploadRow = nullptr;
    ThemedLabel *m_uploadResult = nullptr;
    SettingsSwitch *m_callDetection = nullptr;
    SettingsSwitch *m_ignoreMedia = nullptr;
    SettingsSwitch *m_idleGuard = nullptr;
    SettingsSwitch *m_blindSpotBanners = nullptr;
    SettingsSection *m_remindersSection = nullptr;
    SettingsSwitch *m_reminders = nullptr;
    ThemedSelect *m_leadTime = nullptr;
    QPointer<MeetingSyncBacklogPrompt> m_backlogPrompt;
    // The facade may go first at quit.
    QPointer<GeneralSettingsFacade> m_settingsAlive;
};

} // namespace velmora
