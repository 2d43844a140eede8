/*
 * Runs the home screen's facade against a real AppState whose settings, keychain and network
 * endpoint are replaced by local ones. Tests change the state through the Seam, let the event loop
 * run where the facade has to catch up, and then read the facade. They cover dismissed meetings,
 * whether there is any history, the published context and the one-time funnel report.
 */
#include "Presentation/HomeFacade.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/UsageFunnel/UsageFunnel.h"
#include "Context/ContextFolder.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Integrations/FunnelTracker.h"
#include "Models/ImportedContextFile.h"
#include "Models/Persistence/SavedSession.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Presentation/FacadeTestFixture.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

class HomeFacadeTest : public testing::Test
{
protected:
    HomeFacadeTest()
    {
        // The first listing has to finish before a test puts its own sessions in, or a late result
        // could replace them. EXPECT is used because the ASSERT macros return from the function
        // and so don't work in a constructor.
        EXPECT_TRUE(waitUntil([&] { return store.savedCalls().isListed(); }));
    }

    // Handles the events that are pending now and doesn't wait for later ones, which is enough for
    // queued updates but not for network replies.
    static void turn() { QCoreApplication::processEvents(); }
    AppStateDependencies dependencies()
    {
        AppStateDependencies made;
        made.defaults = defaults;
        // Funnel events go to the loopback server. The route holds a plain pointer to the network
        // manager, which must therefore outlive the store.
        made.funnelRoute = std::make_shared<const FunnelTracker::Route>(
            FunnelTracker::Route { .baseURL = server.url().toString(), .session = &network, .keychain = keychain });
        return made;
    }
    SavedSessionSummary savedCall(const QString &title, const QString &owner)
    {
        SavedSessionSummary call;
        call.session.id = QUuid::createUuid();
        call.session.title = title;
        call.session.startedAt = QDateTime::currentDateTimeUtc().addDays(-1);
        call.session.ownerAccountID = owner;
        return call;
    }
    QString owner() const { return store.accountScope().historyOwnerID(); }

    // The order of these members matters. The store is built from dependencies(), which reads the
    // members above it, and the facade refers to the store. Destruction runs the other way, so the
    // facade goes first.
    TempHome home;
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    std::shared_ptr<InMemoryKeychainStore> keychain = std::make_shared<InMemoryKeychainStore>();
    UserDefaults defaults = UserDefaults::inMemory();
    AppState store { dependencies() };
    HomeFacade facade { store };
};

} // namespace

TEST_F(HomeFacadeTest, dismissingSetsAMeetingAsideAndUndoBringsItBack)
{
    // One id is present beforehand, so the test can tell adding to the set from replacing it.
    Seam::setDismissedMeetingIDs(store, { u"kept"_s });
    turn();
    // The spy is created after the turn so that the seeding isn't counted.
    QSignalSpy announced(&facade, &HomeFacade::dismissedMeetingIDsChanged);

    facade.dismissMeeting(u"evt-1"_s);
    turn();
    EXPECT_EQ(facade.dismissedMeetingIDs(), (QSet<QString> { u"kept"_s, u"evt-1"_s }));
    EXPECT_EQ(announced.count(), 1);

    facade.dismissMeeting(QString());
    turn();
    EXPECT_EQ(facade.dismissedMeetingIDs().size(), 2) << "a meeting without an id cannot be dismissed";

    facade.restoreMeeting(u"evt-1"_s);
    // Restoring an id that isn't in the set changes nothing. The final count of 2 is one signal
    // for the dismissal and one for the restoring.
    facade.restoreMeeting(u"never-dismissed"_s);
    turn();
    EXPECT_EQ(facade.dismissedMeetingIDs(), QSet<QString> { u"kept"_s });
    EXPECT_EQ(announced.count(), 2);
}

TEST_F(HomeFacadeTest, historyCountsOnlyTheCurrentOwnersCallsNotDeletedThisRun)
{
    EXPECT_FALSE(facade.hasHistory());
    Seam::setSavedSessions(store, { savedCall(u"Elsewhere"_s, u"account:someone-else"_s) });
    turn();
    EXPECT_FALSE(facade.hasHistory()) << "another owner's call";

    const SavedSessionSummary mine = savedCall(u"Pricing retro"_s, owner());
    Seam::setSavedSessions(store, { mine });
    turn();
    EXPECT_TRUE(facade.hasHistory());

    store.savedCalls().markDeleted({ mine.session.id });
    // The deleted call is still in this list, as it could be after a refresh. The mark made by
    // markDeleted must win over the listing.
    Seam::setSavedSessions(store, { mine, savedCall(u"Elsewhere"_s, u"account:someone-else"_s) });
    turn();
    EXPECT_FALSE(facade.hasHistory()) << "deleted in this run";
}

TEST_F(HomeFacadeTest, publishesTheContextByNameAndTheLastArtefact)
{
    ImportedContextFile file;
    file.id = QUuid::createUuid();
    file.name = u"Brief.pdf"_s;
    ContextFolder folder;
    folder.id = QUuid::createUuid();
    folder.name = u"Research"_s;
    folder.path = u"/tmp/Research"_s;
    SummaryArtifact summary;
    summary.actions = QList<SummaryArtifact::Action> { { .task = u"Send the deck"_s } };
    Seam::setContextFiles(store, { file });
    Seam::setContextFolders(store, { folder });
    Seam::setStructuredArtifact(store, StructuredArtifact::summary(summary));
    turn();
    EXPECT_EQ(facade.contextFileNames(), QStringList { u"Brief.pdf"_s });
    EXPECT_EQ(facade.contextFolderNames(), QStringList { u"Research"_s });
    EXPECT_EQ(facade.lastStructuredArtifact(), StructuredArtifact::summary(summary));
}

TEST_F(HomeFacadeTest, theFirstVisitWithoutSavedCallsIsCountedOnceAndNeverWhileOptedOut)
{
    server.on("POST", "/api/funnel", Response(204));
    defaults.setBool(u"funnel.optOut"_s, true);
    facade.reportShown();
    // Leaving the flag unset matters: if an opted-out visit were remembered, the first visit that
    // may be counted would be lost.
    EXPECT_FALSE(defaults.boolValue(u"funnel.fired.onboarding_home_seen"_s)) << "opted out: not even remembered";

    defaults.setBool(u"funnel.optOut"_s, false);
    Seam::setSavedSessions(store, { savedCall(u"Pricing retro"_s, owner()) });
    // No turn comes before this call, so the report has to see the new sessions without help from
    // the event loop.
    facade.reportShown();
    EXPECT_FALSE(defaults.boolValue(u"funnel.fired.onboarding_home_seen"_s)) << "a user with history";

    Seam::setSavedSessions(store, {});
    facade.reportShown();
    facade.reportShown();
    // Both conditions are needed. No active send is also true before the first one starts, and a
    // received request alone would not rule out a second still under way.
    ASSERT_TRUE(waitUntil([&] { return store.usageFunnel().activeSends() == 0 && server.requestCount() > 0; }));
    // Two eligible visits must give one request, and the ASSERT also protects the first() below.
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(
        QJsonDocument::fromJson(server.requests().first().body).object().value(u"stage"_s), u"onboarding_home_seen"_s);
}

} // namespace VELMORA_UNITY_ID
