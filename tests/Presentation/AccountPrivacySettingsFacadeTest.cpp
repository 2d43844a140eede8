/*
 * Checks the wording rules behind the account and privacy settings page, then the facade that
 * feeds the page from a real store. The first tests call the pure rule functions with fixed inputs
 * and compare the resulting titles, symbols, captions and reasons. The fixture tests write through
 * the stored defaults, the credential cache, the store's test seam or the files on disk, and then
 * read the facade back. Store changes are read after one pass of the event loop, while history
 * listings and redaction summaries are waited for. The cached session lives outside the fixture,
 * so it is cleared around each fixture test.
 */
#include "Presentation/AccountPrivacySettingsFacade.h"

#include "AI/RedactingGateway.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/StoreTestSeam.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Persistence/ChatArchiveStore.h"
#include "Persistence/ImportBatchStore.h"
#include "Persistence/SessionStore.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/AccountPrivacyRules.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

namespace Rules = AccountPrivacyRules;

TEST(AccountPrivacyRules, theAccountRowFollowsTheSessionAndTheBuild)
{
    // Title and symbol depend on the session alone, while the control also needs a backend. With
    // no backend the control is unavailable whether or not a session exists. A connected session
    // without an email gets the bare "Signed in", with no trailing separator.
    const struct
    {
        bool available;
        bool connected;
        QString email;
        QString title;
        QString symbol;
        Rules::AccountControl control;
    } cases[] = {
        { true, false, {}, u"Account"_s, u"person.crop.circle"_s, Rules::AccountControl::signIn },
        { true, true, {}, u"Signed in"_s, u"checkmark.seal.fill"_s, Rules::AccountControl::signOut },
        { true, true, u"ada@example.com"_s, u"Signed in · ada@example.com"_s, u"checkmark.seal.fill"_s,
            Rules::AccountControl::signOut },
        // Without a backend the symbol still follows the session; no button is offered.
        { false, true, u"ada@example.com"_s, u"Signed in · ada@example.com"_s, u"checkmark.seal.fill"_s,
            Rules::AccountControl::unavailable },
        { false, false, {}, u"Account"_s, u"person.crop.circle"_s, Rules::AccountControl::unavailable },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        EXPECT_EQ(Rules::accountTitle(c.connected, c.email), c.title);
        EXPECT_EQ(Rules::accountSymbol(c.connected), c.symbol);
        EXPECT_EQ(Rules::accountControl(c.available, c.connected), c.control);
    }
    EXPECT_EQ(Rules::accountCaption(true, true),
        u"Managed AI models and Decision Ledger sync are available on this account."_s);
    EXPECT_EQ(Rules::accountCaption(true, false), u"Sign in to use managed AI models and sync your Decision Ledger."_s);
    // Without a backend there is nothing to sign in to, so the caption must not invite the user to
    // do it.
    EXPECT_FALSE(Rules::accountCaption(false, false).contains(u"Sign in"_s));
}

TEST(AccountPrivacyRules, rowsThatCannotActSayWhy)
{
    const Rules::AccountGate noBackend { .backendAvailable = false, .hasAccountOwner = false };
    const Rules::AccountGate signedOut { .backendAvailable = true, .hasAccountOwner = false };
    const Rules::AccountGate signedIn { .backendAvailable = true, .hasAccountOwner = true };
    // Deletion gives a reason for all three gates, the signed-in one included, so that row never
    // reads as ready from the gate alone. The synced-copies reason below differs: it turns empty
    // once there is an account owner, and an empty reason means that the action is open.
    for (const Rules::AccountGate &gate : { noBackend, signedOut, signedIn })
        EXPECT_FALSE(Rules::accountDeletionReason(gate).isEmpty()) << "deletion needs the account subsystem";
    EXPECT_EQ(Rules::accountDeletionReason(signedOut), u"Sign in to delete your account."_s);
    EXPECT_TRUE(Rules::accountDeletionReason(noBackend).contains(u"no account backend"_s));
    // Both rows test the backend before the session: noBackend also lacks an owner, yet its reason
    // names the missing backend and not the sign-in.
    EXPECT_EQ(Rules::syncedCopiesReason(signedOut), u"Sign in to delete the meeting copies synced to your account."_s);
    EXPECT_TRUE(Rules::syncedCopiesReason(noBackend).contains(u"no account backend"_s));
    EXPECT_TRUE(Rules::syncedCopiesReason(signedIn).isEmpty()) << "the signed-in account's copies can be deleted";
}

TEST(AccountPrivacyRules, countsTakeThePluralUnlessExactlyOne)
{
    // Zero has a word of its own instead of "0 conversations", and only 1 takes the singular.
    // Large counts get no digit grouping, so 5000 stays "5000".
    EXPECT_EQ(Rules::chatArchiveCountText(0), u"Empty"_s);
    EXPECT_EQ(Rules::chatArchiveCountText(1), u"1 conversation"_s);
    EXPECT_EQ(Rules::chatArchiveCountText(2), u"2 conversations"_s);
    EXPECT_EQ(Rules::chatArchiveCountText(5000), u"5000 conversations"_s);

    // A fixed locale keeps the expected text independent of the machine's language. The time is
    // built as local time, so 16:18 reads 4:18 PM in whatever time zone the test runs.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime started(QDate(2026, 12, 19), QTime(16, 18), Qt::LocalTime);
    const QString text = Rules::lastImportText(3, u"Granola"_s, started, english);
    // Start and end are matched separately, which leaves the character between "4:18" and "PM"
    // open. Locale data may put a plain space or a narrow no-break space there.
    EXPECT_TRUE(text.startsWith(u"3 from Granola · Dec 19, 2026, 4:18"_s)) << text.toStdString();
    EXPECT_TRUE(text.endsWith(u"PM"_s)) << text.toStdString();
}

TEST(AccountPrivacyRules, consentAndForwardingTextsFollowTheirSwitches)
{
    // The one flag drives the whole row: title, symbol, caption and whether revoking is offered.
    // There is nothing to revoke before consent was given, so the second row must refuse it.
    const Rules::ConsentRow affirmed = Rules::consentRow(true);
    EXPECT_EQ(affirmed.title, u"Consent affirmed"_s);
    EXPECT_EQ(affirmed.symbol, u"checkmark.shield"_s);
    EXPECT_TRUE(affirmed.canRevoke);
    EXPECT_TRUE(affirmed.caption.startsWith(u"You affirmed responsibility"_s));
    const Rules::ConsentRow missing = Rules::consentRow(false);
    EXPECT_EQ(missing.title, u"Not yet affirmed"_s);
    EXPECT_EQ(missing.symbol, u"shield"_s);
    EXPECT_FALSE(missing.canRevoke);
    EXPECT_EQ(missing.caption,
        u"Brindove will ask you to affirm responsibility for participant consent before your first recording."_s);

    EXPECT_TRUE(Rules::analyticsCaption(false).contains(u"no usage data is sent"_s));
    EXPECT_TRUE(Rules::analyticsCaption(true).endsWith(u"Turn off to send nothing."_s));

    // Forwarding depends on usage data sharing, so with sharing off its caption explains the block
    // instead of describing the choice.
    EXPECT_EQ(Rules::forwardingCaption(false), u"Unavailable while usage data sharing is off."_s);
    EXPECT_TRUE(Rules::forwardingCaption(true).startsWith(u"Off by default."_s));
    EXPECT_FALSE(Rules::forwardingCaption(true).contains(u"Mac"_s)) << "Linux wording";

    EXPECT_EQ(Rules::connectedAppNames(true), QStringList { u"Google"_s });
    EXPECT_TRUE(Rules::connectedAppNames(false).isEmpty());
}

// A store over a fresh home with the page's facade over it and its own redaction log.
class AccountPrivacyFacade : public testing::Test
{
protected:
    // The cache is reached through a free function and outlives the fixture, so a session left by
    // one test would show up as signed in for the next. The constructor body runs after the
    // members below are built and the destructor body before they are destroyed, so both resets
    // happen while the store and facade exist.
    AccountPrivacyFacade() { Config::credentialCache().setKestromSession(std::nullopt); }
    ~AccountPrivacyFacade() override { Config::credentialCache().setKestromSession(std::nullopt); }

    // Runs one pass over the events already pending and returns. That is enough after a seam
    // write; work that answers later needs waitUntil instead.
    static void turn() { QCoreApplication::processEvents(); }

    // Lists again and waits for the answer.
    void reload()
    {
        // The spy must exist before the reload is asked for, or an early answer would be missed
        // and the wait would time out. A failed ASSERT leaves only this helper, so the calling
        // test would still go on to its next line.
        QSignalSpy listed(&facade, &AccountPrivacySettingsFacade::historyListed);
        facade.reloadHistory();
        ASSERT_TRUE(test::waitUntil([&] { return !listed.isEmpty(); }));
        EXPECT_TRUE(facade.historyLoaded());
    }

    // Saves an import that began secondsAgo before now and holds `created` random session ids. It
    // is stamped with the `owner` member, which must be set first. The returned copy keeps its id,
    // so a caller can change it and save the same batch again.
    HistoryImportBatch batch(qint64 secondsAgo, int created, const QString &tool = u"fireflies-api"_s)
    {
        HistoryImportBatch made;
        made.id = QUuid::createUuid();
        made.tool = tool;
        made.ownerAccountID = owner;
        made.startedAt = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
        for (int i = 0; i < created; ++i)
            made.createdSessionIDs.append(QUuid::createUuid());
        batches.save(made);
        return made;
    }

    // Adds `count` one-turn conversations for the given owner. Ids are the owner id plus the
    // index, so two owners never share one here, but a second call for the same owner would repeat
    // the ids from 0.
    void archive(int count, const QString &ownerID)
    {
        QList<ChatArchiveEntry> entries;
        for (int i = 0; i < count; ++i) {
            ChatArchiveEntry entry;
            entry.id = ownerID + QString::number(i);
            entry.source = u"chatGPT"_s;
            entry.ownerAccountID = ownerID;
            entry.title = u"Chat "_s + QString::number(i);
            entry.turns = { { u"person"_s, u"Hello"_s } };
            entry.importedAt = QDateTime::currentDateTimeUtc();
            entries.append(entry);
        }
        chats.add(entries);
    }

    // Declaration order matters: the home must be in place before the store and before the data
    // directory is asked for below. The facade comes after the store and log it is built over, so
    // it is destroyed before them.
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    OutboundRedactionLog log;
    AccountPrivacySettingsFacade facade { store, log };
    // Empty until a test fills it with the store's history owner; batch() reads it on each call.
    QString owner;
    // These two write directly to the folders the page's listing draws from, so a test can plant
    // history without running an import.
    ImportBatchStore batches { SessionStore::dataDirectory() + u"/Imports"_s };
    ChatArchiveStore chats { SessionStore::dataDirectory() + u"/ChatArchive"_s };
};

TEST_F(AccountPrivacyFacade, aFreshInstallReadsTheDefaultsAndEachChoiceIsStoredAtOnce)
{
    // With nothing stored, redaction and usage data sharing read as on, while forwarding and
    // recording consent read as off.
    EXPECT_TRUE(facade.storedOutboundRedaction());
    EXPECT_EQ(facade.storedRedactionTerms(), QString());
    EXPECT_TRUE(facade.storedShareAnalytics());
    EXPECT_FALSE(facade.storedThirdPartyAnalytics());
    EXPECT_FALSE(facade.consentAffirmed());

    UserDefaults &defaults = store.userDefaults();
    facade.setOutboundRedaction(false);
    EXPECT_EQ(defaults.boolean(u"privacy.outboundRedaction"_s), false);
    facade.setRedactionTerms(u"Nightjar\nAcme"_s);
    facade.setRedactionTerms(QString());
    EXPECT_EQ(defaults.string(u"privacy.redactionTerms"_s), QString()) << "a cleared editor stores the empty text";

    // Sharing off while forwarding is on turns forwarding off and stores both; on again leaves it off.
    facade.setThirdPartyAnalytics(true);
    // The stored key is an opt-out, so it holds the inverse of the switch: sharing false is stored
    // as true. Both calls return false, matching the forwarding value that is stored afterwards.
    EXPECT_FALSE(facade.setShareAnalytics(false, true));
    EXPECT_EQ(defaults.boolean(u"funnel.optOut"_s), true);
    EXPECT_EQ(defaults.boolean(u"analytics.thirdPartyConsent"_s), false);
    EXPECT_FALSE(facade.setShareAnalytics(true, false));
    EXPECT_EQ(defaults.boolean(u"funnel.optOut"_s), false);
    EXPECT_EQ(defaults.boolean(u"analytics.thirdPartyConsent"_s), false);

    // Stored elsewhere as sharing off but forwarding on: shown as stored, nothing rewritten.
    defaults.setBool(u"funnel.optOut"_s, true);
    defaults.setBool(u"analytics.thirdPartyConsent"_s, true);
    EXPECT_FALSE(facade.storedShareAnalytics());
    EXPECT_TRUE(facade.storedThirdPartyAnalytics());

    defaults.setBool(u"consent.recording"_s, true);
    // The consent flag was changed behind the facade's back, so it is read again before the check.
    facade.reloadSettings();
    EXPECT_TRUE(facade.consentAffirmed());
    facade.revokeRecordingConsent();
    EXPECT_FALSE(facade.consentAffirmed());
    EXPECT_EQ(defaults.boolean(u"consent.recording"_s), false) << "revoking writes false, never removes the key";
}

TEST_F(AccountPrivacyFacade, theAccountRowsFollowTheStoredSessionAndSayWhyTheyWait)
{
    EXPECT_TRUE(facade.backendAvailable());
    EXPECT_FALSE(facade.signedIn());
    EXPECT_EQ(facade.accountTitle(), u"Account"_s);
    EXPECT_EQ(facade.deletionReason(), u"Sign in to delete your account."_s);
    EXPECT_FALSE(facade.syncedCopiesReason().isEmpty());

    // The session goes into the cache before the store is told that it is connected, so a facade
    // reacting to the store finds both in agreement. The event pass afterwards lets the change
    // reach the rows.
    KestromSession session;
    session.accessToken = u"at"_s;
    session.email = u"ada@example.com"_s;
    session.userID = u"user-1"_s;
    Config::credentialCache().setKestromSession(session);
    appstate::StoreTestSeam::setKestromEmail(store, u"ada@example.com"_s);
    appstate::StoreTestSeam::setKestromConnected(store, true);
    turn();
    EXPECT_TRUE(facade.signedIn());
    EXPECT_EQ(facade.accountTitle(), u"Signed in · ada@example.com"_s);
    EXPECT_TRUE(facade.syncedCopiesReason().isEmpty());
    // Signed in is not enough for deletion: with this session, which is given only an access
    // token, email and user id, the reason changes from signing in to refreshing the sign-in.
    EXPECT_EQ(facade.deletionReason(), u"Refresh your sign-in before deleting the account."_s);

    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::recording);
    turn();
    EXPECT_TRUE(facade.sessionLive()) << "the synced-copies and undo buttons wait for the call";
}

TEST_F(AccountPrivacyFacade, theArchiveCountAndTheLastImportAreListedOffTheWindowAndFollowDeletions)
{
    // Must come before the batch() calls, which stamp this owner on what they save.
    owner = store.accountScope().historyOwnerID();
    archive(2, owner);
    archive(3, u"account:someone-else"_s);
    // Saved once as a normal import and again with an undo time, so it is a recent batch that no
    // longer counts.
    HistoryImportBatch undone = batch(60, 2);
    undone.undoneAt = QDateTime::currentDateTimeUtc();
    batches.save(undone);
    batch(30, 0); // holds nothing
    batch(31LL * 86'400, 4); // too old
    // The one batch that qualifies, though two newer ones exist: the 60-second one is undone and
    // the 30-second one created nothing. The 31-day one is past the age limit. The listing must
    // therefore filter before it picks the latest, which gives 3 sessions, with the tool id
    // granola-api shown as "Granola".
    batch(2LL * 86'400, 3, u"granola-api"_s);

    EXPECT_FALSE(facade.historyLoaded());
    reload();
    EXPECT_EQ(facade.archivedConversations(), 2) << "only the history owner's conversations count";
    EXPECT_TRUE(facade.lastImportText().startsWith(u"3 from Granola · "_s)) << facade.lastImportText().toStdString();

    // An unreadable index is rebuilt from the conversations.
    {
        // The inner scope closes the file before the reload, so the broken text is really on disk
        // when the index is read. The conversations themselves are untouched, which is why the
        // count can return to 2.
        QFile index(chats.indexFile());
        ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
        index.write("{not json");
    }
    reload();
    EXPECT_EQ(facade.archivedConversations(), 2);

    // The store announces the emptied archive; the page lists again by itself.
    facade.deleteChatArchive();
    // No reload() here: the count must fall to 0 through the store's own announcement.
    ASSERT_TRUE(test::waitUntil([&] { return facade.archivedConversations() == 0; }));

    facade.undoLastImport();
    // Once the Granola batch is undone, the search must not fall back to the older batch with 4
    // sessions, so the text becomes empty.
    ASSERT_TRUE(test::waitUntil([&] { return facade.lastImportText().isEmpty(); }))
        << "the only qualifying batch was undone";
}

TEST_F(AccountPrivacyFacade, theRedactionSummaryAppearsWithTheFirstRemovedSecret)
{
    EXPECT_TRUE(facade.redactionSummary().isEmpty());
    // The summary follows the log with a delay, so both the first finding and the reset are waited
    // for. Resetting the log must take the summary away again.
    log.record({ { OutboundRedactor::FindingKind::apiKey, u"sk-a"_s } });
    ASSERT_TRUE(test::waitUntil([&] { return !facade.redactionSummary().isEmpty(); }));
    EXPECT_TRUE(facade.redactionSummary().startsWith(u"Removed before sending: "_s));
    log.reset();
    ASSERT_TRUE(test::waitUntil([&] { return facade.redactionSummary().isEmpty(); }));
}

} // namespace

} // namespace VELMORA_UNITY_ID
