// Signing in and out of the account and the end of an expired session. The network steps suspend;
// everything they change afterwards is the store's state on the main thread.

#include "SignIn.h"

#include "AppState/LaunchRestore/LaunchRestore.h"
#include "Config/Config.h"
#include "Config/ConfigCredentials.h"
#include "Config/ConfigKeys.h"
#include "Config/CredentialMemoryCache.h"
#include "Context/LiveHistoryContextService.h"
#include "Platform/Async/Errors.h"
#include "Platform/PlatformWording.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

QString describeSignInFailure(const std::exception_ptr &error)
{
    return userErrorDescription(error, u"Sign-in failed."_s);
}

QString signInCredentialsUnavailable()
{
    return LaunchRestore::credentialsUnavailableText();
}

QString signInNotFinishedText()
{
    return u"Couldn't finish signing in on "_s + PlatformWording::thisComputer() + u". Please try again."_s;
}

// The listed dashes are punctuation that neither default test would catch. The default drops white
// space, including the no-break space, and invisible format characters such as zero-width and
// text-direction marks, which can come along with a pasted number. A leading plus is not a
// separator and stays.
bool isPhoneNumberSeparator(QChar c)
{
    switch (c.unicode()) {
    case u'-':
    case u'.':
    case u'(':
    case u')':
    case u'/':
    case 0x2010: // hyphen
    case 0x2011: // non-breaking hyphen
    case 0x2012: // figure dash
    case 0x2013: // en dash
    case 0x2212: // minus sign
        return true;
    default:
        return c.isSpace() || c.category() == QChar::Other_Format;
    }
}

} // namespace

// Each callback holds its own copy of the backend, so the client stays usable after the argument
// is gone. Only cancelInflightRefresh takes no backend.
SignInClient accountSignInClient(KestromAuth::Backend backend)
{
    SignInClient client;
    client.postRaw = [backend](TaskContext context, QString path, SignInClient::Body body) {
        return KestromAuth::postRaw(context, std::move(path), std::move(body), backend);
    };
    client.verifyEmail = [backend](TaskContext context, QString email, QString code) {
        return KestromAuth::verify(context, std::move(email), std::move(code), backend);
    };
    client.verifyPhone = [backend](TaskContext context, QString phone, QString code) {
        return KestromAuth::verifyPhone(context, std::move(phone), std::move(code), backend);
    };
    client.loginPassword = [backend](TaskContext context, QString email, QString password) {
        return KestromAuth::loginPassword(context, std::move(email), std::move(password), backend);
    };
    client.registerPassword = [backend](TaskContext context, QString email, QString password) {
        return KestromAuth::registerPassword(context, std::move(email), std::move(password), backend);
    };
    client.logout = [backend](TaskContext context, QString refreshToken) {
        return KestromAuth::logout(context, std::move(refreshToken), backend);
    };
    client.cancelInflightRefresh = [] { KestromAuth::cancelInflightRefresh(); };
    return client;
}

SignIn::SignIn(SignInContext context)
    : m_context(std::move(context))
{ }

// m_tasks is declared after m_context and is therefore destroyed first, while the context its
// tasks refer to still exists. Keep that order of the members.
SignIn::~SignIn() = default;

void SignIn::closeTasks()
{
    m_tasks.close();
}

// Turns "+1 (555) 010-9999" into "+15550109999". It only drops separators and does not validate:
// letters stay, and input made of separators alone gives an empty string.
QString SignIn::normalizedPhoneNumber(const QString &typed)
{
    QString number;
    number.reserve(typed.size());
    for (const QChar c : typed)
        if (!isPhoneNumberSeparator(c))
            number.append(c);
    return number;
}

// Several fields of one step announced together.
struct SignInUpdateGroup
{
    // Between the two calls Qt holds back the notifications of its bindable properties, and the
    // destructor releases them on every way out of the scope. Do not keep a group across a
    // co_await, or it would stay open while the coroutine is suspended.
    SignInUpdateGroup() { Qt::beginPropertyUpdateGroup(); }
    ~SignInUpdateGroup() { Qt::endPropertyUpdateGroup(); }
    Q_DISABLE_COPY_MOVE(SignInUpdateGroup)
};

// Shares authWorking with verifySignIn, so just one of the two e-mail steps runs at a time. A call
// made while the flag is set, or with a blank address, returns without any error text.
QCoro::Task<void> SignIn::requestSignInCode(TaskContext context, QString email)
{
    const QString address = text::lowercased(text::trimmed(email));
    if (address.isEmpty() || m_context.authWorking.value())
        co_return;
    publish(m_context.authWorking, true);
    std::optional<QString> failure;
    try {
        co_await m_context.client.postRaw(context, u"/auth/email/start"_s, { { u"email"_s, address } });
    } catch (const CancellationError &) {
        // The flag has to be lowered here as well, since a raised one makes both e-mail steps
        // return at their first check. A cancelled request changes neither lastError nor the
        // pending address.
        publish(m_context.authWorking, false);
        co_return;
    } catch (...) {
        failure = describeSignInFailure(std::current_exception());
    }
    // Opened after the last suspension point. The result and the lowered busy flag are announced
    // together, so observers don't see the step finished without its outcome. A failure leaves an
    // earlier pending address as it was.
    const SignInUpdateGroup group;
    if (failure) {
        publish(m_context.lastError, *failure);
    } else {
        publish(m_context.pendingAuthEmail, address);
        publish(m_context.lastError, std::nullopt);
    }
    publish(m_context.authWorking, false);
}

QCoro::Task<void> SignIn::verifySignIn(TaskContext context, QString code)
{
    // Copied before the request, so a change of the pending address while the backend answers does
    // not alter which address the code is checked against.
    const std::optional<QString> email = m_context.pendingAuthEmail.value();
    if (!email || m_context.authWorking.value())
        co_return;
    const QString trimmedCode = text::trimmed(code);
    if (trimmedCode.isEmpty())
        co_return;
    // Raised only after the checks on address, flag and code have passed, so those early returns
    // have nothing to undo.
    publish(m_context.authWorking, true);
    std::optional<KestromSession> session;
    std::optional<QString> failure;
    try {
        session = co_await m_context.client.verifyEmail(context, *email, trimmedCode);
    } catch (const CancellationError &) {
        publish(m_context.authWorking, false);
        co_return;
    } catch (...) {
        failure = describeSignInFailure(std::current_exception());
    }
    // Whether the store took the session, the step is over.
    if (session && m_context.applySession)
        m_context.applySession(*session, false);
    // The text is set only when the backend call threw, and then there is no session, so at most
    // one of these two branches acts. The pending address is left alone, which allows another try
    // with a new code.
    if (failure)
        publish(m_context.lastError, *failure);
    publish(m_context.authWorking, false);
}

void SignIn::startRequestSignInCode(const QString &email)
{
    // The address is captured by copy because the task can outlive the string the caller passed by
    // reference.
    m_tasks.spawn(
        [this, email](TaskContext context) -> QCoro::Task<void> { co_await requestSignInCode(context, email); });
}

void SignIn::startVerifySignIn(const QString &code)
{
    m_tasks.spawn([this, code](TaskContext context) -> QCoro::Task<void> { co_await verifySignIn(context, code); });
}

void SignIn::cancelPendingCode()
{
    // With no pending address, verifySignIn returns at its first check until a new code has been
    // requested.
    publish(m_context.pendingAuthEmail, std::nullopt);
}

// The common end of the password and phone sign-ins: waits for the session, hands it to
// applySession and turns the result into an outcome. An error of the request surfaces at the
// co_await and becomes text, except for a cancellation, which is passed on so that no outcome is
// reported for it.
QCoro::Task<SignInStepOutcome> SignIn::applyObtained(TaskContext, QCoro::Task<KestromSession> obtain)
{
    KestromSession session;
    try {
        session = co_await std::move(obtain);
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        co_return SignInStepOutcome { .applied = false, .error = describeSignInFailure(std::current_exception()) };
    }
    // A missing applySession and one that returns false both count as not applied. The text then
    // comes from lastError, or from the general message if that is unset or empty, so a failed
    // outcome has a text to show.
    if (m_context.applySession && m_context.applySession(session, false))
        co_return SignInStepOutcome { .applied = true, .error = std::nullopt };
    const std::optional<QString> reason = m_context.lastError.value();
    co_return SignInStepOutcome {
        .applied = false,
        .error = reason && !reason->isEmpty() ? *reason : signInNotFinishedText(),
    };
}

QCoro::Task<SignInStepOutcome> SignIn::signInWithPassword(
    TaskContext context, QString email, QString password, bool registering)
{
    // Bound by reference, so picking between the two calls copies no function object. E-mail and
    // password go on exactly as typed, unlike the address in requestSignInCode.
    auto &call = registering ? m_context.client.registerPassword : m_context.client.loginPassword;
    co_return co_await applyObtained(context, call(context, email, password));
}

// An empty result means success. Nothing is published to the store, neither the busy flag nor
// lastError, so the caller has to show the returned text itself.
QCoro::Task<std::optional<QString>> SignIn::requestPhoneCode(TaskContext context, QString phone)
{
    try {
        co_await m_context.client.postRaw(
            context, u"/auth/phone/start"_s, { { u"phone"_s, normalizedPhoneNumber(phone) } });
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        co_return describeSignInFailure(std::current_exception());
    }
    co_return std::nullopt;
}

// Normalizes again as requestPhoneCode does, so the number sent with the code matches the one the
// code was requested for even if the spacing or dashes were typed differently.
QCoro::Task<SignInStepOutcome> SignIn::verifyPhone(TaskContext context, QString phone, QString code)
{
    co_return co_await applyObtained(
        context, m_context.client.verifyPhone(context, normalizedPhoneNumber(phone), code));
}

// The callback runs inside the task once the step has returned an outcome. If the step throws, as
// it does when cancelled, it is not called. An empty callback is allowed.
void SignIn::start(std::function<QCoro::Task<SignInStepOutcome>(TaskContext)> step,
    std::function<void(const SignInStepOutcome &)> done)
{
    m_tasks.spawn([step = std::move(step), done = std::move(done)](TaskContext context) -> QCoro::Task<void> {
        const SignInStepOutcome outcome = co_await step(context);
        if (done)
            done(outcome);
    });
}

// Runs its checks from a deletion under way, to a call in progress, to a deletion left unfinished
// earlier. Each refusal publishes its reason and returns before the session is touched.
bool SignIn::signOutKestrom()
{
    if (m_context.accountDeletionInProgress.value()) {
        publish(m_context.lastError, u"Account deletion is already in progress."_s);
        return false;
    }
    if (m_context.callInProgress && m_context.callInProgress()) {
        publish(m_context.lastError,
            u"Stop the current call before signing out. Its transcript stays with this account."_s);
        return false;
    }
    const std::optional<QString> owner
        = LiveHistoryContextService::accountOwnerID(Config::credentialCache().kestromSessionSnapshot().session);
    // Without an owner there is no account to look up a deletion attempt for, so the local
    // clearing follows directly.
    if (!owner)
        return clearKestromAccountLocally(true);
    const AccountDeletionAttempt attempt
        = m_context.deletionAttemptCheck ? m_context.deletionAttemptCheck(*owner) : AccountDeletionAttempt::none;
    // There is no default case: a value added to the enum without its own case here would drop out
    // of the switch and go on to the sign-out.
    switch (attempt) {
    case AccountDeletionAttempt::recordsUnavailable:
        publish(m_context.lastError,
            u"Account deletion recovery is unavailable. Recording and sign-out are blocked for this account until "
            u"access to "_s
                + PlatformWording::keyring() + u" is restored."_s);
        return false;
    case AccountDeletionAttempt::pending:
        publish(m_context.lastError,
            u"Account deletion is unfinished for this account. Reopen Settings and finish deletion before recording "
            u"or signing out."_s);
        return false;
    case AccountDeletionAttempt::none:
        break;
    }
    return clearKestromAccountLocally(true);
}

bool SignIn::clearKestromAccountLocally(bool logOutBackendSession)
{
    // Read before the removal, because the refresh token is still needed for the backend logout
    // and is gone from the cache afterwards.
    const std::optional<KestromSession> cached = Config::credentialCache().kestromSessionSnapshot().session;
    const std::optional<QString> refreshToken = cached ? std::optional(cached->refreshToken) : std::nullopt;

    KeychainStore *store = m_context.credentialStore ? m_context.credentialStore() : nullptr;
    // A store built without a keychain has only the cache to forget.
    const bool removed = store ? Config::setKestromSession(std::nullopt, *store, m_context.sessionPersistence)
                               : (Config::credentialCache().setKestromSession(std::nullopt), true);
    // Everything bound to the account is reset only after the removal succeeded. A refusal leaves
    // the account signed in as before, with just the error text added.
    if (!removed) {
        publish(m_context.lastError, signInCredentialsUnavailable());
        return false;
    }
    endAccountBoundWork();
    // Comes after endAccountBoundWork, which has cancelled the shared refresh by then. The task
    // captures copies of the function and the token and nothing of this object. A missing or empty
    // token means there is no request to send.
    if (logOutBackendSession && refreshToken && !refreshToken->isEmpty() && m_context.client.logout) {
        // Nobody waits for the logout; the user is signed out here whatever it answers.
        m_tasks.spawn([logout = m_context.client.logout, token = *refreshToken](
                          TaskContext context) -> QCoro::Task<void> { co_await logout(context, token); });
    }
    resetAccountState();
    {
        // The braces close the group before reloadEventBindings runs, so the cleared address is
        // not held back by this group any more at that point.
        const SignInUpdateGroup group;
        publish(m_context.pendingAuthEmail, std::nullopt);
        m_context.defaults.removeObject(Config::Keys::lastSignedInEmail);
        if (m_context.clearSignedOutNotice)
            m_context.clearSignedOutNotice();
    }
    if (m_context.reloadEventBindings)
        m_context.reloadEventBindings();
    return true;
}

// The first steps of both sign-out and expiry once the session is gone: the account's work in
// flight, the shared refresh and the Google grant.
void SignIn::endAccountBoundWork()
{
    // Passing false means the account's own work within a call is not preserved either. Like the
    // other hooks here, this one may be empty and is then skipped.
    if (m_context.supersedeAccountBoundWork)
        m_context.supersedeAccountBoundWork(false);
    m_context.kestromConnectionMutatedSinceLaunch = true;
    if (m_context.client.cancelInflightRefresh)
        m_context.client.cancelInflightRefresh();
    if (m_context.clearGoogleWorkspaceGrant)
        m_context.clearGoogleWorkspaceGrant();
    if (m_context.clearMicrosoftGrant)
        m_context.clearMicrosoftGrant();
}

// What sign-out and expiry both reset once the session is gone: the workspace of another owner,
// past-call context, the note-taking service's list, context ownership, the memory server and the
// account fields.
void SignIn::resetAccountState()
{
    // No account is left at this point, so the workspace is checked against the fixed owner
    // "local-device" in place of an account ID.
    if (m_context.evictWorkspaceIfUnauthorized)
        m_context.evictWorkspaceIfUnauthorized(u"local-device"_s);
    publish(m_context.contextFiles, LiveHistoryContextService::removingAll(m_context.contextFiles.value()));
    if (m_context.clearFirefliesMeetings)
        m_context.clearFirefliesMeetings();
    if (m_context.enforceContextOwnership)
        m_context.enforceContextOwnership(true, false);
    if (m_context.reconcileMemoryServerOwner)
        m_context.reconcileMemoryServerOwner(std::nullopt);
    {
        // The applied owner is reset inside the group, so whoever is notified when it closes finds
        // the connection flag, the e-mail and the owner all cleared. The transcription selection
        // is reconciled after that, against the signed-out state.
        const SignInUpdateGroup group;
        publish(m_context.kestromConnected, false);
        publish(m_context.kestromEmail, std::nullopt);
        m_context.appliedAccountOwnerID.reset();
    }
    if (m_context.reconcilePublishedTranscriptionSelection)
        m_context.reconcilePublishedTranscriptionSelection();
}

// Takes the same two clearing steps as the sign-out but removes no stored session and sends no
// logout. It also keeps the last signed-in e-mail in the defaults, which the sign-out deletes.
void SignIn::finishSessionExpired()
{
    endAccountBoundWork();
    publish(m_context.pendingAuthEmail, std::nullopt);
    resetAccountState();
    if (m_context.noteSessionExpired)
        m_context.noteSessionExpired();
    // Published after the resets, so it replaces any error text they may have set.
    publish(m_context.lastError, u"Session expired — sign in again"_s);
    if (m_context.scheduleAccountDeletionCleanupRecovery)
        m_context.scheduleAccountDeletionCleanupRecovery();
}

} // namespace velmora::appstate
