#pragma once

#include <QObject>
#include <QProperty>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;

// What views show of the user's account and the workspace suites it connects (Google,
// Microsoft): signed in or not, sign-in and deletion under way, each suite's connection and its
// error. Every change comes from the store, announced once after the store operation that made it;
// the commands below hand the user's sign-in and sign-out to the store.
class AccountFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged BINDABLE bindableSignedIn)
    Q_PROPERTY(QString email READ email NOTIFY emailChanged BINDABLE bindableEmail)
    Q_PROPERTY(int sessionEpoch READ sessionEpoch NOTIFY sessionEpochChanged BINDABLE bindableSessionEpoch)
    Q_PROPERTY(bool authWorking READ authWorking NOTIFY authWorkingChanged BINDABLE bindableAuthWorking)
    Q_PROPERTY(
        QString pendingAuthEmail READ pendingAuthEmail NOTIFY pendingAuthEmailChanged BINDABLE bindablePendingAuthEmail)
    Q_PROPERTY(bool accountDeletionInProgress READ accountDeletionInProgress NOTIFY accountDeletionInProgressChanged
            BINDABLE bindableAccountDeletionInProgress)
    Q_PROPERTY(bool accountDeletionIdentityRefreshInProgress READ accountDeletionIdentityRefreshInProgress NOTIFY
            accountDeletionIdentityRefreshInProgressChanged BINDABLE bindableAccountDeletionIdentityRefreshInProgress)
    Q_PROPERTY(bool googleConnected READ googleConnected NOTIFY googleConnectedChanged BINDABLE bindableGoogleConnected)
    Q_PROPERTY(
        bool googleConnecting READ googleConnecting NOTIFY googleConnectingChanged BINDABLE bindableGoogleConnecting)
    Q_PROPERTY(QString googleConnectionError READ googleConnectionError NOTIFY googleConnectionErrorChanged BINDABLE
            bindableGoogleConnectionError)
    Q_PROPERTY(bool googleGrantExpired READ googleGrantExpired NOTIFY googleGrantExpiredChanged BINDABLE
            bindableGoogleGrantExpired)
    Q_PROPERTY(bool microsoftConnected READ microsoftConnected NOTIFY microsoftConnectedChanged BINDABLE
            bindableMicrosoftConnected)
    Q_PROPERTY(MicrosoftKind microsoftAccountKind READ microsoftAccountKind NOTIFY microsoftAccountKindChanged BINDABLE
            bindableMicrosoftAccountKind)
    Q_PROPERTY(bool microsoftConsentRequired READ microsoftConsentRequired NOTIFY microsoftConsentRequiredChanged
            BINDABLE bindableMicrosoftConsentRequired)
    Q_PROPERTY(bool microsoftConnecting READ microsoftConnecting NOTIFY microsoftConnectingChanged BINDABLE
            bindableMicrosoftConnecting)
    Q_PROPERTY(QString microsoftConnectionError READ microsoftConnectionError NOTIFY microsoftConnectionErrorChanged
            BINDABLE bindableMicrosoftConnectionError)
    Q_PROPERTY(bool accountBackendAvailable READ accountBackendAvailable NOTIFY accountBackendAvailableChanged BINDABLE
            bindableAccountBackendAvailable)
    Q_PROPERTY(bool googleSignInAvailable READ googleSignInAvailable NOTIFY googleSignInAvailableChanged BINDABLE
            bindableGoogleSignInAvailable)
    Q_PROPERTY(bool microsoftSignInAvailable READ microsoftSignInAvailable NOTIFY microsoftSignInAvailableChanged
            BINDABLE bindableMicrosoftSignInAvailable)

public:
    enum class MicrosoftKind { personal, workOrSchool, unknown };
    Q_ENUM(MicrosoftKind)

    explicit AccountFacade(AppState &store, QObject *parent = nullptr);
    ~AccountFacade() override;

    // An account session is connected.
    bool signedIn() const { return m_signedIn.value(); }
    QBindable<bool> bindableSignedIn() const { return &m_signedIn; }
    // The signed-in address; empty when unknown or signed out.
    QString email() const { return m_email.value(); }
    QBindable<QString> bindableEmail() const { return &m_email; }
    // Advances by one each time an account session is installed (sign-in or adoption).
    int sessionEpoch() const { return m_sessionEpoch.value(); }
    QBindable<int> bindableSessionEpoch() const { return &m_sessionEpoch; }
    // A sign-in step is under way.
    bool authWorking() const { return m_authWorking.value(); }
    QBindable<bool> bindableAuthWorking() const { return &m_authWorking; }
    // The address a sign-in code was sent to; empty when none.
    QString pendingAuthEmail() const { return m_pendingAuthEmail.value(); }
    QBindable<QString> bindablePendingAuthEmail() const { return &m_pendingAuthEmail; }
    bool accountDeletionInProgress() const { return m_accountDeletionInProgress.value(); }
    QBindable<bool> bindableAccountDeletionInProgress() const { return &m_accountDeletionInProgress; }
    // The identity check an account deletion runs first.
    bool accountDeletionIdentityRefreshInProgress() const { return m_accountDeletionIdentityRefreshInProgress.value(); }
    QBindable<bool> bindableAccountDeletionIdentityRefreshInProgress() const
    {
        return &m_accountDeletionIdentityRefreshInProgress;
    }
    bool googleConnected() const { return m_googleConnected.value(); }
    QBindable<bool> bindableGoogleConnected() const { return &m_googleConnected; }
    bool googleConnecting() const { return m_googleConnecting.value(); }
    QBindable<bool> bindableGoogleConnecting() const { return &m_googleConnecting; }
    // Empty when none.
    QString googleConnectionError() const { return m_googleConnectionError.value(); }
    QBindable<QString> bindableGoogleConnectionError() const { return &m_googleConnectionError; }
    bool googleGrantExpired() const { return m_googleGrantExpired.value(); }
    QBindable<bool> bindableGoogleGrantExpired() const { return &m_googleGrantExpired; }
    bool microsoftConnected() const { return m_microsoftConnected.value(); }
    QBindable<bool> bindableMicrosoftConnected() const { return &m_microsoftConnected; }
    MicrosoftKind microsoftAccountKind() const { return m_microsoftAccountKind.value(); }
    QBindable<MicrosoftKind> bindableMicrosoftAccountKind() const { return &m_microsoftAccountKind; }
    bool microsoftConsentRequired() const { return m_microsoftConsentRequired.value(); }
    QBindable<bool> bindableMicrosoftConsentRequired() const { return &m_microsoftConsentRequired; }
    bool microsoftConnecting() const { return m_microsoftConnecting.value(); }
    QBindable<bool> bindableMicrosoftConnecting() const { return &m_microsoftConnecting; }
    // Empty when none.
    QString microsoftConnectionError() const { return m_microsoftConnectionError.value(); }
    QBindable<QString> bindableMicrosoftConnectionError() const { return &m_microsoftConnectionError; }
    // This build has an account backend (its address is not blank).
    bool accountBackendAvailable() const { return m_accountBackendAvailable.value(); }
    QBindable<bool> bindableAccountBackendAvailable() const { return &m_accountBackendAvailable; }
    // This build has a Google sign-in client.
    bool googleSignInAvailable() const { return m_googleSignInAvailable.value(); }
    QBindable<bool> bindableGoogleSignInAvailable() const { return &m_googleSignInAvailable; }
    // This build has a Microsoft sign-in client.
    bool microsoftSignInAvailable() const { return m_microsoftSignInAvailable.value(); }
    QBindable<bool> bindableMicrosoftSignInAvailable() const { return &m_microsoftSignInAvailable; }

    // --- Sign-in and sign-out ---
    // The e-mail code steps; their progress and failures show in authWorking, pendingAuthEmail and
    // the store's last error.
    void requestSignInCode(const QString &email);
    void verifySignIn(const QString &code);
    // The code step's Back.
    void cancelPendingCode();
    // Steps the sign-in sheet follows itself: `done` runs on the main thread with whether the
    // session was applied and otherwise the text to show. They run on when the sheet closes.
    using SignInStepDone = std::function<void(bool applied, const QString &error)>;
    void signInWithPassword(const QString &email, const QString &password, bool registering, SignInStepDone done);
    // `done` gets an empty text when the code was sent.
    void requestPhoneCode(const QString &phone, std::function<void(const QString &error)> done);
    void verifyPhone(const QString &phone, const QString &code, SignInStepDone done);
    // The browser sign-ins; like the code steps they report through the store. Google may start
    // over while one is under way.
    void signInWithApple();
    void signInWithGoogle();
    // False, with the reason in the store's last error, when the account cannot sign out now.
    bool signOut();
    // What the sheet offers: the switches and the stored hints about this device's account.
    bool phoneSignInEnabled() const;
    bool socialSignInEnabled() const;
    // A known account e-mail is stored; its raw value, untrimmed (none when nothing is stored).
    bool returningUser() const;
    std::optional<QString> knownAccountEmail() const;
    // The phone number as it is sent.
    static QString normalizedPhoneNumber(const QString &typed);
    // A sign-in error as the sheet shows it: one line of plain text without control or direction
    // characters, at most 240 characters; a server may put anything in its error text.
    static QString shownSignInError(const QString &text);

Q_SIGNALS:
    void signedInChanged();
    void emailChanged();
    void sessionEpochChanged();
    void authWorkingChanged();
    void pendingAuthEmailChanged();
    void accountDeletionInProgressChanged();
    void accountDeletionIdentityRefreshInProgressChanged();
    void googleConnectedChanged();
    void googleConnectingChanged();
    void googleConnectionErrorChanged();
    void googleGrantExpiredChanged();
    void microsoftConnectedChanged();
    void microsoftAccountKindChanged();
    void microsoftConsentRequiredChanged();
    void microsoftConnectingChanged();
    void microsoftConnectionErrorChanged();
    void accountBackendAvailableChanged();
    void googleSignInAvailableChanged();
    void microsoftSignInAvailableChanged();
    // Events, after the properties announced: a suite's connection failed with a new error.
    void googleConnectionFailed(const QString &message);
    void microsoftConnectionFailed(const QString &message);

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;

    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AccountFacade, bool, m_signedIn, false, &AccountFacade::signedInChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AccountFacade, QString, m_email, &AccountFacade::emailChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AccountFacade, int, m_sessionEpoch, 0, &AccountFacade::sessionEpochChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AccountFacade, bool, m_authWorking, false, &AccountFacade::authWorkingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(AccountFacade, QString, m_pendingAuthEmail, &AccountFacade::pendingAuthEmailChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AccountFacade, bool, m_accountDeletionInProgress, false, &AccountFacade::accountDeletionInProgressChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AccountFacade, bool, m_accountDeletionIdentityRefreshInProgress, false,
        &AccountFacade::accountDeletionIdentityRefreshInProgressChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AccountFacade, bool, m_googleConnected, false, &AccountFacade::googleConnectedChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AccountFacade, bool, m_googleConnecting, false, &AccountFacade::googleConnectingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AccountFacade, QString, m_googleConnectionError, &AccountFacade::googleConnectionErrorChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AccountFacade, bool, m_googleGrantExpired, false, &AccountFacade::googleGrantExpiredChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AccountFacade, bool, m_microsoftConnected, false, &AccountFacade::microsoftConnectedChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AccountFacade, MicrosoftKind, m_microsoftAccountKind, MicrosoftKind::unknown,
        &AccountFacade::microsoftAccountKindChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AccountFacade, bool, m_microsoftConsentRequired, false, &AccountFacade::microsoftConsentRequiredChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AccountFacade, bool, m_microsoftConnecting, false, &AccountFacade::microsoftConnectingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        AccountFacade, QString, m_microsoftConnectionError, &AccountFacade::microsoftConnectionErrorChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AccountFacade, bool, m_accountBackendAvailable, false, &AccountFacade::accountBackendAvailableChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AccountFacade, bool, m_googleSignInAvailable, false, &AccountFacade::googleSignInAvailableChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AccountFacade, bool, m_microsoftSignInAvailable, false, &AccountFacade::microsoftSignInAvailableChanged)

    // --- Account deletion ---
    Q_PROPERTY(bool accountDeletionOffered READ accountDeletionOffered NOTIFY accountDeletionOfferedChanged)
    Q_PROPERTY(bool accountIdentityRefreshOffered READ accountIdentityRefreshOffered NOTIFY
            accountIdentityRefreshOfferedChanged)
    Q_PROPERTY(bool deletionLedgerResetOffered READ deletionLedgerResetOffered NOTIFY deletionLedgerResetOfferedChanged)
    Q_PROPERTY(
        bool deletionJournalResetOffered READ deletionJournalResetOffered NOTIFY deletionJournalResetOfferedChanged)

public:
    // The signed-in session carries its stable user id: the account can be deleted.
    bool accountDeletionOffered() const { return m_accountDeletionOffered.value(); }
    // An e-mail-only session must refresh its identity before it can be deleted.
    bool accountIdentityRefreshOffered() const { return m_accountIdentityRefreshOffered.value(); }
    // The deletion record is damaged; recording and deletion stay blocked until the user resets it.
    bool deletionLedgerResetOffered() const { return m_deletionLedgerResetOffered.value(); }
    // The saved-call deletion journal does not read; history and sync stay hidden until the user
    // resets it.
    bool deletionJournalResetOffered() const { return m_deletionJournalResetOffered.value(); }

Q_SIGNALS:
    void accountDeletionOfferedChanged();
    void accountIdentityRefreshOfferedChanged();
    void deletionLedgerResetOfferedChanged();
    void deletionJournalResetOfferedChanged();

public Q_SLOTS:
    // Each answers at once; what the user is to read comes through the store's error notice.
    void refreshAccountIdentityForDeletion();
    // After the user confirmed "Delete your account?".
    void deleteAccount();
    // Looks at the deletion record (the settings page, when it is shown).
    void checkDeletionLedger();
    // After the user confirmed the reset of the damaged record.
    void resetDamagedDeletionLedger();
    // After the user confirmed the reset of the unreadable saved-call deletion journal.
    void resetUnreadableDeletionJournal();

private:
    void watchAccountDeletion();
    void refreshAccountDeletion();

    ChangeCoalescer *m_deletionChanges = nullptr;
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AccountFacade, bool, m_accountDeletionOffered, false, &AccountFacade::accountDeletionOfferedChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AccountFacade, bool, m_accountIdentityRefreshOffered, false,
        &AccountFacade::accountIdentityRefreshOfferedChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AccountFacade, bool, m_deletionLedgerResetOffered, false, &AccountFacade::deletionLedgerResetOfferedChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        AccountFacade, bool, m_deletionJournalResetOffered, false, &AccountFacade::deletionJournalResetOfferedChanged)
};

} // namespace velmora
