#pragma once

#include "Presentation/AppsPresentation.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;
class MCPConnectionManager;
class TaskScope;

// The connected-apps screen over the store's connector manager: one card per usable connector
// and custom server, the connectors this build cannot sign in to, and the user's connect and
// disconnect. Without a manager every catalogue connector counts as unavailable.
class AppsFacade final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppsFacade)

public:
    explicit AppsFacade(AppState &store, QObject *parent = nullptr);
    ~AppsFacade() override;

    // Read afresh from the manager at every change it publishes.
    QList<AppsPresentation::Card> cards() const { return m_cards; }
    std::optional<QString> unavailableSummary() const { return m_unavailableSummary; }

public Q_SLOTS:
    // The screen came into view: follow the manager again and ask the sign-in broker what it
    // offers now (a recent answer is reused). Leaving the view cancels that request.
    void screenShown();
    void screenHidden();
    // Connect (or reconnect) and disconnect under a lifecycle lease; without a ready connector
    // account nothing happens.
    void connectServer(const QString &serverID);
    void disconnectServer(const QString &serverID);

public:
    // "Report settings" of the analytics connector: the call scope becomes the current call; its
    // id, or none without the server.
    std::optional<QString> beginReportSettings(const QString &serverID);
    // The report stored for the call and the server's current connection.
    std::optional<GoogleAnalyticsReport::Selection> storedAnalyticsReport(const QString &serverID) const;
    // False when the manager refuses it (another call, another connection, an invalid report).
    bool useAnalyticsReport(
        const QString &serverID, const QString &callID, const GoogleAnalyticsReport::Selection &selection);

Q_SIGNALS:
    void changed();

private:
    void follow();
    void refresh();
    MCPConnectionManager *manager() const;
    std::optional<MCPServerDescriptor> server(const QString &serverID) const;
    // Connects or disconnects under a lease taken now; none can be taken while the connector
    // account is not ready, and then nothing happens.
    void runLifecycle(const QString &serverID, bool connecting);

    AppState &m_store;
    ChangeCoalescer *m_changes;
    QPointer<MCPConnectionManager> m_followed;
    QMetaObject::Connection m_followConnection;
    QList<AppsPresentation::Card> m_cards;
    std::optional<QString> m_unavailableSummary;
    // Declared last: closed first, before anything its tasks touch goes.
    std::unique_ptr<TaskScope> m_tasks;
    std::unique_ptr<TaskScope> m_brokerRefresh;
};

} // namespace velmora
