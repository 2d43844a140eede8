/*
 * Tests the live briefing's facade together with its real service, with only the backend's answer
 * and the clock replaced. Tests put transcript lines, recording status and settings into the
 * store, and the facade passes them on to the service. They then check the snapshot built from the
 * lines, the checks that start and stop with the recording, and the hold after a refused request.
 */
#include "Presentation/LiveSummaryFacade.h"
#include "AI/LiveSummaryService.h"
#include "Config/ConfigKeys.h"
#include "FacadeTestFixture.h"
#include "Models/Coding/JsonCoding.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using appstate::StoreTestSeam;

// The clock belongs to the fixture while each facade is local to its test, so the service is gone
// before the clock it points to.
class LiveSummaryFacadeTest : public FacadeTest<>
{
protected:
    std::unique_ptr<LiveSummaryFacade> makeFacade()
    {
        LiveSummaryService::Collaborators collaborators;
        collaborators.baseURLProvider = [] { return u"https://backend.example.com"_s; };
        collaborators.tokenProvider = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return u"token"_s; };
        // One manual clock serves as both time source and sleeper, so the service's waits follow
        // the test's time instead of real time.
        collaborators.clock = &clock;
        collaborators.sleeper = &clock;
        // The wire is the service's own tests' business: here the backend answers in place.
        collaborators.send = [this](TaskContext, QNetworkRequest, QByteArray body) -> QCoro::Task<HttpReply> {
            // The body is kept for the test to inspect. Status and reply are read when the request
            // is made, so a test can set them before or after makeFacade.
            sent.append(QJsonDocument::fromJson(body).object());
            co_return HttpReply { status, reply, {}, {} };
        };
        return std::make_unique<LiveSummaryFacade>(
            store, std::make_unique<LiveSummaryService>(std::move(collaborators)));
    }
    TranscriptEntry line(TranscriptSource source, const QString &text, std::optional<QString> speaker = {})
    {
        return TranscriptEntry(QUuid::createUuid(), source, text, clock.now(), std::move(speaker));
    }

    ManualClock clock;
    QList<QJsonObject> sent;
    int status = 200;
    QByteArray reply;
};

TEST_F(LiveSummaryFacadeTest, theSnapshotIsTheCallsLabelledLinesGoalAndProfile)
{
    // The three lines cover trimming, a line of white space that must vanish, and a speaker's own
    // name. Microphone lines are labelled "You", and speechText has the same lines without labels.
    StoreTestSeam::setTranscript(store,
        { line(TranscriptSource::mic, u" We agreed "_s), line(TranscriptSource::system, u"  \n"_s),
            line(TranscriptSource::system, u"Ship it"_s, u"Alice"_s) });
    CallAnalysisProfile profile;
    profile.lens = CallAnalysisLens::risks;
    StoreTestSeam::setCallAnalysisProfile(store, profile);
    const auto facade = makeFacade();
    const LiveSummarySnapshot snapshot = facade->makeSnapshot();
    EXPECT_EQ(snapshot.transcript, u"You: We agreed\nAlice: Ship it"_s);
    EXPECT_EQ(snapshot.speechText, u"We agreed\nShip it"_s);
    EXPECT_EQ(snapshot.callID, json::uuidString(store.contextState().currentSessionID));
    EXPECT_EQ(snapshot.analysisProfile, profile);
    EXPECT_EQ(snapshot.profileRevision, store.assistant().callAnalysisProfileRevision.value());

    // The index counts stored lines, including the blank one that the snapshot drops, so 3 is the
    // end of the list.
    StoreTestSeam::insertLine(store, 3, line(TranscriptSource::mic, u"Appended"_s));
    EXPECT_EQ(facade->makeSnapshot().transcript, u"You: We agreed\nAlice: Ship it\nYou: Appended"_s);
    // A line put in at the front has to show up as well, so the text can't be kept up to date by
    // appending alone.
    StoreTestSeam::insertLine(store, 0, line(TranscriptSource::mic, u"Late"_s));
    EXPECT_EQ(facade->makeSnapshot().speechText, u"Late\nWe agreed\nShip it\nAppended"_s);
    StoreTestSeam::setTranscript(store, { line(TranscriptSource::mic, u"Later"_s) });
    EXPECT_EQ(facade->makeSnapshot().transcript, u"You: Later"_s) << "every edit is seen at once";
}

TEST_F(LiveSummaryFacadeTest, theLifecycleFollowsTheRecordingTheSwitchAndTheCadence)
{
    StoreTestSeam::setTranscript(store, { line(TranscriptSource::mic, u"We agreed to launch on Friday"_s) });
    // The quote differs from the spoken line in the case of one letter, and the point is still
    // expected in the briefing.
    reply = R"({"nothingNew":false,"whatChanged":[{"text":"Launch Friday","quote":"launch on friday"}]})";
    const auto facade = makeFacade();
    LiveSummaryService &service = facade->service();
    // The service knows the current call before recording starts, but it runs no automatic checks
    // until then.
    EXPECT_EQ(service.activeCallID(), json::uuidString(store.contextState().currentSessionID));
    EXPECT_FALSE(service.hasWakeLoop()) << "idle";

    StoreTestSeam::setStatus(store, appstate::RecordingStatus::recording);
    turn();
    EXPECT_TRUE(service.hasWakeLoop());
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }));
    EXPECT_EQ(sent.constFirst().value(u"transcript"_s), u"You: We agreed to launch on Friday"_s);
    ASSERT_TRUE(waitUntil([&] { return facade->phase().kind == LiveSummaryPhase::Kind::briefed; }));
    // The phase can turn to briefed before the pass has finished cleaning up, so the end of
    // refreshing is awaited separately.
    ASSERT_TRUE(waitUntil([&] { return !facade->refreshing(); })) << "the pass lets go of its handle";
    ASSERT_TRUE(facade->latest());
    EXPECT_EQ(facade->latest()->whatChanged.size(), 1);

    // Switching the feature off stops the automatic checks in mid-recording, but what was already
    // gathered stays readable.
    store.userDefaults().setBool(QString(Config::Keys::liveSummary), false);
    ASSERT_TRUE(waitUntil([&] { return !facade->enabled(); }));
    EXPECT_FALSE(service.hasWakeLoop());
    EXPECT_EQ(facade->cadenceStatus(clock.now()), u"Off in AI Settings."_s);
    EXPECT_TRUE(facade->latest()) << "switching off keeps the briefing";

    store.userDefaults().setBool(QString(Config::Keys::liveSummary), true);
    // Manual is different from off: the feature is enabled again, yet no wake loop runs although
    // the recording goes on.
    facade->chooseCadence(u"manual"_s);
    EXPECT_EQ(store.userDefaults().string(QString(Config::Keys::liveSummaryCadence)), u"manual"_s);
    ASSERT_TRUE(waitUntil([&] { return facade->selectedCadence() == u"manual"_s && facade->enabled(); }));
    EXPECT_FALSE(service.hasWakeLoop()) << "no automatic checks";
    // A cadence the facade doesn't know is ignored, so the stored choice stays at manual.
    facade->chooseCadence(u"hourly"_s);
    EXPECT_EQ(store.userDefaults().string(QString(Config::Keys::liveSummaryCadence)), u"manual"_s);

    StoreTestSeam::setStatus(store, appstate::RecordingStatus::idle);
    turn();
    EXPECT_FALSE(service.hasWakeLoop());
}

TEST_F(LiveSummaryFacadeTest, anotherAccountEndsTheHoldARefusalPutOnAutomaticChecks)
{
    StoreTestSeam::setTranscript(store, { line(TranscriptSource::mic, u"We agreed to launch on Friday"_s) });
    // A 401 puts automatic checks on hold and becomes a request to sign in.
    status = 401;
    const auto facade = makeFacade();
    StoreTestSeam::setStatus(store, appstate::RecordingStatus::recording);
    turn();
    ASSERT_TRUE(waitUntil([&] { return facade->service().automaticRefreshHeld(); }));
    EXPECT_EQ(facade->phase(), LiveSummaryPhase::failed(u"Sign in to use the live briefing."_s));

    // Raising the session epoch stands for a change of account. The refusal belonged to the
    // earlier session, so the hold must not carry over.
    StoreTestSeam::setSessionEpoch(store, store.contextState().sessionEpoch.value() + 1);
    turn();
    EXPECT_FALSE(facade->service().automaticRefreshHeld());
}

} // namespace VELMORA_UNITY_ID
