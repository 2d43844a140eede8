// The readiness snapshot the setup panel and the tour read on every paint.
#include "AppState/Readiness/Readiness.h"
#include "AppState/AppState.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/StoreTestSeam.h"
#include "AppStateTestFixture.h"
#include "Audio/Permissions.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using appstate::Readiness;
using appstate::TranscriptionState;
using RecordingReadiness::ModelState;

namespace {

// The store with its outside facts replaced by members: which models are on disk and what the two
// permissions are. Tests change the members and watch when the snapshot takes them up.
class ReadinessTest : public StoreFixture
{
protected:
    ReadinessTest()
    {
        UserDefaults &defaults = UserDefaults::standard();
        defaults.setBool(Config::Keys::localModelHardwareDefaultV2, true); // no one-time migration
        defaults.setString(Config::Keys::transcriptionEngine, u"local"_s);
        AppStateDependencies dependencies;
        // Counts each look at the disk, so a test can show that reading the snapshot does not
        // cause one.
        dependencies.localModelDownloadedProvider = [this](const QString &id) {
            ++diskChecks;
            return installed.contains(id);
        };
        // The members are read when the store asks, not when the hook is set. Changing
        // `microphone` or `monitor` has no effect on the snapshot until `refreshPermissions` asks
        // again.
        dependencies.hooks.microphonePermissionOverride
            = [this](TaskContext) -> QCoro::Task<Permission> { co_return microphone; };
        dependencies.hooks.screenRecordingPermissionOverride
            = [this](TaskContext) -> QCoro::Task<bool> { co_return monitor; };
        rebuildStore(std::move(dependencies));
    }
    const Readiness &readiness() const { return state->readiness(); }
    void refreshPermissions() { runAsync(state->recordingStart().refreshPermissionStatus(TaskContext())); }

    QSet<QString> installed;
    int diskChecks = 0;
    Permission microphone = Permission::granted;
    bool monitor = true;
};

} // namespace

TEST(ReadinessModelState, offTheDeviceNoModelIsNeededAndOnItThePreparationDecides)
{
    // `onDisk` is what the disk would say if asked, and `asksDisk` whether it may be asked at all.
    struct Case
    {
        TranscriptionEngine route;
        TranscriptionState preparation;
        bool onDisk;
        ModelState expected;
        bool asksDisk;
    };
    const Case cases[] = {
        { TranscriptionEngine::server, TranscriptionState::idle, false, ModelState::notNeeded(), false },
        { TranscriptionEngine::deepgram, TranscriptionState::preparing, false, ModelState::notNeeded(), false },
        { TranscriptionEngine::whisper, TranscriptionState::idle, false, ModelState::notNeeded(), false },
        { TranscriptionEngine::local, TranscriptionState::idle, true, ModelState::ready(), true },
        { TranscriptionEngine::local, TranscriptionState::idle, false, ModelState::notPrepared(), true },
        { TranscriptionEngine::local, TranscriptionState::preparing, true, ModelState::preparing(), false },
        { TranscriptionEngine::local, TranscriptionState::ready, false, ModelState::ready(), false },
        { TranscriptionEngine::local, TranscriptionState::makeFailed(u"offline"_s), true,
            ModelState::failed(u"offline"_s), false },
    };
    // Only the local route in the idle state consults the disk. Elsewhere the answer is settled
    // without it: deepgram while preparing is still not needed, and a failed local preparation
    // stays failed although the files are there.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.route.rawValue().toStdString() << " " << int(c.preparation.kind));
        bool asked = false;
        EXPECT_EQ(Readiness::modelState(c.route, c.preparation,
                      [&] {
                          asked = true;
                          return c.onDisk;
                      }),
            c.expected);
        EXPECT_EQ(asked, c.asksDisk);
    }
}

TEST_F(ReadinessTest, theSnapshotFollowsTheStoreAndTheSettingsWithoutBeingTakenPerRead)
{
    refreshPermissions();
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setBool(u"consent.recording"_s, true);
    // A settings change needs a turn of the event loop before the expectations, whereas the
    // transcription states set further down are read back at once.
    QCoreApplication::processEvents();
    EXPECT_EQ(readiness().current().model, ModelState::notPrepared());
    EXPECT_TRUE(readiness().current().microphoneGranted);
    EXPECT_TRUE(readiness().current().systemAudioGranted);
    EXPECT_TRUE(readiness().current().affirmed);
    EXPECT_FALSE(readiness().current().cloudAvailable) << "no backend in tests";
    EXPECT_FALSE(defaults.contains(u"transcription.localModel"_s)) << "a snapshot writes none of the settings it reads";

    // The counts are taken once the snapshot has settled; 1,000 reads and one unrelated setting
    // must leave both as they are.
    const int taken = readiness().recomputations();
    const int checks = diskChecks;
    for (int i = 0; i < 1000; ++i)
        (void)readiness().current();
    defaults.setString(u"meeting.unrelated"_s, u"x"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(readiness().recomputations(), taken) << "reads and unrelated settings take nothing";
    EXPECT_EQ(diskChecks, checks);

    appstate::StoreTestSeam::setTranscriptionState(*state, TranscriptionState::preparing);
    EXPECT_EQ(readiness().current().model, ModelState::preparing());
    appstate::StoreTestSeam::setTranscriptionState(*state, TranscriptionState::makeFailed(u"disk full"_s));
    EXPECT_EQ(readiness().current().model, ModelState::failed(u"disk full"_s));
    // Adding the files announces nothing by itself. They are put in place first, and the change to
    // idle that follows makes the snapshot look at the disk again.
    installed.insert(Config::localWhisperModel(defaults));
    appstate::StoreTestSeam::setTranscriptionState(*state, TranscriptionState::idle);
    EXPECT_EQ(readiness().current().model, ModelState::ready()) << "files present before anything was prepared";

    microphone = Permission::denied;
    monitor = false;
    refreshPermissions();
    EXPECT_FALSE(readiness().current().microphoneGranted);
    EXPECT_FALSE(readiness().current().systemAudioGranted);
    // The list is compared in order, microphone before system audio. The model is ready and the
    // responsibility affirmed, so neither appears.
    EXPECT_EQ(RecordingReadiness::missing(readiness().current()),
        (QList { RecordingReadiness::Requirement::microphone, RecordingReadiness::Requirement::systemAudio }));
}

TEST_F(ReadinessTest, onlyAStoredBooleanTrueAffirmsTheRecordingResponsibility)
{
    UserDefaults &defaults = UserDefaults::standard();
    // The strings and the number 1 would all become true through `QVariant::toBool`, so the cases
    // show that the stored type counts and not a conversion. The invalid value stands for a key
    // that is absent.
    const std::pair<QVariant, bool> cases[] = {
        { QVariant(true), true },
        { QVariant(false), false },
        { QVariant(u"true"_s), false },
        { QVariant(u"yes"_s), false },
        { QVariant(qint64(1)), false },
        { QVariant(), false },
    };
    for (const auto &[value, affirmed] : cases) {
        if (value.isValid())
            defaults.setObject(u"consent.recording"_s, value);
        else
            defaults.removeObject(u"consent.recording"_s);
        // Lets the change reach the snapshot; without it, a case could be judged by the value of
        // the one before.
        QCoreApplication::processEvents();
        EXPECT_EQ(readiness().current().affirmed, affirmed) << value.toString().toStdString();
    }
}

TEST_F(ReadinessTest, aStoredRouteThatCannotRunCountsAsTheRouteInEffect)
{
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setString(Config::Keys::transcriptionEngine, u"deepgram"_s);
    QCoreApplication::processEvents();
    ASSERT_FALSE(Config::engineAvailable(TranscriptionEngine::deepgram)) << "signed out, no backend";
    // The route that replaces deepgram is taken from the configuration, not assumed. If it is
    // local, the model is not prepared, because `installed` is empty; on another route no model is
    // needed.
    const bool onDevice = Config::transcriptionEngineValue(defaults) == TranscriptionEngine::local;
    EXPECT_EQ(readiness().current().model, onDevice ? ModelState::notPrepared() : ModelState::notNeeded());
}

} // namespace VELMORA_UNITY_ID
