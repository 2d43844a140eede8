/*
 * Runs the live briefing service against a loopback server and a hand-moved clock. A pass takes
 * the current snapshot, decides whether a request is due and allowed, sends it, and turns the
 * answer into a phase, a briefing, a recap and the gates that hold later passes. The first tests
 * check the pure rules and the decoding; the rest share a fixture and drive passes by hand or
 * through the wake loop. Since time moves only when a test advances the clock, gates can be
 * compared to the exact second.
 */
#include "AI/LiveSummaryService.h"
#include "Models/Coding/JsonCoding.h"
#include "Platform/Async/Clock.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using Service = LiveSummaryService;
using Kind = LiveSummaryPhase::Kind;

// The transcript carries speaker labels and the speech text does not. The service reads both, so
// tests that add speech extend the two together.
const QString briefingTranscript
    = u"You: We agreed to launch on Friday.\nThem: The budget is $40k and the owner is Dana."_s;
const QString briefingSpeech = u"We agreed to launch on Friday.\nThe budget is $40k and the owner is Dana."_s;

// A complete reply with one line whose quote is in the transcript, apart from case and a doubled
// space, and one whose quote is not. Keys in `extra` are added, or replace the default of the same
// name.
QByteArray briefingReply(const QJsonObject &extra = {})
{
    QJsonObject reply {
        { u"nothingNew"_s, false },
        { u"headline"_s, u"Launch set"_s },
        { u"whatChanged"_s,
            QJsonArray { QJsonObject { { u"text"_s, u"Launch is Friday"_s }, { u"quote"_s, u"agreed to  LAUNCH"_s } },
                QJsonObject { { u"text"_s, u"Unbacked"_s }, { u"quote"_s, u"we cancelled"_s } } } },
        { u"recap"_s,
            QJsonArray { QJsonObject { { u"title"_s, u"Launch date"_s }, { u"gist"_s, u"Friday"_s },
                { u"quote"_s, u"launch on Friday"_s } } } },
    };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        reply.insert(it.key(), it.value());
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

// Gives each test a service wired to a local server and a manual clock. The order of the members
// matters: `base` is initialised from `server`, and `service` comes last so that it is destroyed
// before the clock, server and network manager it uses.
class LiveSummaryServiceTest : public testing::Test
{
protected:
    void SetUp() override { service = make(); }

    std::unique_ptr<Service> make()
    {
        Service::Collaborators collaborators;
        // Address and token are read from the fixture at call time, so a test can change them
        // without building a new service.
        collaborators.baseURLProvider = [this] { return base; };
        collaborators.tokenProvider = [this](TaskContext) -> QCoro::Task<std::optional<QString>> {
            // Counted so that tests can tell a pass that stopped before asking for a token from
            // one that asked and got none.
            ++tokenRequests;
            co_return token;
        };
        // One object is both clock and sleeper, so a single `advance` moves the time and wakes the
        // loop together.
        collaborators.clock = &clock;
        collaborators.sleeper = &clock;
        collaborators.send = [this](TaskContext context, QNetworkRequest request, QByteArray body) {
            return Http::send(context, network, request, "POST", body);
        };
        collaborators.redact = [](const QString &text) { return QString(text).replace(u"Dana"_s, u"[redacted]"_s); };
        return std::make_unique<Service>(std::move(collaborators));
    }

    Service::SnapshotProvider provider()
    {
        // Hands out a copy of the fixture's snapshot as it is at that moment, so edits to it are
        // seen by the next pass.
        return [this] { return snapshot; };
    }

    // Installs the provider without a loop, as the owner does for the manual cadence.
    void install(LiveSummaryCadence cadence = LiveSummaryCadence::manual) { service->start(provider(), true, cadence); }

    // One pass, started by `start` and waited for until it has finished.
    template<typename Start> void runPass(Start start)
    {
        // `hasPassInFlight` is false before a pass as well as after it. Without this flag the wait
        // could end before the pass had even begun.
        bool sawFlight = false;
        const auto connection = QObject::connect(service.get(), &Service::changed, [&] {
            if (service->hasPassInFlight())
                sawFlight = true;
        });
        start();
        EXPECT_TRUE(waitUntil([&] { return sawFlight && !service->hasPassInFlight(); }));
        // The slot refers to a local variable, so it must not stay connected once this function
        // returns.
        QObject::disconnect(connection);
    }
    void manualPass()
    {
        runPass([this] { service->refreshNow(); });
    }

    // The wake loop has finished its pass and sleeps again.
    bool settle()
    {
        // The second condition matters because a pass can be over while the loop has not gone back
        // to sleep. Advancing the clock at that moment would wake nobody.
        return waitUntil([&] { return !service->hasPassInFlight() && clock.sleeperCount() == 1; });
    }
    void answer(Response response) { server.on("POST", "/api/live-summary", std::move(response)); }
    // Needs at least one recorded request, because it takes the last of the list.
    QJsonObject lastBody() const { return QJsonDocument::fromJson(server.requests().constLast().body).object(); }
    QDateTime at(int seconds) const { return clock.now().addSecs(seconds); }

    ManualClock clock;
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    QString base = server.url().toString();
    std::optional<QString> token = u"token-1"_s;
    int tokenRequests = 0;
    LiveSummarySnapshot snapshot { briefingTranscript, u"Ship the launch"_s, briefingSpeech, u"CALL-1"_s, std::nullopt,
        CallAnalysisProfile(), 0 };
    std::unique_ptr<Service> service;
};

// --- Rules ------------------------------------------------------------------------------------

TEST(LiveSummaryServiceRules, cadenceTextsIntervalsAndRelativeTimes)
{
    QStringList titles;
    for (const LiveSummaryCadence cadence : LiveSummaryCadence::allCases())
        titles.append(cadence.compactTitle());
    EXPECT_EQ(
        titles, (QStringList { u"Adaptive"_s, u"Every 5 min"_s, u"Every 10 min"_s, u"Every 15 min"_s, u"Manual"_s }));
    // An interval of 600 seconds fits 6 times into an hour.
    EXPECT_EQ(LiveSummaryCadence(LiveSummaryCadence::everyTenMinutes).consequence(),
        u"At most 6 automatic checks/hour, and only after new speech."_s);

    // Whole minutes are given in minutes. 90 seconds is no multiple of 60 and stays in seconds,
    // and zero or less is raised to 1.
    EXPECT_EQ(Service::intervalPhrase(60), u"every 1 min"_s);
    EXPECT_EQ(Service::intervalPhrase(600), u"every 10 min"_s);
    EXPECT_EQ(Service::intervalPhrase(90), u"every 90 sec"_s);
    EXPECT_EQ(Service::intervalPhrase(0), u"every 1 sec"_s);
    EXPECT_EQ(Service::intervalPhrase(-5), u"every 1 sec"_s);

    const QDateTime now = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    // Minutes are rounded up, so 61 seconds read as 2 minutes and the user is not told to come
    // back too early. A time already past reads like one that is seconds away.
    EXPECT_EQ(Service::relativeAvailability(now.addSecs(30), now), u"in less than a minute"_s);
    EXPECT_EQ(Service::relativeAvailability(now.addSecs(60), now), u"in 1 min"_s);
    EXPECT_EQ(Service::relativeAvailability(now.addSecs(61), now), u"in 2 min"_s);
    EXPECT_EQ(Service::relativeAvailability(now.addSecs(-300), now), u"in less than a minute"_s);
}

TEST(LiveSummaryServiceRules, newSpeechDeltaAndWhatIsWorthAnAutomaticRefresh)
{
    // The delta is what follows the common beginning of both texts, without the space at the join.
    // With no earlier text the new one is returned as it is, outer spaces included.
    EXPECT_EQ(Service::newSpeechDelta(u"we met"_s, u"we met and then agreed"_s), u"and then agreed"_s);
    EXPECT_EQ(Service::newSpeechDelta({}, u" all of it "_s), u" all of it "_s);
    // The comparison goes by characters and not by words: "hello wo" is shared, so "nderful"
    // remains.
    EXPECT_EQ(Service::newSpeechDelta(u"hello world"_s, u"hello wonderful"_s), u"nderful"_s);
    // A text that became shorter has no new speech.
    EXPECT_EQ(Service::newSpeechDelta(u"hello world again"_s, u"hello world"_s), QString());

    struct Case
    {
        QString delta;
        bool meaningful;
    };
    // Words of decision, risk or commitment count in English and Russian. A number counts next to
    // money, a percent sign or a time span, so "40usd" passes and "room 42" does not. Length alone
    // is enough at 180 characters.
    const Case cases[] = {
        { u"ok, we decided"_s, true },
        { u"That is a RISKY plan"_s, true },
        { u"Решили перенести"_s, true },
        { u"Я отправлю отчёт"_s, true },
        { u"it costs $ 5"_s, true },
        { u"up 12,5 %"_s, true },
        { u"in 3 weeks"_s, true },
        { u"2 days"_s, true },
        { u"budget is 40usd"_s, true },
        { QString(180, u'a'), true },
        { u"yeah, sure, mm-hm"_s, false },
        { u"room 42"_s, false },
        { u"  \n\t "_s, false },
    };
    for (const Case &test : cases)
        EXPECT_EQ(Service::isMeaningfulAutomaticDelta(test.delta), test.meaningful) << test.delta.toStdString();
}

TEST(LiveSummaryServiceRules, theRevisionHashesTheTranscriptTailGoalContextHeadAndProfile)
{
    LiveSummarySnapshot snapshot;
    snapshot.transcript = QString(7000, u'x');
    snapshot.goal = u" Agree the budget "_s;
    const QString revision = Service::transcriptRevision(snapshot);
    // SHA-256 gives 32 bytes, which is 64 hex digits.
    EXPECT_EQ(revision.size(), 64);
    EXPECT_EQ(revision, revision.toLower());

    // By hand: the seven parts joined by U+001E.
    const QString joined = QStringList { QString(6000, u'x'), u"Agree the budget"_s, QString(), u"1"_s, u"standard"_s,
        u"automatic"_s, u"automatic"_s }
                               .join(QChar(0x1E));
    // The goal has lost its outer spaces. The absent context still takes its place as an empty
    // part, so a text cannot slide from one position into another and produce the same hash.
    EXPECT_EQ(
        revision, QString::fromLatin1(QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Sha256).toHex()));

    LiveSummarySnapshot earlyChange = snapshot;
    // Index 0 lies in the first 1000 of the 7000 characters, which are cut off before hashing.
    earlyChange.transcript[0] = u'y';
    EXPECT_EQ(Service::transcriptRevision(earlyChange), revision) << "beyond the last 6000 characters";
    LiveSummarySnapshot goal = snapshot;
    goal.goal = u"Other"_s;
    EXPECT_NE(Service::transcriptRevision(goal), revision);
    LiveSummarySnapshot language = snapshot;
    language.analysisProfile.outputLanguage = CallOutputLanguage::russian;
    EXPECT_NE(Service::transcriptRevision(language), revision);
    LiveSummarySnapshot mode = snapshot;
    mode.analysisProfile.mode = BlindSpotMode::missedOpportunities;
    EXPECT_NE(Service::transcriptRevision(mode), revision);

    // Russian text is cut by characters, not bytes or units.
    const QString russian = QString(5000, u'я') + u"ё\u0301"_s + QString(2000, u'ж');
    // The accented letter is one character made of two units. The last 6000 characters are 2000,
    // that one, and 3999 before it, which makes 2000 + 2 + 3999 = 6001 units.
    EXPECT_EQ(Service::tailCharacters(russian, 6000), russian.right(6001));
}

// --- Decoding ---------------------------------------------------------------------------------

TEST(LiveSummaryReply, decodingChecksPresenceAndTypeAndReadsDatesStrictly)
{
    const Service::Reply full = Service::Reply::decode(R"({"nothingNew":false,"headline":null,
        "items":[{"text":"a","quote":"b"}],"nextEligibleAt":"2026-01-05T09:10:00.250Z",
        "nextAutomaticEligibleAt":"2026-01-05T09:10:00+01:00","retryNotBefore":"2026-01-05",
        "execution":{"cacheHit":true,"model":null},"analysisProfile":{"version":1,"mode":"missed_opportunities",
        "lens":"risks","outputLanguage":"en"}})");
    EXPECT_FALSE(full.headline) << "null is absent";
    ASSERT_TRUE(full.items);
    EXPECT_EQ(full.items->size(), 1);
    EXPECT_EQ(full.nextEligibleAt, QDateTime(QDate(2026, 1, 5), QTime(9, 10, 0, 250), Qt::UTC));
    // The offset is applied: 09:10 at +01:00 is 08:10 in UTC.
    EXPECT_EQ(full.nextAutomaticEligibleAt, QDateTime(QDate(2026, 1, 5), QTime(8, 10), Qt::UTC));
    EXPECT_FALSE(full.retryNotBefore) << "a date alone is no date";
    EXPECT_EQ(full.execution->cacheHit, true);
    EXPECT_EQ(full.analysisProfile->mode, BlindSpotMode::missedOpportunities);

    // A text that is no full date with a zone is dropped while the rest of the reply still
    // decodes. One has no zone, one has a space instead of the T.
    for (const char *date : { "2026-01-05T09:10:00", "", "soon", "2026-01-05 09:10:00Z" }) {
        const QByteArray body = QByteArray(R"({"nothingNew":true,"nextEligibleAt":")") + date + "\"}";
        EXPECT_FALSE(Service::Reply::decode(body).nextEligibleAt) << date;
    }

    // These fail the whole reply: a missing or mistyped `nothingNew`, an item without text or
    // quote, a number in quotes or with a fraction, coaching without its audience, an unknown
    // lens. A date given as a number throws as well, unlike an unreadable date text.
    const char *broken[] = {
        R"({})",
        R"({"nothingNew":null})",
        R"({"nothingNew":"false"})",
        R"({"nothingNew":false,"whatChanged":[{"text":"a"}]})",
        R"({"nothingNew":false,"whatChanged":[{"text":"a","quote":null}]})",
        R"({"nothingNew":false,"cadenceSeconds":"60"})",
        R"({"nothingNew":false,"cadenceSeconds":1.5})",
        R"({"nothingNew":false,"nextEligibleAt":5})",
        R"({"nothingNew":false,"coaching":{"text":"t","quote":"q"}})",
        R"({"nothingNew":false,"analysisProfile":{"lens":"colour"}})",
        R"([])",
        "not json",
    };
    for (const char *body : broken)
        EXPECT_THROW(Service::Reply::decode(body), DecodingError) << body;

    // Error bodies are read leniently. A proxy's HTML page gives no value instead of an exception,
    // so the status code can still be acted on.
    EXPECT_FALSE(Service::ErrorReply::decode("<html>busy</html>"));
    EXPECT_FALSE(Service::ErrorReply::decode(R"({"retryAfterSeconds":"30"})"));
    // A null reason is simply no reason, and the body as a whole still decodes.
    EXPECT_EQ(Service::ErrorReply::decode(R"({"reason":null})")->reason, std::nullopt);
}

// --- Request ----------------------------------------------------------------------------------

TEST_F(LiveSummaryServiceTest, theRequestCarriesTheCallRedactedWithTheBearerOverTheBackend)
{
    // The name stands at the very end, where the cut to the last 6000 characters cannot remove it
    // by accident.
    snapshot.transcript = QString(6001, u'a') + u" Dana"_s;
    snapshot.context = u"  "_s;
    install(LiveSummaryCadence::everyTenMinutes);
    // Ends the wake loop that a timed cadence starts, so the manual pass is the one request. The
    // snapshot provider and the cadence stay in force.
    service->stop();
    answer(Response::json(briefingReply()));
    manualPass();
    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest &request = server.requests().constFirst();
    EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const QJsonObject body = lastBody();
    const QString sent = body.value(u"transcript"_s).toString();
    // Redaction comes before the cut. The other way round, 5995 letters would stay and "
    // [redacted]" would add 11, giving 6006.
    EXPECT_EQ(sent.size(), 6000);
    EXPECT_TRUE(sent.endsWith(u" [redacted]"_s)) << "what leaves the machine is redacted";
    EXPECT_EQ(body.value(u"cadenceMode"_s), u"fixed"_s);
    EXPECT_EQ(body.value(u"requestedCadenceSeconds"_s), 600);
    EXPECT_EQ(body.value(u"refreshTrigger"_s), u"manual"_s);
    EXPECT_EQ(body.value(u"previousRecap"_s), QJsonArray());
    EXPECT_EQ(body.value(u"previousHeadlines"_s), QJsonArray());
    EXPECT_EQ(body.value(u"callId"_s), u"CALL-1"_s);
    EXPECT_EQ(body.value(u"goal"_s), u"Ship the launch"_s);
    // A context of blanks is left out of the body rather than sent as an empty text.
    EXPECT_FALSE(body.contains(u"context"_s));
    // The revision is computed from the snapshot as it is, before redaction.
    EXPECT_EQ(body.value(u"transcriptRevision"_s), Service::transcriptRevision(snapshot));
    EXPECT_EQ(body.value(u"analysisProfile"_s).toObject(), CallAnalysisProfile().toJson());
    // The speech text helps to decide whether a pass is worth a request, but it is not sent.
    EXPECT_FALSE(body.contains(u"speechText"_s));
}

TEST_F(LiveSummaryServiceTest, noBackendPlainHttpElsewhereAndNoTokenSendNothing)
{
    install();
    struct Case
    {
        QString base;
        std::optional<QString> token;
        QString message;
        int tokenRequests;
    };
    // The address is checked before the token is asked for, so the first two rows expect 0 token
    // requests. Plain HTTP is refused for a remote host, while the loopback server is accepted.
    const Case cases[] = {
        { u"   "_s, u"t"_s, u"No backend is configured, so the briefing cannot run."_s, 0 },
        { u"http://backend.example.com"_s, u"t"_s, u"No backend is configured, so the briefing cannot run."_s, 0 },
        { server.url().toString(), std::nullopt, u"Sign in to use the live briefing."_s, 1 },
    };
    for (const Case &test : cases) {
        base = test.base;
        token = test.token;
        tokenRequests = 0;
        manualPass();
        EXPECT_EQ(service->phase(), LiveSummaryPhase::failed(test.message)) << test.base.toStdString();
        EXPECT_EQ(tokenRequests, test.tokenRequests);
    }
    EXPECT_EQ(server.requestCount(), 0);

    base = server.url().toString();
    // A blank token is not the same as no token. No token stops the pass with the sign-in message,
    // while a blank one lets the request go out without the header.
    token = u"  "_s;
    answer(Response::json(briefingReply()));
    manualPass();
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_FALSE(server.requests().constFirst().hasHeader("Authorization")) << "a blank token sends none";
}

// --- Outcomes ---------------------------------------------------------------------------------

TEST_F(LiveSummaryServiceTest, everyAnswerOfTheBackendLandsInItsGatesAndPhase)
{
    const QByteArray policyCadence
        = R"({"refreshPolicyVersion":1,"reason":"cadence","nextAutomaticEligibleAt":"2026-01-05T09:05:00Z"})";
    // One answer and the state it must leave behind. The gates are given in seconds from the
    // current time, and an empty value means that the gate must not be set.
    struct Case
    {
        const char *name;
        Response response;
        Kind phase;
        QString text; // the failure text or the quiet reason
        std::optional<int> nextEligible;
        std::optional<int> retryNotBefore;
        std::optional<int> policy;
        bool held = false;
        std::optional<int> backoff {};
    };
    const QString coolingDown = u"Live Summary is cooling down. Try again shortly."_s;
    const QString generic = u"The briefing could not be refreshed."_s;
    const QString unavailable = u"The briefing is temporarily unavailable. Please try again shortly."_s;
    // A 429 takes its wait from the body first, then from a `Retry-After` in seconds, and
    // otherwise uses 60. A day is capped at 3600. Under refresh policy 1 the `nextEligible` gate
    // stays empty, which is why the two 503 rows differ. Refusals hold automatic passes without a
    // time limit, while other failures start a back-off of 60 seconds.
    const Case cases[] = {
        { "briefing", Response::json(briefingReply()), Kind::briefed, {}, 600, {}, {} },
        { "429 Retry-After", Response(429).header("Retry-After", "120"), Kind::quiet, u"cadence-cooldown"_s, 120, {},
            {} },
        { "429 body beats header", Response::json(R"({"retryAfterSeconds":30})", 429).header("Retry-After", "120"),
            Kind::quiet, u"cadence-cooldown"_s, 30, {}, {} },
        { "429 date-form Retry-After", Response(429).header("Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"),
            Kind::quiet, u"cadence-cooldown"_s, 60, {}, {} },
        { "bare 429", Response(429), Kind::quiet, u"cadence-cooldown"_s, 60, {}, {} },
        { "429 date-only", Response::json(R"({"nextEligibleAt":"2026-01-06"})", 429), Kind::quiet,
            u"cadence-cooldown"_s, 60, {}, {} },
        { "429 a day away", Response::json(R"({"retryAfterSeconds":86400})", 429), Kind::quiet, u"cadence-cooldown"_s,
            3600, {}, {} },
        { "503 policy 1", Response::json(R"({"refreshPolicyVersion":1})", 503), Kind::failed, unavailable, {}, 60, 1 },
        { "429 policy 1 cadence", Response::json(policyCadence, 429), Kind::quiet, u"cadence-cooldown"_s, {}, {}, 1 },
        { "503", Response(503), Kind::failed, unavailable, 60, 60, {} },
        { "401", Response(401), Kind::failed, u"Sign in to use the live briefing."_s, {}, {}, {}, true },
        { "403", Response(403), Kind::failed, u"Sign in to use the live briefing."_s, {}, {}, {}, true },
        { "500", Response(500), Kind::failed, generic, {}, {}, {}, false, 60 },
        { "undecodable 200", Response::json(R"({"headline":"x"})"), Kind::failed, generic, {}, {}, {}, false, 60 },
        { "profile not honoured",
            Response::json(briefingReply({ { u"analysisProfile"_s, QJsonObject { { u"lens"_s, u"risks"_s } } } })),
            Kind::failed,
            u"This version of Live Summary doesn't support that lens or language yet. Your last briefing is still shown."_s,
            {}, {}, {}, true },
        { "transport failure", Response::closeWithoutResponse(), Kind::failed, generic, {}, {}, {}, false, 60 },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Each row gets a new service, since a gate or hold left by the row before could change
        // the next result.
        service = make();
        install();
        answer(test.response);
        manualPass();
        const LiveSummaryPhase &phase = service->phase();
        EXPECT_EQ(phase.kind, test.phase);
        if (test.phase == Kind::failed)
            EXPECT_EQ(phase.message, test.text);
        if (test.phase == Kind::quiet)
            EXPECT_EQ(phase.reason, test.text);
        // Turns a gate into seconds from now. The clock stands still during a row, so the offsets
        // are exact.
        const auto offset = [&](const std::optional<QDateTime> &date) -> std::optional<int> {
            if (!date)
                return std::nullopt;
            return int(clock.now().secsTo(*date));
        };
        EXPECT_EQ(offset(service->nextEligibleAt()), test.nextEligible);
        EXPECT_EQ(offset(service->retryNotBefore()), test.retryNotBefore);
        EXPECT_EQ(service->refreshPolicyVersion(), test.policy);
        EXPECT_EQ(service->automaticRefreshHeld(), test.held);
        EXPECT_EQ(offset(service->failureBackoffUntil()), test.backoff);
        // If a failure moved the revision, the next pass would take the same transcript for one
        // already answered and send nothing.
        EXPECT_EQ(service->lastSubmittedRevision().has_value(), test.phase == Kind::briefed)
            << "only an answer moves the revision";
    }
    // Without a date to count down to, the message ends in "Try again shortly."
    EXPECT_EQ(coolingDown, Service::cooldownMessage(std::nullopt, u"Live Summary is cooling down"_s, clock.now()));
}

TEST_F(LiveSummaryServiceTest, aBriefingKeepsOnlyEvidencedLinesAndBriefingAndRecapSurviveFailures)
{
    install();
    answer(Response::json(briefingReply({ { u"coaching"_s,
        QJsonObject { { u"text"_s, u"Ask who owns it"_s }, { u"quote"_s, u"the owner is dana"_s },
            { u"audience"_s, u" Self "_s } } } })));
    manualPass();
    ASSERT_TRUE(service->latest());
    const LiveSummaryBriefing briefing = *service->latest();
    EXPECT_EQ(briefing.headline, u"Launch set"_s);
    // The second line of the reply is gone because its quote does not occur in the transcript. The
    // quote that is kept stays as the backend wrote it, doubled space included.
    EXPECT_EQ(briefing.whatChanged, (QList<LiveSummaryItem> { { u"Launch is Friday"_s, u"agreed to  LAUNCH"_s } }));
    // The audience is trimmed and put in lower case.
    EXPECT_EQ(briefing.coaching->audience, u"self"_s);
    EXPECT_EQ(briefing.receivedAt, clock.now());
    EXPECT_EQ(service->recap().size(), 1);
    // The texts of the kept lines and of the coaching are remembered here. The briefing's own
    // headline is not among them.
    EXPECT_EQ(service->shownHeadlines(), (QStringList { u"Launch is Friday"_s, u"Ask who owns it"_s }));
    EXPECT_EQ(service->nextEligibleAt(), at(600));

    const QList<Response> failures { Response(500), Response(401), Response(429), Response(503),
        Response::json(R"({"nothingNew":true,"reason":"nothing"})") };
    for (const Response &failure : failures) {
        // An hour is as long as the longest cooldown, so no gate from the previous answer can stop
        // this pass.
        clock.advance(3600s);
        // Without new text the revision would be the one already answered. The pass would then
        // send nothing and the failure would never be met.
        snapshot.transcript += u"\nYou: and more"_s;
        snapshot.speechText += u"\nand more"_s;
        answer(failure);
        manualPass();
        EXPECT_EQ(service->latest(), briefing);
        EXPECT_EQ(service->recap().size(), 1);
    }
    // The last answer was a valid one with nothing new. It ends the failures and turns the phase
    // quiet, with the backend's reason.
    EXPECT_EQ(service->phase(), LiveSummaryPhase::quiet(u"nothing"_s, clock.now()));
}

// The footer says what Settings says: the adaptive pace is about once a minute until the backend
// names its own, and a build without a backend says Live Summary can't run here.
TEST_F(LiveSummaryServiceTest, theFooterSaysThePaceSettingsNamesAndWhenNoBackendCanServeIt)
{
    install(LiveSummaryCadence::adaptive);
    service->stop();
    EXPECT_EQ(service->cadenceStatus(clock.now()), u"Adaptive · about once a minute · only after new speech."_s);
    answer(Response::json(briefingReply({ { u"refreshPolicyVersion"_s, 1 } })));
    manualPass();
    EXPECT_EQ(service->cadenceStatus(clock.now()),
        u"Adaptive · currently every 1 min · waiting for meaningful new speech."_s);

    // Adds speech first so that a refresh is possible. The refusals in the loop below can then
    // come from the address alone.
    snapshot.speechText += u"\nWe decided to ship."_s;
    snapshot.transcript += u"\nThem: We decided to ship."_s;
    ASSERT_TRUE(service->canRefreshNow(clock.now()));
    for (const QString &none : { u""_s, u"http://backend.example.com"_s }) {
        base = none;
        EXPECT_EQ(service->cadenceStatus(clock.now()),
            u"Live Summary runs on the Brindove backend, and this build has none, so no briefing is made."_s)
            << none.toStdString();
        EXPECT_FALSE(service->canRefreshNow(clock.now())) << "a refresh could only fail";
    }
    // The address is still unusable here, so this also shows that the switched-off text takes
    // precedence over the missing backend.
    service->configure(false, LiveSummaryCadence::adaptive);
    EXPECT_EQ(service->cadenceStatus(clock.now()), u"Off in AI Settings."_s);
}

TEST_F(LiveSummaryServiceTest, passesThatNeedNoRequestSendNone)
{
    install(LiveSummaryCadence::adaptive);
    service->stop();
    // A pace of one second, together with the 5 seconds that pass below, takes the cooldown out of
    // play. What holds the next pass is the unchanged revision.
    answer(Response::json(briefingReply({ { u"cadenceSeconds"_s, 1 }, { u"effectiveCadenceSeconds"_s, 1 } })));
    manualPass();
    ASSERT_EQ(server.requestCount(), 1);
    clock.advance(5s);

    // The same revision again: nothing to send.
    manualPass();
    // The manual pass ran and ended without a request, so even the user's own refresh does not
    // resend an answered revision.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(service->waitingForNewSpeech());
    EXPECT_FALSE(service->canRefreshNow(clock.now()));
    EXPECT_EQ(service->cadenceStatus(clock.now()), u"Adaptive · currently every 1 sec · waiting for new speech."_s);

    // New speech that says nothing holds an automatic pass but not the user's.
    snapshot.speechText += u"\nmm-hm"_s;
    snapshot.transcript += u"\nThem: mm-hm"_s;
    EXPECT_TRUE(service->canRefreshNow(clock.now()));
    // Starting the loop runs an automatic pass at once. "mm-hm" changes the revision but is not
    // meaningful, so the pass ends before sending.
    runPass([&] { service->start(provider(), true, LiveSummaryCadence::adaptive); });
    EXPECT_TRUE(service->waitingForNewSpeech());
    EXPECT_EQ(server.requestCount(), 1);
    // Stops the loop so that the request counted next can only come from the manual pass.
    service->stop();
    manualPass();
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(lastBody().value(u"refreshTrigger"_s), u"manual"_s);

    // No speech at all.
    snapshot.speechText = u" \n "_s;
    // The transcript still has text. Blank speech alone is enough to send nothing.
    snapshot.transcript = u"You: a"_s;
    manualPass();
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_FALSE(service->canRefreshNow(clock.now()));
}

TEST_F(LiveSummaryServiceTest, theServersBackOffAndCooldownHoldPassesWithoutTraffic)
{
    install();
    // The clock stands at 09:00 UTC, so the two dates are 300 and 60 seconds away.
    answer(Response::json(
        briefingReply({ { u"refreshPolicyVersion"_s, 1 }, { u"nextAutomaticEligibleAt"_s, u"2026-01-05T09:05:00Z"_s },
            { u"retryNotBefore"_s, u"2026-01-05T09:01:00Z"_s } })));
    manualPass();
    EXPECT_EQ(service->nextEligibleAt(), std::nullopt) << "policy 1 has no legacy gate";
    EXPECT_EQ(service->nextAutomaticEligibleAt(), at(300));
    EXPECT_EQ(service->retryNotBefore(), at(60));
    // Both gates are closed, and the footer names the back-off instead of the automatic gate.
    EXPECT_EQ(service->cadenceStatus(clock.now()), u"Retry in 1 min."_s);

    // New speech makes sure that the back-off is what stops the next pass, and not an unchanged
    // revision.
    snapshot.transcript += u"\nYou: we decided"_s;
    snapshot.speechText += u"\nwe decided"_s;
    manualPass();
    // A manual pass during the back-off reports a failure at once and does not reach the server.
    EXPECT_EQ(service->phase(), LiveSummaryPhase::failed(Service::backOffText()));
    EXPECT_EQ(server.requestCount(), 1);

    // Past the retry date a manual pass ignores the automatic gate.
    clock.advance(61s);
    // 61 seconds have passed, so the gate at 60 is open. The automatic one at 300 is still closed
    // but does not bind the user.
    EXPECT_TRUE(service->canRefreshNow(clock.now()));
    answer(Response::json(briefingReply()));
    manualPass();
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(service->refreshPolicyVersion(), std::nullopt) << "a reply without a policy is the legacy one";
    // Without a policy the reply sets `nextEligibleAt`, 600 seconds ahead here, and that gate
    // holds manual passes too.
    EXPECT_EQ(service->cadenceStatus(clock.now()), u"Manual · available in 10 min."_s);
}

TEST_F(LiveSummaryServiceTest, refusalsHoldAutomaticPassesUntilTheAccountChangesAndFailuresBackOff)
{
    answer(Response(401));
    service->start(provider(), true, LiveSummaryCadence::adaptive);
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_TRUE(waitUntil([&] { return service->automaticRefreshHeld(); }));
    // Gives the loop something it would want to send, so the hold is the one thing that keeps it
    // quiet.
    snapshot.transcript += u"\nYou: we decided"_s;
    snapshot.speechText += u"\nwe decided"_s;
    // Four wakes of 15 seconds cover a full minute. Each is allowed to finish before the clock
    // moves on.
    for (int wake = 0; wake < 4; ++wake) {
        clock.advance(15s);
        settle();
    }
    EXPECT_EQ(server.requestCount(), 1) << "no automatic retry after 401";
    EXPECT_EQ(service->phase().message, u"Sign in to use the live briefing."_s);

    answer(Response(500));
    // Lifts the hold left by the 401, so the next wake may send again.
    service->accountChanged();
    clock.advance(15s);
    EXPECT_TRUE(server.waitForRequests(2));
    EXPECT_TRUE(waitUntil([&] { return service->failureBackoffUntil().has_value(); }));
    // 60 s, then 120 s: doubling up to the cadence in force.
    EXPECT_TRUE(settle());
    // Handles pending events after moving the clock, so that a request sent too early has a chance
    // to be counted.
    const auto requestsAfter = [&](std::chrono::seconds wait) {
        clock.advance(wait);
        QCoreApplication::processEvents();
        return server.requestCount();
    };
    // 45 seconds are short of the first back-off of 60. The 15 that follow complete it and bring
    // the third request.
    EXPECT_EQ(requestsAfter(45s), 2);
    clock.advance(15s);
    EXPECT_TRUE(server.waitForRequests(3));
    // The second failure in a row doubles the wait from 60 to 120 seconds.
    EXPECT_TRUE(waitUntil([&] { return !service->hasPassInFlight() && service->failureBackoffUntil() == at(120); }));
    EXPECT_TRUE(settle());
    // 105 seconds stay below 120, and the next 15 reach it exactly.
    EXPECT_EQ(requestsAfter(105s), 3);

    answer(Response::json(briefingReply()));
    clock.advance(15s);
    EXPECT_TRUE(server.waitForRequests(4));
    EXPECT_TRUE(waitUntil([&] { return service->phase().kind == Kind::briefed; }));
    EXPECT_FALSE(service->failureBackoffUntil()) << "an answer ends the back-off";
}

TEST_F(LiveSummaryServiceTest, aPassInvalidatedWhileInFlightChangesNothing)
{
    install();
    // Holding the answer back for 300 ms leaves time to change things while the request is out.
    answer(Response::json(briefingReply()).delayHead(300ms));
    // The switch goes off while the request is out.
    runPass([&] {
        service->refreshNow();
        ASSERT_TRUE(server.waitForRequests(1));
        const quint64 generation = service->requestGeneration();
        service->configure(false, LiveSummaryCadence::manual);
        // The pass started under the old generation. Raising the number lets the service tell that
        // a late result no longer belongs to it.
        EXPECT_GT(service->requestGeneration(), generation);
    });
    EXPECT_EQ(service->phase(), LiveSummaryPhase::idle());
    // Longer than the delay of the answer, so a reply that was still going to be applied would
    // have arrived by now.
    QTest::qWait(400);
    EXPECT_EQ(service->phase(), LiveSummaryPhase::idle());
    EXPECT_FALSE(service->latest());
    EXPECT_FALSE(service->lastSubmittedRevision());
    EXPECT_FALSE(service->nextEligibleAt());

    // The profile changes under a pass that is not cancelled: its reply is dropped on arrival.
    service->configure(true, LiveSummaryCadence::manual);
    runPass([&] {
        service->refreshNow();
        ASSERT_TRUE(server.waitForRequests(2));
        // Changes only what the provider returns and tells the service nothing. The pass has to
        // notice the new revision by itself when the reply comes in.
        snapshot.profileRevision = 7;
    });
    EXPECT_FALSE(service->latest());
    // A dropped reply leaves neither a revision nor a gate behind, so the next pass is free to ask
    // again.
    EXPECT_FALSE(service->lastSubmittedRevision());
    EXPECT_FALSE(service->nextEligibleAt());
}

// --- Lifecycle --------------------------------------------------------------------------------

TEST_F(LiveSummaryServiceTest, aNewCallResetsTheCallsStateAndAProfileChangeKeepsTheBriefing)
{
    install();
    answer(Response::json(briefingReply({ { u"cadenceSeconds"_s, 120 } })));
    manualPass();
    ASSERT_TRUE(service->latest());
    EXPECT_EQ(service->cadenceSeconds(), 120);

    // The lens and the revision number change together, while the call id stays the same. What was
    // already shown for this call therefore remains.
    snapshot.analysisProfile.lens = CallAnalysisLens::risks;
    snapshot.profileRevision = 1;
    service->synchronize(snapshot);
    EXPECT_TRUE(service->latest());
    EXPECT_EQ(service->recap().size(), 1);
    EXPECT_EQ(service->selectedAnalysisProfile(), snapshot.analysisProfile);

    LiveSummarySnapshot none = snapshot;
    none.callID.reset();
    service->synchronize(none);
    EXPECT_TRUE(service->latest()) << "no call id changes nothing";

    snapshot.callID = u"CALL-2"_s;
    // The profile revision goes back to 0 along with the new id, so the reset does not depend on
    // that number rising.
    snapshot.profileRevision = 0;
    snapshot.analysisProfile = CallAnalysisProfile();
    const quint64 generation = service->requestGeneration();
    service->synchronize(snapshot);
    // A reply still on its way for the old call can no longer match and will not land in the new
    // one.
    EXPECT_GT(service->requestGeneration(), generation);
    EXPECT_EQ(service->phase(), LiveSummaryPhase::idle());
    EXPECT_FALSE(service->latest());
    EXPECT_TRUE(service->recap().isEmpty());
    // The backend's pace of 120 seconds belonged to the old call, so the default returns.
    EXPECT_EQ(service->cadenceSeconds(), 600);
    EXPECT_FALSE(service->nextEligibleAt());
    EXPECT_FALSE(service->lastSubmittedRevision());
    EXPECT_TRUE(service->shownHeadlines().isEmpty());
    EXPECT_EQ(service->activeCallID(), u"CALL-2"_s);
}

TEST_F(LiveSummaryServiceTest, aCadenceChangeMovesTheGateOfTheLastCountedReply)
{
    install(LiveSummaryCadence::adaptive);
    service->stop();
    answer(Response::json(briefingReply()));
    manualPass();
    const QDateTime answeredAt = clock.now();
    // The gate is counted again from the time of the reply and not from the change, here 900
    // seconds after it.
    service->configure(true, LiveSummaryCadence::everyFifteenMinutes);
    EXPECT_EQ(service->effectiveCadenceSeconds(), 900);
    EXPECT_EQ(service->nextEligibleAt(), answeredAt.addSecs(900));
    EXPECT_EQ(service->cadenceStatus(clock.now()), u"Every 15 min · next check in 15 min · only after new speech."_s);
    EXPECT_FALSE(service->canRefreshNow(clock.now()));

    service->configure(true, LiveSummaryCadence::manual);
    // Back on manual the same reply gives a gate of 600 seconds, so the move works in both
    // directions.
    EXPECT_EQ(service->cadenceStatus(clock.now()), u"Manual · available in 10 min."_s);
    service->configure(false, LiveSummaryCadence::manual);
    EXPECT_EQ(service->cadenceStatus(clock.now()), u"Off in AI Settings."_s);
}

TEST_F(LiveSummaryServiceTest, theWakeLoopRunsAtOnceNeverTwiceAndSleepsThroughKnownCooldowns)
{
    answer(Response::json(briefingReply()));
    // The manual cadence keeps the provider but starts no loop, so nothing is sent by itself.
    service->start(provider(), true, LiveSummaryCadence::manual);
    EXPECT_FALSE(service->hasWakeLoop());
    service->start(provider(), true, LiveSummaryCadence::adaptive);
    // A second start must not add a second loop. That would show as an extra request or as two
    // sleepers on the clock.
    service->start(provider(), true, LiveSummaryCadence::adaptive);
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_TRUE(waitUntil([&] { return service->latest().has_value(); }));
    EXPECT_TRUE(settle());
    EXPECT_EQ(server.requestCount(), 1);
    // The loop knows the gate that the reply set and sleeps right up to it, instead of waking in
    // short steps to find it closed.
    EXPECT_EQ(service->nextAutomaticWakeDelay(), 600);
    EXPECT_EQ(clock.sleeperCount(), 1) << "one loop";

    // Speech that counts as meaningful is ready before the gate opens, so time alone decides when
    // the second request goes out.
    snapshot.transcript += u"\nYou: we decided to ship"_s;
    snapshot.speechText += u"\nwe decided to ship"_s;
    clock.advance(599s);
    // Delivers pending events so that a wake one second too early would be noticed. The last
    // second then completes the 600.
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestCount(), 1);
    clock.advance(1s);
    EXPECT_TRUE(server.waitForRequests(2));

    service->stop();
    EXPECT_FALSE(service->hasWakeLoop());
    EXPECT_TRUE(service->latest()) << "stop keeps the briefing";
}

TEST(LiveSummaryDemo, showsItsBriefingAndNeverReachesTheNetwork)
{
    LiveSummaryBriefing briefing;
    briefing.whatChanged = { { u"Done"_s, u"done"_s } };
    // Built from a ready briefing and recap, without collaborators or a snapshot provider.
    const auto demo = Service::demo(briefing, { { u"Intro"_s, u"Hello"_s, u"hi"_s } });
    EXPECT_EQ(demo->phase(), LiveSummaryPhase::briefed(briefing));
    EXPECT_EQ(demo->recap().size(), 1);
    EXPECT_FALSE(demo->hasSnapshotProvider());
    // With no provider there is no snapshot to work on, so the refresh leaves the phase as it was
    // instead of turning it into a failure.
    demo->refreshNow();
    QCoreApplication::processEvents();
    EXPECT_EQ(demo->phase(), LiveSummaryPhase::briefed(briefing));
}

} // namespace VELMORA_UNITY_ID
