/*
 * Checks how a stopped call's far-side lines get speaker names from diarization. The first test
 * feeds utterances straight to the labelling function; the others drive the store, which picks the
 * backend or AssemblyAI, sends the retained audio, and applies the result to the transcript if the
 * call is still the same. The fixture has to rebuild the store before it adds audio, owner and
 * transcript, since those live in the store. Providers are passed in as dependencies, so a test
 * sets them up before building.
 */
#include "AppStateTestFixture.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "Audio/SessionAudioRecorder.h"
#include "Audio/WAVEncoder.h"
#include "Config/ProviderKeyStore.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Errors.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <cmath>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Line times and utterance offsets are both measured from this instant, so second 1 of a line and
// 1000 ms of an utterance are the same moment.
const QDateTime audioStart = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

// Takes seconds from the audio start and stores milliseconds, so 1.2 becomes 1200 ms. Without an
// end or a speaker, the entry has none.
TranscriptEntry line(TranscriptSource source, double at, std::optional<double> until = std::nullopt,
    std::optional<QString> speaker = std::nullopt)
{
    return TranscriptEntry(QUuid::createUuid(), source, u"words at %1"_s.arg(at),
        audioStart.addMSecs(qint64(at * 1000)), speaker, TranscriptionEngine::local, std::nullopt, std::nullopt,
        until ? std::optional(audioStart.addMSecs(qint64(*until * 1000))) : std::nullopt);
}

// A line without a speaker becomes "-", which keeps the list the same length as the transcript and
// lets it be compared by position.
QStringList speakers(const QList<TranscriptEntry> &lines)
{
    QStringList names;
    for (const auto &entry : lines)
        names << entry.speaker().value_or(u"-"_s);
    return names;
}

} // namespace

TEST(SpeakerLabels, utterancesBecomeSegmentsThatRelabelOnlyTheFarSideLinesTheyOverlap)
{
    using U = DiarizedUtterance;
    const auto system = TranscriptSource::system;
    struct Case
    {
        const char *name;
        QList<U> utterances;
        QList<TranscriptEntry> live;
        QStringList expected;
        bool truncated = false;
    };
    // In the first case the utterances are sorted, giving A 0–1500 ms and B from 1500 ms on. The
    // line at 0–1 s therefore goes to A and the one at 2–3 s to B, while the microphone line keeps
    // its name. In the second, the blank speaker ends A at 1000 ms, so the line at 1.2 s overlaps
    // nobody. In the third, the line at 1–3 s shares one second with each segment and the earlier
    // one wins. In the truncated case, 20 s less a 6 s chunk is 14 s: the line at 15 s stays
    // unlabelled.
    const Case cases[] = {
        { "out of order, ends taken from the successor",
            { { u"B"_s, {}, 1500, std::nullopt }, { u"A"_s, {}, 0, std::nullopt } },
            { line(system, 0, 1), line(system, 2, 3), line(TranscriptSource::mic, 0, 1, u"You"_s) },
            { u"Speaker A"_s, u"Speaker B"_s, u"You"_s } },
        { "a blank speaker is skipped but still ends its predecessor",
            { { u"A"_s, {}, 0, std::nullopt }, { u" \n"_s, {}, 1000, std::nullopt } },
            { line(system, 0, 0.5), line(system, 1.2, 2) }, { u"Speaker A"_s, u"-"_s } },
        { "an equal overlap takes the earlier segment; no overlap keeps the name",
            { { u"SPEAKER_01"_s, {}, 0, 2000 }, { u"spk2"_s, {}, 2000, 4000 } },
            { line(system, 1, 3), line(system, 5, 6, u"Them"_s) }, { u"Speaker 01"_s, u"Them"_s } },
        { "a truncated recording leaves its last live chunk unlabelled", { { u"A"_s, {}, 0, 20000 } },
            { line(system, 10, 11), line(system, 15, 16) }, { u"Speaker A"_s, u"-"_s }, true },
        { "control characters and bidirectional overrides are removed from remote ids",
            { { u"A\u202E\u0007\u0000x"_s, {}, 0, 2000 } }, { line(system, 0, 1) }, { u"Speaker Ax"_s } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 20 s retained; a 6-second chunk length.
        const auto labelled
            = appstate::FinalPass::applyingDiarizationLabels(c.live, c.utterances, audioStart, 20, c.truncated, 6);
        EXPECT_EQ(speakers(labelled), c.expected);
        // Labelling may change a line's speaker but must keep its id and position.
        for (qsizetype i = 0; i < labelled.size(); ++i)
            EXPECT_EQ(labelled[i].id(), c.live[i].id());
    }
    // A speaker id from the service is capped.
    const auto capped = appstate::FinalPass::applyingDiarizationLabels(
        { line(system, 0, 1) }, { { QString(500, u'x'), {}, 0, 1000 } }, audioStart, 20, false, 6);
    // The bound covers the whole displayed name, not just the 500-character id that came in.
    EXPECT_LE(capped[0].speaker()->size(), 80);
    // No usable duration: nothing changes.
    const QList<TranscriptEntry> live = { line(system, 0, 1) };
    // The utterance would overlap the line, so the zero retained duration is what prevents the
    // label here. Whole entries are compared, not just names.
    EXPECT_EQ(
        appstate::FinalPass::applyingDiarizationLabels(live, { { u"A"_s, {}, 0, 1000 } }, audioStart, 0, false, 6),
        live);
}

namespace {

// A stopped call with retained far-side audio owned by the signed-out device.
class SpeakerLabelsTest : public StoreFixture
{
protected:
    // Gives each test a working store without providers. A test that needs some calls build()
    // again, which replaces this store.
    SpeakerLabelsTest() { build(labelDependencies()); }

    // Calls saved under the test's home; a test adds its providers and passes them to build().
    AppStateDependencies labelDependencies()
    {
        AppStateDependencies dependencies;
        dependencies.sessionStore = std::make_shared<SessionStore>(home.path() + u"/calls"_s);
        return dependencies;
    }
    // A store over `dependencies` with the stopped call's audio and transcript.
    void build(AppStateDependencies dependencies)
    {
        // This must come first: everything below writes into the store that it creates.
        rebuildStore(std::move(dependencies));
        // Retention has to begin before the append, because the recorder used on the next line
        // belongs to it.
        state->recordingStart().beginSessionAudioRetention(nullptr, audioStart);
        // Ten seconds at 16 kHz, long enough to cover both transcript lines, which end at 3 s and
        // 8 s.
        state->retainedAudio().recorder()->append(std::vector<qint16>(16000 * 10, 1200));
        // A stopped call keeps its start and its owner, as the recording start set them.
        test::seam::setRecordingStartedAt(*state, audioStart);
        test::seam::setCurrentSessionOwnerAccountID(*state, state->accountScope().historyOwnerID());
        test::seam::setTranscript(*state,
            QList<TranscriptEntry> { line(TranscriptSource::system, 1, 3), line(TranscriptSource::system, 6, 8) });
        UserDefaults::standard().setObject(u"transcription.assemblyDiarization"_s, true);
    }

    bool runToEnd()
    {
        // True means that no run is in progress any more, not that labels were applied. It is also
        // true if the run never started or failed, so callers check the transcript, the error or
        // the provider's arguments afterwards.
        state->finalPass().diarizeNow();
        return waitUntil([this] { return !state->finalPass().diarizing().value(); });
    }
};

} // namespace

TEST_F(SpeakerLabelsTest, theRouteIsTheBackendWhileTheAudioFitsItElseAssemblyAIWithAKey)
{
    struct Case
    {
        const char *name;
        qint64 samples;
        bool backend;
        std::optional<QString> key;
        std::optional<appstate::DiarizationRoute> route;
    };
    using R = appstate::DiarizationRoute;
    // The limit falls between two neighbouring sample counts. At two bytes each, 13'107'178
    // samples make 26,214,356 bytes, and with the usual 44-byte WAV header exactly 25 MiB; one
    // more sample exceeds that. Past the limit AssemblyAI takes over if there is a key, and
    // without one there is no route. A key made of whitespace counts as absent.
    const Case cases[] = {
        { "fits the backend", 13'107'178, true, std::nullopt, R::server },
        { "one sample too many, no key", 13'107'179, true, std::nullopt, std::nullopt },
        { "too big for the backend, a key", 13'107'179, true, u"key"_s, R::assemblyAI },
        { "backend preferred over a key", 10, true, u"key"_s, R::server },
        { "a blank key is none", 10, false, u" \n"_s, std::nullopt },
    };
    // build() installs its own ten-second recording, so the recorder with the exact sample count
    // has to be swapped in after it.
    const auto buildWith = [this](bool backend, std::optional<QString> key, qint64 samples) {
        AppStateDependencies dependencies = labelDependencies();
        dependencies.hooks.serverDiarizationEligibilityOverride = backend;
        dependencies.assemblyDiarizationAPIKey = std::move(key);
        build(std::move(dependencies));
        // The cap lies above both boundary counts, so the full number of samples is kept and the
        // route depends on size, not on truncation.
        auto recorder = std::make_shared<SessionAudioRecorder>(SessionAudioRecorder::SampleCap { 13'200'000 });
        recorder->append(std::vector<qint16>(size_t(samples), 1));
        test::seam::setSessionRecorder(*state, recorder);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        buildWith(c.backend, c.key, c.samples);
        EXPECT_EQ(state->finalPass().currentDiarizationRoute(), c.route);
        EXPECT_EQ(state->finalPass().canDiarize(), c.route.has_value());
    }
    // Begins from a state that can diarize, so each refusal below comes from the one condition
    // just set. The status goes back to idle before the second condition is tried, to keep the two
    // apart.
    buildWith(false, u"key"_s, 10);
    ASSERT_TRUE(state->finalPass().canDiarize());
    test::seam::setStatus(*state, appstate::RecordingStatus::recording);
    EXPECT_FALSE(state->finalPass().canDiarize());
    test::seam::setStatus(*state, appstate::RecordingStatus::idle);
    test::seam::setLocalRetranscribing(*state, true);
    EXPECT_FALSE(state->finalPass().canDiarize());
}

TEST_F(SpeakerLabelsTest, aKeySavedOrRemovedInTheKeyringTurnsAssemblyAIOnAndOffAtOnce)
{
    auto keychain = std::make_shared<InMemoryKeychainStore>();
    ProviderKeyStore keys(keychain);
    runAsync(keys.load(TaskContext()));
    AppStateDependencies dependencies = labelDependencies();
    // With the backend ruled out, the route depends on the AssemblyAI key alone.
    dependencies.hooks.serverDiarizationEligibilityOverride = false;
    // A function instead of a fixed string: the store asks for the key when it needs it, so saving
    // or removing one shows up without a rebuild.
    dependencies.assemblyDiarizationAPIKey
        = std::function<QString()>([&keys] { return keys.key(ProviderKeySlot::assemblyAI()); });
    build(std::move(dependencies));
    auto recorder = std::make_shared<SessionAudioRecorder>(SessionAudioRecorder::SampleCap { 13'200'000 });
    recorder->append(std::vector<qint16>(size_t(10), 1));
    test::seam::setSessionRecorder(*state, recorder);
    EXPECT_FALSE(state->finalPass().hasAssemblyAI());

    ASSERT_TRUE(runAsync(keys.save(TaskContext(), ProviderKeySlot::assemblyAI(), u"aai-key"_s)).done);
    EXPECT_TRUE(state->finalPass().hasAssemblyAI());
    EXPECT_EQ(state->finalPass().currentDiarizationRoute(), appstate::DiarizationRoute::assemblyAI);

    ASSERT_TRUE(runAsync(keys.remove(TaskContext(), ProviderKeySlot::assemblyAI())).done);
    EXPECT_FALSE(state->finalPass().hasAssemblyAI());
    EXPECT_EQ(state->finalPass().currentDiarizationRoute(), std::nullopt);
}

TEST_F(SpeakerLabelsTest, theBackendLabelsTheCallOverTheNetworkAndTheLabelsAreSaved)
{
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    Config::Environment environment = Config::Environment::current();
    // The address has to be set before the provider is made from this environment, so that its
    // request reaches the local server.
    environment.build.backendURL = server.url().toString();
    AppStateDependencies dependencies = labelDependencies();
    dependencies.serverDiarizationProvider
        = appstate::FinalPass::defaultServerDiarizationProvider(environment, &network);
    dependencies.hooks.serverDiarizationEligibilityOverride = true;
    dependencies.serverDiarizationAccessTokenProvider = [](TaskContext) -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(u"account-token"_s);
    };
    build(std::move(dependencies));
    // A successful run must clear this older message, which is checked after the labels.
    test::seam::setLastError(*state, u"an older failure"_s);
    // The first utterance, 0.5–3.5 s, covers the line at 1–3 s, and the second, 5.5–9 s, covers
    // the line at 6–8 s, so each line gets a different speaker.
    server.on("POST", "/api/diarize", Response::json(R"({"utterances":[
        {"speaker":"A","text":"one","startMs":500,"endMs":3500},
        {"speaker":"B","text":"two","startMs":5500,"endMs":9000}]})"));

    ASSERT_TRUE(runToEnd());

    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer account-token"));
    // The whole retained audio, as one 16 kHz WAV.
    const QByteArray wav = WAVEncoder::encode(std::vector<qint16>(16000 * 10, 1200), 16000);
    EXPECT_TRUE(request.body.contains(wav));
    EXPECT_EQ(speakers(state->recordingState().transcript.value()), (QStringList { u"Speaker A"_s, u"Speaker B"_s }));
    EXPECT_FALSE(state->contextState().lastError.value());
    EXPECT_FALSE(state->finalPass().diarizationRunID());
    // Loading from the session store under the call's id and owner shows that the labels reached
    // storage, not just the transcript in memory.
    const auto saved = state->savedCalls().sessionStore()->load(
        state->contextState().currentSessionID, state->accountScope().historyOwnerID());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->entries, state->recordingState().transcript.value());

    // A failure status shows the server's own message.
    server.on("POST", "/api/diarize", Response::json(R"({"error":"Audio too long.","code":"E1"})", 413));
    ASSERT_TRUE(runToEnd());
    // The text comes from the "error" field of the 413 response; neither the status nor the "code"
    // field is part of it.
    EXPECT_EQ(state->contextState().lastError.value(), u"Audio too long."_s);
}

TEST_F(SpeakerLabelsTest, aResultArrivingAfterTheCallChangedIsDroppedWithoutAWord)
{
    struct Case
    {
        const char *name;
        std::function<void(AppState &)> change;
        bool fails;
    };
    // Each change makes the pending result stale in its own way: different lines, no audio, or a
    // different call id. The first case also fails, to show that an outdated failure stays as
    // silent as an outdated success.
    const Case cases[] = {
        { "an edited transcript, the service failing",
            [](AppState &s) {
                test::seam::setTranscript(s, QList<TranscriptEntry> { line(TranscriptSource::system, 1, 2) });
            },
            true },
        { "the audio discarded", [](AppState &s) { s.finalPass().discardRetainedAudio(); }, false },
        { "another call", [](AppState &s) { test::seam::setCurrentSessionID(s, QUuid::createUuid()); }, false },
    };
    // The provider is installed once, before the loop, and reads the current case through this
    // pointer, so it must be set before each run.
    const Case *current = nullptr;
    AppStateDependencies dependencies = labelDependencies();
    dependencies.assemblyDiarizationAPIKey = u"key"_s;
    dependencies.assemblyDiarizationProvider = [this, &current](TaskContext, QByteArray, QString, QString,
                                                   std::optional<int>) -> QCoro::Task<QList<DiarizedUtterance>> {
        // Changing the call inside the provider places the change after the request began and
        // before its result is returned, with no timing involved.
        current->change(*state);
        if (current->fails)
            throw Error(u"AssemblyAI transcription timed out."_s);
        // One utterance over 0–9 s overlaps the lines at 1–3 s and 6–8 s, so the label would
        // appear if the result were wrongly accepted.
        co_return QList<DiarizedUtterance> { { u"A"_s, u"x"_s, 0, 9000 } };
    };
    build(std::move(dependencies));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        // An earlier case discards the audio, so retention starts afresh in each case; otherwise
        // there might be nothing to send and the provider would not be reached.
        state->recordingStart().beginSessionAudioRetention(nullptr, audioStart);
        state->retainedAudio().recorder()->append(std::vector<qint16>(16000 * 10, 1200));
        test::seam::setLastError(*state, std::nullopt);
        ASSERT_TRUE(runToEnd());
        EXPECT_FALSE(speakers(state->recordingState().transcript.value()).contains(u"Speaker A"_s));
        EXPECT_FALSE(state->contextState().lastError.value());
    }
}

TEST_F(SpeakerLabelsTest, assemblyAIIsToldHowManyOtherSpeakersToExpect)
{
    // The outer optional records whether the provider was called, the inner one what it was told.
    // A call without a hint is thus distinct from no call at all.
    std::optional<std::optional<int>> told;
    QString keyUsed;
    AppStateDependencies dependencies = labelDependencies();
    dependencies.assemblyDiarizationAPIKey = u" key "_s;
    dependencies.assemblyDiarizationProvider
        = [&](TaskContext, QByteArray, QString, QString key,
              std::optional<int> expected) -> QCoro::Task<QList<DiarizedUtterance>> {
        told = expected;
        keyUsed = key;
        co_return QList<DiarizedUtterance> {};
    };
    build(std::move(dependencies));
    // The count passed on leaves out one attendee, so 5 become 4. For 0 or 1 attendees there is no
    // hint, and 30 would give 29 but is capped at 10.
    const std::pair<int, std::optional<int>> cases[]
        = { { 0, std::nullopt }, { 1, std::nullopt }, { 5, 4 }, { 30, 10 } };
    for (const auto &[attendees, expected] : cases) {
        test::seam::setCallAttendeeCount(*state, attendees);
        // Cleared before each run so that the value from the previous attendee count cannot pass
        // for this one.
        told.reset();
        ASSERT_TRUE(runToEnd());
        ASSERT_TRUE(told) << attendees;
        EXPECT_EQ(*told, expected) << attendees;
    }
    // The key was supplied with a space on either side and reaches the provider trimmed.
    EXPECT_EQ(keyUsed, u"key"_s);
}

} // namespace VELMORA_UNITY_ID
