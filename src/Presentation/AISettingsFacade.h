#pragma once

#include "Presentation/LocalModelServerRules.h"
#include "Presentation/ModelSelectionRules.h"

#include <QObject>
#include <QProperty>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;
class TaskScope;

// The AI page: the copilot watches, the live summary, the model choice and the local model server.
// The watches are the store's switches; the live summary and the model choice are settings the
// page writes itself and reads again when it is shown; the local server's check runs here, so a
// page gone before it ends is never written to.
class AISettingsFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool blindSpotsEnabled READ blindSpotsEnabled NOTIFY blindSpotsEnabledChanged BINDABLE
            bindableBlindSpotsEnabled)
    Q_PROPERTY(bool agendaCheckingEnabled READ agendaCheckingEnabled NOTIFY agendaCheckingEnabledChanged BINDABLE
            bindableAgendaCheckingEnabled)
    Q_PROPERTY(bool liveFactCheckingEnabled READ liveFactCheckingEnabled NOTIFY liveFactCheckingEnabledChanged BINDABLE
            bindableLiveFactCheckingEnabled)
    Q_PROPERTY(bool rhetoricWatchEnabled READ rhetoricWatchEnabled NOTIFY rhetoricWatchEnabledChanged BINDABLE
            bindableRhetoricWatchEnabled)
    Q_PROPERTY(bool facilitationWatchEnabled READ facilitationWatchEnabled NOTIFY facilitationWatchEnabledChanged
            BINDABLE bindableFacilitationWatchEnabled)
    Q_PROPERTY(bool liveSummaryEnabled READ liveSummaryEnabled NOTIFY liveSummaryEnabledChanged BINDABLE
            bindableLiveSummaryEnabled)
    Q_PROPERTY(QString liveSummaryCadenceRaw READ liveSummaryCadenceRaw NOTIFY liveSummaryCadenceRawChanged BINDABLE
            bindableLiveSummaryCadenceRaw)
    Q_PROPERTY(QString provider READ provider NOTIFY providerChanged BINDABLE bindableProvider)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged BINDABLE bindableVersion)
    Q_PROPERTY(bool localServerEnabled READ localServerEnabled NOTIFY localServerEnabledChanged BINDABLE
            bindableLocalServerEnabled)
    Q_PROPERTY(QString localServerAddress READ localServerAddress NOTIFY localServerAddressChanged BINDABLE
            bindableLocalServerAddress)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged BINDABLE bindableChecking)
    Q_PROPERTY(std::optional<QString> localServerProblem READ localServerProblem NOTIFY localServerProblemChanged
            BINDABLE bindableLocalServerProblem)
    Q_PROPERTY(QStringList foundModelLabels READ foundModelLabels NOTIFY foundModelLabelsChanged BINDABLE
            bindableFoundModelLabels)

public:
    // How long a check waits for the server.
    static constexpr std::chrono::milliseconds defaultCheckTimeout { 4000 };

    explicit AISettingsFacade(AppState &store, QObject *parent = nullptr);
    ~AISettingsFacade() override;

    bool blindSpotsEnabled() const { return m_blindSpotsEnabled.value(); }
    QBindable<bool> bindableBlindSpotsEnabled() const { return &m_blindSpotsEnabled; }
    bool agendaCheckingEnabled() const { return m_agendaCheckingEnabled.value(); }
    QBindable<bool> bindableAgendaCheckingEnabled() const { return &m_agendaCheckingEnabled; }
    bool liveFactCheckingEnabled() const { return m_liveFactCheckingEnabled.value(); }
    QBindable<bool> bindableLiveFactCheckingEnabled() const { return &m_liveFactCheckingEnabled; }
    bool rhetoricWatchEnabled() const { return m_rhetoricWatchEnabled.value(); }
    QBindable<bool> bindableRhetoricWatchEnabled() const { return &m_rhetoricWatchEnabled; }
    bool facilitationWatchEnabled() const { return m_facilitationWatchEnabled.value(); }
    QBindable<bool> bindableFacilitationWatchEnabled() const { return &m_facilitationWatchEnabled; }

    bool liveSummaryEnabled() const { return m_liveSummaryEnabled.value(); }
    QBindable<bool> bindableLiveSummaryEnabled() const { return &m_liveSummaryEnabled; }
    // As stored: an unknown text stays until the user picks a cadence.
    QString liveSummaryCadenceRaw() const { return m_liveSummaryCadenceRaw.value(); }
    QBindable<QString> bindableLiveSummaryCadenceRaw() const { return &m_liveSummaryCadenceRaw; }

    // The stored model choice as last read or picked.
    QString provider() const { return m_provider.value(); }
    QBindable<QString> bindableProvider() const { return &m_provider; }
    QString version() const { return m_version.value(); }
    QBindable<QString> bindableVersion() const { return &m_version; }
    // Asked of the catalogue at each call, never cached.
    QList<SelectChoice> providerOptions() const;
    QList<SelectChoice> versionOptions() const;
    QString providerLabel() const;
    QString versionLabel() const;
    bool noModelsAvailable() const;
    // Model calls go through the backend (this build has one).
    bool managedRoute() const;

    bool localServerEnabled() const { return m_localServerEnabled.value(); }
    QBindable<bool> bindableLocalServerEnabled() const { return &m_localServerEnabled; }
    // The saved address, as the address field shows it.
    QString localServerAddress() const { return m_localServerAddress.value(); }
    QBindable<QString> bindableLocalServerAddress() const { return &m_localServerAddress; }
    bool checking() const { return m_checking.value(); }
    QBindable<bool> bindableChecking() const { return &m_checking; }
    std::optional<QString> localServerProblem() const { return m_localServerProblem.value(); }
    QBindable<std::optional<QString>> bindableLocalServerProblem() const { return &m_localServerProblem; }
    QStringList foundModelLabels() const { return m_foundModelLabels.value(); }
    QBindable<QStringList> bindableFoundModelLabels() const { return &m_foundModelLabels; }
    LocalModelServerRules::Status localServerStatus() const;
    // A check of `address` would reach another machine whose use the user has not confirmed yet.
    bool needsRemoteConfirmation(const QString &address) const;
    // The default address, the address field's placeholder.
    static QString defaultLocalServerAddress();

    void setCheckTimeout(std::chrono::milliseconds timeout) { m_checkTimeout = timeout; }

public Q_SLOTS:
    void setBlindSpotsEnabled(bool enabled);
    void setAgendaCheckingEnabled(bool enabled);
    void setFactCheckDuringCallsEnabled(bool enabled);
    void setRhetoricDuringCallsEnabled(bool enabled);
    void setFacilitationDuringCallsEnabled(bool enabled);

    // Reads both live summary settings again, writing nothing.
    void reloadLiveSummary();
    // Whether this build has the backend Live Summary comes from.
    static bool liveSummaryAvailable();
    void setLiveSummaryEnabled(bool enabled);
    void setLiveSummaryCadence(const QString &raw);

    // Reads both model keys again ("auto" when absent), writing nothing.
    void reloadModelSelection();
    // The user's picks: a provider also puts its version back on "auto".
    void pickProvider(const QString &provider);
    void pickVersion(const QString &version);

    // The local server rows start from the settings, listing the models the last check stored
    // (what a relaunch left), as a fresh page does; a check still running is abandoned.
    void beginLocalServerRows();
    // The page is shown: the server is asked again for its models, so the list follows it,
    // unless the switch is off or the address is another machine not confirmed this session.
    void followLocalServer();
    void setLocalServerEnabled(bool enabled);
    // Saves the typed address (trimmed; blank reads as the default) and checks it.
    void submitLocalServerAddress(const QString &text);
    // Checks the saved address; a newer check abandons an older one.
    void checkLocalServer();
    // The user agreed, for this session, to reach the server at `address`'s host.
    void confirmRemoteHost(const QString &address);

Q_SIGNALS:
    void blindSpotsEnabledChanged();
    void agendaCheckingEnabledChanged();
    void liveFactCheckingEnabledChanged();
    void rhetoricWatchEnabledChanged();
    void facilitationWatchEnabledChanged();
    void liveSummaryEnabledChanged();
    void liveSummaryCadenceRawChanged();
    void providerChanged();
    void versionChanged();
    void localServerEnabledChanged();
    void localServerAddressChanged();
    void checkingChanged();
    void localServerProblemChanged();
    void foundModelLabelsChanged();
    // The providers and models that can answer may differ: offer them again.
    void catalogueChanged();

private:
    void refresh();
    void abandonCheck();
    void clearLocalModels();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
    QSet<QString> m_confirmedHosts;
    std::chrono::milliseconds m_checkTimeout = defaultCheckTimeout;
    quint64 m_checkGeneration = 0;
    struct RunningCheck;
    std::unique_ptr<RunningCheck> m_check;

    Q_OBJECT_BINDABLE_PROPERTY(AISettingsFacade, bool, m_blindSpotsEnabled, &AISettingsFacade::blindSpotsEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AISettingsFacade, bool, m_agendaCheckingEnabled, &AISettingsFacade::agendaCheckingEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AISettingsFacade, bool, m_liveFactCheckingEnabled, &AISettingsFacade::liveFactCheckingEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AISettingsFacade, bool, m_rhetoricWatchEnabled, &AISettingsFacade::rhetoricWatchEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AISettingsFacade, bool, m_facilitationWatchEnabled, &AISettingsFacade::facilitationWatchEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AISettingsFacade, bool, m_liveSummaryEnabled, &AISettingsFacade::liveSummaryEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AISettingsFacade, QString, m_liveSummaryCadenceRaw, &AISettingsFacade::liveSummaryCadenceRawChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AISettingsFacade, QString, m_provider, &AISettingsFacade::providerChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AISettingsFacade, QString, m_version, &AISettingsFacade::versionChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AISettingsFacade, bool, m_localServerEnabled, &AISettingsFacade::localServerEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AISettingsFacade, QString, m_localServerAddress, &AISettingsFacade::localServerAddressChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AISettingsFacade, bool, m_checking, &AISettingsFacade::checkingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AISettingsFacade, std::optional<QString>, m_localServerProblem, &AISettingsFacade::localServerProblemChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AISettingsFacade, QStringList, m_foundModelLabels, &AISettingsFacade::foundModelLabelsChanged)

    // Last: closed first, so a check never outlives the facade.
    std::unique_ptr<TaskScope> m_tasks;
};

} // namespace velmora
