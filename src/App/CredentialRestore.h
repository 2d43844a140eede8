#pragma once

#include "Platform/Async/TaskScope.h"

#include <QObject>

#include <qcoro/qcorotask.h>

namespace velmora {

class AppState;
class KeyringLockWatch;
class MCPConnectionManager;

// The launch's restore of what an earlier run kept in the keyring: the account session and the
// Google grant, then the connected apps' sign-ins once that read can be trusted. A keyring locked
// at launch (a desktop that logs in without a password) holds them back; each time the keyring's
// collections change, whatever is still held back is read again, the Microsoft 365 grant's older
// services row with them, so the rows come back without a relaunch.
class CredentialRestore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CredentialRestore)

public:
    // All three outlive this object.
    CredentialRestore(AppState &store, MCPConnectionManager &connectors, KeyringLockWatch &watch);
    ~CredentialRestore() override;

    // The launch's read; the watch is followed from now on.
    void start();

private:
    void keyringChanged();
    // Every await is followed by a look at `context`: once the scope closed, this object may be gone.
    QCoro::Task<void> restore(TaskContext context);

    AppState &m_store;
    MCPConnectionManager &m_connectors;
    KeyringLockWatch &m_watch;
    bool m_running = false;
    bool m_runAgain = false;
    TaskScope m_tasks;
};

} // namespace velmora
