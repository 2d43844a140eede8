/*
 * Checks which transcriber the store builds when no factory is injected and the engine factory
 * supplies it. One test covers the default wiring, and the other two set the stored switches
 * against the switches handed over by a snapshot or a rebuild, then identify the result by dynamic
 * cast. The store's transcriber is shut down through retire() before the store goes out of scope,
 * and services the tests build themselves are shut down separately. The switches live in the
 * standard user defaults, so the tests that set them also remove them.
 */
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Persistence/SessionStore.h"
#include "Platform/Async.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "Transcription/ParakeetLiveTranscription.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Transcription/RussianCaptionDriftGuard.h"
#include "Transcription/ServerFallbackTranscription.h"
#include "Transcription/TranscriptionEngineFactory.h"

#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A store with nothing injected but its folders: its transcribers come from the engine factory.
class AppStateEngineFactory : public ::testing::Test
{
protected:
    AppStateDependencies dependencies(std::optional<RecordingSettingsSnapshot> snapshot = std::nullopt)
    {
        AppStateDependencies d;
        d.notificationCenter = &center;
        d.sessionStore = sessions;
        if (snapshot)
            d.initialTranscriptionSettings = std::make_shared<RecordingSettingsSnapshot>(*snapshot);
        return d;
    }
    // Shuts the transcriber down and then runs the work this has posted, while the store still
    // exists. The route may hold no transcriber, hence the check.
    static void retire(AppState &state)
    {
        if (state.transcriptionRoute().transcriber())
            test::runAsync(state.transcriptionRoute().transcriber()->shutdown(TaskContext()));
        async::drainPostedWork();
    }

    // Members are initialised in declaration order, and sessions builds its path from
    // home.dataHome(). Moving home below sessions would read it before it is constructed.
    test::TempHome home;
    NotificationCenter center;
    std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>(home.dataHome() + u"/calls"_s);
};

} // namespace

TEST_F(AppStateEngineFactory, fillDefaultsPutsTheEngineFactoryInAndTheStoreStillKnowsItIsTheDefault)
{
    AppStateDependencies filled;
    filled.fillDefaults();
    ASSERT_TRUE(filled.transcriptionServiceFactory);
    // std::function::target returns non-null only when the stored callable has exactly this type,
    // so wrapping the default factory in a lambda would fail here.
    EXPECT_TRUE(filled.transcriptionServiceFactory.target<DefaultTranscriptionServiceFactory>());

    AppState state(AppStateDependencies::production(nullptr, sessions, &center));
    EXPECT_TRUE(state.transcriptionRoute().usesDefaultTranscriptionServiceFactory());
    EXPECT_TRUE(appstate::StoreTestSeam::transcriptionServiceFactory(state));
    // Either type is accepted, because the default engine depends on how the build is configured.
    EXPECT_TRUE(std::dynamic_pointer_cast<ServerFallbackTranscription>(state.transcriptionRoute().transcriber())
        || std::dynamic_pointer_cast<LocalWhisperTranscription>(state.transcriptionRoute().transcriber()))
        << "the build's default route is server or local";
    retire(state);
}

TEST_F(AppStateEngineFactory, theFirstTranscriberFollowsTheSnapshotNotTheStoredSwitches)
{
    // Stored: no drift guard. The snapshot asks for it; Parakeet is on for Russian.
    UserDefaults::standard().setBool(u"transcription.parakeetLive"_s, true);
    // The stored switch contradicts the snapshot on purpose. A guard around the transcriber can
    // then only come from the snapshot's own value.
    UserDefaults::standard().setBool(u"transcription.parakeetRussianDriftGuard"_s, false);
    RecordingSettingsSnapshot snapshot;
    snapshot.engine = TranscriptionEngine::local;
    snapshot.language = u"ru"_s;
    snapshot.localModel = u"small"_s;
    snapshot.glossary = u"Kafka"_s;
    snapshot.localSpeakerDiarizationEnabled = false;
    snapshot.parakeetRussianDriftGuardEnabled = true;
    AppState state(dependencies(snapshot));
    const auto guard
        = std::dynamic_pointer_cast<RussianCaptionDriftGuardTranscription>(state.transcriptionRoute().transcriber());
    ASSERT_TRUE(guard);
    // The guard is a wrapper: its primary is the Parakeet engine chosen by the parakeetLive
    // switch, and the snapshot's glossary becomes its protected terms.
    EXPECT_TRUE(std::dynamic_pointer_cast<ParakeetLiveTranscription>(guard->primary()));
    EXPECT_EQ(guard->protectedTerms(), QStringList { u"Kafka"_s });
    EXPECT_TRUE(state.transcriptionRoute().usesDefaultTranscriptionServiceFactory());
    retire(state);

    // The stored factory reads the switches when called: now no drift guard.
    const auto later = appstate::StoreTestSeam::transcriptionServiceFactory(state)(
        TranscriptionEngine::local, u"ru"_s, QString(), u"small"_s, std::nullopt);
    EXPECT_TRUE(std::dynamic_pointer_cast<ParakeetLiveTranscription>(later));
    // The test called the factory itself, so the store does not hold this service and retire()
    // does not reach it.
    test::runAsync(later->shutdown(TaskContext()));
    UserDefaults::standard().removeObject(u"transcription.parakeetLive"_s);
    UserDefaults::standard().removeObject(u"transcription.parakeetRussianDriftGuard"_s);
}

TEST_F(AppStateEngineFactory, theStoresOwnRebuildsHandTheirSwitchesToTheEngineFactory)
{
    // Stored: no drift guard; the rebuild asks for one, as a recording's snapshot would.
    UserDefaults::standard().setBool(u"transcription.parakeetLive"_s, true);
    UserDefaults::standard().setBool(u"transcription.parakeetRussianDriftGuard"_s, false);
    AppState state(dependencies());
    ASSERT_TRUE(state.transcriptionRoute().usesDefaultTranscriptionServiceFactory());
    // The two calls differ only in the fifth argument, the drift guard switch: true gives the
    // guard, false gives bare Parakeet. The stored value is false both times, so the first result
    // shows that the argument wins.
    const auto guarded = state.engineSelection().makeTranscriptionService(
        TranscriptionEngine::local, u"ru"_s, u"Kafka"_s, u"small"_s, true, false, std::nullopt, nullptr, false);
    EXPECT_TRUE(std::dynamic_pointer_cast<RussianCaptionDriftGuardTranscription>(guarded));
    const auto plain = state.engineSelection().makeTranscriptionService(
        TranscriptionEngine::local, u"ru"_s, u"Kafka"_s, u"small"_s, false, false, std::nullopt, nullptr, false);
    EXPECT_TRUE(std::dynamic_pointer_cast<ParakeetLiveTranscription>(plain));
    // The expectations above do not stop the test, so a service may still be null when the loop
    // reaches it.
    for (const auto &service : { guarded, plain })
        if (service)
            test::runAsync(service->shutdown(TaskContext()));
    retire(state);
    UserDefaults::standard().removeObject(u"transcription.parakeetLive"_s);
    UserDefaults::standard().removeObject(u"transcription.parakeetRussianDriftGuard"_s);
}

} // namespace VELMORA_UNITY_ID
