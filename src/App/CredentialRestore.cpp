#include "App/CredentialRestore.h"

#include "App/AppShell.h"

#include "AppState/AppState.h"
#include "AppState/LaunchRestore/LaunchRestore.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "MCP/MCPConnectionManager.h"
#include "Platform/Keychain/KeyringLockWatch.h"

namespace velmora {

CredentialRestore::CredentialRestore(AppState &store, MCPConnectionManager &connectors, KeyringLockWatch &watch)
    : m_store(store)
    , m_connectors(connectors)
    , m_watch(watch)
{ }

CredentialRestore::~CredentialRestore()
{
    m_tasks.close();
}

void CredentialRestore::start()
{
    connect(&m_watch, &KeyringLockWatch::changed, this, &CredentialRestore::keyringChanged, Qt::UniqueConnection);
    keyringChanged();
}

void CredentialRestore::keyringChanged()
{
    // One pass at a time; a change during it asks for one more after it.
    if (m_running) {
        m_runAgain = true;
        return;
    }
    m_running = true;
    m_tasks.spawn([this](TaskContext context) -> QCoro::Task<void> {
        do {
            m_runAgain = false;
            co_await restore(context);
            // Closed: this object may be gone (a quit leaves a hung keyring read behind).
            if (context.isCancelled())
                co_return;
        } while (m_runAgain);
        m_running = false;
    });
}

QCoro::Task<void> CredentialRestore::restore(TaskContext context)
{
    // Each step reads only what is still held back, so a change of an unrelated collection costs
    // nothing but these checks.
    appstate::LaunchRestore &launch = m_store.launchRestore();
    if (!launch.loaded()) {
        // The connected apps wait for a credential state that can be trusted.
        const bool authoritative = co_await AppShell::restoreSignIns(m_store, m_connectors);
        if (!authoritative || context.isCancelled())
            co_return;
    }
    co_await m_connectors.rereadUnreadableAuthorization();
    if (context.isCancelled())
        co_return;
    appstate::MicrosoftGrant &microsoft = m_store.microsoftGrant();
    if (microsoft.launchReadUnanswered())
        microsoft.loadAtLaunch();
}

} // namespace velmora

#include "moc_CredentialRestore.cpp"
