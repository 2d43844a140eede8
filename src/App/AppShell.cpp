#include "App/AppShell.h"

#include "AI/AgenticReadGateway.h"
#include "AI/BundledSkillEmbeddingIndex.h"
#include "AI/BundledSkillLibrary.h"
#include "AI/LLMCatalogHydration.h"
#include "AI/SentenceEmbeddingSetup.h"
#include "App/CredentialRestore.h"
#include "App/LiveTestHookRegistration.h"
#include "App/QuitFlow.h"
#include "App/SingleInstance.h"
#include "App/UiAutomation.h"
#include "AppState/AppState.h"
#include "AppState/AppStateDependencies.h"
#include "AppState/AppStateHelpers.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/ContextFolders/ContextFolders.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/LaunchRestore/LaunchRestore.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/UsageFunnel/UsageFunnel.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/ConfigValues.h"
#include "Config/LocalWhisperModel.h"
#include "Config/Log.h"
#include "Config/ProviderKeyStore.h"
#include "Context/RejectedContextSuggestions.h"
#include "DesignSystem/AppearanceController.h"
#include "DesignSystem/PortalColorScheme.h"
#include "Dev/DevCallDiagnostics.h"
#include "Dev/FreshInstallGuard.h"
#include "Dev/LiveTestHooks.h"
#include "Diagnostics/SessionLog.h"
#include "Integrations/FunnelTracker.h"
#include "MCP/MCPConnectionManager.h"
#include "Net/BackendPinning.h"
#include "Persistence/FolderLock.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/QuitCleanup.h"
#include "Platform/Keychain/KeyringLockWatch.h"
#include "Platform/Keychain/SystemKeychain.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/NetworkReachability.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/TextEmbedding/SentenceEmbeddingModel.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Transcription/RussianAudioPackState.h"
#include "Views/CopilotLayout.h"
#include "Views/MainWindow.h"
#include "Views/MenuBarExtra.h"
#include "Views/Overlay/OverlayController.h"
#include "Views/SettingsWindow.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QPointer>
#include <QSessionManager>

using namespace Qt::StringLiterals;

namespace velmora {

AppShell::AppShell(QApplication &app)
    : m_app(app)
{
    // Before the store, which lists the saved calls and finishes pending deletions as it is made:
    // a launch handed to the running instance, or one whose data folder another instance holds
    // (two instances without a session bus), must never write there.
    m_instance = std::make_unique<SingleInstance>(QDBusConnection::sessionBus(), [this] { showMainWindow(); });
    if (m_instance->claim() == SingleInstance::Claim::forwarded) {
        qCInfo(Log::general) << "event=launch_forwarded_to_running_instance";
        return;
    }
    // A secure run of a new developer install starts as a new user: before anything reads settings, the keyring
    // or saved calls, and before the data folder is locked.
    FreshInstallGuard::runAtLaunch(SessionStore::dataDirectory());
    m_folderLock = std::make_unique<FolderLock>(SessionStore::dataDirectory());
    if (!m_folderLock->isHeld()) {
        m_launchFailure = m_folderLock->failure();
        qCCritical(Log::general).noquote() << u"event=launch_refused reason="_s + m_launchFailure;
        return;
    }

    // The app's own settings: opened here, handed to the store and through it to the facades.
    UserDefaults &defaults = UserDefaults::standard();
    // Launch steps, in order. The appearance first, so the first frame is drawn in it; the portal
    // answers later and only repaints (its call never holds the window back).
    m_desktopScheme = std::make_unique<PortalColorScheme>(QDBusConnection::sessionBus());
    m_appearance = std::make_unique<AppearanceController>(ConfigValues::standard(), m_desktopScheme.get());

    // Dismissed context suggestions of versions that kept one list move to this device's owner.
    RejectedContextSuggestions::migrateLegacy(defaults);

    AppStateDependencies dependencies;
    dependencies.defaults = defaults;
    // The per-call diagnostics of a secure run; inert everywhere else.
    dependencies.devCallDiagnostics = DevCallDiagnostics::shared();
    // The workspace grant lives in the system keyring; exported documents open in the browser.
    dependencies.credentialStore = std::shared_ptr<KeychainStore>(&SystemKeychain::shared(), [](KeychainStore *) {});
    dependencies.externalURLOpener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    dependencies.applicationIsActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    // The user's AssemblyAI key, from the keyring cache at each use.
    dependencies.assemblyDiarizationAPIKey = ProviderKeyStore::sharedKeySource(ProviderKeySlot::assemblyAI());
    dependencies.funnelRoute = std::make_shared<const FunnelTracker::Route>(
        FunnelTracker::Route { .keychain = dependencies.credentialStore });
    // The store's sink marks each event for the call's session log, then sends it to the funnel.
    dependencies.behaviourRecorder = std::shared_ptr<SessionBehaviourRecorder>(
        &SessionBehaviourRecorder::shared(), [](SessionBehaviourRecorder *) {});
    dependencies.sessionLogFolder = SessionLog::defaultRoot();
    // A model download that found no network is tried again when the system says it is back.
    dependencies.networkReachability = &NetworkReachability::system();
    m_connectors = makeConnectors(dependencies.credentialStore);
    m_store = std::make_unique<AppState>(std::move(dependencies));
    m_store->usageFunnel().report(AnalyticsEvent::of(AnalyticsEvent::Kind::appOpen));
    m_store->assistantSettings().setMCP(m_connectors.get());
    // A secure run's test driver reaches a developer build through these; elsewhere nothing is
    // registered.
    LiveTestHookRegistration::install(
        QDBusConnection::sessionBus(), *m_store, m_connectors.get(), LiveTestHookRegistration::Run::process(), this);
    m_presentation = std::make_unique<Presentation>(*m_store);

    // The quit reaches the store only through these, each holding it weakly: a store gone has
    // nothing unsaved and nothing to shut down.
    const QPointer<AppState> store(m_store.get());
    m_quitCleanup = std::make_unique<QuitCleanup>();
    m_quitCleanup->setJob(u"transcriber"_s, [store](TaskContext context) -> QCoro::Task<void> {
        if (store)
            co_await store->engineSelection().shutDownTranscriber(context);
    });
    QuitFlow::Hooks hooks;
    hooks.flush = [] { UserDefaults::flushAll(); };
    hooks.unsavedSpeech = [store] { return store && store->savedCalls().quitWouldLoseSpeech(); };
    hooks.recording = [store] { return store && store->recording().isSessionLive(); };
    hooks.save = [store] { return !store || store->savedCalls().saveBeforeQuit(); };
    m_quit = std::make_unique<QuitFlow>(systemSleeper(), *m_quitCleanup, std::move(hooks));
    m_quit->followTerminationSignals();
    connect(&app, &QGuiApplication::commitDataRequest, m_quit.get(), &QuitFlow::commitData);
    // The quit flow decides when the app ends, not the last window.
    app.setQuitOnLastWindowClosed(false);

    m_window = std::make_unique<MainWindow>(*m_presentation, CopilotVisibilityStore::shared());
    connect(m_window.get(), &MainWindow::quitRequested, m_quit.get(), &QuitFlow::requestQuit);

    // The tray's panel and the floating overlay keep the call at hand while the window is away.
    m_overlay = std::make_unique<OverlayController>(*m_presentation);
    m_menuBar = std::make_unique<MenuBarExtra>(*m_presentation, *m_overlay);
    connect(m_menuBar.get(), &MenuBarExtra::showMainWindowRequested, this, &AppShell::showMainWindow);
    connect(m_menuBar.get(), &MenuBarExtra::quitRequested, m_quit.get(), &QuitFlow::requestQuit);
    // Every way to the settings: the tray's panel, the File menu and its Ctrl+, and the palette.
    m_settings = std::make_unique<SettingsWindow>(*m_presentation);
    connect(m_menuBar.get(), &MenuBarExtra::settingsRequested, m_settings.get(), &SettingsWindow::open);
    connect(m_window.get(), &MainWindow::settingsRequested, m_settings.get(), &SettingsWindow::open);
    // A secure run's driver opens it too; queued behind the refresh of a tab it selected first.
    if (LiveTestHooks::isDevBuild)
        LiveTestHooks::hookRecords().settingsOpener = [settings = m_settings.get()] {
            QMetaObject::invokeMethod(settings, &SettingsWindow::open, Qt::QueuedConnection);
        };
    // The tour and the audio check play out in the main window: asked for from the settings
    // window, it comes forward over it.
    NavigationFacade &navigation = m_presentation->navigation();
    connect(&navigation, &NavigationFacade::tourRequested, this, &AppShell::showMainWindow);
    connect(&navigation, &NavigationFacade::audioSetupRequested, this, &AppShell::showMainWindow);
    // With a tray to come back from, closing the window only hides it; without one, closing it is
    // quitting, so no recording runs on with nothing on screen.
    m_window->setCloseHandler([this] {
        if (MenuBarExtra::isAvailable() && !m_quit->isFinishing())
            return true;
        m_quit->requestQuit();
        return false;
    });
}

AppShell::~AppShell()
{
    m_tasks.close();
    m_credentialRestore.reset();
    LiveTestHooks::hookRecords().settingsOpener = nullptr;
    // Views first, then the facades, then the store, whose destructor ends its tasks.
    m_settings.reset();
    m_menuBar.reset();
    m_overlay.reset();
    m_window.reset();
    m_instance.reset();
    m_presentation.reset();
    m_store.reset();
}

bool AppShell::launch()
{
    if (!m_store)
        return false;
    UiAutomation::installIfRequested(QDBusConnection::sessionBus(), this);
    showMainWindow();
    CopilotVisibilityStore::shared().widenOnceIfFolded(m_store->userDefaults());
    // The Google grant and account session of the last run, read off the main thread; then the
    // connected apps' stored sign-ins, restored only when the credential state it read can be
    // trusted. A keyring locked now is read again when the desktop unlocks it.
    m_credentialRestore = std::make_unique<CredentialRestore>(*m_store, *m_connectors, KeyringLockWatch::shared());
    m_credentialRestore->start();
    // The folders attached in an earlier run, scanned again off the main thread.
    m_store->attachedFolders().restoreContextFolders();
    // The user's API keys, read from the keyring on the key store's worker; until the read ends
    // the settings show them as not yet known and requests find no key. A keyring locked now is
    // read again when the desktop unlocks it.
    ProviderKeyStore::shared().followKeyring(KeyringLockWatch::shared());
    m_tasks.spawn([](TaskContext context) -> QCoro::Task<void> { co_await ProviderKeyStore::shared().load(context); });
    // What a model download or conversion killed in the last run left beside the models (up to
    // hundreds of MB each), off the main thread; an install this run starts meanwhile is spared.
    m_tasks.spawn([](TaskContext context) -> QCoro::Task<void> {
        auto worker = std::make_unique<SerialExecutor>(u"model-staging-sweep"_s);
        co_await async::runOn(*worker, context, [](TaskContext) -> QCoro::Task<void> {
            int removed = LocalParakeetToolkit::sweepStaging(LocalParakeetToolkit::defaultRoot());
            if (const std::optional<QString> documents = LocalWhisperModel::defaultDocumentsDirectory())
                removed += ModelFileInstaller::sweepStagingUnder(LocalWhisperModel::modelsDirectory(*documents));
            removed += ModelFileInstaller::sweepStagingUnder(SentenceEmbeddingModel::defaultRoot());
            if (removed > 0)
                qCInfo(Log::general, "event=model_staging_swept count=%d", removed);
            co_return;
        });
    });
    // The backend's model list, in the background: the catalogue keeps what it has until (and
    // unless) it answers.
    m_tasks.spawn([](TaskContext context) -> QCoro::Task<void> {
        co_await LLMCatalog::hydrate(context, Config::backendBaseURL(), BackendPinning::shared());
    });
    // The skill library loads now, then its embedding index builds, both on the skill-guidance
    // worker and unawaited, so the window never waits on the disk; guidance requests queue behind
    // them on that serial worker.
    m_tasks.spawn([](TaskContext context) -> QCoro::Task<void> {
        co_await async::runOn(
            BundledSkillGuidanceWorker::shared().executor(), context, [](TaskContext) -> QCoro::Task<void> {
                const QList<BundledSkill> &skills = BundledSkillLibrary::all();
                qCInfo(Log::general, "event=skills_loaded count=%lld", qlonglong(skills.size()));
                BundledSkillEmbeddingIndexStore &index = BundledSkillEmbeddingIndexStore::shared();
                index.ensureBuilt(skills);
                if (const qsizetype vectors = index.status().vectorCount; vectors >= 1)
                    qCInfo(Log::general, "Skill embedding index ready (%lld vectors)", qlonglong(vectors));
                else
                    qCInfo(Log::general, "%s",
                        qUtf8Printable(u"Skill embedding index unavailable — using token relevance fallback"_s));
                co_return;
            });
    });
    // The sentence-embedding model, on first need: downloaded in the background when missing and
    // put to use once it is verified; until then (and offline) skills and calls match by words.
    m_tasks.spawn(
        [](TaskContext context) -> QCoro::Task<void> { co_await SentenceEmbeddingSetup::ensureReady(context); });
    return true;
}

std::unique_ptr<MCPConnectionManager> AppShell::makeConnectors(std::shared_ptr<KeychainStore> keyring)
{
    MCPConnectionManager::Dependencies connectors;
    connectors.tokenStore = std::move(keyring);
    connectors.connectsLive = true;
    // The account is known only once the launch restore read the stored session, and its change
    // notice does the first evaluation: one before it would take a signed-in user for another
    // account and retire the connected apps' credentials. A device that keeps no account's starts
    // as its local user at once, as nothing can be lost there, so what needs no keyring works
    // while a slow or missing keyring is read.
    auto manager = std::make_unique<MCPConnectionManager>(std::move(connectors));
    manager->startLocallyUnlessAnAccountIsKept();
    return manager;
}

QCoro::Task<bool> AppShell::restoreSignIns(AppState &store, MCPConnectionManager &connectors)
{
    const QPointer<MCPConnectionManager> manager(&connectors);
    const bool authoritative = co_await store.launchRestore().loadPersistedConnectionState();
    // A read abandoned at quit ends after the manager went.
    if (manager)
        co_await manager->loadPersistedAuthorization(authoritative);
    co_return authoritative;
}

void AppShell::installAgenticReadProviders()
{
    installAgenticReadProviders(m_connectors.get(), m_store.get());
}

void AppShell::installAgenticReadProviders(MCPConnectionManager *installedConnectors, AppState *installedStore)
{
    // Answers may be asked for on any thread; the manager and the store answer on the main one.
    const QPointer<MCPConnectionManager> connectors(installedConnectors);
    const QPointer<AppState> store(installedStore);
    AgenticReadContext::shared().set(
        [connectors](TaskContext context) -> QCoro::Task<std::optional<AgenticReadExecutor>> {
            co_return co_await async::runOn(
                mainExecutor(), context, [connectors](TaskContext) -> QCoro::Task<std::optional<AgenticReadExecutor>> {
                    co_return connectors ? connectors->makeAgenticReadExecutor() : std::nullopt;
                });
        },
        [store](TaskContext context) -> QCoro::Task<bool> {
            co_return co_await async::runOn(mainExecutor(), context, [store](TaskContext) -> QCoro::Task<bool> {
                co_return store && store->recording().status().value().kind == appstate::RecordingStatus::recording;
            });
        },
        [](const AgenticReadStep::Turn &) {});
}

void AppShell::showMainWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    installAgenticReadProviders();
    // The Russian pack fetches itself once per launch when a feature wants it and no call runs.
    const bool recording = m_store->recording().status().value().kind != appstate::RecordingStatus::idle;
    const bool russian = Config::russianAudioEnabled(m_store->userDefaults());
    const bool speakers = Config::localSpeakerDiarizationEnabled(m_store->userDefaults());
    m_tasks.spawn([recording, russian, speakers](TaskContext context) -> QCoro::Task<void> {
        co_await RussianAudioModelPack::shared().autoDownloadIfNeeded(context, recording, russian, speakers);
    });
}

} // namespace velmora

#include "moc_AppShell.cpp"
