/*
 * Mirrors the store's account, Google, Microsoft and account deletion state in bindable properties
 * and hands the view's requests to the store's services. Two coalescers watch the store and call
 * refresh() or refreshAccountDeletion(), which copy their whole set again; commands change the
 * store and leave the properties to these two. Some commands flush a coalescer so the view finds
 * fresh values when they return. Password and phone steps run as tasks and also report through a
 * callback, which is dropped once the facade is gone.
 */
#include "AccountFacade.h"

#include "AppState/AccountDeletion/AccountDeletion.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/ProviderSignIn/ProviderSignIn.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/SignIn/SignIn.h"
#include "ChangeCoalescer.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Keeps the view's enum apart from the store's. Without a default label the compiler can warn when
// a kind is added; a value outside the cases ends as unknown.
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
    // Each store property refresh() copies has to be watched here, or its mirror would go stale.
    // The exception is the build's configuration, which is copied without a watch.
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
    // Both error properties are still empty at this point, so an error already in the store emits
    // its failure signal before anyone can be connected. Such an error has to be read from the
    // property.
    refresh();
    watchAccountDeletion();
}

AccountFacade::~AccountFacade() = default;

void AccountFacade::refresh()
{
    // Taken before the batch overwrites them, since the failure signals below depend on the
    // difference between the old and new texts.
    const QString googleErrorBefore = m_googleConnectionError.value();
    const QString microsoftErrorBefore = m_microsoftConnectionError.value();
    {
        // This block ends the batch before the failure signals go out, so their handlers see the
        // whole refreshed state and not only the error.
        PropertyBatch batch;
        batch.set(m_signedIn, m_store.contextState().kestromConnected.value());
        // A missing email turns into an empty text, as do the pending email and the two connection
        // errors below; the view tests for empty, not for null.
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
    // Signals a new failure, not a lasting one. Going from empty to \"denied\" emits, a refresh
    // that finds \"denied\" again does not, and clearing it does not either; after a refresh has
    // seen it cleared, the same text emits again.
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
    // Not copied by refreshAccountDeletion(); a change here only causes the offers to be worked
    // out again.
    m_deletionChanges->watch(m_store.contextState().lastError);
    m_deletionChanges->watch(m_store.accountDeletion().deletionLedgerDamaged());
    m_deletionChanges->watch(m_store.savedCalls().deletionJournalUnreadable());
    refreshAccountDeletion();
}

void AccountFacade::refreshAccountDeletion()
{
    const appstate::AccountDeletion &deletion = m_store.accountDeletion();
    // The two offers exclude each other. With an owner, deletion is offered and the identity
    // refresh is not, whatever the service requires; without one, the identity refresh is offered
    // only if required, and otherwise neither is.
    const bool owner = deletion.currentAccountDeletionOwnerID().has_value();
    PropertyBatch batch;
    batch.set(m_accountDeletionOffered, owner);
    batch.set(m_accountIdentityRefreshOffered, !owner && deletion.accountDeletionIdentityRefreshRequired());
    batch.set(m_deletionLedgerResetOffered, deletion.deletionLedgerDamaged().value());
    batch.set(m_deletionJournalResetOffered, m_store.savedCalls().deletionJournalUnreadable().value());
}

void AccountFacade::refreshAccountIdentityForDeletion()
{
    m_store.accountDeletion().startIdentityRefresh();
    m_deletionChanges->flush();
}

void AccountFacade::deleteAccount()
{
    m_store.accountDeletion().startDeletion();
    // Brings the offers up to date before returning. The in-progress flags are mirrored by
    // refresh() through m_changes, which is not flushed here.
    m_deletionChanges->flush();
}

void AccountFacade::checkDeletionLedger()
{
    // Nothing is returned or flushed: a damaged ledger shows up through the watched
    // deletionLedgerDamaged property, which then raises the reset offer.
    m_store.accountDeletion().inspectDeletionLedger();
}

void AccountFacade::resetUnreadableDeletionJournal()
{
    m_store.savedCalls().resetUnreadableDeletionJournal();
    m_deletionChanges->flush();
}

void AccountFacade::resetDamagedDeletionLedger()
{
    m_store.accountDeletion().resetDamagedDeletionLedger();
}

// --- Sign-in and sign-out ---

void AccountFacade::requestSignInCode(const QString &email)
{
    // Has no callback, unlike the password and phone steps: progress shows through the watched
    // authWorking and pendingAuthEmail.
    m_store.signIn().startRequestSignInCode(email);
}

void AccountFacade::verifySignIn(const QString &code)
{
    m_store.signIn().startVerifySignIn(code);
}

void AccountFacade::cancelPendingCode()
{
    m_store.signIn().cancelPendingCode();
    // Lets the view see the pending email's new state as soon as this call returns.
    m_changes->flush();
}

namespace {

// The step's outcome for the view, dropped when the facade went meanwhile.
std::function<void(const appstate::SignInStepOutcome &)> deliveringSignInStep(
    QPointer<AccountFacade> facade, AccountFacade::SignInStepDone done)
{
    // `done` may be empty. A missing error is passed as an empty text, so a step can report
    // neither success nor an error: `applied` false with nothing to show.
    return [facade, done = std::move(done)](const appstate::SignInStepOutcome &outcome) {
        if (facade && done)
            done(outcome.applied, outcome.error.value_or(QString()));
    };
}

} // namespace

void AccountFacade::signInWithPassword(
    const QString &email, const QString &password, bool registering, SignInStepDone done)
{
    // The step captures the service, not the facade, so it can go on after the facade is
    // destroyed. The texts are copied because the task may outlive this call's arguments.
    appstate::SignIn &signIn = m_store.signIn();
    signIn.start([&signIn, email, password, registering](
                     TaskContext context) { return signIn.signInWithPassword(context, email, password, registering); },
        deliveringSignInStep(this, std::move(done)));
}

void AccountFacade::requestPhoneCode(const QString &phone, std::function<void(const QString &error)> done)
{
    appstate::SignIn &signIn = m_store.signIn();
    signIn.start(
        [&signIn, phone](TaskContext context) -> QCoro::Task<appstate::SignInStepOutcome> {
            const std::optional<QString> error = co_await signIn.requestPhoneCode(context, phone);
            // Sending a code signs nobody in, so `applied` is false even on success. The adapter
            // below drops it, and the caller judges by the error alone, which is empty when the
            // code was sent.
            co_return appstate::SignInStepOutcome { .applied = false, .error = error };
        },
        deliveringSignInStep(this, [done = std::move(done)](bool, const QString &error) {
            // Checked here as well: the wrapping lambda is never empty, so the check in
            // deliveringSignInStep() passes even when the caller gave no callback.
            if (done)
                done(error);
        }));
}

void AccountFacade::verifyPhone(const QString &phone, const QString &code, SignInStepDone done)
{
    appstate::SignIn &signIn = m_store.signIn();
    signIn.start([&signIn, phone, code](TaskContext context) { return signIn.verifyPhone(context, phone, code); },
        deliveringSignInStep(this, std::move(done)));
}

bool AccountFacade::signOut()
{
    const bool signedOut = m_store.signIn().signOutKestrom();
    // Flushed before returning, so the caller gets the result together with properties that
    // already reflect the sign-out.
    m_changes->flush();
    return signedOut;
}

bool AccountFacade::phoneSignInEnabled() const
{
    // Read from the settings at each call and mirrored in no property, as are the next three
    // getters. A view has to ask again to notice a change.
    return Config::phoneSignInEnabled(m_store.userDefaults());
}

bool AccountFacade::socialSignInEnabled() const
{
    return Config::socialAccountLoginEnabled(m_store.userDefaults());
}

bool AccountFacade::returningUser() const
{
    return Config::hasKnownAccount(m_store.userDefaults());
}

std::optional<QString> AccountFacade::knownAccountEmail() const
{
    return m_store.userDefaults().string(Config::Keys::knownAccountEmail);
}

QString AccountFacade::normalizedPhoneNumber(const QString &typed)
{
    return appstate::SignIn::normalizedPhoneNumber(typed);
}

void AccountFacade::signInWithApple()
{
    m_store.providerSignIn().startSignInWithApple();
}

void AccountFacade::signInWithGoogle()
{
    m_store.providerSignIn().startSignInWithGoogleAccount();
}

// Turns an error text into one line of at most 240 characters. Cleaning comes before counting, so
// dropped characters and collapsed blanks use up none of the limit.
QString AccountFacade::shownSignInError(const QString &text)
{
    constexpr qsizetype limit = 240;
    QString line;
    line.reserve(text.size());
    bool pendingSpace = false;
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        if (c.isSpace() || category == QChar::Other_Control) {
            // A run of blanks or control characters is only remembered, and becomes one space when
            // a visible character follows. \"\\n a\\t\\n b \" gives \"a b\": the leading run is
            // ignored because the line is still empty, and the trailing one is never written.
            pendingSpace = !line.isEmpty();
            continue;
        }
        // Format characters (bidirectional overrides, zero-width joiners) would reorder or hide
        // what the line says.
        if (category == QChar::Other_Format)
            continue;
        // A skipped format character leaves the pending space as it was, so one standing between a
        // blank and a letter does not swallow the gap. Surrogate halves match none of the
        // categories above, so pairs are copied whole.
        if (pendingSpace)
            line.append(u' ');
        pendingSpace = false;
        line.append(c);
    }
    if (text::characterCount(line) <= limit)
        return line;
    // One character is kept free for the ellipsis: a line of 240 is shown whole, while one of 241
    // becomes its first 239 and the ellipsis, 240 again.
    return text::prefixCharacters(line, limit - 1) + u"…"_s;
}

} // namespace velmora

#include "moc_AccountFacade.cpp"
