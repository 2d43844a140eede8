// The setup panel open through a first download at full speed: a model of the default one's size
// from a loopback hub, checked and converted on the engine's own thread, the panel drawn from
// what the download reports.
#include "Views/Onboarding/RecordingSetupPanel.h"

#include "AppState/AppState.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Audio/Permissions.h"
#include "Config/ConfigEnvironment.h"
#include "Config/ConfigKeys.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Whisper/WhisperModelSources.h"
#include "Presentation/SetupFacade.h"
#include "Views/Onboarding/SetupRows.h"
#include "support/FirstLaunchEngine.h"
#include "support/ModelHubMirror.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"
#include "support/WhisperTestCheckpoint.h"

#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Seam = appstate::StoreTestSeam;

namespace {

// Nothing is granted, so the checklist stays open whatever this machine's sound server says.
AppStateDependencies refused()
{
    AppStateDependencies dependencies;
    dependencies.hooks.microphonePermissionOverride
        = [](TaskContext) -> QCoro::Task<Permission> { co_return Permission::denied; };
    dependencies.hooks.screenRecordingPermissionOverride = [](TaskContext) -> QCoro::Task<bool> { co_return false; };
    return dependencies;
}

} // namespace

// Each pace of the bytes: as fast as the loopback goes (the client reads megabytes at a time),
// and a fast connection's 64 MB/s in the pieces of a few dozen kilobytes a real network hands
// over, some fourteen thousand reads of the download.
TEST(RecordingSetupPanelDownload, theOpenPanelFollowsAFirstDownloadStepByStepAndRebuildsOnlyForWhatItShows)
{
    test::TempHome home;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::optional<WhisperModelSource> published = test::publishCheckpoint(
        folder.path(), test::catalogueWeightsBytes(u"small"_s), u"small"_s, u"tests/whisper-small"_s);
    ASSERT_TRUE(published);
    ASSERT_GT(published->manifest.totalSize(), 900'000'000);
    QStringList paths;
    for (const WhisperModelFile &file : published->manifest.files)
        paths.append(file.path);
    const struct
    {
        const char *pace;
        qint64 bytesPerSecond;
        std::chrono::milliseconds tick;
    } paces[] = { { "full speed", 0, 10ms }, { "64 MB/s", 64'000'000, 1ms } };
    for (const auto &pace : paces) {
        SCOPED_TRACE(pace.pace);
        test::ModelHubMirrorThread hub(pace.bytesPerSecond, pace.tick);
        hub.serve(published->manifest.repository, published->manifest.revision, folder.path(), paths);

        const auto engine = test::firstLaunchEngine(
            *published, hub.url(), home.home() + u"/Documents-"_s + QString::number(pace.bytesPerSecond));

        AppState store { refused() };
        store.userDefaults().setString(Config::Keys::transcriptionEngine, u"local"_s);
        Seam::setSelectedTranscriptionEngine(store, TranscriptionEngine::local);
        Seam::setTranscriber(store, engine);
        int programLookups = 0;
        SetupFacade setup(
            store, nullptr, [] { return SetupPanelText::KeyringState::unlocked; },
            [](const QStringList &) { return true; }, { .findProgram = [&programLookups](const QString &) {
                ++programLookups;
                return QString();
            } });
        setup.setChecksLive(false);
        RecordingSetupPanel panel(setup);
        panel.resize(560, 900);
        panel.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return store.savedCalls().isListed(); }, 10000));
        async::drainPostedWork();
        ASSERT_TRUE(panel.isExpanded());
        ASSERT_EQ(panel.modelRow()->control(), SetupPanelText::ModelControl::download);

        // Every rebuild of the panel, with what its model row then shows.
        struct Drawn
        {
            SetupPanelText::ModelControl control;
            QString progress;
            bool expanded;
        };
        QList<Drawn> drawn;
        QObject::connect(&setup, &SetupFacade::changed, &panel, [&] {
            const auto *progress = panel.modelRow()->findChild<QLabel *>(u"setup.model.progress"_s);
            drawn.append({ panel.modelRow()->control(),
                progress && progress->isVisibleTo(&panel) ? progress->text() : QString(), panel.isExpanded() });
        });
        const int measured = Config::SystemFacts::measurementCount();
        const int ledgerReads = MeetingDeletionOutbox::ledgerReadCount();
        const int lookups = programLookups;

        store.engineSelection().prepareLocalModel();
        const auto state = [&] { return store.transcriptionRoute().transcriptionState().value().kind; };
        using State = appstate::TranscriptionState;
        // The bound only stops a broken download from hanging the run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return state() == State::ready || state() == State::failed; }, 100'000));
        ASSERT_EQ(state(), State::ready)
            << store.transcriptionRoute().transcriptionState().value().reason.toStdString();
        // The panel follows the store at its next turn.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return panel.modelRow()->control() == SetupPanelText::ModelControl::ready; }));
        test::runAsync(engine->shutdown(TaskContext()));

        // At most one rebuild for each whole percent of the download and of the conversion, each
        // file's check and the download going on after it, and the store's own few changes.
        const qsizetype files = published->manifest.files.size();
        EXPECT_LE(drawn.size(), 2 * 101 + 2 * files + 12);
        // Nothing that stays put during a launch is read again for a rebuild.
        EXPECT_EQ(Config::SystemFacts::measurementCount(), measured) << "the machine's facts are measured once";
        EXPECT_EQ(programLookups, lookups) << "PATH is searched once for the settings program";
        EXPECT_EQ(MeetingDeletionOutbox::ledgerReadCount(), ledgerReads) << "first use follows the saved calls";

        // Each named step shows in the open panel, in order.
        using Control = SetupPanelText::ModelControl;
        EXPECT_TRUE(std::all_of(drawn.cbegin(), drawn.cend(), [](const Drawn &d) { return d.expanded; }));
        static const QRegularExpression share(u"\\A\\d+%( · (under a minute|about \\d+ min) left)?\\z"_s);
        const auto first
            = [&](auto shows) { return std::find_if(drawn.cbegin(), drawn.cend(), shows) - drawn.cbegin(); };
        const qsizetype downloading = first(
            [](const Drawn &d) { return d.control == Control::progress && share.match(d.progress).hasMatch(); });
        const qsizetype checking = first(
            [](const Drawn &d) { return d.control == Control::progress && d.progress == u"Checking the download…"_s; });
        const qsizetype converting = first([](const Drawn &d) {
            return d.control == Control::progress && d.progress.startsWith(u"Converting the model… "_s);
        });
        EXPECT_LT(downloading, checking);
        EXPECT_LT(checking, converting);
        EXPECT_LT(converting, drawn.size());
        ASSERT_FALSE(drawn.isEmpty());
        EXPECT_EQ(drawn.constLast().control, Control::ready);
    }
}

} // namespace VELMORA_UNITY_ID
