/*
 * Checks what a user is advised to do when the chosen on-device model can't be used. Failures are
 * noted in the shared LocalModelRefusals, TranscriptionRemedyOffers::current combines them with
 * the settings, the network state and what is on disk, and TranscriptionRemedy::advice turns the
 * resulting offers into a sentence. That record outlives a single test, so each row starts by
 * clearing it and each test leaves it empty. Tests that let it follow a local NetworkReachability
 * must also detach it before they end.
 */
#include "Transcription/TranscriptionRemedyOffers.h"

#include "Config/ConfigTestEnvironment.h"
#include "Models/Transcription/TranscriptionRemedy.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/ModelHubClient.h"
#include "Platform/NetworkReachability.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Platform/Whisper/WhisperModelSources.h"
#include "Transcription/LocalModelRefusals.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// The advice offers another on-device model while one was not refused in this launch, and
// Parakeet once its model is whole on disk and its switch is off.
TEST(TranscriptionRemedyOffers, offerOnlyWhatCanWorkHere)
{
    // The first fields set the scene; anotherModel and parakeet are the offers expected from it.
    struct Case
    {
        const char *name;
        QStringList refused;
        bool parakeetOnDisk;
        bool parakeetOn;
        bool anotherModel;
        bool parakeet;
    };
    // The offer of another model disappears only when all three listed models have been refused.
    // The last row has Parakeet ready but already on, so there is nothing left to switch on and it
    // isn't offered.
    const QList<Case> cases {
        { "nothing refused, no Parakeet", {}, false, false, true, false },
        { "the chosen model refused", { u"base"_s }, false, false, true, false },
        { "every model refused", { u"base"_s, u"small"_s, u"large-v3-v20240930"_s }, false, false, false, false },
        { "every model refused, Parakeet ready", { u"base"_s, u"small"_s, u"large-v3-v20240930"_s }, true, false, false,
            true },
        { "Parakeet ready and on already", {}, true, true, true, false },
    };
    for (const Case &c : cases) {
        // The record is shared by the whole process, so refusals from the row before would
        // otherwise count in this one.
        LocalModelRefusals::shared().forgetAll();
        for (const QString &model : c.refused)
            LocalModelRefusals::shared().noted(model, std::make_exception_ptr(ModelHubError(403, u"refused"_s)));
        // A new folder for every row, so the Parakeet files made for one row don't make it look
        // ready in the next.
        QTemporaryDir root;
        if (c.parakeetOnDisk) {
            const QDir folder(LocalParakeetToolkit::modelFolder(root.path()));
            ASSERT_TRUE(QDir().mkpath(folder.path()));
            // Both files are left empty. Their being in the model's folder is enough for the row
            // that expects Parakeet to be ready.
            for (const QString &name : { u"source.json"_s, LocalParakeetToolkit::licenceName() }) {
                QFile file(folder.filePath(name));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            }
        }
        UserDefaults defaults = UserDefaults::inMemory();
        defaults.setString(u"transcription.engine"_s, u"local"_s);
        // Marks the stored model as the user's own choice, so the rows are about "base" being
        // chosen and not about a default for this machine.
        defaults.setString(u"transcription.localModelProvenance"_s, u"user"_s);
        defaults.setString(u"transcription.localModel"_s, u"base"_s);
        defaults.setBool(u"transcription.localModelHardwareDefaultV2"_s, true);
        defaults.setBool(u"transcription.parakeetLive"_s, c.parakeetOn);
        const TranscriptionRemedy::Offers offers
            = TranscriptionRemedyOffers::current(defaults, Config::Environment::current(), root.path());
        EXPECT_TRUE(offers.onDevice) << c.name;
        EXPECT_EQ(offers.anotherOnDeviceModel, c.anotherModel) << c.name;
        EXPECT_EQ(offers.parakeetReady, c.parakeet) << c.name;
    }
    // Leaves nothing behind for other tests in the same process.
    LocalModelRefusals::shared().forgetAll();
}

// A model whose download could not reach the hub: the advice says it downloads by itself once the
// network is back and names only what needs no download meanwhile; another catalogue model only
// where one is already on disk. The failure says whether the computer was offline.
TEST(TranscriptionRemedyOffers, awaitingTheNetworkOffersOnlyWhatNeedsNoDownload)
{
    LocalModelRefusals &refusals = LocalModelRefusals::shared();
    refusals.forgetAll();
    NetworkReachability network;
    // Hands over a pointer to a local object, so it has to be taken back before this function
    // returns.
    refusals.followNetwork(&network);
    UserDefaults defaults = UserDefaults::inMemory();
    defaults.setString(u"transcription.engine"_s, u"local"_s);
    defaults.setString(u"transcription.localModelProvenance"_s, u"user"_s);
    defaults.setString(u"transcription.localModel"_s, u"base"_s);
    defaults.setBool(u"transcription.localModelHardwareDefaultV2"_s, true);
    // The same error object serves every row. What is made of it depends on the network state at
    // the time it is noted.
    const auto unreachable = std::make_exception_ptr(ModelHubError(0, u"Host hub.example not found"_s, true, true));
    struct Case
    {
        const char *name;
        NetworkReachability::State network;
        QStringList onDisk;
        QString failure;
        bool anotherModel;
    };
    // The two sentences differ only in the cause they name. "Basic" is the name users see for the
    // model "base".
    const QString offline = u"This computer is offline, and the Basic on-device model needs to download once "_s
                            u"before it can transcribe."_s;
    const QString outOfReach = u"The model hub can't be reached from this computer, and the Basic on-device model "_s
                               u"needs to download once before it can transcribe."_s;
    // In the second row only "base" is on disk, and since that is the chosen model it doesn't
    // count as another one. "small" in the third row does.
    const QList<Case> cases {
        { "offline, nothing else here", NetworkReachability::State::offline, {}, offline, false },
        { "offline, only the chosen one counted on disk", NetworkReachability::State::offline, { u"base"_s }, offline,
            false },
        { "offline, Better already here", NetworkReachability::State::offline, { u"small"_s }, offline, true },
        { "online, the hub out of reach", NetworkReachability::State::online, {}, outOfReach, false },
    };
    // Stays empty, so Parakeet isn't ready in any row here.
    QTemporaryDir parakeet;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        refusals.forgetAll();
        // Set before the failure is noted, so that its sentence is made for this row's state and
        // not for the previous one.
        network.note(c.network);
        try {
            // The noted call records the failure and also returns the exception to pass on.
            // Rethrowing it is the way to see its type and text, and an exception of another type
            // would escape and fail the test.
            std::rethrow_exception(refusals.noted(u"base"_s, unreachable));
        } catch (const LocalModelOutOfReach &error) {
            EXPECT_EQ(error.userMessage(), c.failure);
            EXPECT_EQ(error.computerOffline(), c.network == NetworkReachability::State::offline);
        }
        // Remembered: every later chunk gets the same sentence without asking.
        try {
            refusals.throwIfRefused(u"base"_s);
            // Needed because throwIfRefused returns normally when nothing is remembered, and the
            // test would then pass without checking anything.
            ADD_FAILURE() << "not remembered";
        } catch (const LocalModelOutOfReach &error) {
            EXPECT_EQ(error.userMessage(), c.failure);
        }
        // The last argument replaces the look at the disk, so a row decides which models count as
        // downloaded without creating files.
        const TranscriptionRemedy::Offers offers
            = TranscriptionRemedyOffers::current(defaults, Config::Environment::current(), parakeet.path(),
                [&](const QString &model) { return c.onDisk.contains(model); });
        EXPECT_TRUE(offers.awaitingNetwork);
        EXPECT_EQ(offers.anotherOnDeviceModel, c.anotherModel);
        EXPECT_FALSE(offers.cloudAvailable);
    }
    // The network's return ends the wait: the advice is the usual one again.
    EXPECT_TRUE(refusals.networkReturned());
    // The first call ended a wait and said so. Nothing is waiting any more, so a second call
    // reports false.
    EXPECT_FALSE(refusals.networkReturned());
    EXPECT_NO_THROW(refusals.throwIfRefused(u"base"_s));
    // No model is on disk here, and yet another one is offered below: once the wait is over, a
    // model that still needs a download is a fair choice again.
    const TranscriptionRemedy::Offers after = TranscriptionRemedyOffers::current(
        defaults, Config::Environment::current(), parakeet.path(), [](const QString &) { return false; });
    EXPECT_FALSE(after.awaitingNetwork);
    EXPECT_TRUE(after.anotherOnDeviceModel);
    // The record must stop following before the local network object is destroyed at the end of
    // this scope.
    refusals.followNetwork(nullptr);
    refusals.forgetAll();

    // Builds the offers by hand, so the wording is tested apart from how the offers are worked
    // out. Fields it doesn't set keep their defaults.
    const auto offered = [](bool cloud, bool another, bool parakeet, bool awaiting) {
        TranscriptionRemedy::Offers offers;
        offers.cloudAvailable = cloud;
        offers.anotherOnDeviceModel = another;
        offers.parakeetReady = parakeet;
        offers.awaitingNetwork = awaiting;
        return offers;
    };
    struct Advice
    {
        TranscriptionRemedy::Offers offers;
        QString text;
    };
    // The second row switches everything on and so shows the order of the steps. While waiting,
    // the model step speaks of one that's already downloaded; in the third row, without a wait, it
    // is simply another on-device model.
    const QList<Advice> advice {
        { offered(false, false, false, true),
            u"It downloads by itself once the network is back. Meanwhile you can retry from the audio setup, or use a "_s
            u"model file of your own in Settings → Transcription."_s },
        { offered(true, true, true, true),
            u"It downloads by itself once the network is back. Meanwhile you can retry from the audio setup, pick an "_s
            u"on-device model that's already downloaded, turn on Parakeet, switch to a cloud engine, or use a model "_s
            u"file of your own in Settings → Transcription."_s },
        { offered(false, true, false, false),
            u"Retry from the audio setup, or pick another on-device model in Settings → Transcription."_s },
    };
    for (const Advice &a : advice)
        EXPECT_EQ(TranscriptionRemedy::advice(a.offers), a.text);
}

// Each way the chosen model's first download can fail, and the steps its advice then names: only
// those that can help there and then. No room: the room to free and where, never a larger model,
// a lighter one only where its whole install fits in what was free. Offline: nothing that
// downloads.
TEST(TranscriptionRemedyOffers, eachFailureNamesOnlyTheStepsThatCanHelpThere)
{
    using State = NetworkReachability::State;
    LocalModelRefusals &refusals = LocalModelRefusals::shared();
    NetworkReachability network;
    refusals.followNetwork(&network);
    const QString folder = u"/home/ana/Documents/huggingface/models"_s;
    // Takes the size from the catalogue, so the rows follow when a model's size changes. The model
    // must be in the catalogue, since the result of find is dereferenced unchecked.
    const auto roomFor = [](const QString &model) {
        return WhisperModelSource::find(WhisperModelSource::catalogue(), model)->roomToInstall();
    };
    const qint64 basic = roomFor(u"base"_s);
    const qint64 better = roomFor(u"small"_s);
    // The rows about a smaller model rest on this order. With room for Better there is also room
    // for Basic, and the advice is expected to name Better, the larger of the two that fit.
    ASSERT_LT(basic, better);
    // Both figures are bytes: how much is lacking, and how much was free at the time. The first
    // goes into the advice, and the second decides which lighter model fits.
    const auto noRoom = [&](qint64 missing, qint64 free) {
        return std::make_exception_ptr(ModelInstallError(u"There isn't enough free disk space for the model."_s,
            ModelInstallError::MissingRoom { folder, missing, free }));
    };
    const auto unreachable = std::make_exception_ptr(ModelHubError(0, u"Host hub.example not found"_s, true, true));
    const auto refused = std::make_exception_ptr(ModelHubError(403, u"refused"_s));
    // A plain error, neither from the hub nor about room, stands for any other failure of the
    // model.
    const auto broken = std::make_exception_ptr(Error(u"The model file is damaged."_s));
    // The rows pass 1200 << 20 bytes: 1200 / 1024 is about 1.17, shown as 1.2 GB. The row with
    // (214 << 20) + 1 bytes expects 215 MB, because amounts are rounded up and freeing the stated
    // amount is then enough. The shift is done in int: 1,258,291,200 fits, but 2048 << 20 would
    // need a qint64 operand.
    const QString free1200 = u"Free 1.2 GB on the disk that holds %1, then retry from the audio setup"_s.arg(folder);
    // The failure is noted for the given model under the given network state. When ownModel is
    // set, the settings also name a model file of the user's own.
    struct Case
    {
        const char *name;
        QString model;
        std::exception_ptr failure;
        State network;
        QStringList onDisk;
        bool ownModel;
        QString advice;
    };
    // The limits are exact. Free space equal to the room for Basic is enough to suggest it, and
    // one byte less is not. If Basic is already on disk, the advice points to a downloaded model
    // instead. In the offline row for Better, Basic would fit but would have to be downloaded, so
    // neither it nor a cloud engine is named.
    const QList<Case> cases {
        { "a failure of its own, online", u"base"_s, broken, State::online, {}, false,
            u"Retry from the audio setup, pick another on-device model, or switch to a cloud engine in Settings → "_s
            u"Transcription."_s },
        { "a failure of its own, offline", u"base"_s, broken, State::offline, {}, false,
            u"Retry from the audio setup."_s },
        { "a failure of its own, offline, Better here", u"base"_s, broken, State::offline, { u"small"_s }, false,
            u"Retry from the audio setup, or pick an on-device model that's already downloaded in Settings → "_s
            u"Transcription."_s },
        { "refused", u"base"_s, refused, State::online, {}, false,
            u"Retry from the audio setup, pick another on-device model, or switch to a cloud engine in Settings → "_s
            u"Transcription."_s },
        { "the hub out of reach, online", u"base"_s, unreachable, State::online, {}, false,
            u"It downloads by itself once the network is back. Meanwhile you can retry from the audio setup, switch to "_s
            u"a cloud engine, or use a model file of your own in Settings → Transcription."_s },
        { "offline", u"base"_s, unreachable, State::offline, {}, false,
            u"It downloads by itself once the network is back. Meanwhile you can use a model file of your own in "_s
            u"Settings → Transcription."_s },
        { "no room for Basic", u"base"_s, noRoom(1200 << 20, 80 << 20), State::online, {}, false,
            free1200 + u", or switch to a cloud engine in Settings → Transcription."_s },
        { "no room for Basic, a byte over 214 MB", u"base"_s, noRoom((214 << 20) + 1, 0), State::online, {}, false,
            u"Free 215 MB on the disk that holds %1, then retry from the audio setup, or switch to a cloud engine in "_s
            u"Settings → Transcription."_s.arg(folder) },
        { "no room for Basic, Best here", u"base"_s, noRoom(1200 << 20, 0), State::online, { u"large-v3-v20240930"_s },
            false,
            free1200
                + u", pick an on-device model that's already downloaded, or switch to a cloud engine in "_s
                  u"Settings → Transcription."_s },
        { "no room for Best, room for Basic", u"large-v3-v20240930"_s, noRoom(1200 << 20, basic), State::online, {},
            false,
            free1200
                + u", pick the smaller Basic on-device model, or switch to a cloud engine in Settings → "_s
                  u"Transcription."_s },
        { "no room for Best, room for Better", u"large-v3-v20240930"_s, noRoom(1200 << 20, better), State::online, {},
            false,
            free1200
                + u", pick the smaller Better on-device model, or switch to a cloud engine in Settings → "_s
                  u"Transcription."_s },
        { "no room for Best, a byte short of Basic", u"large-v3-v20240930"_s, noRoom(1200 << 20, basic - 1),
            State::online, {}, false, free1200 + u", or switch to a cloud engine in Settings → Transcription."_s },
        { "no room for Best, Basic already here", u"large-v3-v20240930"_s, noRoom(1200 << 20, basic), State::online,
            { u"base"_s }, false,
            free1200
                + u", pick an on-device model that's already downloaded, or switch to a cloud engine in "_s
                  u"Settings → Transcription."_s },
        { "no room for Better, offline", u"small"_s, noRoom(1200 << 20, basic), State::offline, {}, false,
            free1200 + u" once the network is back."_s },
        { "a model of one's own, offline", u"base"_s, broken, State::offline, {}, true,
            u"Choose another file or folder for “Your own model” in Settings → Transcription."_s },
        { "a model of one's own, offline, the catalogue's here", u"base"_s, broken, State::offline, { u"base"_s }, true,
            u"Choose another file or folder for “Your own model” in Settings → Transcription, or use the catalogue "_s
            u"model there."_s },
    };
    // Being signed in is what lets the online rows mention a cloud engine. The offline rows use
    // the same environment and still leave it out.
    Config::Environment signedIn = test::defaultBuildEnvironment();
    test::signIn(signedIn);
    QTemporaryDir parakeet;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        refusals.forgetAll();
        network.note(c.network);
        // Fresh for each row, so the own-model path set for one row doesn't carry over to another.
        UserDefaults defaults = UserDefaults::inMemory();
        defaults.setString(u"transcription.engine"_s, u"local"_s);
        defaults.setString(u"transcription.localModelProvenance"_s, u"user"_s);
        defaults.setString(u"transcription.localModel"_s, c.model);
        defaults.setBool(u"transcription.localModelHardwareDefaultV2"_s, true);
        if (c.ownModel)
            defaults.setString(GgmlWhisperRuntime::ownModelSettingKey(), u"/home/ana/ggml-own.bin"_s);
        // The returned exception isn't needed here; what counts is the record that the next call
        // reads.
        refusals.noted(c.model, c.failure);
        const TranscriptionRemedy::Offers offers = TranscriptionRemedyOffers::current(
            defaults, signedIn, parakeet.path(), [&](const QString &model) { return c.onDisk.contains(model); });
        // Compares the finished sentence, so this covers both the choice of offers and their
        // wording.
        EXPECT_EQ(TranscriptionRemedy::advice(offers), c.advice);
    }
    // A download that starts again measures the room again.
    refusals.forgetAll();
    network.note(State::online);
    refusals.noted(u"base"_s, noRoom(1200 << 20, 0));
    // Makes sure a shortfall was recorded in the first place; otherwise its absence two lines
    // further down would prove nothing.
    ASSERT_TRUE(refusals.shortfall(u"base"_s));
    // The start of a new download drops the old figure, so advice given afterwards can't quote a
    // shortage that may no longer exist.
    refusals.downloadStarting(u"base"_s);
    EXPECT_FALSE(refusals.shortfall(u"base"_s));
    // Detached here for the same reason as in the test above: the network object is local, while
    // the record lives on.
    refusals.followNetwork(nullptr);
    refusals.forgetAll();
}

} // namespace VELMORA_UNITY_ID
