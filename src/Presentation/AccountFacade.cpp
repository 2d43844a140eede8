#include "AccountFacade.h"

#include "AppState/AccountDeletion/AccountDeletion.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "ChangeCoalescer.h"

namespace velmora {

namespace {

AccountFacade::MicrosoftKind microsoftKindOf(MicrosoftAccountKind kind)
{
    switch (kind) {
    case MicrosoftAccountKind::personal:
        return AccountFacade::MicrosoftKind::personal;
    case MicrosoftAccountKind::workOrSchool:
        return AccountFacade::MicrosoftKind::workOrSchool;
    case MicrosoftAccountKind::unknown:
        break;
    }
    return AccountFacade::MicrosoftKind::unknown;
}

} // namespace

AccountFacade::AccountFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    m_changes->watch(store.contextState().kestromConnected);
    m_changes->watch(store.contextState().kestromEmail);
    m_changes->watch(store.contextState().sessionEpoch);
    m_changes->watch(store.contextState().authWorking);
    m_changes->watch(store.contextState().pendingAuthEmail);
    m_changes->watch(store.contextState().accountDeletionInProgress);
    m_changes->watch(store.contextState().accountDeletionIdentityRefreshInProgress);
    m_changes->watch(store.googleWorkspace().connected());
    m_changes->watch(store.googleWorkspace().connecting());
    m_changes->watch(store.googleWorkspace().connectionError());
    m_changes->watch(store.googleWorkspace().grantExpired());
    m_changes->watch(store.contextState().microsoftConnected);
    m_changes->watch(store.callContext().microsoftAccountKind());
    m_changes->watch(store.contextState().microsoftConsentRequired);
    m_changes->watch(store.contextState().microsoftConnecting);
    m_changes->watch(store.contextState().microsoftConnectionError);
    refresh();
    watchAccountDeletion();
}

AccountFacade::~AccountFacade() = default;

void AccountFacade::refresh()
{
    const QString googleErrorBefore = m_googleConnectionError.value();
    const QString microsoftErrorBefore = m_microsoftConnectionError.value();
    {
        PropertyBatch batch;
        batch.set(m_signedIn, m_store.contextState().kestromConnected.value());
        batch.set(m_email, m_store.contextState().kestromEmail.value().value_or(QString()));
        batch.set(m_sessionEpoch, m_store.contextState().sessionEpoch.value());
        batch.set(m_authWorking, m_store.contextState().authWorking.value());
        batch.set(m_pendingAuthEmail, m_store.contextState().pendingAuthEmail.value().value_or(QString()));
        batch.set(m_accountDeletionInProgress, m_store.contextState().accountDeletionInProgress.value());
        batch.set(m_accountDeletionIdentityRefreshInProgress,
            m_store.contextState().accountDeletionIdentityRefreshInProgress.value());
        batch.set(m_googleConnected, m_store.googleWorkspace().connected().value());
        batch.set(m_googleConnecting, m_store.googleWorkspace().connecting().value());
        batch.set(m_googleConnectionError, m_store.googleWorkspace().connectionError().value().value_or(QString()));
        batch.set(m_googleGrantExpired, m_store.googleWorkspace().grantExpired().value());
        batch.set(m_microsoftConnected, m_store.contextState().microsoftConnected.value());
        batch.set(m_microsoftAccountKind, microsoftKindOf(m_store.callContext().microsoftAccountKind().value()));
        batch.set(m_microsoftConsentRequired, m_store.contextState().microsoftConsentRequired.value());
        batch.set(m_microsoftConnecting, m_store.contextState().microsoftConnecting.value());
        batch.set(
            m_microsoftConnectionError, m_store.contextState().microsoftConnectionError.value().value_or(QString()));
        // The build's configuration: read once a refresh, it does not change while the app runs.
        batch.set(m_accountBackendAvailable, m_store.accountScope().kestromAvailable());
        batch.set(m_googleSignInAvailable, m_store.accountScope().hasGoogleSignInClient());
        batch.set(m_microsoftSignInAvailable, m_store.accountScope().hasMicrosoftClient());
    }
    if (const QString error = m_googleConnectionError.value(); !error.isEmpty() && error != googleErrorBefore)
        Q_EMIT googleConnectionFailed(error);
    if (const QString error = m_microsoftConnectionError.value(); !error.isEmpty() && error != microsoftErrorBefore)
        Q_EMIT microsoftConnectionFailed(error);
}

// MARK: Account deletion

void AccountFacade::watchAccountDeletion()
{
    m_deletionChanges = new ChangeCoalescer([this] { refreshAccountDeletion(); }, this);
    // What is offered follows the cached session, which every sign-in, refresh and sign-out
    // announces through these.
    m_deletionChanges->watch(m_store.contextState().kestromConnected);
    m_deletionChanges->watch(m_store.contextState().kestromEmail);
    m_deletionChanges->watch(m_store.contextState().sessionEpoch);
    m_deletionChanges->watch(m_store.contextState().accountDeletionInProgress);
    m_deletionChanges->watch(m_store.contextState().accountDeletionIdentityRefreshInProgress);
    m_deletionChanges->watch(m_store.contextState().lastError);
    m_deletionChanges->watch(m_store.accountDeletion().deletionLedgerDamaged());
    refreshAccountDeletion();
}

void AccountFacade::refreshAccountDeletion()
{
    const appstate::AccountDeletion &deletion = m_store.accountDeletion();
    const bool owner = deletion.currentAccountDeletionOwnerID().has_value();
    PropertyBatch batch;
    batch.set(m_accountDeletionOffered, owner);
    batch.set(m_accountIdentityRefreshOffered, !owner && deletion.accountDeletionIdentityRefreshRequired());
    batch.set(m_deletionLedgerResetOffered, deletion.deletionLedgerDamaged().value());
}

void AccountFacade::refreshAccountIdentityForDeletion()
{
    m_store.accountDeletion().startIdentityRefresh();
    m_deletionChanges->flush();
}

void AccountFacade::deleteAccount()
{
    m_store.accountDeletion().startDeletion();
    m_deletionChanges->flush();
}

void AccountFacade::checkDeletionLedger()
{
    m_store.accountDeletion().inspectDeletionLedger();
}

void AccountFacade::resetDamagedDeletionLedger()
{
    m_store.accountDeletion().resetDamagedDeletionLedger();
}

} // namespace velmora
