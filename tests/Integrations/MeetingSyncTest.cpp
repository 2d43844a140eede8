// One call's upload and one flush of the deletion outbox against a loopback backend: what counts
// as synced or deleted, and what a lapsed account lease leaves untouched.
#include "Integrations/MeetingSync.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Context/LiveHistoryContextService.h"
#include "Integrations/MeetingDeletionFlush.h"
#include "Models/Coding/JsonCoding.h"
#include "Models/Persistence/SavedSession.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <algorithm>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

class MeetingSyncServiceTest : public testing::Test
{
protected:
    MeetingSyncServiceTest()
    {
        KestromSession session;
        session.accessToken = u"at-1"_s;
        session.email = u"u-1@example.com"_s;
        session.userID = u"u-1"_s;
        session.accessExpiry = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
        Config::credentialCache().setKestromSession(session);
        owner = *LiveHistoryContextService::accountOwnerID(session);
        backend.baseURL = u"http://127.0.0.1:%1"_s.arg(server.port());
        backend.accessTokenProvider
            = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(u"tok"_s); };
        backend.requestSender = [this](TaskContext context, QNetworkRequest request, QByteArray verb,
                                    QByteArray body) -> QCoro::Task<HttpReply> {
            co_return co_await Http::send(context, network, request, verb, body);
        };
    }
    ~MeetingSyncServiceTest() override { Config::credentialCache().setKestromSession(std::nullopt); }

    SavedSession call() const
    {
        SavedSession session;
        session.id = QUuid::createUuid();
        session.ownerAccountID = owner;
        session.startedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        session.savedAt = session.startedAt.addSecs(90);
        return session;
    }

    MeetingDeletionOutbox::OwnerState outbox() const
    {
        return MeetingDeletionOutbox::readState(owner, UserDefaults::standard()).state;
    }

    TempHome home;
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    MeetingSync::Backend backend;
    QString owner;
};

TEST_F(MeetingSyncServiceTest, aCallCountsAsSyncedOnlyWhenTheSameAccountAcceptedIt)
{
    struct Case
    {
        const char *name;
        bool enabled;
        int status;
        bool signOutWhileSending;
        int requests;
        bool synced;
        bool tombstoned;
    };
    const Case cases[] = {
        { "accepted", true, 204, false, 1, true, false },
        { "sync off", false, 200, false, 0, false, false },
        { "refused", true, 500, false, 1, false, false },
        { "gone on the server", true, 410, false, 1, false, true },
        { "accepted after a sign-out", true, 200, true, 1, false, false },
    };
    for (const Case &c : cases) {
        MeetingSync::setEnabled(c.enabled, owner, UserDefaults::standard());
        const int before = server.requestCount();
        server.on("POST", "/api/transcripts", [&](const RecordedRequest &) {
            if (c.signOutWhileSending)
                Config::credentialCache().setKestromSession(std::nullopt);
            return Response(c.status);
        });
        const SavedSession session = call();
        const std::optional<MeetingSync::AccountLease> lease = MeetingSync::captureAccountLease(owner);
        ASSERT_TRUE(lease) << c.name;
        EXPECT_EQ(runAsync(MeetingSync::sync(TaskContext(), session, owner, *lease, UserDefaults::standard(), backend)),
            c.synced)
            << c.name;
        EXPECT_EQ(server.requestCount() - before, c.requests) << c.name;
        EXPECT_EQ(MeetingSync::syncedSessionIds(owner, UserDefaults::standard()).contains(json::uuidString(session.id)),
            c.synced)
            << c.name;
        EXPECT_EQ(outbox().tombstonedSessionIDs.contains(session.id), c.tombstoned) << c.name;
        if (c.synced || c.tombstoned) {
            // Either way the call is never sent again.
            EXPECT_FALSE(
                runAsync(MeetingSync::sync(TaskContext(), session, owner, *lease, UserDefaults::standard(), backend)))
                << c.name;
            EXPECT_EQ(server.requestCount() - before, c.requests) << c.name;
        }
        if (c.signOutWhileSending) {
            EXPECT_FALSE(MeetingSync::captureAccountLease(owner)) << "nobody is signed in";
        }
    }
}

TEST_F(MeetingSyncServiceTest, theUploadNamesTheSourcesItsCardsCiteButNeverTheirExcerpts)
{
    SavedSession session = call();
    const OpportunityCitation citation { u"s1"_s, u"the Q3 target is 12%"_s, u"notion"_s, u"Notion"_s, u"search"_s,
        1'767'600'000.0, u"https://notion.so/p"_s, std::nullopt, std::nullopt };
    Suggestion cited;
    cited.title = u"Target"_s;
    cited.evidence = u"we agreed on the Q3 target"_s;
    cited.citations = QList<OpportunityCitation> { citation };
    Suggestion quoteless = cited;
    quoteless.evidence = std::nullopt;
    session.suggestions = QList<Suggestion> { quoteless, cited };

    const QJsonObject meta = MeetingSync::body(session).value(u"meta"_s).toObject();
    const QJsonArray provenance = meta.value(u"blindSpotProvenance"_s).toArray();
    ASSERT_EQ(provenance.size(), 1) << "only cards with evidence";
    EXPECT_EQ(provenance.at(0).toObject().value(u"suggestionID"_s).toString(), json::uuidString(cited.id));
    EXPECT_EQ(provenance.at(0).toObject().value(u"url"_s).toString(), u"https://notion.so/p"_s);
    EXPECT_FALSE(json::serialize(MeetingSync::body(session)).contains("the Q3 target is 12%"));

    session.suggestions = QList<Suggestion> { quoteless };
    EXPECT_FALSE(MeetingSync::body(session).value(u"meta"_s).toObject().contains(u"blindSpotProvenance"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID
