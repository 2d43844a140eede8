#pragma once

#include "Models/Onboarding/PermissionPrompt.h"
#include "Models/Onboarding/RecordingReadiness.h"
#include "Platform/Async/TaskContext.h"
#include "Presentation/SetupPanelText.h"

#include <QHash>
#include <QObject>
#include <QPropertyNotifier>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AppState;
class CaptureProbeRunner;
class ChangeCoalescer;
class LocalModelDownloadMonitor;
class PulseConnection;
class TaskScope;

// Where the setup panel learns of the model's download and of this computer's programs.
struct SetupSources
{
    LocalModelDownloadMonitor *download = nullptr; // the shared one when null
    // The path of a program on PATH, empty when there is none; QStandardPaths' search when empty.
    std::function<QString(const QString &program)> findProgram;
};

// What the recording setup panel shows and does: the readiness snapshot with the panel's own
// capture check, the face the user chose, the permission checks, the model's preparation, the
// responsibility affirmation and the keyring's state. Main thread only.
class SetupFacade final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetupFacade)

public:
    // Probes the keyring (on a worker thread; blocking D-Bus): the Secret Service's state.
    using KeyringProbe = std::function<SetupPanelText::KeyringState()>;
    // Runs a settings program and its arguments, never through a shell; false when it did not start.
    using Launcher = std::function<bool(const QStringList &command)>;

    // A null `probe` makes the six-second check over the app's own captures.
    SetupFacade(AppState &store, std::unique_ptr<CaptureProbeRunner> probe = nullptr, KeyringProbe keyring = {},
        Launcher launcher = {}, SetupSources sources = {}, QObject *parent = nullptr);
    ~SetupFacade() override;

    CaptureProbeRunner &probe() const { return *m_probe; }
    LocalModelDownloadMonitor &download() const;

    // The store's snapshot with this panel's check result.
    RecordingReadiness::Snapshot snapshot() const;
    bool preparedForCall() const;
    bool relaunchNeeded() const;
    bool isExpanded() const;
    std::optional<bool> choice() const { return m_choice; }
    bool tourActive() const { return m_tourActive; }
    bool tourWaiting() const { return m_tourWaiting; }
    bool firstUse() const;
    bool practicePending() const;
    bool askedMicrophone() const;
    bool askedScreenRecording() const;
    // The settings program for `kind` when the desktop has it installed; empty otherwise. PATH is
    // searched once, and again when the user comes back to the app.
    QStringList settingsCommand(PermissionPrompt::Kind kind) const;
    // The output whose monitor the check listened to, as the sound server names it.
    QString monitoredOutput() const;
    SetupPanelText::KeyringState keyringState() const { return m_keyring; }
    // The configured on-device model's one-time download, as "~290 MB".
    QString modelDownloadSize() const;

    // Off for pictures of a fixed store: showing the panel then checks nothing live.
    void setChecksLive(bool live) { m_checksLive = live; }

    // The main window's tour, as the panel must know it.
    void setTour(bool active, bool waiting);

public Q_SLOTS:
    void hide();
    void open();
    void requestMicrophone();
    void requestSystemAudio();
    void runCheck();
    void prepareLocalModel();
    void affirm();
    void openSettings(PermissionPrompt::Kind kind);
    // Checks the permissions again (on activation, on a device change, and when shown).
    void refreshPermissions();
    // When shown: the permissions, and the on-device model's preparation when the route needs it.
    void appeared();
    // The panel left the screen: a running check ends at once.
    void disappeared();
    void probeKeyring();
    // Another part of the app asked for the checklist (the settings' audio check).
    void openRequested();

Q_SIGNALS:
    void changed();

private:
    void follow();
    void watchDevices();

    AppState &m_store;
    std::unique_ptr<CaptureProbeRunner> m_probe;
    KeyringProbe m_keyringProbe;
    Launcher m_launcher;
    LocalModelDownloadMonitor *m_download;
    std::function<QString(const QString &)> m_findProgram;
    // Whether each settings program was found; drawing the panel looks at these, not at PATH.
    mutable QHash<QString, bool> m_programs;
    // From the saved calls, read again only when they change: the panel is drawn far more often.
    mutable std::optional<bool> m_firstUse;
    QPropertyNotifier m_savedCallsChanged;
    ChangeCoalescer *m_changes = nullptr;
    std::optional<bool> m_choice;
    bool m_tourActive = false;
    bool m_tourWaiting = false;
    bool m_lastPrepared = false;
    SetupPanelText::KeyringState m_keyring = SetupPanelText::KeyringState::checking;
    bool m_keyringProbing = false;
    bool m_checksLive = true;
    int m_deviceListener = -1;
    std::weak_ptr<PulseConnection> m_deviceConnection;
    std::optional<TaskContext> m_check; // the running check's, cancelled by a new start
    std::unique_ptr<TaskScope> m_tasks; // last
};

} // namespace velmora
