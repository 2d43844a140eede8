/*
 * Backs the AI settings page with bindable properties fed from two sources. The watch switches
 * belong to the store: their setters only forward to it, and the coalescer brings the new value
 * back through refresh(). The live summary, the model choice and the local server live in the user
 * defaults, which their setters write before the matching property, and the reload methods read
 * them back. A server check runs as a task in m_tasks and may write its result only while its
 * generation number is still the current one. Option lists and labels are computed on demand, and
 * catalogueChanged tells readers to ask again.
 */
#include "Presentation/AISettingsFacade.h"

#include "AI/LMStudioDiscovery.h"
#include "AI/LiveSummaryService.h"
#include "AppState/AppState.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "ChangeCoalescer.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "Config/ProviderKeyStore.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/SharedURLSession.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Defined here so the header needs only a forward declaration and no task type. The unique_ptr
// holding it needs the full type when it is destroyed, which is why the facade's destructor is in
// this file too.
struct AISettingsFacade::RunningCheck
{
    AnyTaskHandle task;
};

namespace {

// Only a missing key becomes the automatic choice. A stored text comes back unchecked, so it may
// name a provider or version that is no longer known.
QString storedModelKey(const UserDefaults &defaults, QLatin1String key)
{
    return defaults.string(QString(key)).value_or(QString(ModelSelectionRules::autoValue));
}

} // namespace

AISettingsFacade::AISettingsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
    , m_tasks(std::make_unique<TaskScope>())
{
    const appstate::LiveWatches &watches = store.liveWatches();
    // These five are the same properties refresh() copies. Keep both lists in step: one copied but
    // not watched would go stale after the constructor.
    m_changes->watch(watches.blindSpotsEnabled());
    m_changes->watch(watches.agendaCheckingEnabled());
    m_changes->watch(watches.liveFactCheckingEnabled());
    m_changes->watch(watches.rhetoricWatchEnabled());
    m_changes->watch(watches.facilitationWatchEnabled());
    const UserDefaults &defaults = store.userDefaults();
    reloadLiveSummary();
    reloadModelSelection();
    // Stored without evaluating bindings or sending change signals, which is enough while the
    // object is still being built. The found models stay empty until beginLocalServerRows() or a
    // check fills them.
    m_localServerEnabled.setValueBypassingBindings(
        defaults.boolean(QString(Config::Keys::lmStudioEnabled)).value_or(false));
    m_localServerAddress.setValueBypassingBindings(Config::lmStudioBaseURL(defaults));
    // A saved or removed key, the local server switched, or its models found change which
    // providers can answer, so the pickers' options follow.
    connect(&ProviderKeyStore::shared(), &ProviderKeyStore::changed, this, &AISettingsFacade::catalogueChanged);
    connect(this, &AISettingsFacade::localServerEnabledChanged, this, &AISettingsFacade::catalogueChanged);
    connect(this, &AISettingsFacade::foundModelLabelsChanged, this, &AISettingsFacade::catalogueChanged);
    // Gives the five watch properties their values before the constructor returns, so a first
    // reader need not wait for a change in the store.
    refresh();
}

AISettingsFacade::~AISettingsFacade()
{
    // Closed while all members still exist: a check's coroutine holds `this` and reads
    // m_checkGeneration when it resumes.
    m_tasks->close();
}

void AISettingsFacade::refresh()
{
    const appstate::LiveWatches &watches = m_store.liveWatches();
    PropertyBatch batch;
    batch.set(m_blindSpotsEnabled, watches.blindSpotsEnabled().value());
    batch.set(m_agendaCheckingEnabled, watches.agendaCheckingEnabled().value());
    batch.set(m_liveFactCheckingEnabled, watches.liveFactCheckingEnabled().value());
    batch.set(m_rhetoricWatchEnabled, watches.rhetoricWatchEnabled().value());
    batch.set(m_facilitationWatchEnabled, watches.facilitationWatchEnabled().value());
}

// --- The watches ---

void AISettingsFacade::setBlindSpotsEnabled(bool enabled)
{
    // Goes to the store alone. The property follows through the coalescer and refresh(), so the
    // page shows what the store holds, not what was asked for; the other four watch setters work
    // the same way.
    m_store.liveWatches().setBlindSpotsEnabled(enabled);
}

void AISettingsFacade::setAgendaCheckingEnabled(bool enabled)
{
    m_store.liveWatches().setAgendaCheckingEnabled(enabled);
}

void AISettingsFacade::setFactCheckDuringCallsEnabled(bool enabled)
{
    m_store.liveWatches().setFactCheckDuringCallsEnabled(enabled);
}

void AISettingsFacade::setRhetoricDuringCallsEnabled(bool enabled)
{
    m_store.liveWatches().setRhetoricDuringCallsEnabled(enabled);
}

void AISettingsFacade::setFacilitationDuringCallsEnabled(bool enabled)
{
    m_store.liveWatches().setFacilitationDuringCallsEnabled(enabled);
}

// --- The live summary: settings the main window's meeting column watches ---

bool AISettingsFacade::liveSummaryAvailable()
{
    // Depends on the configured backend address alone, not on the user's switch: true when a live
    // summary endpoint can be derived from it.
    return LiveSummaryService::backendEndpoint(Config::backendBaseURL()).has_value();
}

void AISettingsFacade::reloadLiveSummary()
{
    const UserDefaults &defaults = m_store.userDefaults();
    PropertyBatch batch;
    batch.set(m_liveSummaryEnabled, Config::liveSummaryEnabled(defaults));
    batch.set(
        m_liveSummaryCadenceRaw, defaults.string(QString(Config::Keys::liveSummaryCadence)).value_or(u"adaptive"_s));
}

void AISettingsFacade::setLiveSummaryEnabled(bool enabled)
{
    m_store.userDefaults().setBool(QString(Config::Keys::liveSummary), enabled);
    PropertyBatch batch;
    batch.set(m_liveSummaryEnabled, enabled);
}

void AISettingsFacade::setLiveSummaryCadence(const QString &raw)
{
    // An unknown text returns before anything is written, so the setting and the property both
    // keep the former cadence.
    const std::optional<LiveSummaryCadence> cadence = LiveSummaryCadence::fromRawValue(raw);
    if (!cadence)
        return;
    Config::setLiveSummaryCadence(*cadence, m_store.userDefaults());
    PropertyBatch batch;
    batch.set(m_liveSummaryCadenceRaw, cadence->rawValue());
}

// --- The model choice ---

void AISettingsFacade::reloadModelSelection()
{
    const UserDefaults &defaults = m_store.userDefaults();
    PropertyBatch batch;
    batch.set(m_provider, storedModelKey(defaults, Config::Keys::selectedProvider));
    batch.set(m_version, storedModelKey(defaults, Config::Keys::selectedVersion));
}

void AISettingsFacade::pickProvider(const QString &provider)
{
    UserDefaults &defaults = m_store.userDefaults();
    defaults.setString(QString(Config::Keys::selectedProvider), provider);
    // A version has meaning only under its provider, so the old one may not stay beside a new
    // provider. This holds for picking the same provider again as well: its version also goes back
    // to automatic.
    defaults.setString(QString(Config::Keys::selectedVersion), QString(ModelSelectionRules::autoValue));
    PropertyBatch batch;
    batch.set(m_provider, provider);
    batch.set(m_version, QString(ModelSelectionRules::autoValue));
}

void AISettingsFacade::pickVersion(const QString &version)
{
    m_store.userDefaults().setString(QString(Config::Keys::selectedVersion), version);
    PropertyBatch batch;
    batch.set(m_version, version);
}

QList<SelectChoice> AISettingsFacade::providerOptions() const
{
    const UserDefaults &defaults = m_store.userDefaults();
    // Read once, so that the council sizes and the provider list below describe the same route.
    const bool viaBackend = Config::llmViaBackend();
    return ModelSelectionRules::providerOptions({
        .llmViaBackend = viaBackend,
        .usCouncilMembers = LLMCatalog::councilPanel(LLMProvider::Jurisdiction::us, viaBackend, defaults).size(),
        .chinaCouncilMembers = LLMCatalog::councilPanel(LLMProvider::Jurisdiction::china, viaBackend, defaults).size(),
        .configuredProviders = LLMCatalog::configuredProviders(viaBackend, defaults),
    });
}

namespace {

// A text that names no provider gives an empty list instead of an error, so versionOptions() and
// versionLabel() still work with an outdated stored choice.
QList<LLMModel> versionsOfProvider(const QString &provider, const UserDefaults &defaults)
{
    const std::optional<LLMProvider> known = LLMProvider::fromRawValue(provider);
    return known ? LLMCatalog::versions(*known, defaults) : QList<LLMModel>();
}

} // namespace

QList<SelectChoice> AISettingsFacade::versionOptions() const
{
    return ModelSelectionRules::versionOptions(versionsOfProvider(provider(), m_store.userDefaults()));
}

QString AISettingsFacade::providerLabel() const
{
    return ModelSelectionRules::providerLabel(provider());
}

QString AISettingsFacade::versionLabel() const
{
    return ModelSelectionRules::versionLabel(version(), versionsOfProvider(provider(), m_store.userDefaults()));
}

bool AISettingsFacade::managedRoute() const
{
    return Config::llmViaBackend();
}

bool AISettingsFacade::noModelsAvailable() const
{
    return LLMCatalog::configuredProviders(Config::llmViaBackend(), m_store.userDefaults()).isEmpty();
}

// --- The local model server ---

QString AISettingsFacade::defaultLocalServerAddress()
{
    // Empty in-memory settings hold no saved address, so the function that reads the saved one
    // falls back to its default. The placeholder and the real fallback therefore cannot drift
    // apart.
    return Config::lmStudioBaseURL(UserDefaults::inMemory());
}

LocalModelServerRules::Status AISettingsFacade::localServerStatus() const
{
    // Built from the problem and the labels only. A running check plays no part here and is shown
    // through `checking`.
    return LocalModelServerRules::status(localServerProblem(), foundModelLabels());
}

bool AISettingsFacade::needsRemoteConfirmation(const QString &address) const
{
    // Confirmations are kept by host, not by address text, so two addresses with the same remote
    // host share one. An address without a remote host needs none.
    const std::optional<QString> host = LocalModelServerRules::remoteHost(address);
    return host && !m_confirmedHosts.contains(*host);
}

void AISettingsFacade::confirmRemoteHost(const QString &address)
{
    // Only records the consent and starts no check. An earlier refusal stays on show until
    // checkLocalServer() runs again.
    if (const std::optional<QString> host = LocalModelServerRules::remoteHost(address))
        m_confirmedHosts.insert(*host);
}

void AISettingsFacade::beginLocalServerRows()
{
    abandonCheck();
    const UserDefaults &defaults = m_store.userDefaults();
    PropertyBatch batch;
    batch.set(m_localServerEnabled, defaults.boolean(QString(Config::Keys::lmStudioEnabled)).value_or(false));
    batch.set(m_localServerAddress, Config::lmStudioBaseURL(defaults));
    // The check abandoned above returns without touching any property, so the busy flag has to be
    // cleared here or it would stay on.
    batch.set(m_checking, false);
    batch.set(m_localServerProblem, std::optional<QString>());
    QStringList stored;
    if (m_localServerEnabled.value())
        for (const LLMModel &model : LLMCatalog::restoredLocalModels(defaults))
            stored.append(model.label);
    batch.set(m_foundModelLabels, stored);
}

void AISettingsFacade::followLocalServer()
{
    // An unconfirmed host is passed over quietly here, keeping the listed models.
    // checkLocalServer() would instead clear them and report a problem.
    if (!localServerEnabled() || needsRemoteConfirmation(localServerAddress()))
        return;
    checkLocalServer();
}

void AISettingsFacade::setLocalServerEnabled(bool enabled)
{
    // Saved before the property changes: that change leads to catalogueChanged, and the options
    // readers then ask for are computed from these defaults.
    m_store.userDefaults().setBool(QString(Config::Keys::lmStudioEnabled), enabled);
    {
        PropertyBatch batch;
        batch.set(m_localServerEnabled, enabled);
        if (!enabled) {
            clearLocalModels();
            batch.set(m_foundModelLabels, QStringList());
            batch.set(m_localServerProblem, std::optional<QString>());
        }
    }
    if (enabled)
        checkLocalServer();
}

void AISettingsFacade::submitLocalServerAddress(const QString &text)
{
    UserDefaults &defaults = m_store.userDefaults();
    Config::setLMStudioBaseURL(text, defaults);
    {
        PropertyBatch batch;
        // Read back from the settings, not taken from `text`, so a blank entry shows the default
        // address. An address on an unconfirmed host is saved as well; the check below then
        // refuses to contact it.
        batch.set(m_localServerAddress, Config::lmStudioBaseURL(defaults));
    }
    checkLocalServer();
}

void AISettingsFacade::clearLocalModels()
{
    m_store.userDefaults().removeObject(QString(Config::Keys::lmStudioModels));
}

void AISettingsFacade::abandonCheck()
{
    // Raised even when no check is held, and before the cancel, so a coroutine that resumes during
    // or after the cancel already finds itself outdated. With check 1 waiting, this makes the
    // number 2; check 1 then compares 1 with 2 and leaves without writing.
    ++m_checkGeneration;
    if (m_check) {
        m_check->task.cancel();
        m_check.reset();
    }
}

void AISettingsFacade::checkLocalServer()
{
    // Only the newest check may write: an older one is cancelled, which aborts its request.
    abandonCheck();
    const quint64 generation = m_checkGeneration;
    UserDefaults defaults = m_store.userDefaults();
    const QString address = Config::lmStudioBaseURL(defaults);
    const std::optional<QString> host = LocalModelServerRules::remoteHost(address);
    // No request goes out to an unconfirmed host. The stored models are dropped along with the
    // shown ones, and `checking` is reset because the check just abandoned will not do it.
    if (host && !m_confirmedHosts.contains(*host)) {
        clearLocalModels();
        PropertyBatch batch;
        batch.set(m_checking, false);
        batch.set(m_foundModelLabels, QStringList());
        batch.set(m_localServerProblem, std::optional<QString>(LocalModelServerRules::unconfirmedRemoteProblem(*host)));
        return;
    }
    {
        PropertyBatch batch;
        // Set before the task is spawned: a check that ended at once would otherwise have its
        // final `false` overwritten by this `true`.
        batch.set(m_checking, true);
        batch.set(m_localServerProblem, std::optional<QString>());
    }
    // The address and the timeout are fixed at the start, so a later setCheckTimeout() affects the
    // next check only.
    const std::chrono::milliseconds timeout = m_checkTimeout;
    const bool remote = host.has_value();
    auto task = m_tasks->spawn(
        [this, generation, address, defaults, timeout, remote](TaskContext context) mutable -> QCoro::Task<void> {
            QStringList labels;
            std::optional<QString> problem;
            try {
                const QList<LMStudioDiscovery::Model> found = co_await LMStudioDiscovery::models(
                    context, address, defaults, sharedURLSession(), timeout, remote);
                // A newer check may have begun during the wait. From then on the properties and
                // the stored models are its to write, so this one leaves both alone.
                if (generation != m_checkGeneration)
                    co_return;
                // The catalogue is updated before the labels change, because the label change
                // emits catalogueChanged and its readers query the catalogue.
                LLMCatalog::applyLocalModels(LMStudioDiscovery::catalogue(found), defaults);
                for (const LMStudioDiscovery::Model &model : found)
                    labels.append(model.label());
            } catch (const Error &error) {
                if (generation != m_checkGeneration)
                    co_return;
                // Read now, while the saved address is still the one this check used.
                problem = error.userMessage();
                clearLocalModels();
            }
            // Success and failure both end here. After a failed request `labels` is still empty,
            // so the old list disappears as the problem text appears; a server without models
            // gives an empty list and no problem.
            PropertyBatch batch;
            batch.set(m_foundModelLabels, labels);
            batch.set(m_localServerProblem, problem);
            batch.set(m_checking, false);
        });
    // Kept so abandonCheck() can cancel it. It is not reset when the check ends, so a set m_check
    // does not mean that one is running.
    m_check = std::make_unique<RunningCheck>(RunningCheck { task });
}

} // namespace velmora

#include "moc_AISettingsFacade.cpp"
