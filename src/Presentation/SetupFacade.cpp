/*
 * Backs the recording setup panel: it combines the store's readiness with the verdict of an audio
 * check, decides whether the panel is open, and carries out the panel's requests. Changes of
 * readiness, saved calls, practice recording and check state lead to follow(), which drops the
 * user's open or hide choice when preparedness flips and then emits changed(), on which a view
 * reads the getters again. Permission requests, refreshes and checks run as tasks in one scope
 * that the destructor closes. The keyring probe and the sound server's listener work outside that
 * scope and come back to the main thread through a guarded pointer.
 */
#include "SetupFacade.h"

#include "AppState/AppState.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/Readiness/Readiness.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/UsageFunnel/UsageFunnel.h"
#include "Audio/Permissions.h"
#include "ChangeCoalescer.h"
#include "Config/ConfigEnvironment.h"
#include "Config/ConfigSelection.h"
#include "Config/LocalWhisperModel.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "ErrorRecovery.h"
#include "Onboarding/CaptureProbeRunner.h"
#include "Onboarding/MicrophoneProbeSource.h"
#include "Onboarding/SystemAudioProbeSource.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/Audio/PulseConnection.h"
#include "Platform/Audio/SoundServerState.h"
#include "Platform/Keychain/SystemKeychain.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/TestHost.h"
#include "Transcription/LocalModelDownloadMonitor.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <thread>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

Q_LOGGING_CATEGORY(lcSetup, "ai.kestrom.velmora.setup", QtInfoMsg)

const QString askedMicrophoneKey = u"onboarding.askedMicrophone"_s;
const QString askedScreenRecordingKey = u"onboarding.askedScreenRecording"_s;
const QString consentKey = u"consent.recording"_s;

// Translates the keychain's service state into the panel's own type. It may block, so
// probeKeyring() runs it on a separate thread.
SetupPanelText::KeyringState probeSecretService()
{
    switch (SystemKeychain::serviceState()) {
    case SystemKeychain::ServiceState::unavailable:
        return SetupPanelText::KeyringState::unavailable;
    case SystemKeychain::ServiceState::locked:
        return SetupPanelText::KeyringState::locked;
    case SystemKeychain::ServiceState::unlocked:
        return SetupPanelText::KeyringState::unlocked;
    }
    return SetupPanelText::KeyringState::unavailable;
}

AnalyticsEvent::PermissionOutcome outcomeOf(Permission permission)
{
    switch (permission) {
    case Permission::granted:
        return AnalyticsEvent::PermissionOutcome::granted;
    case Permission::denied:
        return AnalyticsEvent::PermissionOutcome::denied;
    case Permission::undetermined:
        return AnalyticsEvent::PermissionOutcome::undetermined;
    }
    return AnalyticsEvent::PermissionOutcome::undetermined;
}

} // namespace

// An empty keyring probe, launcher, download monitor or program finder is replaced by the real
// one, so a caller can substitute just the ones it needs.
SetupFacade::SetupFacade(AppState &store, std::unique_ptr<CaptureProbeRunner> probe, KeyringProbe keyring,
    Launcher launcher, SetupSources sources, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_probe(std::move(probe))
    , m_keyringProbe(keyring ? std::move(keyring) : KeyringProbe(probeSecretService))
    , m_launcher(launcher ? std::move(launcher) : Launcher([](const QStringList &command) {
        return !command.isEmpty() && QProcess::startDetached(command.first(), command.mid(1));
    }))
    , m_download(sources.download ? sources.download : &LocalModelDownloadMonitor::shared())
    , m_findProgram(sources.findProgram
              ? std::move(sources.findProgram)
              : [](const QString &program) { return QStandardPaths::findExecutable(program); })
    , m_changes(new ChangeCoalescer([this] { follow(); }, this))
    , m_tasks(std::make_unique<TaskScope>())
{
    // The default runner reports to the store's usage funnel through a captured reference, so the
    // store has to outlive it.
    if (!m_probe) {
        m_probe = std::make_unique<CaptureProbeRunner>(std::make_shared<MicrophoneProbeSource>(),
            std::make_shared<SystemAudioProbeSource>(), std::chrono::milliseconds(6000),
            [&store](const AnalyticsEvent &event) { store.usageFunnel().report(event); });
    }
    m_changes->watch(store.readiness().snapshot());
    m_changes->watch(store.recording().pendingPracticeRecording());
    m_changes->watch(store.savedCalls().savedSessions());
    // firstUse() keeps its answer until the saved calls change; this drops it, and the next caller
    // works it out again.
    m_savedCallsChanged = store.savedCalls().savedSessions().addNotifier([this] { m_firstUse.reset(); });
    // A new check state can change the verdict and with it preparedness, so it goes through
    // follow(). Levels and download fractions only need a redraw.
    connect(m_probe.get(), &CaptureProbeRunner::stateChanged, this, &SetupFacade::follow);
    connect(m_probe.get(), &CaptureProbeRunner::levelsChanged, this, &SetupFacade::changed);
    connect(&download(), &LocalModelDownloadMonitor::fractionChanged, this, &SetupFacade::changed);
    // The starting point for follow(): only a later difference from this value counts as a flip
    // and resets the user's choice.
    m_lastPrepared = preparedForCall();
    // A permission granted elsewhere shows when the user comes back.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive)
                return;
            // A settings program installed meanwhile is offered from now on.
            m_programs.clear();
            refreshPermissions();
            Q_EMIT changed();
        });
    }
}

SetupFacade::~SetupFacade()
{
    // The connection is held weakly and may be gone already; if it still lives, it must not keep
    // this listener.
    if (const auto connection = m_deviceConnection.lock())
        connection->removeListener(m_deviceListener);
    if (m_check)
        m_check->cancel();
    // The tasks capture this facade, so their scope is closed while the members they use still
    // exist.
    m_tasks->close();
}

LocalModelDownloadMonitor &SetupFacade::download() const
{
    return *m_download;
}

RecordingReadiness::Snapshot SetupFacade::snapshot() const
{
    // The getters for preparedness and relaunching, and through them the panel's open state, build
    // on this combined view rather than on plain readiness, so they agree with each other after a
    // check.
    return SetupPanelText::probeAware(m_store.readiness().current(), m_probe->verdict());
}

bool SetupFacade::preparedForCall() const
{
    return RecordingReadiness::preparedForCall(snapshot());
}

bool SetupFacade::relaunchNeeded() const
{
    return SetupPanelText::relaunchNeeded(snapshot());
}

bool SetupFacade::isExpanded() const
{
    // An unset choice means the user has neither opened nor hidden the panel since the last reset,
    // which leaves the tour and preparedness to decide.
    return SetupPanelText::expanded(m_tourActive, m_choice, preparedForCall());
}

bool SetupFacade::firstUse() const
{
    // The history's listing reads the deletion ledger's file.
    if (!m_firstUse)
        m_firstUse = m_store.savedCalls().historySessions().isEmpty();
    return *m_firstUse;
}

bool SetupFacade::practicePending() const
{
    return m_store.recording().pendingPracticeRecording().value();
}

bool SetupFacade::askedMicrophone() const
{
    return m_store.userDefaults().boolValue(askedMicrophoneKey);
}

bool SetupFacade::askedScreenRecording() const
{
    return m_store.userDefaults().boolValue(askedScreenRecordingKey);
}

QStringList SetupFacade::settingsCommand(PermissionPrompt::Kind kind) const
{
    // Only the microphone has settings looked up by its kind; any other kind leads to the sound
    // settings.
    const QStringList command = kind == PermissionPrompt::Kind::microphone ? ErrorRecovery::settingsCommand(kind)
                                                                           : ErrorRecovery::soundSettingsCommand();
    if (command.isEmpty())
        return {};
    // Each program is searched for once and the result kept, found or not, until the application
    // becomes active again. A command whose program is missing is returned empty, and
    // openSettings() then launches nothing.
    auto found = m_programs.constFind(command.first());
    if (found == m_programs.constEnd())
        found = m_programs.insert(command.first(), !m_findProgram(command.first()).isEmpty());
    return *found ? command : QStringList();
}

QString SetupFacade::monitoredOutput() const
{
    // Empty without a sound server connection or a default output.
    const std::shared_ptr<PulseConnection> connection = PulseConnection::current();
    if (!connection)
        return {};
    const SoundServerState state = connection->state();
    const SoundServerSink *sink = state.defaultSink();
    if (!sink)
        return {};
    // The active port's description is preferred; the sink's name stands in when there is none.
    return sink->activePortDescription.isEmpty() ? sink->name : sink->activePortDescription;
}

QString SetupFacade::modelDownloadSize() const
{
    // Read on a copy: reading may move an outdated automatic choice, and drawing a row must not
    // write the settings.
    UserDefaults scratch = UserDefaults::inMemory();
    // Only the transcription settings are copied, into a store held in memory, so whatever the
    // lookup writes ends there.
    for (const QString &key : m_store.userDefaults().keys())
        if (key.startsWith(u"transcription."_s))
            scratch.setObject(key, m_store.userDefaults().object(key));
    return LocalWhisperModel::approxDownloadForThisMac(
        Config::localWhisperModel(scratch), Config::hardwareProfile().isAppleSilicon);
}

void SetupFacade::setTour(bool active, bool waiting)
{
    // Repeating the same state emits nothing.
    if (active == m_tourActive && waiting == m_tourWaiting)
        return;
    if (active != m_tourActive) {
        qCInfo(lcSetup, "tour active %d", int(active));
        // The tour starts from the face readiness gives; a choice made during it still counts.
        if (active)
            m_choice.reset();
    }
    m_tourActive = active;
    m_tourWaiting = waiting;
    Q_EMIT changed();
}

void SetupFacade::hide()
{
    qCInfo(lcSetup, "hide tapped: prepared=%d tour=%d choice=%s", int(preparedForCall()), int(m_tourActive),
        qPrintable(SetupPanelText::choiceText(m_choice)));
    // An explicit false, which is not the same as no choice: it holds until the panel is opened, a
    // tour starts or preparedness flips.
    m_choice = false;
    Q_EMIT changed();
}

void SetupFacade::open()
{
    qCInfo(lcSetup, "open tapped: prepared=%d", int(preparedForCall()));
    m_choice = true;
    Q_EMIT changed();
}

void SetupFacade::requestMicrophone()
{
    // Noted before the request is answered, so the redraw that follows already finds
    // askedMicrophone() true while the prompt is still open.
    m_store.userDefaults().setBool(askedMicrophoneKey, true);
    Q_EMIT changed();
    m_tasks->spawn([this](TaskContext context) -> QCoro::Task<void> {
        const Permission outcome = co_await Permissions::requestMicrophone(context);
        m_store.usageFunnel().report(
            AnalyticsEvent::permissionResult(AnalyticsEvent::PermissionKind::microphone, outcomeOf(outcome)));
        // Brings the store's own permission status up to date once the user has answered.
        co_await m_store.recordingStart().refreshPermissionStatus(context);
    });
}

void SetupFacade::requestSystemAudio()
{
    m_store.userDefaults().setBool(askedScreenRecordingKey, true);
    Q_EMIT changed();
    m_tasks->spawn([this](TaskContext context) -> QCoro::Task<void> {
        // The order differs from the microphone's: the status is refreshed first and the
        // authorization read afterwards. That answer is a plain yes or no, so anything short of
        // granted is reported as denied.
        co_await m_store.recordingStart().refreshPermissionStatus(context);
        const bool granted = co_await Permissions::screenRecordingAuthorized(context);
        m_store.usageFunnel().report(AnalyticsEvent::permissionResult(AnalyticsEvent::PermissionKind::systemAudio,
            granted ? AnalyticsEvent::PermissionOutcome::granted : AnalyticsEvent::PermissionOutcome::denied));
    });
}

void SetupFacade::runCheck()
{
    // A check still listening ends early; its verdict is replaced by the new run's.
    if (m_check)
        m_check->cancel();
    // A child context, so that cancelling the check leaves the other tasks of the scope running.
    m_check = m_tasks->context().child();
    // The task takes its own copy, because m_check is replaced as soon as another check starts.
    const TaskContext context = *m_check;
    m_tasks->spawn([this, context](TaskContext) -> QCoro::Task<void> { co_await m_probe->run(context); });
}

void SetupFacade::prepareLocalModel()
{
    m_store.engineSelection().retryLocalModel();
}

void SetupFacade::affirm()
{
    // The consent is stored before the prompt is put away, so whoever reacts to the prompt closing
    // finds it saved.
    m_store.userDefaults().setBool(consentKey, true);
    m_store.recording().setShowRecordingConsent(false);
}

void SetupFacade::openSettings(PermissionPrompt::Kind kind)
{
    const QStringList command = settingsCommand(kind);
    if (!command.isEmpty())
        m_launcher(command);
}

void SetupFacade::refreshPermissions()
{
    // With live checks off, neither the permissions nor the sound server are asked.
    if (!m_checksLive)
        return;
    // Called on each refresh because the connection may have been replaced since; it returns at
    // once when it is still the same.
    watchDevices();
    m_tasks->spawn([this](TaskContext context) -> QCoro::Task<void> {
        co_await m_store.recordingStart().refreshPermissionStatus(context);
        // Readiness is worked out again only after the permission status has arrived, or it would
        // be computed from the old one. A changed snapshot then reaches follow() through the
        // coalescer.
        m_store.readiness().refresh();
    });
}

void SetupFacade::appeared()
{
    if (!m_checksLive)
        return;
    // Does what refreshPermissions() does and then, when the chosen engine is the local one, has
    // its model prepared. Waiting for the refresh keeps the panel's permission rows from depending
    // on the model.
    m_tasks->spawn([this](TaskContext context) -> QCoro::Task<void> {
        co_await m_store.recordingStart().refreshPermissionStatus(context);
        m_store.readiness().refresh();
        // A test host never downloads a model just by showing the panel.
        if (Config::transcriptionEngineValue(m_store.userDefaults()) == TranscriptionEngine::local
            && !TestHost::isActive())
            m_store.engineSelection().prepareChosenLocalModel();
    });
    watchDevices();
    probeKeyring();
}

void SetupFacade::disappeared()
{
    // Only the audio check ends with the panel; permission requests and refreshes under way go on.
    if (m_check)
        m_check->cancel();
}

void SetupFacade::probeKeyring()
{
    // One probe at a time. The flag is set here and cleared in the posted callback, both on the
    // main thread, so it needs no lock.
    if (m_keyringProbing)
        return;
    m_keyringProbing = true;
    // Every Secret Service call blocks on D-Bus, for as long as the bus waits for a service to
    // start: never on the main thread, and on a thread of its own that quitting never waits for
    // (the pool's threads are joined at exit). It holds nothing of the facade but a guarded pointer.
    QPointer<SetupFacade> self(this);
    // The probe is copied into the thread, which therefore reads no member of a facade that may be
    // gone by then.
    std::thread([self, probe = m_keyringProbe] {
        const SetupPanelText::KeyringState state = probe();
        async::postToMainThread(self, [state](SetupFacade &facade) {
            facade.m_keyringProbing = false;
            // An unchanged answer causes no redraw, though the flag above is cleared all the same
            // so that a later probe can run.
            if (facade.m_keyring == state)
                return;
            facade.m_keyring = state;
            Q_EMIT facade.changed();
        });
    }).detach();
}

// Opens the panel as open() does, but for a request made through navigation rather than a tap, and
// logs that request's token.
void SetupFacade::openRequested()
{
    qCInfo(lcSetup, "audio setup token %d: opening", m_store.navigation().audioSetupToken().value());
    m_choice = true;
    Q_EMIT changed();
}

void SetupFacade::watchDevices()
{
    const std::shared_ptr<PulseConnection> connection = PulseConnection::current();
    // Already listening to this connection: a second listener would refresh twice for each change.
    if (!connection || connection == m_deviceConnection.lock())
        return;
    // The old listener is removed before its handle is overwritten, since nothing could remove it
    // afterwards.
    if (const auto old = m_deviceConnection.lock())
        old->removeListener(m_deviceListener);
    m_deviceConnection = connection;
    // A new default input or output changes what the checks would find.
    QPointer<SetupFacade> self(this);
    // Sink inputs are single playback streams; they come and go without changing which devices
    // there are, so they cause no refresh.
    m_deviceListener = connection->addListener([self](PulseConnection::Change change) {
        if (change == PulseConnection::Change::sinkInputs)
            return;
        // The refresh has to run on the main thread. It calls watchDevices() again, which finds
        // the same connection and adds no further listener.
        async::postToMainThread(self, [](SetupFacade &facade) { facade.refreshPermissions(); });
    });
}

void SetupFacade::follow()
{
    const bool prepared = preparedForCall();
    // A choice holds only for the preparedness it was made under. If the user hides the panel
    // while unprepared and everything then becomes ready, the false is dropped, and losing a
    // permission later can open the panel again.
    if (prepared != m_lastPrepared) {
        m_lastPrepared = prepared;
        qCInfo(lcSetup, "prepared changed %d: choice reset", int(prepared));
        m_choice.reset();
    }
    // Emitted even when preparedness stayed the same, since single rows may have changed.
    Q_EMIT changed();
}

} // namespace velmora

#include "moc_SetupFacade.cpp"
