// The meetings listed for preparation, read from loopback peers playing Google's token and
// Calendar endpoints and Microsoft's token and Graph endpoints, and the suggestions for the
// meeting picked.
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "Context/RejectedContextSuggestions.h"
#include "GoogleWorkspaceTestSupport.h"
#include "Integrations/CalendarService.h"
#include "Integrations/MicrosoftGrantStore.h"
#include "Integrations/MicrosoftGraphService.h"
#include "support/CapturedLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

// One meeting as a test describes it. The two builders below write the same fields in each
// service's own JSON shape, so a test can hand both peers the same meeting.
struct Event
{
    QString id;
    QString title;
    QDateTime start;
    QStringList attendees = {};
};

// Google's shape: the title goes into `summary`, the addresses into `email`, and the list into
// `items`. The start is written in the time spec it already has, without the conversion the
// Outlook builder needs.
QByteArray googleEvents(const QList<Event> &events)
{
    QJsonArray items;
    for (const Event &event : events) {
        QJsonArray attendees;
        for (const QString &address : event.attendees)
            attendees.append(QJsonObject { { u"email"_s, address } });
        items.append(QJsonObject { { u"id"_s, event.id }, { u"summary"_s, event.title },
            { u"start"_s, QJsonObject { { u"dateTime"_s, event.start.toString(Qt::ISODate) } } },
            { u"attendees"_s, attendees } });
    }
    return QJsonDocument(QJsonObject { { u"items"_s, items } }).toJson();
}

// Graph's shape: the title goes into `subject`, each address sits one level deeper under
// `emailAddress`, and the list is called `value`.
QByteArray outlookEvents(const QList<Event> &events)
{
    QJsonArray items;
    for (const Event &event : events) {
        QJsonArray attendees;
        for (const QString &address : event.attendees)
            attendees.append(QJsonObject { { u"emailAddress"_s, QJsonObject { { u"address"_s, address } } } });
        // Graph's `dateTime` carries no offset; the zone stands beside it. The start must
        // therefore be converted before it is labelled UTC: 12:00 at +02:00 is written as
        // 10:00:00.0000000. The fraction is fixed text, so milliseconds are dropped.
        items.append(QJsonObject { { u"id"_s, event.id }, { u"subject"_s, event.title },
            { u"start"_s,
                QJsonObject { { u"dateTime"_s, event.start.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss.0000000"_s) },
                    { u"timeZone"_s, u"UTC"_s } } },
            { u"attendees"_s, attendees } });
    }
    return QJsonDocument(QJsonObject { { u"value"_s, items } }).toJson();
}

// Both calendar readers talk to the same loopback server and are told apart by path alone. A test
// sets the grants, registers an answer per calendar, runs `load` and compares the listed ids.
class PrepMeetings : public GoogleWorkspaceFixture
{
protected:
    PrepMeetings()
    {
        AppStateDependencies dependencies = googleDependencies();
        // The reader still goes through the real service class; the base URL, the network and the
        // time are replaced. Passing `clock.now()` ties the requested window to the test's clock,
        // which lets a test predict its end exactly.
        dependencies.googlePrepMeetingsReader = [this](TaskContext context, QString token, double horizon,
                                                    int maxResults) -> QCoro::Task<QList<UpcomingMeeting>> {
            co_return co_await CalendarService::upcomingEvents(
                context, token, horizon, maxResults, network, server.url(""), clock.now());
        };
        dependencies.microsoftPrepMeetingsReader = [this](TaskContext context, QString token, double horizon,
                                                       int maxResults) -> QCoro::Task<QList<UpcomingMeeting>> {
            // The hook is emptied before it is called, so it fires in one read and a later `load`
            // does not repeat it. It runs before the Graph request is sent, which places its
            // change while the load is still waiting for Outlook.
            if (const auto hook = std::exchange(duringOutlookRead, {}))
                hook();
            co_return co_await MicrosoftGraphService::upcomingEvents(
                context, token, horizon, maxResults, network, server.url(""), clock.now());
        };
        dependencies.microsoftAuthority = server.url("");
        dependencies.microsoftClientIDOverride = u"ms-client"_s;
        rebuildStore(std::move(dependencies));
        // Cleared after the store is rebuilt, so a test starts without this value whatever the
        // settings held. `connectMicrosoft` writes it when a test wants the grant.
        state->userDefaults().removeObject(u"microsoft.scopeVersion"_s);
    }

    // Puts a finished Microsoft 365 grant in place without a sign-in: the granted service, the
    // tokens, the scope version, and last the connected flag in the store. The tokens expire an
    // hour after the test clock's present, so the access token is still current when a test loads.
    void connectMicrosoft()
    {
        state->userDefaults().setStringList(u"microsoft.grantedServices"_s, { u"calendar"_s });
        MicrosoftGrantStore::setTokens(
            MicrosoftTokens { u"ms-access"_s, u"ms-refresh"_s, clock.now().addSecs(3600) }, *grantKeychain);
        state->userDefaults().setInteger(u"microsoft.scopeVersion"_s, 1);
        seam::setMicrosoftConnected(*state, true);
    }
    // Registering the path again changes the answer for the next load, and a status such as 500
    // plays a failing calendar. An answer stays in force until it is registered anew.
    void answerGoogle(const QByteArray &json, int status = 200)
    {
        server.on("GET", "/calendar/v3/calendars/primary/events", Response::json(json, status));
    }
    void answerOutlook(const QByteArray &json, int status = 200)
    {
        server.on("GET", "/v1.0/me/calendarView", Response::json(json, status));
    }
    // Returns once the whole load has ended, so expectations after it see the final list. A lease
    // is passed where the account changes midway, since it has to be captured before the change.
    void load(std::optional<appstate::GoogleWorkspaceActionLease> lease = std::nullopt)
    {
        runAsync(state->eventPrep().loadPrepMeetings(state->lifetime(), lease));
    }
    // Keeps the order of the store's list, so comparing the result checks the order as well as the
    // members.
    QStringList listedIDs() const
    {
        QStringList ids;
        for (const UpcomingMeeting &meeting : state->contextState().prepMeetings.value())
            ids.append(meeting.id);
        return ids;
    }

    QNetworkAccessManager network;
    std::function<void()> duringOutlookRead;
    // Day 7 lies in the middle of the 14 days asked for; the six days a test adds reach day 13,
    // still inside.
    QDateTime nextWeek = clock.now().addDays(7);
};

TEST_F(PrepMeetings, BothCalendarsAreReadOverTheLookAheadAndTheSameMeetingIsListedOnce)
{
    connectGoogle(tokens(u"g-access"_s), std::nullopt, { u"calendar"_s });
    connectMicrosoft();
    // The two copies differ in case, in a doubled space and by 30 seconds in their start, and
    // still count as one meeting. Google's has one attendee and Outlook's two, so `g1` goes and
    // `o1` stays.
    answerGoogle(googleEvents({ { u"g1"_s, u"Weekly  Sync"_s, nextWeek, { u"a@acme.com"_s } } }));
    answerOutlook(
        outlookEvents({ { u"o1"_s, u"weekly sync"_s, nextWeek.addSecs(30), { u"a@acme.com"_s, u"b@acme.com"_s } },
            { u"o2"_s, u"Roadmap"_s, nextWeek.addDays(6) } }));
    load();
    EXPECT_EQ(listedIDs(), (QStringList { u"o1"_s, u"o2"_s })) << "the copy with more attendees stays";
    EXPECT_FALSE(state->contextState().prepLoading.value());
    EXPECT_FALSE(state->contextState().lastError.value());

    // Each calendar was asked for 100 meetings over the two weeks ahead.
    const QList<RecordedRequest> requests = server.requests();
    const auto request = [&](QByteArrayView path) {
        return *std::find_if(requests.cbegin(), requests.cend(), [&](const auto &r) { return r.path == path; });
    };
    EXPECT_EQ(request("/calendar/v3/calendars/primary/events").query.queryItemValue(u"maxResults"_s), u"100"_s);
    EXPECT_EQ(request("/v1.0/me/calendarView").query.queryItemValue(u"$top"_s), u"100"_s);
    // 1,209,600 seconds are 14 × 24 × 3,600, two weeks. The value is read fully decoded because an
    // escaped colon (%3A) would keep the date from being parsed.
    EXPECT_EQ(
        QDateTime::fromString(
            request("/v1.0/me/calendarView").query.queryItemValue(u"endDateTime"_s, QUrl::FullyDecoded), Qt::ISODate),
        clock.now().addSecs(1'209'600));

    // Google failing leaves Outlook's meetings; both failing keep the list shown.
    CapturedLog log;
    // Outlook now answers with `o2` alone, so `o1` disappearing shows that the list was replaced
    // and not merely left as it was.
    answerGoogle("{}", 500);
    answerOutlook(outlookEvents({ { u"o2"_s, u"Roadmap"_s, nextWeek.addDays(6) } }));
    load();
    EXPECT_EQ(listedIDs(), QStringList { u"o2"_s });
    EXPECT_TRUE(log.text().contains(u"prep calendar skipped — "_s)) << qPrintable(log.text());
    // Google's 500 from the step before still stands, so this load has no calendar that answers.
    // `o2` staying shows that a load in which both fail does not clear the list.
    answerOutlook("{}", 503);
    load();
    EXPECT_EQ(listedIDs(), QStringList { u"o2"_s });
    EXPECT_TRUE(log.text().contains(u"Outlook calendar skipped — "_s)) << qPrintable(log.text());
}

TEST_F(PrepMeetings, OnlyOutlookConnectedListsItsMeetingsAndSaysGoogleIsMissing)
{
    connectMicrosoft();
    answerOutlook(outlookEvents({ { u"o1"_s, u"Review"_s, nextWeek } }));
    load();
    EXPECT_EQ(listedIDs(), QStringList { u"o1"_s });
    // The message and the list are independent: the missing Google grant is reported although
    // Outlook's meeting was read and listed.
    EXPECT_EQ(state->contextState().lastError.value(), u"Connect Google Calendar first."_s);
}

TEST_F(PrepMeetings, MeetingsReadUnderAnAccountOrGrantThatEndedDuringTheOutlookReadAreNotListed)
{
    connectGoogle(tokens(u"g-access"_s), std::nullopt, { u"calendar"_s });
    connectMicrosoft();
    answerGoogle(googleEvents({ { u"g1"_s, u"Planning"_s, nextWeek } }));
    answerOutlook(outlookEvents({ { u"o1"_s, u"Review"_s, nextWeek.addDays(1) } }));

    // Another account while Outlook is read: Google's meetings were the previous account's.
    const std::optional<appstate::GoogleWorkspaceActionLease> lease = state->googleWorkspace().captureActionLease(true);
    ASSERT_TRUE(lease);
    // The lease above stands for the account that began the load. The hook then stores a session
    // for `user-2`, so Google's `g1` is dropped, while `o1`, read under the Microsoft grant,
    // remains.
    duringOutlookRead = [] { Config::credentialCache().setKestromSession(account(u"user-2"_s)); };
    load(lease);
    EXPECT_EQ(listedIDs(), QStringList { u"o1"_s });

    // Microsoft 365 disconnected during its read: its meetings are not listed.
    Config::credentialCache().setKestromSession(std::nullopt);
    // The first hook was used up by the load before, so a new one is set. Here the Microsoft grant
    // ends instead of the account, and the result is reversed: `g1` is listed and `o1` is not.
    duringOutlookRead = [this] { state->microsoftGrant().disconnect(); };
    load();
    EXPECT_EQ(listedIDs(), QStringList { u"g1"_s });
}

TEST_F(PrepMeetings, PickingAMeetingSuggestsWhatTheAccountMaySeeWithoutWhatItsOwnerDismissed)
{
    const QString owner = state->accountScope().historyOwnerID();
    ImportedContextFile pricing;
    pricing.id = QUuid::createUuid();
    pricing.name = u"Pricing.pdf"_s;
    pricing.text = u"tiers"_s;
    pricing.origin = ImportedContextOrigin::local;
    // Starts as a copy of the local file and then gets its own id, name, origin and owner
    // namespace. Both files hang on the same call, so only their own data can tell them apart.
    ImportedContextFile foreign = pricing;
    foreign.id = QUuid::createUuid();
    foreign.name = u"Their roadmap"_s;
    foreign.origin = ImportedContextOrigin::googleWorkspace;
    foreign.accountOwnerNamespace = u"account-someone-else"_s;
    SavedSessionSummary call;
    call.session.id = QUuid::createUuid();
    call.session.title = u"Acme review"_s;
    call.session.startedAt = clock.now().addDays(-7);
    call.session.ownerAccountID = owner;
    call.session.contextFiles = QList<ImportedContextFile> { pricing, foreign };
    // The set holds the same file as the call and bears the title that the call and the meeting
    // share. This gives two sources for suggestions: the call's files and the set itself.
    const ContextSet set { QUuid::createUuid(), u"Acme review"_s, { pricing }, QString(), {} };
    seam::setStoredContextSets(*state, { set });
    const UpcomingMeeting meeting { u"evt-1"_s, u"Acme review"_s, nextWeek, {}, {} };

    const auto titles = [](const QList<ContextSuggestionEngine::Suggestion> &suggestions) {
        QStringList list;
        for (const auto &suggestion : suggestions)
            list.append(suggestion.title);
        return list;
    };
    state->eventPrep().selectPrepEvent(meeting, QList<SavedSessionSummary> { call });
    EXPECT_EQ(state->contextState().preparingEvent.value(), meeting);
    const QList<ContextSuggestionEngine::Suggestion> suggested = state->eventPrep().prepSuggestions().value();
    // Two entries in all: the file is suggested once although the call and the set both hold it.
    // The order is left open, hence the separate `contains` checks.
    EXPECT_EQ(titles(suggested).size(), 2);
    EXPECT_TRUE(titles(suggested).contains(u"Pricing.pdf"_s));
    EXPECT_TRUE(titles(suggested).contains(u"Acme review"_s)) << "the set named like the meeting";
    EXPECT_FALSE(titles(suggested).contains(u"Their roadmap"_s)) << "a file of another account";

    // Dismissed by this owner: left out the next time.
    RejectedContextSuggestions::reject(u"set:"_s + json::uuidString(set.id), owner, state->userDefaults());
    // The dismissal is stored under the set's key and this owner, and the meeting is picked again
    // because the suggestions are drawn up on picking. Only the set goes; its file stays, since
    // the call suggests it too.
    state->eventPrep().selectPrepEvent(meeting, QList<SavedSessionSummary> { call });
    EXPECT_EQ(titles(state->eventPrep().prepSuggestions().value()), QStringList { u"Pricing.pdf"_s });
    // Another account signs in: nothing drawn from this one's calls and sets stays shown.
    signIn(account(u"dana"_s));
    EXPECT_TRUE(state->eventPrep().prepSuggestions().value().isEmpty());
    EXPECT_FALSE(state->contextState().preparingEvent.value());
    signOut();
    // A call of another owner suggests nothing.
    call.session.ownerAccountID = u"account:someone-else"_s;
    // Asks for the suggestions directly, without picking the meeting. The set's earlier dismissal
    // matters here: a set still suggested would fill the list whatever the call brings.
    EXPECT_TRUE(state->eventPrep().suggestionsForPrepEvent(meeting, QList<SavedSessionSummary> { call }).isEmpty());
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
