/*
 * Tests what can be done with a call once it has stopped: labelling speakers, transcribing again
 * on the device, merging in an outside transcript, and the data for a recap. The fixture seeds an
 * AppState through its test seam, lets pending events run, and then reads PostCallFacade, which
 * announces changes on the event loop rather than inside the store's operation. Commands are
 * checked from the other side, by looking for the task they leave in the store. Those tasks are
 * withdrawn before the event loop gets to run them.
 */
#include "Presentation/PostCallFacade.h"
#include "AppState/AppState.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/PendingTranscripts/PendingTranscripts.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/StoreTestSeam.h"
#include "Audio/SessionAudioRecorder.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Models/MCP/FirefliesTranscript.h"
#include "Models/MCP/MCPTool.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Time zero for lines and audio alike, so a line's second is also its offset into the retained
// audio.
const QDateTime audioStart(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

// A line of the other side (system audio) transcribed on the device. The second appears both in
// its text and in its time.
TranscriptEntry farSideLine(int second)
{
    return TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"words at %1"_s.arg(second),
        audioStart.addSecs(second), std::nullopt, TranscriptionEngine::local);
}

// The states no store operation reaches without a real call; the only direct writes of this file.
struct Seed
{
    std::optional<QList<TranscriptEntry>> transcript;
    std::optional<int> retainedAudioSeconds; // what the stop publishes
    std::optional<appstate::RecordingStatus> status;
    std::optional<QString> enhanceNote;
    std::optional<MicrophoneNamingGap> namingGap;
};

// A store that can label speakers (a key is set), reach a note-taking service and report use.
AppStateDependencies postCallDependencies(QList<AnalyticsEvent> &events)
{
    AppStateDependencies dependencies;
    dependencies.assemblyDiarizationAPIKey = u"key"_s;
    // Stands in for the outside service and answers with an empty transcript, so no request leaves
    // the test.
    dependencies.hooks.firefliesTranscriptFetchOverride
        = [](TaskContext, std::optional<QDateTime>, std::optional<double>) -> QCoro::Task<FirefliesTranscript> {
        co_return FirefliesTranscript {};
    };
    // The list is captured by reference and must outlive the store that keeps this callback; the
    // fixture declares events before store for that reason.
    dependencies.analytics = [&events](const AnalyticsEvent &event) { events.append(event); };
    return dependencies;
}

// Fields without a value leave the store as it is, so seeds can be applied one after another: a
// later seed with only a status does not touch the transcript or the audio set before.
void seed(AppState &store, const Seed &values)
{
    if (values.status)
        appstate::StoreTestSeam::setStatus(store, *values.status);
    if (values.enhanceNote)
        appstate::StoreTestSeam::setTranscriptEnhanceNote(store, *values.enhanceNote);
    if (values.namingGap)
        appstate::StoreTestSeam::setMicrophoneNamingGap(store, *values.namingGap);
    if (values.retainedAudioSeconds)
        appstate::StoreTestSeam::setRetainedAudioSeconds(store, *values.retainedAudioSeconds);
    if (values.transcript)
        appstate::StoreTestSeam::setTranscript(store, *values.transcript);
}

class PostCallFacadeTest : public testing::Test
{
protected:
    // The body runs after the members are built, so home, store and facade already exist when the
    // engine is set to the local one.
    PostCallFacadeTest() { UserDefaults::standard().setString(u"transcription.engine"_s, u"local"_s); }

    void turn() { QCoreApplication::processEvents(); }

    // A finished on-device call with ten seconds of far-side audio held, every pass possible.
    void finishedCall()
    {
        // Retention and the interval both begin at audioStart, before any sample is appended. The
        // lines at seconds 1 and 6 therefore lie within the ten seconds of audio.
        UserDefaults::standard().setObject(u"transcription.assemblyDiarization"_s, true);
        store.recordingStart().beginSessionAudioRetention(nullptr, audioStart);
        store.finalPass().openInterval(audioStart);
        // kSampleRate * 10 samples of one constant, non-zero level make exactly ten seconds.
        store.retainedAudio().recorder()->append(std::vector<qint16>(SessionAudioRecorder::kSampleRate * 10, 1200));
        // No real stop runs here to publish the length, so it is seeded by hand and has to match
        // the ten seconds appended above.
        seed(store,
            { .transcript = QList<TranscriptEntry> { farSideLine(1), farSideLine(6) }, .retainedAudioSeconds = 10 });
        turn();
    }

    // Built from top to bottom and destroyed in reverse: the store needs events, and the facade
    // needs the store.
    test::TempHome home;
    QList<AnalyticsEvent> events;
    AppState store { postCallDependencies(events) };
    PostCallFacade facade { store };
};

TEST_F(PostCallFacadeTest, aFinishedCallOffersEveryPassAndADiscardWithdrawsThemInOneAnnouncement)
{
    EXPECT_FALSE(facade.hasPolishControls()) << "a fresh store has nothing to polish";
    finishedCall();
    EXPECT_TRUE(facade.canDiarize());
    EXPECT_TRUE(facade.canRetranscribeLocally());
    EXPECT_TRUE(facade.canEnhanceWithFireflies());
    EXPECT_EQ(facade.diarizationRoute(), PostCallFacade::DiarizationRoute::assemblyAI);
    EXPECT_EQ(facade.retainedAudioSeconds(), 10);
    EXPECT_TRUE(facade.farSideSeparationNote().endsWith(u"Label speakers tells them apart."_s));
    EXPECT_TRUE(facade.hasPolishControls());

    // The spies are attached after finishedCall(), so the announcements made while the call was
    // set up are not counted.
    QSignalSpy diarize(&facade, &PostCallFacade::canDiarizeChanged);
    QSignalSpy retranscribe(&facade, &PostCallFacade::canRetranscribeLocallyChanged);
    QSignalSpy retained(&facade, &PostCallFacade::retainedAudioSecondsChanged);
    QSignalSpy note(&facade, &PostCallFacade::farSideSeparationNoteChanged);
    // Starts as true, so the false expected below can only come from the handler, which reads a
    // second property while the first one is being announced.
    bool retranscribeSeenWithDiarize = true;
    QObject::connect(&facade, &PostCallFacade::canDiarizeChanged,
        [&] { retranscribeSeenWithDiarize = facade.canRetranscribeLocally(); });

    facade.discardRetainedAudio();
    EXPECT_EQ(diarize.count(), 0) << "nothing is announced inside the store's operation";
    // Several properties change with one discard, and each is announced once when the events run.
    turn();
    EXPECT_EQ(diarize.count(), 1);
    EXPECT_EQ(retranscribe.count(), 1);
    EXPECT_EQ(retained.count(), 1);
    EXPECT_EQ(note.count(), 1);
    EXPECT_FALSE(retranscribeSeenWithDiarize) << "every property holds its new value at the first announcement";
    EXPECT_EQ(facade.retainedAudioSeconds(), 0);
    EXPECT_TRUE(facade.farSideSeparationNote().endsWith(u"no longer held."_s));
    EXPECT_TRUE(facade.canEnhanceWithFireflies()) << "the note-taking service does not need the audio";

    // While a call records, the passes wait and the note is not shown.
    seed(store, { .status = appstate::RecordingStatus::recording });
    turn();
    EXPECT_FALSE(facade.canEnhanceWithFireflies());
    EXPECT_TRUE(facade.farSideSeparationNote().isEmpty());
}

TEST_F(PostCallFacadeTest, eachPassCommandStartsItsWorkInTheStore)
{
    finishedCall();

    facade.diarizeNow();
    // Both are checked without a turn, so the command has to set the flag and create the task
    // before it returns.
    EXPECT_TRUE(store.finalPass().diarizing().value());
    EXPECT_TRUE(store.finalPass().diarizationTask().has_value());
    store.finalPass().invalidateDiarization(); // before the task starts: no service is asked
    turn();

    facade.enhanceTranscriptWithFirefliesNow();
    EXPECT_TRUE(store.transcriptEnhancement().hasTask());
    store.transcriptEnhancement().cancel();
    turn();

    facade.retranscribeLocally();
    EXPECT_TRUE(store.finalPass().task().has_value());
    // The list holds one event after three commands, so neither speaker labelling nor the outside
    // transcript reported a use through this callback.
    EXPECT_EQ(
        events, (QList<AnalyticsEvent> { AnalyticsEvent::featureUsed(AnalyticsEvent::Feature::retranscribeLocal) }));
    store.finalPass().cancel();
    turn();

    // Pressed after the capability went (the audio discarded meanwhile): no pass, no count.
    store.finalPass().discardRetainedAudio();
    // There is no turn between the discard and this press, so the facade has not yet announced the
    // loss. The command must go by the store's present state, not by the last value announced.
    facade.retranscribeLocally();
    EXPECT_FALSE(store.finalPass().task().has_value());
    EXPECT_EQ(events.size(), 1);
}

TEST_F(PostCallFacadeTest, aCallWaitingForItsWordsIsTranscribedAgainByTheSameControl)
{
    // A stopped call with no lines whose audio waits: the final pass has nothing to offer.
    appstate::StoreTestSeam::setPendingTranscript(
        store, PendingTranscript { PendingTranscript::Reason::modelNotReady }, true);
    turn();
    // The two answers differ on purpose: the final pass needs something to work on, whereas the
    // facade also offers the control for a call that still waits for its words.
    EXPECT_FALSE(store.finalPass().canRetranscribeLocally());
    EXPECT_TRUE(facade.canRetranscribeLocally());
    EXPECT_TRUE(facade.hasPolishControls());

    // The press makes its words from the kept audio, not a final pass; none is kept here, which
    // the call then says.
    facade.retranscribeLocally();
    EXPECT_FALSE(store.finalPass().task().has_value());
    // The seeded reason was modelNotReady, so decodeFailed can only come from the attempt that the
    // press started. It arrives later, hence the wait.
    ASSERT_TRUE(test::waitUntil([&] {
        const std::optional<PendingTranscript> shown = store.pendingTranscripts().shown().value();
        return shown && shown->reason == PendingTranscript::Reason::decodeFailed;
    }));
    EXPECT_EQ(store.pendingTranscripts().shown().value()->detail, u"The kept audio of this call couldn't be read."_s);
    turn();
    // The failed attempt must also lower the busy state, or the control would stay occupied.
    EXPECT_FALSE(facade.localRetranscribing());
}

TEST_F(PostCallFacadeTest, theToolsShowForAnyOneReasonAndNotForHeldAudioWhileRecording)
{
    struct Case
    {
        const char *name;
        Seed values;
        bool shown;
    };
    // Each row seeds a single reason, so a true result comes from that reason alone. A note that
    // is set but empty does not count. Held audio counts while idle or paused, but not while
    // recording.
    const Case cases[] = {
        { "an enhancement note", { .enhanceNote = u"Merged 12 lines."_s }, true },
        { "an empty note", { .enhanceNote = QString() }, false },
        { "an unnamed-speaker notice", { .namingGap = MicrophoneNamingGap::farSideAudible }, true },
        { "audio held after the call", { .retainedAudioSeconds = 5, .status = appstate::RecordingStatus::idle }, true },
        { "audio held while recording", { .retainedAudioSeconds = 5, .status = appstate::RecordingStatus::recording },
            false },
        { "audio held while paused", { .retainedAudioSeconds = 5, .status = appstate::RecordingStatus::paused }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for every row keeps one row's seed from showing the tools in the next.
        AppState fresh { AppStateDependencies {} };
        PostCallFacade tools { fresh };
        seed(fresh, c.values);
        turn();
        EXPECT_EQ(tools.hasPolishControls(), c.shown);
    }
}

} // namespace

TEST_F(PostCallFacadeTest, theRecapFollowsTheCallsTitleArtefactAndTranscribingEngines)
{
    EXPECT_EQ(facade.recapAudio(), (RecapStyle::AudioRoutes { .onDevice = true }))
        << "with no line yet, the engine in force says where audio goes";
    EXPECT_FALSE(facade.recapArtifact());

    // Title, artefact and transcript are changed one by one in the store before events run, and
    // the spy must still count a single signal.
    QSignalSpy changed(&facade, &PostCallFacade::recapChanged);
    SummaryArtifact summary;
    summary.tldr = { u"Agreed on annual billing."_s };
    appstate::StoreTestSeam::setMeetingTitle(store, u"Pricing sync"_s);
    appstate::StoreTestSeam::setStructuredArtifact(store, StructuredArtifact::summary(summary));
    TranscriptEntry cloud(QUuid::createUuid(), TranscriptSource::system, u"hello"_s, audioStart, std::nullopt,
        TranscriptionEngine::deepgram);
    seed(store, { .transcript = QList<TranscriptEntry> { farSideLine(1), cloud } });
    turn();
    EXPECT_EQ(changed.count(), 1) << "one announcement for the whole change";
    EXPECT_EQ(facade.recapTitle(), u"Pricing sync"_s);
    EXPECT_EQ(facade.recapArtifact(), StructuredArtifact::summary(summary));
    // The routes now follow the engines of the lines: the local line sets onDevice and the cloud
    // line adds its service, so a mixed call reports both.
    EXPECT_EQ(facade.recapAudio(), (RecapStyle::AudioRoutes { .onDevice = true, .services = { u"Deepgram"_s } }));
    EXPECT_TRUE(facade.recapDestinations().isEmpty()) << "no connector manager, no destination";
}

// The decision rests on tool names alone; the helper below sets nothing else.
TEST(PostCallFacadeRules, onlyAToolThatCreatesATaskMakesADestination)
{
    const auto tools = [](const QStringList &names) {
        QList<MCPTool> listed;
        for (const QString &name : names)
            listed.append(MCPTool { .name = name });
        return listed;
    };
    // One suitable tool is enough, and the words are found in snake_case as well as camelCase
    // names. The creating verb and the task noun must stand in the same name: "list_issues" has
    // only the noun and "create_page" only the verb, so together they still make no destination.
    EXPECT_TRUE(PostCallFacade::takesTasks(tools({ u"search"_s, u"create_issue"_s })));
    EXPECT_TRUE(PostCallFacade::takesTasks(tools({ u"addTodo"_s })));
    EXPECT_TRUE(PostCallFacade::takesTasks(tools({ u"NewTicket"_s })));
    EXPECT_FALSE(PostCallFacade::takesTasks(tools({ u"list_issues"_s, u"create_page"_s })));
    EXPECT_FALSE(PostCallFacade::takesTasks({}));
}

} // namespace VELMORA_UNITY_ID
