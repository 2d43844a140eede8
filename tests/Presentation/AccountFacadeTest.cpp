/*
 * Puts account states straight into the store and checks how the facade passes them on. Values go
 * from seed() through the store's test seam and reach the facade's properties and signals at the
 * next turn(), so each test seeds, turns and then reads. The last two tests cover what is offered
 * around deletion, which also depends on the cached session and on a journal file on disk.
 */
#include "Presentation/AccountFacade.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "Config/CredentialMemoryCache.h"
#include "FacadeTestFixture.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The account subsystem that writes these fields has not landed: every state is seeded here, the
// only direct writes of this file.
struct Seed
{
    // An empty optional means "leave this field as it is", so a test names only the fields it
    // changes.
    std::optional<bool> signedIn;
    // The outer optional says whether to write, the inner one is the value. Assigning
    // std::optional<QString>() therefore clears the address, while leaving the field out keeps it.
    std::optional<std::optional<QString>> email;
    std::optional<bool> deleting;
    std::optional<bool> googleConnecting;
    std::optional<std::optional<QString>> googleError;
    std::optional<MicrosoftAccountKind> microsoftKind;
    std::optional<std::optional<QString>> microsoftError;
};

// Writes the given fields without turning the event loop, so several calls can pile up before the
// facade sees any of them.
void seed(AppState &store, const Seed &values)
{
    if (values.signedIn)
        appstate::StoreTestSeam::setKestromConnected(store, *values.signedIn);
    if (values.email)
        appstate::StoreTestSeam::setKestromEmail(store, *values.email);
    if (values.deleting)
        appstate::StoreTestSeam::setAccountDeletionInProgress(store, *values.deleting);
    if (values.googleConnecting)
        appstate::StoreTestSeam::setGoogleConnecting(store, *values.googleConnecting);
    if (values.googleError)
        appstate::StoreTestSeam::setGoogleConnectionError(store, *values.googleError);
    if (values.microsoftKind)
        appstate::StoreTestSeam::setMicrosoftAccountKind(store, *values.microsoftKind);
    if (values.microsoftError)
        appstate::StoreTestSeam::setMicrosoftConnectionError(store, *values.microsoftError);
}

using AccountFacadeTest = test::FacadeTest<AccountFacade>;

TEST_F(AccountFacadeTest, aSignInIsAnnouncedOnceWithTheAddressAlreadyThere)
{
    EXPECT_FALSE(facade.signedIn());
    EXPECT_TRUE(facade.email().isEmpty());
    // Compared with the store's own answer instead of a fixed value, so the test holds whether or
    // not a backend is available.
    EXPECT_EQ(facade.accountBackendAvailable(), store.accountScope().kestromAvailable());

    QSignalSpy signedIn(&facade, &AccountFacade::signedInChanged);
    QSignalSpy email(&facade, &AccountFacade::emailChanged);
    QString emailSeenWithSignIn;
    // Reads the address from inside the signal. A facade that announced the sign-in before
    // updating its email would leave an empty string here, though both values would look right
    // after the turn.
    QObject::connect(&facade, &AccountFacade::signedInChanged, [&] { emailSeenWithSignIn = facade.email(); });
    seed(store, { .signedIn = true, .email = u"ana@example.com"_s });
    // Nothing is announced during the write itself; both changes come out together at the turn.
    EXPECT_EQ(signedIn.count(), 0);
    turn();
    EXPECT_EQ(signedIn.count(), 1);
    EXPECT_EQ(email.count(), 1);
    EXPECT_EQ(emailSeenWithSignIn, u"ana@example.com"_s);

    // Signing out, clearing the address and starting a deletion arrive in one turn.
    seed(store, { .signedIn = false, .email = std::optional<QString>(), .deleting = true });
    turn();
    EXPECT_FALSE(facade.signedIn());
    EXPECT_TRUE(facade.email().isEmpty());
    EXPECT_TRUE(facade.accountDeletionInProgress());
}

TEST_F(AccountFacadeTest, eachSuitesConnectionErrorIsShownAndANewOneIsAnEvent)
{
    QSignalSpy google(&facade, &AccountFacade::googleConnectionFailed);
    QSignalSpy microsoft(&facade, &AccountFacade::microsoftConnectionFailed);
    seed(store, { .googleConnecting = true });
    turn();
    EXPECT_TRUE(facade.googleConnecting());

    // Both suites fail before the same turn, so neither error may hide the other.
    seed(store, { .googleConnecting = false, .googleError = u"Google refused the grant."_s });
    seed(store, { .microsoftKind = MicrosoftAccountKind::workOrSchool, .microsoftError = u"Consent needed."_s });
    turn();
    EXPECT_FALSE(facade.googleConnecting());
    EXPECT_EQ(facade.googleConnectionError(), u"Google refused the grant."_s);
    EXPECT_EQ(facade.microsoftAccountKind(), AccountFacade::MicrosoftKind::workOrSchool);
    // An assertion that stops the test, because the next line reads the first recorded signal and
    // needs it to exist.
    ASSERT_EQ(google.count(), 1);
    EXPECT_EQ(google.at(0).at(0).toString(), u"Google refused the grant."_s);
    EXPECT_EQ(microsoft.count(), 1);

    // Clearing changes the property but is no failure: the text becomes empty while the count
    // stays at 1.
    seed(store, { .googleError = std::optional<QString>() });
    turn();
    EXPECT_TRUE(facade.googleConnectionError().isEmpty());
    EXPECT_EQ(google.count(), 1) << "a cleared error is no event";
}

} // namespace

TEST_F(AccountFacadeTest, deletionIsOfferedUnderAStableIdentityAndAnEmailOnlySessionIsOfferedTheRefresh)
{
    // This session has tokens and an email but no userID, which is not enough to identify the
    // account for deletion.
    KestromSession session;
    session.accessToken = u"at"_s;
    session.refreshToken = u"rt"_s;
    session.email = u"ana@example.com"_s;
    // The cache is filled before the seed, so the session is already there when the facade reacts
    // at the turn.
    Config::credentialCache().setKestromSession(session);
    seed(store, { .signedIn = true, .email = u"ana@example.com"_s });
    turn();
    EXPECT_FALSE(facade.accountDeletionOffered());
    EXPECT_TRUE(facade.accountIdentityRefreshOffered());
    // Called although it is not offered: the refusal must leave a reason in the store and must not
    // start a deletion.
    facade.deleteAccount();
    EXPECT_EQ(store.contextState().lastError.value(), u"Refresh your sign-in before deleting the account."_s);
    EXPECT_FALSE(facade.accountDeletionInProgress());

    // The userID is the only part of the session that changes, and it swaps the two offers:
    // deletion instead of refresh.
    session.userID = u"u-1"_s;
    Config::credentialCache().setKestromSession(session);
    // The cache write touches no store field. The capital A makes the address a different value,
    // so the store has a change to pass on at the turn.
    seed(store, { .email = u"Ana@example.com"_s });
    turn();
    EXPECT_TRUE(facade.accountDeletionOffered());
    EXPECT_FALSE(facade.accountIdentityRefreshOffered());
    EXPECT_FALSE(facade.deletionLedgerResetOffered());
    // The cache outlives the fixture, so the session is removed here to keep it out of later
    // tests.
    Config::credentialCache().setKestromSession(std::nullopt);
}

TEST_F(AccountFacadeTest, anUnreadableDeletionJournalIsOfferedItsResetUntilItReadsAgain)
{
    EXPECT_FALSE(facade.deletionJournalResetOffered());
    const QString path = MeetingDeletionOutbox::productionLedgerURL();
    // The ledger's folder may not exist yet, and opening a file for writing does not create it.
    QDir().mkpath(QFileInfo(path).path());
    QFile ledger(path);
    ASSERT_TRUE(ledger.open(QIODevice::WriteOnly));
    ledger.write("not a journal");
    // Closing flushes the text to disk, so the store's check reads the broken content and not an
    // empty file.
    ledger.close();
    // The store looks at the file only when told to here; the offer then reaches the facade at the
    // turn.
    store.savedCalls().checkDeletionJournal();
    turn();
    EXPECT_TRUE(facade.deletionJournalResetOffered());
    facade.resetUnreadableDeletionJournal();
    // Read without a turn: the offer must be gone as soon as the reset returns.
    EXPECT_FALSE(facade.deletionJournalResetOffered());
    // Loads the ledger afresh to show that the file itself is readable again, not just that the
    // offer was withdrawn.
    EXPECT_TRUE(MeetingDeletionOutbox::loadLedger(UserDefaults::standard()));
}

} // namespace VELMORA_UNITY_ID
