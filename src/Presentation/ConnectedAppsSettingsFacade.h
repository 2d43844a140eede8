#pragma once

#include "Presentation/ConnectedAppsRules.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;
class MCPAppsFacade;
class TaskScope;

// The Connected Apps page: the public MCP address, work apps, the memory server, Google Workspace
// and Microsoft 365. The suites' service selections are the page's own state, seeded from
// storage by `reseed()` when the page is built, and written back on every change.
class ConnectedAppsSettingsFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString publicMCPURL READ publicMCPURL NOTIFY publicMCPURLChanged BINDABLE bindablePublicMCPURL)
    Q_PROPERTY(bool memoryServerSectionAvailable READ memoryServerSectionAvailable CONSTANT)

public:
    explicit ConnectedAppsSettingsFacade(AppState &store, QObject *parent = nullptr);
    ~ConnectedAppsSettingsFacade() override;

    // The app's public MCP address as of the last refresh; `currentPublicMCPURL()` works it out
    // again from the backend address (what the copy button copies).
    QString publicMCPURL() const { return m_publicMCPURL.value(); }
    QBindable<QString> bindablePublicMCPURL() const { return &m_publicMCPURL; }
    static QString currentPublicMCPURL();
    // Whether this build's backend serves that address at all.
    static bool publicMCPServed();

    ConnectedAppsRules::GoogleRow googleRow() const { return m_googleRow.value(); }
    ConnectedAppsRules::MicrosoftRow microsoftRow() const { return m_microsoftRow.value(); }
    // The connectors the connector manager lists, in its order; `workAppsManagerAttached` is
    // false while the app runs without one.
    QList<ConnectedAppsRules::WorkApp> workApps() const { return m_workApps.value(); }
    bool workAppsManagerAttached() const { return m_workAppsManagerAttached.value(); }
    // A connected-apps section (search, rows, the broker refresh of its appearance) over the same
    // manager: each view showing the section keeps its own and lets it go with deleteLater. Owned
    // by this facade, so none outlives it and none ends inside a widget tree's destruction.
    MCPAppsFacade *makeMCPApps();
    ConnectedAppsRules::MemoryServerRow memoryServerRow() const { return m_memoryServerRow.value(); }

    // Development builds only.
    static bool memoryServerSectionAvailable();
    // The text the memory server's copy button puts on the clipboard; none while nothing serves.
    std::optional<QString> memoryServerClientConfig() const;

public Q_SLOTS:
    // The page was built: selections from storage, the work apps read again.
    void reseed();
    // The memory server section was built: no copy confirmed, no failure shown.
    void resetMemoryServerSection();
    void setGoogleServiceEnabled(const QString &rawValue, bool enabled);
    void setMicrosoftServiceEnabled(const QString &rawValue, bool enabled);
    // Each acts only when its row shows its control, enabled (connect also from Google's
    // reconnect line).
    void connectGoogle();
    void cancelGoogle();
    void disconnectGoogle();
    void connectMicrosoft();
    void cancelMicrosoft();
    void disconnectMicrosoft();
    void setMemoryServerEnabled(bool enabled);
    void noteMemoryServerConfigCopied();

Q_SIGNALS:
    void publicMCPURLChanged();
    void googleRowChanged();
    void microsoftRowChanged();
    void workAppsChanged();
    void memoryServerRowChanged();

private:
    void refresh();
    std::optional<QString> memoryServerOwner() const;

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
    // The sections made, each attached to the store's manager as it changes.
    QList<QPointer<MCPAppsFacade>> m_mcpApps;
    QSet<GoogleService> m_googleSelection;
    QSet<MicrosoftService> m_microsoftSelection;
    QString m_memoryServerError;
    bool m_memoryServerConfigCopied = false;
    quint64 m_memoryServerRequestRevision = 0;
    // The enable under way; a newer flip cancels it. Shown as starting from the flip on, before
    // the task has begun.
    std::function<void()> m_cancelMemoryServerEnable;
    bool m_memoryServerEnabling = false;
    std::unique_ptr<TaskScope> m_tasks;

    Q_OBJECT_BINDABLE_PROPERTY(
        ConnectedAppsSettingsFacade, QString, m_publicMCPURL, &ConnectedAppsSettingsFacade::publicMCPURLChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ConnectedAppsSettingsFacade, ConnectedAppsRules::GoogleRow, m_googleRow,
        &ConnectedAppsSettingsFacade::googleRowChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ConnectedAppsSettingsFacade, ConnectedAppsRules::MicrosoftRow, m_microsoftRow,
        &ConnectedAppsSettingsFacade::microsoftRowChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ConnectedAppsSettingsFacade, QList<ConnectedAppsRules::WorkApp>, m_workApps,
        &ConnectedAppsSettingsFacade::workAppsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(ConnectedAppsSettingsFacade, bool, m_workAppsManagerAttached, false,
        &ConnectedAppsSettingsFacade::workAppsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ConnectedAppsSettingsFacade, ConnectedAppsRules::MemoryServerRow, m_memoryServerRow,
        &ConnectedAppsSettingsFacade::memoryServerRowChanged)
};

} // namespace velmora
