#include "AI/BrainstormService.h"
#include "AppState/AppState.h"
#include "AppState/AppStateRecords.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Net/DomainError.h"
#include "Persistence/SessionStore.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "Transcription/PromptDictation.h"

#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// What the application entry passes, and nothing else: every collaborator a recording, its stop
// and the final pass after it reach for must be there.
TEST(AppStateProductionDefaults, aStoreBuiltFromTheEntrysArgumentsHasEveryCollaboratorOfACall)
{
    test::TempHome home;
    NotificationCenter center;
    const auto sessions = std::make_shared<SessionStore>(home.dataHome() + u"/calls"_s);
    AppStateDependencies dependencies
        = AppStateDependencies::production(std::make_shared<InMemoryKeychainStore>(), sessions, &center);

    ASSERT_TRUE(dependencies.transcriptionServiceFactory);
    ASSERT_TRUE(dependencies.transcriptionEngineAvailability);
    ASSERT_TRUE(dependencies.localFinalPassServiceFactory) << "a stop's final pass needs its engine";
    const auto first = dependencies.localFinalPassServiceFactory(u"tiny"_s, u"en"_s, u"Kestrom"_s);
    const auto second = dependencies.localFinalPassServiceFactory(u"tiny"_s, u"en"_s, u"Kestrom"_s);
    EXPECT_NE(dynamic_cast<LocalWhisperTranscription *>(first.get()), nullptr) << "an on-device engine";
    EXPECT_NE(first, second) << "each pass builds its own engine";

    AppState state(std::move(dependencies));
    EXPECT_NE(state.transcriptionRoute().transcriber(), nullptr);
    EXPECT_NE(state.recordingState().systemCapture, nullptr);
    EXPECT_NE(state.recordingState().micCapture, nullptr);
    EXPECT_NE(state.recordingState().liveAudioCaptureGate, nullptr);
    EXPECT_NE(state.retainedAudio().recorder(), nullptr);
    EXPECT_NE(state.recordingState().dictation, nullptr);
    EXPECT_EQ(state.notifications(), &center);
}

// The default scan provider hands the request to the scan service, which sends it to the build's
// backend (a stand-in host that resolves nowhere here) and never falls back to a model.
TEST(AppStateProductionDefaults, aBlindSpotScanGoesToTheBuildsBackend)
{
    test::TempHome home;
    NotificationCenter center;
    AppStateDependencies dependencies = AppStateDependencies::production(std::make_shared<InMemoryKeychainStore>(),
        std::make_shared<SessionStore>(home.dataHome() + u"/calls"_s), &center);
    ASSERT_TRUE(dependencies.blindSpotSuggestionProvider);
    appstate::BlindSpotProviderRequest request;
    request.goal = u"Close the deal"_s;
    request.transcript = u"[mic] Who signs off on the budget?"_s;
    EXPECT_THROW(test::runAsync(dependencies.blindSpotSuggestionProvider(TaskContext(), request)), URLTransportError);
}

} // namespace

} // namespace VELMORA_UNITY_ID
