// The on-device model's first download without a network: the store's real engines on the ggml
// runtime against a loopback model hub that is down, the system's reachability driven through its
// own feed. The install is tried once, not at every chunk; the network's return tries it once more
// by itself; and what the user reads names only what helps.
#include "AppState/AppState.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Config/ConfigKeys.h"
#include "Config/LocalWhisperModel.h"
#include "Platform/Async.h"
#include "Platform/NetworkReachability.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Platform/Whisper/WhisperModelGenerator.h"
#include "Presentation/SetupFacade.h"
#include "Presentation/TranscriptEmptyState.h"
#include "Transcription/LocalModelDownloadMonitor.h"
#include "Transcription/LocalModelRefusals.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "Transcription/TranscriptionRemedyOffers.h"
#include "support/ForwardingWhisperRuntime.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"
#include "support/SmallDisk.h"
#include "support/TempHome.h"

#include <QCryptographicHash>
#include <QStorageInfo>

#include <gtest/gtest.h>

#include <atomic>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Used both in the manifest and in the hub's route, so the address the runtime asks for is the one
// the hub answers. Change it in one place only and the download no longer finds the file.
const QString commit = u"0123456789abcdef0123456789abcdef01234567"_s;

// The ggml runtime, counting the installs the engine starts.
class CountedRuntime final : public ForwardingWhisperRuntime
{
public:
    using ForwardingWhisperRuntime::ForwardingWhisperRuntime;
    QCoro::Task<void> downloadModel(TaskContext context, QString model, QString modelsRoot, ProgressHandler progress,
        ByteProgressHandler bytes, CheckHandler checking, ConversionHandler converting) override
    {
        // Counted before the forwarded call is awaited, so an install that fails counts as much as
        // one that succeeds.
        ++installs;
        co_await inner()->downloadModel(context, model, modelsRoot, progress, bytes, checking, converting);
    }

    // Atomic, so the test can read the count whichever thread runs the install.
    std::atomic<int> installs = 0;
};

// Holds a loopback hub, a reachability feed and one counted runtime for the whole test, while
// launch() builds the store on top of them later. A test can therefore set the network and the hub
// before the store first looks at them, and the install count carries on across launches.
class OfflineModelInstall : public testing::Test
{
protected:
    OfflineModelInstall()
    {
        // The refusals are shared by the whole process, so those left by an earlier test could
        // change what this one tries. They are cleared here and again in the destructor.
        LocalModelRefusals::shared().forgetAll();
        UserDefaults &defaults = UserDefaults::standard();
        defaults.setBool(Config::Keys::localModelHardwareDefaultV2, true); // no one-time migration
        defaults.setString(Config::Keys::transcriptionEngine, u"local"_s);
        defaults.setString(Config::Keys::localModelProvenance, u"user"_s);
        defaults.setString(Config::Keys::localModel, u"base"_s);
        // The same bytes are served by the hub and used for the manifest's size and SHA-256, so a
        // completed download matches what the manifest promises.
        model = whisper::WhisperModelGenerator::generate(whisper::WhisperModelShape::micro(), 7);
        WhisperModelSource source;
        source.model = u"base"_s;
        source.manifest = { u"tests/whisper-base"_s, commit, u"openai_whisper-base"_s,
            { { u"ggml-micro.bin"_s, model.size(),
                QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex() } } };
        hub.on("GET", ("/tests/whisper-base/resolve/"_L1 + commit + "/ggml-micro.bin"_L1).toUtf8(),
            Response(200, model).header("Content-Type", "application/octet-stream"));
        GgmlWhisperRuntime::Options options;
        options.models = { source };
        options.hubEndpoint = hub.url(QByteArrayView(""));
        options.threads = 2;
        runtime = std::make_shared<CountedRuntime>(std::make_shared<GgmlWhisperRuntime>(options));
    }
    // The transcriber is shut down while its store still exists, and the setup facade goes before
    // the store it was built on. Posted work is drained before the fixture's members are
    // destroyed, since it may still refer to them. The store can be null here, because the last
    // test resets it at the end of each round.
    ~OfflineModelInstall() override
    {
        if (store)
            runAsync(store->engineSelection().shutDownTranscriber(TaskContext()));
        setup.reset();
        store.reset();
        async::drainPostedWork();
        LocalModelRefusals::shared().forgetAll();
    }

    // The store as the app builds it, its on-device engines over the counted runtime, their
    // models kept under `documents`.
    void launch(const QString &documents)
    {
        AppStateDependencies dependencies;
        dependencies.networkReachability = &network;
        // Ignores the requested engine and builds an on-device service every time. Each call gives
        // a new service on the one shared runtime, so a rebuilt service shows as a new pointer
        // while the install count continues. The folder is captured by value because the factory
        // can be called long after launch() returns.
        dependencies.transcriptionServiceFactory = [this, documents](TranscriptionEngine, QString language, QString,
                                                       QString localModel, std::optional<QString>) {
            LocalWhisperTranscription::Options engine;
            engine.model = localModel;
            engine.language = language;
            engine.temperatureFallbackCount = 0;
            LocalWhisperTranscription::Environment environment;
            environment.executor = &mainExecutor();
            // A fixed thermal state keeps the heat of the machine running the tests from affecting
            // the result.
            environment.thermalStateProvider = [] { return ThermalState::nominal; };
            environment.documentsDirectory = [documents]() -> std::optional<QString> { return documents; };
            environment.downloadMonitor = &monitor;
            return std::make_shared<LocalWhisperTranscription>(
                runtime, UserDefaults::standard(), std::move(engine), environment);
        };
        store = std::make_unique<AppState>(std::move(dependencies));
        setup = std::make_unique<SetupFacade>(*store, nullptr, [] { return SetupPanelText::KeyringState::unlocked; });
    }
    appstate::TranscriptionState state() const { return store->transcriptionRoute().transcriptionState().value(); }
    // The store's own preparation (as at launch) or the user's Retry, until it ends failed or ready.
    appstate::TranscriptionState settle()
    {
        using Kind = appstate::TranscriptionState;
        // Returns at once if the state is already failed or ready. After a retry the caller must
        // first wait for a sign that the new attempt has begun, or it would read the previous
        // failure. A timeout is recorded as a failure, but the state is still returned.
        EXPECT_TRUE(waitUntil(
            [&] { return state().kind == Kind::failed || state().kind == Kind::ready; }, std::chrono::seconds(30)));
        return state();
    }
    // The chunks of a call on the store's own chunk road.
    void chunks(int count)
    {
        // Each chunk is awaited before the next is sent, so the chunks run one after another. An
        // install started per chunk would show up as that many more in the count.
        for (int index = 0; index < count; ++index)
            runAsync(store->chunkRoad().dispatchTranscription(TaskContext(), QByteArray(44 + 32000, '\0'),
                         TranscriptSource::system, std::nullopt, nullptr, TranscriptionEngine::local, std::nullopt,
                         std::nullopt, std::nullopt),
                std::chrono::seconds(30));
    }
    // No error reads as an empty string, so a comparison with an expected text fails plainly.
    QString toast() const { return store->contextState().lastError.value().value_or(QString()); }
    // The transcript's notice while a call records with the route failed.
    QString transcriptNotice() const
    {
        // The remedies are worked out afresh on each call from the current settings, so the notice
        // matches the state at that moment. The message is the failure reason, a blank line and
        // then the advice.
        return TranscriptEmptyState::presentation(true, TranscriptEmptyState::Transcription::failed, state().reason, {},
            TranscriptionRemedyOffers::current(
                UserDefaults::standard(), Config::Environment::current(), {}, [](const QString &) { return false; }))
            .message;
    }
    int modelRequests() const
    {
        int count = 0;
        // Counts by the end of the path, so requests for anything but the model file are left out.
        // Any recorded request for it counts, whatever the hub answered.
        for (const RecordedRequest &request : hub.requests())
            count += request.path.endsWith("/ggml-micro.bin") ? 1 : 0;
        return count;
    }

    // Members are destroyed in reverse order, so the store goes before the network, monitor and
    // hub it uses through plain pointers or connections. The temporary home comes first because it
    // must exist before the constructor writes settings, and must outlast everything that keeps
    // files in it.
    TempHome home;
    LoopbackHttpServer hub;
    NetworkReachability network;
    LocalModelDownloadMonitor monitor;
    QByteArray model;
    std::shared_ptr<CountedRuntime> runtime;
    std::unique_ptr<AppState> store;
    std::unique_ptr<SetupFacade> setup;
};

} // namespace

TEST_F(OfflineModelInstall, theInstallIsTriedOnceUntilTheNetworkIsBackThenOnceByItself)
{
    const QString offline = u"This computer is offline, and the Basic on-device model needs to download once "_s
                            u"before it can transcribe."_s;
    const QString advice = u"it downloads by itself once the network is back. Meanwhile you can use a model file "_s
                           u"of your own in Settings → Transcription."_s;
    // The network state and the hub are set before launch(), so the store's first attempt already
    // meets them.
    network.note(NetworkReachability::State::offline);
    hub.stopListening();
    launch(home.home() + u"/Documents"_s);

    // The launch's preparation, then the chunks of a call and the store's preparation again.
    store->engineSelection().prepareLocalModel();
    EXPECT_EQ(settle(), appstate::TranscriptionState::makeFailed(offline));
    // The toast joins both texts into one sentence: chopped(1) drops the reason's full stop,
    // giving "before it can transcribe — it downloads by itself once the network is back."
    EXPECT_EQ(toast(), u"On-device transcription model couldn't load: "_s + offline.chopped(1) + u" — "_s + advice);
    chunks(6);
    store->engineSelection().prepareLocalModel();
    async::drainPostedWork();
    // Two preparations and six chunks add up to one install: after the first failure, neither a
    // chunk nor the store's own preparation starts another.
    EXPECT_EQ(runtime->installs, 1);
    // In the transcript the advice is a paragraph of its own, so its first letter is raised: "it
    // downloads" becomes "It downloads".
    EXPECT_EQ(transcriptNotice(), offline + u"\n\n"_s + advice.left(1).toUpper() + advice.mid(1));

    // Back: once by itself, without a chunk, and the model is in.
    ASSERT_TRUE(hub.listenAgain());
    // The hub has to listen before this note, because the note itself sets off the retry. In the
    // other order the second attempt could meet a dead hub and fail, with no further attempt to
    // follow.
    network.note(NetworkReachability::State::online);
    EXPECT_TRUE(
        waitUntil([&] { return state().kind == appstate::TranscriptionState::ready; }, std::chrono::seconds(30)));
    EXPECT_EQ(runtime->installs, 2);
    // Two installs but one request: the first attempt failed while the hub was down and never
    // reached it.
    EXPECT_EQ(modelRequests(), 1);
    chunks(2);
    // With the model in place, a further loss and return of the network must start nothing. The
    // posted work is drained first, so a retry that was wrongly queued would show in the counts.
    network.note(NetworkReachability::State::offline);
    network.note(NetworkReachability::State::online);
    async::drainPostedWork();
    EXPECT_EQ(runtime->installs, 2);
    EXPECT_EQ(modelRequests(), 1);
}

TEST_F(OfflineModelInstall, theUsersRetryAndEachReturnOfTheNetworkAskOnceMore)
{
    network.note(NetworkReachability::State::online);
    // Online with a dead hub separates the two causes: the same missing download must now blame
    // the hub, not the computer's connection.
    hub.stopListening();
    launch(home.home() + u"/Documents"_s);
    store->engineSelection().prepareLocalModel();
    // Online, yet the hub out of reach: the words say so.
    const auto unreachable
        = appstate::TranscriptionState::makeFailed(u"The model hub can't be reached from this "_s
                                                   u"computer, and the Basic on-device model needs "_s
                                                   u"to download once before it can transcribe."_s);
    EXPECT_EQ(settle(), unreachable);
    chunks(3);
    EXPECT_EQ(runtime->installs, 1);
    // The user's Retry asks again, once, however many chunks follow.
    const TranscriptionService *before = store->transcriptionRoute().transcriber().get();
    setup->prepareLocalModel();
    // Right after Retry the old failure may still be showing, and settle() would accept it. This
    // waits until the service has been replaced or the state has left failed. The earlier pointer
    // is only compared, never followed.
    EXPECT_TRUE(waitUntil([&] {
        return store->transcriptionRoute().transcriber().get() != before
            || state().kind != appstate::TranscriptionState::failed;
    }));
    EXPECT_EQ(settle(), unreachable);
    chunks(3);
    EXPECT_EQ(runtime->installs, 2);
    // A network that comes and goes asks once each time it comes back.
    network.note(NetworkReachability::State::offline);
    network.note(NetworkReachability::State::online);
    // Waits for the third install to start before settle(), for the same reason: the failure of
    // the second attempt is still the current state when the network returns.
    EXPECT_TRUE(waitUntil([&] { return runtime->installs == 3; }));
    EXPECT_EQ(settle(), unreachable);
    chunks(3);
    EXPECT_EQ(runtime->installs, 3);
}

// What the user reads when the first download fails, by its cause: only what helps is named.
TEST_F(OfflineModelInstall, eachFailureOfTheFirstDownloadSaysWhatHelps)
{
    struct Case
    {
        const char *name;
        enum { offline, refused, diskFull } cause;
        QString reason; // the route's failure, the start of the toast
        QString advice;
    };
    const QString anotherModel = u"retry from the audio setup, or pick another on-device model in Settings → "_s
                                 u"Transcription."_s;
    const QList<Case> cases {
        { "offline", Case::offline,
            u"This computer is offline, and the Basic on-device model needs to download once before it can "_s
            u"transcribe."_s,
            u"it downloads by itself once the network is back. Meanwhile you can use a model file of your own in "_s
            u"Settings → Transcription."_s },
        { "refused", Case::refused, u"The model hub this computer reaches doesn't offer the Basic on-device model."_s,
            anotherModel },
        // Every other catalogue model is larger, so none is named; the room to free is filled in below.
        { "disk full", Case::diskFull, {}, {} },
    };
    // Made once for all cases and filled only in the last one. Its size is 1 << 20 bytes, that is
    // 1 MiB.
    SmallDisk disk(1 << 20);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one process, so a refusal remembered from one would keep the next from
        // trying its own download.
        LocalModelRefusals::shared().forgetAll();
        // Each case gets its own folder, for example "Documents-offline", so nothing an earlier
        // case left on disk can change the next. The disk full case replaces this path with one on
        // the small disk.
        QString documents = home.home() + u"/Documents-"_s + QString::fromLatin1(c.name).replace(u' ', u'-');
        QString reason = c.reason;
        QString advice = c.advice;
        if (c.cause == Case::offline) {
            network.note(NetworkReachability::State::offline);
            hub.stopListening();
        } else {
            network.note(NetworkReachability::State::online);
            ASSERT_TRUE(hub.listenAgain());
        }
        // Registers a 403 for the address the constructor set up, so the hub is reachable but will
        // not give the file. The route is not put back afterwards; the disk full case expects a
        // message about space, not about a refusal.
        if (c.cause == Case::refused)
            hub.on("GET", ("/tests/whisper-base/resolve/"_L1 + commit + "/ggml-micro.bin"_L1).toUtf8(),
                Response(403, "Access denied"));
        if (c.cause == Case::diskFull) {
            // Without a file system of its own the test cannot fill a disk. On CI that is a
            // failure, so the case cannot go missing unnoticed; elsewhere only this case is
            // skipped.
            if (!disk.isTmpfs()) {
                if (qEnvironmentVariableIsSet("CI"))
                    FAIL() << "no file system of the test's own to fill: " << disk.how().toStdString();
                continue;
            }
            ASSERT_TRUE(disk.fill());
            documents = disk.path() + u"/Documents"_s;
            // Sizes are rounded up to whole MiB by adding (1 << 20) - 1 before the shift: 1 byte
            // gives 1, 1048576 bytes give 1 and 1048577 give 2. This figure covers the whole
            // model, while the advice below names only what is still lacking.
            reason = u"There isn't enough free disk space for the model in %1: it needs about %2 MB more, and 0 MB "_s
                     u"are free."_s.arg(disk.path())
                         .arg((model.size() + (1 << 20) - 1) >> 20);
            // Measured after the disk is filled and before the store is launched, so it reflects
            // the free space the install will find. Taken earlier, it would come out too small.
            const qint64 missing = model.size() - QStorageInfo(disk.path()).bytesAvailable();
            advice = u"free %1 MB on the disk that holds %2, then retry from the audio setup."_s.arg(
                QString::number((missing + (1 << 20) - 1) >> 20), LocalWhisperModel::modelsDirectory(documents));
        }
        launch(documents);
        store->engineSelection().prepareLocalModel();
        // Compared as std::string so that a mismatch prints as readable text.
        EXPECT_EQ(settle().reason.toStdString(), reason.toStdString());
        EXPECT_EQ(toast().toStdString(),
            QString(u"On-device transcription model couldn't load: "_s + reason.chopped(1) + u" — "_s + advice)
                .toStdString());
        const QString notice = transcriptNotice();
        EXPECT_EQ(
            notice.toStdString(), QString(reason + u"\n\n"_s + advice.left(1).toUpper() + advice.mid(1)).toStdString());
        // Any other catalogue model downloads from the same hub, onto the same disk.
        if (c.cause != Case::refused)
            EXPECT_FALSE(notice.contains(u"pick another"_s) || notice.contains(u"pick an"_s)) << notice.toStdString();
        // Takes the store down in the same order as the destructor, so the next case launches a
        // fresh one. It leaves the store null, which is why the destructor checks before shutting
        // down.
        runAsync(store->engineSelection().shutDownTranscriber(TaskContext()));
        setup.reset();
        store.reset();
        async::drainPostedWork();
    }
}

} // namespace VELMORA_UNITY_ID
